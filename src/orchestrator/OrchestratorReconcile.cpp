/*
 * Checks running agents against the clock and the tracker, and looks up the Docker images that
 * runs need. A reconcile pass first ends silent runs, then fetches the issues of those left and
 * ends or drains runs whose issue is gone, finished or no longer eligible. The image check records
 * whether it began after the engine's first look, and awaitsFirstDockerCheck reads that flag.
 * Other code may run during a co_await, so the coroutines test afterwards that the orchestrator
 * still exists, and runs are looked up again by id.
 */
#include "orchestrator/Orchestrator.h"

#include "orchestrator/OrchestratorHost.h"
#include "orchestrator/OrchestratorSubsystems.h"
#include "orchestrator/Preflight.h"
#include "orchestrator/RunningEntry.h"
#include "tracker/TrackerAdapter.h"
#include "workflow/ServiceConfig.h"

namespace corvane {

QCoro::Task<> Orchestrator::reconcile()
{
    if (!m_config)
        co_return;
    // A copy, so that the whole pass works from one configuration even if m_config changes during
    // the fetch.
    const ServiceConfig config = *m_config;
    // A stall time-out of 0 or less turns stall detection off.
    if (config.codex.stallTimeoutMs > 0)
        detectStalls(config);
    auto tracking = reconcileWithTracker(config, m_generation);
    co_await tracking;
}

void Orchestrator::detectStalls(const ServiceConfig &config)
{
    // Iterates over a copy, because ending a run may change m_running.
    const auto entries = m_running.values();
    for (const auto &entry : entries) {
        // Verification and workspace preparation have time-outs of their own; a first clone
        // slower than the stall time-out is not a silent agent.
        if (entry->phase() == RunPhase::verifying || entry->phase() == RunPhase::preparingWorkspace)
            continue;
        // Idle time counts from the last agent event, else from the end of preparation, else from
        // the start, so an agent that never reports can stall too.
        const QDateTime last = entry->lastEventAt().value_or(entry->preparedAt.value_or(entry->startedAt()));
        if (last.msecsTo(now()) <= config.codex.stallTimeoutMs)
            continue;
        // Handling an earlier stall may have removed or replaced this run; only the entry still
        // registered under its id is ended.
        const auto live = m_running.value(entry->id());
        if (live != entry)
            continue;
        log(LogLevel::Warning, QStringLiteral("action=stall_detected issue_id=") + entry->id()
                                   + QStringLiteral(" issue_identifier=") + entry->issue().identifier
                                   + QStringLiteral(" session_id=") + (entry->threadId() ? entry->sessionId() : QStringLiteral("-"))
                                   + QStringLiteral(" idle_ms=") + QString::number(last.msecsTo(now())));
        // A first run has no retry number and yields attempt 1; a run that was retry 2 yields 3.
        // Number and issue are taken before the run is ended.
        const qint64 attempt = entry->retryAttempt().value_or(0) + 1;
        const Issue issue = entry->issue();
        terminate(entry, QStringLiteral("stalled"), false, RunRecord::Outcome::stalled);
        handleFailedAttempt(issue, attempt, QStringLiteral("stalled: no agent activity"));
    }
}

// Takes its arguments by value because it outlives the caller's statement across the fetch;
// generation is the one current when the pass began.
QCoro::Task<> Orchestrator::reconcileWithTracker(ServiceConfig config, quint64 generation)
{
    // Only runs present now are judged: one that starts during the fetch is not in the answer and
    // must not be taken for a vanished issue.
    const QStringList ids = m_running.keys();
    if (ids.isEmpty() || !m_tracker)
        co_return;
    QPointer<Orchestrator> self(this);
    auto tracker = m_tracker;
    auto fetch = tracker->fetchIssues(ids);
    auto result = co_await fetch;
    // After a stop the ids may name runs of a later start, which this answer knows nothing of.
    if (!stillCurrent(self, generation))
        co_return;
    // A failed fetch says nothing about the issues, so every run goes on until a later pass gets
    // an answer.
    if (!result.ok()) {
        log(LogLevel::Debug, QStringLiteral("action=reconcile outcome=skipped reason=") + result.error().description()
                                 + QStringLiteral(" note=keep_workers_running"));
        co_return;
    }
    QHash<QString, Issue> returned;
    for (const Issue &issue : result.value()) {
        // If the tracker returns an id twice, the first one counts.
        if (!returned.contains(issue.id))
            returned.insert(issue.id, issue);
    }
    const QSet<QString> terminal = config.terminalStateSet();
    for (const QString &id : ids) {
        // The run may have ended while the fetch was under way.
        const auto entry = m_running.value(id);
        if (!entry)
            continue;
        const auto found = returned.constFind(id);
        if (found == returned.cend()) {
            terminate(entry, QStringLiteral("issue no longer visible"), false, RunRecord::Outcome::canceled);
            continue;
        }
        const Issue &issue = *found;
        // Trimmed and lower-cased for the lookup, so " Done " matches "done"; the log and the
        // reasons keep the tracker's spelling.
        const QString state = issue.state.trimmed().toLower();
        if (terminal.contains(state)) {
            terminate(entry, QStringLiteral("issue reached terminal state ") + issue.state, true,
                      RunRecord::Outcome::canceled, issue);
            continue;
        }
        entry->setIssue(issue);
        // Being eligible again cancels a drain, so a later one gets the full grace period.
        if (config.isActiveState(issue.state) && config.isDispatchable(issue)) {
            entry->setDrainingSince(std::nullopt);
            continue;
        }
        // A run that is verifying, or has a verifying time set, is left to finish despite its
        // issue's state.
        if (entry->phase() == RunPhase::verifying || entry->verifyingSince()) {
            entry->setDrainingSince(std::nullopt);
        } else if (!entry->drainingSince()) {
            // The first ineligible pass only starts the clock. Later passes end the run once more
            // than the grace has gone by, so it can last up to the next pass beyond that.
            entry->setDrainingSince(now());
            log(LogLevel::Info, QStringLiteral("action=worker_drain outcome=started issue_id=") + id
                                    + QStringLiteral(" issue_identifier=") + issue.identifier + QStringLiteral(" state=")
                                    + issue.state + QStringLiteral(" grace_s=") + QString::number(drainGraceSeconds));
        } else if (entry->drainingSince()->msecsTo(now()) > drainGraceSeconds * 1000) {
            terminate(entry, QStringLiteral("issue no longer eligible (state=") + issue.state + QStringLiteral("); drain grace expired"),
                      false, RunRecord::Outcome::canceled);
        }
    }
}

// Without a host or a Docker monitor there is no first look to wait for, so the answer is false.
bool Orchestrator::awaitsFirstDockerCheck(const ServiceConfig &config) const
{
    if (effectiveSandboxProvider(config) != SandboxProvider::docker)
        return false;
    auto *host = app();
    const auto engine = host ? host->docker() : std::nullopt;
    // The images are checked early in a tick, and the tick may wait a while on the steps after
    // that: a look that ended meanwhile has not had its images checked yet.
    return engine && (!engine->checkedOnce || !m_imagesCheckedAfterFirstLook);
}

void Orchestrator::dockerCheckedOnce()
{
    // Asks for a refresh as soon as the first look is done, so that work held back for it need not
    // wait for the next poll.
    if (polling() && m_config && effectiveSandboxProvider(*m_config) == SandboxProvider::docker)
        requestRefresh();
}

// The config is a reference, so all that is needed from it is read before the first co_await.
QCoro::Task<> Orchestrator::checkAgentImage(const ServiceConfig &config)
{
    const bool docker = effectiveSandboxProvider(config) == SandboxProvider::docker;
    auto *host = app();
    const auto engine = host ? host->docker() : std::nullopt;
    // Set from the state at the start: if the first look ends during the lookups below, the flag
    // stays false until the next check.
    m_imagesCheckedAfterFirstLook = docker && engine && engine->checkedOnce;
    // When the images cannot be looked up, earlier findings are dropped rather than left to report
    // an image as missing.
    if (!docker || !engine || !engine->checkedOnce || !engine->available || !m_subsystems->dockerImageExists) {
        missingImage.reset();
        missingProxyImage.reset();
        imageBuildFolders.clear();
        co_return;
    }
    QPointer<Orchestrator> self(this);
    const QString image = config.agentImage();
    // The egress proxy runs from the app's own image; runs on a network of the project's own
    // have no proxy, and so need no image of it.
    const QString proxyImage = defaultAgentImage();
    QStringList wanted{image};
    if (!config.docker.network && proxyImage != image)
        wanted << proxyImage;
    QStringList absent;
    for (const QString &each : std::as_const(wanted)) {
        auto lookup = m_subsystems->dockerImageExists(each);
        const bool exists = co_await lookup;
        // The orchestrator was destroyed during the lookup, so no member may be touched.
        if (!self)
            co_return;
        if (!exists)
            absent << each;
    }
    // A user without the window builds them by hand: the folder with the Dockerfile is named.
    imageBuildFolders.clear();
    for (const QString &each : std::as_const(absent)) {
        if (m_subsystems->imageBuildFolder) {
            if (const std::optional<QString> folder = m_subsystems->imageBuildFolder(each))
                imageBuildFolders.insert(each, *folder);
        }
    }
    missingImage = absent.contains(image) ? std::optional<QString>(image) : std::nullopt;
    // Two wanted images mean the proxy has one of its own. If the agent image exists and the
    // proxy's does not, only missingProxyImage is set; a shared image is reported through
    // missingImage alone.
    missingProxyImage = wanted.size() > 1 && absent.contains(proxyImage) ? std::optional<QString>(proxyImage) : std::nullopt;
}

} // namespace corvane

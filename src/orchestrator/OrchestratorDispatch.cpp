/*
 * Turns the tracker's issues into running agents. A tick fetches the candidates, then a dispatch
 * pass sorts them and starts each eligible one while slots remain. Starting has two halves: the
 * issue is entered as running and claimed at once, so later checks count it, while the worker
 * itself starts from the event loop. Each tick path that ends here calls finishTick, except when
 * the orchestrator is gone or its generation has passed. A run's tool session is released before
 * its task is marked finished, and that mark is what a take-over waits for.
 */
#include "orchestrator/Orchestrator.h"

#include "orchestrator/OrchestratorHost.h"
#include "orchestrator/OrchestratorMessages.h"
#include "orchestrator/Preflight.h"
#include "orchestrator/RunningEntry.h"
#include "orchestrator/Worker.h"
#include "orchestrator/WorkerSnapshot.h"
#include "tracker/ToolSessions.h"
#include "tracker/TrackerAdapter.h"
#include "workflow/ServiceConfig.h"
#include "workflow/WorkflowDefinition.h"

#include <algorithm>
#include <vector>

namespace corvane {

// True means that m_candidates is fresh and the tick may go on. On a tracker error the tick is
// finished here, so the caller must not finish it again; a stale generation returns without
// touching any state.
QCoro::Task<bool> Orchestrator::fetchCandidates(std::shared_ptr<TrackerAdapter> tracker, QStringList activeStates,
                                                quint64 generation)
{
    QPointer<Orchestrator> self(this);
    auto fetch = tracker->fetchIssuesInStates(activeStates);
    auto result = co_await fetch;
    if (!stillCurrent(self, generation))
        co_return false;
    if (!result.ok()) {
        const QString description = result.error().description();
        setTrackerError(description);
        log(LogLevel::Error, QStringLiteral("action=fetch_candidates outcome=failed reason=") + description);
        finishTick();
        co_return false;
    }
    setTrackerError(std::nullopt);
    setCandidates(result.value());

    // A parked issue that left the active states gets a fresh start when it comes back.
    if (m_ledger.parked.isEmpty())
        co_return true;
    // Compares the parked ids with the fetched ones. With A and B parked and only A fetched, B is
    // released with its cost at 0 and its streak gone, while A stays parked. An issue still
    // running is kept, whatever its state on the board.
    QSet<QString> seen;
    for (const Issue &issue : m_candidates)
        seen.insert(issue.id);
    // Collected first and removed afterwards, because updateLedger changes the very map this loop
    // walks.
    QStringList released;
    for (auto it = m_ledger.parked.cbegin(); it != m_ledger.parked.cend(); ++it) {
        if (!seen.contains(it.key()) && !m_running.contains(it.key()))
            released.append(it.key());
    }
    if (!released.isEmpty()) {
        updateLedger([&](GuardrailLedger &ledger) {
            for (const QString &id : std::as_const(released)) {
                ledger.parked.remove(id);
                ledger.issueCosts.insert(id, 0);
                ledger.failureStreaks.remove(id);
            }
        });
    }
    co_return true;
}

// Blocked or not, the pass ends in finishTick. Daily limits are checked first, since
// checkDailyLimits may set or lift the m_limitBlock that is tested below.
void Orchestrator::dispatchPass(const LoginEnvironment &login)
{
    if (!m_config) {
        finishTick();
        return;
    }
    const auto config = m_config;
    checkDailyLimits(*config);
    const bool awaitsDocker = awaitsFirstDockerCheck(*config);
    if (awaitsDocker)
        log(LogLevel::Debug, QStringLiteral("action=dispatch outcome=held reason=docker_not_checked_yet"));
    if (!m_paused && !m_preflightError && !m_limitBlock && !awaitsDocker) {
        // Sorting pointers keeps a pass over thousands of candidates from copying every issue.
        const QList<Issue> candidates = m_candidates;
        std::vector<const Issue *> ordered;
        ordered.reserve(candidates.size());
        for (const Issue &issue : candidates)
            ordered.push_back(&issue);
        // Stable, so issues that dispatchOrder ranks equal keep the order the tracker gave them.
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const Issue *a, const Issue *b) { return Issue::dispatchOrder(*a, *b); });
        for (const Issue *issue : ordered) {
            // Asked anew each time round, because dispatch has just added to m_running. With 3
            // agents allowed and 1 running, two issues start and the third time round ends the
            // loop.
            if (availableSlots(*config) < 1)
                break;
            if (isEligible(*issue, *config))
                dispatch(*issue, login);
        }
    }
    finishTick();
}

// The smaller of what the project and the host still allow. With a project limit of 5 and 2
// running, 3 are free; with a host limit of 6 and 5 running over all projects, 1 is free, so the
// answer is 1. Both differences stop at 0, as a limit can be lowered below what already runs.
qint64 Orchestrator::availableSlots(const ServiceConfig &config) const
{
    const qint64 free = std::max<qint64>(config.agent.maxConcurrentAgents - m_running.size(), 0);
    auto *host = app();
    if (!host)
        return free;
    const auto hostLimit = host->hostLimits().maxConcurrentAgents;
    if (!hostLimit)
        return free;
    qint64 used = 0;
    const auto orchestrators = host->orchestrators();
    // With no projects listed by the host, this project's own runs are all that can be counted
    // against the host limit.
    if (orchestrators.isEmpty()) {
        used = m_running.size();
    } else {
        for (const Orchestrator *orchestrator : orchestrators)
            used += orchestrator->running().size();
    }
    const qint64 hostFree = std::max<qint64>(*hostLimit - used, 0);
    return std::min(hostFree, free);
}

// The one gate for polled and requested runs; dispatch does not repeat it, so callers must ask
// right before. Apart from the issue's own state, a store that could not be read holds back every
// issue through storeHold.
bool Orchestrator::isEligible(const Issue &issue, const ServiceConfig &config) const
{
    return !issue.id.isEmpty() && !issue.identifier.isEmpty() && !issue.title.isEmpty() && !issue.state.isEmpty()
        && config.isActiveState(issue.state) && config.isDispatchable(issue) && !m_running.contains(issue.id)
        && !m_ledger.parked.contains(issue.id) && !m_heldIssues.contains(issue.id)
        && !m_linkedWaits.contains(issue.id) && !m_claimed.contains(issue.id) && availableSlots(config) > 0
        && stateHasCapacity(issue.state, config) && !storeHold();
}

// Compares states trimmed and in lower case, so " In Progress" and "in progress" share one limit.
// Running issues count under the state their entry holds now, not the one they started with.
bool Orchestrator::stateHasCapacity(const QString &state, const ServiceConfig &config) const
{
    const QString normalized = state.trimmed().toLower();
    qint64 count = 0;
    for (const auto &entry : m_running) {
        if (entry->issue().state.trimmed().toLower() == normalized)
            ++count;
    }
    return count < config.maxConcurrentAgents(normalized);
}

// Without an attempt number this is a first run; with one it is a restart and adds to the issue's
// restart count. Nothing happens without a config, tracker and workflow.
void Orchestrator::dispatch(const Issue &issue, const LoginEnvironment &login, std::optional<qint64> attempt)
{
    if (!m_config || !m_tracker || !m_workflow)
        return;
    const ServiceConfig &config = *m_config;
    const QString id = issue.id;

    auto entry = std::make_shared<RunningEntry>(issue, attempt, config.runner, effectiveSandboxProvider(config), now());
    // Entered before any worker code runs, so the next isEligible in the same pass already sees
    // the slot and the issue as taken.
    insertRunning(entry);
    insertClaimed(id);
    // A retry still waiting for this issue is dropped, or its timer would later act on an issue
    // that is already running.
    if (m_retryTimers.contains(id))
        m_clock.cancel(m_retryTimers.take(id));
    eraseRetry(id);
    if (attempt)
        editRestartCounts([&](QMap<QString, qint64> &counts) { counts[id] += 1; });
    log(LogLevel::Info, QStringLiteral("action=dispatch outcome=started issue_id=") + id
                            + QStringLiteral(" issue_identifier=") + issue.identifier + QStringLiteral(" attempt=")
                            + (attempt ? QString::number(*attempt) : QStringLiteral("first")) + QStringLiteral(" state=")
                            + issue.state);

    auto snapshot = std::make_shared<WorkerSnapshot>();
    snapshot->config = config;
    snapshot->workflow = *m_workflow;
    // The run's tool endpoint serves the project's tracker plus the tools that apply to this run.
    snapshot->tracker = makeAgentToolTracker(*this, m_tracker, config);
    if (auto manager = makeWorkspaceManager(login))
        snapshot->workspaceManager = *manager;
    snapshot->environment = hookEnvironment(login);
    snapshot->projectName = m_project.name;
    snapshot->credentials = agentCredentials();
    if (auto *host = app()) {
        // A session is registered only if the tracker offers tools to agents. Its token is kept on
        // the entry, because releaseToolSession needs it when the run is over.
        if (auto *sessions = host->toolSessions(); sessions && !snapshot->tracker->agentToolSpecs().isEmpty())
            snapshot->tools = sessions->registerProjectSession(m_project.id, snapshot->tracker, issue);
        if (snapshot->tools)
            entry->toolSessionToken = snapshot->tools->token;
    }
    snapshot->gateway = resolvedGateway(config);
    if (snapshot->gateway)
        entry->setGatewayHost(hostOfAddress(snapshot->gateway->baseURL));

    // Stall detection measures agent silence from the end of workspace preparation.
    QPointer<Orchestrator> self(this);
    // A plain pointer, because a shared one held by a connection on the entry's own signal would
    // keep the entry alive. The signal comes from the entry, so raw is valid whenever the slot
    // runs. The time is set once, at the first change that finds the phase past preparation.
    RunningEntry *raw = entry.get();
    connect(raw, &RunningEntry::changed, this, [self, raw] {
        if (self && !raw->preparedAt && raw->phase() != RunPhase::preparingWorkspace)
            raw->preparedAt = self->now();
    });

    TaskHandle handle;
    entry->task = handle;
    auto starter = m_workerStarter;
    // The host outlives a removed project's orchestrator; its tool session goes with the run.
    QPointer<OrchestratorHost> host(app());
    // Queued, so dispatch returns before the worker starts. A stop in between is seen through the
    // handle: the worker is never started, but the session is still released and the task marked
    // finished, or a take-over would wait for ever.
    QMetaObject::invokeMethod(this, [self, host, entry, snapshot, handle, starter] {
        if (!self || !starter || handle.isCancelled()) {
            releaseToolSession(host, *entry);
            handle.markFinished();
            return;
        }
        // Takes all it needs as parameters, not captures: parameters are copied into the
        // coroutine's frame, while captures would die with this temporary lambda at the first
        // suspension.
        [](WorkerStarter starter, QPointer<Orchestrator> self, QPointer<OrchestratorHost> host,
           std::shared_ptr<RunningEntry> entry, std::shared_ptr<WorkerSnapshot> snapshot,
           TaskHandle handle) -> QCoro::Task<> {
            auto run = starter(self, entry, snapshot);
            co_await run;
            releaseToolSession(host, *entry);
            handle.markFinished();
        }(starter, self, host, entry, snapshot, handle);
    }, Qt::QueuedConnection);
}

// Uses no orchestrator, so it also works after the project was removed. Taking the token out of
// the entry makes a second call do nothing.
void Orchestrator::releaseToolSession(OrchestratorHost *host, RunningEntry &entry)
{
    const std::optional<QString> token = std::exchange(entry.toolSessionToken, std::nullopt);
    if (!token || !host)
        return;
    if (ToolSessions *sessions = host->toolSessions())
        sessions->unregisterSession(*token);
}

} // namespace corvane

#include "orchestrator/Orchestrator.h"

#include "agent/AgentSession.h"
#include "model/SanitizedKey.h"
#include "model/StoreFile.h"
#include "orchestrator/OrchestratorSubsystems.h"
#include "orchestrator/RemoteProjectLink.h"
#include "orchestrator/RunningEntry.h"
#include "orchestrator/Spend.h"
#include "process/LoginShellPath.h"
#include "tracker/TrackerAdapter.h"
#include "workflow/ServiceConfig.h"
#include "workspace/WorkspaceManager.h"

#include <QSet>

namespace corvane {

void Orchestrator::scheduleTick(qint64 afterMs)
{
    if (m_tickTimer) {
        m_clock.cancel(*m_tickTimer);
        m_tickTimer.reset();
    }
    // A tick under way is never cut short: its steps would fail halfway and the request would
    // wait a whole poll interval. The request is kept and the tick's end starts the next one.
    if (m_ticking) {
        m_tickRequestedWhileTicking = true;
        setNextTickAt(now());
        return;
    }
    const qint64 delay = std::max<qint64>(afterMs, 0);
    setNextTickAt(now().addMSecs(delay));
    m_tickTimer = m_clock.schedule(delay, this, [this] {
        m_tickTimer.reset();
        tick();
    });
}

bool Orchestrator::requestRefresh()
{
    if (remote) {
        forward(RemoteProjectAction::simple(RemoteProjectAction::Kind::refresh));
        return false;
    }
    const bool coalesced = m_refreshRequested || m_ticking;
    m_refreshRequested = true;
    if (polling()) {
        scheduleTick(0);
        return coalesced;
    }
    // No poll reads the held files of a project that is not polling: asked to try again (the
    // banner's Retry), it reads them here, and its banner says what holds now.
    if (storeHold()) {
        if (auto *host = app())
            host->readSettingsAgain();
        readUnreadStores();
        if (m_config)
            preflight(*m_config);
    }
    loadBoard(true);
    return coalesced;
}

bool Orchestrator::polling() const
{
    return m_status.is(ServiceStatus::Kind::running) || m_status.is(ServiceStatus::Kind::paused);
}

bool Orchestrator::stillCurrent(const QPointer<Orchestrator> &self, quint64 generation)
{
    return self && self->m_generation == generation && self->polling();
}

QCoro::Task<> Orchestrator::tick()
{
    if (!polling() || m_ticking)
        co_return;
    m_ticking = true;
    m_refreshRequested = false;
    auto steps = runTickSteps();
    co_await steps;
}

QCoro::Task<> Orchestrator::runTickSteps()
{
    QPointer<Orchestrator> self(this);
    const quint64 generation = m_generation;

    // Settings or a ledger that did not read are read again before anything is booked or
    // dispatched: until they read, the preflight holds dispatch.
    if (auto *host = app())
        host->readSettingsAgain();
    readUnreadStores();

    // The passes and the dispatch below look programs up on this thread: a project started in
    // the first seconds awaits the login shell's folders here instead of waiting for them there.
    const LoginEnvironment login = co_await loginEnvironment();
    if (!stillCurrent(self, generation))
        co_return;

    auto reconciling = reconcile();
    co_await reconciling;
    if (!stillCurrent(self, generation))
        co_return;

    m_reloadingInTick = true;
    reloadWorkflow(false, false);
    m_reloadingInTick = false;
    if (!m_config || !m_configErrors.isEmpty() || !m_tracker) {
        log(LogLevel::Error, QStringLiteral("action=dispatch_preflight outcome=failed reason=")
                                 + (m_configErrors.isEmpty() ? QStringLiteral("tracker unavailable") : m_configErrors.first()));
        finishTick();
        co_return;
    }
    const ServiceConfig config = *m_config;
    const auto tracker = m_tracker;

    auto imageCheck = checkAgentImage(config);
    co_await imageCheck;
    if (!stillCurrent(self, generation))
        co_return;

    preflight(config);

    if (m_subsystems->syncSignalWebhooks) {
        auto sync = m_subsystems->syncSignalWebhooks(*this, config);
        co_await sync;
        if (!stillCurrent(self, generation))
            co_return;
    }
    // A pass over a signal ledger that did not read would file again what it filed before.
    if (m_subsystems->runSignalsPass && !m_paused && m_unreadStores.isEmpty()
        && (!config.signals.schedules.isEmpty() || !config.signals.watches.isEmpty())) {
        auto pass = m_subsystems->runSignalsPass(*this, config);
        co_await pass;
        if (!stillCurrent(self, generation))
            co_return;
    }

    auto fetch = fetchCandidates(tracker, config.tracker.activeStates, generation);
    const bool fetched = co_await fetch;
    if (!fetched || !stillCurrent(self, generation))
        co_return;

    auto board = loadBoard();
    co_await board;
    if (!stillCurrent(self, generation))
        co_return;

    if (m_subsystems->linkedTaskStep) {
        auto step = m_subsystems->linkedTaskStep(*this, m_candidates);
        co_await step;
        if (!stillCurrent(self, generation))
            co_return;
    }

    dispatchPass(login);
}

void Orchestrator::finishTick()
{
    m_ticking = false;
    setLastTickAt(now());
    recordTokenSample();
    if (polling()) {
        const bool again = std::exchange(m_tickRequestedWhileTicking, false);
        scheduleTick(again ? 0 : (m_config ? m_config->pollIntervalMs : 30000));
    } else {
        m_tickRequestedWhileTicking = false;
    }
}

void Orchestrator::terminate(std::shared_ptr<RunningEntry> entry, const QString &reason, bool removeWorkspace,
                             RunRecord::Outcome outcome, std::optional<Issue> issue)
{
    if (!entry)
        return;
    const auto live = m_running.value(entry->id());
    if (!live || live->runToken() != entry->runToken())
        return;
    entry->terminationReason = reason;
    removeRunning(entry->id());
    setEndedSeconds(m_endedSeconds + entry->startedAt().msecsTo(now()) / 1000.0);
    setTotalCostUSD(m_totalCostUSD + entry->costUSD());
    if (entry->session)
        entry->session->stop();
    if (entry->task)
        entry->task->cancel();
    releaseToolSession(app(), *entry);
    recordRun(*entry, outcome, reason);
    log(LogLevel::Info, QStringLiteral("action=worker_terminate outcome=") + runOutcomeText(outcome)
                            + QStringLiteral(" issue_id=") + entry->id() + QStringLiteral(" issue_identifier=")
                            + entry->issue().identifier + QStringLiteral(" reason=") + reason);
    cancelRetry(entry->id());
    if (removeWorkspace && m_config && !remote)
        removeWorkspaceAfter(entry->task, issue.value_or(entry->issue()));
}

QCoro::Task<> Orchestrator::removeWorkspaceAfter(std::optional<TaskHandle> task, Issue issue)
{
    // The manager as the project stands now: its hooks and the branch save run on the login
    // shell's answer, which a stop in the first seconds waits for here.
    QPointer<Orchestrator> self(this);
    const LoginEnvironment login = co_await loginEnvironment();
    if (!self)
        co_return;
    const std::optional<WorkspaceManager> made = makeWorkspaceManager(login);
    if (!made)
        co_return;
    const WorkspaceManager manager = *made;
    if (task) {
        auto finished = task->finished();
        co_await finished;
    }
    auto removal = manager.removeWorkspace(issue.identifier, issue, false);
    co_await removal;
}

void Orchestrator::saveTokenSamples()
{
    samplesSavedAt = now();
    // A samples.json the load could not read (for a passing reason) is read again before each save:
    // until it reads, the samples since stay in memory only, and then they join the file's.
    if (storeFileHeld(m_historyStore.filePath("samples.json"))) {
        const std::optional<QList<TokenSample>> stored = m_historyStore.readSamplesAgain(now());
        if (!stored)
            return;
        editTokenSeries([&](QList<TokenSample> &series) { sampleOffset += joinStoredSamples(series, *stored); });
        log(LogLevel::Info, QStringLiteral("action=history_load outcome=completed reason=read_again file=samples.json"));
    }
    m_historyStore.saveSamples(m_tokenSeries, now());
}

QCoro::Task<> Orchestrator::startupTask()
{
    QPointer<Orchestrator> self(this);
    const quint64 generation = m_generation;
    // A project started by hand in the first seconds: the workspace manager below works out its
    // environments on the login shell's PATH.
    const LoginEnvironment login = co_await loginEnvironment();
    if (!stillCurrent(self, generation))
        co_return;
    if (m_subsystems->hostGitIdentity) {
        auto identity = m_subsystems->hostGitIdentity();
        auto values = co_await identity;
        if (!stillCurrent(self, generation))
            co_return;
        gitIdentity = values;
    }

    auto manager = m_config && m_tracker ? makeWorkspaceManager(login) : std::nullopt;
    if (manager) {
        auto tracker = m_tracker;
        auto fetch = tracker->fetchIssuesInStates(m_config->tracker.terminalStates);
        auto terminal = co_await fetch;
        if (!stillCurrent(self, generation))
            co_return;
        if (!terminal.ok()) {
            log(LogLevel::Warning, QStringLiteral("action=startup_cleanup outcome=failed reason=")
                                       + terminal.error().description());
        } else {
            QSet<QString> directories;
            for (const auto &info : manager->workspaceDirectories())
                directories.insert(info.fileName());
            for (const Issue &issue : terminal.value()) {
                if (!directories.contains(sanitizedKey(issue.identifier)))
                    continue;
                auto removal = manager->removeWorkspace(issue.identifier, issue, false);
                co_await removal;
                if (!stillCurrent(self, generation))
                    co_return;
            }
        }
    }
    scheduleTick(0);
}

} // namespace corvane

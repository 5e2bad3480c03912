/*
 * Holds one project's run state and takes it through start, pause and stop. Setters store a value
 * and then emit its signal, so listeners read the new state. start reloads the workflow and waits
 * until leftover agents have ended; finishStart then sets up the file watcher and goes to running,
 * while stop raises m_generation, which makes callbacks from before it stale. For a project with a
 * remote link, start and stop are forwarded to it instead. Log lines, notifications and tracker
 * errors are masked before they are passed on.
 */
#include "orchestrator/Orchestrator.h"

#include "logging/LogEntry.h"
#include "logging/LogFiles.h"
#include "logging/Redactor.h"
#include "model/StoreHold.h"
#include "orchestrator/FileWatcher.h"
#include "orchestrator/OrchestratorHost.h"
#include "orchestrator/OrchestratorSubsystems.h"
#include "orchestrator/Preflight.h"
#include "orchestrator/RemoteProjectLink.h"
#include "orchestrator/RunningEntry.h"
#include "process/LiveSessions.h"
#include "orchestrator/WorkerSnapshot.h"
#include "orchestrator/WorkflowFileCache.h"
#include "platform/Paths.h"
#include "tracker/TrackerAdapter.h"
#include "workflow/ServiceConfig.h"
#include "workflow/WorkflowDefinition.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <atomic>

namespace corvane {

namespace {

// A function-local static is built on first use, so the default can be set or read without
// depending on the initialisation order of globals.
Orchestrator::WorkerStarter &defaultWorkerStarter()
{
    static Orchestrator::WorkerStarter starter;
    return starter;
}

} // namespace

// The history directory is taken from m_project because the parameter has been moved from by then.
// Members initialise in declaration order, so m_project has to be declared before m_historyStore.
// The default worker starter is copied here.
Orchestrator::Orchestrator(Project project, OrchestratorHost *host, bool loadsLocalState, Clock &clock,
                           QObject *parent)
    : QObject(parent)
    , m_project(std::move(project))
    , m_app(host)
    , m_clock(clock)
    , m_historyStore(RunHistoryStore::projectDirectory(m_project.id))
    , m_subsystems(std::make_unique<OrchestratorSubsystems>(OrchestratorSubsystems::shared()))
    , m_workerStarter(defaultWorkerStarter())
    , m_workflowFile(std::make_unique<WorkflowFileCache>())
{
    samplesSavedAt = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    if (loadsLocalState)
        loadLocalState();
}

void Orchestrator::loadLocalState()
{
    // Local state is read once, and not for a remote project. The flag is set before the reading
    // starts, so a second call returns here.
    if (m_localStateLoaded || remote)
        return;
    m_localStateLoaded = true;
    m_historyStore.removeTemporaries();
    readHistory(/*atLoad=*/true);
    m_tokenSeries = m_historyStore.loadSamples(now());
    m_tokenSeriesRevision = nextTokenSeriesRevision();
    readSignals(/*atLoad=*/true);
    readLinkedTasks();
    // Takes up the total of the last stored sample: a series that ended at 1200 gives an offset of
    // 1200, an empty one gives 0.
    sampleOffset = m_tokenSeries.isEmpty() ? 0 : m_tokenSeries.last().total;
    reloadWorkflow(/*quiet=*/true, /*force=*/false);
    // After the workflow: failures booked while the ledger was held are judged against its limits.
    readGuardrails(/*atLoad=*/true);
    // A ledger that did not read shows on the banner before the project is started.
    if (!m_unreadStores.isEmpty() && m_config)
        preflight(*m_config);
}

Orchestrator::~Orchestrator()
{
    // A run whose worker never gets to its end must not leave its token open.
    for (const auto &entry : std::as_const(m_running))
        releaseToolSession(m_app.data(), *entry);
    // Cancelled so that no timer of this object is still pending in the clock once it is gone.
    if (m_tickTimer)
        m_clock.cancel(*m_tickTimer);
    for (auto timer : std::as_const(m_retryTimers))
        m_clock.cancel(timer);
    // The project's log lines are on disk before it is gone: whoever removes its files next
    // (a removed project, a test's temporary home) must not see a queued line bring them back.
    waitForLogFileQueue();
}

// Affects orchestrators constructed afterwards; existing ones keep the copy they took.
void Orchestrator::setDefaultWorkerStarter(WorkerStarter starter)
{
    defaultWorkerStarter() = std::move(starter);
}

void Orchestrator::setWorkerStarter(WorkerStarter starter)
{
    m_workerStarter = std::move(starter);
}

// Can return null, so log and notifyUser test it before use.
OrchestratorHost *Orchestrator::app() const
{
    return m_app.data();
}

// ---- Observed state

template<typename T>
void Orchestrator::assignOnChange(T &field, const T &value, void (Orchestrator::*signal)())
{
    // Equal values end here without a signal. The field is assigned before the signal goes out,
    // because directly connected slots run inside the emit and read it.
    if (field == value)
        return;
    field = value;
    Q_EMIT(this->*signal)();
}

void Orchestrator::setProject(const Project &value)
{
    // The id must stay the same for the object's lifetime: the history directory was derived from
    // it in the constructor.
    Q_ASSERT(value.id == m_project.id);
    assignOnChange(m_project, value, &Orchestrator::projectChanged);
}

void Orchestrator::setStatus(const ServiceStatus &value) { assignOnChange(m_status, value, &Orchestrator::statusChanged); }

void Orchestrator::setWorkflow(std::shared_ptr<const WorkflowDefinition> value)
{
    // Compares the content, not just the pointers: a reload that gives an equal definition swaps
    // the pointer but emits nothing.
    const bool same = m_workflow == value || (m_workflow && value && *m_workflow == *value);
    m_workflow = std::move(value);
    if (!same)
        Q_EMIT workflowChanged();
}

void Orchestrator::setConfig(std::shared_ptr<const ServiceConfig> value)
{
    // Two absent configurations count as the same, as do two with equal content.
    const bool same = (!m_config && !value) || (m_config && value && *m_config == *value);
    m_config = std::move(value);
    if (!same)
        Q_EMIT configChanged();
}

void Orchestrator::setConfigErrors(const QStringList &value) { assignOnChange(m_configErrors, value, &Orchestrator::configErrorsChanged); }
void Orchestrator::setTrackerError(const std::optional<QString> &value, bool refusedWrite)
{
    // The refused-write mark exists only together with an error, so clearing the error clears it
    // too. loadBoard reads it to decide whether a successful read may remove the error.
    m_trackerErrorRefusedWrite = value && refusedWrite;
    // Masked before the comparison, since the stored error is masked as well; comparing the raw
    // text would signal a change for the same error.
    const std::optional<QString> masked = value ? std::optional(maskedLine(*value)) : std::nullopt;
    assignOnChange(m_trackerError, masked, &Orchestrator::trackerErrorChanged);
}

void Orchestrator::setPreflightError(const std::optional<QString> &value) { assignOnChange(m_preflightError, value, &Orchestrator::preflightErrorChanged); }
void Orchestrator::setTrackerScope(const QString &value) { assignOnChange(m_trackerScope, value, &Orchestrator::trackerScopeChanged); }
void Orchestrator::setLastTickAt(const std::optional<QDateTime> &value) { assignOnChange(m_lastTickAt, value, &Orchestrator::lastTickAtChanged); }
void Orchestrator::setNextTickAt(const std::optional<QDateTime> &value) { assignOnChange(m_nextTickAt, value, &Orchestrator::nextTickAtChanged); }

void Orchestrator::setRunning(const QMap<QString, std::shared_ptr<RunningEntry>> &value)
{
    // Signals without comparing: the map holds pointers, and equal pointers would not show that an
    // entry's content has changed.
    m_running = value;
    Q_EMIT runningChanged();
}

void Orchestrator::insertRunning(const std::shared_ptr<RunningEntry> &entry)
{
    m_running.insert(entry->id(), entry);
    Q_EMIT runningChanged();
}

void Orchestrator::removeRunning(const QString &issueId)
{
    // The signal follows even if the issue was not in the map.
    m_running.remove(issueId);
    Q_EMIT runningChanged();
}

void Orchestrator::setClaimed(const QSet<QString> &value) { assignOnChange(m_claimed, value, &Orchestrator::claimedChanged); }

void Orchestrator::insertClaimed(const QString &issueId)
{
    m_claimed.insert(issueId);
    Q_EMIT claimedChanged();
}

void Orchestrator::removeClaimed(const QString &issueId)
{
    m_claimed.remove(issueId);
    Q_EMIT claimedChanged();
}

void Orchestrator::setRetryAttempts(const QMap<QString, RetryEntry> &value)
{
    m_retryAttempts = value;
    Q_EMIT retryAttemptsChanged();
}

void Orchestrator::setRetry(const RetryEntry &entry)
{
    // An issue has one entry at most; a later one replaces it. The timer in m_retryTimers is
    // separate and is not touched here.
    m_retryAttempts.insert(entry.issueId, entry);
    Q_EMIT retryAttemptsChanged();
}

std::optional<RetryEntry> Orchestrator::eraseRetry(const QString &issueId)
{
    const auto found = m_retryAttempts.find(issueId);
    if (found == m_retryAttempts.end())
        return std::nullopt;
    // Copied out first, because erasing makes the iterator invalid. The caller gets the removed
    // entry, or nothing and no signal if there was none.
    RetryEntry entry = *found;
    m_retryAttempts.erase(found);
    Q_EMIT retryAttemptsChanged();
    return entry;
}

void Orchestrator::setCompleted(const QSet<QString> &value) { assignOnChange(m_completed, value, &Orchestrator::completedChanged); }

void Orchestrator::insertCompleted(const QString &issueId)
{
    m_completed.insert(issueId);
    Q_EMIT completedChanged();
}

void Orchestrator::setTotals(const TokenUsage &value) { assignOnChange(m_totals, value, &Orchestrator::totalsChanged); }
void Orchestrator::setEndedSeconds(double value) { assignOnChange(m_endedSeconds, value, &Orchestrator::endedSecondsChanged); }
void Orchestrator::setTotalCostUSD(double value) { assignOnChange(m_totalCostUSD, value, &Orchestrator::totalCostUSDChanged); }
void Orchestrator::setRateLimits(const std::optional<JSONValue> &value) { assignOnChange(m_rateLimits, value, &Orchestrator::rateLimitsChanged); }
void Orchestrator::setBoardIssues(const QList<Issue> &value) { assignOnChange(m_boardIssues, value, &Orchestrator::boardIssuesChanged); }
void Orchestrator::setCandidates(const QList<Issue> &value) { assignOnChange(m_candidates, value, &Orchestrator::candidatesChanged); }

void Orchestrator::setHistory(const QList<RunRecord> &value)
{
    m_history = value;
    Q_EMIT historyChanged();
}

quint64 Orchestrator::nextTokenSeriesRevision()
{
    // One counter for the whole process, so two orchestrators do not hand out the same revision.
    // It is atomic, and the first value is 1.
    static std::atomic<quint64> last{0};
    return ++last;
}

void Orchestrator::setTokenSeries(const QList<TokenSample> &value)
{
    m_tokenSeries = value;
    // Raised before the signal, so a slot that compares revisions already sees the new one.
    m_tokenSeriesRevision = nextTokenSeriesRevision();
    Q_EMIT tokenSeriesChanged();
}

void Orchestrator::setRestartCounts(const QMap<QString, qint64> &value) { assignOnChange(m_restartCounts, value, &Orchestrator::restartCountsChanged); }
void Orchestrator::setLastErrors(const QMap<QString, QString> &value) { assignOnChange(m_lastErrors, value, &Orchestrator::lastErrorsChanged); }
void Orchestrator::setPullRequests(const QMap<QString, QString> &value) { assignOnChange(m_pullRequests, value, &Orchestrator::pullRequestsChanged); }
void Orchestrator::setLinkedWaits(const QMap<QString, QList<LinkedTaskRecord>> &value) { assignOnChange(m_linkedWaits, value, &Orchestrator::linkedWaitsChanged); }
void Orchestrator::setMirrorCanEditBoard(bool value) { assignOnChange(m_mirrorCanEditBoard, value, &Orchestrator::mirrorCanEditBoardChanged); }
void Orchestrator::setMirrorColumns(const QStringList &value) { assignOnChange(m_mirrorColumns, value, &Orchestrator::mirrorColumnsChanged); }
void Orchestrator::setMirrorLinkProblems(const QStringList &value) { assignOnChange(m_mirrorLinkProblems, value, &Orchestrator::mirrorLinkProblemsChanged); }
void Orchestrator::setMirrorSignals(const QList<JSONValue> &value) { assignOnChange(m_mirrorSignals, value, &Orchestrator::mirrorSignalsChanged); }

void Orchestrator::setMirrorWorkflow(const std::optional<MirrorWorkflow> &value)
{
    m_mirrorWorkflow = value;
    Q_EMIT mirrorWorkflowChanged();
}

void Orchestrator::setPaused(bool value)
{
    // The signal depends on a change, but pausedDidChange runs even when the value stays the same.
    // finishStart sets paused again after a restart, when it may already be true.
    assignOnChange(m_paused, value, &Orchestrator::pausedChanged);
    pausedDidChange();
}

void Orchestrator::setSignalLedger(const SignalLedger &value) { assignOnChange(m_signalLedger, value, &Orchestrator::signalLedgerChanged); }
void Orchestrator::setLedger(const GuardrailLedger &value) { assignOnChange(m_ledger, value, &Orchestrator::ledgerChanged); }
void Orchestrator::setLimitBlock(const std::optional<QString> &value) { assignOnChange(m_limitBlock, value, &Orchestrator::limitBlockChanged); }
void Orchestrator::setHeldIssues(const QSet<QString> &value) { assignOnChange(m_heldIssues, value, &Orchestrator::heldIssuesChanged); }
void Orchestrator::setDiscoveredStates(const std::optional<QStringList> &value) { assignOnChange(m_discoveredStates, value, &Orchestrator::discoveredStatesChanged); }

void Orchestrator::editRestartCounts(const std::function<void(QMap<QString, qint64> &)> &edit)
{
    // The edit works on the map in place, so several changes in one call give one signal, and an
    // edit that changes nothing gives one too.
    edit(m_restartCounts);
    Q_EMIT restartCountsChanged();
}

void Orchestrator::editLastErrors(const std::function<void(QMap<QString, QString> &)> &edit)
{
    edit(m_lastErrors);
    Q_EMIT lastErrorsChanged();
}

void Orchestrator::editPullRequests(const std::function<void(QMap<QString, QString> &)> &edit)
{
    edit(m_pullRequests);
    Q_EMIT pullRequestsChanged();
}

void Orchestrator::editLinkedWaits(const std::function<void(QMap<QString, QList<LinkedTaskRecord>> &)> &edit)
{
    edit(m_linkedWaits);
    Q_EMIT linkedWaitsChanged();
}

void Orchestrator::editHistory(const std::function<void(QList<RunRecord> &)> &edit)
{
    edit(m_history);
    Q_EMIT historyChanged();
}

void Orchestrator::editTokenSeries(const std::function<void(QList<TokenSample> &)> &edit)
{
    edit(m_tokenSeries);
    // Edits in place need a new revision just as a replaced series does.
    m_tokenSeriesRevision = nextTokenSeriesRevision();
    Q_EMIT tokenSeriesChanged();
}

void Orchestrator::updateLedger(const std::function<void(GuardrailLedger &)> &edit)
{
    // Saved over a file that did not read, the ledger would erase what it holds: what is booked
    // meanwhile is counted from nothing too, kept beside the file (a quit before it reads must not
    // lose it) and added to what it holds once it reads. That count goes first, so that what an
    // edit finds out (a streak) is the ledger in force's.
    const bool held = m_unreadStores.contains(QStringLiteral("guardrails.json"));
    // While the file is held, the edit runs twice, on two different ledgers. It must work from the
    // ledger it is given, and a result it stores outside is the one from the second run.
    if (held)
        edit(m_bookedWhileLedgerHeld);
    edit(m_ledger);
    Q_EMIT ledgerChanged();
    if (!held)
        saveGuardrails();
    else if (m_guardrailsSide)
        m_guardrailsSide->keep(bookedWhileLedgerHeld());
}

void Orchestrator::editSignalLedger(const std::function<void(SignalLedger &)> &edit)
{
    // Changes and signals only; unlike updateLedger, this saves nothing, so a caller that needs
    // the change on disk has to save it.
    edit(m_signalLedger);
    Q_EMIT signalLedgerChanged();
}

// ---- Derived

bool Orchestrator::isActive() const
{
    // A paused project counts as active, so start returns early for it and does not resume it.
    return m_status.is(ServiceStatus::Kind::starting) || m_status.is(ServiceStatus::Kind::running)
        || m_status.is(ServiceStatus::Kind::paused);
}

double Orchestrator::liveCostUSD() const
{
    // Adds the running entries to the booked total: 2.50 booked and two runs at 0.40 and 0.10 give
    // 3.00. A run's cost must not be in both places, or it counts twice.
    double cost = m_totalCostUSD;
    for (const auto &entry : m_running)
        cost += entry->costUSD();
    return cost;
}

double Orchestrator::liveSecondsRunning() const
{
    // One time for the whole sum, so the entries are measured to the same moment. Parallel runs
    // add up: two runs of 60 seconds give 120.
    const QDateTime at = now();
    double seconds = m_endedSeconds;
    for (const auto &entry : m_running)
        seconds += entry->startedAt().msecsTo(at) / 1000.0;
    return seconds;
}

QStringList Orchestrator::boardColumns() const
{
    // A remote project without mirrored columns falls through to its configuration, if it has one.
    if (remote && !m_mirrorColumns.isEmpty())
        return m_mirrorColumns;
    if (!m_config)
        return {};
    const auto &tracker = m_config->tracker;
    // Discovered states replace the configured columns only if those were not set explicitly; an
    // empty discovery does not count. Without board states, the active states followed by the
    // terminal ones serve as columns.
    if (!tracker.boardStatesExplicit && m_discoveredStates && !m_discoveredStates->isEmpty())
        return *m_discoveredStates;
    if (!tracker.boardStates.isEmpty())
        return tracker.boardStates;
    return tracker.activeStates + tracker.terminalStates;
}

bool Orchestrator::canEditBoard() const
{
    // Both must agree for a remote project: the mirrored permission and the link's own right to
    // operate.
    if (remote)
        return m_mirrorCanEditBoard && remote->canOperate();
    return m_tracker && m_tracker->canEdit();
}

std::optional<QString> Orchestrator::trackerScopeLabel() const
{
    // A scope that ends in .json gets no label, just like an empty one; the test is
    // case-sensitive.
    if (m_trackerScope.isEmpty() || m_trackerScope.endsWith(QLatin1String(".json")))
        return std::nullopt;
    return m_trackerScope;
}

// ---- Lifecycle

void Orchestrator::forward(const RemoteProjectAction &action)
{
    // A local copy of the pointer, which is then handed to the coroutine and keeps the link alive
    // until the action is done.
    auto link = remote;
    if (!link)
        return;
    // Fire and forget: the server's next mirror brings the real state.
    [](std::shared_ptr<RemoteProjectLink> link, RemoteProjectAction action) -> QCoro::Task<> {
        // Link and action are parameters rather than captures: the lambda object is gone after the
        // first suspension, but parameters live on in the coroutine frame.
        auto task = link->perform(std::move(action));
        co_await task;
    }(link, action);
}

void Orchestrator::start()
{
    if (remote) {
        forward(RemoteProjectAction::simple(RemoteProjectAction::Kind::start));
        return;
    }
    // A held start already shows "starting", which isActive takes for active. Reading the flag
    // lets such a project through, and clearing it keeps releaseStartForApp from stopping it
    // later.
    const bool held = std::exchange(m_startHeld, false);
    if (isActive() && !held)
        return;
    setStatus(ServiceStatus::starting());
    reloadWorkflow(false, false);
    // The first configuration error becomes the visible reason; without one, a general text is
    // used.
    if (!m_config || !m_configErrors.isEmpty() || !m_tracker) {
        setStatus(ServiceStatus::failed(m_configErrors.isEmpty() ? QStringLiteral("workflow is invalid")
                                                                 : m_configErrors.first()));
        log(LogLevel::Error, QStringLiteral("action=startup outcome=failed reason=")
                                 + (m_configErrors.isEmpty() ? QStringLiteral("invalid workflow") : m_configErrors.first()));
        return;
    }
    // Starting again gives refused credentials a new try, as the rejection message promises.
    m_rejectedCredentials.reset();

    // Until the agents a crashed instance left have ended, the project stays "starting": it
    // neither ticks nor takes a dispatch by hand.
    QPointer<Orchestrator> self(this);
    // Remembered to recognise a stop during the wait. If this start sees 4, a stop makes it 5 and
    // a new start waits with 5; the callback holding 4 then does nothing, and only the later one
    // finishes.
    const quint64 generation = m_generation;
    LiveSessions::shared().afterLeftoversEnded(this, [self, generation] {
        if (self && self->m_generation == generation && self->m_status.is(ServiceStatus::Kind::starting))
            self->finishStart();
    });
}

void Orchestrator::holdStartForApp()
{
    if (remote || isActive())
        return;
    // Shows the project as starting without loading or running anything; start or
    // releaseStartForApp ends this state.
    m_startHeld = true;
    setStatus(ServiceStatus::starting());
}

void Orchestrator::releaseStartForApp()
{
    // Goes back to stopped only if the hold is still in place. Once start has taken over, the flag
    // is false and the status is left alone.
    if (std::exchange(m_startHeld, false) && m_status.is(ServiceStatus::Kind::starting))
        setStatus(ServiceStatus::stopped());
}

bool Orchestrator::runsInDocker() const
{
    // Asks for the provider in effect rather than reading docker.enabled; without a configuration
    // the answer is false.
    return m_config && effectiveSandboxProvider(*m_config) == SandboxProvider::docker;
}

void Orchestrator::finishStart()
{
    // start made this check before the wait; the configuration or tracker may have changed since.
    if (!m_config || !m_tracker) {
        setStatus(ServiceStatus::failed(QStringLiteral("workflow is invalid")));
        log(LogLevel::Error, QStringLiteral("action=startup outcome=failed reason=invalid workflow"));
        return;
    }
    QPointer<Orchestrator> self(this);
    // The callback holds a guarded pointer, so a file change reported after the orchestrator is
    // gone is ignored.
    auto watcher = std::make_unique<FileWatcher>(m_project.workflowPath, [self] {
        if (self)
            self->reloadWorkflow(false, false);
    }, m_clock);
    watcher->start();
    m_watcher = std::move(watcher);

    log(LogLevel::Info, QStringLiteral("action=startup outcome=completed tracker=") + m_tracker->kind()
                            + QStringLiteral(" runner=")
                            + (m_config->runner == RunnerKind::codex ? QStringLiteral("codex") : QStringLiteral("claude_code"))
                            + QStringLiteral(" docker=") + (m_config->docker.enabled ? QStringLiteral("true") : QStringLiteral("false"))
                            + QStringLiteral(" workspace_root=") + m_config->workspaceRoot);
    // Must come before the pause below: set afterwards, running would overwrite a paused status.
    setStatus(ServiceStatus::running());
    // The automatic pause is kept in the ledger, so it outlasts a restart until someone resumes
    // the project.
    if (m_ledger.autoPaused) {
        setPaused(true);
        log(LogLevel::Warning, QStringLiteral("action=auto_pause outcome=kept reason=") + *m_ledger.autoPaused);
    }
    startupTask();
}

void Orchestrator::stop()
{
    if (remote) {
        forward(RemoteProjectAction::simple(RemoteProjectAction::Kind::stop));
        return;
    }
    if (m_tickTimer) {
        m_clock.cancel(*m_tickTimer);
        m_tickTimer.reset();
    }
    // Dropped so that a tick asked for before the stop does not carry over into the next start.
    m_tickRequestedWhileTicking = false;
    m_startHeld = false;
    // A tick or retry waiting on the tracker now finds itself stale and stops where it is; a
    // later start does not wait for it.
    ++m_generation;
    m_ticking = false;
    for (auto timer : std::as_const(m_retryTimers))
        m_clock.cancel(timer);
    m_retryTimers.clear();
    // A copy of the values, so the loop is unaffected if terminate takes entries out of m_running.
    const auto entries = m_running.values();
    for (const auto &entry : entries)
        terminate(entry, QStringLiteral("service stopped"), false, RunRecord::Outcome::canceled);
    setRetryAttempts({});
    m_claimed.clear();
    Q_EMIT claimedChanged();
    // Without its watcher, a stopped project no longer reloads when the workflow file changes.
    m_watcher.reset();
    setStatus(ServiceStatus::stopped());
    setNextTickAt(std::nullopt);
    // The hook is optional. The key uses the id in upper case without braces, so whoever takes the
    // relay must build it the same way.
    if (m_subsystems->releaseRelayKeeper)
        m_subsystems->releaseRelayKeeper(QStringLiteral("webhooks:") + m_project.id.toString(QUuid::WithoutBraces).toUpper());
    // Comes after the terminations, so samples they may add are saved as well.
    saveTokenSamples();
    log(LogLevel::Info, QStringLiteral("action=shutdown outcome=completed"));
}

QString Orchestrator::maskedLine(const QString &text) const
{
    // Redacted before the line breaks are replaced, because a secret that spans lines would no
    // longer match afterwards.
    QString masked = Redactor{secretValues()}.redact(text);
    // The pair goes first: "a\r\nb" becomes "a ⏎ b", while replacing the single characters first
    // would leave two marks. The result is one line, which the log file format relies on.
    masked.replace(QLatin1String("\r\n"), QStringLiteral(" ⏎ "));
    masked.replace(QLatin1Char('\n'), QStringLiteral(" ⏎ "));
    masked.replace(QLatin1Char('\r'), QStringLiteral(" ⏎ "));
    return masked;
}

void Orchestrator::log(LogLevel level, const QString &message)
{
    const QString text = maskedLine(message);
    // Taken once, so the host's entry and the line in the file carry the same time.
    const QDateTime at = now();
    if (auto *host = app())
        host->appendLog(LogEntry{QUuid::createUuid(), at, level, m_project.name, text});
    const QString line = at.toUTC().toString(Qt::ISODate) + QStringLiteral(" level=") + logLevelText(level)
        + QLatin1Char(' ') + text;
    // Written even without a host. The line is only queued here, which is why the destructor waits
    // for the queue.
    enqueueLogLine(line, projectLogURL(m_project.name));
}

void Orchestrator::postOrchestratorLog(LogLevel level, const QString &message, QPointer<Orchestrator> orchestrator)
{
    // Without an application object there is no event loop to deliver to, and the message is
    // dropped.
    QObject *context = QCoreApplication::instance();
    if (!context)
        return;
    // Queued to the application's thread, whichever thread calls. The orchestrator is tested
    // there, when the call runs, as it may be gone by then.
    QMetaObject::invokeMethod(context, [level, message, orchestrator] {
        if (orchestrator)
            orchestrator->log(level, message);
    }, Qt::QueuedConnection);
}

void Orchestrator::notifyUser(const QString &title, const QString &body)
{
    if (auto *host = app())
        host->notify(maskedLine(title), maskedLine(body));
}

QCoro::Task<> Orchestrator::loadBoard(bool asked)
{
    if (remote || !m_config || !m_tracker)
        co_return;
    // The orchestrator can be destroyed during a co_await, so this is checked after both waits
    // before a member is touched.
    QPointer<Orchestrator> self(this);
    // Local copies keep this configuration and tracker alive for the whole load, even if a reload
    // replaces the members meanwhile.
    const auto config = m_config;
    const auto tracker = m_tracker;
    QStringList states = config->tracker.boardStates.isEmpty()
        ? config->tracker.activeStates + config->tracker.terminalStates
        : config->tracker.boardStates;
    if (!config->tracker.boardStatesExplicit) {
        auto discover = tracker->discoverStates();
        auto discovered = co_await discover;
        if (!self)
            co_return;
        // A failed discovery keeps the states found earlier.
        if (discovered)
            setDiscoveredStates(discovered);
    }
    if (m_discoveredStates)
        states += *m_discoveredStates;
    states.removeDuplicates();

    auto fetch = tracker->fetchIssuesInStates(states);
    auto result = co_await fetch;
    if (!self)
        co_return;
    // On failure the issues shown so far stay, and boardLoadedAt keeps the time of the last
    // successful load.
    if (!result.ok()) {
        setTrackerError(result.error().description());
        co_return;
    }
    // The board reads: what kept it from reading is over, and a refused change is too once the
    // user looks again.
    if (!m_trackerErrorRefusedWrite || asked)
        setTrackerError(std::nullopt);
    setBoardIssues(result.value());
    boardLoadedAt = now();
    setTrackerScope(tracker->scopeLabel());
}

} // namespace corvane

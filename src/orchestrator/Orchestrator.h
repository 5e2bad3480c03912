#pragma once

#include "git/GitDelivery.h"
#include "logging/LogLevel.h"
#include "model/Issue.h"
#include "model/JSONValue.h"
#include "model/Project.h"
#include "orchestrator/LinkedTaskRecord.h"
#include "orchestrator/RetryEntry.h"
#include "orchestrator/ServiceStatus.h"
#include "orchestrator/TaskHandle.h"
#include "platform/Clock.h"
#include "platform/Result.h"
#include "process/ChildEnvironment.h"
#include "store/GuardrailLedger.h"
#include "store/RunHistoryStore.h"
#include "store/RunRecord.h"
#include "store/SignalLedger.h"
#include "store/TokenSample.h"
#include "store/TokenUsage.h"
#include "tracker/BoardComment.h"
#include "tracker/IssueDraft.h"
#include "tracker/TrackerError.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class StoreHold;
class StoreSideFiles;
class FileWatcher;
class OrchestratorHost;
class RemoteProjectLink;
class RunningEntry;
class TrackerAdapter;
class WorkflowFileCache;
struct AgentCredentials;
struct ResolvedGateway;
struct OrchestratorSubsystems;
struct ProjectEnvironment;
struct ServiceConfig;
struct WorkerSnapshot;
struct WorkflowDefinition;
struct WorkspaceManager;

// One project's live state and its poll loop: the workflow in force, the tracker, the running
// and retrying issues, the board, the run history, the guardrail and signal ledgers and the
// token samples. Lives on the main thread; every task it starts holds it weakly.
//
// Observed fields notify through their own signal. A field marked "on change" notifies a
// whole-value assignment only when the value differs; one marked "always" notifies every
// assignment; an in-place edit (`edit...`, `update...`, `insert...`, `remove...`) always notifies.
//
// A local orchestrator reads WORKFLOW.md and runs agents itself; a mirror (`remote` set right
// after construction) shows what a server publishes and forwards the user's actions to it.
class Orchestrator : public QObject
{
    Q_OBJECT

public:
    // Runs one dispatched issue from start to exit. Installed once by the worker-run code
    // (`setDefaultWorkerStarter`); tests give an orchestrator their own.
    using WorkerStarter = std::function<QCoro::Task<>(QPointer<Orchestrator>, std::shared_ptr<RunningEntry>,
                                                      std::shared_ptr<WorkerSnapshot>)>;

    // The credentials that a run found rejected, and the message that explains it.
    struct RejectedCredentials
    {
        qint64 fingerprint = 0;
        QString message;
        friend bool operator==(const RejectedCredentials &, const RejectedCredentials &) = default;
    };

    struct MirrorWorkflow
    {
        QString text;
        QString version;
    };

    static constexpr qint64 drainGraceSeconds = 90;
    static constexpr int maxHistory = 200;

    // `host` is held weakly. A mirror (`loadsLocalState` false) reads no file.
    Orchestrator(Project project, OrchestratorHost *host, bool loadsLocalState, Clock &clock = Clock::system(),
                 QObject *parent = nullptr);
    ~Orchestrator() override;

    // Reads the project's runs, token samples, ledgers and WORKFLOW.md, as a local orchestrator
    // does when it is made; for one made without them, so that reading them can come later (the
    // app's first paint does not wait for them). Once; nothing for a remote mirror.
    void loadLocalState();
    // Why the project's ledgers (guardrails.json, signals.json) could not be used as read at the
    // load, or the linked tasks' file of all projects did not read, one "store_unreadable: …" text each. While any stands nothing new is dispatched, no
    // signal pass runs and the guardrail ledger is not saved (what is booked meanwhile is kept
    // beside it, StoreSideFiles, and added to the file's content once it reads); every poll reads
    // them again. One that can never be the store's file is set aside and held by that copy
    // (StoreHold), the banner naming it and the way out.
    QStringList unreadStores() const { return m_unreadStores.values(); }
    // Reads again the ledgers that could not be used, and the linked tasks' file when it did not
    // read; true when none is left.
    bool readUnreadStores();
    // The first reason no new run may start because a stored file did not read: a ledger of the
    // project, the application's settings, or the keyring's keys; absent when none.
    std::optional<QString> storeHold() const;

    static void setDefaultWorkerStarter(WorkerStarter starter);
    void setWorkerStarter(WorkerStarter starter);
    // The subsystems this orchestrator calls; a copy of the shared set taken at construction.
    OrchestratorSubsystems &subsystems() { return *m_subsystems; }

    const Project &project() const { return m_project; }                   // on change
    // The same project edited (name, symbol, colour...); its id stays.
    void setProject(const Project &value);
    OrchestratorHost *app() const;
    Clock &clock() const { return m_clock; }
    const RunHistoryStore &historyStore() const { return m_historyStore; }
    QDateTime now() const { return m_clock.wallNow(); }

    // --- Observed state ---------------------------------------------------------------
    const ServiceStatus &status() const { return m_status; }                 // on change
    void setStatus(const ServiceStatus &value);
    const WorkflowDefinition *workflow() const { return m_workflow.get(); } // on change
    void setWorkflow(std::shared_ptr<const WorkflowDefinition> value);
    const ServiceConfig *config() const { return m_config.get(); }          // on change
    void setConfig(std::shared_ptr<const ServiceConfig> value);
    const QStringList &configErrors() const { return m_configErrors; }       // on change
    void setConfigErrors(const QStringList &value);
    // A tracker's answer can quote what it was sent: kept as `maskedLine` gives it.
    const std::optional<QString> &trackerError() const { return m_trackerError; }
    // `refusedWrite`: the board refused a change the user made. Its banner stays through the board's
    // own reloads, until a later write, the user's Retry or Refresh, or a poll reads the board.
    void setTrackerError(const std::optional<QString> &value, bool refusedWrite = false);
    const std::optional<QString> &preflightError() const { return m_preflightError; }
    void setPreflightError(const std::optional<QString> &value);
    const QString &trackerScope() const { return m_trackerScope; }
    void setTrackerScope(const QString &value);
    const std::optional<QDateTime> &lastTickAt() const { return m_lastTickAt; }
    void setLastTickAt(const std::optional<QDateTime> &value);
    const std::optional<QDateTime> &nextTickAt() const { return m_nextTickAt; }
    void setNextTickAt(const std::optional<QDateTime> &value);
    // always
    const QMap<QString, std::shared_ptr<RunningEntry>> &running() const { return m_running; }
    void setRunning(const QMap<QString, std::shared_ptr<RunningEntry>> &value);
    std::shared_ptr<RunningEntry> runningEntry(const QString &issueId) const { return m_running.value(issueId); }
    void insertRunning(const std::shared_ptr<RunningEntry> &entry);
    void removeRunning(const QString &issueId);
    const QSet<QString> &claimed() const { return m_claimed; }
    void setClaimed(const QSet<QString> &value);
    void insertClaimed(const QString &issueId);
    void removeClaimed(const QString &issueId);
    // always
    const QMap<QString, RetryEntry> &retryAttempts() const { return m_retryAttempts; }
    void setRetryAttempts(const QMap<QString, RetryEntry> &value);
    const QSet<QString> &completed() const { return m_completed; }
    void setCompleted(const QSet<QString> &value);
    void insertCompleted(const QString &issueId);
    const TokenUsage &totals() const { return m_totals; }
    void setTotals(const TokenUsage &value);
    double endedSeconds() const { return m_endedSeconds; }
    void setEndedSeconds(double value);
    double totalCostUSD() const { return m_totalCostUSD; }
    void setTotalCostUSD(double value);
    const std::optional<JSONValue> &rateLimits() const { return m_rateLimits; }
    void setRateLimits(const std::optional<JSONValue> &value);
    const QList<Issue> &boardIssues() const { return m_boardIssues; }
    void setBoardIssues(const QList<Issue> &value);
    const QList<Issue> &candidates() const { return m_candidates; }
    void setCandidates(const QList<Issue> &value);
    // always
    const QList<RunRecord> &history() const { return m_history; }
    void setHistory(const QList<RunRecord> &value);
    // always
    const QList<TokenSample> &tokenSeries() const { return m_tokenSeries; }
    void setTokenSeries(const QList<TokenSample> &value);
    // Changes with every change of the series and is never the same for two orchestrators' series,
    // so a view can tell whether the series it last drew is still the same.
    quint64 tokenSeriesRevision() const { return m_tokenSeriesRevision; }
    const QMap<QString, qint64> &restartCounts() const { return m_restartCounts; }
    void setRestartCounts(const QMap<QString, qint64> &value);
    const QMap<QString, QString> &lastErrors() const { return m_lastErrors; }
    void setLastErrors(const QMap<QString, QString> &value);
    const QMap<QString, QString> &pullRequests() const { return m_pullRequests; }
    void setPullRequests(const QMap<QString, QString> &value);
    const QMap<QString, QList<LinkedTaskRecord>> &linkedWaits() const { return m_linkedWaits; }
    void setLinkedWaits(const QMap<QString, QList<LinkedTaskRecord>> &value);
    bool mirrorCanEditBoard() const { return m_mirrorCanEditBoard; }
    void setMirrorCanEditBoard(bool value);
    const QStringList &mirrorColumns() const { return m_mirrorColumns; }
    void setMirrorColumns(const QStringList &value);
    const QStringList &mirrorLinkProblems() const { return m_mirrorLinkProblems; }
    void setMirrorLinkProblems(const QStringList &value);
    const QList<JSONValue> &mirrorSignals() const { return m_mirrorSignals; } // each signal's status as sent
    void setMirrorSignals(const QList<JSONValue> &value);
    // always
    const std::optional<MirrorWorkflow> &mirrorWorkflow() const { return m_mirrorWorkflow; }
    void setMirrorWorkflow(const std::optional<MirrorWorkflow> &value);
    // Every assignment runs `pausedDidChange`; observers hear only a change.
    bool paused() const { return m_paused; }
    void setPaused(bool value);
    const SignalLedger &signalLedger() const { return m_signalLedger; }
    void setSignalLedger(const SignalLedger &value);
    const GuardrailLedger &ledger() const { return m_ledger; }
    void setLedger(const GuardrailLedger &value);
    const std::optional<QString> &limitBlock() const { return m_limitBlock; }
    void setLimitBlock(const std::optional<QString> &value);
    const QSet<QString> &heldIssues() const { return m_heldIssues; }
    void setHeldIssues(const QSet<QString> &value);
    const std::optional<QStringList> &discoveredStates() const { return m_discoveredStates; }
    void setDiscoveredStates(const std::optional<QStringList> &value);

    // In-place edits of observed collections; each notifies.
    void editRestartCounts(const std::function<void(QMap<QString, qint64> &)> &edit);
    void editLastErrors(const std::function<void(QMap<QString, QString> &)> &edit);
    void editPullRequests(const std::function<void(QMap<QString, QString> &)> &edit);
    void editLinkedWaits(const std::function<void(QMap<QString, QList<LinkedTaskRecord>> &)> &edit);
    void editHistory(const std::function<void(QList<RunRecord> &)> &edit);
    void editTokenSeries(const std::function<void(QList<TokenSample> &)> &edit);
    // Edits the guardrail ledger, notifies and saves it: the file never lags what is shown.
    void updateLedger(const std::function<void(GuardrailLedger &)> &edit);
    void editSignalLedger(const std::function<void(SignalLedger &)> &edit);

    // --- Plain state (writing it notifies nobody) ----------------------------------------
    std::shared_ptr<RemoteProjectLink> remote;        // set right after construction for a mirror
    bool applyingMirror = false;                      // true while a server snapshot is applied
    QSet<QString> signalNudges;                       // signals whose webhook arrived
    std::optional<QDateTime> boardLoadedAt;
    QMap<QString, QString> gitIdentity;               // the host user's git author and committer
    qint64 sampleOffset = 0;                          // added to every new sample's total
    QDateTime samplesSavedAt;                         // the distant past until the first save
    std::optional<QString> missingImage;              // the agent image Docker lacks
    std::optional<QString> missingProxyImage;         // the egress proxy's image Docker lacks
    QMap<QString, QString> imageBuildFolders;         // a missing image -> the folder whose Dockerfile builds it
    std::shared_ptr<TrackerAdapter> tracker() const { return m_tracker; }
    void setTracker(std::shared_ptr<TrackerAdapter> value) { m_tracker = std::move(value); }
    bool ticking() const { return m_ticking; }
    bool refreshRequested() const { return m_refreshRequested; }
    bool hasWatcher() const { return m_watcher != nullptr; }
    bool hasRetryTimer(const QString &issueId) const { return m_retryTimers.contains(issueId); }

    // --- Derived ---------------------------------------------------------------------------
    bool isActive() const;
    double liveCostUSD() const;
    double liveSecondsRunning() const;
    QStringList boardColumns() const;
    bool canEditBoard() const;
    // The tracker scope beside the board; absent when empty or a local board file.
    std::optional<QString> trackerScopeLabel() const;

    // --- Lifecycle -------------------------------------------------------------------------
    void start();
    // A project the application starts once its start-up has read what a start needs (the login
    // shell, the keyring, the engine): until then it shows as starting, not as stopped with a
    // Start button. `start()` takes it over; a stop by hand meanwhile keeps it stopped.
    void holdStartForApp();
    bool startHeldForApp() const { return m_startHeld; }
    // The application will not start it after all (its setting changed meanwhile): stopped again.
    void releaseStartForApp();
    // Its workflow, as last read, runs agents in Docker.
    bool runsInDocker() const;
    // Ends every run (their tool sessions with them), the retries and the poll loop.
    void stop();
    // One log line: into the in-app log while the host exists, and always into the project's
    // log file. Secret values are masked and line breaks written as " ⏎ ".
    void log(LogLevel level, const QString &message);
    // Logs to an orchestrator from any thread; nothing happens once it is gone.
    static void postOrchestratorLog(LogLevel level, const QString &message, QPointer<Orchestrator> orchestrator);
    // Posts a user notification through the host, its title and body as `maskedLine` gives them.
    void notifyUser(const QString &title, const QString &body);
    // Secret values masked, line breaks written as " ⏎ ": the form of every text that can carry
    // outside words (errors, reasons) once it is logged, kept or shown.
    QString maskedLine(const QString &text) const;
    // `asked`: the user asked for this load (Retry, Refresh).
    QCoro::Task<> loadBoard(bool asked = false);

    // --- Workflow ----------------------------------------------------------------------------
    // Reads WORKFLOW.md and puts a changed workflow in force; true when `configErrors` is empty.
    bool reloadWorkflow(bool quiet = false, bool force = false);

    // --- Poll loop ---------------------------------------------------------------------------
    void scheduleTick(qint64 afterMs);
    // An immediate tick; true when coalesced with one already requested or under way.
    bool requestRefresh();
    QCoro::Task<> tick();
    void finishTick();
    // Ends one live run from the orchestrator's side; nothing when `entry` is no longer live.
    void terminate(std::shared_ptr<RunningEntry> entry, const QString &reason, bool removeWorkspace,
                   RunRecord::Outcome outcome, std::optional<Issue> issue = std::nullopt);
    void saveTokenSamples();
    QCoro::Task<> reconcile();
    QCoro::Task<> checkAgentImage(const ServiceConfig &config);
    // A Docker run while the host's Docker monitor has not finished its first look, or before a
    // tick has checked the images since it did: neither the engine nor the images could be
    // checked yet, so dispatch waits (the host asks for a tick once the look has answered).
    bool awaitsFirstDockerCheck(const ServiceConfig &config) const;
    // The host's Docker monitor has finished its first look: a polling Docker project ticks now
    // rather than a poll interval later.
    void dockerCheckedOnce();

    // --- Dispatch ------------------------------------------------------------------------------
    qint64 availableSlots(const ServiceConfig &config) const;
    bool isEligible(const Issue &issue, const ServiceConfig &config) const;
    bool stateHasCapacity(const QString &state, const ServiceConfig &config) const;
    void dispatch(const Issue &issue, const LoginEnvironment &login, std::optional<qint64> attempt = std::nullopt);

    // --- Failures and retries ---------------------------------------------------------------
    // Counts a failed attempt of the issue (its streak, the failures in a row) and parks it when
    // the limits say so; otherwise a retry follows, unless `retries` is false.
    void handleFailedAttempt(const Issue &issue, qint64 attempt, const QString &error, bool retries = true);
    void parkIssue(const Issue &issue, const QString &reason, qint64 attempts);
    void scheduleRetry(const QString &issueId, const QString &identifier, qint64 attempt,
                       const std::optional<QString> &error, bool isContinuation, const std::optional<QString> &url);
    void cancelRetry(const QString &issueId);
    QCoro::Task<> handleRetry(QString issueId);
    // The backoff before a retry: 1000 ms for a continuation, else 10000 × 2^(attempt − 1) up to `capMs`.
    static qint64 retryDelayMs(qint64 attempt, bool isContinuation, qint64 capMs);

    // --- Guardrails -------------------------------------------------------------------------
    // Sets or clears `limitBlock` from today's spend against the project and host budgets.
    void checkDailyLimits(const ServiceConfig &config);
    void pausedDidChange();
    // Sets `preflightError` to the first reason runs cannot start, or clears it.
    void preflight(const ServiceConfig &config);
    // Books a finished run: history, runs.jsonl, the guardrail ledger and the lifetime totals.
    void recordRun(const RunningEntry &entry, RunRecord::Outcome outcome, const std::optional<QString> &error);
    // Books a run that the end of an earlier instance cut short, as its record was kept while it
    // ran, like any failed run: history, runs.jsonl, the ledger (on the day it ended), the lifetime
    // totals and a failed attempt of its issue, which may park it; no retry is scheduled. Once:
    // a run the history already holds is not booked again (false). Reads the local state first
    // if needed. While runs.jsonl does not read the run waits, and is booked once it reads.
    bool recordRunCutShort(RunRecord record);
    // Runs cut short that wait for runs.jsonl to read: still to be kept in the file of runs in
    // flight, so that a crash meanwhile does not lose them.
    const QList<RunRecord> &cutShortRunsWaiting() const { return m_cutShortWaiting; }
    void recordTokenSample();
    // Today's booked spend plus what the running runs have used so far.
    DaySpend spendToday() const;
    // Failed attempts in a row across the project, since the last success or resume.
    qint64 consecutiveFailures() const { return m_consecutiveFailures; }
    // A successful attempt of `issueId`: the failure count and the issue's streak start over.
    void recordSuccess(const QString &issueId);
    const std::optional<RejectedCredentials> &rejectedCredentials() const { return m_rejectedCredentials; }
    // The current credentials were refused; runs stay off until they change.
    void rejectCredentials(const QString &message);

    // --- Project environment -------------------------------------------------------------
    // The project's environment as the application's settings and secrets stand right now.
    ProjectEnvironment projectEnvironment() const;
    QMap<QString, QString> configEnvironment() const;
    // The environment hooks and the app's own lines for the project run with: on the login shell's
    // answer, had by awaiting loginEnvironment() (or LoginEnvironment::knownNow() for a view).
    QMap<QString, QString> hookEnvironment(const LoginEnvironment &login) const;
    QStringList secretValues() const;
    AgentCredentials agentCredentials() const;
    std::optional<ResolvedGateway> resolvedGateway(const ServiceConfig &config) const;
    qint64 credentialsFingerprint() const;
    // Works out the hook and git environments on the login shell's answer. A view that needs only
    // where the workspaces are takes workspaceRoot().
    std::optional<WorkspaceManager> makeWorkspaceManager(const LoginEnvironment &login) const;
    // The folder of the project's workspaces, when it has a manager of its own (a loaded workflow,
    // not a mirrored project).
    std::optional<QString> workspaceRoot() const;

    // --- Operator actions -------------------------------------------------------------------
    QCoro::Task<> moveIssue(Issue issue, QString state);
    // The new issue's identifier (empty for a server's project), or the tracker's error.
    QCoro::Task<Result<QString, TrackerError>> createIssue(IssueDraft draft);
    QCoro::Task<Result<void, TrackerError>> addComment(QString body, Issue issue);
    // The issue's comments; empty when there is no tracker or fetching fails.
    QCoro::Task<QList<BoardComment>> comments(Issue issue);
    // Saves the task branch of the workspace named by `key` (an identifier or its sanitised key).
    QCoro::Task<GitDelivery::SaveOutcome> saveBranch(QString key);
    // Removes the workspace named by `key` (saving its branch first unless `force`).
    QCoro::Task<bool> removeWorkspace(QString key, bool force);
    // Adds a host to the sandbox's egress allowlist in WORKFLOW.md and reloads the workflow; the
    // error is the text to show (nothing is written then). The file is read and written off the
    // GUI thread, and only when it is a regular file read whole as UTF-8.
    QCoro::Task<Result<void, QString>> allowHost(QString typed);
    void dispatchNow(const Issue &issue);
    void retryNow(const QString &issueId);
    void stopRun(const QString &issueId);
    void resumeIssue(const QString &issueId);
    // Lets the issue run again without waiting for the tasks it filed in other projects.
    void releaseLinkedWaits(const QString &issueId);
    QCoro::Task<> holdForTakeOver(QString issueId);
    void releaseTakeOver(const QString &issueId);

Q_SIGNALS:
    void projectChanged();
    void statusChanged();
    void workflowChanged();
    void configChanged();
    void configErrorsChanged();
    void trackerErrorChanged();
    void preflightErrorChanged();
    void trackerScopeChanged();
    void lastTickAtChanged();
    void nextTickAtChanged();
    void runningChanged();
    // A running run's tokens or cost grew (the run itself is in `running`).
    void runSpendChanged();
    void claimedChanged();
    void retryAttemptsChanged();
    void completedChanged();
    void totalsChanged();
    void endedSecondsChanged();
    void totalCostUSDChanged();
    void rateLimitsChanged();
    void boardIssuesChanged();
    void candidatesChanged();
    void historyChanged();
    void tokenSeriesChanged();
    void restartCountsChanged();
    void lastErrorsChanged();
    void pullRequestsChanged();
    void linkedWaitsChanged();
    void mirrorCanEditBoardChanged();
    void mirrorColumnsChanged();
    void mirrorLinkProblemsChanged();
    void mirrorSignalsChanged();
    void mirrorWorkflowChanged();
    void pausedChanged();
    void signalLedgerChanged();
    void ledgerChanged();
    void limitBlockChanged();
    void heldIssuesChanged();
    void discoveredStatesChanged();

private:
    template<typename T>
    void assignOnChange(T &field, const T &value, void (Orchestrator::*signal)());

    // The rest of a start, once nothing holds starts back.
    void finishStart();
    QCoro::Task<> startupTask();
    // Running or paused: the poll loop and retries go on.
    bool polling() const;
    // Whether the orchestrator is still there and has not been stopped since `generation`: a
    // tick or retry resumed from an await goes on only then.
    static bool stillCurrent(const QPointer<Orchestrator> &self, quint64 generation);
    QCoro::Task<> runTickSteps();
    QCoro::Task<bool> fetchCandidates(std::shared_ptr<TrackerAdapter> tracker, QStringList activeStates,
                                      quint64 generation);
    void dispatchPass(const LoginEnvironment &login);
    void detectStalls(const ServiceConfig &config);
    QCoro::Task<> reconcileWithTracker(ServiceConfig config, quint64 generation);
    void parkComment(const Issue &issue, const QString &masked);
    // A run in its stored form into the history, runs.jsonl, the ledger (booked on the day of
    // `bookedAt`) and the lifetime totals.
    void keepRun(const RunRecord &stored, const QDateTime &bookedAt);
    void forward(const struct RemoteProjectAction &action);
    // Reads guardrails.json (signals.json) into the ledger in force; at the load, or again after
    // it failed. False when it still cannot be used.
    bool readGuardrails(bool atLoad);
    bool readSignals(bool atLoad);
    // Saves the ledger in force to guardrails.json, naming the side files it took in; once it is
    // written, they go. False when it could not be written.
    bool saveGuardrails();
    // What this start booked while guardrails.json is held, as its side file keeps it.
    JSONValue bookedWhileLedgerHeld() const;
    // Parks, in `ledger`, the issues that `failures` bring to a limit of the project; gives them
    // with the masked reason, for announceParked once the ledger is saved.
    QList<std::pair<Issue, QString>> parkFailedWhileHeld(GuardrailLedger &ledger,
                                                         const QMap<QString, std::pair<Issue, QString>> &failures) const;
    // What parking an issue does beyond the ledger: its retry goes, the log, the user and the tracker hear of it.
    void announceParked(const Issue &issue, const QString &masked);
    // Reads runs.jsonl into the history; once it reads after it failed, books the runs cut short
    // that waited for it. False while it still does not read.
    bool readHistory(bool atLoad);
    // Reads the linked tasks' file again while it has not read; false while it still does not.
    bool readLinkedTasks();
    // Keeps why `name` cannot be used, saying it on the log when that is new.
    void noteUnreadStore(const QString &name, const QString &problem);
    // Removes the workspace of `issue` once `task` has finished, on the login shell's answer.
    QCoro::Task<> removeWorkspaceAfter(std::optional<TaskHandle> task, Issue issue);
    // A run asked for by hand: dispatched as a polled one is, once the login shell has answered.
    QCoro::Task<> dispatchWhenKnown(Issue issue);
    // Forgets the run's tool session, at most once, so its token stops opening the tracker.
    static void releaseToolSession(OrchestratorHost *host, RunningEntry &entry);
    // Puts (or replaces) one pending retry, and takes one out; each notifies on a change.
    void setRetry(const RetryEntry &entry);
    std::optional<RetryEntry> eraseRetry(const QString &issueId);

    Project m_project;
    QPointer<OrchestratorHost> m_app;
    Clock &m_clock;
    RunHistoryStore m_historyStore;
    std::unique_ptr<OrchestratorSubsystems> m_subsystems;
    WorkerStarter m_workerStarter;

    ServiceStatus m_status;
    bool m_startHeld = false; // shown as starting until the application's start-up starts it
    std::shared_ptr<const WorkflowDefinition> m_workflow;
    std::shared_ptr<const ServiceConfig> m_config;
    QStringList m_configErrors;
    std::optional<QString> m_trackerError;
    bool m_trackerErrorRefusedWrite = false;
    std::optional<QString> m_preflightError;
    // A stopped project's preflight problem shows on its banner, but is logged only once the
    // project runs: until then nothing is being dispatched, so nothing failed.
    bool m_preflightErrorUnlogged = false;
    QString m_trackerScope;
    std::optional<QDateTime> m_lastTickAt;
    std::optional<QDateTime> m_nextTickAt;
    QMap<QString, std::shared_ptr<RunningEntry>> m_running;
    QSet<QString> m_claimed;
    QMap<QString, RetryEntry> m_retryAttempts;
    QSet<QString> m_completed;
    TokenUsage m_totals;
    double m_endedSeconds = 0;
    double m_totalCostUSD = 0;
    std::optional<JSONValue> m_rateLimits;
    QList<Issue> m_boardIssues;
    QList<Issue> m_candidates;
    QList<RunRecord> m_history;
    QList<TokenSample> m_tokenSeries;
    quint64 m_tokenSeriesRevision = nextTokenSeriesRevision();
    static quint64 nextTokenSeriesRevision();
    bool m_localStateLoaded = false;
    QMap<QString, qint64> m_restartCounts;
    QMap<QString, QString> m_lastErrors;
    QMap<QString, QString> m_pullRequests;
    QMap<QString, QList<LinkedTaskRecord>> m_linkedWaits;
    bool m_mirrorCanEditBoard = false;
    QStringList m_mirrorColumns;
    QStringList m_mirrorLinkProblems;
    QList<JSONValue> m_mirrorSignals;
    std::optional<MirrorWorkflow> m_mirrorWorkflow;
    bool m_paused = false;
    SignalLedger m_signalLedger;
    GuardrailLedger m_ledger;
    std::optional<QString> m_limitBlock;
    QSet<QString> m_heldIssues;
    std::optional<QStringList> m_discoveredStates;
    qint64 m_consecutiveFailures = 0;
    std::optional<RejectedCredentials> m_rejectedCredentials;
    QMap<QString, QString> m_unreadStores;       // ledger file name -> why it cannot be used
    // How guardrails.json, signals.json and runs.jsonl are held when they cannot be used; made as
    // the local state loads.
    std::unique_ptr<StoreHold> m_guardrailsHold;
    std::unique_ptr<StoreHold> m_signalsHold;
    std::unique_ptr<StoreHold> m_runsHold;
    // What this start and earlier ones booked while guardrails.json was held, kept beside it.
    std::unique_ptr<StoreSideFiles> m_guardrailsSide;
    // What this start booked while guardrails.json is held, counted from nothing.
    GuardrailLedger m_bookedWhileLedgerHeld;
    // The side files guardrails.json names as taken in, written at each of its saves.
    QStringList m_guardrailsTaken;
    // Issues whose attempts failed while guardrails.json did not read, with the last error.
    QMap<QString, std::pair<Issue, QString>> m_failedWhileLedgerHeld;
    // Runs a crash cut short, waiting for runs.jsonl to read before they are booked.
    QList<RunRecord> m_cutShortWaiting;

    std::shared_ptr<TrackerAdapter> m_tracker;
    std::optional<Clock::TimerId> m_tickTimer;   // the pending tick
    bool m_tickRequestedWhileTicking = false;    // a tick was asked for while one ran
    bool m_reloadingInTick = false;              // the tick's own reload: the tick goes on with its result
    bool m_imagesCheckedAfterFirstLook = false;  // the last image check was of a Docker run, with the engine looked at
    QMap<QString, Clock::TimerId> m_retryTimers;
    std::unique_ptr<FileWatcher> m_watcher;
    std::unique_ptr<WorkflowFileCache> m_workflowFile;
    bool m_refreshRequested = false;
    bool m_ticking = false;
    quint64 m_generation = 0;                    // counts stops; work begun before one is dropped
};

} // namespace corvane

#pragma once

#include "agent/AgentEvent.h"
#include "agent/StreamingAgentCore.h"
#include "git/GitDelivery.h"
#include "process/LoginShellPath.h"
#include "orchestrator/WorkspaceSummary.h"
#include "platform/Result.h"
#include "store/RunRecord.h"
#include "tracker/ToolSessions.h"
#include "workflow/VerifySettings.h"
#include "workspace/Workspace.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class AgentSession;
class Orchestrator;
class RunningEntry;
class TrackerAdapter;
struct AgentLaunchContext;
struct GitDelivery;
struct RetryEntry;
struct ServiceConfig;
struct WorkerSnapshot;

// How a run ended: the message (absent after a normal end) and the outcome. Every attempt and
// every sandbox preparation ends with one; the exit handling consumes it.
struct WorkerResult
{
    std::optional<QString> message;
    RunRecord::Outcome outcome = RunRecord::Outcome::succeeded;

    friend bool operator==(const WorkerResult &, const WorkerResult &) = default;
};

// What worker runs take from layers built on top of them. Each member has a working default;
// the sandbox layers install their preparation here, and tests their doubles.
struct WorkerServices
{
    // Prepares a Docker or Cloudflare run (links, egress address, remote sandbox) on the run's
    // own snapshot copy and entry; a result ends the run before its attempt. Without one a
    // sandboxed run fails with a clear message instead of running anywhere else.
    std::function<QCoro::Task<std::optional<WorkerResult>>(QPointer<Orchestrator>, std::shared_ptr<RunningEntry>,
                                                           std::shared_ptr<WorkerSnapshot>)>
        prepareSandbox;
    // Gives back what the preparation took, after the attempt.
    std::function<QCoro::Task<>(QPointer<Orchestrator>, std::shared_ptr<RunningEntry>)> releaseSandbox;
    // What agent sessions are given besides their launch context (clock, sandbox layers).
    AgentSessionServices agentServices;
    // Screenshots the agent left in a host or Docker workspace (workspace, since, folder);
    // none when unset.
    std::function<QCoro::Task<QStringList>(QString, QDateTime, QString)> listWorkspaceArtifacts;
    // The same for a Cloudflare sandbox.
    std::function<QCoro::Task<QStringList>(std::shared_ptr<const CloudflareRun>, QDateTime, QString)>
        collectSandboxArtifacts;
    // The unresolved linked tasks an issue filed, as (project, identifier), in store order.
    std::function<QList<QPair<QString, QString>>(QString projectName, QString issueId)> openLinkedTasks;
    // Saves and publishes a task branch; the defaults are the run's git delivery's own.
    std::function<QCoro::Task<GitDelivery::SaveOutcome>(GitDelivery, QString, Issue)> saveTaskBranch;
    // Publish arguments: delivery, workspace, issue, note, and the review link already known for
    // the issue (so a merge request the push names again counts as updated, not created).
    std::function<QCoro::Task<GitDelivery::PublishOutcome>(GitDelivery, QString, Issue, std::optional<QString>,
                                                           std::optional<QString>)>
        publish;

    // The services every run uses; tests replace members and put the defaults back.
    static WorkerServices &shared();
    static WorkerServices defaults();
};

// Makes this file's worker the one every orchestrator's dispatch starts.
void installDefaultWorker();

// The worker task of one dispatched issue: the run and the exit handling (the orchestrator
// forgets the run's tool session once the task ends). Nothing happens when the orchestrator is
// already gone.
QCoro::Task<> runWorkerTask(QPointer<Orchestrator> orchestrator, std::shared_ptr<RunningEntry> entry,
                            std::shared_ptr<WorkerSnapshot> snapshot);

// Prepares the sandbox of the entry's provider, runs one attempt and releases the sandbox.
QCoro::Task<WorkerResult> runWorker(QPointer<Orchestrator> orchestrator, std::shared_ptr<RunningEntry> entry,
                                    std::shared_ptr<WorkerSnapshot> snapshot);

// One attempt: workspace, before_run, the agent session and its turns, verification rounds,
// finishing. Never fails: every failure is a result.
QCoro::Task<WorkerResult> runAttempt(QPointer<Orchestrator> orchestrator, std::shared_ptr<RunningEntry> entry,
                                     std::shared_ptr<const WorkerSnapshot> snapshot);

// One verification round of the run's checks, with the entry's phase moved to verifying and
// back, and its last-event time set to the end of the round.
QCoro::Task<VerificationRound> runVerification(QPointer<Orchestrator> orchestrator, Workspace workspace, Issue issue,
                                               std::shared_ptr<RunningEntry> entry,
                                               std::shared_ptr<const WorkerSnapshot> snapshot);

// Everything after the session stopped: after_run, screenshots, the hand-off report and git
// delivery. Never changes the attempt's result.
QCoro::Task<> finishAttempt(QPointer<Orchestrator> orchestrator, Workspace workspace,
                            std::shared_ptr<RunningEntry> entry, std::shared_ptr<const WorkerSnapshot> snapshot);

// The pull request summary from the agent's newest own comment or its last message.
QCoro::Task<std::optional<QString>> handoffNote(std::shared_ptr<RunningEntry> entry,
                                                std::shared_ptr<TrackerAdapter> tracker);

// "<data directory>/history/<project id>/artifacts".
QString artifactsDirectory(const Orchestrator &orchestrator);

// Applies one agent event to a live run (nothing when the run is no longer the issue's live
// run) and to the project's totals.
void handleAgentEvent(Orchestrator &orchestrator, const AgentEvent &event, RunningEntry &entry);

// The event callback of a run's session: any thread; each event reaches the main thread in a
// task of its own and is dropped once the orchestrator or the entry is gone.
AgentEventHandler agentEventForwarder(QPointer<Orchestrator> orchestrator, std::weak_ptr<RunningEntry> entry);

// The orchestrator's side of a worker's exit: records the run and decides what comes next.
void handleWorkerExit(Orchestrator &orchestrator, std::shared_ptr<RunningEntry> entry,
                      std::optional<QString> error, RunRecord::Outcome outcome);

// The tracker a run's tool endpoint serves. Host runs have no extra tools: the project's own.
std::shared_ptr<TrackerAdapter> makeAgentToolTracker(Orchestrator &orchestrator,
                                                     std::shared_ptr<TrackerAdapter> tracker,
                                                     const ServiceConfig &config);

// The tool endpoint as the agent reaches it from where it runs.
QString agentToolsURL(const ToolSessionRegistration &registration, const RunningEntry &entry,
                      const ServiceConfig &config);

// The environment of the project's git, gh and glab commands.
QMap<QString, QString> gitEnvironment(const Orchestrator &orchestrator, const LoginEnvironment &login);
// The project's git delivery for a configuration, logging into the orchestrator.
GitDelivery makeGitDelivery(Orchestrator &orchestrator, const ServiceConfig &config, const LoginEnvironment &login);

// The workspaces list of the project (the server's for a mirror).
QCoro::Task<QList<WorkspaceSummary>> workspaceSummaries(QPointer<Orchestrator> orchestrator);

// The live runs, earliest start first, and the pending retries, soonest first.
QList<std::shared_ptr<RunningEntry>> sortedRunningEntries(const Orchestrator &orchestrator);
QList<RetryEntry> sortedRetries(const Orchestrator &orchestrator);

} // namespace corvane

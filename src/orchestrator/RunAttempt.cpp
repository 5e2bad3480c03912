/*
 * Takes one attempt from an issue to its first prompt: it creates the workspace, runs the
 * before-run step, starts an agent session and hands over to the turn loop. The shared attempt
 * state carries the issue, workspace and session through these steps. The orchestrator can vanish
 * during a wait, so its pointer is tested after each awaited step before the attempt goes on.
 * Failures before a session exists return directly, while later ones go through the common ending,
 * which stops the session first.
 */
#include "orchestrator/RunAttempt.h"

#include "agent/AgentLaunchContext.h"
#include "agent/AgentSessionFactory.h"
#include "logging/LogFiles.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/RunDelivery.h"
#include "orchestrator/RunningEntry.h"
#include "orchestrator/TurnLoopTexts.h"
#include "orchestrator/WorkerSnapshot.h"
#include "tracker/TrackerAdapter.h"

namespace corvane {

bool AttemptState::cancelled() const
{
    // An entry without a task counts as not cancelled.
    return entry->task && entry->task->isCancelled();
}

CancellationToken AttemptState::token() const
{
    return entry->task ? entry->task->token() : CancellationToken();
}

WorkerResult abandonedResult()
{
    return {QStringLiteral("canceled"), RunRecord::Outcome::canceled};
}

WorkerResult abandon(AttemptState &attempt)
{
    if (attempt.session)
        attempt.session->stop();
    return abandonedResult();
}

// The session is stopped before the finishing step touches the workspace. If the orchestrator is
// gone, finishing is skipped and `result` is replaced by the abandoned pair.
QCoro::Task<WorkerResult> endAttempt(std::shared_ptr<AttemptState> attempt, WorkerResult result)
{
    if (attempt->session)
        attempt->session->stop();
    if (!attempt->self)
        co_return abandonedResult();
    auto finishing = finishAttempt(attempt->self, attempt->workspace, attempt->entry, attempt->snapshot);
    co_await finishing;
    co_return result;
}

QCoro::Task<WorkerResult> endNormally(std::shared_ptr<AttemptState> attempt)
{
    attempt->entry->setPhase(RunPhase::finishing);
    auto ending = endAttempt(attempt, WorkerResult{});
    co_return co_await ending;
}

// The parameters are taken by value so that the coroutine keeps its own copies across each
// suspension. That also keeps `config` below valid, since it refers into the snapshot held here.
QCoro::Task<WorkerResult> runAttempt(QPointer<Orchestrator> orchestrator, std::shared_ptr<RunningEntry> entry,
                                     std::shared_ptr<const WorkerSnapshot> snapshot)
{
    auto attempt = std::make_shared<AttemptState>();
    attempt->self = orchestrator;
    attempt->entry = entry;
    attempt->snapshot = snapshot;
    const ServiceConfig &config = snapshot->config;

    entry->setPhase(RunPhase::preparingWorkspace);
    attempt->issue = entry->issue();

    auto creating = snapshot->workspaceManager.createWorkspace(attempt->issue);
    auto created = co_await creating;
    // The QPointer turns null if the orchestrator was destroyed during the wait. No session exists
    // yet, so there is nothing to stop.
    if (!orchestrator)
        co_return abandonedResult();
    if (!created.ok())
        co_return WorkerResult{QStringLiteral("workspace error: ") + created.error().text(), RunRecord::Outcome::failed};
    attempt->workspace = created.value();
    entry->setWorkspacePath(attempt->workspace.path);

    // A stop requested while the workspace was being created takes effect here, before the
    // before-run step starts.
    if (attempt->cancelled())
        co_return abandonedResult();

    auto preparing = snapshot->workspaceManager.beforeRun(attempt->workspace, attempt->issue);
    const auto prepared = co_await preparing;
    if (!orchestrator)
        co_return abandonedResult();
    if (!prepared.ok())
        co_return WorkerResult{QStringLiteral("before_run hook error: ") + prepared.error().text(),
                               RunRecord::Outcome::failed};

    const QString sessionLog = agentLogURL(snapshot->projectName, attempt->issue.identifier);
    // Rotation is queued before the session that receives this log path is made.
    enqueueAgentLogRotation(sessionLog);

    AgentLaunchContext context;
    context.config = config;
    context.workspace = attempt->workspace;
    context.issue = attempt->issue;
    context.projectName = snapshot->projectName;
    context.environment = snapshot->environment;
    if (snapshot->tools)
        context.toolsURL = agentToolsURL(*snapshot->tools, *entry, config);
    if (snapshot->tracker) {
        for (const AgentToolSpec &spec : snapshot->tracker->agentToolSpecs())
            context.toolNames.append(spec.name);
    }
    context.sessionLog = sessionLog;
    context.credentials = snapshot->credentials;
    context.gateway = snapshot->gateway;
    if (entry->sandbox)
        context.sandbox = *entry->sandbox;
    if (entry->cloudflare)
        context.cloudflare = *entry->cloudflare;
    context.linkPrelude = snapshot->linkPrelude;
    context.notes = snapshot->linkNotes;
    // Read from the live orchestrator, not the snapshot. This relies on the null check after the
    // last wait, so no new co_await may come between the two without another check.
    context.secretValues = orchestrator->secretValues();

    attempt->session = makeAgentSession(context, agentEventForwarder(orchestrator, entry),
                                        WorkerServices::shared().agentServices);
    // The attempt and the entry share one session, and the entry has it before the start is
    // awaited, so it can be reached through the entry while still starting.
    entry->session = attempt->session;

    entry->setPhase(RunPhase::launchingAgentProcess);
    entry->setPhase(RunPhase::initializingSession);
    auto starting = attempt->session->start();
    const auto started = co_await starting;
    // From here on a session exists, so leaving has to stop it as well.
    if (!orchestrator)
        co_return abandon(*attempt);
    if (!started.ok()) {
        auto ending = endAttempt(attempt, {QStringLiteral("agent session startup error: ") + started.error().text(),
                                           RunRecord::Outcome::failed});
        co_return co_await ending;
    }

    entry->setPid(attempt->session->pid());
    // Taken before the first turn, because the turn loop may replace the attempt's issue with a
    // re-read copy whose state differs.
    attempt->startingState = attempt->issue.state;
    entry->setPhase(RunPhase::buildingPrompt);
    const auto prompt = buildTurnPrompt(snapshot->workflow, attempt->issue, entry->retryAttempt(), 1,
                                        config.agent.maxTurns);
    // The agent is already running at this point, so a prompt that cannot be built still needs the
    // full ending rather than a plain return.
    if (!prompt.ok()) {
        auto ending = endAttempt(attempt, {QStringLiteral("prompt error: ") + prompt.error().description(),
                                           RunRecord::Outcome::failed});
        co_return co_await ending;
    }

    entry->setPhase(RunPhase::streamingTurn);
    entry->setTurnCount(1);
    auto loop = runTurnLoop(attempt, prompt.value());
    co_return co_await loop;
}

} // namespace corvane

/*
 * Drives the agent through the turns of one attempt until a reason to stop appears. After each
 * turn the issue is fetched again: while it is still the agent's work, the loop checks linked
 * waits, the turn limit and the daily limits before it continues. Once the issue is handed off,
 * the configured checks run, and failures can send it back for a fix turn. The attempt state is
 * shared across all these coroutines, and the orchestrator may disappear during an await, so
 * a->self is tested again before it is used.
 */
#include "orchestrator/Orchestrator.h"
#include "orchestrator/RunAttempt.h"
#include "orchestrator/RunningEntry.h"
#include "orchestrator/TurnLoopTexts.h"
#include "orchestrator/Verification.h"
#include "orchestrator/WorkerSnapshot.h"
#include "agent/AgentSession.h"
#include "model/Text.h"
#include "tracker/TrackerAdapter.h"
#include "workflow/VerificationReport.h"

namespace corvane {

namespace {

// Timeouts and cancellations keep their own outcome in the run record; every other agent error
// counts as a plain failure.
RunRecord::Outcome turnErrorOutcome(const AgentError &error)
{
    switch (error.code()) {
    case AgentError::Code::TurnTimeout:
        return RunRecord::Outcome::timedOut;
    case AgentError::Code::TurnCancelled:
        return RunRecord::Outcome::canceled;
    default:
        return RunRecord::Outcome::failed;
    }
}

// An active state alone is not enough: the issue must also still be dispatchable under the run's
// configuration.
bool stillTheAgentsWork(const Issue &issue, const ServiceConfig &config)
{
    return config.isActiveState(issue.state) && config.isDispatchable(issue);
}

// What happens after a verification round: a fix prompt to send, or the end of the attempt.
struct AfterRound
{
    // Empty means that no further turn follows and the caller ends the attempt.
    std::optional<QString> fixPrompt;
};

// Stores the round on the entry, then decides whether failed checks go back to the agent. Sending
// back takes three tracker calls in order: reopen the issue, read it again, add a comment. A
// failure of either of the first two is logged and ends the attempt without a fix turn.
QCoro::Task<AfterRound> afterVerification(std::shared_ptr<AttemptState> a, VerificationRound round)
{
    RunningEntry &entry = *a->entry;
    const ServiceConfig &config = a->snapshot->config;
    const auto tracker = a->snapshot->tracker;
    // The list is copied, extended and assigned whole, so the entry's setter sees a different
    // value and notifies.
    QList<VerificationRound> checks = entry.checks();
    checks.append(round);
    entry.setChecks(checks);

    // Each ending that still has an orchestrator goes through here, so the entry does not keep
    // showing a verification in progress.
    const auto stop = [&entry] {
        entry.setVerifyingSince(std::nullopt);
        return AfterRound{};
    };
    if (round.failures().isEmpty() || a->cancelled())
        co_return stop();
    // Evaluates the limits before limitBlock() is read below, so the decision does not rest on an
    // older check.
    a->self->checkDailyLimits(config);
    // With fixTurns at 2, rounds 0 and 1 used still allow a fix and 2 stops; with fixTurns at 0
    // failures are recorded but never sent back.
    if (a->fixRoundsUsed >= config.verify.fixTurns || a->self->limitBlock())
        co_return stop();

    // The hand-off moved the issue out of the agent's work; returning it to its starting state is
    // what lets the check after the reread pass.
    auto sendingBack = tracker->transitionIssue(a->issue, a->startingState);
    const auto sentBack = co_await sendingBack;
    if (!a->self)
        co_return AfterRound{};
    if (!sentBack.ok()) {
        a->self->log(LogLevel::Warning, verifyReopenLogLine(a->issue.identifier, sentBack.error().description()));
        co_return stop();
    }
    auto rereading = tracker->fetchIssues({a->issue.id});
    const auto reread = co_await rereading;
    if (!a->self)
        co_return AfterRound{};
    if (!reread.ok()) {
        a->self->log(LogLevel::Warning, verifyReopenLogLine(a->issue.identifier, reread.error().description()));
        co_return stop();
    }
    // If the tracker returns nothing, the old issue stays, which the loop had already found not to
    // be the agent's work, so the next check stops.
    if (!reread.value().isEmpty()) {
        a->issue = reread.value().first();
        entry.setIssue(a->issue);
    }
    if (!stillTheAgentsWork(a->issue, config))
        co_return stop();

    // Rounds are shown counting from 1, so the first fix reads as 1 of fixTurns.
    const int fixRound = a->fixRoundsUsed + 1;
    const QString prompt = fixTurnPrompt(round, a->issue.identifier, a->issue.state, fixRound, config.verify.fixTurns);
    auto commenting = tracker->addComment(sendBackComment(round, fixRound, config.verify.fixTurns), a->issue);
    // The result is not looked at: the comment is for information, and a failure to post it does
    // not hold back the fix turn.
    co_await commenting;
    if (!a->self)
        co_return AfterRound{};
    a->self->log(LogLevel::Info, verifyFixTurnLogLine(a->issue.identifier, fixRound, round));
    // Counted only once the issue is really back with the agent, so a failed reopening uses up no
    // round.
    a->fixRoundsUsed = fixRound;
    entry.setVerifyingSince(std::nullopt);
    co_return AfterRound{prompt};
}

} // namespace

// Runs one round of checks and brackets it with the phase changes on the entry. The arguments are
// taken by value because the coroutine may outlive the caller's variables.
QCoro::Task<VerificationRound> runVerification(QPointer<Orchestrator> orchestrator, Workspace workspace, Issue issue,
                                               std::shared_ptr<RunningEntry> entry,
                                               std::shared_ptr<const WorkerSnapshot> snapshot)
{
    entry->setPhase(RunPhase::verifying);
    VerificationRequest request;
    request.manager = snapshot->workspaceManager;
    request.workspace = workspace;
    request.issue = issue;
    request.config = snapshot->config;
    if (orchestrator) {
        request.secretValues = orchestrator->secretValues();
        request.clock = &orchestrator->clock();
        // The callback can be called after the orchestrator is gone, so it holds a guarded pointer
        // and tests it on each line.
        request.log = [orchestrator](LogLevel level, const QString &line) {
            if (orchestrator)
                orchestrator->log(level, line);
        };
    }
    // Passing on the task's token lets a cancelled run reach the checks too.
    if (entry->task)
        request.cancel = entry->task->token();
    auto running = runVerificationRound(request);
    const VerificationRound round = co_await running;
    entry->setPhase(RunPhase::streamingTurn);
    // Moves the last event to the end of the round, so the time spent on checks does not look like
    // time without agent events.
    entry->setLastEventAt(orchestrator ? orchestrator->now() : round.at);
    co_return round;
}

// Takes the prompt for the first turn; each later pass replaces it with a fix prompt or a
// continuation prompt. a->turn must already hold the number of that first turn.
QCoro::Task<WorkerResult> runTurnLoop(std::shared_ptr<AttemptState> a, QString prompt)
{
    const ServiceConfig &config = a->snapshot->config;
    const auto tracker = a->snapshot->tracker;
    RunningEntry &entry = *a->entry;

    for (;;) {
        auto turning = a->session->runTurn(prompt, turnLabel(a->issue), a->turn, a->token());
        const auto turned = co_await turning;
        if (!a->self)
            co_return abandon(*a);
        // Errors are handled before the cancellation test, so a turn that fails because it was
        // cancelled ends with the outcome of its error code.
        if (!turned.ok()) {
            auto ending = endAttempt(a, {QStringLiteral("agent turn error: ") + turned.error().text(),
                                         turnErrorOutcome(turned.error())});
            co_return co_await ending;
        }
        if (a->cancelled()) {
            auto ending = endNormally(a);
            co_return co_await ending;
        }

        auto refreshing = tracker->fetchIssues({a->issue.id});
        const auto refreshed = co_await refreshing;
        if (!a->self)
            co_return abandon(*a);
        if (!refreshed.ok()) {
            auto ending = endAttempt(a, {QStringLiteral("issue state refresh error: ") + refreshed.error().description(),
                                         RunRecord::Outcome::failed});
            co_return co_await ending;
        }
        // An issue the tracker no longer returns leaves nothing to continue, and this is a normal
        // end, not an error.
        if (refreshed.value().isEmpty()) {
            auto ending = endNormally(a);
            co_return co_await ending;
        }
        a->issue = refreshed.value().first();
        entry.setIssue(a->issue);

        if (!stillTheAgentsWork(a->issue, config)) {
            // The state is trimmed and lowercased before the lookup, so " Done " matches an entry
            // "done".
            const bool terminal = config.terminalStateSet().contains(text::trimmed(a->issue.state).toLower());
            // Checks are for hand-off states only: a terminal issue is closed, and a cancellation
            // may have arrived during the fetch.
            if (config.verify.checks.isEmpty() || terminal || a->cancelled()) {
                auto ending = endNormally(a);
                co_return co_await ending;
            }
            entry.setVerifyingSince(a->self->now());
            auto verifying = runVerification(a->self, a->workspace, a->issue, a->entry, a->snapshot);
            const VerificationRound round = co_await verifying;
            if (!a->self)
                co_return abandon(*a);
            auto deciding = afterVerification(a, round);
            const AfterRound next = co_await deciding;
            // Must come before the fixPrompt test, because a vanished orchestrator also gives an
            // empty result.
            if (!a->self)
                co_return abandon(*a);
            if (!next.fixPrompt) {
                auto ending = endNormally(a);
                co_return co_await ending;
            }
            a->turn += 1;
            entry.setPhase(RunPhase::buildingPrompt);
            entry.setPhase(RunPhase::streamingTurn);
            entry.setTurnCount(a->turn);
            prompt = *next.fixPrompt;
            // Going straight to the next turn skips the maxTurns test below, so fixTurns bounds
            // these turns instead. With maxTurns at 3, a failed hand-off in turn 3 still gets turn
            // 4 as a fix.
            continue;
        }

        // An issue that waits for linked tasks ends its attempt here although it is still active,
        // as another turn could not move it forward.
        const auto waits = a->self->linkedWaits();
        if (const auto it = waits.constFind(a->issue.id); it != waits.cend()) {
            QList<QPair<QString, QString>> on;
            for (const LinkedTaskRecord &record : *it)
                on.append({record.toProject, record.toIdentifier});
            a->self->log(LogLevel::Info, linkedWaitLogLine(a->issue.identifier, on));
            auto ending = endNormally(a);
            co_return co_await ending;
        }
        // The comparison is >= because fix turns may already have taken the count past the limit.
        if (a->turn >= config.agent.maxTurns) {
            auto ending = endNormally(a);
            co_return co_await ending;
        }
        a->self->checkDailyLimits(config);
        if (a->self->limitBlock()) {
            auto ending = endNormally(a);
            co_return co_await ending;
        }

        a->turn += 1;
        entry.setPhase(RunPhase::buildingPrompt);
        // From turn 2 on the prompt is the fixed continuation text, which cannot fail.
        prompt = buildTurnPrompt(a->snapshot->workflow, a->issue, entry.retryAttempt(), a->turn, config.agent.maxTurns)
                     .value();
        entry.setPhase(RunPhase::streamingTurn);
        entry.setTurnCount(a->turn);
    }
}

} // namespace corvane

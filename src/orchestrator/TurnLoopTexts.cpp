/*
 * Builds the prompts, tracker comments and log lines used by the turn loop. Apart from parsing and
 * rendering the workflow's template, which can fail and so returns a Result, these are plain
 * string functions without state. Log lines follow a key=value form, with free text at the end
 * passed through oneLine() so that it stays within the line.
 */
#include "orchestrator/TurnLoopTexts.h"

#include "git/GitDelivery.h"
#include "model/Text.h"
#include "orchestrator/Verification.h"
#include "workflow/LiquidTemplate.h"

#include <QStringList>

namespace corvane {

QString defaultPromptText()
{
    return QStringLiteral("You are working on an issue from the configured tracker.");
}

// Used from the second turn on, when the agent already has the task in its session; it names the
// current state so the agent knows the hand-off has not happened.
QString continuationPrompt(const QString &identifier, int turn, qint64 maxTurns, const QString &state)
{
    return QStringLiteral("Continue working on ") + identifier + QStringLiteral(" (continuation turn ")
        + QString::number(turn) + QStringLiteral(" of ") + QString::number(maxTurns)
        + QStringLiteral("). The issue is still in state \"") + state
        + QStringLiteral("\". Review what you've done so far, finish any remaining work, verify it, and move the "
                         "issue to its hand-off state when complete. If you are blocked, record why in a tracker "
                         "comment.");
}

Result<QString, WorkflowError> buildTurnPrompt(const WorkflowDefinition &workflow, const Issue &issue,
                                               std::optional<qint64> attempt, int turn, qint64 maxTurns)
{
    // Returning before the template is touched means template errors can surface only for the
    // first turn.
    if (turn >= 2)
        return continuationPrompt(issue.identifier, turn, maxTurns, issue.state);
    // A template of nothing but whitespace counts as missing and gets the default text.
    const QString source = text::isBlank(workflow.promptTemplate) ? defaultPromptText() : workflow.promptTemplate;
    auto parsed = LiquidTemplate::parse(source);
    if (!parsed.ok())
        return parsed.error();
    LiquidTemplate::Variables variables;
    variables.insert_or_assign(QStringLiteral("issue"), issue.templateValue());
    // Inserted even when there is no attempt number, with a default JSONValue, so a template that
    // mentions the name still finds it.
    variables.insert_or_assign(QStringLiteral("attempt"), attempt ? JSONValue(*attempt) : JSONValue());
    variables.insert_or_assign(QStringLiteral("turn_number"), JSONValue(qint64(turn)));
    variables.insert_or_assign(QStringLiteral("max_turns"), JSONValue(maxTurns));
    // Rendering can fail on its own after a successful parse; that error reaches the caller
    // through the same Result.
    return parsed.value().render(variables);
}

QString turnLabel(const Issue &issue)
{
    return issue.identifier + QStringLiteral(": ") + issue.title;
}

// Counts failed checks against all results of the round: with lint and test failing out of five,
// it says "2 of 5 failed (lint, test)". The second pair of numbers is the fix round and its limit.
QString sendBackComment(const VerificationRound &round, int fixRound, int fixTurns)
{
    const QStringList failed = failedCheckNames(round);
    return QStringLiteral("\U0001F916 Plindor ran the checks after hand-off: ") + QString::number(failed.size())
        + QStringLiteral(" of ") + QString::number(round.results.size()) + QStringLiteral(" failed (")
        + failed.join(QStringLiteral(", ")) + QStringLiteral("). Sent back to the agent to fix (")
        + QString::number(fixRound) + QStringLiteral(" of ") + QString::number(fixTurns) + QStringLiteral(").");
}

// Each wait is written as project, space, identifier and the waits are joined by commas, so two of
// them give "on=Api A-1,Web W-2".
QString linkedWaitLogLine(const QString &identifier, const QList<QPair<QString, QString>> &waits)
{
    QStringList on;
    for (const auto &wait : waits)
        on.append(wait.first + u' ' + wait.second);
    return QStringLiteral("action=linked_task outcome=waiting issue_identifier=") + identifier + QStringLiteral(" on=")
        + oneLine(on.join(u','));
}

// Serves both a failed reopening and a failed reread after it, so only the reason tells the two
// apart.
QString verifyReopenLogLine(const QString &identifier, const QString &reason)
{
    return QStringLiteral("action=verify_reopen outcome=failed issue_identifier=") + identifier
        + QStringLiteral(" reason=") + oneLine(reason);
}

// Lists the failed checks by name, from the same failedCheckNames() as the tracker comment, so the
// log and the comment agree.
QString verifyFixTurnLogLine(const QString &identifier, int fixRound, const VerificationRound &round)
{
    return QStringLiteral("action=verify_fix_turn issue_identifier=") + identifier + QStringLiteral(" round=")
        + QString::number(fixRound) + QStringLiteral(" failed=") + oneLine(failedCheckNames(round).join(QStringLiteral(", ")));
}

} // namespace corvane

#pragma once

#include "model/Issue.h"
#include "platform/Result.h"
#include "workflow/VerifySettings.h"
#include "workflow/WorkflowDefinition.h"

#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace corvane {

// The first prompt when WORKFLOW.md has no template body.
QString defaultPromptText();

// The fixed prompt of every turn after the first.
QString continuationPrompt(const QString &identifier, int turn, qint64 maxTurns, const QString &state);

// The prompt of a turn: from turn 2 on the continuation text; for turn 1 the workflow's
// template (the default text when it is blank) rendered with `issue`, `attempt` (null on a
// first attempt), `turn_number` and `max_turns`.
Result<QString, WorkflowError> buildTurnPrompt(const WorkflowDefinition &workflow, const Issue &issue,
                                               std::optional<qint64> attempt, int turn, qint64 maxTurns);

// The label a turn is sent with: the identifier, ": " and the title.
QString turnLabel(const Issue &issue);

// The tracker comment that goes with sending failed checks back to the agent.
QString sendBackComment(const VerificationRound &round, int fixRound, int fixTurns);

// Log lines of the turn loop. `waits` are the awaited linked tasks as (project, identifier).
QString linkedWaitLogLine(const QString &identifier, const QList<QPair<QString, QString>> &waits);
QString verifyReopenLogLine(const QString &identifier, const QString &reason);
QString verifyFixTurnLogLine(const QString &identifier, int fixRound, const VerificationRound &round);

} // namespace corvane

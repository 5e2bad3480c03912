#pragma once

#include "workflow/VerifySettings.h"

#include <QList>
#include <QString>

#include <optional>

namespace corvane {

// The texts built from verification outcomes.

// The last 80 lines of a check's output, and of those at most the last 6000 characters
// (then led by "…").
QString checkOutputTail(const QString &output);

// "59 s" below a minute (rounded), "2 min 05 s" from a minute on (truncated).
QString formatCheckDuration(double seconds);

// The prompt that sends a failing round back to the agent.
QString fixTurnPrompt(const VerificationRound &round, const QString &identifier, const QString &state, int fixTurn,
                      int fixTurns);

// The Markdown report of a run's rounds (oldest first), led by `prefix`; absent without rounds.
std::optional<QString> checksComment(const QList<VerificationRound> &rounds, const QString &prefix);

} // namespace corvane

#pragma once

#include <QString>

#include <optional>

namespace corvane {

// The step a live run is in. The text form is the capitalised case name ("StreamingTurn").
enum class RunPhase {
    preparingWorkspace,
    buildingPrompt,
    launchingAgentProcess,
    initializingSession,
    streamingTurn,
    verifying,
    finishing,
};

QString runPhaseRawValue(RunPhase phase);
// Exact, case-sensitive match with the raw values.
std::optional<RunPhase> runPhaseFromRawValue(const QString &raw);

} // namespace corvane

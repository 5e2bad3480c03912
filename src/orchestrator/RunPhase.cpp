/*
 * Converts run phases to their text form and back through one shared table, so the two directions
 * cannot disagree.
 */
#include "orchestrator/RunPhase.h"

#include "store/RecordCoding.h"

#include <array>

namespace corvane {

namespace {

// A phase added to the enum needs a row here and a larger array size, since both lookups read only
// this table.
constexpr std::array<std::pair<RunPhase, const char *>, 7> phaseTexts{{
    {RunPhase::preparingWorkspace, "PreparingWorkspace"},
    {RunPhase::buildingPrompt, "BuildingPrompt"},
    {RunPhase::launchingAgentProcess, "LaunchingAgentProcess"},
    {RunPhase::initializingSession, "InitializingSession"},
    {RunPhase::streamingTurn, "StreamingTurn"},
    {RunPhase::verifying, "Verifying"},
    {RunPhase::finishing, "Finishing"},
}};

} // namespace

QString runPhaseRawValue(RunPhase phase)
{
    return coding::enumText(phaseTexts, phase);
}

std::optional<RunPhase> runPhaseFromRawValue(const QString &raw)
{
    return coding::enumFromText(phaseTexts, raw);
}

} // namespace corvane

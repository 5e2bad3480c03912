#include "links/ProjectLinks.h"

#include "links/LinkPlan.h"
#include "orchestrator/OrchestratorSubsystems.h"

namespace corvane {

void installProjectLinks()
{
    OrchestratorSubsystems &subsystems = OrchestratorSubsystems::shared();
    subsystems.linkProblems = linkProblems;
}

} // namespace corvane

#pragma once

#include "links/LinkPlan.h"

namespace corvane {

struct WorkerSnapshot;

// Puts the plan's variables, pass-through names, prelude and notes into the run's snapshot copy.
void logLinkPlan(Orchestrator &orchestrator, const LinkPlan &plan, WorkerSnapshot &snapshot);

// Wraps the installed sandbox preparation and release of worker runs with the links of the
// run: plan problems fail the run; snapshots are exported and, for Docker, mounted read-only at
// /deps/<key>; linked services start on the run's egress group before the agent's address is
// taken, and stop before it is given back.
void wrapSandboxPreparationWithLinks();

} // namespace corvane

#pragma once

#include "links/LinkPlan.h"

#include <functional>

namespace corvane {

struct WorkerSnapshot;

// Puts the plan's variables, pass-through names, prelude and notes into the run's snapshot copy.
// Also adds the note on the saved test logins the run may sign in with.
void logLinkPlan(Orchestrator &orchestrator, const LinkPlan &plan, WorkerSnapshot &snapshot);

// The agent's note on the run's saved test logins, empty when none apply. The browser layer,
// which knows the logins, installs it; without it runs get no such note.
std::function<QString(Orchestrator &, const ServiceConfig &)> &testLoginNoteForRuns();

// Wraps the installed sandbox preparation and release of worker runs with the links of the
// run: plan problems fail the run; snapshots are exported and, for Docker, mounted read-only at
// /deps/<key>; linked services start on the run's egress group before the agent's address is
// taken, and stop before it is given back.
void wrapSandboxPreparationWithLinks();

} // namespace corvane

#pragma once

#include "server/CorvaneAPIHost.h"
#include "server/OrchestratorSnapshot.h"

#include <memory>

namespace corvane {

class Orchestrator;
class SnapshotAPIOrchestrator;

// The state and issue documents of the local API read an orchestrator through a copy of its
// state taken when a request asks for it.
OrchestratorSnapshot snapshotOf(const Orchestrator &orchestrator);
// The local API's view of one orchestrator; it holds the orchestrator weakly. It follows the
// orchestrator's change signals (and those of its live runs), so that the state document is
// copied and encoded again only after a change.
std::shared_ptr<SnapshotAPIOrchestrator> apiOrchestrator(Orchestrator *orchestrator);

} // namespace corvane

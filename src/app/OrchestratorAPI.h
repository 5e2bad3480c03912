#pragma once

#include "server/CorvaneAPIHost.h"
#include "server/OrchestratorSnapshot.h"

#include <memory>

namespace corvane {

class Orchestrator;

// The state and issue documents of the local API read an orchestrator through a copy of its
// state taken when a request asks for it.
OrchestratorSnapshot snapshotOf(const Orchestrator &orchestrator);
// The local API's view of one orchestrator; it holds the orchestrator weakly.
std::shared_ptr<APIOrchestrator> apiOrchestrator(Orchestrator *orchestrator);

} // namespace corvane

/*
 * Plugs the signals code into the shared OrchestratorSubsystems hooks, so that the orchestrator
 * side can call it without depending on it; each hook moves its own copy of the configuration into
 * the coroutine it starts.
 */
#include "signals/SignalsInstall.h"

#include "orchestrator/OrchestratorSubsystems.h"
#include "signals/SignalControl.h"
#include "signals/SignalsPass.h"
#include "workflow/ServiceConfig.h"

namespace corvane {

void installSignals()
{
    OrchestratorSubsystems &subsystems = OrchestratorSubsystems::shared();
    subsystems.syncSignalWebhooks = [](Orchestrator &orchestrator, ServiceConfig config) {
        return SignalControl::syncSignalWebhooks(orchestrator, std::move(config));
    };
    subsystems.runSignalsPass = [](Orchestrator &orchestrator, ServiceConfig config) {
        return SignalsPass::run(orchestrator, std::move(config));
    };
}

} // namespace corvane

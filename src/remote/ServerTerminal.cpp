/*
 * Registers the lookup through which a terminal finds the exec channel of a task on a server: it
 * resolves the adapter and its opener first, and the returned closure starts the process and wraps
 * it as a terminal when called.
 */
#include "remote/ServerTerminal.h"

#include "orchestrator/Orchestrator.h"
#include "remote/RemoteProjectAdapter.h"
#include "sandbox/cloudflare/CloudflareProcess.h"
#include "terminal/CloudflareTerminal.h"
#include "terminal/TerminalPlanner.h"

namespace corvane {

void installServerTerminals()
{
    TerminalServices::shared().serverExecOpener = [](const Orchestrator &orchestrator,
                                                     const QString &identifier) -> std::optional<ServerExecOpener> {
        const auto adapter = std::dynamic_pointer_cast<RemoteProjectAdapter>(orchestrator.remote);
        if (!adapter)
            return std::nullopt;
        const std::optional<RemoteProjectAdapter::ExecOpener> opener = adapter->execOpener(identifier);
        if (!opener)
            return std::nullopt;
        // The opener is copied into the closure because the local optional is gone by the time the
        // terminal calls it.
        return ServerExecOpener([open = *opener](JSONValue firstMessage, std::function<void(const QByteArray &)> onBytes)
                                    -> Result<std::shared_ptr<RemoteTerminalProcess>, QString> {
            auto process = open(std::move(firstMessage), std::move(onBytes));
            if (!process.ok())
                return process.error().description();
            // Moves the process out of the result, so the result must not be read after this.
            return std::shared_ptr<RemoteTerminalProcess>(
                std::make_shared<CloudflareTerminalProcess>(std::move(process).value()));
        });
    };
}

} // namespace corvane

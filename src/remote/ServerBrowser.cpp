/*
 * Registers a lookup that, given an orchestrator and an issue id, yields an opener for that task's
 * browser bridge, or nothing when no server can provide one; the process starts when that opener
 * is called, not during the lookup.
 */
#include "remote/ServerBrowser.h"

#include "browser/BrowserControl.h"
#include "orchestrator/Orchestrator.h"
#include "remote/RemoteProjectAdapter.h"
#include "sandbox/cloudflare/CloudflareProcess.h"

namespace corvane {

void installServerBrowsers()
{
    BrowserExecPaths::shared().server = [](Orchestrator &orchestrator,
                                           const QString &issueId) -> std::optional<LiveBrowserTarget::Opener> {
        // Null for an orchestrator without a remote as well as for a remote of another kind.
        const auto adapter = std::dynamic_pointer_cast<RemoteProjectAdapter>(orchestrator.remote);
        const std::optional<RemoteProjectAdapter::ExecOpener> opener = adapter ? adapter->execOpener(issueId) : std::nullopt;
        if (!opener)
            return std::nullopt;
        return LiveBrowserTarget::Opener([open = *opener]() -> Result<std::shared_ptr<AgentProcess>, QString> {
            // The empty second argument means no output callback.
            auto process = open(JSONValue{{QStringLiteral("kind"), JSONValue("browser")}}, {});
            if (!process.ok())
                return process.error().description();
            return std::shared_ptr<AgentProcess>(std::move(process).value());
        });
    };
}

} // namespace corvane

/*
 * Connects the browser code to Cloudflare sandboxes by handing it two factories: one opens the
 * bridge program as a process, the other runs a script and returns its output. Both results hold
 * the run by shared_ptr and check for its bridge at each call, not when they are made.
 */
#include "browser/CloudflareBrowser.h"

#include "browser/BrowserCertificates.h"
#include "browser/BrowserControl.h"
#include "orchestrator/Worker.h"
#include "sandbox/cloudflare/CloudflareProcess.h"
#include "sandbox/cloudflare/CloudflareSandbox.h"

namespace corvane {

namespace {

constexpr int scriptTimeoutSeconds = 120;

QCoro::Task<std::optional<QByteArray>> runScript(std::shared_ptr<const CloudflareRun> run, QStringList argv)
{
    if (!run || !run->bridge)
        co_return std::nullopt;
    auto running = runInSandbox(*run, std::move(argv), QStringLiteral("/workspace"), {}, std::nullopt, scriptTimeoutSeconds);
    const SandboxRunResult result = co_await running;
    // A non-zero exit drops whatever the script printed; the caller gets nullopt, the same as for
    // a run without a bridge.
    if (result.exitCode != 0)
        co_return std::nullopt;
    co_return result.stdout;
}

} // namespace

LiveBrowserTarget::Opener cloudflareBridgeOpener(std::shared_ptr<const CloudflareRun> run)
{
    return [run]() -> Result<std::shared_ptr<AgentProcess>, QString> {
        if (!run || !run->bridge)
            return QStringLiteral("browser_unavailable: no Cloudflare bridge");
        const QStringList argv{QStringLiteral("node"), QStringLiteral("/tmp/corvane-browser/bridge.js")};
        const QMap<QString, QString> environment{{QStringLiteral("HOME"), QStringLiteral("/home/node")}};
        return std::shared_ptr<AgentProcess>(run->bridge->exec(run->sandbox, argv, QStringLiteral("/"), environment));
    };
}

SandboxScriptRunner cloudflareScriptRunner(std::shared_ptr<const CloudflareRun> run)
{
    return [run](QStringList argv) { return runScript(run, std::move(argv)); };
}

void installCloudflareBrowser()
{
    BrowserExecPaths &paths = BrowserExecPaths::shared();
    paths.cloudflare = cloudflareBridgeOpener;
    paths.cloudflareScript = cloudflareScriptRunner;
    // With other sandbox services the cast gives null and no trust script is set, while the two
    // paths above are installed either way.
    if (const auto cloudflare = std::dynamic_pointer_cast<CloudflareSandboxServices>(WorkerServices::shared().agentServices.sandbox))
        cloudflare->setBrowserTrustScript(cloudflareBrowserCAScript());
}

} // namespace corvane

#pragma once

#include "agent/SandboxServices.h"
#include "sandbox/cloudflare/CloudflareBridge.h"
#include "workspace/WorkspaceSandboxTarget.h"

#include <memory>
#include <optional>

namespace corvane {

class Orchestrator;
class RunningEntry;
struct ServiceConfig;

// The sandbox environment, relay route and credential presence of Claude Code behind a relay
// address (the Cloudflare relay or a Docker egress proxy's model port). Only the placeholder
// credential ever enters the environment.
ClaudeSandboxSetup sandboxClaudeSetup(const AgentLaunchContext &ctx, const QString &relayAddress);
// The same for the Codex app-server: its environment, "-c" arguments and route.
CodexSandboxSetup sandboxCodexSetup(const AgentLaunchContext &ctx, const QString &relayAddress);

// Runs one-shot commands in one task's sandbox.
class CloudflareSandboxRunner final : public SandboxRunner
{
public:
    explicit CloudflareSandboxRunner(CloudflareRun run) : m_run(std::move(run)) {}
    QCoro::Task<SandboxRunResult> run(QStringList argv, QString cwd, QMap<QString, QString> env,
                                      std::optional<QByteArray> input, int timeoutSeconds) const override;

private:
    CloudflareRun m_run;
};

// A project's sandboxes as workspaces and git delivery see them.
class CloudflareWorkspaceTarget final : public WorkspaceSandboxTarget
{
public:
    explicit CloudflareWorkspaceTarget(CloudflareTarget target) : m_target(std::move(target)) {}
    std::shared_ptr<const SandboxRunner> runnerFor(const QString &workspaceKey) const override;
    QCoro::Task<> destroySandbox(QString workspaceKey) const override;
    const CloudflareTarget &target() const { return m_target; }

private:
    CloudflareTarget m_target;
};

// The project's target from the app's bridge URL and the layered CORVANE_CLOUDFLARE_TOKEN.
Result<CloudflareTarget, CloudflareError> projectCloudflareTarget(const Orchestrator &orchestrator);

// Agent sessions' sandbox services: the Cloudflare calls here, everything else from the
// layer installed before (Docker).
class CloudflareSandboxServices final : public SandboxServices
{
public:
    explicit CloudflareSandboxServices(std::shared_ptr<SandboxServices> inner) : m_inner(std::move(inner)) {}

    QString agentContainerCommand(const QStringList &words, const AgentLaunchContext &ctx,
                                  const QStringList &passNames) override;
    QCoro::Task<std::optional<QString>> setModelRoute(SandboxAttachment attachment, ModelRelayRoute route) override;
    ClaudeSandboxSetup cloudflareClaudeSetup(const AgentLaunchContext &ctx, const QString &relayModelAddress) override;
    CodexSandboxSetup cloudflareCodexSetup(const AgentLaunchContext &ctx, const QString &relayBase) override;
    QCoro::Task<Result<std::shared_ptr<AgentProcess>, QString>>
    cloudflareExec(CloudflareRun run, QStringList argv, QString workingDirectory, QMap<QString, QString> environment) override;
    QString cloudflareBrowserTrustScript() override;
    // The browser's certificate import for Cloudflare containers, which the browser owns.
    void setBrowserTrustScript(QString script) { m_browserTrustScript = std::move(script); }

private:
    std::shared_ptr<SandboxServices> m_inner;
    QString m_browserTrustScript;
};

// Undoes the preparation of a run that ends before its attempt: its preview port and relay
// route go and `entry.cloudflare` is cleared. Nothing is asked of the bridge; the sandbox stays.
void abandonCloudflareRun(RunningEntry &entry);

// Makes Cloudflare runs work: agent sessions, the worker's preparation and release (sandbox,
// relay route, preview), the workspace target and the preflight's check. Install after the
// Docker layer; its Docker paths stay as they were.
void installCloudflareSandbox();

} // namespace corvane

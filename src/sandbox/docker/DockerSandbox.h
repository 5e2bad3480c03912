#pragma once

#include "agent/SandboxServices.h"

#include <optional>

namespace corvane {

class Orchestrator;
class RunningEntry;
struct ServiceConfig;

// The Docker layer as agent sessions see it: the agent container command and the proxy's model
// route. The sandbox model setups (placeholders, relay route) come from the Cloudflare layer the
// application installs around this one; on its own this layer has none, so a run behind the
// egress proxy stops for want of credentials.
class DockerSandboxServices final : public SandboxServices
{
public:
    QString agentContainerCommand(const QStringList &words, const AgentLaunchContext &ctx,
                                  const QStringList &passNames) override;
    QCoro::Task<std::optional<QString>> setModelRoute(SandboxAttachment attachment, ModelRelayRoute route) override;
    ClaudeSandboxSetup cloudflareClaudeSetup(const AgentLaunchContext &ctx, const QString &relayModelAddress) override;
    CodexSandboxSetup cloudflareCodexSetup(const AgentLaunchContext &ctx, const QString &relayBase) override;
    QCoro::Task<Result<std::shared_ptr<AgentProcess>, QString>>
    cloudflareExec(CloudflareRun run, QStringList argv, QString workingDirectory, QMap<QString, QString> environment) override;
    QString cloudflareBrowserTrustScript() override;
};

// Why a Docker run of `config` without the egress relay may not start: `docker.env` naming a
// model credential, which would enter the container in the clear. Absent when it may start.
std::optional<QString> dockerRunRefusal(const ServiceConfig &config, bool relayAttached);

// Keeps the hosts the egress proxy refused a run with the run, for its record, and tells the
// project's log (when `orchestrator` is there) how to allow them.
void noteBlockedHosts(Orchestrator *orchestrator, RunningEntry &entry, const QStringList &blocked);

// Makes every run, orchestrator and workspace use this layer: agent container commands,
// the Docker run's preparation, the agent-image check and the arguments of hook and check
// containers.
void installDockerSandbox();

} // namespace corvane

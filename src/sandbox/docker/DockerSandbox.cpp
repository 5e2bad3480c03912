#include "sandbox/docker/DockerSandbox.h"

#include "orchestrator/OrchestratorSubsystems.h"
#include "orchestrator/Preflight.h"
#include "orchestrator/RunningEntry.h"
#include "orchestrator/Worker.h"
#include "orchestrator/WorkerSnapshot.h"
#include "sandbox/docker/AgentContainer.h"
#include "sandbox/docker/DockerOperations.h"
#include "workflow/ServiceConfig.h"

namespace corvane {

namespace {

const QString cloudflareMissing = QStringLiteral("Cloudflare sandboxes are not available in this build.");

QCoro::Task<std::optional<WorkerResult>> prepareSandbox(QPointer<Orchestrator>, std::shared_ptr<RunningEntry>,
                                                        std::shared_ptr<WorkerSnapshot> snapshot)
{
    if (effectiveSandboxProvider(snapshot->config) != SandboxProvider::docker)
        co_return WorkerResult{QStringLiteral("Cloudflare sandbox setup failed: ") + cloudflareMissing, RunRecord::Outcome::failed};
    if (const std::optional<QString> refusal = dockerRunRefusal(snapshot->config, snapshot->workspaceManager.sandbox != nullptr))
        co_return WorkerResult{*refusal, RunRecord::Outcome::failed};
    co_return std::nullopt;
}

} // namespace

QString DockerSandboxServices::agentContainerCommand(const QStringList &words, const AgentLaunchContext &ctx,
                                                     const QStringList &passNames)
{
    return corvane::agentContainerCommand(words, ctx, passNames);
}

QCoro::Task<std::optional<QString>> DockerSandboxServices::setModelRoute(SandboxAttachment, ModelRelayRoute)
{
    co_return QStringLiteral("the egress relay is not available in this build");
}

ClaudeSandboxSetup DockerSandboxServices::cloudflareClaudeSetup(const AgentLaunchContext &, const QString &)
{
    return {};
}

CodexSandboxSetup DockerSandboxServices::cloudflareCodexSetup(const AgentLaunchContext &, const QString &)
{
    return {};
}

QCoro::Task<Result<std::shared_ptr<AgentProcess>, QString>>
DockerSandboxServices::cloudflareExec(CloudflareRun, QStringList, QString, QMap<QString, QString>)
{
    co_return cloudflareMissing;
}

QString DockerSandboxServices::cloudflareBrowserTrustScript()
{
    return {};
}

std::optional<QString> dockerRunRefusal(const ServiceConfig &config, bool relayAttached)
{
    if (relayAttached)
        return std::nullopt;
    const QStringList reserved = reservedPassEnv(config);
    if (reserved.isEmpty())
        return std::nullopt;
    return QStringLiteral("docker_env_credential: docker.env passes ") + reserved.join(QStringLiteral(", "))
        + QStringLiteral(" into the container, but model credentials reach a container only through the egress relay, "
                         "which this run does not have. Remove ")
        + (reserved.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"))
        + QStringLiteral(" from docker.env; the agent's own credential is passed by the session.");
}

void installDockerSandbox()
{
    WorkerServices &worker = WorkerServices::shared();
    worker.agentServices.sandbox = std::make_shared<DockerSandboxServices>();
    worker.prepareSandbox = prepareSandbox;
    OrchestratorSubsystems &subsystems = OrchestratorSubsystems::shared();
    subsystems.dockerImageExists = dockerImageExists;
    subsystems.sandboxRunArguments = [](const ServiceConfig &config, const SandboxAttachment *attachment, bool offline) {
        return sandboxRunArguments(config, attachment, offline);
    };
}

} // namespace corvane

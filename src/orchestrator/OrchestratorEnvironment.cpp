#include "orchestrator/Orchestrator.h"

#include "agent/ResolvedGateway.h"
#include "orchestrator/OrchestratorHost.h"
#include "process/ChildEnvironment.h"
#include "workflow/AgentCredentials.h"
#include "workflow/ServiceConfig.h"
#include "workspace/MakeWorkspaceManager.h"

#include <QProcessEnvironment>

namespace corvane {

QMap<QString, QString> Orchestrator::configEnvironment() const
{
    QMap<QString, QString> environment;
    const auto process = QProcessEnvironment::systemEnvironment();
    for (const QString &name : process.keys())
        environment.insert(name, process.value(name));
    if (auto *host = app()) {
        const auto global = host->globalEnvironment();
        for (auto it = global.cbegin(); it != global.cend(); ++it)
            environment.insert(it.key(), it.value());
    }
    return environment;
}

QMap<QString, QString> Orchestrator::hookEnvironment() const
{
    QMap<QString, QString> overrides = gitIdentity;
    if (auto *host = app()) {
        const auto global = host->globalEnvironment();
        for (auto it = global.cbegin(); it != global.cend(); ++it)
            overrides.insert(it.key(), it.value());
    }
    return childEnvironment(overrides);
}

QStringList Orchestrator::secretValues() const
{
    return {};
}

AgentCredentials Orchestrator::agentCredentials() const
{
    return {};
}

std::optional<ResolvedGateway> Orchestrator::resolvedGateway(const ServiceConfig &config) const
{
    auto *host = app();
    const GatewaySettings settings = host ? host->gatewaySettings() : GatewaySettings{};
    const std::optional<QString> key = host ? host->gatewayAPIKey() : std::nullopt;
    Environment environment;
    const auto variables = configEnvironment();
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        environment.insert(it.key(), it.value());
    return resolveGateway(config, settings, key, environment);
}

qint64 Orchestrator::credentialsFingerprint() const
{
    return 0;
}

std::optional<WorkspaceManager> Orchestrator::makeWorkspaceManager() const
{
    WorkspaceManagerSources sources;
    sources.mirrored = remote != nullptr;
    if (m_config)
        sources.config = *m_config;
    sources.hookEnvironment = hookEnvironment();
    QPointer<Orchestrator> self(const_cast<Orchestrator *>(this));
    sources.log = [self](LogLevel level, const QString &message) { postOrchestratorLog(level, message, self); };
    return corvane::makeWorkspaceManager(sources);
}

} // namespace corvane

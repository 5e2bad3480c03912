/*
 * Gathers the settings, credentials and variables a project works with, and builds its workspace
 * manager from them. The accessors ask projectEnvironment for a new collection at each call, so a
 * changed secret or host setting shows in the next call without any cache to clear. Workspace
 * managers get callbacks that may be called after the project is gone, so these hold a QPointer
 * instead of relying on this.
 */
#include "orchestrator/Orchestrator.h"

#include "agent/ResolvedGateway.h"
#include "orchestrator/OrchestratorHost.h"
#include "orchestrator/OrchestratorSubsystems.h"
#include "orchestrator/ProjectEnvironment.h"
#include "orchestrator/Worker.h"
#include "store/SecretsStore.h"
#include "tracker/TrackerAdapter.h"
#include "workflow/AgentCredentials.h"
#include "workflow/ServiceConfig.h"
#include "workspace/MakeWorkspaceManager.h"

namespace corvane {

// Without a host, the fields that come from it keep their defaults and hostPresent says so;
// without a secrets store only the stored variables and credentials are left out. The names of the
// tracker's secret variables come from the tracker itself.
ProjectEnvironment Orchestrator::projectEnvironment() const
{
    ProjectEnvironment environment;
    environment.projectName = m_project.name;
    environment.remote = remote != nullptr;
    auto *host = app();
    environment.hostPresent = host != nullptr;
    if (host) {
        environment.globalVariables = host->globalEnvironment();
        if (auto *secrets = host->secrets()) {
            environment.storedProjectVariables = secrets->projectVariableDictionary(m_project.id);
            environment.appCredentials = secrets->agentCredentials();
        }
        environment.hostGatewayKey = host->gatewayAPIKey();
        environment.gatewaySettings = host->gatewaySettings();
        environment.testLogins = host->testLogins(m_project.id);
        environment.cloudflareBridgeURL = host->sandboxDefaults().cloudflareBridgeURL;
    }
    if (m_tracker)
        environment.trackerSecretNames = m_tracker->secretVariableNames();
    environment.gitIdentity = gitIdentity;
    return environment;
}

QMap<QString, QString> Orchestrator::configEnvironment() const
{
    QMap<QString, QString> map;
    const Environment environment = projectEnvironment().configEnvironment();
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

QMap<QString, QString> Orchestrator::hookEnvironment(const LoginEnvironment &login) const
{
    return projectEnvironment().hookEnvironment(login);
}

QStringList Orchestrator::secretValues() const
{
    return projectEnvironment().secretValues();
}

AgentCredentials Orchestrator::agentCredentials() const
{
    return projectEnvironment().agentCredentials();
}

std::optional<ResolvedGateway> Orchestrator::resolvedGateway(const ServiceConfig &config) const
{
    return projectEnvironment().resolvedGateway(config);
}

// rejectCredentials stores this number beside the refusal message, so a refusal stays tied to the
// credentials it was about.
qint64 Orchestrator::credentialsFingerprint() const
{
    return projectEnvironment().credentialsFingerprint();
}

// Absent for a remote project, even with a config, and for a local one until a config is loaded.
std::optional<QString> Orchestrator::workspaceRoot() const
{
    if (remote || !m_config)
        return std::nullopt;
    return m_config->workspaceRoot;
}

// Without a config the sources carry neither config nor delivery. The login environment has to be
// known by now, which is why saveBranch and removeWorkspace wait for it first.
std::optional<WorkspaceManager> Orchestrator::makeWorkspaceManager(const LoginEnvironment &login) const
{
    WorkspaceManagerSources sources;
    sources.mirrored = remote != nullptr;
    if (m_config) {
        sources.config = *m_config;
        // With the project's delivery the manager saves a task branch before it removes a
        // workspace, so a stopped or finished run's commits are never lost.
        sources.gitDelivery = makeGitDelivery(const_cast<Orchestrator &>(*this), *m_config, login);
    }
    sources.hookEnvironment = hookEnvironment(login);
    sources.sandboxRunArguments = m_subsystems->sandboxRunArguments;
    // The callbacks below need a non-const orchestrator, hence the cast in this const method.
    QPointer<Orchestrator> self(const_cast<Orchestrator *>(this));
    if (m_subsystems->cloudflareWorkspaceTarget) {
        // Copied into the callback, so that calling it later does not go through m_subsystems. The
        // project is tested at each call, and a removed one gives an error instead of a target.
        auto makeTarget = m_subsystems->cloudflareWorkspaceTarget;
        sources.cloudflareTarget = [self, makeTarget]() -> Result<std::shared_ptr<const WorkspaceSandboxTarget>, QString> {
            if (!self)
                return QStringLiteral("the project is gone");
            return makeTarget(*self);
        };
    }
    sources.log = [self](LogLevel level, const QString &message) { postOrchestratorLog(level, message, self); };
    // The namespace must be written out: inside the class the plain name finds this method and
    // hides the free function.
    return corvane::makeWorkspaceManager(sources);
}

} // namespace corvane

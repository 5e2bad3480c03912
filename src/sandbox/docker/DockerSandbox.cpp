/*
 * Connects the orchestrator's workers to Docker sandboxes. installDockerSandbox fills the hooks
 * through which a run is prepared and released. Preparing attaches the run to the shared egress
 * proxy and stores that attachment both in the running entry and in the workspace manager;
 * releasing takes it from the entry, detaches it and notes which hosts were blocked. A run on its
 * own docker network skips the proxy and is instead checked for credentials it may not pass. The
 * Cloudflare members only give empty values or an error text.
 */
#include "sandbox/docker/DockerSandbox.h"

#include "orchestrator/OrchestratorHost.h"
#include "orchestrator/OrchestratorSubsystems.h"
#include "orchestrator/Preflight.h"
#include "orchestrator/RunningEntry.h"
#include "orchestrator/Worker.h"
#include "orchestrator/WorkerSnapshot.h"
#include "sandbox/docker/AgentContainer.h"
#include "sandbox/docker/DockerMonitor.h"
#include "sandbox/docker/DockerOperations.h"
#include "sandbox/docker/EgressProxy.h"
#include "agent/ResolvedGateway.h"
#include "model/SanitizedKey.h"
#include "orchestrator/Orchestrator.h"
#include "workflow/SandboxSettings.h"
#include "workflow/ServiceConfig.h"

namespace corvane {

namespace {

const QString cloudflareMissing = QStringLiteral("Cloudflare sandboxes are not available in this build.");

// The run's tool server as containers reach it: the host alias in place of loopback, with a port.
std::optional<QString> dockerToolsTarget(const WorkerSnapshot &snapshot)
{
    if (!snapshot.tools)
        return std::nullopt;
    QString url = snapshot.tools->url;
    url.replace(QStringLiteral("127.0.0.1"), dockerHostAlias());
    url.replace(QStringLiteral("localhost"), dockerHostAlias());
    std::optional<QString> entry = allowlistEntry(url);
    // An entry without a port gets the HTTP default, so "host" becomes "host:80".
    if (entry && !entry->contains(u':'))
        *entry += QStringLiteral(":80");
    return entry;
}

// The allowlist every project starts from: the user's, or the built-in one once the application is gone.
QStringList defaultAllowlist(const QPointer<Orchestrator> &orchestrator)
{
    // The QPointer turns null when the orchestrator is destroyed, and app() is tested as well, so
    // either one being gone leads to the built-in list.
    if (orchestrator) {
        if (OrchestratorHost *host = orchestrator->app())
            return host->sandboxDefaults().allow;
    }
    return SandboxDefaults::builtInAllow();
}

// An absent result lets the run go on; a WorkerResult ends it with that message. The parameters
// are taken by value because the coroutine outlives the call: the shared pointers keep entry and
// snapshot alive across the wait, while the QPointer lets the orchestrator go.
QCoro::Task<std::optional<WorkerResult>> prepareSandbox(QPointer<Orchestrator> orchestrator, std::shared_ptr<RunningEntry> entry,
                                                        std::shared_ptr<WorkerSnapshot> snapshot)
{
    if (effectiveSandboxProvider(snapshot->config) != SandboxProvider::docker)
        co_return WorkerResult{QStringLiteral("Cloudflare sandbox setup failed: ") + cloudflareMissing, RunRecord::Outcome::failed};
    // A run on a network of the project's own choosing has no egress proxy in front of it.
    if (!snapshot->config.docker.network) {
        const SandboxNetworkSettings &network = snapshot->config.sandbox.network;
        const bool open = network.mode == SandboxNetworkSettings::Mode::open;
        // In open mode the list is left empty and the open flag passed along with it tells the
        // proxy the difference from a list that allows nothing.
        const QStringList allow = open ? QStringList() : effectiveAllowlist(network, defaultAllowlist(orchestrator), {});
        const QString identifier = entry->issue().identifier;
        // The null character keeps the two parts apart: project "ab" with key "c" and project "a"
        // with key "bc" would otherwise give the same group key. The label below is built
        // separately, with a slash, for use as text.
        const QString groupKey = snapshot->projectName + QChar(0) + sanitizedKey(identifier);
        const QString label = snapshot->projectName + u'/' + identifier;
        auto attaching = EgressProxy::shared().attach(groupKey, label, allow, open, dockerToolsTarget(*snapshot));
        const Result<SandboxAttachment, DockerError> attached = co_await attaching;
        if (!attached)
            co_return WorkerResult{QStringLiteral("sandbox network setup failed: ") + attached.error().message,
                                   RunRecord::Outcome::failed};
        // Entry and workspace manager share one constant attachment. The entry's pointer is the
        // one releaseSandbox looks at, so without it the proxy would not be told to let go.
        const auto attachment = std::make_shared<const SandboxAttachment>(attached.value());
        entry->sandbox = attachment;
        snapshot->workspaceManager.sandbox = attachment;
        const PreviewSettings &preview = snapshot->config.preview;
        if (preview.port && preview.command) {
            // A preview that cannot be opened does not fail the run; the entry just gets no
            // preview address.
            const auto opened = EgressProxy::shared().openPreview(*attachment, *preview.port, label);
            if (opened)
                entry->setPreviewURL(QUrl(opened.value()));
        }
    }
    // With an attachment this gives no refusal, so a refusal can only hit a run on its own
    // network, where there is nothing attached to release.
    if (const std::optional<QString> refusal = dockerRunRefusal(snapshot->config, snapshot->workspaceManager.sandbox != nullptr))
        co_return WorkerResult{*refusal, RunRecord::Outcome::failed};
    co_return std::nullopt;
}

QCoro::Task<> releaseSandbox(QPointer<Orchestrator> orchestrator, std::shared_ptr<RunningEntry> entry)
{
    if (!entry->sandbox)
        co_return;
    // Copied before the reset, which may destroy the shared object. Resetting before the wait
    // makes a second release of the same entry return at once instead of detaching twice.
    const SandboxAttachment attachment = *entry->sandbox;
    entry->sandbox.reset();
    auto releasing = EgressProxy::shared().release(attachment);
    const QStringList blocked = co_await releasing;
    // If the orchestrator went away during the wait, a null pointer is passed here: the hosts are
    // still recorded in the entry and only the log line is left out.
    noteBlockedHosts(orchestrator, *entry, blocked);
}

} // namespace

void noteBlockedHosts(Orchestrator *orchestrator, RunningEntry &entry, const QStringList &blocked)
{
    // Done for an empty list too; only the warning depends on there being a blocked host.
    entry.setBlockedHosts(blocked);
    if (!blocked.isEmpty() && orchestrator) {
        orchestrator->log(LogLevel::Warning, QStringLiteral("action=egress_blocked issue_identifier=") + entry.issue().identifier
                                                 + QStringLiteral(" hosts=") + blocked.join(u',')
                                                 + QStringLiteral(" hint=add_to_sandbox.network.allow"));
    }
}

QString DockerSandboxServices::agentContainerCommand(const QStringList &words, const AgentLaunchContext &ctx,
                                                     const QStringList &passNames)
{
    // The namespace prefix is needed: without it the name would mean this method, which would call
    // itself without end.
    return corvane::agentContainerCommand(words, ctx, passNames);
}

QCoro::Task<std::optional<QString>> DockerSandboxServices::setModelRoute(SandboxAttachment attachment, ModelRelayRoute route)
{
    auto routing = EgressProxy::shared().setModelRoute(std::move(attachment), std::move(route));
    const Result<void, DockerError> routed = co_await routing;
    // The worker side knows no DockerError, so only its message is handed on; an absent text means
    // the route was set.
    if (!routed)
        co_return routed.error().message;
    co_return std::nullopt;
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
    // The plain text becomes the error side of the result, so the caller gets a reason and no
    // process.
    co_return cloudflareMissing;
}

QString DockerSandboxServices::cloudflareBrowserTrustScript()
{
    return {};
}

std::optional<QString> dockerRunRefusal(const ServiceConfig &config, bool relayAttached)
{
    // With the relay in place the configuration is not looked at here, so reserved names in
    // docker.env do not refuse such a run.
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

// Must run before the first worker is prepared, since the hooks it sets are what lead a run to the
// functions above. Calling it again assigns the same functions and a new services object.
void installDockerSandbox()
{
    WorkerServices &worker = WorkerServices::shared();
    worker.agentServices.sandbox = std::make_shared<DockerSandboxServices>();
    worker.prepareSandbox = prepareSandbox;
    worker.releaseSandbox = releaseSandbox;
    OrchestratorSubsystems &subsystems = OrchestratorSubsystems::shared();
    subsystems.dockerImageExists = dockerImageExists;
    subsystems.imageBuildFolder = writeImageBuildFolder;
    subsystems.sandboxRunArguments = [](const ServiceConfig &config, const SandboxAttachment *attachment, bool offline) {
        return sandboxRunArguments(config, attachment, offline);
    };
}

} // namespace corvane

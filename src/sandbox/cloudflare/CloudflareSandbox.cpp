/*
 * Runs a project's agents in Cloudflare sandboxes reached through the bridge.
 * installCloudflareSandbox puts itself in front of the worker's prepare and release steps and
 * falls back to what was installed before. Preparing registers the relay route, creates the
 * sandbox and may open a preview; what has to be undone later is kept in preparedRuns until
 * releaseCloudflare or abandonCloudflareRun takes it out. The setup builders give the agent
 * process the relay's address and a placeholder credential, while the real one goes into the
 * route.
 */
#include "sandbox/cloudflare/CloudflareSandbox.h"

#include "agent/AgentLaunchContext.h"
#include "model/SanitizedKey.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/OrchestratorHost.h"
#include "orchestrator/OrchestratorSubsystems.h"
#include "orchestrator/Preflight.h"
#include "orchestrator/ProjectEnvironment.h"
#include "orchestrator/RunningEntry.h"
#include "orchestrator/Worker.h"
#include "orchestrator/WorkerSnapshot.h"
#include "sandbox/cloudflare/CloudflarePreviewProxy.h"
#include "sandbox/cloudflare/CloudflareProcess.h"
#include "sandbox/cloudflare/CloudflareRelay.h"
#include "workflow/AgentSettings.h"
#include "workflow/SandboxSettings.h"

#include <QHash>

namespace corvane {

namespace {

const QString setupFailed = QStringLiteral("Cloudflare sandbox setup failed: ");

// What a prepared run holds until its release.
struct PreparedRun
{
    // The token from registerRoute; without it a release could remove the route of a later run in
    // the same sandbox.
    QUuid owner;
    std::optional<QString> previewAddress;
};

// Keyed by the entry's address, which is never followed. A record has to be taken out before its
// entry dies, or a new entry at the same address would find it.
QHash<const RunningEntry *, PreparedRun> &preparedRuns()
{
    static QHash<const RunningEntry *, PreparedRun> runs;
    return runs;
}

// Carries over only the model's address and credential. Any credential kind other than apiKey
// becomes a bearer token, and absent parts stay at their defaults.
ModelRelayRoute agentRoute(const RelayRoute &route)
{
    ModelRelayRoute converted;
    if (route.model)
        converted.upstream = route.model->toString();
    if (route.modelCredential) {
        converted.credentialKind = route.modelCredential->kind == RelayRoute::Credential::Kind::apiKey
            ? ModelRelayRoute::Credential::apiKey
            : ModelRelayRoute::Credential::bearer;
        converted.credential = route.modelCredential->secret;
    }
    return converted;
}

// Quotes text for the TOML passed to Codex, where a JSON string serves as a basic string: a"b
// becomes "a\"b", so a value cannot end its own quotes early.
QString jsonString(const QString &text)
{
    return JSONValue(text).jsonText();
}

// Gives nothing on success and the failed result otherwise. The steps build on each other: target,
// route, sandbox, preview. The shared pointers are held by the coroutine, so the entry and the
// snapshot stay alive across its waits.
QCoro::Task<std::optional<WorkerResult>> prepareCloudflare(QPointer<Orchestrator> orchestrator,
                                                           std::shared_ptr<RunningEntry> entry,
                                                           std::shared_ptr<WorkerSnapshot> snapshot)
{
    if (!orchestrator)
        co_return WorkerResult{setupFailed + QStringLiteral("the project is gone"), RunRecord::Outcome::failed};
    const auto target = projectCloudflareTarget(*orchestrator);
    if (!target)
        co_return WorkerResult{target.error().description(), RunRecord::Outcome::failed};
    const ServiceConfig &config = snapshot->config;
    // The sandbox follows from the issue identifier, so another run of the same issue comes to the
    // same one; the owner token keeps their routes apart.
    const CloudflareRun run = target->run(sanitizedKey(entry->issue().identifier));
    const CloudflareBridge bridge = target->bridge;
    QStringList allow{QStringLiteral("*")};
    // Open mode keeps the "*" above, which allows every host. Any other mode uses the effective
    // list, built on the app's defaults or, without an app, on the built-in ones.
    if (config.sandbox.network.mode != SandboxNetworkSettings::Mode::open) {
        const QStringList defaults =
            orchestrator->app() ? orchestrator->app()->sandboxDefaults().allow : SandboxDefaults::builtInAllow();
        allow = effectiveAllowlist(config.sandbox.network, defaults, {});
    }

    // The route first: the sandbox may call the relay as soon as it exists.
    const std::optional<QString> tools = snapshot->tools ? std::optional(snapshot->tools->url) : std::nullopt;
    const RelayRoute route = RelayRoute::make(config.runner, snapshot->gateway, snapshot->credentials, tools);
    // The relay keeps this callback beyond the run, so it holds the orchestrator weakly and falls
    // silent when that is gone.
    auto log = [orchestrator](LogLevel level, const QString &message) {
        if (orchestrator)
            orchestrator->log(level, message);
    };
    auto registering = CloudflareRelay::shared().registerRoute(run.sandbox, route, bridge, log);
    const Result<QUuid, CloudflareError> owner = co_await registering;
    // Nothing to undo here: registerRoute has already withdrawn the route when it reports a
    // failure.
    if (!owner)
        co_return WorkerResult{QStringLiteral("Cloudflare relay connection failed: ") + owner.error().description(),
                               RunRecord::Outcome::failed};

    auto creating = bridge.send(bridge.request(QStringLiteral("v1/sandboxes/") + run.sandbox, "POST",
                                               sandboxCreateBody(allow, target->hub, config.hasSandboxBrowser())));
    const Result<QByteArray, CloudflareError> created = co_await creating;
    if (!created) {
        // The route was registered for a sandbox that does not exist now; left in place, it would
        // keep the relay's socket open.
        CloudflareRelay::shared().unregisterRoute(run.sandbox, owner.value());
        co_return WorkerResult{setupFailed + created.error().description(), RunRecord::Outcome::failed};
    }
    PreparedRun prepared;
    prepared.owner = owner.value();
    // Set only once the sandbox exists, because the release step chooses its path by this field.
    // No wait follows before preparedRuns is filled, so a release cannot see one without the
    // other.
    entry->cloudflare = std::make_shared<const CloudflareRun>(run);
    // A target that is already set is left as it is.
    if (!snapshot->workspaceManager.cloudflare)
        snapshot->workspaceManager.cloudflare = std::make_shared<const CloudflareWorkspaceTarget>(*target);
    const PreviewSettings &preview = config.preview;
    if (preview.port && preview.command) {
        // A preview that cannot be opened does not fail the run; it simply has no preview address.
        if (const std::optional<QString> address = CloudflarePreviewProxy::shared().open(bridge, run.sandbox, *preview.port)) {
            prepared.previewAddress = address;
            entry->setPreviewURL(QUrl(*address));
        }
    }
    preparedRuns().insert(entry.get(), prepared);
    co_return std::nullopt;
}

// Gives back what prepareCloudflare set up: the preview, then the route. It does not destroy the
// sandbox, which is left to CloudflareWorkspaceTarget.
QCoro::Task<> releaseCloudflare(QPointer<Orchestrator> orchestrator, std::shared_ptr<RunningEntry> entry)
{
    const std::shared_ptr<const CloudflareRun> run = entry->cloudflare;
    // Taken out before the first wait, so a second release or an abandon in the meantime finds no
    // record to undo twice.
    const PreparedRun prepared = preparedRuns().take(entry.get());
    if (!run)
        co_return;
    if (prepared.previewAddress)
        CloudflarePreviewProxy::shared().close(*prepared.previewAddress);
    // The local run keeps the bridge alive during this wait, even if entry->cloudflare is reset
    // meanwhile.
    auto asking = run->bridge->deniedHosts(run->sandbox);
    const QStringList blocked = co_await asking;
    entry->setBlockedHosts(blocked);
    // Has no effect when a newer run has registered the same sandbox since.
    CloudflareRelay::shared().unregisterRoute(run->sandbox, prepared.owner);
    entry->cloudflare.reset();
    if (!blocked.isEmpty() && orchestrator) {
        orchestrator->log(LogLevel::Warning, QStringLiteral("action=egress_blocked where=cloudflare issue_identifier=")
                                                 + entry->issue().identifier + QStringLiteral(" hosts=") + blocked.join(u',')
                                                 + QStringLiteral(" hint=add_to_sandbox.network.allow"));
    }
}

} // namespace

// The release for callers that cannot wait: it undoes the preview and the route at once, without
// asking the bridge for denied hosts, and also clears the entry's preview URL. Calling it for a
// run that was never prepared, or was already released, does nothing.
void abandonCloudflareRun(RunningEntry &entry)
{
    const std::shared_ptr<const CloudflareRun> run = entry.cloudflare;
    const PreparedRun prepared = preparedRuns().take(&entry);
    if (!run)
        return;
    if (prepared.previewAddress) {
        CloudflarePreviewProxy::shared().close(*prepared.previewAddress);
        entry.setPreviewURL(std::nullopt);
    }
    CloudflareRelay::shared().unregisterRoute(run->sandbox, prepared.owner);
    entry.cloudflare.reset();
}

// Builds the environment for Claude Code so that its model calls go to the relay. The variables
// hold only the placeholder; the real credential is in setup.route, and hasCredential tells
// whether there is one.
ClaudeSandboxSetup sandboxClaudeSetup(const AgentLaunchContext &ctx, const QString &relayAddress)
{
    ClaudeSandboxSetup setup;
    setup.environment = {
        {QStringLiteral("HOME"), QStringLiteral("/home/node")},
        {QStringLiteral("CLAUDE_CODE_ENTRYPOINT"), QStringLiteral("corvane")},
        {QStringLiteral("IS_SANDBOX"), QStringLiteral("1")},
        {QStringLiteral("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"), QStringLiteral("1")},
        {QStringLiteral("CLAUDE_CODE_DISABLE_AUTOUPDATER"), QStringLiteral("1")},
        {QStringLiteral("ANTHROPIC_BASE_URL"), relayAddress},
    };
    const QString placeholder = relayPlaceholderCredential();
    RelayRoute route;
    if (ctx.gateway) {
        const QMap<QString, QString> gatewayEnvironment = ctx.gateway->claudeCodeEnvironment(false, ctx.projectName, ctx.issue);
        for (auto it = gatewayEnvironment.cbegin(); it != gatewayEnvironment.cend(); ++it) {
            // The gateway's own address and keys are left out: its address would replace the
            // relay's set above, and its keys would put the real secret into the sandbox.
            if (it.key() != QLatin1String("ANTHROPIC_BASE_URL") && it.key() != QLatin1String("ANTHROPIC_API_KEY")
                && it.key() != QLatin1String("ANTHROPIC_AUTH_TOKEN"))
                setup.environment.insert(it.key(), it.value());
        }
        route = RelayRoute::make(RunnerKind::claudeCode, ctx.gateway, ctx.credentials, std::nullopt);
        if (route.modelCredential) {
            // The variable decides which header Claude Code sends: an API key goes out as
            // x-api-key, an auth token as a bearer token. It has to match what the gateway
            // expects.
            const bool apiKey = ctx.gateway->authHeader == QLatin1String("x-api-key");
            setup.environment.insert(apiKey ? QStringLiteral("ANTHROPIC_API_KEY") : QStringLiteral("ANTHROPIC_AUTH_TOKEN"), placeholder);
        }
    } else {
        route = RelayRoute::make(RunnerKind::claudeCode, std::nullopt, ctx.credentials, std::nullopt);
        if (route.modelCredential) {
            const bool apiKey = route.modelCredential->kind == RelayRoute::Credential::Kind::apiKey;
            setup.environment.insert(apiKey ? QStringLiteral("ANTHROPIC_API_KEY") : QStringLiteral("CLAUDE_CODE_OAUTH_TOKEN"), placeholder);
        }
    }
    setup.hasCredential = route.modelCredential.has_value();
    setup.route = agentRoute(route);
    return setup;
}

// Codex takes its provider from command-line overrides, so this writes a TOML inline table, such
// as { name = "Corvane relay", base_url = "<relay>/v1", env_key = "CORVANE_MODEL_KEY", wire_api =
// "responses" }. env_key names the variable Codex reads its key from, and that holds the
// placeholder.
CodexSandboxSetup sandboxCodexSetup(const AgentLaunchContext &ctx, const QString &relayAddress)
{
    CodexSandboxSetup setup;
    setup.environment = {
        {QStringLiteral("HOME"), QStringLiteral("/home/node")},
        {QStringLiteral("CORVANE_MODEL_KEY"), relayPlaceholderCredential()},
        {QStringLiteral("CODEX_HOME"), QStringLiteral("/home/node/.codex")},
    };
    QString table = QStringLiteral("{ name = \"Corvane relay\", base_url = ") + jsonString(relayAddress + QStringLiteral("/v1"))
        + QStringLiteral(", env_key = \"CORVANE_MODEL_KEY\"");
    if (ctx.gateway) {
        table += QStringLiteral(", wire_api = ") + jsonString(ctx.gateway->wireAPI);
        const QList<QPair<QString, QString>> headers = ctx.gateway->requestHeaders(ctx.projectName, ctx.issue);
        // Without headers the http_headers part is left out altogether.
        if (!headers.isEmpty()) {
            QStringList pairs;
            for (const auto &[name, value] : headers)
                pairs.append(jsonString(name) + QStringLiteral(" = ") + jsonString(value));
            table += QStringLiteral(", http_headers = { ") + pairs.join(QStringLiteral(", ")) + QStringLiteral(" }");
        }
    } else {
        table += QStringLiteral(", wire_api = \"responses\"");
    }
    table += QStringLiteral(" }");
    // Two overrides that belong together: the first defines the provider, the second selects it by
    // the same name.
    setup.arguments = {QStringLiteral("-c"), QStringLiteral("model_providers.corvane=") + table, QStringLiteral("-c"),
                       QStringLiteral("model_provider=\"corvane\"")};
    // Names a model only when the gateway has one listed for Codex; otherwise no model override is
    // passed.
    if (ctx.gateway && ctx.gateway->models.contains(QStringLiteral("codex")))
        setup.arguments << QStringLiteral("-c") << QStringLiteral("model=") + jsonString(ctx.gateway->models.value(QStringLiteral("codex")));
    setup.route = agentRoute(RelayRoute::make(RunnerKind::codex, ctx.gateway, ctx.credentials, std::nullopt));
    return setup;
}

QCoro::Task<SandboxRunResult> CloudflareSandboxRunner::run(QStringList argv, QString cwd, QMap<QString, QString> env,
                                                           std::optional<QByteArray> input, int timeoutSeconds) const
{
    co_return co_await runInSandbox(m_run, argv, cwd, env, input, timeoutSeconds);
}

// The key is used as given, whereas prepareCloudflare sanitizes the issue identifier first. Pass
// the sanitized form to reach the same sandbox.
std::shared_ptr<const SandboxRunner> CloudflareWorkspaceTarget::runnerFor(const QString &workspaceKey) const
{
    return std::make_shared<const CloudflareSandboxRunner>(m_target.run(workspaceKey));
}

QCoro::Task<> CloudflareWorkspaceTarget::destroySandbox(QString workspaceKey) const
{
    const CloudflareRun run = m_target.run(workspaceKey);
    co_await run.bridge->destroySandbox(run.sandbox);
}

// Reads the project's settings anew on each call, so a changed address or token counts from the
// next call on. The first call may also create the shared relay, as the hub id comes from it.
Result<CloudflareTarget, CloudflareError> projectCloudflareTarget(const Orchestrator &orchestrator)
{
    const ProjectEnvironment environment = orchestrator.projectEnvironment();
    const auto bridge = CloudflareBridge::fromSettings(environment.cloudflareBridgeURL, environment.cloudflareToken());
    if (!bridge)
        return bridge.error();
    return CloudflareTarget{bridge.value(), CloudflareRelay::shared().hubID(), environment.cloudflareProjectKey()};
}

QString CloudflareSandboxServices::agentContainerCommand(const QStringList &words, const AgentLaunchContext &ctx,
                                                         const QStringList &passNames)
{
    return m_inner ? m_inner->agentContainerCommand(words, ctx, passNames) : QString();
}

// The optional string is an error text, so a failure to forward the route must not be returned as
// an empty result.
QCoro::Task<std::optional<QString>> CloudflareSandboxServices::setModelRoute(SandboxAttachment attachment, ModelRelayRoute route)
{
    if (!m_inner)
        co_return QStringLiteral("the egress relay is not installed");
    co_return co_await m_inner->setModelRoute(std::move(attachment), std::move(route));
}

ClaudeSandboxSetup CloudflareSandboxServices::cloudflareClaudeSetup(const AgentLaunchContext &ctx, const QString &relayModelAddress)
{
    return sandboxClaudeSetup(ctx, relayModelAddress);
}

CodexSandboxSetup CloudflareSandboxServices::cloudflareCodexSetup(const AgentLaunchContext &ctx, const QString &relayBase)
{
    return sandboxCodexSetup(ctx, relayBase);
}

QCoro::Task<Result<std::shared_ptr<AgentProcess>, QString>>
CloudflareSandboxServices::cloudflareExec(CloudflareRun run, QStringList argv, QString workingDirectory,
                                          QMap<QString, QString> environment)
{
    // Checked before use, as a run can come without a bridge; the caller gets an error text
    // instead of a process.
    if (!run.bridge)
        co_return QStringLiteral("no bridge for sandbox ") + run.sandbox;
    std::shared_ptr<AgentProcess> process = run.bridge->exec(run.sandbox, argv, workingDirectory, environment);
    co_return process;
}

// A script set on this object wins over the inner services' one; with neither, the result is
// empty.
QString CloudflareSandboxServices::cloudflareBrowserTrustScript()
{
    if (!m_browserTrustScript.isEmpty())
        return m_browserTrustScript;
    return m_inner ? m_inner->cloudflareBrowserTrustScript() : QString();
}

// Call this after the other sandbox services are installed: what is in place now is captured as
// the fallback, and hooks assigned later would replace these.
void installCloudflareSandbox()
{
    WorkerServices &worker = WorkerServices::shared();
    worker.agentServices.sandbox = std::make_shared<CloudflareSandboxServices>(worker.agentServices.sandbox);
    auto previousPrepare = worker.prepareSandbox;
    auto previousRelease = worker.releaseSandbox;
    worker.prepareSandbox = [previousPrepare](QPointer<Orchestrator> orchestrator, std::shared_ptr<RunningEntry> entry,
                                              std::shared_ptr<WorkerSnapshot> snapshot) -> QCoro::Task<std::optional<WorkerResult>> {
        // Decided anew for each run from its own snapshot, so projects with different providers
        // can share one worker.
        if (effectiveSandboxProvider(snapshot->config) == SandboxProvider::cloudflare)
            return prepareCloudflare(orchestrator, entry, snapshot);
        if (previousPrepare)
            return previousPrepare(orchestrator, entry, snapshot);
        // A coroutine needs a task even for an immediate failure. This lambda captures nothing,
        // since its closure is gone before the task is awaited.
        return []() -> QCoro::Task<std::optional<WorkerResult>> {
            co_return WorkerResult{QStringLiteral("sandbox network setup failed: Docker sandboxes are not installed"),
                                   RunRecord::Outcome::failed};
        }();
    };
    worker.releaseSandbox = [previousRelease](QPointer<Orchestrator> orchestrator, std::shared_ptr<RunningEntry> entry) -> QCoro::Task<> {
        // Goes by what was prepared, not by the settings: a run whose Cloudflare setup failed has
        // no such field and takes the earlier path.
        if (entry->cloudflare)
            return releaseCloudflare(orchestrator, entry);
        if (previousRelease)
            return previousRelease(orchestrator, entry);
        return []() -> QCoro::Task<> { co_return; }();
    };
    OrchestratorSubsystems &subsystems = OrchestratorSubsystems::shared();
    // Checks that a target can be built from the settings; it does not contact the bridge. Nothing
    // returned means there is no error.
    subsystems.cloudflareTargetError = [](Orchestrator &orchestrator, const ServiceConfig &) -> std::optional<QString> {
        const auto target = projectCloudflareTarget(orchestrator);
        if (target)
            return std::nullopt;
        return target.error().description();
    };
    subsystems.cloudflareWorkspaceTarget =
        [](Orchestrator &orchestrator) -> Result<std::shared_ptr<const WorkspaceSandboxTarget>, QString> {
        const auto target = projectCloudflareTarget(orchestrator);
        if (!target)
            return target.error().description();
        return std::shared_ptr<const WorkspaceSandboxTarget>(std::make_shared<const CloudflareWorkspaceTarget>(target.value()));
    };
    // Lets go of one keeper; the relay closes its socket only when no route or other keeper
    // remains.
    subsystems.releaseRelayKeeper = [](QString keeper) { CloudflareRelay::shared().release(keeper); };
}

} // namespace corvane

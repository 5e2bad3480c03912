#include "orchestrator/Preflight.h"

#include "agent/ResolvedGateway.h"
#include "workflow/ConfigValidation.h"
#include "workflow/ServiceConfig.h"

namespace corvane {

namespace {

// The key prefixes the model vendor documents, shown so users can tell which value is which.
const QString anthropicAPIKeyPrefix = QStringLiteral("sk-ant-api03-");
const QString claudeOAuthTokenPrefix = QStringLiteral("sk-ant-oat01-");

QString kindWord(SandboxProvider provider)
{
    return provider == SandboxProvider::cloudflare ? QStringLiteral("Cloudflare") : QStringLiteral("Docker");
}

std::optional<QString> sandboxCredentialProblem(const ServiceConfig &config, SandboxProvider provider,
                                                const std::optional<ResolvedGateway> &gateway,
                                                const PreflightInputs &inputs)
{
    if (gateway && (!gateway->apiKey || gateway->apiKey->isEmpty())) {
        return QStringLiteral("missing_gateway_key: ") + kindWord(provider) + QStringLiteral(" sandboxes route through ")
            + hostOfAddress(gateway->baseURL)
            + QStringLiteral(" but no gateway key is set (Settings → Model Gateway).");
    }
    if (config.runner != RunnerKind::claudeCode || gateway)
        return std::nullopt;
    const AgentCredentials credentials = inputs.environment.agentCredentials();
    if (credentials.anthropicAPIKey || credentials.claudeOAuthToken)
        return std::nullopt;
    QString text = QStringLiteral("missing_agent_credentials: ") + kindWord(provider)
        + QStringLiteral(" sandboxes need an Anthropic API key (") + anthropicAPIKeyPrefix
        + QStringLiteral("…) or a `claude setup-token` token (") + claudeOAuthTokenPrefix
        + QStringLiteral("…) — Settings → Credentials, or ANTHROPIC_API_KEY / CLAUDE_CODE_OAUTH_TOKEN in "
                         "Settings → Environment — or a model gateway (Settings → Model Gateway).");
    if (inputs.environment.hostPresent && !inputs.misplacedCredentialVariables.isEmpty()) {
        text += QStringLiteral(" Found ") + inputs.misplacedCredentialVariables.join(QStringLiteral(", "))
            + QStringLiteral(" in Environment, but its value isn't a Claude key — rename it to "
                             "CLAUDE_CODE_OAUTH_TOKEN or ANTHROPIC_API_KEY, or check the value.");
    }
    return text;
}

// How to build an image without the window, when it is one the application builds itself.
QString buildByHand(const QString &image, const std::optional<QString> &folder)
{
    if (!folder)
        return {};
    return QStringLiteral(" Without the window: docker build -t ") + image + QLatin1Char(' ') + *folder
        + QStringLiteral(" (its Dockerfile builds it)");
}

std::optional<QString> missingImageProblem(const QString &image, const std::optional<QString> &folder)
{
    const QString browserImage = QStringLiteral("corvane-agent-browser:latest");
    QString subject = QStringLiteral("The image");
    QString suffix = QStringLiteral(", or set docker.image to an image that exists.");
    if (image == browserImage) {
        subject = QStringLiteral("The browser agent image");
        suffix = QStringLiteral(" — projects with browser: enabled need it.");
    } else if (image == QStringLiteral("corvane-agent:latest")) {
        subject = QStringLiteral("The agent image");
    }
    QString text = QStringLiteral("agent_image_missing: ") + subject + QLatin1Char(' ') + image
        + QStringLiteral(" isn't built yet. Build it on the Sandboxes screen (Agent Image card)") + suffix;
    if (folder) {
        text += buildByHand(image, folder);
        text += image == browserImage ? QStringLiteral(", once corvane-agent:latest exists.") : QStringLiteral(".");
    }
    return text;
}

// The egress proxy runs from the app's own image whatever image the project's agent uses, as it
// holds every sandbox's real credential: a project's image is never trusted with that.
QString missingProxyImageProblem(const QString &image, const std::optional<QString> &folder, const QString &agentImage)
{
    QString text = QStringLiteral("agent_image_missing: The egress proxy's image ") + image
        + QStringLiteral(" isn't built yet. Build it on the Sandboxes screen (Agent Image card) — Docker runs behind the "
                         "egress proxy need it, whatever docker.image says.");
    if (!folder)
        return text;
    // The proxy runs on node: an image of the user's own that has node serves as well.
    return text + buildByHand(image, folder) + QStringLiteral(", or give an image with node that name: docker tag ")
        + agentImage + QLatin1Char(' ') + image + QLatin1Char('.');
}

QString dockerUnavailable()
{
#ifdef Q_OS_MACOS
    return QStringLiteral("docker_unavailable: Docker is not running. Start the Docker engine or set docker.enabled: false.");
#else
    return QStringLiteral("docker_unavailable: Docker is not running. Start the Docker engine or set docker.enabled: false.");
#endif
}

std::optional<QString> folderOf(const PreflightInputs &inputs, const QString &image)
{
    const auto found = inputs.imageBuildFolders.constFind(image);
    return found == inputs.imageBuildFolders.cend() ? std::nullopt : std::optional<QString>(found.value());
}

// The first problem after the refused-credential bookkeeping, or absent.
std::optional<QString> firstProblem(const ServiceConfig &config, const PreflightInputs &inputs,
                                    const std::optional<ResolvedGateway> &gateway, bool rejectedStands)
{
    if (inputs.storeHold)
        return inputs.storeHold;
    const bool hostPresent = inputs.environment.hostPresent;
    if (hostPresent) {
        const QStringList violations = config.hostPolicyViolations(inputs.hostPolicy);
        if (!violations.isEmpty()) {
            QString text = QStringLiteral("sandbox_policy: ") + violations.first() + QLatin1Char('.');
            if (inputs.hostRunHint)
                text += QLatin1Char(' ') + *inputs.hostRunHint;
            return text;
        }
    }
    if (rejectedStands)
        return inputs.rejectedCredentials->message;
    if (hostPresent) {
        if (auto text = gatewayConfigurationError(config, inputs.environment.gatewaySettings))
            return text;
    }
    const SandboxProvider provider = effectiveSandboxProvider(config);
    if (provider != SandboxProvider::host) {
        if (auto text = sandboxCredentialProblem(config, provider, gateway, inputs))
            return text;
    }
    if (inputs.linkProblems) {
        const QStringList problems = inputs.linkProblems();
        if (!problems.isEmpty())
            return QStringLiteral("links: ") + problems.first();
    }
    switch (provider) {
    case SandboxProvider::docker:
        if (hostPresent && inputs.dockerAvailable == false)
            return dockerUnavailable();
        if (inputs.missingImage && *inputs.missingImage == config.agentImage())
            return missingImageProblem(*inputs.missingImage, folderOf(inputs, *inputs.missingImage));
        if (inputs.missingProxyImage && !config.docker.network)
            return missingProxyImageProblem(*inputs.missingProxyImage, folderOf(inputs, *inputs.missingProxyImage),
                                            config.agentImage());
        break;
    case SandboxProvider::cloudflare:
        if (inputs.cloudflareError) {
            if (auto error = inputs.cloudflareError())
                return QStringLiteral("cloudflare_not_configured: ") + *error;
        }
        break;
    case SandboxProvider::host:
        break;
    }
    return std::nullopt;
}

} // namespace

SandboxProvider effectiveSandboxProvider(const ServiceConfig &config)
{
    if (config.sandbox.provider)
        return *config.sandbox.provider;
    return config.docker.enabled ? SandboxProvider::docker : SandboxProvider::host;
}

QString configValidationErrorText(const ConfigValidationError &error)
{
    return error.description();
}

PreflightResult runPreflight(const ServiceConfig &config, const PreflightInputs &inputs)
{
    PreflightResult result;
    const std::optional<ResolvedGateway> gateway = inputs.environment.resolvedGateway(config);

    bool rejectedStands = inputs.rejectedCredentials.has_value();
    if (rejectedStands && inputs.rejectedCredentials->fingerprint != inputs.environment.credentialsFingerprint()) {
        rejectedStands = false;
        result.clearRejectedCredentials = true;
        result.logs.append({LogLevel::Info, QStringLiteral("action=credentials_rejected outcome=cleared "
                                                           "reason=credentials_changed")});
    }

    result.error = firstProblem(config, inputs, gateway, rejectedStands);
    if (result.error == inputs.currentError)
        return result;
    result.changed = true;
    if (result.error)
        result.logs.append({LogLevel::Error, QStringLiteral("action=dispatch_preflight outcome=failed reason=") + *result.error});
    else
        result.logs.append({LogLevel::Info, QStringLiteral("action=dispatch_preflight outcome=completed")});
    return result;
}

} // namespace corvane

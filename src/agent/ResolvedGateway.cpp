/*
 * Decides whether a run goes through the model gateway and turns the answer into launch settings
 * for Claude Code and Codex. resolveGateway and gatewayConfigurationError take the same steps (in
 * use, address choice, trimming, address check), so a gateway that is in use but cannot be
 * resolved has a message to go with it. The resolved value then feeds claudeCodeEnvironment and
 * codexProviderArguments, which both take their headers from requestHeaders.
 */
#include "agent/ResolvedGateway.h"

#include "model/Issue.h"
#include "model/JSONValue.h"
#include "model/LoopbackHost.h"
#include "model/Text.h"
#include "workflow/ServiceConfig.h"

#include <QUrl>

namespace corvane {

// White space goes first, so that slashes behind it are reached: " /a/b// " gives "a/b". Text of
// slashes alone ends with start equal to end and gives an empty string, which both callers treat
// as no address.
QString trimGatewayAddress(const QString &address)
{
    const QString trimmed = text::trimmed(address);
    qsizetype start = 0;
    qsizetype end = trimmed.size();
    while (start < end && trimmed.at(start) == QLatin1Char('/'))
        ++start;
    while (end > start && trimmed.at(end - 1) == QLatin1Char('/'))
        --end;
    return trimmed.mid(start, end - start);
}

namespace {

bool gatewayInUse(const ServiceConfig &config, const GatewaySettings &settings)
{
    // An explicit false wins over a declared block and over the application's default.
    const ServiceConfig::Gateway &block = config.gateway;
    if (block.enabled == false)
        return false;
    return block.declared || settings.enabledByDefault;
}

// The configured address before trimming: the block's when set (even blank), else the
// application's when it holds more than white space.
std::optional<QString> configuredAddress(const ServiceConfig &config, const GatewaySettings &settings)
{
    // A blank project address is returned as it is, so it hides the application's address instead
    // of falling back to it.
    if (config.gateway.baseURL)
        return *config.gateway.baseURL;
    if (!text::isBlank(settings.baseURL))
        return settings.baseURL;
    return std::nullopt;
}

QString tagSafe(QString value)
{
    // Tags are separated by commas, and claudeCodeEnvironment separates headers by line breaks, so
    // neither may survive inside a name. The pair is replaced first to leave one space, not two:
    // "a\r\nb,c" becomes "a b c".
    value.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (QChar &c : value) {
        if (c == QLatin1Char(',') || c == QLatin1Char('\n') || c == QLatin1Char('\r')
            || c == QChar(0x2028) || c == QChar(0x2029) || c == QChar(0x85))
            c = QLatin1Char(' ');
    }
    return value;
}

QString jsonString(const QString &value)
{
    return JSONValue(value).jsonText();
}

} // namespace

bool isAcceptableGatewayAddress(const QString &address)
{
    // The host test also refuses an address without a scheme: "localhost:4000" parses with
    // "localhost" as its scheme and has no host.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https")
        return true;
    return scheme == u"http" && isLoopbackHost(url.host());
}

QString dockerHostAlias()
{
    return QStringLiteral("host.docker.internal");
}

// Inside a container a loopback name means the container itself, not the host. Port and path stay:
// "localhost:4000/x" becomes "host.docker.internal:4000/x". The alias contains neither search
// text, so the second replacement cannot alter the result of the first.
QString rewriteLoopbackForDocker(QString address)
{
    address.replace(QLatin1String("127.0.0.1"), dockerHostAlias());
    address.replace(QLatin1String("localhost"), dockerHostAlias());
    return address;
}

QList<QPair<QString, QString>> ResolvedGateway::requestHeaders(const QString &projectName, const Issue &issue) const
{
    QList<QPair<QString, QString>> pairs;
    bool tagsConfigured = false;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        pairs.append({it.key(), it.value()});
        // HTTP header names ignore case, so a project's "X-LiteLLM-Tags" also suppresses the
        // built-in tags.
        if (it.key().compare(QLatin1String("x-litellm-tags"), Qt::CaseInsensitive) == 0)
            tagsConfigured = true;
    }
    if (tags && !tagsConfigured) {
        // Project "a,b" with issue "X-1" gives "corvane,project:a b,issue:X-1".
        pairs.append({QStringLiteral("x-litellm-tags"),
                      QStringLiteral("corvane,project:") + tagSafe(projectName) + QStringLiteral(",issue:")
                          + tagSafe(issue.identifier)});
    }
    return pairs;
}

QMap<QString, QString> ResolvedGateway::claudeCodeEnvironment(bool inDocker, const QString &projectName,
                                                              const Issue &issue) const
{
    QMap<QString, QString> env;
    env.insert(QStringLiteral("ANTHROPIC_BASE_URL"), inDocker ? rewriteLoopbackForDocker(baseURL) : baseURL);
    // Without a key neither credential variable is set. The style is compared exactly, so
    // "X-API-Key" counts as bearer.
    if (apiKey && !apiKey->isEmpty()) {
        env.insert(authHeader == u"x-api-key" ? QStringLiteral("ANTHROPIC_API_KEY")
                                              : QStringLiteral("ANTHROPIC_AUTH_TOKEN"),
                   *apiKey);
    }
    // "codex" has no row because codexProviderArguments passes that model; a model without an
    // entry leaves its variable unset.
    static const std::pair<const char *, const char *> modelVariables[] = {
        {"opus", "ANTHROPIC_DEFAULT_OPUS_MODEL"},
        {"sonnet", "ANTHROPIC_DEFAULT_SONNET_MODEL"},
        {"haiku", "ANTHROPIC_DEFAULT_HAIKU_MODEL"},
        {"subagent", "CLAUDE_CODE_SUBAGENT_MODEL"},
    };
    for (const auto &[key, variable] : modelVariables) {
        const auto it = models.constFind(QLatin1String(key));
        if (it != models.cend())
            env.insert(QLatin1String(variable), it.value());
    }
    const QList<QPair<QString, QString>> pairs = requestHeaders(projectName, issue);
    if (!pairs.isEmpty()) {
        // One variable carries all the headers, one "name: value" per line.
        QStringList lines;
        for (const auto &[name, value] : pairs)
            lines.append(name + QStringLiteral(": ") + value);
        env.insert(QStringLiteral("ANTHROPIC_CUSTOM_HEADERS"), lines.join(QLatin1Char('\n')));
    }
    if (disableExperimentalBetas)
        env.insert(QStringLiteral("CLAUDE_CODE_DISABLE_EXPERIMENTAL_BETAS"), QStringLiteral("1"));
    return env;
}

QStringList ResolvedGateway::codexProviderArguments(bool inDocker, const QString &projectName,
                                                    const Issue &issue) const
{
    // baseURL has no trailing slash, so the suffix never produces "//v1". Claude Code gets the
    // address without this suffix.
    const QString address = (inDocker ? rewriteLoopbackForDocker(baseURL) : baseURL) + QStringLiteral("/v1");
    // The provider is one TOML inline table in a single word; the variable parts go through
    // jsonString so that a quote in them cannot end the string early.
    QString table = QStringLiteral("{ name = \"LiteLLM\", base_url = ") + jsonString(address)
        + QStringLiteral(", env_key = \"LITELLM_API_KEY\", wire_api = ") + jsonString(wireAPI);
    const QList<QPair<QString, QString>> pairs = requestHeaders(projectName, issue);
    if (!pairs.isEmpty()) {
        QStringList entries;
        for (const auto &[name, value] : pairs)
            entries.append(jsonString(name) + QStringLiteral(" = ") + jsonString(value));
        table += QStringLiteral(", http_headers = { ") + entries.join(QStringLiteral(", ")) + QStringLiteral(" }");
    }
    table += QStringLiteral(" }");
    // The first pair defines the provider and the second selects it, so the id "litellm" must stay
    // the same in both.
    QStringList words = {QStringLiteral("-c"), QStringLiteral("model_providers.litellm=") + table,
                         QStringLiteral("-c"), QStringLiteral("model_provider=\"litellm\"")};
    const auto codex = models.constFind(QStringLiteral("codex"));
    if (codex != models.cend())
        words << QStringLiteral("-c") << QStringLiteral("model=") + jsonString(codex.value());
    return words;
}

std::optional<ResolvedGateway> resolveGateway(const ServiceConfig &config, const GatewaySettings &settings,
                                              const std::optional<QString> &key,
                                              const Environment &environment)
{
    // An absent result means either that the gateway is not in use or that its address is
    // unusable; gatewayConfigurationError tells the two apart.
    if (!gatewayInUse(config, settings))
        return std::nullopt;
    const std::optional<QString> configured = configuredAddress(config, settings);
    if (!configured)
        return std::nullopt;
    const QString address = trimGatewayAddress(*configured);
    if (address.isEmpty() || !isAcceptableGatewayAddress(address))
        return std::nullopt;

    const ServiceConfig::Gateway &block = config.gateway;
    ResolvedGateway gateway;
    gateway.baseURL = address;

    const std::pair<const char *, const QString *> applicationModels[] = {
        {"opus", &settings.opusModel},
        {"sonnet", &settings.sonnetModel},
        {"haiku", &settings.haikuModel},
        {"codex", &settings.codexModel},
    };
    for (const auto &[name, model] : applicationModels) {
        if (!text::isBlank(*model))
            gateway.models.insert(QLatin1String(name), *model);
    }
    // Inserted after the application's models, so the project's entry replaces one of the same
    // name: "opus" set to "a" in the settings and "b" in the block ends as "b".
    for (auto it = block.models.cbegin(); it != block.models.cend(); ++it)
        gateway.models.insert(it.key(), it.value());

    // The application's key is used only when the block names none; a reference in the block is
    // never backed up by it.
    if (!block.apiKey) {
        if (key && !text::isBlank(*key))
            gateway.apiKey = *key;
    } else {
        gateway.apiKey = resolveSecretReference(*block.apiKey, environment);
        gateway.apiKeyEnvName = secretReferenceName(*block.apiKey);
    }

    // Each option falls back separately, and a project's explicit false still counts: tags false
    // beats tagRequests true.
    gateway.authHeader = block.authHeader.value_or(settings.authHeader);
    gateway.tags = block.tags.value_or(settings.tagRequests);
    gateway.disableExperimentalBetas = block.disableExperimentalBetas.value_or(settings.disableExperimentalBetas);
    gateway.wireAPI = block.wireAPI.value_or(settings.wireAPI);
    gateway.headers = block.headers;
    return gateway;
}

std::optional<QString> gatewayConfigurationError(const ServiceConfig &config, const GatewaySettings &settings)
{
    if (!gatewayInUse(config, settings))
        return std::nullopt;
    // Trimmed exactly as resolution trims, so an address of only slashes is reported here
    // instead of silently resolving to no gateway.
    const std::optional<QString> configured = configuredAddress(config, settings);
    const QString address = configured ? trimGatewayAddress(*configured) : QString();
    // Tested before acceptability, because an empty address would fail that check too and be
    // reported as insecure.
    if (address.isEmpty()) {
        return QStringLiteral("gateway_unconfigured: set a base URL in Settings \u2192 Model Gateway or "
                              "gateway.base_url in WORKFLOW.md.");
    }
    if (!isAcceptableGatewayAddress(address)) {
        return QStringLiteral("gateway_insecure: the gateway base URL must use https (plain http only for "
                              "localhost or 127.0.0.1), since it receives the gateway key. Update it in "
                              "Settings \u2192 Model Gateway or gateway.base_url in WORKFLOW.md.");
    }
    return std::nullopt;
}

} // namespace corvane

/*
 * Works out where a run's model and tool requests go and which secret stands behind the
 * placeholder. A gateway comes first; without one, the runner selects the public API and its
 * matching credential. The tool address is derived independently of that choice.
 */
#include "sandbox/cloudflare/RelayRoute.h"

#include "agent/ResolvedGateway.h"
#include "workflow/AgentCredentials.h"
#include "workflow/AgentSettings.h"

namespace corvane {

namespace {

std::optional<QUrl> parsedURL(const QString &text)
{
    // The host check also refuses text such as "host:8080", which QUrl reads as scheme "host" with
    // no host.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

RelayRoute::Credential credential(RelayRoute::Credential::Kind kind, const QString &secret)
{
    return RelayRoute::Credential{kind, secret};
}

bool present(const std::optional<QString> &value)
{
    return value && !value->isEmpty();
}

} // namespace

QString relayPlaceholderCredential()
{
    return QStringLiteral("avezrbw-htycn-abbwxbfbgh");
}

QUrl anthropicAPIBase()
{
    return QUrl(QStringLiteral("https://api.anthropic.com"));
}

QUrl openAIAPIBase()
{
    return QUrl(QStringLiteral("https://api.openai.com"));
}

RelayRoute RelayRoute::make(RunnerKind runner, const std::optional<ResolvedGateway> &gateway,
                            const AgentCredentials &credentials, const std::optional<QString> &toolsURL)
{
    RelayRoute route;
    using Kind = Credential::Kind;
    // A gateway settles the model side alone: if its URL does not parse or it has no key, that
    // field stays absent and the run's own credentials are not used instead.
    if (gateway) {
        route.model = parsedURL(gateway->baseURL);
        if (present(gateway->apiKey)) {
            const bool apiKey = gateway->authHeader == QLatin1String("x-api-key") && runner == RunnerKind::claudeCode;
            route.modelCredential = credential(apiKey ? Kind::apiKey : Kind::bearer, *gateway->apiKey);
        }
    } else if (runner == RunnerKind::codex) {
        route.model = openAIAPIBase();
        if (present(credentials.openAIAPIKey))
            route.modelCredential = credential(Kind::bearer, *credentials.openAIAPIKey);
    } else {
        route.model = anthropicAPIBase();
        if (present(credentials.anthropicAPIKey))
            route.modelCredential = credential(Kind::apiKey, *credentials.anthropicAPIKey);
        else if (present(credentials.claudeOAuthToken))
            route.modelCredential = credential(Kind::bearer, *credentials.claudeOAuthToken);
    }
    if (toolsURL) {
        if (const std::optional<QUrl> url = parsedURL(*toolsURL)) {
            QUrl origin;
            origin.setScheme(url->scheme());
            origin.setHost(url->host());
            origin.setPort(url->port());
            route.tools = origin;
        }
    }
    return route;
}

} // namespace corvane

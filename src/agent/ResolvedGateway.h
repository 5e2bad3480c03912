#pragma once

#include "agent/GatewaySettings.h"
#include "platform/Result.h"
#include "workflow/VariableReferences.h"

#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

class JSONValue;
struct ServiceConfig;
struct Issue;

// The model gateway one run goes through, resolved from the project's gateway: block over the
// application's GatewaySettings.
struct ResolvedGateway
{
    QString baseURL;                   // trimmed of white space and "/" at both ends; never empty
    std::optional<QString> apiKey;
    std::optional<QString> apiKeyEnvName; // the variable a referenced api_key names (display only)
    QString authHeader;                // "x-api-key" or a bearer style
    QMap<QString, QString> models;     // "opus", "sonnet", "haiku", "subagent", "codex", ...
    QMap<QString, QString> headers;    // extra request headers from the project
    bool tags = true;
    bool disableExperimentalBetas = false;
    QString wireAPI;

    friend bool operator==(const ResolvedGateway &, const ResolvedGateway &) = default;

    // The environment Claude Code needs to talk to the gateway. In Docker, loopback names in the
    // address become Docker's host alias.
    QMap<QString, QString> claudeCodeEnvironment(bool inDocker, const QString &projectName, const Issue &issue) const;
    // The project's headers sorted by name, then the usage tags unless a project header sets them.
    QList<QPair<QString, QString>> requestHeaders(const QString &projectName, const Issue &issue) const;
    // "-c" words that make Codex use the gateway as its model provider (the key travels in
    // LITELLM_API_KEY, never in the words).
    QStringList codexProviderArguments(bool inDocker, const QString &projectName, const Issue &issue) const;
};

// A gateway address trimmed of white space and line breaks, then of "/" at both ends.
QString trimGatewayAddress(const QString &address);
// The gateway receives the key, so it must be https, or plain http to this machine only.
bool isAcceptableGatewayAddress(const QString &address);

// Docker's name for the host machine, as seen from inside a container.
QString dockerHostAlias();
// "127.0.0.1" and then "localhost" replaced by Docker's host alias.
QString rewriteLoopbackForDocker(QString address);

// Whether the project uses the gateway, and with which address, key and models.
std::optional<ResolvedGateway> resolveGateway(const ServiceConfig &config, const GatewaySettings &settings,
                                              const std::optional<QString> &key,
                                              const Environment &environment);

// The preflight message when the gateway is in use without a usable address; absent otherwise.
std::optional<QString> gatewayConfigurationError(const ServiceConfig &config, const GatewaySettings &settings);

} // namespace corvane

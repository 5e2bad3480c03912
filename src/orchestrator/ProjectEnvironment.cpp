/*
 * Works out, from plain fields, the variable maps and secrets that a project's configuration,
 * hooks and agents get. The project's variables are gated first, then overlaid on the global ones,
 * and the configuration, hook and token lookups build on that layered result. Agent credentials
 * and the gateway key take their own route, from the host's values and the project's variables,
 * and feed both the masking list and the fingerprint. Nothing is stored between calls, so each
 * answer reflects the fields as they stand at that moment.
 */
#include "orchestrator/ProjectEnvironment.h"

#include "agent/ResolvedGateway.h"
#include "model/SanitizedKey.h"
#include "process/ChildEnvironment.h"
#include "workflow/EnvironmentLayers.h"
#include "workflow/GitSettings.h"
#include "workflow/ServiceConfig.h"

#include <QHashFunctions>

namespace corvane {

namespace {

Environment toEnvironment(const QMap<QString, QString> &map)
{
    Environment environment;
    environment.reserve(map.size());
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        environment.insert(it.key(), it.value());
    return environment;
}

// The marker may sit anywhere in the name and case is ignored: "github_token" becomes
// "GITHUB_TOKEN", which contains "TOKEN" and so counts as secret. The markers themselves must
// therefore be upper case.
bool hasSecretMarker(const QString &name)
{
    const QString upper = name.toUpper();
    for (const QString &marker : secretNameMarkers()) {
        if (upper.contains(marker))
            return true;
    }
    return false;
}

} // namespace

const QStringList &secretNameMarkers()
{
    static const QStringList markers{QStringLiteral("KEY"),  QStringLiteral("TOKEN"),      QStringLiteral("SECRET"),
                                     QStringLiteral("PASSWORD"), QStringLiteral("PASS"), QStringLiteral("AUTH"),
                                     QStringLiteral("CREDENTIAL"), QStringLiteral("PAT")};
    return markers;
}

Environment ProjectEnvironment::projectVariables() const
{
    // The other methods rely on this one check for the project's part: they pass the empty map on
    // and end up with host values only, or with nothing when the host is gone.
    if (remote || !hostPresent)
        return {};
    return toEnvironment(storedProjectVariables);
}

Environment ProjectEnvironment::layeredVariables() const
{
    const Environment global = hostPresent ? toEnvironment(globalVariables) : Environment();
    return EnvironmentLayers::merge(global, projectVariables());
}

AgentCredentials ProjectEnvironment::agentCredentials() const
{
    const AgentCredentials base = hostPresent ? appCredentials : AgentCredentials();
    return EnvironmentLayers::agentCredentials(base, projectVariables());
}

std::optional<QString> ProjectEnvironment::gatewayKey() const
{
    return EnvironmentLayers::gatewayKey(hostPresent ? hostGatewayKey : std::nullopt, projectVariables());
}

Environment ProjectEnvironment::configEnvironment() const
{
    if (remote)
        return {};
    Environment environment = processEnvironment();
    const Environment layered = layeredVariables();
    // Inserting replaces, so a layered variable wins over a process variable of the same name.
    for (auto it = layered.constBegin(); it != layered.constEnd(); ++it)
        environment.insert(it.key(), it.value());
    // The merge keeps the project's gateway key out of the layered map, so it is put back from the
    // project's own variables. An empty value is skipped and leaves whatever the name already
    // holds.
    const Environment project = projectVariables();
    for (const QString &name : EnvironmentLayers::gatewayKeyNames()) {
        const auto it = project.constFind(name);
        if (it != project.constEnd() && !it->isEmpty())
            environment.insert(name, *it);
    }
    return environment;
}

QMap<QString, QString> ProjectEnvironment::hookEnvironment(const LoginEnvironment &login) const
{
    QSet<QString> removed = hostOnlyTokenNames();
    for (const QString &name : trackerSecretNames)
        removed.insert(name);
    QMap<QString, QString> overrides;
    const Environment layered = layeredVariables();
    for (auto it = layered.constBegin(); it != layered.constEnd(); ++it)
        overrides.insert(it.key(), it.value());
    // The removal set goes in together with the overrides, so a tracker secret is named for
    // removal even when a global or project variable sets it.
    QMap<QString, QString> environment = childEnvironment(login, overrides, removed);
    for (auto it = gitIdentity.constBegin(); it != gitIdentity.constEnd(); ++it) {
        // The identity only fills gaps: a name already set by the login environment or a variable
        // keeps its value.
        if (!environment.contains(it.key()))
            environment.insert(it.key(), it.value());
    }
    return environment;
}

QStringList ProjectEnvironment::secretValues() const
{
    QStringList values;
    const auto add = [&values](const std::optional<QString> &value) {
        if (value)
            values.append(*value);
    };
    const AgentCredentials credentials = agentCredentials();
    add(credentials.anthropicAPIKey);
    add(credentials.claudeOAuthToken);
    add(credentials.openAIAPIKey);
    add(gatewayKey());
    // When the project sets its own gateway key, the effective key above is the project's, and the
    // stored one would otherwise go unmasked. Without such a key the same value is simply listed
    // twice.
    if (hostPresent)
        add(hostGatewayKey);

    const Environment layered = layeredVariables();
    for (auto it = layered.constBegin(); it != layered.constEnd(); ++it) {
        if (hasSecretMarker(it.key()))
            values.append(it.value());
    }
    // The project's own credentials never reach the layered map, so they are added here.
    const Environment project = projectVariables();
    for (auto it = project.constBegin(); it != project.constEnd(); ++it) {
        if (EnvironmentLayers::reservedNames().contains(it.key()))
            values.append(it.value());
    }
    if (hostPresent) {
        for (const TestLogin &login : testLogins) {
            if (!login.password.isEmpty())
                values.append(login.password);
            if (login.totpSecret && !login.totpSecret->isEmpty())
                values.append(*login.totpSecret);
        }
    }
    return values;
}

qint64 ProjectEnvironment::credentialsFingerprint() const
{
    // The process-wide seed keeps the value stable for the life of the process only, which is
    // all it is compared against.
    size_t hash = QHashSeed::globalSeed();
    const auto feed = [&hash](const std::optional<QString> &value) {
        // Presence is hashed apart from the text, so an absent value (false, "") and an empty one
        // (true, "") count as different. Each step starts from the previous hash, which makes the
        // order of the feeds part of the result.
        hash = qHashMulti(hash, value.has_value(), value.value_or(QString()));
    };
    const AgentCredentials credentials = agentCredentials();
    feed(credentials.anthropicAPIKey);
    feed(credentials.claudeOAuthToken);
    feed(credentials.openAIAPIKey);
    feed(gatewayKey());
    feed(hostPresent ? std::optional<QString>(gatewaySettings.baseURL) : std::nullopt);
    return qint64(hash);
}

std::optional<ResolvedGateway> ProjectEnvironment::resolvedGateway(const ServiceConfig &config) const
{
    if (remote || !hostPresent)
        return std::nullopt;
    return resolveGateway(config, gatewaySettings, gatewayKey(), configEnvironment());
}

std::optional<QString> ProjectEnvironment::cloudflareToken() const
{
    const Environment layered = layeredVariables();
    const auto it = layered.constFind(QStringLiteral("CORVANE_CLOUDFLARE_TOKEN"));
    if (it == layered.constEnd())
        return std::nullopt;
    return *it;
}

QString ProjectEnvironment::cloudflareProjectKey() const
{
    // Lower-casing comes first, so "Shop" and "shop" give the same key.
    return sanitizedKey(projectName.toLower());
}

} // namespace corvane

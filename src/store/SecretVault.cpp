#include "store/SecretVault.h"

namespace corvane {

JSONValue SecretVault::toJson() const
{
    JSONValue::Object groupsJson;
    for (const auto &[group, entries] : groups) {
        JSONValue::Object entriesJson;
        for (const auto &[key, text] : entries)
            entriesJson.emplace(key, JSONValue(text));
        groupsJson.emplace(group, JSONValue(std::move(entriesJson)));
    }
    return JSONValue::Object{{QStringLiteral("version"), JSONValue(version)},
                             {QStringLiteral("groups"), JSONValue(std::move(groupsJson))}};
}

Result<SecretVault, QString> SecretVault::fromJson(const JSONValue &json)
{
    const auto version = json.lookup(QStringLiteral("version"));
    const auto groups = json.lookup(QStringLiteral("groups"));
    if (!version || !groups)
        return QStringLiteral("a secret vault needs version and groups");
    if (!version->isInt() || !groups->isObject())
        return QStringLiteral("the secret vault's version or groups have the wrong type");
    SecretVault vault;
    vault.version = version->toInt();
    for (const auto &[group, entries] : groups->toObject()) {
        if (!entries.isObject())
            return QStringLiteral("the secret vault's group \"%1\" is not an object").arg(group);
        auto &target = vault.groups[group];
        for (const auto &[key, text] : entries.toObject()) {
            if (!text.isString())
                return QStringLiteral("the secret vault's entry \"%1\" is not a text").arg(key);
            target.emplace(key, text.toString());
        }
    }
    return vault;
}

const QSet<QString> &credentialAccountNames()
{
    static const QSet<QString> names{QStringLiteral("anthropic_api_key"), QStringLiteral("claude_oauth_token"),
                                     QStringLiteral("openai_api_key"), QStringLiteral("gateway_api_key"),
                                     QStringLiteral("cloudflare_bridge_token")};
    return names;
}

VaultLocation vaultLocation(const QString &account)
{
    if (credentialAccountNames().contains(account))
        return {QStringLiteral("credentials"), account};
    if (account == QLatin1String("env_vars"))
        return {QStringLiteral("environment"), QStringLiteral("variables")};
    struct Prefix
    {
        QLatin1String prefix;
        QLatin1String group;
        QLatin1String key;
    };
    static const Prefix prefixes[] = {
        {QLatin1String("project_env_"), QLatin1String("project/"), QLatin1String("variables")},
        {QLatin1String("project_logins_"), QLatin1String("project/"), QLatin1String("logins")},
        {QLatin1String("remote_token_"), QLatin1String("server/"), QLatin1String("session_token")},
    };
    for (const Prefix &p : prefixes) {
        if (account.startsWith(p.prefix) && account.size() > p.prefix.size())
            return {p.group + account.mid(p.prefix.size()), p.key};
    }
    return {QStringLiteral("other"), account};
}

std::optional<QString> vaultSecret(const QString &account, const SecretVault &vault)
{
    const VaultLocation location = vaultLocation(account);
    const auto group = vault.groups.find(location.group);
    if (group == vault.groups.end())
        return std::nullopt;
    const auto entry = group->second.find(location.key);
    if (entry == group->second.end())
        return std::nullopt;
    return entry->second;
}

void setVaultEntry(const std::optional<QString> &text, const QString &account, SecretVault &vault)
{
    const VaultLocation location = vaultLocation(account);
    if (text && !text->isEmpty()) {
        vault.groups[location.group][location.key] = *text;
        return;
    }
    const auto group = vault.groups.find(location.group);
    if (group == vault.groups.end())
        return;
    group->second.erase(location.key);
    if (group->second.empty())
        vault.groups.erase(group);
}

} // namespace corvane

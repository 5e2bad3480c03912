#pragma once

#include "model/JSONValue.h"
#include "platform/Result.h"

#include <QSet>
#include <QString>

#include <map>
#include <optional>

namespace corvane {

// The one document in the keyring item that holds every secret of the application:
// {"version": 1, "groups": {group: {key: text}}}. Lists (variables, test logins) are stored as
// JSON text inside it. Unknown groups, keys and versions are carried along unchanged.
struct SecretVault
{
    qint64 version = 1;
    std::map<QString, std::map<QString, QString>> groups;

    JSONValue toJson() const;
    // Needs both "version" (an integer) and "groups" (objects of texts).
    static Result<SecretVault, QString> fromJson(const JSONValue &json);

    friend bool operator==(const SecretVault &, const SecretVault &) = default;
};

// Where a flat account name lives in the vault.
struct VaultLocation
{
    QString group;
    QString key;

    friend bool operator==(const VaultLocation &, const VaultLocation &) = default;
};

// The five stored credentials, each its own account of group "credentials".
const QSet<QString> &credentialAccountNames();

// "env_vars" -> environment/variables; "project_env_<id>" -> project/<id>/variables;
// "project_logins_<id>" -> project/<id>/logins; "remote_token_<id>" -> server/<id>/session_token;
// a credential name -> credentials/<name>; anything else -> other/<name>.
VaultLocation vaultLocation(const QString &account);
// The text at the account's place; absent when its group or key is missing.
std::optional<QString> vaultSecret(const QString &account, const SecretVault &vault);
// An absent or empty text removes the key (and the group when it becomes empty); any other
// text sets it, creating the group.
void setVaultEntry(const std::optional<QString> &text, const QString &account, SecretVault &vault);

} // namespace corvane

#pragma once

#include "model/JSONValue.h"
#include "remote/RemotePayloads.h"
#include "remote/RemoteServer.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <map>
#include <optional>

namespace corvane {

struct RemoteError;

// The decisions of a server's page and its tabs, as plain functions over plain values.
namespace ServerViewLogic {

// --- Sign-in --------------------------------------------------------------------------------
struct SignInFailure
{
    QString error;
    bool clearCode = false; // the code field is emptied
    bool prompt = false;    // the next step of signing in, not a fault: not shown as an error
};
// What a failed sign-in shows; after it the code field is always shown when the server asked for one.
SignInFailure signInFailure(const RemoteError &error, bool needsCode);
bool needsCodeAfter(const RemoteError &error, bool needsCode);

// --- Page header and General tab ------------------------------------------------------------
QString trustLabel(RemoteServer::Trust trust);
// What a failed write of servers.json means (`error` as the store gives it, "code: detail"):
// the saved servers changed for this run only.
QString serversUnsavedText(const QString &error);
// Signed in, but the keyring did not keep the session token.
inline const QString sessionNotKeptText =
    QStringLiteral("Signed in until Plindor quits: the keyring didn't keep the session (it may be locked), so the next "
                   "start asks for the password again.");
// The "TLS" row, from the server's description (absent until it arrives).
QString tlsText(const RemoteServer &server, const std::optional<JSONValue> &info);
// What the General tab says of the certificate, and whether it shows the pinned fingerprint:
// neither for a plain http address, where no certificate is checked at all.
std::optional<QString> trustCaption(const RemoteServer &server);
bool showsFingerprint(const RemoteServer &server);
QString toolsAddress(const std::optional<JSONValue> &info);
QString toolsCaption();
QString signedInAs(const QString &username, const std::optional<QString> &role);
QString accountsText(const std::optional<JSONValue> &info);
QString totpRequiredText(const std::optional<JSONValue> &info);
QString sessionsText(const std::optional<JSONValue> &info);
QString projectsText(const std::optional<JSONValue> &info, qsizetype mirroredProjects);
QString dockerText(const std::optional<JSONValue> &info);

// --- Rows shared by the tabs ----------------------------------------------------------------
extern const QString sourceCorvane; // "corvane": set from the application
extern const QString sourceFile;    // "file": from the server's own files
struct SourceText
{
    QString text;
    bool offersReset = false; // the "Use corvaned.yaml" button
};
SourceText sourceText(const QString &section, const RemoteServerSettings &settings);
RemoteSettingsChange resetChange(const QString &section);
QString writeOnlyPrompt(const std::optional<RemoteServerSettings::Variable> &variable, bool removing);
bool writeOnlyOffersRemove(const std::optional<RemoteServerSettings::Variable> &variable);
// A variable's value as sent: trimmed; absent when that leaves nothing.
std::optional<QString> sentValue(const QString &typed);
// The prompt of a key field for a variable the server may hold.
QString keyPrompt(bool setOnServer);

// --- Credentials ----------------------------------------------------------------------------
bool hasClaudeCredential(const std::optional<RemoteServerSettings> &settings, const QSet<QString> &removing);
bool credentialsCanSave(const std::map<QString, QString> &values, const QSet<QString> &removing);
RemoteSettingsChange credentialsChange(const std::map<QString, QString> &values, const QSet<QString> &removing);

// --- Environment ----------------------------------------------------------------------------
struct EnvironmentRow
{
    QUuid id = QUuid::createUuid();
    QString name;
    QString value;
    std::optional<QString> source; // absent: added in the tab
    friend bool operator==(const EnvironmentRow &, const EnvironmentRow &) = default;
};
// The server's variables in its order, the credentials left out, each with a new id and no value.
QList<EnvironmentRow> environmentRows(const RemoteServerSettings &settings);
QString environmentValuePrompt(const std::optional<QString> &source);
bool environmentCanSave(const QList<EnvironmentRow> &rows, const QSet<QString> &removed);
// The change to stage, or the tab's own refusal (a credential's name typed into a row).
struct EnvironmentSave
{
    std::optional<RemoteSettingsChange> change;
    QString error;
};
EnvironmentSave environmentChange(const QList<EnvironmentRow> &rows, const QSet<QString> &removed);

// --- Model Gateway, Limits, Sandbox ---------------------------------------------------------
QString gatewayTestMessage(qint64 latencyMs, qsizetype models);
bool gatewayCanSave(bool canEdit, const GatewaySettings &draft, const GatewaySettings &saved, const QString &key);
RemoteSettingsChange gatewayChange(const GatewaySettings &draft, const GatewaySettings &saved, const QString &key);
RemoteSettingsChange limitsChange(const HostLimits &draft);
bool sandboxCanSave(bool canEdit, const SandboxDefaults &draft, const SandboxDefaults &saved, const QString &token);
bool sandboxCanTest(const SandboxDefaults &draft, bool serverHasToken);
RemoteSettingsChange sandboxChange(const SandboxDefaults &draft, const SandboxDefaults &saved, const QString &token);

extern const QString gatewayKeyName;    // CORVANE_GATEWAY_API_KEY
extern const QString cloudflareTokenName; // CORVANE_CLOUDFLARE_TOKEN

} // namespace ServerViewLogic
} // namespace corvane

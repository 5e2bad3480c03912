#pragma once

#include "model/JSONValue.h"
#include "remote/RemoteConnection.h"
#include "store/SecretsStore.h"

#include <QMap>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace corvane {

class RemoteConnection;

// The server a server project's webhooks and secrets live on.
struct WebhookTarget
{
    QString baseURL; // the server's address as stored (may end in "/")
    QString project; // the project's name on the server
    QPointer<RemoteConnection> connection;
    bool isAdmin = false;
};

// What the Cloudflare bridge relay offers a local project's webhooks.
struct BridgeWebhooks
{
    QUuid projectID;
    QMap<QString, QString> urls; // signal name → public address
    bool relayConnected = false;
    bool projectRunning = false;
};

enum class WebhookMode { server, bridge, none };

// What `signals.webhook_secret` holds: nothing, a value written inline, or a $VARIABLE.
struct SecretReference
{
    enum class Kind { absent, inlineValue, reference };
    Kind kind = Kind::absent;
    QString name; // for a reference

    static SecretReference of(const std::optional<JSONValue> &value);
};

inline const QString &defaultWebhookSecretVariable()
{
    static const QString name = QStringLiteral("SIGNALS_WEBHOOK_SECRET");
    return name;
}

QString webhooksNote(WebhookMode mode);
QString secretHelp(WebhookMode mode);
// The address of a signal on the server: <base without one trailing "/">/hooks/<project>/<signal>.
QString serverWebhookURL(const WebhookTarget &target, const QString &signal);
// "set in …" and its colour, or nothing, for a reference whose state is known.
struct SecretStatus
{
    QString text;
    QString symbol;
    enum class Tone { secondary, mint, amber, coral } tone = Tone::secondary;
    bool monospacedName = false; // the "$NAME" part, shown first
    QString name;
    friend bool operator==(const SecretStatus &, const SecretStatus &) = default;
};
QList<SecretStatus> secretStatusLines(const SecretReference &reference, std::optional<bool> secretIsSet, WebhookMode mode,
                                      bool checking = false);
SecretStatus connectionLabel(const BridgeWebhooks &bridge, const SecretReference &reference);
QString anythingElseInstructions(WebhookMode mode);
// Whether the bridge's project (or, without it, the global list) holds NAME with 16 or more characters.
bool bridgeSecretIsSet(const SecretsStore &secrets, const QUuid &project, const QString &name);
// The server's answer to the secrets list: whether NAME is among its "variables"; absent when
// the answer has no such list.
std::optional<bool> serverSecretIsSet(const JSONValue &answer, const QString &name);
// The project's variables with NAME set to `secret`: the first variable whose trimmed name
// matches keeps its id and name, else one is appended.
QList<SecretsStore::EnvVar> withVariable(QList<SecretsStore::EnvVar> variables, const QString &name, const QString &secret);

// 32 random bytes as 64 lower-case hex digits; when the random source fails, four UUIDs
// without hyphens (128 upper-case hex digits). `fill` is the source (tests make it fail).
QString generateWebhookSecret(const std::function<bool(unsigned char *, size_t)> &fill = {});

} // namespace corvane

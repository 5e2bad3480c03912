/*
 * Works out what the webhook settings show and store, without touching a widget. The configured
 * value is first reduced to a SecretReference; one of two lookups then says whether its variable
 * is set, and secretStatusLines turns both into the lines on screen. Nothing is kept between
 * calls: the lookups only read what they are given, and withVariable returns a changed list that
 * the caller still has to store.
 */
#include "ui/automation/WebhookLogic.h"

#include "model/Text.h"
#include "signals/SignalControl.h"
#include "workflow/VariableReferences.h"

#include <sys/random.h>

namespace corvane {

// The order decides the kind: a missing value is absent, one that secretReferenceName gets a name
// from is a reference, and whatever is left counts as inline. The inline text is not carried
// along, so no status line built from the result can show it.
SecretReference SecretReference::of(const std::optional<JSONValue> &value)
{
    if (!value)
        return {};
    if (const auto name = secretReferenceName(value))
        return {Kind::reference, *name};
    return {Kind::inlineValue, {}};
}

QString webhooksNote(WebhookMode mode)
{
    switch (mode) {
    case WebhookMode::server:
        return QStringLiteral("Optional. A webhook makes a signal run right away instead of at its next check. Its contents are only "
                              "used to verify the signature: Plindor then fetches the details itself, with its own token, so a forged "
                              "call can't put text into a task.");
    case WebhookMode::bridge:
        return QStringLiteral("Through your Cloudflare bridge: it passes each call to this computer over the connection Plindor opens, "
                              "and this computer checks the signature (the bridge never sees the secret). Works while the app is open "
                              "and the project is started; otherwise the sender sees a failed delivery and the signal runs at its next "
                              "check. Contents are only used to verify the signature.");
    case WebhookMode::none:
        break;
    }
    // Reached for the none mode, which leaves the switch by its break. There is no default label,
    // so a compiler that checks enum switches can point here when a mode is added.
    return QStringLiteral("A webhook makes a signal run right away instead of at its next check, and needs a public address. This "
                          "computer has none, but your Cloudflare bridge does: set one up in Settings → Sandbox and each schedule and "
                          "watcher gets a webhook URL here. Without it, watchers still check on their own every few minutes.");
}

QString secretHelp(WebhookMode mode)
{
    return mode == WebhookMode::server ? QStringLiteral("At least 16 characters, stored on the server as a project secret.")
                                       : QStringLiteral("At least 16 characters, stored in this project's environment (keyring).");
}

QString serverWebhookURL(const WebhookTarget &target, const QString &signal)
{
    QString base = target.baseURL;
    // Removes a single slash, because the path added below begins with its own. The two names are
    // encoded one by one, so the slashes between the segments stay separators.
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/hooks/") + SignalControl::percentEncodedPathSegment(target.project) + QLatin1Char('/')
           + SignalControl::percentEncodedPathSegment(signal);
}

QList<SecretStatus> secretStatusLines(const SecretReference &reference, std::optional<bool> secretIsSet, WebhookMode mode, bool checking)
{
    switch (reference.kind) {
    case SecretReference::Kind::absent:
        return {{QStringLiteral("None: webhooks are refused."), {}, SecretStatus::Tone::secondary}};
    case SecretReference::Kind::inlineValue:
        return {{QStringLiteral("Written into WORKFLOW.md: use a $VARIABLE instead"), QStringLiteral("exclamationmark.shield.fill"),
                 SecretStatus::Tone::coral}};
    case SecretReference::Kind::reference:
        break;
    }
    // A reference gives its "$NAME" line first and at most one state line after it. With the state
    // unknown and no check running, the name stands alone.
    QList<SecretStatus> lines;
    SecretStatus name;
    name.monospacedName = true;
    name.name = QStringLiteral("$") + reference.name;
    name.text = name.name;
    lines.append(name);
    // The optional has three states, and comparing an empty one with true or with false is false
    // both times. An unknown state therefore passes both tests and reaches the checking branch,
    // while a known answer wins over a check still marked as running.
    if (secretIsSet == true)
        lines.append({mode == WebhookMode::server ? QStringLiteral("set on the server") : QStringLiteral("set in Project → Environment"),
                      QStringLiteral("checkmark.circle.fill"), SecretStatus::Tone::mint});
    else if (secretIsSet == false)
        lines.append({QStringLiteral("not set: webhooks are refused"), QStringLiteral("exclamationmark.triangle.fill"), SecretStatus::Tone::amber});
    else if (checking)
        lines.append({mode == WebhookMode::server ? QStringLiteral("asking the server…") : QStringLiteral("reading the keyring…"),
                      QStringLiteral("hourglass"), SecretStatus::Tone::secondary});
    return lines;
}

SecretStatus connectionLabel(const BridgeWebhooks &bridge, const SecretReference &reference)
{
    // A live relay settles the matter, so it is tested before the project's state. The secret
    // matters only for a running project that has no connection yet.
    if (bridge.relayConnected)
        return {QStringLiteral("Connected: webhooks reach this computer"), QStringLiteral("checkmark.circle.fill"), SecretStatus::Tone::mint};
    if (bridge.projectRunning)
        return {reference.kind == SecretReference::Kind::reference ? QStringLiteral("Not connected yet: it connects on the next poll")
                                                                   : QStringLiteral("Connects once the secret is set and saved"),
                QStringLiteral("circle.dashed"), SecretStatus::Tone::secondary};
    return {QStringLiteral("Connects when the project is started"), QStringLiteral("pause.circle"), SecretStatus::Tone::secondary};
}

QString anythingElseInstructions(WebhookMode mode)
{
    return QStringLiteral("POST to the URL with header X-Signature-256: sha256=<hex HMAC-SHA256 of the body, keyed with the secret>. "
                          "Each signal runs at most every 10 seconds")
           + (mode == WebhookMode::server ? QStringLiteral("; every call is in the audit log") : QStringLiteral("; every call is in the project's log"))
           + QLatin1Char('.');
}

bool bridgeSecretIsSet(const SecretsStore &secrets, const QUuid &project, const QString &name)
{
    const QMap<QString, QString> own = secrets.projectVariableDictionary(project);
    // An entry of the project hides the global one even when it is too short: with a project value
    // of 3 characters and a global one of 40 under the same name, the result is false.
    if (own.contains(name))
        return own.value(name).size() >= 16;
    for (const SecretsStore::EnvVar &variable : secrets.variables())
        if (text::trimmed(variable.name) == name)
            return variable.value.size() >= 16;
    return false;
}

std::optional<bool> serverSecretIsSet(const JSONValue &answer, const QString &name)
{
    const auto variables = answer.lookup(QStringLiteral("variables"));
    // No list means the question is unanswered, which differs from false, where a list came but
    // lacks the name. Only the name is compared, so unlike the bridge lookup this one says nothing
    // about the value's length.
    if (!variables || !variables->isArray())
        return std::nullopt;
    for (const JSONValue &element : variables->toArray()) {
        if (!element.isObject())
            continue;
        const auto member = element.lookup(QStringLiteral("name"));
        if (member && member->stringValue() == name)
            return true;
    }
    return false;
}

QList<SecretsStore::EnvVar> withVariable(QList<SecretsStore::EnvVar> variables, const QString &name, const QString &secret)
{
    for (SecretsStore::EnvVar &variable : variables) {
        // Works on the copy taken by value, so the caller's list stays as it was. Further
        // variables with the same trimmed name keep their old value.
        if (text::trimmed(variable.name) == name) {
            variable.value = secret;
            return variables;
        }
    }
    SecretsStore::EnvVar added;
    added.name = name;
    added.value = secret;
    variables.append(added);
    return variables;
}

QString generateWebhookSecret(const std::function<bool(unsigned char *, size_t)> &fill)
{
    unsigned char bytes[32] = {};
    const auto systemFill = [](unsigned char *buffer, size_t size) {
        // getrandom returns the number of bytes written, or -1 on failure. Anything but the full
        // size counts as failure, so a partly filled buffer is not used.
        return getrandom(buffer, size, 0) == ssize_t(size);
    };
    if (fill ? fill(bytes, sizeof bytes) : systemFill(bytes, sizeof bytes))
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes).toHex());
    QString secret;
    // Each UUID has 32 hex digits once its hyphens are gone, so four rounds give 128, well over
    // the 16 characters the sheet asks for.
    for (int i = 0; i < 4; ++i)
        secret += QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().remove(QLatin1Char('-'));
    return secret;
}

} // namespace corvane

/*
 * Turns a server's description, its settings and the user's drafts into texts, yes/no decisions
 * and change requests. No state is kept here: a result depends on the arguments and a few
 * constants. Values from the optional description go through small readers, with a fallback in
 * each text function for what is absent. For saving, a "can save" test and the matching change
 * builder apply the same rule to the same input, so the two must be edited together.
 */
#include "ui/servers/ServerViewLogic.h"

#include "remote/RemoteError.h"

namespace corvane::ServerViewLogic {

// A namespace-scope const is normally private to its source file; the extern declarations in the
// header are what make these four visible elsewhere. The two sources are compared with what the
// server reports, so the spelling must match exactly.
const QString sourceCorvane = QStringLiteral("corvane");
const QString sourceFile = QStringLiteral("file");
const QString gatewayKeyName = QStringLiteral("CORVANE_GATEWAY_API_KEY");
const QString cloudflareTokenName = QStringLiteral("CORVANE_CLOUDFLARE_TOKEN");

namespace {

// An absent description gives nullopt here, so callers need one fallback and no separate check for
// a server that hasn't answered.
std::optional<JSONValue> member(const std::optional<JSONValue> &info, const QString &path)
{
    return info ? info->lookupPath(path) : std::nullopt;
}

std::optional<bool> boolMember(const std::optional<JSONValue> &info, const QString &path)
{
    const auto value = member(info, path);
    return value ? value->boolValue() : std::nullopt;
}

std::optional<qint64> intMember(const std::optional<JSONValue> &info, const QString &path)
{
    const auto value = member(info, path);
    return value ? value->intValue() : std::nullopt;
}

bool isTotpRequired(const RemoteError &error)
{
    // Both parts must match: the same code on an error of another kind doesn't count as a request
    // for a code.
    return error.kind == RemoteError::Kind::http && error.code == QLatin1String("totp_required");
}

} // namespace

SignInFailure signInFailure(const RemoteError &error, bool needsCode)
{
    // Being asked for a code the first time is a prompt. Asked again with needsCode already true,
    // it is an error, but the typed code stays. Other failures show their description and clear
    // the code. Pass needsCode as it was before this failure, or the first request would already
    // read as an error.
    if (isTotpRequired(error))
        return needsCode ? SignInFailure{error.description(), false}
                         : SignInFailure{QStringLiteral("Now enter the code from your authenticator."), false, true};
    return {error.description(), true};
}

bool needsCodeAfter(const RemoteError &error, bool needsCode)
{
    // Once true it stays true, so a later failure of another sort, such as a wrong password,
    // doesn't hide the code field again.
    return needsCode || isTotpRequired(error);
}

QString serversUnsavedText(const QString &error)
{
    // Cuts at the first separator only: "io: /srv: denied" becomes "/srv: denied". The test for -1
    // matters, since mid(colon + 2) would then drop the first character of a text that has no
    // code.
    const qsizetype colon = error.indexOf(QStringLiteral(": "));
    const QString detail = colon < 0 ? error : error.mid(colon + 2);
    return QStringLiteral("The saved servers could not be written: %1. The change holds until Plindor quits.").arg(detail);
}

QString trustLabel(RemoteServer::Trust trust)
{
    return trust == RemoteServer::Trust::pinned ? QStringLiteral("Pinned") : QStringLiteral("Public certificate");
}

QString tlsText(const RemoteServer &server, const std::optional<JSONValue> &info)
{
    if (server.trust == RemoteServer::Trust::publicCertificate) {
        const auto base = server.baseURL();
        // An address that doesn't parse or has no host is shown as it was saved, so the row still
        // names something.
        const QString host = base && !base->host().isEmpty() ? base->host() : server.url;
        return QStringLiteral("Public certificate for ") + host;
    }
    // Only an explicit false reads as off. Until the description arrives, a pinned server is shown
    // with TLS.
    return boolMember(info, QStringLiteral("tls")).value_or(true) ? QStringLiteral("TLS 1.3, certificate pinned")
                                                                   : QStringLiteral("Off (loopback behind a proxy)");
}

namespace {

bool isPlainHTTP(const RemoteServer &server)
{
    const auto base = server.baseURL();
    // An address without a base URL counts as not plain http, so its certificate texts are still
    // shown.
    return base && base->scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
}

} // namespace

bool showsFingerprint(const RemoteServer &server)
{
    return server.trust == RemoteServer::Trust::pinned && !isPlainHTTP(server);
}

std::optional<QString> trustCaption(const RemoteServer &server)
{
    // Tested before the trust kind, because a server marked as pinned can still have an http
    // address.
    if (isPlainHTTP(server))
        return std::nullopt;
    if (server.trust == RemoteServer::Trust::pinned)
        return QStringLiteral("Plindor accepts only this certificate, whoever issued it, so nobody can impersonate the "
                              "server. The address and certificate are set in corvaned.yaml.");
    return QStringLiteral("Linux checks the certificate against the public authorities and the domain name. The "
                          "certificate is managed on the load balancer.");
}

QString toolsAddress(const std::optional<JSONValue> &info)
{
    const auto value = member(info, QStringLiteral("tools_listen"));
    const auto text = value ? value->stringValue() : std::nullopt;
    // The dash stands for a missing description as well as for a missing or non-text member.
    return text.value_or(QStringLiteral("—"));
}

QString toolsCaption()
{
    return QStringLiteral(
               "The server's equivalent of port 7878 on this computer: agents in the server's sandboxes update "
               "tickets here, each with a token for its own task, so they never see tracker credentials. On a Linux "
               "server it should listen only on the Docker bridge (for example 172.17.0.1:7879); on a computer with "
               "Docker Desktop, 127.0.0.1 works (containers reach it as ")
           + QStringLiteral("host.docker.internal")
           + QStringLiteral("). corvaned refuses to listen on every interface. Set with tools_listen in corvaned.yaml.");
}

QString signedInAs(const QString &username, const std::optional<QString> &role)
{
    return username + QStringLiteral(" (") + role.value_or(QStringLiteral("—")) + QStringLiteral(")");
}

QString accountsText(const std::optional<JSONValue> &info)
{
    // Shows 0 while the description is absent, so a 0 here doesn't prove that the server has no
    // accounts.
    return QString::number(intMember(info, QStringLiteral("users")).value_or(0));
}

QString totpRequiredText(const std::optional<JSONValue> &info)
{
    return boolMember(info, QStringLiteral("require_totp_for_admins")).value_or(false) ? QStringLiteral("Yes")
                                                                                      : QStringLiteral("No");
}

QString sessionsText(const std::optional<JSONValue> &info)
{
    // With 30 idle minutes and 12 absolute hours this reads "End after 30 min idle, 12 h at most".
    // Each number falls back to 0 on its own.
    return QStringLiteral("End after ") + QString::number(intMember(info, QStringLiteral("session.idle_minutes")).value_or(0))
           + QStringLiteral(" min idle, ")
           + QString::number(intMember(info, QStringLiteral("session.absolute_hours")).value_or(0))
           + QStringLiteral(" h at most");
}

QString projectsText(const std::optional<JSONValue> &info, qsizetype mirroredProjects)
{
    // The count of mirrored projects fills in until the server gives its own, and a reported 0
    // still wins over it.
    return QString::number(intMember(info, QStringLiteral("projects")).value_or(mirroredProjects));
}

QString dockerText(const std::optional<JSONValue> &info)
{
    const auto running = boolMember(info, QStringLiteral("docker"));
    // Tests whether there is an answer, not what it is: absent means still checking, while a
    // reported false goes on to "Not running".
    if (!running)
        return QStringLiteral("Checking…");
    return *running ? QStringLiteral("Running") : QStringLiteral("Not running");
}

SourceText sourceText(const QString &section, const RemoteServerSettings &settings)
{
    const auto found = settings.sources.find(section);
    // A section missing from the map is treated as coming from the file, so no reset is offered
    // where nothing was overridden.
    if (found != settings.sources.end() && found->second == sourceCorvane)
        return {QStringLiteral("Changed from Plindor; corvaned.yaml's values are kept underneath."), true};
    return {QStringLiteral("From corvaned.yaml on the server. Saving here overrides it without editing the file."), false};
}

RemoteSettingsChange resetChange(const QString &section)
{
    RemoteSettingsChange change;
    change.reset = QStringList{section};
    return change;
}

QString writeOnlyPrompt(const std::optional<RemoteServerSettings::Variable> &variable, bool removing)
{
    // Comes first, since a variable marked for removal usually still has its source and would
    // otherwise keep its "set" prompt.
    if (removing)
        return QStringLiteral("will be removed");
    if (variable && variable->source == sourceCorvane)
        return QStringLiteral("set on the server — type to replace");
    if (variable && variable->source == sourceFile)
        return QStringLiteral("set in secrets.env — type to override");
    return QStringLiteral("not set");
}

bool writeOnlyOffersRemove(const std::optional<RemoteServerSettings::Variable> &variable)
{
    // Only values set from the application can be removed here; one from secrets.env can be
    // overridden but gets no Remove.
    return variable && variable->source == sourceCorvane;
}

std::optional<QString> sentValue(const QString &typed)
{
    // "  abc " is sent as "abc", and a field holding only spaces counts as untouched.
    const QString trimmed = typed.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional(trimmed);
}

QString keyPrompt(bool setOnServer)
{
    return setOnServer ? QStringLiteral("set on the server — type to replace") : QStringLiteral("not set");
}

bool hasClaudeCredential(const std::optional<RemoteServerSettings> &settings, const QSet<QString> &removing)
{
    if (!settings)
        return false;
    // Either name is enough. With both set and the first marked for removal, the second still
    // gives true; with both marked, the result is false.
    for (const char *name : {"ANTHROPIC_API_KEY", "CLAUDE_CODE_OAUTH_TOKEN"}) {
        const QString key = QString::fromLatin1(name);
        if (removing.contains(key))
            continue;
        for (const RemoteServerSettings::Variable &v : settings->variables)
            if (v.name == key)
                return true;
    }
    return false;
}

bool credentialsCanSave(const std::map<QString, QString> &values, const QSet<QString> &removing)
{
    for (const auto &[name, value] : values)
        if (sentValue(value))
            return true;
    // Removals alone are worth saving, even when no field has a value.
    return !removing.isEmpty();
}

RemoteSettingsChange credentialsChange(const std::map<QString, QString> &values, const QSet<QString> &removing)
{
    std::map<QString, QString> set;
    for (const auto &[name, value] : values)
        if (const auto sent = sentValue(value))
            set[name] = *sent;
    QStringList remove;
    // A typed value beats a removal of the same name, so no name is in both lists. Values {A: " x
    // "} with A and B marked give set {A: "x"} and remove [B].
    for (const QString &name : removing)
        if (!set.count(name))
            remove << name;
    remove.sort(); // a stable order for the server's audit log
    RemoteSettingsChange change;
    change.set = set;
    change.remove = remove;
    return change;
}

QList<EnvironmentRow> environmentRows(const RemoteServerSettings &settings)
{
    QList<EnvironmentRow> rows;
    for (const RemoteServerSettings::Variable &v : settings.variables) {
        // Credentials are edited in fields of their own, and environmentChange refuses their
        // names, so they must not appear as rows.
        if (serverCredentialNames().contains(v.name))
            continue;
        // The value is left empty on purpose: environmentChange skips empty rows, so a row nobody
        // typed in is not sent.
        EnvironmentRow row;
        row.name = v.name;
        row.source = v.source;
        rows << row;
    }
    return rows;
}

QString environmentValuePrompt(const std::optional<QString> &source)
{
    // An absent source equals neither constant, so a row added in the tab falls through to the
    // plain prompt.
    if (source == sourceCorvane)
        return QStringLiteral("set — type to replace");
    if (source == sourceFile)
        return QStringLiteral("from secrets.env — type to override");
    return QStringLiteral("value");
}

bool environmentCanSave(const QList<EnvironmentRow> &rows, const QSet<QString> &removed)
{
    if (!removed.isEmpty())
        return true;
    for (const EnvironmentRow &row : rows)
        if (!row.value.isEmpty())
            return true;
    return false;
}

EnvironmentSave environmentChange(const QList<EnvironmentRow> &rows, const QSet<QString> &removed)
{
    std::map<QString, QString> set;
    for (const EnvironmentRow &row : rows) {
        // Skipped before the name is checked, so a row with a credential's name but no value
        // doesn't block the save.
        if (row.value.isEmpty())
            continue;
        const QString name = row.name.trimmed();
        // One such name refuses the whole save: no change is returned, not even for the rows
        // already collected.
        if (serverCredentialNames().contains(name))
            return {std::nullopt, name + QStringLiteral(" has its own field in Credentials, Model Gateway or Sandbox.")};
        // Not dropped when blank after trimming: the model's check names the variable.
        set[name] = row.value.trimmed();
    }
    QStringList remove;
    for (const QString &name : removed)
        if (!set.count(name))
            remove << name;
    remove.sort();
    RemoteSettingsChange change;
    change.set = set;
    change.remove = remove;
    return {change, {}};
}

QString gatewayTestMessage(qint64 latencyMs, qsizetype models)
{
    return QStringLiteral("The server connected in ") + QString::number(latencyMs) + QStringLiteral(" ms · ")
           + QString::number(models) + (models == 1 ? QStringLiteral(" model") : QStringLiteral(" models"));
}

bool gatewayCanSave(bool canEdit, const GatewaySettings &draft, const GatewaySettings &saved, const QString &key)
{
    // The key isn't part of the settings being compared, so it needs its own test; typing a key
    // alone enables saving.
    return canEdit && (draft != saved || sentValue(key));
}

RemoteSettingsChange gatewayChange(const GatewaySettings &draft, const GatewaySettings &saved, const QString &key)
{
    RemoteSettingsChange change;
    // Left unset when nothing differs, so saving only a new key doesn't send the gateway settings
    // along.
    if (draft != saved)
        change.gateway = draft;
    if (const auto sent = sentValue(key))
        change.set = std::map<QString, QString>{{gatewayKeyName, *sent}};
    return change;
}

RemoteSettingsChange limitsChange(const HostLimits &draft)
{
    RemoteSettingsChange change;
    // Takes the whole draft without comparing it with saved limits; a caller that wants to skip an
    // unchanged draft must check first.
    change.limits = draft;
    return change;
}

bool sandboxCanSave(bool canEdit, const SandboxDefaults &draft, const SandboxDefaults &saved, const QString &token)
{
    return canEdit && (draft != saved || sentValue(token));
}

bool sandboxCanTest(const SandboxDefaults &draft, bool serverHasToken)
{
    // Depends on the token the server holds. One typed but not yet saved doesn't enable the test.
    return draft.cloudflareBridgeURL.has_value() && serverHasToken;
}

RemoteSettingsChange sandboxChange(const SandboxDefaults &draft, const SandboxDefaults &saved, const QString &token)
{
    RemoteSettingsChange change;
    // Follows the gateway's rule: settings and token are staged independently, so either can be
    // saved without the other.
    if (draft != saved)
        change.sandbox = draft;
    if (const auto sent = sentValue(token))
        change.set = std::map<QString, QString>{{cloudflareTokenName, *sent}};
    return change;
}

} // namespace corvane::ServerViewLogic

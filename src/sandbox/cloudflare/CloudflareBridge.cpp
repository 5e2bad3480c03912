/*
 * Turns the configured bridge URL and token into HTTP calls on the sandbox bridge, and a task's
 * hub, project and key into a sandbox name. Settings are checked in fromSettings, and socketURL
 * counts on the scheme check made there. An HTTP call has two steps: request builds it with
 * address, time-out and token, then send runs it and sorts the outcome into a body, an HTTP
 * failure or a transport failure. The calls share the one network client that bridgeSession
 * creates on first use.
 */
#include "sandbox/cloudflare/CloudflareBridge.h"

#include "platform/DeleteLater.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <qcoro/qcoronetworkreply.h>

#include <memory>

namespace corvane {

namespace {

// Qt applies this to silence, not to the whole call: a reply that keeps sending bytes may take
// longer.
constexpr int bridgeTimeoutMs = 300 * 1000;
constexpr qsizetype maxSandboxName = 100;

// Unset and blank settings both come out empty, so callers need a single test.
QString trimmedText(const std::optional<QString> &text)
{
    return text ? text->trimmed() : QString();
}

// A reply body cut to its first bytes as readable text.
QString bodyExcerpt(const QByteArray &body, qsizetype limit)
{
    // The cut counts bytes, so a multi-byte character split at the limit decodes to a replacement
    // character.
    return QString::fromUtf8(body.left(limit)).trimmed();
}

// The host exactly as the user wrote it: the URL parser lower-cases hosts, but only the
// lower-case local names count as a local bridge.
QString hostAsWritten(const QString &urlText)
{
    const qsizetype schemeEnd = urlText.indexOf(QLatin1String("://"));
    if (schemeEnd < 0)
        return {};
    QString authority = urlText.mid(schemeEnd + 3);
    const qsizetype end = authority.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    if (end >= 0)
        authority.truncate(end);
    // Without an "@" the search gives -1, so this keeps the text from position 0.
    authority = authority.mid(authority.lastIndexOf(u'@') + 1);
    // An IPv6 host contains colons itself, so it ends at its bracket: "[::1]:8787" gives "[::1]".
    if (authority.startsWith(u'['))
        return authority.left(authority.indexOf(u']') + 1);
    return authority.left(authority.indexOf(u':') < 0 ? authority.size() : authority.indexOf(u':'));
}

} // namespace

QString CloudflareError::code() const
{
    // There is no default label, so the compiler can warn about a kind that is added but not
    // handled here.
    switch (kind) {
    case Kind::notConfigured:
        return QStringLiteral("cloudflare_not_configured");
    case Kind::http:
        return QStringLiteral("cloudflare_http");
    case Kind::transport:
        break;
    }
    return QStringLiteral("cloudflare_transport");
}

QString CloudflareError::description() const
{
    switch (kind) {
    case Kind::notConfigured:
        return message;
    case Kind::http:
        return QStringLiteral("bridge returned ") + QString::number(status) + QStringLiteral(": ") + message;
    case Kind::transport:
        break;
    }
    return QStringLiteral("bridge connection failed: ") + message;
}

Result<CloudflareBridge, CloudflareError> CloudflareBridge::fromSettings(std::optional<QString> bridgeURL,
                                                                        std::optional<QString> token)
{
    const QString urlText = trimmedText(bridgeURL);
    const QUrl url(urlText, QUrl::StrictMode);
    if (urlText.isEmpty() || !url.isValid() || url.scheme().isEmpty()) {
        return CloudflareError::notConfigured(QStringLiteral(
            "Cloudflare sandbox: set the bridge URL (Settings → Sandbox, or sandbox.cloudflare.bridge_url in corvaned.yaml)."));
    }
    const QString host = hostAsWritten(urlText);
    const bool local = host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost");
    if (url.scheme() != QLatin1String("https") && !(url.scheme() == QLatin1String("http") && local)) {
        return CloudflareError::notConfigured(QStringLiteral(
            "Cloudflare sandbox: the bridge URL must use https:// (http:// only for a local `wrangler dev`)."));
    }
    const QString secret = trimmedText(token);
    // The length is taken after trimming, so surrounding blanks do not count towards the 32.
    if (secret.size() < 32) {
        return CloudflareError::notConfigured(QStringLiteral("Cloudflare sandbox: set ") + QStringLiteral("CORVANE_CLOUDFLARE_TOKEN")
                                              + QStringLiteral(" (the bridge's CORVANE_BRIDGE_TOKEN, 32+ characters) in "
                                                               "Settings → Environment or secrets.env."));
    }
    return CloudflareBridge{url, secret};
}

QUrl CloudflareBridge::joined(const QString &path) const
{
    QUrl url = baseURL;
    // Read in encoded form because setPath parses escapes again: a decoded "%2541" would be "%41"
    // and end up as "A".
    QString prefix = url.path(QUrl::FullyEncoded);
    while (prefix.endsWith(u'/'))
        prefix.chop(1);
    QString tail = path;
    while (tail.startsWith(u'/'))
        tail.remove(0, 1);
    url.setPath(prefix + u'/' + tail, QUrl::TolerantMode);
    return url;
}

QUrl CloudflareBridge::socketURL(const QString &path) const
{
    QUrl url = joined(path);
    url.setScheme(baseURL.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    return url;
}

BridgeRequest CloudflareBridge::request(const QString &path, const QByteArray &method, std::optional<JSONValue> body) const
{
    BridgeRequest built;
    built.request.setUrl(joined(path));
    built.request.setTransferTimeout(bridgeTimeoutMs);
    built.request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    built.method = method;
    if (body) {
        built.body = body->jsonData();
        built.request.setRawHeader("Content-Type", "application/json");
    }
    return built;
}

QCoro::Task<Result<QByteArray, CloudflareError>> CloudflareBridge::send(BridgeRequest request) const
{
    QNetworkAccessManager &session = bridgeSession();
    QNetworkReply *raw = request.body ? session.sendCustomRequest(request.request, request.method, *request.body)
                                      : session.sendCustomRequest(request.request, request.method);
    DeleteLaterPtr<QNetworkReply> reply(raw);
    co_await reply.get();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QByteArray body = reply->readAll();
    // Without a status no HTTP answer arrived, as with a refused connection or a time-out. The
    // status is tested before the reply's error because Qt also sets an error for 4xx and 5xx
    // answers, which should be reported with their code and body.
    if (!status.isValid()) {
        if (reply->error() != QNetworkReply::NoError)
            co_return CloudflareError::transport(reply->errorString());
        co_return CloudflareError::http(0, bodyExcerpt(body, 300));
    }
    const int code = status.toInt();
    if (code < 200 || code > 299)
        co_return CloudflareError::http(code, bodyExcerpt(body, 300));
    co_return body;
}

// An empty list can mean either that nothing was refused or that the call or its parsing failed;
// callers cannot tell which.
QCoro::Task<QStringList> CloudflareBridge::deniedHosts(QString sandbox) const
{
    auto sending = send(request(QStringLiteral("v1/sandboxes/") + sandbox + QStringLiteral("/denied"), "GET"));
    const Result<QByteArray, CloudflareError> reply = co_await sending;
    QStringList hosts;
    if (!reply)
        co_return hosts;
    const std::optional<JSONValue> parsed = JSONValue::parse(QByteArrayView(reply.value()));
    if (!parsed || !parsed->isObject())
        co_return hosts;
    const std::optional<JSONValue> denied = parsed->lookup(QStringLiteral("denied"));
    if (!denied || !denied->isArray())
        co_return hosts;
    for (const JSONValue &element : denied->toArray()) {
        // An unusable element is skipped without losing the others: ["a.example", null] gives just
        // "a.example".
        if (element.isArray() || element.isObject() || element.isNull())
            continue;
        if (std::optional<QString> text = element.stringValue())
            hosts.append(*text);
    }
    co_return hosts;
}

QCoro::Task<> CloudflareBridge::destroySandbox(QString sandbox) const
{
    auto sending = send(request(QStringLiteral("v1/sandboxes/") + sandbox, "DELETE"));
    co_await sending;
}

JSONValue sandboxCreateBody(const QStringList &allow, const QString &hub, bool browser)
{
    JSONValue::Array hosts;
    // With nothing allowed, the body still carries "allow" as an empty array.
    for (const QString &host : allow)
        hosts.append(host);
    return JSONValue{{QStringLiteral("allow"), JSONValue(hosts)},
                     {QStringLiteral("hub"), hub},
                     {QStringLiteral("image"), browser ? QStringLiteral("browser") : QStringLiteral("sandbox")}};
}

QNetworkAccessManager &bridgeSession()
{
    // The application owns the client and deletes it at its end. The QPointer then turns null, so
    // no dangling pointer stays behind in the static.
    static QPointer<QNetworkAccessManager> session;
    if (!session) {
        session = new QNetworkAccessManager(QCoreApplication::instance());
        // Sandboxes live on the user's own bridge: no cookies or cache to keep between calls.
        session->setCookieJar(nullptr);
        // A redirect is not followed, so the bearer token is not sent on to another address; send
        // reports the 3xx as an HTTP failure.
        session->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    return *session;
}

// The run gets its own copy of the bridge and so does not depend on this target's lifetime. The
// same key leads to the same sandbox name each time.
CloudflareRun CloudflareTarget::run(const QString &key) const
{
    return CloudflareRun{std::make_shared<CloudflareBridge>(bridge), cloudflareSandboxName(hub, project, key)};
}

QString cloudflareSandboxName(const QString &hub, const QString &project, const QString &key)
{
    const QString joinedText = hub + u'-' + project + u'-' + key;
    const QString lowered = joinedText.toLower();
    QString name;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, lowered);
    qsizetype start = 0;
    // Walks whole graphemes, so a letter with a combining accent, or an emoji of several code
    // units, becomes one "-" rather than several.
    while (graphemes.toNextBoundary() != -1) {
        const qsizetype end = graphemes.position();
        const QStringView piece = QStringView(lowered).mid(start, end - start);
        const bool plain = piece.size() == 1
            && ((piece[0] >= u'a' && piece[0] <= u'z') || (piece[0] >= u'0' && piece[0] <= u'9') || piece[0] == u'-');
        name += plain ? piece.toString() : QStringLiteral("-");
        start = end;
    }
    // Compared with the text before lower-casing, so a change of case alone also adds the hash:
    // "Hub-app-1" and "hub-app-1" get different names.
    if (name == joinedText && name.size() <= maxSandboxName)
        return name;
    const QString hash =
        QString::fromLatin1(QCryptographicHash::hash(joinedText.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
    // Leaves room for the ending: 91 characters, "-" and 8 digits make 100. A shorter name is kept
    // whole, so "hub-web_app-1" becomes "hub-web-app-1-" and the digits.
    return name.left(maxSandboxName - hash.size() - 1) + u'-' + hash;
}

} // namespace corvane

/*
 * Carries out a sandbox's HTTP request frame against the upstream its route names and returns the
 * reply as frames on the same socket. handleRequest picks the model or tool address from the URL
 * path, swaps the placeholder credential in the headers and hands over to a RelayStreamer, which
 * lives until the upstream reply finishes. Requests that cannot be placed get a refusal built from
 * the same head, body and end frames.
 */
#include "sandbox/cloudflare/CloudflareRelay.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QWebSocket>

namespace corvane {

namespace {

// Qt restarts this timeout whenever bytes move, so a reply may stream for longer than 15 minutes
// as long as data keeps coming.
constexpr int upstreamTimeoutMs = 900 * 1000;
constexpr qsizetype bodySliceBytes = 49152;

// Names are in lower case because handleRequest lowers each name before the lookup. With
// accept-encoding left out, Qt negotiates compression itself and unpacks the reply.
const QSet<QString> &requestDropList()
{
    static const QSet<QString> names = {
        QStringLiteral("host"),        QStringLiteral("connection"),          QStringLiteral("content-length"),
        QStringLiteral("transfer-encoding"), QStringLiteral("accept-encoding"), QStringLiteral("keep-alive"),
        QStringLiteral("proxy-authorization"), QStringLiteral("proxy-connection"), QStringLiteral("te"),
        QStringLiteral("upgrade"),
    };
    return names;
}

// Qt hands over the body already unpacked, so the upstream's length and encoding would no longer
// describe the bytes sent on.
const QSet<QByteArray> &responseDropList()
{
    static const QSet<QByteArray> names = {"content-length", "content-encoding", "transfer-encoding", "connection"};
    return names;
}

// The value a copied header carries upstream, or absent when it must not be sent.
std::optional<QString> swappedHeader(const QString &name, const QString &value,
                                     const std::optional<RelayRoute::Credential> &credential)
{
    if (!value.contains(relayPlaceholderCredential()))
        return value;
    if (!credential)
        return std::nullopt;
    // The whole value is replaced, not just the placeholder within it, and the header's name
    // decides the form: authorization becomes "Bearer " plus the secret, x-api-key the bare
    // secret. The credential's kind is not consulted. Under another name the header is dropped.
    const QString lower = name.toLower();
    if (lower == QLatin1String("authorization"))
        return QStringLiteral("Bearer ") + credential->secret;
    if (lower == QLatin1String("x-api-key"))
        return credential->secret;
    return std::nullopt;
}

QString joinedUpstream(const QUrl &base, const QString &path, const QString &query)
{
    QString text = base.toString(QUrl::FullyEncoded);
    while (text.endsWith(u'/'))
        text.chop(1);
    if (!path.isEmpty())
        text += path.startsWith(u'/') ? path : u'/' + path;
    if (!query.isEmpty())
        text += u'?' + query;
    return text;
}

// Streams one upstream reply back as head, body and end frames, piece by piece as it arrives.
class RelayStreamer final : public QObject
{
public:
    RelayStreamer(QPointer<QWebSocket> socket, QString id, CloudflareRelay::LogCallback log)
        : m_socket(std::move(socket)), m_id(std::move(id)), m_log(std::move(log)), m_client(new QNetworkAccessManager(this))
    {
        // Each exchange has a client of its own: no cookies, no cache, no shared connection
        // limit holding a long streamed reply behind others.
        m_client->setCookieJar(nullptr);
        // A redirect goes back to the sandbox as a reply, so the request with its real key is not
        // repeated at another address.
        m_client->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }

    void start(const QNetworkRequest &request, const QByteArray &method, const std::optional<QByteArray> &body)
    {
        m_reply = body ? m_client->sendCustomRequest(request, method, *body) : m_client->sendCustomRequest(request, method);
        connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] { sendHead(); });
        connect(m_reply, &QNetworkReply::readyRead, this, [this] {
            // The head must precede the first body frame; this does nothing if metaDataChanged has
            // already sent it.
            sendHead();
            sendBody(m_reply->readAll());
        });
        connect(m_reply, &QNetworkReply::finished, this, [this] { finished(); });
    }

private:
    void reply(const JSONValue &frame)
    {
        // Once the socket is gone frames are dropped, while the upstream reply still runs to its
        // end and the streamer is freed as usual.
        if (m_socket)
            m_socket->sendTextMessage(frame.jsonText());
    }

    void sendHead()
    {
        if (m_sentHead)
            return;
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return;
        QList<QPair<QString, QString>> headers;
        for (const auto &[name, value] : m_reply->rawHeaderPairs()) {
            if (!responseDropList().contains(name.toLower()))
                headers.append({QString::fromUtf8(name), QString::fromUtf8(value)});
        }
        m_sentHead = true;
        reply(relayHeadFrame(m_id, status.toInt(), headers));
    }

    void sendBody(const QByteArray &data)
    {
        // A read of 100000 bytes goes out as slices of 49152, 49152 and 1696; an empty read sends
        // no frame.
        for (qsizetype at = 0; at < data.size(); at += bodySliceBytes)
            reply(relayBodyFrame(m_id, data.mid(at, bodySliceBytes)));
    }

    void finished()
    {
        // Qt numbers connection and proxy errors below ContentAccessDenied. A 404 arrives as
        // ContentNotFoundError and closes with an end frame, while RemoteHostClosedError after the
        // head closes with an error frame.
        const QNetworkReply::NetworkError error = m_reply->error();
        // Statuses of 4xx and 5xx come back as errors too; they are replies like any other.
        const bool transportFailure = error != QNetworkReply::NoError
            && (error < QNetworkReply::ContentAccessDenied || error == QNetworkReply::ProtocolFailure);
        if (!m_sentHead && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            sendHead();
        if (!m_sentHead) {
            reply(relayErrorFrame(m_id, m_reply->errorString()));
        } else {
            sendBody(m_reply->readAll());
            if (transportFailure) {
                // The head is out, so the status cannot change any more; an error frame in place
                // of the end tells the bridge to cut the sandbox's reply instead of completing it.
                if (m_log)
                    m_log(LogLevel::Warning, QStringLiteral("action=cloudflare_relay outcome=upstream_failed id=") + m_id
                                                 + QStringLiteral(" reason=") + m_reply->errorString());
                reply(relayErrorFrame(m_id, m_reply->errorString()));
            } else {
                reply(relayEndFrame(m_id));
            }
        }
        m_reply->deleteLater();
        // Nothing else owns the streamer, so it frees itself here, and its network client goes
        // with it as a child.
        deleteLater();
    }

    QPointer<QWebSocket> m_socket;
    QString m_id;
    CloudflareRelay::LogCallback m_log;
    QNetworkAccessManager *m_client;
    QNetworkReply *m_reply = nullptr;
    bool m_sentHead = false;
};

void sendRefusal(const QPointer<QWebSocket> &socket, const QString &id, int status, const QString &message)
{
    if (!socket)
        return;
    socket->sendTextMessage(relayHeadFrame(id, status, {{QStringLiteral("content-type"), QStringLiteral("text/plain")}}).jsonText());
    socket->sendTextMessage(relayBodyFrame(id, (message + u'\n').toUtf8()).jsonText());
    socket->sendTextMessage(relayEndFrame(id).jsonText());
}

} // namespace

bool isUnsafeRelayPath(const QString &encodedPath)
{
    if (encodedPath.contains(u'\\'))
        return true;
    // Splitting leaves no plain slash in a segment, so one found below came out of
    // percent-encoding. "%252e%252e" becomes "%2e%2e" and then "..", which the third round
    // refuses.
    for (const QString &segment : encodedPath.split(u'/')) {
        QByteArray decoded = segment.toUtf8();
        // Percent-encoding can be nested: each round of decoding may reveal another one.
        for (int round = 0; round < 4; ++round) {
            if (decoded == "." || decoded == ".." || decoded.contains('/') || decoded.contains('\\'))
                return true;
            const QByteArray next = QByteArray::fromPercentEncoding(decoded);
            if (next == decoded)
                break;
            decoded = next;
        }
        // Covers the result of the fourth decoding, which the loop itself no longer looks at.
        if (decoded == "." || decoded == ".." || decoded.contains('/') || decoded.contains('\\'))
            return true;
    }
    return false;
}

void CloudflareRelay::handleRequest(const JSONValue &frame, QPointer<QWebSocket> socket)
{
    const std::optional<JSONValue> idValue = frame.lookup(QStringLiteral("id"));
    // Without a scalar id there is nothing to address an answer to, so the frame is dropped in
    // silence.
    if (!idValue || !(idValue->isString() || idValue->isInt() || idValue->isDouble() || idValue->isBool()))
        return;
    const QString id = idValue->stringValue().value_or(QString());
    const QString sandbox = relayFrameText(frame, QStringLiteral("sandbox"));
    const QString urlText = relayFrameText(frame, QStringLiteral("url"));
    const auto routeIt = m_routes.constFind(sandbox);
    const QUrl url(urlText);
    if (sandbox.isEmpty() || routeIt == m_routes.constEnd() || urlText.isEmpty() || !url.isValid()) {
        sendRefusal(socket, id, 403, QStringLiteral("unknown sandbox"));
        return;
    }
    const RelayRoute route = *routeIt;
    const QString path = url.path(QUrl::FullyEncoded);
    const QString query = url.query(QUrl::FullyEncoded);
    std::optional<QString> upstream;
    std::optional<RelayRoute::Credential> credential;
    if ((path == QLatin1String("/model") || path.startsWith(QLatin1String("/model/"))) && route.model) {
        // "/model" and "/tools" both have six characters: "/model/v1/messages" leaves
        // "/v1/messages", and "/model" alone leaves an empty rest, which joins to the bare base.
        const QString rest = path.mid(6);
        // The real key goes with this request: it must stay under the configured base path.
        if (isUnsafeRelayPath(rest)) {
            sendRefusal(socket, id, 400, QStringLiteral("relay path not allowed: ") + path);
            return;
        }
        upstream = joinedUpstream(*route.model, rest, query);
        credential = route.modelCredential;
    } else if (path.startsWith(QLatin1String("/tools/")) && route.tools) {
        // The credential stays empty on this branch, so swappedHeader drops headers holding the
        // placeholder and the model key does not reach the tool server.
        upstream = joinedUpstream(*route.tools, path.mid(6), query);
    }
    const QUrl target = upstream ? QUrl(*upstream, QUrl::StrictMode) : QUrl();
    if (!upstream || !target.isValid()) {
        sendRefusal(socket, id, 404, QStringLiteral("no relay route for ") + path);
        return;
    }
    ++m_relayedRequests;
    Q_EMIT relayedRequestsChanged();

    QNetworkRequest request(target);
    request.setTransferTimeout(upstreamTimeoutMs);
    QMap<QString, QPair<QString, std::optional<QString>>> headers; // lower-cased name -> (name, value)
    for (const auto &[name, value] : relayHeaderPairs(frame.lookup(QStringLiteral("headers")))) {
        const QString lower = name.toLower();
        if (requestDropList().contains(lower))
            continue;
        // Names differing only in case share one entry, and the last one wins. A header that must
        // not be sent is stored without a value, so it also displaces an earlier one of the same
        // name.
        headers.insert(lower, {name, swappedHeader(name, value, credential)});
    }
    for (const auto &[name, value] : std::as_const(headers)) {
        if (value)
            request.setRawHeader(name.toUtf8(), value->toUtf8());
    }
    const QString method = relayFrameText(frame, QStringLiteral("method"));
    const auto decoded = QByteArray::fromBase64Encoding(relayFrameText(frame, QStringLiteral("body")).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    std::optional<QByteArray> body;
    if (decoded && !(*decoded).isEmpty())
        body = *decoded;
    auto *streamer = new RelayStreamer(socket, id, m_log);
    streamer->start(request, method.isEmpty() ? QByteArray("GET") : method.toUtf8(), body);
}

} // namespace corvane

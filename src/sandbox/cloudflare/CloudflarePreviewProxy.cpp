/*
 * Turns loopback ports into doorways to sandbox ports. Opening a route starts a listener; each
 * connection it accepts goes to a tunnel object, which collects the first request head, has it
 * checked and rewritten, connects to the bridge over TCP or TLS, and from then on copies raw bytes
 * both ways. A tunnel takes its own copies of the route's values, so closing a route affects new
 * connections only. Tunnels have no owner and delete themselves once refused, cancelled or
 * finished. Because only the first head is rewritten, ordinary requests are marked to close the
 * connection after one answer.
 */
#include "sandbox/cloudflare/CloudflarePreviewProxy.h"

#include "sandbox/cloudflare/CloudflareRelay.h"

#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <string_view>

#include <sys/socket.h>

namespace corvane {

namespace {

// The head limit. readHead lets one byte more into its buffer, which tells a head that is too long
// from one that just fits.
constexpr qsizetype maxHeadBytes = 65536;
// Serves as read buffer size, as size of one copy step and as the mark above which a destination
// counts as behind.
constexpr qint64 pipeChunkBytes = 262144;
// Grace period for a refused client to close and for the second direction of a tunnel to end after
// the first.
constexpr int finishDelayMs = 10000;

// A header field name: one or more token characters.
bool isFieldName(const QByteArray &name)
{
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    for (const char c : name) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && extra.find(c) == std::string_view::npos)
            return false;
    }
    // The loop accepts an empty name, so it is turned down here.
    return !name.isEmpty();
}

// Gives the lower-case name for comparisons: "Content-Length: 5" becomes "content-length". A line
// without a colon comes back whole.
QByteArray headerName(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    return (colon < 0 ? line : line.left(colon)).trimmed().toLower();
}

// One local connection and its connection to the bridge.
class PreviewTunnel final : public QObject
{
public:
    // Takes over the client socket as a child, so deleting the tunnel deletes the socket too.
    PreviewTunnel(QTcpSocket *client, CloudflareBridge bridge, QString sandbox, int sandboxPort, quint16 localPort)
        : m_client(client), m_bridge(std::move(bridge)), m_sandbox(std::move(sandbox)), m_sandboxPort(sandboxPort),
          m_localPort(localPort)
    {
        m_client->setParent(this);
        // Each side reads no further ahead than this while the other side is behind; the
        // kernel's buffers then hold the sender back.
        m_client->setReadBufferSize(pipeChunkBytes);
        // A disconnect also runs readHead: a client that leaves before its head is complete ends
        // in refuse, which frees the tunnel.
        connect(m_client, &QTcpSocket::readyRead, this, &PreviewTunnel::readHead);
        connect(m_client, &QTcpSocket::disconnected, this, &PreviewTunnel::readHead);
        // Bytes may have arrived before the signals were connected, and no further readyRead is
        // certain to come for them.
        readHead();
    }

private:
    // Answers 400 and lets the tunnel go when the client has disconnected or after the grace
    // period, whichever comes first. The handlers are removed first, as the disconnect would
    // otherwise run readHead and refuse again.
    void refuse()
    {
        m_client->disconnect(this);
        m_client->write(CloudflarePreviewProxy::badRequestAnswer());
        m_client->disconnectFromHost();
        QTimer::singleShot(finishDelayMs, this, [this] { deleteLater(); });
        connect(m_client, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    }

    // Runs on each arrival until the blank line that ends the head is in the buffer. The outcome
    // is a refusal, a wait for more bytes, or the switch to piping.
    void readHead()
    {
        if (m_bridgeSocket)
            return;
        // Asks for no more than still fits: with 65000 bytes buffered, at most 537 more are read.
        m_buffer += m_client->read(maxHeadBytes + 1 - m_buffer.size());
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_buffer.size() > maxHeadBytes || m_client->state() != QAbstractSocket::ConnectedState)
                refuse();
            return;
        }
        const QByteArray head = m_buffer.left(end + 4);
        const std::optional<QByteArray> rewritten = CloudflarePreviewProxy::rewriteRequestHead(
            head, m_bridge.baseURL, m_bridge.token, m_sandbox, m_sandboxPort, m_localPort);
        if (!rewritten) {
            refuse();
            return;
        }
        // Removes the readHead handlers before connectPipe installs its own on the same socket.
        m_client->disconnect(this);
        // Bytes of the body that were read together with the head follow the rewritten head
        // directly.
        const QByteArray first = *rewritten + m_buffer.mid(end + 4);
        m_buffer.clear();
        const bool secure = m_bridge.baseURL.scheme() == QLatin1String("https");
        const QString host = m_bridge.baseURL.host().isEmpty() ? QStringLiteral("localhost") : m_bridge.baseURL.host();
        const quint16 port = quint16(m_bridge.baseURL.port(secure ? 443 : 80));
        if (secure) {
            auto *socket = new QSslSocket(this);
            m_bridgeSocket = socket;
            socket->setReadBufferSize(pipeChunkBytes);
            socket->connectToHostEncrypted(host, port);
        } else {
            m_bridgeSocket = new QTcpSocket(this);
            m_bridgeSocket->setReadBufferSize(pipeChunkBytes);
            m_bridgeSocket->connectToHost(host, port);
        }
        // The socket queues this until the connection, and for https the handshake, is done. It
        // must come before the pipes are set up, so that the head goes out ahead of everything
        // else.
        m_bridgeSocket->write(first);
        connectPipe(m_client, m_bridgeSocket);
        connectPipe(m_bridgeSocket, m_client);
        // What the client sent after its head in a later read goes on as it is.
        pipe(m_client, m_bridgeSocket);
    }

    // Sets up one direction. Arriving data starts a copy, and so does a destination that has
    // drained: bytes left in the source while the destination was behind may bring no new
    // readyRead.
    void connectPipe(QTcpSocket *source, QTcpSocket *destination)
    {
        connect(source, &QTcpSocket::readyRead, this, [this, source, destination] { pipe(source, destination); });
        connect(destination, &QTcpSocket::bytesWritten, this, [this, source, destination] { pipe(source, destination); });
        // Toward TLS, what drains last is the encrypted queue.
        if (auto *secure = qobject_cast<QSslSocket *>(destination))
            connect(secure, &QSslSocket::encryptedBytesWritten, this, [this, source, destination] { pipe(source, destination); });
        connect(source, &QTcpSocket::disconnected, this, [this, source, destination] {
            pipe(source, destination);
            finish(destination);
        });
        // A remote close is the ordinary end of a stream and leaves the other direction running;
        // other errors bring down both sides.
        connect(source, &QAbstractSocket::errorOccurred, this, [this, source, destination](QAbstractSocket::SocketError error) {
            if (error != QAbstractSocket::RemoteHostClosedError) {
                cancel();
                return;
            }
            pipe(source, destination);
            finish(destination);
        });
    }

    // What the destination holds and has not sent: toward TLS also what is already encrypted
    // and waiting, which bytesToWrite leaves out.
    static qint64 queuedFor(QTcpSocket *destination)
    {
        const auto *secure = qobject_cast<QSslSocket *>(destination);
        return destination->bytesToWrite() + (secure ? secure->encryptedBytesToWrite() : 0);
    }

    // Copies what the source has, no faster than the destination takes it.
    void pipe(QTcpSocket *source, QTcpSocket *destination)
    {
        // The mark is tested before a chunk is added, so the queue can pass it by one chunk:
        // 262143 queued bytes still let 262144 more in, after which the loop stops until
        // bytesWritten resumes it.
        while (source->bytesAvailable() > 0 && queuedFor(destination) < pipeChunkBytes) {
            const QByteArray chunk = source->read(pipeChunkBytes);
            // Without this, a read that yields nothing while bytes are reported as available would
            // loop forever.
            if (chunk.isEmpty())
                break;
            if (destination->write(chunk) < 0) {
                cancel();
                return;
            }
        }
    }

    void finish(QTcpSocket *destination)
    {
        // End of stream to the destination: its write side closes once what is queued is out.
        destination->flush();
        // A plain socket with nothing queued is shut down for writing only, so the peer sees the
        // end of the stream while its answer can still be read.
        if (qobject_cast<QSslSocket *>(destination) || destination->bytesToWrite() > 0)
            destination->disconnectFromHost();
        else if (destination->socketDescriptor() >= 0)
            ::shutdown(int(destination->socketDescriptor()), SHUT_WR);
        // Both directions can get here. The first one arms the timer, and the other then has ten
        // seconds before cancel drops whatever is left.
        if (!m_finishing) {
            m_finishing = true;
            QTimer::singleShot(finishDelayMs, this, [this] { cancel(); });
        }
    }

    // Aborting can emit disconnected and so re-enter the pipe handlers; deleteLater keeps the
    // tunnel alive until they have returned.
    void cancel()
    {
        m_client->abort();
        if (m_bridgeSocket)
            m_bridgeSocket->abort();
        deleteLater();
    }

    QTcpSocket *m_client;
    // Null until a head has been accepted; readHead takes a set pointer as the sign that its work
    // is done.
    QTcpSocket *m_bridgeSocket = nullptr;
    CloudflareBridge m_bridge;
    QString m_sandbox;
    int m_sandboxPort;
    quint16 m_localPort;
    // Holds the head while it is collected; emptied once piping starts.
    QByteArray m_buffer;
    bool m_finishing = false;
};

} // namespace

CloudflarePreviewProxy &CloudflarePreviewProxy::shared()
{
    // Created on first use and never deleted, so it does not take part in destruction at exit.
    static CloudflarePreviewProxy *proxy = new CloudflarePreviewProxy();
    return *proxy;
}

CloudflarePreviewProxy::CloudflarePreviewProxy(quint16 firstPort, int count, QObject *parent)
    : QObject(parent), m_firstPort(firstPort), m_count(count)
{
}

CloudflarePreviewProxy::~CloudflarePreviewProxy() = default;

QByteArray CloudflarePreviewProxy::badRequestAnswer()
{
    return QByteArrayLiteral("HTTP/1.1 400 Bad Request\r\nconnection: close\r\ncontent-length: 0\r\n\r\n");
}

std::optional<QString> CloudflarePreviewProxy::open(const CloudflareBridge &bridge, const QString &sandbox, int sandboxPort)
{
    for (int offset = 0; offset < m_count; ++offset) {
        const quint16 port = quint16(m_firstPort + offset);
        if (m_routes.contains(port))
            continue;
        auto *listener = new QTcpServer(this);
        if (!listener->listen(QHostAddress::LocalHost, port)) {
            delete listener;
            continue;
        }
        // Several connections may be waiting by the time the handler runs, so it takes them until
        // none is left.
        connect(listener, &QTcpServer::newConnection, this, [this, listener, port] {
            while (listener->hasPendingConnections())
                accept(listener->nextPendingConnection(), port);
        });
        m_routes.insert(port, Route{bridge, sandbox, sandboxPort, listener});
        return QStringLiteral("http://127.0.0.1:") + QString::number(port) + u'/';
    }
    return std::nullopt;
}

// Looks only at the port of the address. An address without a port, or with one that has no route,
// changes nothing.
void CloudflarePreviewProxy::close(const QString &address)
{
    const int port = QUrl(address).port();
    if (port < 0 || port > 65535)
        return;
    const auto it = m_routes.find(quint16(port));
    if (it == m_routes.end())
        return;
    // Fetched before the erase, which invalidates the iterator.
    QTcpServer *listener = it->listener;
    m_routes.erase(it);
    // Accepted connections belong to their tunnels, not to the listener.
    listener->close();
    listener->deleteLater();
}

void CloudflarePreviewProxy::accept(QTcpSocket *client, quint16 localPort)
{
    const auto it = m_routes.constFind(localPort);
    if (it == m_routes.constEnd()) {
        client->abort();
        client->deleteLater();
        return;
    }
    // Not stored anywhere: the tunnel deletes itself.
    new PreviewTunnel(client, it->bridge, it->sandbox, it->port, localPort);
}

// Works in two passes: the first validates the whole head and notes what it contains, the second
// writes the new one. Nothing is produced until every check has passed.
std::optional<QByteArray> CloudflarePreviewProxy::rewriteRequestHead(const QByteArray &head, const QUrl &bridgeURL,
                                                                     const QString &token, const QString &sandbox,
                                                                     int sandboxPort, quint16 localPort)
{
    // Invalid bytes decode to a replacement character and encode differently, so the round trip
    // exposes them: a lone 0xFF would come back as three bytes.
    const QString text = QString::fromUtf8(head);
    if (text.toUtf8() != head)
        return std::nullopt; // not UTF-8
    QList<QByteArray> lines;
    for (const QByteArray &line : head.split('\n')) {
        QByteArray trimmed = line.endsWith('\r') ? line.chopped(1) : line;
        // A bare carriage return ends a line for some servers and not for others.
        if (trimmed.contains('\r'))
            return std::nullopt;
        if (!trimmed.isEmpty())
            lines.append(trimmed);
    }
    if (lines.isEmpty())
        return std::nullopt;
    // Cuts the request line at the first two gaps: "GET /a HTTP/1.1" gives method, target and
    // version. A line without a version yields two parts and is refused.
    QList<QByteArray> parts;
    const QByteArray requestLine = lines.first();
    qsizetype at = 0;
    while (parts.size() < 2 && at < requestLine.size()) {
        while (at < requestLine.size() && requestLine[at] == ' ')
            ++at;
        const qsizetype space = requestLine.indexOf(' ', at);
        if (space < 0) {
            if (at < requestLine.size())
                parts.append(requestLine.mid(at));
            at = requestLine.size();
            break;
        }
        parts.append(requestLine.mid(at, space - at));
        at = space + 1;
    }
    if (parts.size() == 2 && at < requestLine.size())
        parts.append(requestLine.mid(at));
    if (parts.size() != 3 || !parts[1].startsWith('/'))
        return std::nullopt;
    const QByteArray &target = parts[1];
    for (const char c : target) {
        if (uchar(c) <= 0x20 || uchar(c) == 0x7f)
            return std::nullopt; // white space or a control character
    }
    // The target is appended to the sandbox's own path on the bridge, so a path that climbs upward
    // could reach other bridge routes with the token attached. The query takes no part in path
    // resolution and is left out of the check.
    const qsizetype query = target.indexOf('?');
    if (isUnsafeRelayPath(QString::fromUtf8(query < 0 ? target : target.left(query))))
        return std::nullopt;

    bool upgrade = false;
    bool transferEncoding = false;
    bool contentLength = false;
    std::optional<QByteArray> clientHost;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // A field name is one token right before its colon; "Host :" or a folded line may be
        // read as another header by the server than by this check.
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0 || !isFieldName(lines[i].left(colon)))
            return std::nullopt;
        if (lines[i].toLower().startsWith("upgrade:"))
            upgrade = true;
        const QByteArray name = headerName(lines[i]);
        if (name == "host") {
            if (clientHost)
                return std::nullopt; // two Host headers: no telling which one a server believes
            // Lower-cased, so "LocalHost:7900" matches as well.
            clientHost = lines[i].mid(lines[i].indexOf(':') + 1).trimmed().toLower();
        }
        transferEncoding = transferEncoding || name == "transfer-encoding";
        contentLength = contentLength || name == "content-length";
    }
    // Both: one server may end the body where the other does not, and smuggle a request past it.
    if (transferEncoding && contentLength)
        return std::nullopt;
    const QByteArray portText = QByteArray::number(localPort);
    if (!clientHost || (*clientHost != "127.0.0.1:" + portText && *clientHost != "localhost:" + portText))
        return std::nullopt;

    // With sandbox "box" and port 3000, "GET /a?b=1 HTTP/1.1" becomes "GET
    // /v1/sandboxes/box/port/3000/a?b=1 HTTP/1.1".
    QByteArray rewritten = parts[0] + " /v1/sandboxes/" + sandbox.toUtf8() + "/port/" + QByteArray::number(sandboxPort)
        + target + ' ' + parts[2] + "\r\n";
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray name = headerName(lines[i]);
        // Both are written anew below. Copying them would give the bridge two Host headers, or a
        // client's value next to the real token.
        if (name == "host" || name == "x-corvane-authorization")
            continue;
        // An upgrade needs the client's Connection header to reach the server. Otherwise these
        // give way to "Connection: close", since a second request on the same connection would
        // pass without being rewritten.
        if (!upgrade && (name == "connection" || name == "keep-alive" || name == "proxy-connection"))
            continue;
        rewritten += lines[i] + "\r\n";
    }
    const QString bridgeHost = bridgeURL.host().isEmpty() ? QStringLiteral("localhost") : bridgeURL.host();
    rewritten += "Host: " + bridgeHost.toUtf8();
    if (bridgeURL.port() >= 0)
        rewritten += ':' + QByteArray::number(bridgeURL.port());
    rewritten += "\r\nX-Corvane-Authorization: " + token.toUtf8() + "\r\n";
    if (!upgrade)
        rewritten += "Connection: close\r\n";
    rewritten += "\r\n";
    return rewritten;
}

} // namespace corvane

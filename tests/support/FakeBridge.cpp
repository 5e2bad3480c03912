/*
 * Serves HTTP, WebSocket and preview traffic through one listening port. A connection is peeked at
 * until its head is complete, then either passed to a WebSocket server that does no listening of
 * its own or read in full and answered as one HTTP exchange. Exec sockets replay a script or run a
 * local program whose paths are mapped into the sandbox's folder. Programs reach the relay through
 * an HTTP entrance on the same port: the request waits under an id until frames on the relay
 * socket answer it. Signals drive the work, so nothing is answered unless the event loop turns.
 */
#include "support/FakeBridge.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

namespace corvane::test {

namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;

struct ParsedHead
{
    QByteArray method;
    QByteArray target;
    QByteArray version;
    Headers headers;

    // Names match in any case and the first of repeated headers wins. A missing header gives an
    // empty value, which the callers treat like an empty one.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &pair : headers) {
            if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
                return pair.second;
        }
        return {};
    }
};

// Splits at the line feed and trims the carriage return off. The request line must have exactly
// three parts, or there is no result; a later line without a name before its colon is skipped,
// which also covers the blank lines that end the head.
std::optional<ParsedHead> parseHead(const QByteArray &head)
{
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty())
        return std::nullopt;
    const QList<QByteArray> parts = lines.first().trimmed().split(' ');
    if (parts.size() != 3)
        return std::nullopt;
    ParsedHead parsed{parts[0], parts[1], parts[2], {}};
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            parsed.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return parsed;
}

// Writes a whole reply and ends the connection, so a socket carries one exchange.
// disconnectFromHost() still sends the bytes waiting to be written before it closes.
void answer(QTcpSocket *socket, int status, const QByteArray &body, const QByteArray &type = "application/json")
{
    socket->write("HTTP/1.1 " + QByteArray::number(status) + " Fake\r\ncontent-type: " + type
                  + "\r\ncontent-length: " + QByteArray::number(body.size()) + "\r\nconnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
}

} // namespace

FakeBridge::FakeBridge(const QString &pathPrefix, QObject *parent)
    : QObject(parent), m_prefix(pathPrefix)
{
    m_sockets = new QWebSocketServer(QStringLiteral("fake-bridge"), QWebSocketServer::NonSecureMode, this);
    m_sockets->setMaxPendingConnections(64);
    connect(m_sockets, &QWebSocketServer::newConnection, this, [this] {
        // One signal may stand for several finished handshakes, so the queue is emptied each time.
        while (QWebSocket *socket = m_sockets->nextPendingConnection())
            handleSocket(socket);
    });
    // m_port is still 0 here, so the system picks a free port; later restarts ask for that same
    // one.
    restart();
}

FakeBridge::~FakeBridge()
{
    for (const QPointer<QWebSocket> &socket : execSockets) {
        if (socket)
            socket->abort();
    }
    // Signals are cut first, or the wait would run the finished handler on a bridge that is being
    // torn down. The wait comes before m_root is destroyed, so that programs have normally ended
    // when their folders are removed.
    for (QProcess *process : findChildren<QProcess *>()) {
        process->disconnect();
        process->kill();
        process->waitForFinished(2000);
    }
}

QUrl FakeBridge::baseURL() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:") + QString::number(m_port) + m_prefix);
}

quint16 FakeBridge::port() const
{
    return m_port;
}

// m_port is kept for restart(). HTTP sockets taken from the server are its children and go with it
// when the deferred deletion runs.
void FakeBridge::stop()
{
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
}

bool FakeBridge::restart()
{
    // Frees the port first, since a listener still open would make listen() on it fail.
    stop();
    m_server = new QTcpServer(this);
    if (!m_server->listen(QHostAddress::LocalHost, m_port))
        return false;
    m_port = m_server->serverPort();
    connect(m_server, &QTcpServer::newConnection, this, &FakeBridge::onConnection);
    return true;
}

// mkpath() succeeds on folders that exist, so calling this again for a sandbox gives the same root
// with its files untouched.
QString FakeBridge::sandboxRoot(const QString &sandbox)
{
    const QString root = m_root.path() + u'/' + sandbox;
    for (const char *folder : {"/workspace", "/home/node", "/tmp"})
        QDir().mkpath(root + QLatin1String(folder));
    return root;
}

QString FakeBridge::hostPath(const QString &sandbox, const QString &sandboxPath)
{
    return mapText(sandbox, sandboxPath);
}

QString FakeBridge::mapText(const QString &sandbox, QString text)
{
    // A sandbox has a root of its own, so its /tmp too: the app puts what it uploads at fixed
    // names there, and one shared folder of this machine would mix the uploads of every sandbox
    // of every test process running at the time. A path is mapped only where it begins, as a
    // whole name: /var/tmp and /workspaces are this machine's.
    static const QRegularExpression mapped(
        QStringLiteral("http://198\\.18\\.0\\.1|(?<![\\w.~/-])(?:/workspace|/home/node|/tmp)(?![\\w.~-])"));
    const QString root = sandboxRoot(sandbox);
    QString result;
    qsizetype last = 0;
    auto matches = mapped.globalMatch(text);
    while (matches.hasNext()) {
        const auto match = matches.next();
        result += QStringView(text).mid(last, match.capturedStart() - last);
        const QString found = match.captured();
        if (found.startsWith(QLatin1String("http")))
            result += QStringLiteral("http://127.0.0.1:") + QString::number(m_port) + QStringLiteral("/sandbox-relay/") + sandbox;
        else
            result += root + found;
        last = match.capturedEnd();
    }
    result += QStringView(text).mid(last);
    return result;
}

// With the prefix "/bridge", "/bridge/v1/health" gives "v1/health". A path without the prefix is
// taken too and loses only its leading slashes.
QString FakeBridge::stripPrefix(const QString &path) const
{
    QString rest = path;
    if (!m_prefix.isEmpty() && rest.startsWith(m_prefix))
        rest = rest.mid(m_prefix.size());
    while (rest.startsWith(u'/'))
        rest.remove(0, 1);
    return rest;
}

void FakeBridge::onConnection()
{
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        auto check = [this, socket] {
            // Runs again on every readyRead until enough has arrived. Peeking leaves the bytes in
            // place, because the WebSocket server has to read the handshake from the socket
            // itself.
            const QByteArray seen = socket->peek(socket->bytesAvailable());
            const qsizetype end = seen.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = seen.left(end + 4);
            const std::optional<ParsedHead> parsed = parseHead(head);
            if (!parsed) {
                socket->disconnect(this);
                answer(socket, 400, {});
                return;
            }
            if (parsed->header("upgrade").toLower() == "websocket") {
                const QString path = stripPrefix(QUrl(QString::fromUtf8(parsed->target)).path());
                // From here the bytes belong to someone else: left connected, this check would run
                // on every later WebSocket frame. Only connections to the bridge are cut; the
                // deleteLater one has the socket as its receiver and stays.
                socket->disconnect(this);
                // Refused before the handshake, so the client sees an HTTP status and not a socket
                // that opens and closes.
                if (parsed->header("authorization") != "Bearer " + token.toUtf8()) {
                    socket->read(socket->bytesAvailable());
                    answer(socket, 401, "unauthorized", "text/plain");
                } else if (path == QLatin1String("v1/relay") && refuseRelay) {
                    socket->read(socket->bytesAvailable());
                    answer(socket, 503, "relay refused", "text/plain");
                } else {
                    m_sockets->handleConnection(socket);
                }
                return;
            }
            // A missing length reads as 0, so a request without a body goes on at once. With a
            // head of 120 bytes and a length of 30, the check returns until 150 bytes are there.
            const qsizetype length = parsed->header("content-length").toLongLong();
            if (seen.size() < head.size() + length)
                return;
            socket->disconnect(this);
            socket->read(head.size());
            const QByteArray body = socket->read(length);
            handleHttp(socket, head, body);
        };
        connect(socket, &QTcpSocket::readyRead, this, check);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

// The order of the branches matters. The relay entrance comes first and asks for no token, since
// programs in a sandbox call it; the preview tunnel reads the token from its own header; the
// remaining paths need the bearer token. Only those last ones are recorded in calls.
void FakeBridge::handleHttp(QTcpSocket *socket, const QByteArray &head, const QByteArray &body)
{
    // onConnection() has already parsed this same head, so there is a result to dereference.
    const ParsedHead parsed = *parseHead(head);
    const QUrl target(QString::fromUtf8(parsed.target));
    // The encoded form keeps an escaped slash as %2F, so it can't split a path segment in the
    // matches below.
    const QString rawPath = target.path(QUrl::FullyEncoded);
    if (rawPath.startsWith(QLatin1String("/sandbox-relay/"))) {
        const QString rest = rawPath.mid(int(strlen("/sandbox-relay/")));
        // A call to the bare relay address has no slash after the sandbox; its target then becomes
        // "/".
        const qsizetype slash = rest.indexOf(u'/');
        const QString sandbox = rest.left(slash);
        const QByteArray sandboxTarget = slash < 0 ? QByteArray("/") : parsed.target.mid(parsed.target.indexOf(sandbox.toUtf8()) + sandbox.size());
        relayFromSandbox(socket, sandbox, parsed.method, sandboxTarget, parsed.headers, body);
        return;
    }
    const QString path = stripPrefix(rawPath);
    static const QRegularExpression preview(QStringLiteral("^v1/sandboxes/([^/]+)/port/(\\d+)(/.*)?$"));
    if (const auto match = preview.match(path); match.hasMatch()) {
        // The tunnel's token has a header of its own, which leaves the authorization header to the
        // previewed server. It is taken out of the request below, while the others are passed on
        // as they came.
        if (parsed.header("x-corvane-authorization") != token.toUtf8()) {
            answer(socket, 401, "unauthorized", "text/plain");
            return;
        }
        // The tunnel: the request goes on to the port with the sandbox path taken off.
        const QByteArray prefix = "/v1/sandboxes/" + match.captured(1).toUtf8() + "/port/" + match.captured(2).toUtf8();
        QByteArray rewritten = parsed.method + ' ' + parsed.target.mid(prefix.size()) + ' ' + parsed.version + "\r\n";
        for (const auto &header : parsed.headers) {
            if (header.first.compare("x-corvane-authorization", Qt::CaseInsensitive) != 0)
                rewritten += header.first + ": " + header.second + "\r\n";
        }
        rewritten += "\r\n" + body;
        auto *upstream = new QTcpSocket(socket);
        connect(upstream, &QTcpSocket::connected, upstream, [upstream, rewritten, socket] {
            upstream->write(rewritten);
            // Later client bytes are forwarded as they arrive. What came in while the upstream was
            // still connecting gets no new readyRead, so the line after this sends it at once.
            connect(socket, &QTcpSocket::readyRead, upstream, [socket, upstream] { upstream->write(socket->readAll()); });
            upstream->write(socket->readAll());
        });
        connect(upstream, &QTcpSocket::readyRead, socket, [socket, upstream] { socket->write(upstream->readAll()); });
        connect(upstream, &QTcpSocket::disconnected, socket, [socket] { socket->disconnectFromHost(); });
        // A port nobody listens on shows to the client as a connection closed without any HTTP
        // reply.
        connect(upstream, &QTcpSocket::errorOccurred, socket, [socket] { socket->disconnectFromHost(); });
        upstream->connectToHost(QHostAddress::LocalHost, quint16(match.captured(2).toUInt()));
        return;
    }
    // Recorded before the token check, so a test also finds the calls that were answered with 401.
    calls.append({parsed.method, path.toUtf8(), parsed.header("authorization"), body});
    if (parsed.header("authorization") != "Bearer " + token.toUtf8()) {
        answer(socket, 401, "{\"error\":\"unauthorized\"}");
        return;
    }
    if (path == QLatin1String("v1/health")) {
        answer(socket, 200, "{\"ok\":true}");
        return;
    }
    static const QRegularExpression sandboxPath(QStringLiteral("^v1/sandboxes/([^/]+)(/denied)?$"));
    const auto match = sandboxPath.match(path);
    if (!match.hasMatch()) {
        answer(socket, 404, "{\"error\":\"not found\"}");
        return;
    }
    const QString sandbox = match.captured(1);
    const bool denied = !match.captured(2).isEmpty();
    if (parsed.method == "POST" && !denied) {
        // A refused create leaves the sandbox out of the set and makes no folder.
        if (createRefusal) {
            answer(socket, createRefusal->first, createRefusal->second);
            return;
        }
        sandboxes.insert(sandbox);
        sandboxRoot(sandbox);
        answer(socket, 200, "{\"ok\":true}");
    } else if (parsed.method == "GET" && denied) {
        answer(socket, 200, deniedReplies.value(sandbox, deniedReply));
    } else if (parsed.method == "DELETE" && !denied) {
        // Only the name is removed: the folder and its files stay, and a sandbox created again
        // under that name finds them.
        sandboxes.remove(sandbox);
        answer(socket, 200, {});
    } else {
        answer(socket, 405, "{\"error\":\"method\"}");
    }
}

void FakeBridge::handleSocket(QWebSocket *socket)
{
    // Takes the socket over from the WebSocket server. Its token and, for a relay, refuseRelay
    // were checked before the handshake.
    socket->setParent(this);
    const QUrl url = socket->requestUrl();
    const QString path = stripPrefix(url.path());
    if (path == QLatin1String("v1/relay")) {
        // The newest relay socket replaces the one before. Waiting exchanges are kept by id and
        // not by socket, so a reply that comes over the new one still reaches its client.
        if (m_relay)
            m_relay->abort();
        m_relay = socket;
        relayHub = QUrlQuery(url).queryItemValue(QStringLiteral("hub"));
        ++relayConnections;
        connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
            const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
            relayFrames.append(frame);
            const QString id = frame.value(QStringLiteral("id")).toString();
            // Ids the test made up for pushed frames have no client here, and a client that hung
            // up leaves a null pointer; such frames are only recorded.
            if (QPointer<QTcpSocket> client = m_sandboxExchanges.value(id)) {
                const QString type = frame.value(QStringLiteral("type")).toString();
                if (type == QLatin1String("head")) {
                    QByteArray head = "HTTP/1.1 " + QByteArray::number(frame.value(QStringLiteral("status")).toInt()) + " Relayed\r\n";
                    for (const QJsonValue &pair : frame.value(QStringLiteral("headers")).toArray())
                        head += pair.toArray().at(0).toString().toUtf8() + ": " + pair.toArray().at(1).toString().toUtf8() + "\r\n";
                    // The length isn't known when the head frame arrives, so the body goes out in
                    // chunks, each behind its size in hexadecimal: 26 bytes are announced as "1a".
                    client->write(head + "transfer-encoding: chunked\r\nconnection: close\r\n\r\n");
                } else if (type == QLatin1String("body")) {
                    const QByteArray data = QByteArray::fromBase64(frame.value(QStringLiteral("data")).toString().toLatin1());
                    client->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
                } else if (type == QLatin1String("end")) {
                    client->write("0\r\n\r\n");
                    client->disconnectFromHost();
                    m_sandboxExchanges.remove(id);
                } else if (type == QLatin1String("error")) {
                    answer(client, 502, frame.value(QStringLiteral("message")).toString().toUtf8(), "text/plain");
                    m_sandboxExchanges.remove(id);
                }
            }
            // Comes after the frame is stored and passed on, so a test woken by it finds the frame
            // in relayFrames.
            Q_EMIT relayFrameReceived();
        });
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        return;
    }
    static const QRegularExpression execPath(QStringLiteral("^v1/sandboxes/([^/]+)/exec$"));
    const auto match = execPath.match(path);
    if (!match.hasMatch()) {
        socket->close(QWebSocketProtocol::CloseCodeBadOperation);
        return;
    }
    const QString sandbox = match.captured(1);
    execSockets.append(socket);
    // The handlers keep an index because execs may move its items as it grows. Entries must
    // therefore not be removed while their sockets are open.
    const int index = int(execs.size());
    execs.append({sandbox, {}, {}});
    // Shared, as a lambda can't change its own copies. It tells the first text, which is the start
    // frame, from the later ones, which are recorded.
    auto started = std::make_shared<bool>(false);
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket, sandbox, index, started](const QString &text) {
        if (!*started) {
            *started = true;
            execs[index].start = QJsonDocument::fromJson(text.toUtf8()).object();
            startExec(socket, sandbox, execs[index].start, index);
            return;
        }
        execs[index].received.append("text:" + text.toUtf8());
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, index](const QByteArray &data) { execs[index].received.append(data); });
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
}

void FakeBridge::startExec(QWebSocket *socket, const QString &sandbox, const QJsonObject &start, int execIndex)
{
    // A script without a value lets the program run for real. An empty list is a value: nothing is
    // sent, nothing runs and the socket stays open.
    if (execScript) {
        if (std::optional<QList<Frame>> frames = execScript(sandbox, start)) {
            for (const Frame &frame : *frames) {
                if (!sendExecFrame(socket, frame))
                    return;
            }
            return;
        }
    }
    QStringList argv;
    for (const QJsonValue &word : start.value(QStringLiteral("argv")).toArray())
        argv.append(mapText(sandbox, word.toString()));
    if (argv.isEmpty()) {
        sendExecFrame(socket, Frame::error(QStringLiteral("empty argv")));
        return;
    }
    auto *process = new QProcess(this);
    // Starts from this process's environment, so programs are found on its PATH; variables of the
    // start frame override it, with their values mapped but not their names.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QJsonObject env = start.value(QStringLiteral("env")).toObject();
    for (auto it = env.begin(); it != env.end(); ++it)
        environment.insert(it.key(), mapText(sandbox, it.value().toString()));
    process->setProcessEnvironment(environment);
    const QString cwd = mapText(sandbox, start.value(QStringLiteral("cwd")).toString(QStringLiteral("/workspace")));
    // A program can't start in a folder that doesn't exist, so a working directory never used
    // before is made first.
    QDir().mkpath(cwd);
    process->setWorkingDirectory(cwd);
    // The socket may be cut and deleted while the program runs. The program isn't stopped by that;
    // its output just has nowhere to go any more.
    QPointer<QWebSocket> guarded(socket);
    connect(process, &QProcess::readyReadStandardOutput, this, [process, guarded] {
        if (guarded)
            sendExecFrame(guarded, Frame::output(1, process->readAllStandardOutput()));
    });
    connect(process, &QProcess::readyReadStandardError, this, [process, guarded] {
        if (guarded)
            sendExecFrame(guarded, Frame::output(2, process->readAllStandardError()));
    });
    connect(process, &QProcess::finished, this, [process, guarded](int code, QProcess::ExitStatus status) {
        if (guarded) {
            // Output not yet read is sent ahead of the exit frame, which has to be the last. The
            // checks for empty avoid a frame holding nothing but its stream byte.
            const QByteArray out = process->readAllStandardOutput();
            if (!out.isEmpty())
                sendExecFrame(guarded, Frame::output(1, out));
            const QByteArray err = process->readAllStandardError();
            if (!err.isEmpty())
                sendExecFrame(guarded, Frame::output(2, err));
            // A program ended by a signal has no exit code of its own, so 143 is reported
            // whichever signal it was, a kill with 9 included.
            sendExecFrame(guarded, Frame::exit(status == QProcess::CrashExit ? 128 + 15 : code));
        }
        process->deleteLater();
    });
    connect(process, &QProcess::errorOccurred, this, [process, guarded](QProcess::ProcessError error) {
        // A program that fails to start emits no finished signal, so the error frame and the
        // deletion have to come from here. After a crash finished does follow, and that handler
        // does both.
        if (error == QProcess::FailedToStart && guarded) {
            sendExecFrame(guarded, Frame::error(process->errorString()));
            process->deleteLater();
        }
    });
    // Input frames arrive only after the start frame, so the process is there to take them.
    connect(socket, &QWebSocket::binaryMessageReceived, process, [process](const QByteArray &data) { process->write(data); });
    // "eof" closes the program's standard input once what was written has gone out. A kill with
    // signal 9 can't be caught by the program; a kill with any other number becomes a polite
    // request to terminate.
    connect(socket, &QWebSocket::textMessageReceived, process, [process](const QString &text) {
        const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
        const QString type = frame.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("eof"))
            process->closeWriteChannel();
        else if (type == QLatin1String("kill") && frame.value(QStringLiteral("signal")).toInt() == 9)
            process->kill();
        else if (type == QLatin1String("kill"))
            process->terminate();
    });
    Q_UNUSED(execIndex);
    // Started last, with all handlers connected, so that neither a failed start nor early output
    // is missed.
    process->start(argv.first(), argv.mid(1));
}

// Turns a program's HTTP request into a relay frame and leaves its socket open; the relay handler
// writes the reply when frames with the same id come back. The counter is never reset, so the ids
// x1, x2 and so on don't repeat within a bridge.
void FakeBridge::relayFromSandbox(QTcpSocket *socket, const QString &sandbox, const QByteArray &method,
                                  const QByteArray &target, const Headers &headers, const QByteArray &body)
{
    if (!m_relay) {
        answer(socket, 502, "no relay connected", "text/plain");
        return;
    }
    const QString id = QStringLiteral("x") + QString::number(++m_nextExchange);
    QJsonArray pairs;
    for (const auto &header : headers)
        pairs.append(QJsonArray{QString::fromUtf8(header.first), QString::fromUtf8(header.second)});
    QJsonObject frame{{"type", "request"},
                      {"id", id},
                      {"sandbox", sandbox},
                      {"url", QStringLiteral("http://198.18.0.1") + QString::fromUtf8(target)},
                      {"method", QString::fromUtf8(method)},
                      {"headers", pairs}};
    // Base64, since a JSON string can't hold arbitrary bytes; an empty body leaves the key out.
    if (!body.isEmpty())
        frame.insert(QStringLiteral("body"), QString::fromLatin1(body.toBase64()));
    m_sandboxExchanges.insert(id, socket);
    m_relay->sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

bool FakeBridge::relayConnected() const
{
    // The pointer clears only when the socket's deferred deletion runs, so the state is checked as
    // well: just after a cut it is still set.
    return m_relay && m_relay->state() == QAbstractSocket::ConnectedState;
}

// Without a relay socket the frame is dropped silently, so a test should wait for relayConnected()
// first.
void FakeBridge::pushRelayFrame(const QJsonObject &frame)
{
    if (m_relay)
        m_relay->sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

void FakeBridge::pushRelayText(const QByteArray &utf8, bool asData)
{
    if (!m_relay)
        return;
    // Bytes that aren't valid UTF-8 arrive unchanged only as data; the text path replaces them
    // while converting.
    if (asData)
        m_relay->sendBinaryMessage(utf8);
    else
        m_relay->sendTextMessage(QString::fromUtf8(utf8));
}

void FakeBridge::dropRelay()
{
    // Cuts the connection without a closing handshake, as a lost network would.
    if (m_relay)
        m_relay->abort();
}

QList<QJsonObject> FakeBridge::relayReplies(const QString &id) const
{
    QList<QJsonObject> replies;
    for (const QJsonObject &frame : relayFrames) {
        if (frame.value(QStringLiteral("id")).toString() == id)
            replies.append(frame);
    }
    return replies;
}

QByteArray FakeBridge::relayReplyBody(const QString &id) const
{
    QByteArray body;
    // Each frame is decoded on its own, because each may end in padding: "YQ==" and "Yg==" give
    // "ab", which the two texts joined before decoding would not reliably do.
    for (const QJsonObject &frame : relayReplies(id)) {
        if (frame.value(QStringLiteral("type")).toString() == QLatin1String("body"))
            body += QByteArray::fromBase64(frame.value(QStringLiteral("data")).toString().toLatin1());
    }
    return body;
}

} // namespace corvane::test

/*
 * Imitates a server daemon on the loopback interface, over plain HTTP or TLS, and makes the
 * certificates for it with the openssl program. Incoming bytes go from accept to readFrom, which
 * passes WebSocket upgrades to m_webSockets and cuts everything else into requests; routeOrHold
 * then answers each one or parks it in m_held. Publishing a mirror or transcript meets those
 * parked requests: it answers a waiting one or leaves the body in m_queued for the next.
 * Everything runs from Qt signals without locks, so the owning thread must keep its event loop
 * turning.
 */
#include "support/FakeServerDaemon.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace corvane::test {

namespace {

// Blocks for up to 30 seconds. A program that cannot be started also ends in the false branch,
// because waitForFinished then returns false.
bool runOpenssl(const QStringList &arguments)
{
    QProcess process;
    // openssl writes its errors to standard error; merging the channels brings them into the
    // warning below.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        qWarning("openssl %s failed: %s", qPrintable(arguments.join(QLatin1Char(' '))), process.readAll().constData());
        return false;
    }
    return true;
}

std::optional<TestCertificate> loadCertificate(const QString &certificateFile, const QString &keyFile)
{
    QFile certificate(certificateFile);
    QFile key(keyFile);
    if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        return std::nullopt;
    TestCertificate out;
    out.certificate = QSslCertificate(certificate.readAll(), QSsl::Pem);
    // The key type has to be named when loading, and it matches the rsa:2048 keys generated below.
    out.key = QSslKey(key.readAll(), QSsl::Rsa, QSsl::Pem);
    out.certificateFile = certificateFile;
    out.keyFile = keyFile;
    // Unreadable PEM data raises no error in the constructors but leaves null objects, so it is
    // checked here.
    if (out.certificate.isNull() || out.key.isNull())
        return std::nullopt;
    return out;
}

// TLS clients check the host against these names rather than the common name. The IP entry is the
// one that url() needs.
const QString loopbackNames = QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost");

// Codes not listed get the word "Status". Clients go by the number, so the phrase only has to be
// present.
QByteArray reasonFor(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    default: return "Status";
    }
}

ScriptedResponse errorAnswer(int status, const char *code, const char *message)
{
    return ScriptedResponse::json(QJsonObject{{"error", QJsonObject{{"code", code}, {"message", message}}}}, status);
}

} // namespace

QString TestCertificate::fingerprint() const
{
    const QByteArray digest = QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha256);
    QStringList pairs;
    // char may be signed, so without the uchar cast a byte such as 0xAB would be formatted as a
    // negative number. Padding to two digits turns 10 into "0A"; the 32 bytes of the digest give
    // 32 pairs.
    for (const char byte : digest)
        pairs << QStringLiteral("%1").arg(uchar(byte), 2, 16, QLatin1Char('0')).toUpper();
    return pairs.join(QLatin1Char(':'));
}

// Writes <name>.crt and <name>.key into dir, which must exist. The key is stored without a
// passphrase (-nodes), as loadCertificate gives none, and the certificate is valid for two days,
// so it should be made afresh for each test run.
std::optional<TestCertificate> TestCertificate::selfSigned(const QString &dir, const QString &name)
{
    const QString cert = dir + QLatin1Char('/') + name + QStringLiteral(".crt");
    const QString key = dir + QLatin1Char('/') + name + QStringLiteral(".key");
    if (!runOpenssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                     QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert,
                     QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                     QStringLiteral("/CN=") + name, QStringLiteral("-addext"), loopbackNames}))
        return std::nullopt;
    return loadCertificate(cert, key);
}

// Differs from selfSigned in its extensions: it is marked as a CA that may sign certificates,
// which clients require of an issuer, and it carries no loopback names, so it does not fit as the
// daemon's own certificate.
std::optional<TestCertificate> TestCertificate::authority(const QString &dir, const QString &name)
{
    const QString cert = dir + QLatin1Char('/') + name + QStringLiteral(".crt");
    const QString key = dir + QLatin1Char('/') + name + QStringLiteral(".key");
    if (!runOpenssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                     QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert,
                     QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                     QStringLiteral("/CN=Test Root ") + name, QStringLiteral("-addext"),
                     QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                     QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")}))
        return std::nullopt;
    return loadCertificate(cert, key);
}

// Makes a key and a signing request, then has the issuer sign it. openssl reads the issuer from
// its files and not from the loaded objects, so those files must still be on disk.
std::optional<TestCertificate> TestCertificate::issuedBy(const TestCertificate &issuer, const QString &dir,
                                                         const QString &name)
{
    const QString cert = dir + QLatin1Char('/') + name + QStringLiteral(".crt");
    const QString key = dir + QLatin1Char('/') + name + QStringLiteral(".key");
    const QString csr = dir + QLatin1Char('/') + name + QStringLiteral(".csr");
    const QString ext = dir + QLatin1Char('/') + name + QStringLiteral(".ext");
    QFile extFile(ext);
    if (!extFile.open(QIODevice::WriteOnly))
        return std::nullopt;
    // The extensions come from a file because "x509 -req" does not take them over from the request
    // by default. Without them the certificate would lack the loopback names.
    extFile.write(loopbackNames.toUtf8() + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    // Closing flushes the text to disk before openssl opens the file.
    extFile.close();
    // The second command needs the request file written by the first, and the || skips it when the
    // first one failed.
    if (!runOpenssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                     QStringLiteral("-keyout"), key, QStringLiteral("-out"), csr, QStringLiteral("-subj"),
                     QStringLiteral("/CN=") + name})
        || !runOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr, QStringLiteral("-CA"),
                        issuer.certificateFile, QStringLiteral("-CAkey"), issuer.keyFile, QStringLiteral("-CAcreateserial"),
                        QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("2"),
                        QStringLiteral("-extfile"), ext}))
        return std::nullopt;
    return loadCertificate(cert, key);
}

FakeServerDaemon::FakeServerDaemon(std::optional<TestCertificate> tls, QObject *parent)
    : QObject(parent)
    , m_webSockets(new QWebSocketServer(QStringLiteral("fake-daemon"), QWebSocketServer::NonSecureMode, this))
    , m_tls(tls.has_value())
    , m_certificate(std::move(tls))
{
    // The parameter has been moved from, so the code below reads m_certificate. The WebSocket
    // server stays in non-secure mode even with TLS, because it does not listen itself: it is
    // handed connections whose encryption this server already takes care of.
    if (m_tls) {
        auto *server = new QSslServer(this);
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(m_certificate->certificate);
        config.setPrivateKey(m_certificate->key);
        // Clients are not asked for a certificate of their own.
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        server->setSslConfiguration(config);
        server->setHandshakeTimeout(5000);
        // Counts handshakes that begin, so a client that then rejects the certificate is included.
        connect(server, &QSslServer::startedEncryptionHandshake, this, [this] { ++m_handshakes; });
        m_server = server;
    } else {
        m_server = new QTcpServer(this);
    }
    // With TLS this signal comes once a connection is encrypted and queued, while newConnection
    // can come before the handshake is done. The loop drains the queue, as one signal may stand
    // for several connections.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *socket = m_server->nextPendingConnection())
            accept(socket);
    });
    // Port 0 lets the system pick a free one, so that parallel tests do not collide; port() tells
    // which it was.
    m_server->listen(QHostAddress::LocalHost, 0);
    connect(m_webSockets, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket *socket = m_webSockets->nextPendingConnection()) {
            // The index is the order of connection. Closed sockets stay in the list, so the index
            // captured below and the one given to sendToExec keep pointing at the same channel.
            const int index = int(m_execSockets.size());
            m_execSockets.append(socket);
            m_execMessages.append(QStringList{});
            connect(socket, &QWebSocket::textMessageReceived, this, [this, index, socket](const QString &text) {
                m_execMessages[index].append(text);
                // The start text is the caller's own object; only later texts are control frames.
                if (m_execMessages[index].size() == 1)
                    return;
                // Text that is not a JSON object becomes an empty object, matches no type and is
                // merely recorded.
                const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
                // Answers as a shell reports a process ended by a signal: signal 15 gives exit
                // code 143.
                if (frame.value(QStringLiteral("type")).toString() == QLatin1String("kill"))
                    sendExecFrame(socket, ExecFrame::exit(128 + frame.value(QStringLiteral("signal")).toInt()));
            });
            // Binary messages go into the same list as texts, so a channel's messages stay in the
            // order they came.
            connect(socket, &QWebSocket::binaryMessageReceived, this,
                    [this, index](const QByteArray &bytes) { m_execMessages[index].append(QString::fromUtf8(bytes)); });
        }
    });
}

// abort() drops the connections at once, without a closing handshake, and does so while the
// members that the signal handlers use still exist.
FakeServerDaemon::~FakeServerDaemon()
{
    for (QWebSocket *socket : std::as_const(m_execSockets))
        socket->abort();
}

quint16 FakeServerDaemon::port() const
{
    return m_server->serverPort();
}

QString FakeServerDaemon::url() const
{
    return (m_tls ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:")) + QString::number(port());
}

// Registering the same method and path again replaces the earlier handler. The path may include a
// query, in which case it matches only that exact target.
void FakeServerDaemon::on(const QByteArray &method, const QByteArray &path, ResponseHandler handler)
{
    m_routes.insert(method + ' ' + path, std::move(handler));
}

void FakeServerDaemon::on(const QByteArray &method, const QByteArray &path, const ScriptedResponse &response)
{
    on(method, path, [response](const RecordedRequest &) { return response; });
}

// Compares the path without its query, so "/a?x=1" is found under "/a". The result is in order of
// arrival.
QList<RecordedRequest> FakeServerDaemon::requests(const QByteArray &method, const QByteArray &path) const
{
    QList<RecordedRequest> out;
    for (const RecordedRequest &request : m_requests) {
        if (request.method == method && request.path == path)
            out.append(request);
    }
    return out;
}

// Waits by running the event loop, which is what lets the daemon read and answer meanwhile; a
// plain sleep would stop it. The count covers all requests recorded so far, not just new ones, and
// leaves out WebSocket upgrades.
bool FakeServerDaemon::waitForRequests(qsizetype count, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return m_requests.size() >= count; }, timeoutMs);
}

void FakeServerDaemon::accept(QTcpSocket *socket)
{
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
    // Parked requests of a closed connection must go before the socket is deleted, or answerHeld
    // would later write to a dangling pointer. Walking backwards keeps removeAt from shifting
    // entries that are still to be checked.
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        m_buffers.remove(socket);
        for (qsizetype i = m_held.size() - 1; i >= 0; --i) {
            if (m_held[i].second == socket)
                m_held.removeAt(i);
        }
        socket->deleteLater();
    });
    // Data may have arrived before readyRead was connected. No signal would come for it, and the
    // request would sit unread.
    if (socket->bytesAvailable() > 0)
        readFrom(socket);
}

void FakeServerDaemon::readFrom(QTcpSocket *socket)
{
    // Upgrades go to the WebSocket server untouched, so it reads the handshake itself.
    const QByteArray peeked = socket->peek(8192);
    // Peeking leaves the bytes in the socket. Once bytes have been moved into m_buffers the
    // WebSocket server could no longer see them, so only a socket without a buffer takes this way.
    const qsizetype headEnd = peeked.indexOf("\r\n\r\n");
    if (headEnd >= 0 && !m_buffers.contains(socket) && peeked.toLower().contains("upgrade: websocket")) {
        RecordedRequest request;
        // Splitting at the newline leaves a carriage return on each line, which trimmed() removes.
        // value() gives an empty string for a missing part, so a malformed request line does not
        // index out of range.
        const QList<QByteArray> lines = peeked.left(headEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        request.path = request.target.left(request.target.indexOf('?') < 0 ? request.target.size() : request.target.indexOf('?'));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
        }
        // Upgrades are kept apart from ordinary requests, so requests() does not list them.
        m_execRequests.append(request);
        // Must come before the handover. Otherwise readFrom would go on taking bytes meant for the
        // WebSocket server, and the disconnected handler would delete a socket that server now
        // owns.
        disconnect(socket, nullptr, this, nullptr);
        m_webSockets->handleConnection(socket);
        return;
    }

    // Creates the buffer on first use, which also marks the socket as an ordinary HTTP connection.
    // One read may bring half a request or several, so the loop takes out complete ones and leaves
    // the rest for the next readyRead.
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        RecordedRequest request;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        request.version = first.value(2);
        const qsizetype q = request.target.indexOf('?');
        request.path = q < 0 ? request.target : request.target.left(q);
        // Stays 0 without a Content-Length header, so the request is then taken to have no body.
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = lines[i].left(colon).trimmed();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.toLower() == "content-length")
                length = value.toLongLong();
        }
        // The 4 is the blank line that ends the head. With a head of 100 bytes and a length of 20,
        // 124 bytes must be there; until then nothing is removed, and the head is parsed again on
        // the next read.
        if (buffer.size() < end + 4 + length)
            return;
        request.body = buffer.mid(end + 4, length);
        buffer.remove(0, end + 4 + length);
        // Tests running beside this one look for a browser's DevTools endpoint on ports they chose
        // earlier; one of them can be ours by now. No server path starts so: not ours to record.
        if (request.path.startsWith("/json/")) {
            // Aborting runs the disconnected handler, which removes the entry that `buffer` refers
            // to, so the function has to return without touching it again.
            socket->abort();
            return;
        }
        // Recorded before routing, so requests that match no route or get parked are seen by the
        // tests as well.
        m_requests.append(request);
        routeOrHold(socket, request);
    }
}

void FakeServerDaemon::routeOrHold(QTcpSocket *socket, const RecordedRequest &request)
{
    // The exact target wins over the bare path: for "GET /a?x=1" a route with that query is tried
    // first, then "GET /a".
    ResponseHandler handler = m_routes.value(request.method + ' ' + request.target);
    if (!handler)
        handler = m_routes.value(request.method + ' ' + request.path);
    const ScriptedResponse response = handler ? handler(request)
                                      : m_fallbackOK ? ScriptedResponse::text("")
                                                     : ScriptedResponse::text("no route", 404);
    // Parked under the path without its query, which is the key answerHeld looks for. The client
    // keeps waiting until an answer comes or it disconnects.
    if (response.behavior == ScriptedResponse::Behavior::Stall) {
        m_held.append({request.path, socket});
        return;
    }
    if (response.delayMs > 0) {
        // The socket is the timer's context, so if it is deleted before the delay is over, the
        // answer is dropped instead of being written to it.
        QTimer::singleShot(response.delayMs, socket, [this, socket, response] { answer(socket, response); });
        return;
    }
    answer(socket, response);
}

// Leaves the connection open for further requests, so the client can find the end of the body only
// by its length. A type or length set by the response is kept; the defaults fill in only what is
// absent.
void FakeServerDaemon::answer(QTcpSocket *socket, const ScriptedResponse &response)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonFor(response.status) + "\r\n";
    bool hasType = false;
    bool hasLength = false;
    for (const auto &[name, value] : response.headers) {
        head += name + ": " + value + "\r\n";
        hasType = hasType || name.toLower() == "content-type";
        hasLength = hasLength || name.toLower() == "content-length";
    }
    if (!hasType && !response.body.isEmpty())
        head += "Content-Type: application/json\r\n";
    if (!hasLength)
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    head += "\r\n";
    socket->write(head + response.body);
}

// Answers one request per call, the one parked longest on that path. It leaves the list before the
// answer is written, so it cannot be answered twice. False means that nobody was waiting.
bool FakeServerDaemon::answerHeld(const QByteArray &path, const ScriptedResponse &response)
{
    for (qsizetype i = 0; i < m_held.size(); ++i) {
        if (m_held[i].first == path) {
            QTcpSocket *socket = m_held.takeAt(i).second;
            answer(socket, response);
            return true;
        }
    }
    return false;
}

int FakeServerDaemon::heldCount(const QByteArray &path) const
{
    int count = 0;
    for (const auto &held : m_held)
        count += held.first == path ? 1 : 0;
    return count;
}

// Makes the order of publishing and asking irrelevant: a waiting request gets the body at once,
// otherwise the body waits for the next one. Queued bodies are not merged; two published in a row
// take two requests to fetch.
void FakeServerDaemon::queueOrAnswer(const QByteArray &path, const QByteArray &body)
{
    if (!answerHeld(path, ScriptedResponse::jsonText(body)))
        m_queued[path].append(body);
}

void FakeServerDaemon::installDaemon()
{
    installDaemon(Account{});
}

// The handlers read m_account when a request comes instead of copying it, so calling this again
// changes what they accept and report at once.
void FakeServerDaemon::installDaemon(const Account &account)
{
    m_account = account;
    const auto signedIn = [this](const RecordedRequest &request) {
        return request.header("Authorization") == "Bearer " + m_account.token.toUtf8();
    };
    // Wraps a handler so that it runs only with the account's token; any other request gets a 401
    // first.
    const auto guarded = [this, signedIn](ResponseHandler handler) -> ResponseHandler {
        return [signedIn, handler](const RecordedRequest &request) {
            if (!signedIn(request))
                return errorAnswer(401, "unauthenticated", "sign in again");
            return handler(request);
        };
    };
    on("POST", "/auth/login", [this](const RecordedRequest &request) {
        const QJsonObject body = request.json().object();
        // Name and password are checked before the code, so a wrong password gives
        // "bad_credentials" whatever code comes with it.
        if (body.value("username").toString() != m_account.username
            || body.value("password").toString() != m_account.password)
            return errorAnswer(401, "bad_credentials", "wrong user name or password");
        if (!m_account.totp.isEmpty()) {
            // A missing code and a wrong one get different answers, so a client can first ask for
            // the code and later say that it was wrong. An account with an empty totp skips this
            // step.
            if (!body.contains("totp"))
                return errorAnswer(401, "totp_required", "enter the code from your authenticator");
            if (body.value("totp").toString() != m_account.totp)
                return errorAnswer(401, "totp_invalid", "that code is not valid");
        }
        return ScriptedResponse::json(QJsonObject{{"token", m_account.token}, {"role", m_account.role}});
    });
    on("POST", "/auth/logout", ScriptedResponse::text("", 204));
    on("GET", "/api/v1/whoami", guarded([this](const RecordedRequest &) {
           return ScriptedResponse::json(QJsonObject{{"username", m_account.username}, {"role", m_account.role}});
       }));
    on("GET", "/api/v1/projects", guarded([this](const RecordedRequest &) {
           // Built anew for each request, so a later setProjects shows in the next answer.
           QJsonArray list;
           for (const auto &[name, source] : std::as_const(m_projects))
               list.append(QJsonObject{{"name", name}, {"source", source}});
           return ScriptedResponse::json(QJsonObject{{"projects", list}});
       }));
}

// Replaces the list but only ever adds routes: the mirror route of a project no longer listed
// stays. Encoding the name keeps it a single path segment, as "a b" becomes "a%20b", and requests
// are matched in that encoded form.
void FakeServerDaemon::setProjects(const QList<QPair<QString, QString>> &projects)
{
    m_projects = projects;
    for (const auto &[name, source] : projects) {
        Q_UNUSED(source)
        const QByteArray path = "/api/v1/projects/" + QUrl::toPercentEncoding(name) + "/mirror";
        // Keeps a handler that is already there, including one a test registered itself.
        if (m_routes.contains("GET " + path))
            continue;
        on("GET", path, [this, path](const RecordedRequest &request) {
            if (request.header("Authorization") != "Bearer " + m_account.token.toUtf8())
                return errorAnswer(401, "unauthenticated", "sign in again");
            // The other half of queueOrAnswer: the oldest queued body goes out first, and with
            // none left the request is parked until publishMirror is called.
            QList<QByteArray> &queue = m_queued[path];
            if (!queue.isEmpty())
                return ScriptedResponse::jsonText(queue.takeFirst());
            return ScriptedResponse::stall();
        });
    }
}

// The path must be built just as in setProjects, since it is the key for parked requests and
// queued bodies alike. A mirror published before its project is set waits in the queue until the
// route exists.
void FakeServerDaemon::publishMirror(const QString &project, const QByteArray &envelope)
{
    queueOrAnswer("/api/v1/projects/" + QUrl::toPercentEncoding(project) + "/mirror", envelope);
}

void FakeServerDaemon::publishTranscript(const QString &project, const QString &issueId, const QByteArray &answer)
{
    const QByteArray path = "/api/v1/projects/" + QUrl::toPercentEncoding(project) + "/running/"
                            + QUrl::toPercentEncoding(issueId) + "/transcript";
    // The route comes into being with the first publication for this issue. Until then such a
    // request gets the fallback answer instead of being parked.
    if (!m_routes.contains("GET " + path)) {
        on("GET", path, [this, path](const RecordedRequest &) {
            QList<QByteArray> &queue = m_queued[path];
            if (!queue.isEmpty())
                return ScriptedResponse::jsonText(queue.takeFirst());
            return ScriptedResponse::stall();
        });
    }
    queueOrAnswer(path, answer);
}

// Looks at each socket's state, because closed channels remain in the list.
int FakeServerDaemon::openExecChannels() const
{
    int open = 0;
    for (const QWebSocket *socket : m_execSockets)
        open += socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    return open;
}

// An index without a channel is ignored, so a test must wait for the connection before it sends.
void FakeServerDaemon::sendToExec(int index, const ExecFrame &frame)
{
    if (index >= 0 && index < m_execSockets.size())
        sendExecFrame(m_execSockets[index], frame);
}

} // namespace corvane::test

/*
 * Plays the server side of HTTP/1.1 for tests, answering from scripted routes and keeping a record
 * of what came in. An Engine accepts sockets and gives each a Connection, which gathers bytes in a
 * buffer, parses one request at a time, records it, announces it, looks up its answer and writes
 * that out. Routes, records and the connection count sit in a State shared by server, engine and
 * connections; a mutex guards it, apart from the atomic count. The engine runs either on the
 * creating thread or on its own, so calls that touch sockets must reach it on the serving thread.
 */
#include "support/ScriptedHttpServer.h"

#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <atomic>

namespace corvane::test {

namespace {

// Compares names without regard to case, as HTTP header names require, so a scripted
// "content-length" also counts as Content-Length.
bool hasHeader(const HttpHeaders &headers, const QByteArray &name)
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto &pair) {
        return pair.first.compare(name, Qt::CaseInsensitive) == 0;
    });
}

} // namespace

// ---- RecordedRequest ----------------------------------------------------------------------------

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    // With repeated headers the first one received wins; the later ones can still be read from the
    // list itself.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    // An absent header and one sent with an empty value look the same here; hasHeader() tells them
    // apart.
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    // The qualified name is needed: inside the class, a plain hasHeader would find this member and
    // hide the free function.
    return corvane::test::hasHeader(headers, name);
}

QUrlQuery RecordedRequest::query() const
{
    // Splits at the first '?': for "/a?x=1" the mark is 2 and the query is built from "x=1". A
    // target without '?' gives an empty query.
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? QUrlQuery() : QUrlQuery(QString::fromUtf8(target.mid(mark + 1)));
}

QJsonDocument RecordedRequest::json() const
{
    return QJsonDocument::fromJson(body);
}

// ---- ScriptedResponse ---------------------------------------------------------------------------

ScriptedResponse ScriptedResponse::json(const QJsonValue &value, int status)
{
    if (value.isObject())
        return jsonText(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact), status);
    // Scalars are valid JSON bodies too, but QJsonDocument only wraps objects and arrays.
    const QByteArray wrapped = QJsonDocument(value.isArray() ? value.toArray() : QJsonArray{value})
                                   .toJson(QJsonDocument::Compact);
    // A scalar was wrapped in an array to be serialized, so its brackets come off again: 5 becomes
    // "[5]", then "5".
    return jsonText(value.isArray() ? wrapped : wrapped.mid(1).chopped(1), status);
}

ScriptedResponse ScriptedResponse::jsonText(const QByteArray &text, int status)
{
    return ScriptedResponse{.status = status, .body = text, .headers = {{"Content-Type", "application/json"}}};
}

ScriptedResponse ScriptedResponse::text(const QByteArray &body, int status)
{
    return ScriptedResponse{.status = status, .body = body, .headers = {{"Content-Type", "text/plain; charset=utf-8"}}};
}

// Status and body keep their defaults and are not sent: handle() returns before anything is
// serialized.
ScriptedResponse ScriptedResponse::stall()
{
    return ScriptedResponse{.behavior = Behavior::Stall};
}

// Takes the response by value and changes that copy, so the caller's response can still be used
// whole elsewhere. A negative afterBytes leaves the cutting point to send(), which knows the size
// of the head.
ScriptedResponse ScriptedResponse::cut(ScriptedResponse response, qsizetype afterBytes)
{
    response.behavior = Behavior::Cut;
    response.cutAfterBytes = afterBytes;
    return response;
}

// Works on a copy, as withHeader() does, so that one base response can serve several routes and
// calls can be chained.
ScriptedResponse ScriptedResponse::delayed(int ms) const
{
    ScriptedResponse copy = *this;
    copy.delayMs = ms;
    return copy;
}

ScriptedResponse ScriptedResponse::withHeader(const QByteArray &name, const QByteArray &value) const
{
    ScriptedResponse copy = *this;
    // Appends without replacing: a name that is already there goes out twice, in the order added.
    copy.headers.append({name, value});
    return copy;
}

// ---- Wire format --------------------------------------------------------------------------------

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // A status outside the table still goes out with its own number; just the phrase is generic.
    default: return "Status";
    }
}

// Builds the whole response as bytes, head first. Cut responses go through here too and are
// shortened afterwards by send().
QByteArray serializeResponse(const ScriptedResponse &response, bool headRequest, bool closeAfter)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    // A scripted Content-Length is kept even when it differs from the body's size, so a test can
    // announce more bytes than it sends.
    if (!hasHeader(response.headers, "Content-Length"))
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (closeAfter && !hasHeader(response.headers, "Connection"))
        out += "Connection: close\r\n";
    out += "\r\n";
    // A HEAD answer keeps the Content-Length of the body it leaves out, as the client would see it
    // for a GET.
    if (!headRequest)
        out += response.body;
    return out;
}

enum class ParseStatus { Incomplete, Complete, Malformed };

// The outcome of one attempt to parse the buffer. The status starts as Incomplete, so returning
// early without setting it means "wait for more bytes". `consumed` counts from the start of the
// buffer and has a meaning just for Complete.
struct ParseResult
{
    ParseStatus status = ParseStatus::Incomplete;
    RecordedRequest request;
    qsizetype consumed = 0;
    // Set once the blank line after the headers has arrived, even if the body has not; process()
    // needs this to answer an Expect header in time.
    bool headComplete = false;
    bool expectsContinue = false;
};

// 1 MiB (1,048,576 bytes): a buffer that grows past this without the end of a head is treated as
// malformed instead of being collected further.
constexpr qsizetype maxHeadBytes = 1 << 20;

// Decodes a chunked body starting at `from`; returns the position after the last chunk's trailer,
// or -1 when more bytes are needed, or -2 when the framing is broken.
qsizetype decodeChunked(const QByteArray &buffer, qsizetype from, QByteArray &body)
{
    // Worked example: in "5\r\nhello\r\n0\r\n\r\n" from 0, the size line ends at 1 and data starts
    // at 3. The next size line starts at 3 + 5 + 2 = 10, the zero chunk moves on to 13, and the
    // empty line there gives 15, the full length.
    qsizetype pos = from;
    for (;;) {
        const qsizetype lineEnd = buffer.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return -1;
        QByteArray sizeText = buffer.mid(pos, lineEnd - pos);
        // Chunk extensions are dropped: "5;name=x" is read as size 5.
        if (const qsizetype semicolon = sizeText.indexOf(';'); semicolon >= 0)
            sizeText.truncate(semicolon);
        bool ok = false;
        // Sizes are hexadecimal, so "1a" means 26 bytes. An empty or non-numeric size line breaks
        // the framing.
        const qlonglong size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0)
            return -2;
        pos = lineEnd + 2;
        if (size == 0) {
            // Trailer fields end with an empty line.
            for (;;) {
                const qsizetype end = buffer.indexOf("\r\n", pos);
                if (end < 0)
                    return -1;
                const bool empty = end == pos;
                pos = end + 2;
                if (empty)
                    return pos;
            }
        }
        // Waits for the data and its closing line break together, so that the check below does not
        // take a break still on its way for a broken one.
        if (buffer.size() < pos + size + 2)
            return -1;
        if (buffer.mid(pos + size, 2) != "\r\n")
            return -2;
        // Chunks decoded before a later -1 stay in `body`. That does no harm, because
        // parseRequest() starts each attempt with a fresh request.
        body += buffer.mid(pos, size);
        pos += size + 2;
    }
}

// Keeps no state between calls: each attempt starts again at the front of the buffer, and the
// caller removes bytes once a request is complete. For "\r\nGET /a HTTP/1.1\r\n\r\n", start is 2,
// the head ends at 17, and 21 bytes are consumed, the stray line break included.
ParseResult parseRequest(const QByteArray &buffer)
{
    ParseResult result;
    qsizetype start = 0;
    while (buffer.mid(start, 2) == "\r\n") // stray line breaks between requests are allowed
        start += 2;
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n", start);
    if (headEnd < 0) {
        result.status = buffer.size() > maxHeadBytes ? ParseStatus::Malformed : ParseStatus::Incomplete;
        return result;
    }
    result.headComplete = true;
    const QList<QByteArray> lines = buffer.mid(start, headEnd - start).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    // The request line must be exactly three parts with single spaces between them, and the target
    // must start with '/'. Other target forms, such as the "*" of OPTIONS, therefore count as
    // malformed.
    if (requestLine.size() != 3 || requestLine[0].isEmpty() || !requestLine[1].startsWith('/')
        || !requestLine[2].startsWith("HTTP/")) {
        result.status = ParseStatus::Malformed;
        return result;
    }
    RecordedRequest &request = result.request;
    request.method = requestLine[0];
    request.target = requestLine[1];
    request.version = requestLine[2];
    const qsizetype mark = request.target.indexOf('?');
    request.path = mark < 0 ? request.target : request.target.left(mark);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Splitting at '\n' leaves a '\r' on the header lines except the last, whose line break
        // belongs to the end of the head.
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const qsizetype colon = line.indexOf(':');
        // Rejects a line without a colon (-1) as well as one with an empty name (0).
        if (colon <= 0) {
            result.status = ParseStatus::Malformed;
            return result;
        }
        request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    result.expectsContinue = request.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0;

    const qsizetype bodyStart = headEnd + 4;
    // Checked before Content-Length, so chunked framing decides where the body ends when a request
    // carries both.
    if (request.header("Transfer-Encoding").toLower().contains("chunked")) {
        const qsizetype end = decodeChunked(buffer, bodyStart, request.body);
        if (end == -2)
            result.status = ParseStatus::Malformed;
        else if (end >= 0)
            result.status = ParseStatus::Complete;
        // May be -1 or -2 here, which is no count of bytes; process() reads it for Complete alone.
        result.consumed = end;
        return result;
    }
    // Without a Content-Length the body is empty and the request ends with its head.
    qlonglong length = 0;
    if (request.hasHeader("Content-Length")) {
        bool ok = false;
        length = request.header("Content-Length").toLongLong(&ok);
        if (!ok || length < 0) {
            result.status = ParseStatus::Malformed;
            return result;
        }
    }
    // The status is still Incomplete, but headComplete is set, which lets process() send 100
    // Continue while the body is outstanding.
    if (buffer.size() < bodyStart + length)
        return result;
    request.body = buffer.mid(bodyStart, length);
    result.status = ParseStatus::Complete;
    result.consumed = bodyStart + length;
    return result;
}

// HTTP/1.0 closes unless the client asks for keep-alive; later versions stay open unless it asks
// for close.
bool wantsClose(const RecordedRequest &request)
{
    const QByteArray connection = request.header("Connection").toLower();
    if (request.version == "HTTP/1.0")
        return !connection.contains("keep-alive");
    return connection.contains("close");
}

// Answers either from its queue or, when a handler is set, from that. A route without a handler
// must have a non-empty queue, since answerFor() takes an element from it unchecked.
struct Route
{
    QByteArray method;
    QByteArray path; // with "?query" when the route is for one query only
    QList<ScriptedResponse> queue;
    // Index of the response to give next; it stops at the last one, which then repeats.
    qsizetype next = 0;
    ResponseHandler handler;
};

} // namespace

// ---- Shared state -------------------------------------------------------------------------------

struct ScriptedHttpServer::State
{
    mutable QMutex mutex;
    std::vector<Route> routes;
    ResponseHandler fallback;
    QList<RecordedRequest> requests;
    // Atomic instead of guarded by the mutex: connections change it on the serving thread while a
    // test may read it from another.
    std::atomic<int> openConnections{0};

    qsizetype record(const RecordedRequest &request)
    {
        QMutexLocker locker(&mutex);
        requests.append(request);
        // The index of the new record, which requestReceived passes on; it is taken under the same
        // lock as the append, so it matches.
        return requests.size() - 1;
    }

    // Picks the answer in two stages: under the lock it finds the route and takes a queued
    // response or copies the handler, then it runs that copy unlocked. The copy stays valid even
    // if the route is replaced or cleared meanwhile.
    ScriptedResponse answerFor(const RecordedRequest &request)
    {
        ResponseHandler handler;
        {
            QMutexLocker locker(&mutex);
            const auto find = [&](const QByteArray &path) -> Route * {
                for (Route &route : routes) {
                    if (route.method == request.method && route.path == path)
                        return &route;
                }
                return nullptr;
            };
            // A route for the exact query wins over the route for the bare path.
            Route *match = request.target != request.path ? find(request.target) : nullptr;
            if (!match)
                match = find(request.path);
            if (match && !match->handler) {
                const qsizetype index = match->next;
                // With three queued responses the indexes given are 0, 1, 2, 2 and so on.
                if (match->next < match->queue.size() - 1)
                    ++match->next;
                return match->queue.at(index);
            }
            // The fallback may be empty, in which case the warning and the 404 below are the
            // answer.
            handler = match ? match->handler : fallback;
        }
        // Handlers run unlocked so that they may call back into the server.
        if (handler)
            return handler(request);
        qWarning("ScriptedHttpServer: no route for %s %s", request.method.constData(), request.target.constData());
        return ScriptedResponse::text("no scripted route for " + request.method + ' ' + request.target + '\n', 404);
    }
};

// ---- Connections --------------------------------------------------------------------------------

// One accepted socket: reads requests one at a time and answers them in order.
class ScriptedHttpServer::Connection : public QObject
{
public:
    using Recorder = std::function<void(qsizetype)>;

    Connection(QTcpSocket *socket, std::shared_ptr<State> state, Recorder onRecorded, QObject *parent)
        : QObject(parent)
        , m_socket(socket)
        , m_state(std::move(state))
        , m_onRecorded(std::move(onRecorded))
    {
        // Takes the socket over from the QTcpServer that created it, so the two are destroyed
        // together.
        m_socket->setParent(this);
        ++m_state->openConnections;
        connect(m_socket, &QTcpSocket::readyRead, this, [this] {
            // A read may bring part of a request or several at once, so bytes are gathered first
            // and process() decides what is complete. They are gathered while an answer is
            // pending, too.
            m_buffer += m_socket->readAll();
            process();
        });
        connect(m_socket, &QTcpSocket::disconnected, this, [this] { finish(); });
        connect(m_socket, &QTcpSocket::errorOccurred, this, [this] {
            // An error that leaves the socket in another state does not end the connection here.
            if (m_socket->state() == QAbstractSocket::UnconnectedState)
                finish();
        });
    }

    // Covers a connection destroyed with its engine while still open; after finish() the count has
    // already gone down and markClosed() does nothing.
    ~Connection() override { markClosed(); }

    void abort()
    {
        // Set first so that no buffered request is started any more. Aborting the socket can
        // already lead to finish() through its disconnected signal; the second call is then
        // without effect.
        m_busy = true;
        m_socket->abort();
        finish();
    }

private:
    // Takes the connection off the count exactly once, however many of the ways to end it come
    // together. True for the call that did so.
    bool markClosed()
    {
        if (m_finished)
            return false;
        m_finished = true;
        --m_state->openConnections;
        return true;
    }

    void finish()
    {
        if (markClosed())
            deleteLater();
    }

    // Takes requests from the buffer until one is incomplete, an answer is pending or the
    // connection closes. Requests sent back to back are thus answered in order, without waiting
    // for another readyRead.
    void process()
    {
        while (!m_busy && !m_finished) {
            ParseResult parsed = parseRequest(m_buffer);
            if (parsed.status == ParseStatus::Incomplete) {
                // The client is holding its body back until told to go on. The flag keeps the
                // interim answer to one per request, though the head is parsed again with each new
                // piece of body; a request that arrived whole skips it.
                if (parsed.headComplete && parsed.expectsContinue && !m_continueSent) {
                    m_continueSent = true;
                    m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
                }
                return;
            }
            if (parsed.status == ParseStatus::Malformed) {
                // After broken framing the start of the next request cannot be found, so the
                // connection answers 400 and closes. The request is not recorded.
                m_busy = true;
                m_socket->write(serializeResponse(ScriptedResponse::text("malformed request\n", 400), false, true));
                m_socket->disconnectFromHost();
                return;
            }
            m_buffer.remove(0, parsed.consumed);
            m_continueSent = false;
            handle(parsed.request);
        }
    }

    void handle(const RecordedRequest &request)
    {
        // Recorded and announced before the answer is looked up, so stalled and unmatched requests
        // are counted too, and a slot called directly can still change the routes for this very
        // request.
        m_onRecorded(m_state->record(request));
        const ScriptedResponse response = m_state->answerFor(request);
        if (response.behavior == ScriptedResponse::Behavior::Stall) {
            // Stays set until the connection ends, so later requests on it are left in the buffer,
            // neither recorded nor answered.
            m_busy = true;
            return;
        }
        const bool head = request.method == "HEAD";
        const bool close = wantsClose(request);
        if (response.delayMs <= 0) {
            send(response, head, close);
            return;
        }
        // Holds back requests that arrive during the delay, which keeps the answers in order. The
        // timer is tied to this object and does not fire once it is destroyed.
        m_busy = true;
        QTimer::singleShot(response.delayMs, this, [this, response, head, close] {
            // Cleared before send(), which may set it again to close; process() then takes up what
            // arrived during the delay, or stops at once.
            m_busy = false;
            send(response, head, close);
            process();
        });
    }

    void send(const ScriptedResponse &response, bool head, bool close)
    {
        const QByteArray bytes = serializeResponse(response, head, close);
        if (response.behavior == ScriptedResponse::Behavior::Cut) {
            const qsizetype headSize = bytes.indexOf("\r\n\r\n") + 4;
            // By default the cut falls in the middle of the body: with a body of 10 bytes, the
            // head and 5 bytes go out. The head still announces all 10, so the client can tell
            // that the rest is missing. A given afterBytes counts from the start of the response
            // and can fall within the head.
            const qsizetype cutAt = response.cutAfterBytes >= 0 ? response.cutAfterBytes
                                                                : headSize + response.body.size() / 2;
            m_socket->write(bytes.left(cutAt));
            m_busy = true;
            // Closes after the pending bytes are written, unlike abort(), which drops them.
            m_socket->disconnectFromHost();
            return;
        }
        m_socket->write(bytes);
        if (close) {
            // Keeps process() from starting another request while the socket is closing.
            m_busy = true;
            m_socket->disconnectFromHost();
        }
    }

    QTcpSocket *m_socket;
    // Shared ownership matters at the end: the server's own reference goes before its child
    // objects do, and a connection destroyed then still counts itself down in the state.
    std::shared_ptr<State> m_state;
    Recorder m_onRecorded;
    QByteArray m_buffer;
    bool m_busy = false;     // an answer is pending (delayed or stalled) or the connection is closing
    bool m_continueSent = false;
    bool m_finished = false;
};

// Owns the listening socket and the connections; lives on the serving thread.
class ScriptedHttpServer::Engine : public QObject
{
public:
    Engine(std::shared_ptr<State> state, ScriptedHttpServer *owner)
        : m_state(std::move(state))
        , m_owner(owner)
    {
    }

    quint16 listen(quint16 port)
    {
        // Created here and not in the constructor, so that the listening socket belongs to the
        // thread that serves it.
        m_server = new QTcpServer(this);
        if (!m_server->listen(QHostAddress::LocalHost, port)) {
            qWarning("ScriptedHttpServer: cannot listen: %s", qPrintable(m_server->errorString()));
            // 0 stands for "not listening" and becomes the server's port, which isListening()
            // tests.
            return 0;
        }
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket *socket = m_server->nextPendingConnection()) {
                new Connection(socket, m_state, [this](qsizetype index) { Q_EMIT m_owner->requestReceived(index); }, this);
            }
        });
        // Asked of the socket, because with port 0 the system chose the number.
        return m_server->serverPort();
    }

    void closeAll()
    {
        // Connection has no meta-object of its own, so findChildren cannot tell it apart.
        for (QObject *child : children()) {
            // The listening socket is a child as well and is skipped by the cast. abort() defers
            // the deletion, so the list does not change during the loop.
            if (auto *connection = dynamic_cast<Connection *>(child))
                connection->abort();
        }
    }

private:
    std::shared_ptr<State> m_state;
    ScriptedHttpServer *m_owner;
    QTcpServer *m_server = nullptr;
};

// ---- ScriptedHttpServer -------------------------------------------------------------------------

ScriptedHttpServer::ScriptedHttpServer(ThreadMode mode, QObject *parent)
    : ScriptedHttpServer(mode, quint16(0), parent)
{
}

ScriptedHttpServer::ScriptedHttpServer(ThreadMode mode, quint16 port, QObject *parent)
    : QObject(parent)
    , m_state(std::make_shared<State>())
{
    // Created without a parent, since an object with a parent cannot be moved to another thread;
    // the mode then decides who deletes it.
    m_engine = new Engine(m_state, this);
    if (mode == ThreadMode::CurrentThread) {
        m_engine->setParent(this);
        m_port = m_engine->listen(port);
        return;
    }
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("ScriptedHttpServer"));
    m_engine->moveToThread(m_thread);
    // Deletes the engine, with its sockets, on the thread it lives on as that thread ends.
    connect(m_thread, &QThread::finished, m_engine, &QObject::deleteLater);
    m_thread->start();
    // Waits for the result, so m_port is set before the constructor returns and before another
    // thread can read it.
    QMetaObject::invokeMethod(m_engine, [this, port] { m_port = m_engine->listen(port); }, Qt::BlockingQueuedConnection);
}

// The thread must have ended before its QThread is destroyed as a child. wait() has no time limit,
// so a handler still running there has to return first. In the other mode the engine is simply
// deleted as a child.
ScriptedHttpServer::~ScriptedHttpServer()
{
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
    }
}

bool ScriptedHttpServer::isListening() const
{
    return m_port != 0;
}

quint16 ScriptedHttpServer::port() const
{
    return m_port;
}

QUrl ScriptedHttpServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

QUrl ScriptedHttpServer::url(const QString &pathAndQuery) const
{
    // "a?x=1" and "/a?x=1" give the same address.
    const QString slash = pathAndQuery.startsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/");
    return QUrl(baseUrl().toString() + slash + pathAndQuery);
}

void ScriptedHttpServer::on(const QByteArray &method, const QByteArray &path, const ScriptedResponse &response)
{
    on(method, path, QList<ScriptedResponse>{response});
}

void ScriptedHttpServer::on(const QByteArray &method, const QByteArray &path, const QList<ScriptedResponse> &responses)
{
    // An empty list adds no route, which keeps the rule that a route without a handler has
    // something to answer with.
    if (responses.isEmpty())
        return;
    QMutexLocker locker(&m_state->mutex);
    for (Route &route : m_state->routes) {
        if (route.method == method && route.path == path && !route.handler) {
            route.queue += responses;
            return;
        }
    }
    m_state->routes.push_back(Route{method, path, responses, 0, {}});
}

void ScriptedHttpServer::on(const QByteArray &method, const QByteArray &path, ResponseHandler handler)
{
    QMutexLocker locker(&m_state->mutex);
    // A handler replaces what was set for this method and path, queued responses included, whereas
    // queued responses add to an existing queue.
    std::erase_if(m_state->routes, [&](const Route &route) { return route.method == method && route.path == path; });
    m_state->routes.push_back(Route{method, path, {}, 0, std::move(handler)});
}

void ScriptedHttpServer::setFallback(ResponseHandler handler)
{
    QMutexLocker locker(&m_state->mutex);
    m_state->fallback = std::move(handler);
}

// Removes the fallback as well; records and open connections stay.
void ScriptedHttpServer::clearRoutes()
{
    QMutexLocker locker(&m_state->mutex);
    m_state->routes.clear();
    m_state->fallback = {};
}

QList<RecordedRequest> ScriptedHttpServer::requests() const
{
    QMutexLocker locker(&m_state->mutex);
    return m_state->requests;
}

QList<RecordedRequest> ScriptedHttpServer::requests(const QByteArray &method, const QByteArray &path) const
{
    QList<RecordedRequest> matching;
    // Filters a copy taken by the other overload, which does the locking; holding the mutex here
    // as well would deadlock. The path "/a" also finds "/a?x=1", while "/a?x=1" finds just that
    // exact target.
    for (const RecordedRequest &request : requests()) {
        if (request.method == method && (request.path == path || request.target == path))
            matching.append(request);
    }
    return matching;
}

qsizetype ScriptedHttpServer::requestCount() const
{
    QMutexLocker locker(&m_state->mutex);
    return m_state->requests.size();
}

RecordedRequest ScriptedHttpServer::lastRequest() const
{
    QMutexLocker locker(&m_state->mutex);
    // An empty record when nothing has arrived yet, so its method is empty too.
    return m_state->requests.isEmpty() ? RecordedRequest() : m_state->requests.last();
}

void ScriptedHttpServer::clearRequests()
{
    QMutexLocker locker(&m_state->mutex);
    // Indexes and counts start again from 0, so a later waitForRequests() counts just what comes
    // after this.
    m_state->requests.clear();
}

bool ScriptedHttpServer::waitForRequests(qsizetype count, int timeoutMs) const
{
    // The mutex is taken anew for each check and not held in between, so the serving thread can
    // record meanwhile.
    return waitUntil([&] { return requestCount() >= count; }, timeoutMs);
}

int ScriptedHttpServer::openConnectionCount() const
{
    return m_state->openConnections.load();
}

void ScriptedHttpServer::closeAllConnections()
{
    // Runs directly when already on the serving thread, as from a handler: a blocking call to the
    // own thread would deadlock. From elsewhere it blocks, so the connections are closed on
    // return.
    if (!m_thread || QThread::currentThread() == m_thread)
        m_engine->closeAll();
    else
        QMetaObject::invokeMethod(m_engine, [this] { m_engine->closeAll(); }, Qt::BlockingQueuedConnection);
}

} // namespace corvane::test

/*
 * Checks the server at the level of bytes and connections: how a request may be cut up, which
 * heads are refused before their body, how many connections and bytes are held, and when slow
 * clients are dropped. Each test gets a fresh server on a free port with one fake project. The
 * server's time-outs follow a manual clock and pass only when a test advances it, while the waits
 * in the tests run in real time. Tests that keep connections open use bare sockets; the others
 * send through rawExchange and read the RawReply.
 */
#include "ServerFixtures.h"

#include "platform/Clock.h"
#include "server/APIAccess.h"
#include "server/CorvaneServer.h"
#include "server/HTTPRequestParser.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <functional>

using namespace corvane;
using namespace corvane::test;

// The test functions share nothing but the members below, which init() and cleanup() renew around
// each function and each data row.
class HTTPServerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void requestsOverTheWire_data();
    void requestsOverTheWire();
    void eightMiBLimit();
    void refusedHeadIsAnsweredBeforeItsBody_data();
    void refusedHeadIsAnsweredBeforeItsBody();
    void connectionsAreBounded();
    void slowBodiesKeepNoOneOut();
    void crowdBeyondTheBoundIsServed();
    void eventLoopTurnsWhileConnectionsWait();
    void bytesHeldAreBounded();
    void unusableHeadKeepsReadingUntilTimeOut();
    void incompleteRequestIsClosedAfterTimeOut();
    void originAndHost_data();
    void originAndHost();
    void accessToken_data();
    void accessToken();
    void responseForm();
    void reasonPhrases_data();
    void reasonPhrases();
    void targetDecoding();
    void takenPortFallsBackToFreePort();

private:
    QByteArray authorized() const { return "Authorization: Bearer " + m_server->localToken().toUtf8(); }
    quint16 port() const { return *m_server->port(); }
    // A tool session of its own: the tool endpoint is the one route that reads a body.
    QByteArray toolTarget()
    {
        auto tracker = std::make_shared<FakeToolTracker>();
        tracker->tools = {AgentToolSpec{QStringLiteral("get_issue"), QStringLiteral("Reads the issue."),
                                        *JSONValue::parse(QByteArrayView("{\"type\": \"object\"}")), false}};
        // Each call registers a new session, so two targets never share one session's room.
        // Without a session the target is empty, and the request built from it fails in the test
        // that uses it.
        const auto session = m_server->registerSession(tracker, Issue{});
        return session ? "/mcp/" + session->token.toUtf8() : QByteArray();
    }

    // The clock and the host come before the server, which refers to both and must be destroyed
    // first.
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<FakeAPIHost> m_host;
    std::unique_ptr<CorvaneServer> m_server;
};

void HTTPServerTest::init()
{
    m_clock = std::make_unique<ManualClock>();
    m_host = std::make_unique<FakeAPIHost>();
    m_host->projects.append(std::make_shared<FakeAPIOrchestrator>(QStringLiteral("p"), JSONValue{{"project", "p"}}));
    m_server = std::make_unique<CorvaneServer>(*m_clock);
    m_server->setApp(m_host.get());
    m_server->start(0);
    QVERIFY(m_server->port());
}

void HTTPServerTest::cleanup()
{
    // The same order as on destruction: the server must not outlive the host and the clock it was
    // given.
    m_server.reset();
    m_host.reset();
    m_clock.reset();
}

// Pieces of one connection and the status answered, 0 for a connection closed without answer.
void HTTPServerTest::requestsOverTheWire_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("splitEvery"); // re-cut the bytes into pieces of this size; 0 keeps them

    // Data functions run before init(), when there is no server yet. "TOKEN" and "TOOLS" therefore
    // mark the places that the test function fills in once the server and a tool session exist.
    const QByteArray token = "Authorization: Bearer TOKEN";
    const QByteArray get = rawRequest("GET", "/api/v1/state", {token});
    QTest::newRow("split over many reads") << QList<QByteArray>{get} << 200 << 7;

    const QByteArray ping = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}";
    // Names the length of a body that is not attached, so the rows below can send the body in
    // pieces of their own.
    const QByteArray post = rawRequest("POST", "TOOLS", {"Content-Length: " + QByteArray::number(ping.size())});
    QTest::newRow("head first, body in two parts") << QList<QByteArray>{post, ping.left(10), ping.mid(10)} << 200 << 0;
    // The request ends in "\r\n\r\n". Cutting three bytes before the end leaves one "\r" in the
    // first read and "\n\r\n" in the second, so the end of the head has to be found across two
    // reads.
    QTest::newRow("terminator split across reads")
        << QList<QByteArray>{get.left(get.size() - 3), get.right(3)} << 200 << 0;
    // A plus sign before the number is accepted: the 40 bytes of the ping are announced as "+40".
    QTest::newRow("signed length") << QList<QByteArray>{rawRequest("POST", "TOOLS", {"Content-Length: +" + QByteArray::number(ping.size())}, ping)} << 200 << 0;
    // The transfer encoding is not interpreted. Without a Content-Length the request counts as
    // having no body, so the refresh is accepted with 202 instead of being refused for carrying
    // one.
    QTest::newRow("body without length counts as empty")
        << QList<QByteArray>{rawRequest("POST", "/api/v1/refresh", {token, "Transfer-Encoding: chunked"}) + "2\r\n{}\r\n0\r\n\r\n"} << 202 << 0;
    QTest::newRow("lower-case method") << QList<QByteArray>{rawRequest("get", "/api/v1/state", {token})} << 200 << 0;

    // Lengths the server cannot use: negative, not a number, one byte above 8 MiB (8388608 + 1),
    // empty, and too large for 64 bits. The connection is closed without an answer, hence status
    // 0. rawRequest adds no length of its own, as the lines name one.
    for (const QByteArray &length : {QByteArray("-1"), QByteArray("ten"), QByteArray("8388609"), QByteArray(""), QByteArray("99999999999999999999999")})
        QTest::newRow(("content-length '" + length + "'").constData())
            << QList<QByteArray>{rawRequest("POST", "/api/v1/refresh", {token, "Content-Length: " + length})} << 0 << 0;
}

void HTTPServerTest::requestsOverTheWire()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(int, status);
    QFETCH(int, splitEvery);
    const QByteArray tools = toolTarget();
    // Has to happen before the bytes are cut again, since pieces of 7 bytes could split the marker
    // words. The announced body lengths stay right because the markers stand only in heads.
    for (QByteArray &piece : pieces)
        piece.replace("TOKEN", m_server->localToken().toUtf8()).replace("TOOLS", tools);
    if (splitEvery > 0) {
        const QByteArray whole = pieces.join();
        pieces.clear();
        for (qsizetype i = 0; i < whole.size(); i += splitEvery)
            pieces.append(whole.mid(i, splitEvery));
    }

    const RawReply reply = rawExchange(port(), pieces);
    // Makes sure the exchange ended because the server closed the connection and not because the
    // wait ran out.
    QVERIFY(reply.closed);
    QCOMPARE(reply.status(), status);
    // Checked apart from the status, because status() also gives 0 for bytes that are not a
    // readable status line.
    QCOMPARE(reply.answered(), status != 0);
}

void HTTPServerTest::eightMiBLimit()
{
    QByteArray body = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"pad\":\"";
    // The 2 leaves room for the closing quote and brace, so the body is valid JSON of exactly the
    // largest size allowed.
    body += QByteArray(HTTPRequestParser::maxBodyBytes - body.size() - 2, 'x') + "\"}";
    QCOMPARE(body.size(), HTTPRequestParser::maxBodyBytes);
    const RawReply full = rawExchange(port(), {rawRequest("POST", toolTarget(), {}, body)}, 20000);
    QCOMPARE(full.status(), 200);

    // Without a head, more than 8 MiB is dropped unanswered.
    const RawReply headless = rawExchange(port(), {QByteArray(HTTPRequestParser::maxBodyBytes + 1, 'a')}, 20000);
    QVERIFY(headless.closed);
    QVERIFY(!headless.answered());
}

void HTTPServerTest::refusedHeadIsAnsweredBeforeItsBody_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QList<QByteArray>>("headers");
    QTest::addColumn<int>("status");

    QTest::newRow("wrong token") << QByteArray("/api/v1/refresh") << QList<QByteArray>{"Authorization: Bearer wrong"} << 401;
    QTest::newRow("no token") << QByteArray("/api/v1/refresh") << QList<QByteArray>{} << 401;
    // The right token goes along, so that the origin alone can be the reason for the refusal.
    // "AUTH" is replaced in the test, once the server's token is known.
    QTest::newRow("foreign origin") << QByteArray("/api/v1/refresh")
                                    << QList<QByteArray>{"Origin: https://attacker.example", "AUTH"} << 403;
    QTest::newRow("foreign host") << QByteArray("/api/v1/refresh") << QList<QByteArray>{"Host: attacker.example", "AUTH"} << 403;
    // The tool endpoint asks for no bearer token; the session named in the path decides, and an
    // unknown one gives 404.
    QTest::newRow("unknown tool session") << QByteArray("/mcp/no-such-session") << QList<QByteArray>{} << 404;
}

void HTTPServerTest::refusedHeadIsAnsweredBeforeItsBody()
{
    QFETCH(QByteArray, target);
    QFETCH(QList<QByteArray>, headers);
    QFETCH(int, status);
    for (QByteArray &line : headers) {
        if (line == "AUTH")
            line = authorized();
    }
    headers.append("Content-Length: 8000000");

    // Only the head is sent: the answer must not wait for the 8 MB it announces.
    const RawReply reply = rawExchange(port(), {rawRequest("POST", target, headers)}, 20000);
    QCOMPARE(reply.status(), status);
    QVERIFY(reply.closed);
    // A refused request must not have taken effect: no refresh reached the project. The cast is
    // sound because init() puts a FakeAPIOrchestrator there.
    QCOMPARE(static_cast<FakeAPIOrchestrator &>(*m_host->projects.first()).refreshRequests, 0);

    // A client that sends its body all the same still reads the answer.
    QByteArray withBody = rawRequest("POST", target, headers);
    // Closing a TCP socket with unread input can reset the connection and lose an answer already
    // sent. The status therefore shows that the server deals with the body it has refused.
    withBody += QByteArray(8000000, 'x');
    QCOMPARE(rawExchange(port(), {withBody}, 5000).status(), status);
}

void HTTPServerTest::connectionsAreBounded()
{
    // The sockets connect and send nothing. The caller owns them: dropping the vector closes the
    // connections, so it has to be kept as long as they are to count.
    const auto openIdle = [&](int count) {
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (int i = 0; i < count; ++i) {
            sockets.push_back(std::make_unique<QTcpSocket>());
            sockets.back()->connectToHost(QHostAddress::LocalHost, port());
        }
        return sockets;
    };
    // Idle connections up to the bound are held open ...
    auto idle = openIdle(CorvaneServer::maxConnections);
    QVERIFY(waitUntil([&] { return m_server->openConnections() == CorvaneServer::maxConnections; }));

    // ... a request beyond it waits (no 503) while they are young enough to be sending their
    // heads, and once they are not, the idle connection that has waited longest gives way.
    QTcpSocket request;
    QByteArray received;
    connect(&request, &QTcpSocket::readyRead, [&] { received += request.readAll(); });
    request.connectToHost(QHostAddress::LocalHost, port());
    request.write(rawRequest("GET", "/api/v1/state", {authorized()}));
    // Watches 200 ms of real time in which the manual clock stands still, so none of the idle
    // connections becomes old enough to give way.
    QVERIFY(!waitUntil([&] { return !received.isEmpty(); }, 200));
    m_clock->advance(CorvaneServer::evictableAfterMs);
    QVERIFY(waitUntil([&] { return request.state() == QAbstractSocket::UnconnectedState; }));
    received += request.readAll();
    QVERIFY2(received.startsWith("HTTP/1.1 200 OK\r\n"), received.constData());
    // The first socket opened is the one that has waited longest. It is closed without a byte of
    // answer.
    QVERIFY(waitUntil([&] { return idle.front()->state() == QAbstractSocket::UnconnectedState; }));
    QVERIFY(idle.front()->readAll().isEmpty());
    QVERIFY(m_server->openConnections() <= CorvaneServer::maxConnections);

    // Idle connections reopened as they close keep no one out: each request still gets its
    // answer, the idle ones giving way in turn.
    for (int round = 0; round < 3; ++round) {
        auto more = openIdle(8);
        // The server has to be full again before the request comes, or the request would just find
        // a free place and no idle connection would have to give way.
        QVERIFY(waitUntil([&] { return m_server->openConnections() == CorvaneServer::maxConnections; }));
        m_clock->advance(CorvaneServer::evictableAfterMs);
        QCOMPARE(rawExchange(port(), {rawRequest("GET", "/api/v1/state", {authorized()})}, 20000).status(), 200);
        // Keeps the new sockets alive beyond the round; destroying them here would free their
        // places and make the next round prove nothing.
        std::move(more.begin(), more.end(), std::back_inserter(idle));
    }

    // A connection that sends no complete head is closed after the head time-out.
    m_clock->advance(CorvaneServer::headTimeoutMs);
    QVERIFY(waitUntil([&] { return m_server->openConnections() == 0; }));
}

// Slow bodies and one busy session keep no one else out: a body on a route that reads none is
// refused as soon as its head is in, one session's tool calls take only their share of the room,
// and a body that trickles in is cut off.
void HTTPServerTest::slowBodiesKeepNoOneOut()
{
    const QByteArray state = rawRequest("GET", "/api/v1/state", {authorized()});
    const auto openWith = [&](int count, const QByteArray &bytes) {
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (int i = 0; i < count; ++i) {
            sockets.push_back(std::make_unique<QTcpSocket>());
            sockets.back()->connectToHost(QHostAddress::LocalHost, port());
            sockets.back()->write(bytes);
        }
        return sockets;
    };

    // The page needs no credentials: heads that announce a large body are answered at once.
    auto announcing = openWith(CorvaneServer::maxConnections - CorvaneServer::reservedForToolCalls,
                               rawRequest("GET", "/", {"Content-Length: 1000000"}) + "x");
    for (const auto &socket : announcing) {
        // Also ends when the connection closes, so that a missing answer is reported by the check
        // below with the bytes received.
        QVERIFY(waitUntil([&] { return socket->bytesAvailable() > 0 || socket->state() == QAbstractSocket::UnconnectedState; }));
        const QByteArray answer = socket->readAll();
        QVERIFY2(answer.startsWith("HTTP/1.1 400 Bad Request\r\n"), answer.constData());
        QVERIFY(answer.contains("this request takes no body"));
    }
    QCOMPARE(rawExchange(port(), {state}, 20000).status(), 200);
    // A small body that arrives whole is refused as well, on GET and POST alike: it is the route
    // that takes none, whatever the size.
    for (const QByteArray &method : {QByteArray("GET"), QByteArray("POST")}) {
        const QByteArray target = method == "GET" ? "/api/v1/state" : "/api/v1/refresh";
        QCOMPARE(rawExchange(port(), {rawRequest(method, target, {authorized()}, "{}")}, 20000).status(), 400);
    }

    // Destroying the sockets closes them from this side. The count must be back at 0, because the
    // next step compares it with an exact number.
    announcing.clear();
    QVERIFY(waitUntil([&] { return m_server->openConnections() == 0; }));

    // One session's calls whose bodies trickle in hold its share of the room, no more.
    const QByteArray busy = toolTarget();
    const QByteArray other = toolTarget();
    const QByteArray call = "{\"jsonrpc\": \"2.0\", \"id\": 1, \"method\": \"tools/call\", \"params\": {\"name\": \"get_issue\"}}";
    // Leaves off the last 5 bytes: the head is complete and the call is admitted, but its body
    // never arrives in full.
    auto trickling = openWith(CorvaneServer::maxToolCallsPerSession, rawRequest("POST", busy, {}, call).chopped(5));
    QVERIFY(waitUntil([&] { return m_server->openConnections() == CorvaneServer::maxToolCallsPerSession; }));
    // The server reads the trickling heads in its own time: until each is in, a whole call of the
    // session may still get through (and leaves again), so ask until the session's room is full.
    RawReply refused;
    QVERIFY2(waitUntil([&] {
                 // A call that is served frees its place again, so asking repeatedly does not
                 // itself use up the session's room.
                 refused = rawExchange(port(), {rawRequest("POST", busy, {}, call)}, 20000);
                 return refused.status() != 200;
             }),
             "the busy session's calls were still served");
    QCOMPARE(refused.status(), 503);
    QCOMPARE(refused.json().lookupPath(QStringLiteral("error.message")), JSONValue("server busy"));
    // The limit belongs to the session: at the same moment another session's call and an ordinary
    // request are still served.
    QCOMPARE(rawExchange(port(), {rawRequest("POST", other, {}, call)}, 20000).status(), 200);
    QCOMPARE(rawExchange(port(), {state}, 20000).status(), 200);

    // Bodies not in whole in time are cut off unanswered, and the session's room is back.
    m_clock->advance(CorvaneServer::bodyTimeoutMs - 1);
    QVERIFY(!waitUntil([&] { return m_server->openConnections() == 0; }, 100));
    m_clock->advance(1);
    QVERIFY(waitUntil([&] { return m_server->openConnections() == 0; }));
    for (const auto &socket : trickling) {
        QVERIFY(waitUntil([&] { return socket->state() == QAbstractSocket::UnconnectedState; }));
        QVERIFY(socket->readAll().isEmpty());
    }
    // The same call that was refused with 503 now gets through, so the cut-off calls no longer
    // count against the session.
    QCOMPARE(rawExchange(port(), {rawRequest("POST", busy, {}, call)}, 20000).status(), 200);
}

// Far more clients than connections at once: they wait their turn and every one is answered.
void HTTPServerTest::crowdBeyondTheBoundIsServed()
{
    const int clients = 3 * CorvaneServer::maxConnections;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    // Sized once and never grown, because the lambdas below hold references to its elements.
    std::vector<QByteArray> replies(clients);
    for (int i = 0; i < clients; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket *raw = socket.get();
        connect(raw, &QTcpSocket::readyRead, [raw, &reply = replies[i]] { reply += raw->readAll(); });
        raw->connectToHost(QHostAddress::LocalHost, port());
        raw->write(rawRequest("GET", "/api/v1/state", {authorized()}));
        sockets.push_back(std::move(socket));
    }
    // The clock stands still, so no time-out helps here: places come free only as requests are
    // answered and their connections closed.
    QVERIFY(waitUntil([&] {
        return std::all_of(sockets.cbegin(), sockets.cend(),
                           [](const auto &socket) { return socket->state() == QAbstractSocket::UnconnectedState; });
    }, 20000));
    for (const QByteArray &reply : replies)
        QVERIFY2(reply.startsWith("HTTP/1.1 200 OK\r\n"), reply.left(200).constData());
}

// However many connections wait, the server takes a few at a time and lets the event loop turn
// in between, so that what is posted to it runs: the freeing of the connections that closed
// among it, which once had to wait until no one else was waiting.
void HTTPServerTest::eventLoopTurnsWhileConnectionsWait()
{
    // Connected and sent while the server's thread is busy here: they all wait in the backlog.
    constexpr int waitingCount = 200;
    const QByteArray request = rawRequest("GET", "/api/v1/state", {authorized()});
    std::vector<std::unique_ptr<QTcpSocket>> waiting;
    for (int i = 0; i < waitingCount; ++i) {
        waiting.push_back(std::make_unique<QTcpSocket>());
        waiting.back()->connectToHost(QHostAddress::LocalHost, port());
        // The blocking waits of QTcpSocket do not run the event loop. The system completes the
        // connection by itself, while the server gets no chance to accept it until the test waits
        // further down.
        QVERIFY(waiting.back()->waitForConnected(5000));
        waiting.back()->write(request);
        QVERIFY(waiting.back()->waitForBytesWritten(5000));
    }
    // Posted again at every turn of the event loop, until they are all answered.
    int turnsBetween = 0;
    // A std::function, because the lambda has to name itself in order to post itself again.
    std::function<void()> sample = [&] {
        const qint64 served = m_server->requestCount();
        // Ends the chain once everything is served; without this it would go on posting itself for
        // as long as the server lives.
        if (served >= waitingCount)
            return;
        // Counts only turns that fall between the first answer and the last. Had the server worked
        // through the whole backlog in one go, the count would jump from 0 to 200 and this would
        // stay 0.
        if (served > 0)
            ++turnsBetween;
        // Queued, so that it runs in a later turn of the event loop and not within this call.
        QMetaObject::invokeMethod(m_server.get(), sample, Qt::QueuedConnection);
    };
    sample();
    QVERIFY(waitUntil([&] {
        return std::all_of(waiting.cbegin(), waiting.cend(),
                           [](const auto &socket) { return socket->state() == QAbstractSocket::UnconnectedState; });
    }, 20000));
    for (const auto &socket : waiting)
        QVERIFY(socket->readAll().startsWith("HTTP/1.1 200 OK\r\n"));
    // 200 connections in bursts of 16 leave a dozen turns between; some may take two bursts at once.
    QVERIFY2(turnsBetween >= 5, qPrintable(QString::number(turnsBetween)));
}

void HTTPServerTest::bytesHeldAreBounded()
{
    // Seven admitted tool calls each hold all but the last byte of an 8 MiB body ...
    QByteArray body = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"pad\":\"";
    body += QByteArray(HTTPRequestParser::maxBodyBytes - body.size() - 2, 'x') + "\"}";
    // All the calls use this one session and this one body, which is of the largest size allowed.
    const QByteArray request = rawRequest("POST", toolTarget(), {}, body);
    std::vector<std::unique_ptr<QTcpSocket>> holders;
    for (int i = 0; i < 7; ++i) {
        holders.push_back(std::make_unique<QTcpSocket>());
        holders.back()->connectToHost(QHostAddress::LocalHost, port());
        // Without its last byte a call stays incomplete, and the server has to keep what it has
        // received: about 56 MiB for the seven together.
        holders.back()->write(request.chopped(1));
    }
    // Waits until the clients have handed over all their bytes, as the refusal depends on how much
    // is already held.
    QVERIFY(waitUntil([&] {
        return std::all_of(holders.cbegin(), holders.cend(), [](const auto &socket) { return socket->bytesToWrite() == 0; });
    }, 20000));

    // ... so an eighth that would pass 64 MiB in all is turned away with 503, while a small
    // request still fits.
    const RawReply refused = rawExchange(port(), {request}, 20000);
    QCOMPARE(refused.status(), 503);
    QCOMPARE(refused.json().lookupPath(QStringLiteral("error.message")), JSONValue("server busy"));
    QCOMPARE(rawExchange(port(), {rawRequest("GET", "/api/v1/state", {authorized()})}).status(), 200);

    // The bytes are given back when the holders finish.
    for (const auto &socket : holders)
        socket->write(request.right(1));
    // Each call is complete with its last byte, gets answered and leaves. The request that was
    // refused before then goes through, which shows that its bytes fit again.
    QVERIFY(waitUntil([&] { return m_server->openConnections() == 0; }, 20000));
    QCOMPARE(rawExchange(port(), {request}, 20000).status(), 200);
}

void HTTPServerTest::unusableHeadKeepsReadingUntilTimeOut()
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port());
    QVERIFY(socket.waitForConnected(5000));
    // The blank line ends the head, but the line before it is no request. The server neither
    // answers nor closes at once; the connection stays until the head time-out and then ends
    // without a byte.
    socket.write("GARBAGE\r\n\r\n");
    // The clock may move only after this, since the time-out counts from the moment the server
    // took the connection.
    QVERIFY2(waitUntil([&] { return m_server->openConnections() == 1; }), "the server never took the connection");
    QVERIFY(!waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 200));

    m_clock->advance(CorvaneServer::headTimeoutMs);
    QVERIFY(waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
    QVERIFY(socket.readAll().isEmpty());
}

void HTTPServerTest::incompleteRequestIsClosedAfterTimeOut()
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port());
    QVERIFY(socket.waitForConnected(5000));
    // Breaks off within the Host line, so the head never ends and no request comes about.
    socket.write("GET /api/v1/state HTTP/1.1\r\nHost: 127.0");
    QVERIFY(waitUntil([&] { return socket.bytesToWrite() == 0; }));
    // Its head time-out runs from when the server took the connection: not before that may the clock move.
    QVERIFY2(waitUntil([&] { return m_server->openConnections() == 1; }), "the server never took the connection");

    // Checks the limit from both sides: one millisecond short of it the connection is still open,
    // and the next millisecond closes it without an answer.
    m_clock->advance(CorvaneServer::headTimeoutMs - 1);
    QVERIFY(!waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 100));
    m_clock->advance(1);
    QVERIFY(waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
    QVERIFY(socket.readAll().isEmpty());
}

void HTTPServerTest::originAndHost_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QList<QByteArray>>("headers");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");

    const QByteArray state = "/api/v1/state";
    // No such session exists, so 404 on this target means that the checks on origin and host let
    // the request pass.
    const QByteArray mcp = "/mcp/unknown-token";
    const QString origin = QStringLiteral("origin_not_allowed");
    const QString host = QStringLiteral("host_not_allowed");
    QTest::newRow("origin null") << state << QList<QByteArray>{"Origin: null"} << 403 << origin;
    // 403 and not 404: the origin is checked before the session is looked up.
    QTest::newRow("origin null on tool endpoint") << mcp << QList<QByteArray>{"Origin: null"} << 403 << origin;
    QTest::newRow("foreign origin") << state << QList<QByteArray>{"Origin: https://attacker.example"} << 403 << origin;
    // The space makes the origin unreadable as a URL, and what cannot be read is refused like a
    // foreign origin.
    QTest::newRow("unparsable origin") << state << QList<QByteArray>{"Origin: http://exa mple"} << 403 << origin;
    QTest::newRow("localhost origin, any port") << state << QList<QByteArray>{"Origin: http://localhost:5173"} << 200 << QString();
    QTest::newRow("IPv6 loopback origin") << state << QList<QByteArray>{"Origin: http://[::1]:5173"} << 200 << QString();
    QTest::newRow("host localhost with port") << state << QList<QByteArray>{"Host: LOCALHOST:7878"} << 200 << QString();
    QTest::newRow("host 127.0.0.1") << state << QList<QByteArray>{"Host: 127.0.0.1"} << 200 << QString();
    QTest::newRow("host [::1] with port") << state << QList<QByteArray>{"Host: [::1]:7878"} << 200 << QString();
    QTest::newRow("rebinding name") << state << QList<QByteArray>{"Host: attacker.example:7878"} << 403 << host;
    // Begins with the loopback address but is a different name; comparing only the start of the
    // host would let it in.
    QTest::newRow("loopback-looking name") << state << QList<QByteArray>{"Host: 127.0.0.1.attacker.example"} << 403 << host;
    // rawRequest sees that a host line is there and adds none, so the server really gets an empty
    // value.
    QTest::newRow("empty host") << state << QList<QByteArray>{"Host:"} << 403 << host;
    QTest::newRow("foreign host on the page") << QByteArray("/") << QList<QByteArray>{"Host: attacker.example"} << 403 << host;
    // The tool endpoint does not limit the host name: the answer is the 404 for the unknown
    // session, not a 403.
    QTest::newRow("foreign host on tool endpoint") << mcp << QList<QByteArray>{"Host: host.docker.internal:7878"} << 404 << QString();
    const QString bad = QStringLiteral("bad_request");
    // Two host lines are refused as such with 400, whatever they say and in whatever case the name
    // is written, on the tool endpoint too.
    QTest::newRow("host twice, loopback last") << state << QList<QByteArray>{"Host: attacker.example", "Host: 127.0.0.1"} << 400 << bad;
    QTest::newRow("host twice, both loopback") << state << QList<QByteArray>{"Host: 127.0.0.1", "host: localhost"} << 400 << bad;
    QTest::newRow("host twice on tool endpoint") << mcp << QList<QByteArray>{"Host: 127.0.0.1", "Host: 127.0.0.1"} << 400 << bad;
}

void HTTPServerTest::originAndHost()
{
    QFETCH(QByteArray, target);
    QFETCH(QList<QByteArray>, headers);
    QFETCH(int, status);
    QFETCH(QString, code);
    // With the right token on every request, a 401 cannot hide the result of the checks on origin
    // and host.
    headers.append(authorized());

    const RawReply reply = rawExchange(port(), {rawRequest("GET", target, headers)});
    QCOMPARE(reply.status(), status);
    // Rows with an empty code check the status alone, as they expect success or the tool
    // endpoint's own 404.
    if (!code.isEmpty())
        QCOMPARE(reply.json().lookupPath(QStringLiteral("error.code")), JSONValue(code));
}

void HTTPServerTest::accessToken_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QList<QByteArray>>("headers");
    QTest::addColumn<int>("status");

    QTest::newRow("bearer") << QByteArray("/api/v1/state") << QList<QByteArray>{"Authorization: Bearer TOKEN"} << 200;
    QTest::newRow("names and scheme in any case") << QByteArray("/api/v1/state") << QList<QByteArray>{"AUTHORIZATION: bEaReR TOKEN"} << 200;
    // "UPPER" and "ALMOST" become variants of the real token in the test: all upper case, and with
    // only the last character changed.
    QTest::newRow("token in another case") << QByteArray("/api/v1/state") << QList<QByteArray>{"Authorization: Bearer UPPER"} << 401;
    QTest::newRow("last character differs") << QByteArray("/api/v1/state") << QList<QByteArray>{"Authorization: Bearer ALMOST"} << 401;
    // One space separates the scheme from the token. The second one is kept as part of the token,
    // which then no longer matches.
    QTest::newRow("extra space is part of the token") << QByteArray("/api/v1/state") << QList<QByteArray>{"Authorization: Bearer  TOKEN"} << 401;
    QTest::newRow("empty token") << QByteArray("/api/v1/state") << QList<QByteArray>{"Authorization: Bearer "} << 401;
    QTest::newRow("no token") << QByteArray("/api/v1/state") << QList<QByteArray>{} << 401;
    // The query never carries the token: links and history would keep it.
    QTest::newRow("query token") << QByteArray("/api/v1/state?token=TOKEN") << QList<QByteArray>{} << 401;
    // Another scheme in the header does not make the server turn to the query for the token
    // either.
    QTest::newRow("basic scheme with query token") << QByteArray("/api/v1/state?token=TOKEN")
                                                   << QList<QByteArray>{"Authorization: Basic dXNlcjpwdw=="} << 401;
    QTest::newRow("refresh needs it too") << QByteArray("/api/v1/refresh") << QList<QByteArray>{} << 401;
    QTest::newRow("the page itself holds no state") << QByteArray("/") << QList<QByteArray>{} << 200;
}

void HTTPServerTest::accessToken()
{
    QFETCH(QByteArray, target);
    QFETCH(QList<QByteArray>, headers);
    QFETCH(int, status);
    const QByteArray token = m_server->localToken().toUtf8();
    QByteArray almost = token;
    // Swaps the last character for another one that a token may contain, so length and alphabet
    // stay right and only a full comparison notices.
    almost.back() = almost.back() == 'a' ? 'b' : 'a';
    target.replace("TOKEN", token);
    for (QByteArray &line : headers)
        line.replace("TOKEN", token).replace("UPPER", token.toUpper()).replace("ALMOST", almost);
    // A token made of digits alone would equal its upper-case form, and the row for another case
    // would then send the right token.
    QVERIFY(token != token.toUpper());

    // The refresh route takes only POST, the other targets here are read with GET.
    const QByteArray method = target.endsWith("refresh") ? "POST" : "GET";
    const RawReply reply = rawExchange(port(), {rawRequest(method, target, headers)});
    QCOMPARE(reply.status(), status);
    // Every 401 carries the same text, so the answer does not tell a missing token from a wrong
    // one.
    if (status == 401)
        QCOMPARE(reply.json(),
                 (JSONValue{{"error", JSONValue{{"code", "unauthenticated"},
                                                {"message", "open the dashboard from Plindor: the link with its access "
                                                            "token is printed in the terminal Plindor was started from "
                                                            "and shown in its in-app log"}}}}));
}

void HTTPServerTest::responseForm()
{
    const QString token = m_server->localToken();
    // 64 hexadecimal digits, lower case only, as the pattern in the next line demands. Another
    // token made directly afterwards has to differ.
    QCOMPARE(token.size(), 64);
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(token).hasMatch());
    QVERIFY(makeLocalAccessToken() != token);

    const RawReply reply = rawExchange(port(), {rawRequest("GET", "/nowhere", {authorized()})});
    QVERIFY(reply.closed);
    // Compares the start of the raw bytes, which fixes the order of the first headers as well as
    // their values.
    QVERIFY(reply.bytes.startsWith("HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: "));
    QCOMPARE(reply.header("Connection"), QByteArray("close"));
    QCOMPARE(reply.header("Cache-Control"), QByteArray("no-store"));
    QCOMPARE(reply.header("Content-Length").toLongLong(), reply.body().size());
    QCOMPARE(reply.json(), (JSONValue{{"error", JSONValue{{"code", "not_found"}, {"message", "no route for /nowhere"}}}}));
}

void HTTPServerTest::reasonPhrases_data()
{
    QTest::addColumn<qint64>("status");
    QTest::addColumn<QByteArray>("statusLine");
    QTest::newRow("200") << qint64(200) << QByteArray("HTTP/1.1 200 OK\r\n");
    QTest::newRow("202") << qint64(202) << QByteArray("HTTP/1.1 202 Accepted\r\n");
    QTest::newRow("405") << qint64(405) << QByteArray("HTTP/1.1 405 Method Not Allowed\r\n");
    QTest::newRow("503") << qint64(503) << QByteArray("HTTP/1.1 503 Service Unavailable\r\n");
    // A status without a phrase of its own still gets a complete status line, with the word
    // "Status" in place of the phrase.
    QTest::newRow("500") << qint64(500) << QByteArray("HTTP/1.1 500 Status\r\n");
}

void HTTPServerTest::reasonPhrases()
{
    QFETCH(qint64, status);
    QFETCH(QByteArray, statusLine);
    // The length of 2 comes from the body "hi". The response's own headers, here Allow, follow
    // after the fixed ones.
    const APIResponse response{status, QStringLiteral("text/plain"), "hi", {{QStringLiteral("Allow"), QStringLiteral("POST")}}};
    QCOMPARE(response.serialized(),
             statusLine + "Content-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n"
                          "Cache-Control: no-store\r\nAllow: POST\r\n\r\nhi");
}

void HTTPServerTest::targetDecoding()
{
    APIRequest request;
    // Shows several rules at once: "%20" in the path becomes a space, "flag" without "=" gets an
    // empty value, and the later "x=2" replaces "x=1". "a%26b" is decoded only after the query is
    // split at "&", so it stays one value, "a&b".
    splitRequestTarget(QStringLiteral("/api/v1/CRV%2042?x=1&flag&y=a%26b&x=2"), request);
    QCOMPARE(request.path, QStringLiteral("/api/v1/CRV 42"));
    QCOMPARE(request.query, (QHash<QString, QString>{{"x", "2"}, {"flag", ""}, {"y", "a&b"}}));

    APIRequest unreadable;
    // A bare space makes the target unreadable. It is then kept whole as the path, question mark
    // included, and the query stays empty.
    splitRequestTarget(QStringLiteral("/a b?x=1"), unreadable);
    QCOMPARE(unreadable.path, QStringLiteral("/a b?x=1"));
    QVERIFY(unreadable.query.isEmpty());
}

void HTTPServerTest::takenPortFallsBackToFreePort()
{
    QTcpServer squatter;
    // Holds a port for the whole test, so that start() below finds it in use.
    QVERIFY(squatter.listen(QHostAddress::LocalHost, 0));
    const quint16 taken = squatter.serverPort();

    CorvaneServer server(*m_clock);
    // Before start() there is no address, so no session can be registered either.
    QVERIFY(!server.baseURL());
    QVERIFY(!server.registerSession(std::make_shared<FakeToolTracker>(), Issue{}));
    QSignalSpy portChanges(&server, &CorvaneServer::portChanged);
    server.start(taken);
    QVERIFY(server.port());
    QVERIFY(*server.port() != taken);
    // Moving to another port is no error: none is recorded, and the port change is announced just
    // once.
    QVERIFY(!server.lastError());
    QCOMPARE(portChanges.count(), 1);
    const QString base = QStringLiteral("http://127.0.0.1:") + QString::number(*server.port());
    QCOMPARE(server.baseURL(), base);
    // The token stands in the fragment, the part of a URL that browsers do not send to the server.
    QCOMPARE(server.dashboardURL(*server.port()), base + QStringLiteral("/#token=") + server.localToken());

    // Without the application nothing but the tool endpoint is served.
    const RawReply reply = rawExchange(*server.port(), {rawRequest("GET", "/")});
    QCOMPARE(reply.json(), (JSONValue{{"error", JSONValue{{"code", "unavailable"}, {"message", "app not ready"}}}}));
    QCOMPARE(reply.status(), 503);

    server.stop();
    // Stopping twice is allowed, and the second call announces nothing: the signal count is 2, one
    // for the start and one for the stop.
    server.stop();
    QVERIFY(!server.port());
    QVERIFY(!server.baseURL());
    QCOMPARE(portChanges.count(), 2);
    // An external address counts even while the server is stopped and has no port.
    server.setExternalBaseURL(QStringLiteral("http://relay.internal:9000"));
    QCOMPARE(server.baseURL(), QStringLiteral("http://relay.internal:9000"));
}

PLINDOR_TEST_MAIN(HTTPServerTest)
#include "tst_httpserver.moc"

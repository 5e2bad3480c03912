/*
 * Checks the scripted HTTP server against two kinds of client: QNetworkAccessManager for ordinary
 * requests, and raw sockets where exact bytes or the moment of closing matter. A test sets up
 * routes first, then sends requests and compares the answers with what the server recorded. Except
 * in the last test, server and client share the test thread, so waiting has to spin the event loop
 * or the server could not answer. The last test gives the server its own thread and blocks on
 * purpose.
 */
#include "support/ScriptedHttpServer.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTest>

using namespace corvane::test;

namespace {

// A copy of what the tests compare, since the QNetworkReply itself is gone when fetch returns.
struct Reply
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    QByteArray contentType;
};

// Sends one request and spins the loop until it completes.
Reply fetch(QNetworkAccessManager &manager, const QByteArray &method, const QUrl &url,
            const QByteArray &body = {}, int transferTimeoutMs = 0)
{
    QNetworkRequest request(url);
    // 0 leaves the request without a transfer timeout; the 10 s limit below still applies.
    if (transferTimeoutMs > 0)
        request.setTransferTimeout(transferTimeoutMs);
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    // Sent in mixed case and looked up as "x-probe" later, which shows that header names are
    // matched regardless of case.
    request.setRawHeader("X-Probe", "probe value");
    std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, method, body));
    // The status -1 tells this timeout from 0, which is what toInt gives when no HTTP status
    // arrived.
    if (!waitUntil([&] { return reply->isFinished(); }, 10000))
        return {QNetworkReply::UnknownNetworkError, -1, {}, {}};
    // A reply aborted by its timeout is closed, and reading a closed device would only print a
    // warning.
    return {reply->error(), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
            reply->isOpen() ? reply->readAll() : QByteArray(), reply->rawHeader("Content-Type")};
}

// Blocking needs a server on its own thread; with one on the test thread nobody would answer.
enum class Wait { EventLoop, Blocking };

// Writes `request` over a raw socket and reads until the peer closes. A blocking exchange keeps
// the test thread from serving anything meanwhile.
QByteArray exchange(quint16 port, const QByteArray &request, Wait wait = Wait::EventLoop)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // QTcpSocket buffers this until the connection is made, so there is no need to wait first.
    socket.write(request);
    QByteArray received;
    if (wait == Wait::EventLoop) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
        waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; });
    } else {
        socket.waitForConnected(5000);
        // Ends when the peer disconnects or when 5 s pass without data.
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
            received += socket.readAll();
    }
    // Picks up bytes that were still buffered when the connection ended.
    return received + socket.readAll();
}

} // namespace

class TestScriptedHttpServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void routesAnswerInOrderAndRecordRequests()
    {
        ScriptedHttpServer server;
        QVERIFY(server.isListening());
        QCOMPARE(server.baseUrl().host(), QStringLiteral("127.0.0.1"));
        server.on("GET", "/items", {ScriptedResponse::json(QJsonObject{{"page", 1}}),
                                    ScriptedResponse::text("second", 202)});
        // The route with a query wins over the bare path for exactly this target; another query,
        // such as state=closed, falls back to /items.
        server.on("GET", "/items?state=open", ScriptedResponse::jsonText("[]"));
        server.on("POST", "/items", [](const RecordedRequest &request) {
            return ScriptedResponse::json(QJsonObject{{"echo", request.json().object().value("name")}}, 201);
        });

        QNetworkAccessManager manager;
        // Has to stand before the request that causes the warning. It is also a check: QTest fails
        // the test if the message does not come.
        QTest::ignoreMessage(QtWarningMsg, "ScriptedHttpServer: no route for DELETE /items");
        // A braced list is evaluated from left to right, so the requests go out in the order
        // written. The expected answers depend on it, because /items moves on to its next response
        // with each GET it answers.
        const QList<Reply> replies{
            fetch(manager, "GET", server.url("/items")),
            fetch(manager, "GET", server.url("/items")),
            fetch(manager, "GET", server.url("/items")), // the last response repeats
            fetch(manager, "GET", server.url("/items?state=open")),
            fetch(manager, "GET", server.url("/items?state=closed")), // no query route: the bare path
            fetch(manager, "POST", server.url("/items"), R"({"name":"n1"})"),
            fetch(manager, "DELETE", server.url("/items")),
        };
        // By the fifth request the /items list is at its last response, so state=closed gets 202
        // "second" as well.
        const QList<QPair<int, QByteArray>> expected{
            {200, R"({"page":1})"}, {202, "second"}, {202, "second"}, {200, "[]"},
            {202, "second"}, {201, R"({"echo":"n1"})"}, {404, "no scripted route for DELETE /items\n"},
        };
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QCOMPARE(replies[i].status, expected[i].first);
            QCOMPARE(replies[i].body, expected[i].second);
        }
        QCOMPARE(replies[0].contentType, QByteArray("application/json"));

        // The DELETE without a route is counted too.
        QCOMPARE(server.requestCount(), 7);
        const RecordedRequest open = server.requests()[3];
        QCOMPARE(open.path, QByteArray("/items"));
        QCOMPARE(open.target, QByteArray("/items?state=open"));
        QCOMPARE(open.query().queryItemValue("state"), QStringLiteral("open"));
        QCOMPARE(open.header("x-probe"), QByteArray("probe value"));
        QCOMPARE(server.requests("POST", "/items").size(), 1);
        QCOMPARE(server.requests("POST", "/items").first().body, QByteArray(R"({"name":"n1"})"));
        // Found by its full target, although the bare /items route answered it.
        QCOMPARE(server.requests("GET", "/items?state=closed").size(), 1);
    }

    void fallbackAnswersUnroutedRequests()
    {
        ScriptedHttpServer server;
        // The path comes without its query: "/any/where?x=1" is answered with "PUT /any/where".
        server.setFallback([](const RecordedRequest &request) {
            return ScriptedResponse::text(request.method + ' ' + request.path, 418);
        });
        QNetworkAccessManager manager;
        const Reply reply = fetch(manager, "PUT", server.url("/any/where?x=1"), "x");
        QCOMPARE(reply.status, 418);
        QCOMPARE(reply.body, QByteArray("PUT /any/where"));
    }

    void delayedResponseWaitsThenAnswers()
    {
        ScriptedHttpServer server;
        server.on("GET", "/slow", ScriptedResponse::text("late").delayed(150));
        QNetworkAccessManager manager;
        QElapsedTimer timer;
        // Started before the request is sent, so the time measured includes the whole delay of 150
        // ms.
        timer.start();
        const Reply reply = fetch(manager, "GET", server.url("/slow"));
        QVERIFY(timer.elapsed() >= 150);
        QCOMPARE(reply.body, QByteArray("late"));
    }

    void stalledResponseNeverAnswersUntilClientGivesUp()
    {
        ScriptedHttpServer server;
        server.on("GET", "/stall", ScriptedResponse::stall());
        QNetworkAccessManager manager;
        // Long enough for a busy machine to hand the request to the server before the client gives up.
        const Reply reply = fetch(manager, "GET", server.url("/stall"), {}, 1000);
        QCOMPARE(reply.error, QNetworkReply::OperationCanceledError);
        // Shows that the request did arrive, so the timeout came from the stall and not from a
        // failed connection.
        QCOMPARE(server.requestCount(), 1);
        // The server learns of the client's hang-up through the event loop, hence the wait.
        QVERIFY(waitUntil([&] { return server.openConnectionCount() == 0; }));
    }

    void closingConnectionsReleasesStalledRequests()
    {
        ScriptedHttpServer server;
        server.on("GET", "/stall", ScriptedResponse::stall());
        // A raw socket has no transfer timeout of its own, so the disconnect seen below comes from
        // the server.
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.port());
        client.write("GET /stall HTTP/1.1\r\n\r\n");
        // The stalled connection has to be known to the server before it can be counted and
        // closed.
        QVERIFY(server.waitForRequests(1));
        QCOMPARE(server.openConnectionCount(), 1);
        server.closeAllConnections();
        QCOMPARE(server.openConnectionCount(), 0);
        // The server's count is 0 as soon as the call returns, but the client needs the event loop
        // to notice.
        QVERIFY(waitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
        QCOMPARE(client.readAll(), QByteArray());
    }

    void cutResponseEndsEarly()
    {
        ScriptedHttpServer server;
        server.on("GET", "/cut", ScriptedResponse::cut(ScriptedResponse::text(QByteArray(1000, 'x'))));
        QNetworkAccessManager manager;
        const Reply reply = fetch(manager, "GET", server.url("/cut"));
        QVERIFY(reply.error != QNetworkReply::NoError);
        QVERIFY(reply.body.size() < 1000);

        server.on("GET", "/head-only", ScriptedResponse::cut(ScriptedResponse::text("abc"), 0));
        // With nothing of "abc" to compare, the error alone has to reveal the cut.
        QVERIFY(fetch(manager, "GET", server.url("/head-only")).error != QNetworkReply::NoError);
    }

    void rawRequestsChunkedKeepAliveAndMalformed()
    {
        ScriptedHttpServer server;
        server.on("POST", "/upload", ScriptedResponse::text("got it"));
        server.on("GET", "/next", ScriptedResponse::text("next"));

        // Two requests on one connection: a chunked upload with an extension and a trailer, then a
        // GET that closes the connection.
        const QByteArray answer = exchange(server.port(),
            "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
            "5;ext=1\r\nhello\r\n7\r\n, world\r\n0\r\nX-Trailer: t\r\n\r\n"
            "GET /next HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        QCOMPARE(server.requestCount(), 2);
        // The chunks of 5 and 7 bytes make 12 bytes of body; sizes, extension and trailer are left
        // out.
        QCOMPARE(server.requests()[0].body, QByteArray("hello, world"));
        QVERIFY(answer.startsWith("HTTP/1.1 200 OK\r\n"));
        // Both answers arrive back to back in one byte array: the first is found by its length of
        // 6, the second by its place at the end.
        QVERIFY(answer.contains("Content-Length: 6\r\n\r\ngot it"));
        QVERIFY(answer.endsWith("Connection: close\r\n\r\nnext"));

        // A client that asks before sending its body gets a 100 Continue first.
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.port());
        client.write("POST /upload HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
        QVERIFY(waitUntil([&] { return client.bytesAvailable() > 0; }));
        // An exact comparison, so nothing beyond the interim answer may be sent before the body
        // arrives.
        QCOMPARE(client.readAll(), QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
        client.write("abc");
        QVERIFY(waitUntil([&] { return client.bytesAvailable() > 0; }));
        QVERIFY(client.readAll().startsWith("HTTP/1.1 200 OK\r\n"));
        QCOMPARE(server.lastRequest().body, QByteArray("abc"));

        // In order: a bad request line, a negative length and a chunk size that is not
        // hexadecimal.
        const QList<QByteArray> malformed{
            "NOT A REQUEST LINE AT ALL\r\n\r\n",
            "POST /upload HTTP/1.1\r\nContent-Length: -4\r\n\r\n",
            "POST /upload HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        };
        for (const QByteArray &request : malformed)
            QVERIFY2(exchange(server.port(), request).startsWith("HTTP/1.1 400 Bad Request"), request.constData());
        // Two requests from the shared connection and one after the 100 Continue; the malformed
        // ones are not recorded.
        QCOMPARE(server.requestCount(), 3);
    }

    void ownThreadAnswersWhileTestThreadBlocks()
    {
        ScriptedHttpServer server(ScriptedHttpServer::ThreadMode::OwnThread);
        // The request is counted before its handler runs, so the first answer is "1". The handler
        // also calls back into the server while it is answering.
        server.on("GET", "/blocking", [&server](const RecordedRequest &) {
            return ScriptedResponse::text(QByteArray::number(server.requestCount()));
        });
        QList<qsizetype> received; // queued to this thread, unlike a QSignalSpy's direct slot
        // With this as context the lambda runs on the test thread, so the list needs no lock.
        connect(&server, &ScriptedHttpServer::requestReceived, this, [&](qsizetype index) { received.append(index); });
        // An HTTP/1.0 request without keep-alive makes the server close after its answer, which
        // ends the blocking read.
        const QByteArray answer = exchange(server.port(), "GET /blocking HTTP/1.0\r\n\r\n", Wait::Blocking);
        QVERIFY(answer.endsWith("\r\n\r\n1"));
        // The blocking exchange ran no event loop, so the queued signal is delivered only here.
        QVERIFY(waitUntil([&] { return !received.isEmpty(); }));
        QCOMPARE(received, QList<qsizetype>{0});

        QNetworkAccessManager manager;
        QCOMPARE(fetch(manager, "GET", server.url("/blocking")).body, QByteArray("2"));
    }
};

PLINDOR_TEST_MAIN(TestScriptedHttpServer)
#include "tst_testsupport_http.moc"

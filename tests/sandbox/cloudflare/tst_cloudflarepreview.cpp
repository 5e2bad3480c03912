/*
 * Checks the local proxy that puts an app running in a sandbox behind a port of this machine. The
 * table tests call the request-head rewriting directly, as a pure function from bytes to bytes or
 * a refusal. The others open routes on a real proxy and talk to it over sockets: port choice and
 * release, a page fetched through a fake bridge, and an upload to a bridge that stops reading.
 * Tests that open routes start from one random first port, so a test must let go of its ports
 * before the next one runs, which the local proxy objects do on destruction.
 */
#include "sandbox/cloudflare/CloudflarePreviewProxy.h"
#include "support/FakeBridge.h"
#include "support/FakeServerDaemon.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSslServer>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// Sends raw bytes to a local port and gives everything that comes back until the close.
QByteArray exchange(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // This blocks without running the event loop. It still succeeds when the listener lives in
    // this same thread, because the system completes the handshake for a listening port before
    // anyone accepts it.
    if (!socket.waitForConnected(3000))
        return "not connected";
    socket.write(request);
    QByteArray answer;
    // The wait runs the event loop, which a proxy in this thread needs to answer at all. Bytes are
    // gathered on each check, and the read after the loop picks up what came in together with the
    // close. The wait's outcome is not looked at, so a peer that stays open shows up as a wrong
    // answer in the caller's comparison.
    waitUntil([&] {
        answer += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    });
    return answer + socket.readAll();
}

// Gives 0 when the proxy refused to open a route, which callers test for. An address without a
// port would give 65535, since QUrl reports -1 for it.
quint16 portOf(const std::optional<QString> &address)
{
    return address ? quint16(QUrl(*address).port()) : 0;
}

// Spelled exactly as the proxy spells its addresses, closing slash included, because ports()
// compares the two as text.
QString addressOf(quint16 port)
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(port);
}

// A range of local ports of its own, so that copies of this test running at once seldom meet;
// below the ports the system hands out to outgoing connections, which come and go all the time.
quint16 randomFirstPort()
{
    // Used when the file below cannot be read or does not start with a number.
    int outgoingFrom = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        bool ok = false;
        // The file holds two numbers parted by white space, such as "32768 60999" with a tab;
        // simplified() turns the tab into a space so that the first field can be cut out.
        const int low = QString::fromLatin1(range.readAll()).simplified().section(u' ', 0, 0).toInt(&ok);
        if (ok)
            outgoingFrom = low;
    }
    // The upper bound is exclusive: with 32768 the highest start is 32703, and the widest range
    // used here, 20 ports, then ends at 32722. The floor of 11000 keeps the bounds in order when
    // the system's range starts very low, say at 1024.
    return quint16(QRandomGenerator::global()->bounded(10000, std::max(11000, outgoingFrom - 64)));
}

} // namespace

class TestCloudflarePreview : public QObject
{
    Q_OBJECT

    quint16 m_first = randomFirstPort();

private Q_SLOTS:
    // Rows for rewrite(): a request head as a client sends it and the head the bridge should get.
    // The heads must be byte-exact, including the order of headers.
    void rewrite_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("expected"); // empty: refused

        // The port has to equal the local port that rewrite() passes in, 7900; otherwise the rows
        // meant to fail for another reason would fail for this one.
        const QByteArray host = "Host: 127.0.0.1:7900\r\n";
        // The client's Connection, Keep-Alive and X-Corvane-Authorization are dropped, while
        // Authorization stays because it is meant for the app. The proxy's own Host, token and
        // Connection: close follow at the end, so the forged token cannot stand beside the real
        // one.
        QTest::newRow("plain request") << QByteArray("GET /app?x=1 HTTP/1.1\r\n" + host + "Accept: */*\r\nConnection: keep-alive\r\nKeep-Alive: 5\r\nX-Corvane-Authorization: forged\r\nAuthorization: Basic u\r\n\r\n")
                                       << QByteArray("GET /v1/sandboxes/s1/port/3000/app?x=1 HTTP/1.1\r\nAccept: */*\r\nAuthorization: Basic u\r\nHost: bridge.example:8443\r\nX-Corvane-Authorization: TOKEN\r\nConnection: close\r\n\r\n");
        // An upgrade needs its Connection header to reach the app, so no Connection: close is
        // added here. The row also shows that header names and the host name match in any case.
        QTest::newRow("upgrade keeps connection") << QByteArray("GET /ws HTTP/1.1\r\nhost: LOCALHOST:7900\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n")
                                                  << QByteArray("GET /v1/sandboxes/s1/port/3000/ws HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nHost: bridge.example:8443\r\nX-Corvane-Authorization: TOKEN\r\n\r\n");
        // The target is appended to /v1/sandboxes/s1/port/3000, which makes sense just for one
        // that starts with a slash; a full URL and "*" are therefore refused.
        QTest::newRow("absolute target") << QByteArray("GET http://x/ HTTP/1.1\r\n" + host + "\r\n") << QByteArray();
        QTest::newRow("asterisk") << QByteArray("OPTIONS * HTTP/1.1\r\n" + host + "\r\n") << QByteArray();
        QTest::newRow("two parts") << QByteArray("GET /\r\n" + host + "\r\n") << QByteArray();
        QTest::newRow("not utf-8") << QByteArray("GET /\xff HTTP/1.1\r\n" + host + "\r\n") << QByteArray();
        QTest::newRow("other host") << QByteArray("GET / HTTP/1.1\r\nHost: evil.example:7900\r\n\r\n") << QByteArray();
        QTest::newRow("other port") << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1:7901\r\n\r\n") << QByteArray();
        QTest::newRow("no host") << QByteArray("GET / HTTP/1.1\r\n\r\n") << QByteArray();
        QTest::newRow("two hosts") << QByteArray("GET / HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n") << QByteArray();
        // Appended to the sandbox's path, this would be
        // /v1/sandboxes/s1/port/3000/a/../../v1/relay, which resolves to
        // /v1/sandboxes/s1/port/v1/relay and so leaves the chosen port. The next three rows reach
        // for the same with escapes.
        QTest::newRow("dot segments") << QByteArray("GET /a/../../v1/relay HTTP/1.1\r\n" + host + "\r\n") << QByteArray();
        QTest::newRow("encoded dots") << QByteArray("GET /%2E%2e/x HTTP/1.1\r\n" + host + "\r\n") << QByteArray();
        QTest::newRow("encoded slash") << QByteArray("GET /a%2f..%2fb HTTP/1.1\r\n" + host + "\r\n") << QByteArray();
        // Decoding once gives %2e%2e, which still looks harmless; a second decoding further on
        // gives the two dots. Checking after a single decoding would let this through.
        QTest::newRow("double encoded") << QByteArray("GET /%252e%252e/x HTTP/1.1\r\n" + host + "\r\n") << QByteArray();
        QTest::newRow("bare CR in the path") << QByteArray("GET /a\rb HTTP/1.1\r\n" + host + "\r\n") << QByteArray();
        QTest::newRow("bare CR ends the path") << QByteArray("GET /a\r HTTP/1.1\r\n" + host + "\r\n") << QByteArray();
        // A reader that ends lines at a lone CR would see a second Host header here, while one
        // that wants CR LF sees a single X-A header. Refusing the head avoids the two readings.
        QTest::newRow("bare CR in a header") << QByteArray("GET / HTTP/1.1\r\n" + host + "X-A: 1\rHost: evil.example\r\n\r\n") << QByteArray();
        QTest::newRow("tab in the path") << QByteArray("GET /a\tb HTTP/1.1\r\n" + host + "\r\n") << QByteArray();
        // Some readers take "Host " as a different name from "Host", others trim it, so the proxy
        // and the bridge could disagree on which headers are present.
        QTest::newRow("space before the colon") << QByteArray("GET / HTTP/1.1\r\nHost : 127.0.0.1:7900\r\n\r\n") << QByteArray();
        QTest::newRow("space before another colon") << QByteArray("GET / HTTP/1.1\r\n" + host + "Accept : */*\r\n\r\n") << QByteArray();
        QTest::newRow("folded line") << QByteArray("GET / HTTP/1.1\r\n" + host + "X-A: 1\r\n  more\r\n\r\n") << QByteArray();
        // With both headers two readers may disagree on where the body ends, and the rest of it
        // could be taken for another request.
        QTest::newRow("chunked and a length") << QByteArray("POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n") << QByteArray();
        QTest::newRow("length and chunked in any case") << QByteArray("POST / HTTP/1.1\r\n" + host + "content-length: 4\r\nTRANSFER-ENCODING: chunked\r\n\r\n") << QByteArray();
        QTest::newRow("line without colon") << QByteArray("GET / HTTP/1.1\r\n" + host + "junk\r\n\r\n") << QByteArray();
        // The path ends at the question mark, so dots behind it climb nowhere and must reach the
        // app unchanged.
        QTest::newRow("dots in the query pass") << QByteArray("GET /a?p=../b HTTP/1.1\r\n" + host + "\r\n")
                                                << QByteArray("GET /v1/sandboxes/s1/port/3000/a?p=../b HTTP/1.1\r\nHost: bridge.example:8443\r\nX-Corvane-Authorization: TOKEN\r\nConnection: close\r\n\r\n");
    }

    void rewrite()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, expected);
        // The bridge's URL has a path, /prefix, yet the expected request lines begin at /v1: from
        // the URL just host and port show up in the head. 3000 is the port in the sandbox, 7900
        // the local one.
        const auto rewritten = CloudflarePreviewProxy::rewriteRequestHead(head, QUrl("https://bridge.example:8443/prefix"),
                                                                          "TOKEN", "s1", 3000, 7900);
        // When a head that should be refused gets through, the message shows what it was turned
        // into.
        if (expected.isEmpty())
            QVERIFY2(!rewritten, rewritten ? rewritten->constData() : "");
        else
            QCOMPARE(*rewritten, expected);
    }

    // QUrl::port() is -1 for a URL that names no port, so the Host header has to be built from the
    // host alone, not as bridge.example:-1.
    void bridgeHostWithoutPort()
    {
        const auto rewritten = CloudflarePreviewProxy::rewriteRequestHead("GET / HTTP/1.1\r\nHost: localhost:7900\r\n\r\n",
                                                                          QUrl("https://bridge.example"), "T", "s", 80, 7900);
        QVERIFY(rewritten->contains("\r\nHost: bridge.example\r\n"));
    }

    // The proxy takes the lowest free port of its range, steps past one that is taken (by this
    // test or by any other program on the machine) and refuses once the range is full. What is
    // free is not known beforehand, so the test holds one port itself and checks the rest
    // against what the proxy could not take.
    void ports()
    {
        constexpr int count = 6;
        // Third in the range, so the proxy has to step over it with ports on both sides.
        const quint16 heldPort = quint16(m_first + 2);
        QTcpServer held;
        const bool holding = held.listen(QHostAddress::LocalHost, heldPort); // else another program holds it
        CloudflarePreviewProxy proxy(m_first, count);
        const CloudflareBridge bridge{QUrl("http://127.0.0.1:1"), QString(32, u't')};
        QList<quint16> opened;
        // One more opening than the range has ports is allowed, so a proxy that does not stop
        // still ends the loop. Its seven ports could not all be rising and within a range of six,
        // and the checks below would fail.
        while (opened.size() <= count) {
            const std::optional<QString> address = proxy.open(bridge, "s1", 3000);
            if (!address)
                break;
            opened.append(portOf(address));
        }
        // The second port is closed and reopened further down, which needs at least two.
        QVERIFY2(opened.size() >= 2, "fewer than two ports of the range were free");
        for (qsizetype i = 0; i < opened.size(); ++i) {
            QVERIFY2(opened[i] >= m_first && opened[i] < m_first + count, qPrintable(QString::number(opened[i])));
            QVERIFY2(i == 0 || opened[i] > opened[i - 1], "the ports were not taken in order");
        }
        QVERIFY(!opened.contains(heldPort));
        // It refused only because the range was full: each port it did not take is held.
        for (int offset = 0; offset < count; ++offset) {
            const quint16 port = quint16(m_first + offset);
            if (opened.contains(port))
                continue;
            QTcpServer probe;
            // Listening here must fail. A success would mean that the port was free while the
            // proxy refused to open another route.
            QVERIFY2(!probe.listen(QHostAddress::LocalHost, port),
                     qPrintable(QStringLiteral("port %1 was free, yet the proxy neither took it nor opened another").arg(port)));
        }

        // A port let go is the next one taken; so is the held one once this test lets it go.
        proxy.close(addressOf(opened[1]));
        // The ports below this one are still taken, so it is the lowest free one again. Taking it
        // fills the range, which the next line relies on.
        QCOMPARE(proxy.open(bridge, "s2", 3000), addressOf(opened[1]));
        QVERIFY(!proxy.open(bridge, "s2", 3000));
        if (holding) {
            held.close();
            QCOMPARE(proxy.open(bridge, "s3", 3000), addressOf(heldPort));
        }
        // Neither address yields a usable port: the first names none, and QUrl rejects 99999
        // because it is above 65535. Closing them has to be harmless.
        proxy.close(QStringLiteral("http://127.0.0.1/"));
        proxy.close(QStringLiteral("http://127.0.0.1:99999/"));
    }

    void servesAPageFromTheSandbox()
    {
        FakeBridge fake(QStringLiteral("/prefix"));
        ScriptedHttpServer app; // the app inside the sandbox, on its own port
        app.on("POST", "/page", ScriptedResponse::text("hello from the sandbox"));
        CloudflarePreviewProxy proxy(m_first, 20);
        const CloudflareBridge bridge{fake.baseURL(), fake.token};
        // The fake bridge can reach the app because the sandbox port asked for is the app's real
        // port on this machine.
        const quint16 local = portOf(proxy.open(bridge, "s1", app.port()));
        QVERIFY(local);

        // Head and body go out in one write, so the proxy is likely to read body bytes along with
        // the head and has to pass them on behind the rewritten one.
        const QByteArray answer = exchange(local, "POST /page?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(local)
                                                      + "\r\nContent-Length: 4\r\n\r\nbody");
        QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());
        QVERIFY(answer.endsWith("hello from the sandbox"));
        QCOMPARE(app.lastRequest().target, QByteArray("/page?x=1"));
        QCOMPARE(app.lastRequest().body, QByteArray("body"));
        // The token is meant for the bridge and must not leak to the app.
        QVERIFY(!app.lastRequest().hasHeader("x-corvane-authorization"));

        QCOMPARE(exchange(local, "GET /page HTTP/1.1\r\nHost: rebound.example:" + QByteArray::number(local) + "\r\n\r\n"),
                 CloudflarePreviewProxy::badRequestAnswer());
        QCOMPARE(exchange(local, "GET /%2e%2e/v1/relay HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(local) + "\r\n\r\n"),
                 CloudflarePreviewProxy::badRequestAnswer());
        // One byte more than 64 KiB with no end of a head in it: the proxy has to answer instead
        // of collecting further.
        QCOMPARE(exchange(local, QByteArray(65537, 'a')), CloudflarePreviewProxy::badRequestAnswer());
        QCOMPARE(exchange(local, "GET /page\rx HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(local) + "\r\n\r\n"),
                 CloudflarePreviewProxy::badRequestAnswer());
        QCOMPARE(exchange(local, "GET /page HTTP/1.1\r\nHost : 127.0.0.1:" + QByteArray::number(local) + "\r\n\r\n"),
                 CloudflarePreviewProxy::badRequestAnswer());
        QCOMPARE(exchange(local, "POST /page HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(local)
                                     + "\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\nGET /page HTTP/1.1\r\n\r\n"),
                 CloudflarePreviewProxy::badRequestAnswer());
        // The count is still that of the first request, so none of the refused ones reached the
        // app, nor did the GET tucked into the body of the last.
        QCOMPARE(app.requestCount(), 1);

        // Closing the route refuses new connections.
        proxy.close(QStringLiteral("http://127.0.0.1:%1/").arg(local));
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, local);
        // Either outcome counts as refused: no connection at all, or one that is dropped at once.
        QVERIFY(!socket.waitForConnected(1000) || socket.waitForDisconnected(1000));
    }

    // An upload to a bridge that takes nothing: the proxy stops reading, so the uploader is held
    // back by a few buffers; once the bridge reads, every byte arrives. Toward TLS the bytes
    // already encrypted count too.
    void uploadToAStalledBridgeIsHeldBack_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }

    void uploadToAStalledBridgeIsHeldBack()
    {
        QFETCH(bool, tls);
        QTemporaryDir dir;
        std::unique_ptr<QTcpServer> bridgeServer;
        const QSslConfiguration defaults = QSslConfiguration::defaultConfiguration();
        // The default TLS configuration is shared by the whole process. The guard puts it back on
        // every way out, including the early return of a failed QVERIFY.
        const auto restoreDefaults = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(defaults); });
        // Null until the bridge has accepted the proxy's connection, which the wait below looks
        // for; it also turns null if the server deletes the socket.
        QPointer<QTcpSocket> upstream;
        // The bridge accepts (and finishes its handshake) but reads no further than a small buffer.
        constexpr qint64 bridgeBufferBytes = 64 * 1024;
        if (tls) {
            const std::optional<TestCertificate> certificate = TestCertificate::selfSigned(dir.path());
            QVERIFY(certificate);
            QSslConfiguration trusting = defaults;
            trusting.addCaCertificate(certificate->certificate);
            // New TLS sockets start from the default configuration, so this is how the proxy's
            // connection comes to accept the self-signed certificate.
            QSslConfiguration::setDefaultConfiguration(trusting);
            auto *server = new QSslServer;
            QSslConfiguration serving = QSslConfiguration::defaultConfiguration();
            serving.setLocalCertificate(certificate->certificate);
            serving.setPrivateKey(certificate->key);
            serving.setPeerVerifyMode(QSslSocket::VerifyNone);
            server->setSslConfiguration(serving);
            // The limit has to be in place from the handshake on. A socket without one reads as
            // much as comes in, and could swallow a good part of the upload before it is handed
            // out below.
            connect(server, &QSslServer::startedEncryptionHandshake, this,
                    [](QSslSocket *socket) { socket->setReadBufferSize(bridgeBufferBytes); });
            bridgeServer.reset(server);
        } else {
            bridgeServer = std::make_unique<QTcpServer>();
        }
        connect(bridgeServer.get(), &QTcpServer::pendingConnectionAvailable, this, [&] {
            upstream = bridgeServer->nextPendingConnection();
            upstream->setReadBufferSize(bridgeBufferBytes);
        });
        QVERIFY(bridgeServer->listen(QHostAddress::LocalHost));
        CloudflarePreviewProxy proxy(m_first, 20);
        const QString scheme = tls ? QStringLiteral("https") : QStringLiteral("http");
        const CloudflareBridge bridge{QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(bridgeServer->serverPort())),
                                      QString(32, u't')};
        const quint16 local = portOf(proxy.open(bridge, "s1", 3000));
        QVERIFY(local);

        // Far more than the buffers on the way can hold, so that reaching half of it, 96 MiB, can
        // only mean that the proxy kept reading.
        constexpr qint64 total = 192 * 1024 * 1024;
        constexpr qint64 chunkBytes = 1024 * 1024;
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, local);
        QVERIFY(client.waitForConnected(3000));
        const QByteArray head = "PUT /upload HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(local)
            + "\r\nContent-Length: " + QByteArray::number(total) + "\r\n\r\n";
        client.write(head);
        const QByteArray chunk(chunkBytes, 'u');
        qint64 handed = 0;
        // Bytes that have left the client's own queue: with three chunks handed over and one still
        // waiting, two chunks plus the head.
        const auto taken = [&] { return head.size() + handed - client.bytesToWrite(); };
        // Tops up the queue once it falls below one chunk, so less than 2 MiB wait in the client
        // at a time and the test does not hold the whole upload in memory.
        const auto feed = [&] {
            while (client.bytesToWrite() < chunkBytes && handed < total) {
                client.write(chunk);
                handed += chunk.size();
            }
        };
        QVERIFY(waitUntil([&] {
            feed();
            return !upstream.isNull();
        }, 10000));
        // Until the proxy takes nothing more for a while (or takes far more than buffers hold).
        qint64 last = -1;
        // Stalled means 25 rounds of 20 ms in a row, about half a second, without progress; a
        // single byte taken starts the count anew. Starting from -1 makes the first round count as
        // a change.
        for (int unchanged = 0; unchanged < 25 && taken() < total / 2;) {
            feed();
            QTest::qWait(20);
            unchanged = taken() == last ? unchanged + 1 : 0;
            last = taken();
        }
        QVERIFY2(taken() < total / 2, qPrintable(QString::number(taken())));

        qint64 arrived = 0;
        QByteArray start;
        QVERIFY(waitUntil([&] {
            feed();
            const QByteArray data = upstream->readAll();
            // Keeps just the beginning, enough for the request line and the headers; the rest is
            // merely counted.
            if (start.size() < 4096)
                start += data.left(4096);
            arrived += data.size();
            return arrived >= total;
        }, 60000));
        QVERIFY(start.startsWith("PUT /v1/sandboxes/s1/port/3000/upload HTTP/1.1\r\n"));
        // The head that arrived is the rewritten one, with another length than the one sent, so
        // its size is measured here before it is taken off the count.
        const qsizetype bodyAt = start.indexOf("\r\n\r\n") + 4;
        QCOMPARE(arrived - bodyAt, total);
    }
};

#include "support/TestMain.h"
// A class with Q_OBJECT defined in a .cpp needs its generated moc code included below the class.
PLINDOR_TEST_MAIN(TestCloudflarePreview)
#include "tst_cloudflarepreview.moc"

// The relay through which containers reach the tool endpoint: its bounds against idle
// connections, and its listener following the engine as the application learns of it.
#include "app/DockerAppServices.h"
#include "platform/Clock.h"
#include "sandbox/docker/BridgeToolsListener.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace corvane;

namespace {

// The local server's part: answers every request with its path.
class PathServer : public QTcpServer
{
public:
    PathServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    const QByteArray path = socket->readAll().split(' ').value(1);
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(path.size() + 7)
                                  + "\r\nConnection: close\r\n\r\nserved " + path);
                    socket->disconnectFromHost();
                });
            }
        });
    }
};

// What one connection through the relay gets back.
QByteArray fetch(const QHostAddress &address, quint16 port, const QByteArray &path, int waitMs = 5000)
{
    QTcpSocket socket;
    QByteArray reply;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { reply += socket.readAll(); });
    socket.connectToHost(address, port);
    socket.write("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    test::waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, waitMs);
    return reply + socket.readAll();
}

const QHostAddress gateway(QStringLiteral("127.0.0.2"));

DockerMonitor::Engine engineThatAnswers(const bool &available)
{
    DockerMonitor::Engine engine;
    engine.info = [&available]() -> QCoro::Task<DockerInfo> {
        DockerInfo info;
        info.available = available;
        co_return info;
    };
    engine.containers = [](bool) -> QCoro::Task<QList<DockerContainer>> { co_return {}; };
    engine.images = []() -> QCoro::Task<QList<DockerImage>> { co_return {}; };
    return engine;
}

} // namespace

class BridgeToolsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void idleConnectionsAreBoundedAndTimedOut();
    void listensWhenTheEngineAppears();
};

void BridgeToolsTest::idleConnectionsAreBoundedAndTimedOut()
{
    PathServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    ManualClock clock;
    BridgeToolsListener relay(clock);
    QVERIFY2(relay.listen(gateway, server.serverPort()), qPrintable(relay.lastError()));
    const ConnectionLimits::Bounds bounds;

    // Connections that send nothing are held up to the bound ...
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < bounds.maxConnections; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(gateway, server.serverPort());
    }
    QVERIFY(test::waitUntil([&] { return relay.openConnections() == bounds.maxConnections; }));

    // ... a tool call beyond it waits while they may still be sending, then the oldest gives way.
    QByteArray reply;
    QTcpSocket call;
    connect(&call, &QTcpSocket::readyRead, [&] { reply += call.readAll(); });
    call.connectToHost(gateway, server.serverPort());
    call.write("POST /mcp/token HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    QVERIFY(!test::waitUntil([&] { return !reply.isEmpty(); }, 200));
    clock.advance(bounds.evictableAfterMs);
    QVERIFY2(test::waitUntil([&] { return reply.endsWith("served /mcp/token"); }), reply.constData());
    QVERIFY(test::waitUntil([&] { return idle.front()->state() == QAbstractSocket::UnconnectedState; }));

    // Without a request line in time, every idle connection is closed: none is held for ever.
    clock.advance(bounds.headTimeoutMs);
    QVERIFY(test::waitUntil([&] { return relay.openConnections() == 0; }));
    QVERIFY(test::waitUntil([&] {
        return std::all_of(idle.cbegin() + 1, idle.cend(),
                           [](const auto &socket) { return socket->state() == QAbstractSocket::UnconnectedState; });
    }));
    QCOMPARE(fetch(gateway, server.serverPort(), "/api/v1/state").left(12), QByteArray("HTTP/1.1 404"));
}

void BridgeToolsTest::listensWhenTheEngineAppears()
{
    PathServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    bool available = false;
    QString gatewayAddress = gateway.toString();
    QStringList logged;
    ManualClock clock;
    DockerAppServices services(
        engineThatAnswers(available),
        [&gatewayAddress]() -> QCoro::Task<std::optional<QString>> { co_return gatewayAddress; },
        [&logged](const QString &line) { logged << line; }, clock);
    services.serverStarted(server.serverPort());

    // The start finds no engine: nothing listens.
    test::runTask(services.refreshDocker());
    QVERIFY(!services.toolsListener().isListening());

    // The engine comes later; the next time the application looks (a window refreshing the
    // monitor), the relay listens and tool calls get through.
    available = true;
    test::runTask(services.monitor().refresh());
    QVERIFY(test::waitUntil([&] { return services.toolsListener().isListening(); }));
    QCOMPARE(fetch(gateway, server.serverPort(), "/mcp/token"), QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 17\r\nConnection: close\r\n\r\nserved /mcp/token"));

    // It goes with the engine, and a listener that cannot be set up when it comes back is said.
    available = false;
    test::runTask(services.monitor().refresh());
    QVERIFY(test::waitUntil([&] { return !services.toolsListener().isListening(); }));
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress(QStringLiteral("127.0.0.3")), server.serverPort()));
    gatewayAddress = QStringLiteral("127.0.0.3");
    available = true;
    test::runTask(services.monitor().refresh());
    QVERIFY(test::waitUntil([&] { return !logged.isEmpty(); }));
    QVERIFY2(logged.first().startsWith(QStringLiteral("action=tools_relay outcome=failed address=127.0.0.3:")),
             qPrintable(logged.first()));
    QVERIFY(!services.toolsListener().isListening());
}

PLINDOR_TEST_MAIN(BridgeToolsTest)
#include "tst_bridgetools.moc"

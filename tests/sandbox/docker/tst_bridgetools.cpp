// The relay through which containers reach the tool endpoint: the server's rules for the
// connections it hands over, and its listener following the engine as the application learns
// of it.
#include "ServerFixtures.h"
#include "app/DockerAppServices.h"
#include "platform/Clock.h"
#include "sandbox/docker/BridgeToolsListener.h"
#include "server/CorvaneServer.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

using namespace corvane;

namespace {

const QHostAddress gateway(QStringLiteral("127.0.0.2"));

// What one connection to `address` gets back for `request`.
QByteArray exchange(const QHostAddress &address, quint16 port, const QByteArray &request, int waitMs = test::generousWaitMs)
{
    QTcpSocket socket;
    QByteArray reply;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { reply += socket.readAll(); });
    socket.connectToHost(address, port);
    socket.write(request);
    test::waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, waitMs);
    return reply + socket.readAll();
}

QByteArray toolCall(const QByteArray &target, const QList<QByteArray> &headerLines = {})
{
    const QByteArray body = R"({"jsonrpc": "2.0", "id": 1, "method": "tools/list"})";
    return test::rawRequest("POST", target, QList<QByteArray>{"Host: host.docker.internal"} + headerLines, body);
}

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

// The local server with tool sessions, and the app's Docker services with the relay on the
// (stand-in) gateway once the engine answers.
struct RelayedServer
{
    explicit RelayedServer(Clock &clock) : server(clock), services(engineThatAnswers(available), lookup(), {}, clock)
    {
        server.start(0);
    }

    static DockerAppServices::GatewayLookup lookup()
    {
        return []() -> QCoro::Task<std::optional<QString>> { co_return gateway.toString(); };
    }

    QByteArray sessionTarget()
    {
        auto tracker = std::make_shared<test::FakeToolTracker>();
        tracker->tools = {AgentToolSpec{QStringLiteral("get_issue"), QStringLiteral("Reads the issue."),
                                        *JSONValue::parse(QByteArrayView("{\"type\": \"object\"}")), false}};
        const auto session = server.registerSession(tracker, Issue{});
        return session ? "/mcp/" + session->token.toUtf8() : QByteArray();
    }

    quint16 port() const { return server.portNumber(); }

    bool available = true;
    CorvaneServer server;
    DockerAppServices services;
};

} // namespace

class BridgeToolsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void slowAndUnknownConnectionsKeepNoToolCallOut();
    void servesToolCallsOnly();
    void listensWhenTheEngineAppears();
};

// Many local connections hold the relay with requests for sessions that don't exist, heads that
// trickle in a byte at a time, or more of one session's slow bodies than its share: a tool call
// of a live session through the relay is still answered at once, as it is on the loopback.
void BridgeToolsTest::slowAndUnknownConnectionsKeepNoToolCallOut()
{
    RelayedServer relayed(Clock::system());
    relayed.services.serverStarted(relayed.server);
    test::runTask(relayed.services.refreshDocker());
    QVERIFY2(relayed.services.toolsListener().isListening(), qPrintable(relayed.services.toolsListener().lastError()));
    const quint16 port = relayed.port();
    const QByteArray live = relayed.sessionTarget();
    const QByteArray greedy = relayed.sessionTarget();

    const int crowd = 256;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    QList<QByteArray> greedyReplies(2 * CorvaneServer::maxToolCallsPerSession);
    for (int i = 0; i < crowd; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(gateway, port);
        if (i < greedyReplies.size()) {
            QTcpSocket *raw = socket.get();
            connect(raw, &QTcpSocket::readyRead, raw, [raw, &reply = greedyReplies[i]] { reply += raw->readAll(); });
            socket->write(toolCall(greedy).chopped(5));
        } else if (i % 2) {
            socket->write("POST /mcp/" + QByteArray::number(i) + " HTTP/1.1\r\n");
        } else {
            socket->write(toolCall("/mcp/" + QByteArray::number(i)).chopped(5));
        }
        sockets.push_back(std::move(socket));
    }
    // Every one goes on sending a byte now and then while the call is made.
    QTimer trickle;
    connect(&trickle, &QTimer::timeout, &trickle, [&] {
        for (const auto &socket : sockets) {
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->write("x");
        }
    });
    trickle.start(200);
    QVERIFY(test::waitUntil([&] { return relayed.server.openConnections() == CorvaneServer::maxConnections; }));

    QElapsedTimer elapsed;
    elapsed.start();
    const QByteArray answer = exchange(gateway, port, toolCall(live), 8000);
    QVERIFY2(answer.startsWith("HTTP/1.1 200 OK\r\n"), answer.constData());
    // Held slots made this call wait out its 10 s time-out; a slow machine answers well within 5.
    QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));

    // The greedy session holds no more than its share; the rest of its calls are told so.
    QVERIFY(test::waitUntil([&] {
        return std::count_if(greedyReplies.cbegin(), greedyReplies.cend(), [](const QByteArray &reply) {
                   return reply.startsWith("HTTP/1.1 503");
               }) == greedyReplies.size() - CorvaneServer::maxToolCallsPerSession;
    }));
}

// The relay is no way around the loopback for the dashboard or the API, not even with the
// access token; unknown sessions are refused as they are there.
void BridgeToolsTest::servesToolCallsOnly()
{
    ManualClock clock;
    RelayedServer relayed(clock);
    relayed.services.serverStarted(relayed.server);
    test::runTask(relayed.services.refreshDocker());
    const quint16 port = relayed.port();
    const QByteArray authorization = "Authorization: Bearer " + relayed.server.localToken().toUtf8();

    const QByteArray served = exchange(gateway, port, toolCall(relayed.sessionTarget()));
    QVERIFY2(served.startsWith("HTTP/1.1 200 OK\r\n") && served.contains("get_issue"), served.constData());
    for (const QByteArray &target : {QByteArray("/"), QByteArray("/api/v1/state")}) {
        const QByteArray refused = exchange(gateway, port, test::rawRequest("GET", target, {authorization}));
        QVERIFY2(refused.startsWith("HTTP/1.1 404"), refused.constData());
    }
    QVERIFY(exchange(gateway, port, toolCall("/mcp/unknown")).startsWith("HTTP/1.1 404"));
}

void BridgeToolsTest::listensWhenTheEngineAppears()
{
    ManualClock clock;
    RelayedServer relayed(clock);
    relayed.available = false;
    QString gatewayAddress = gateway.toString();
    QStringList logged;
    DockerAppServices services(
        engineThatAnswers(relayed.available),
        [&gatewayAddress]() -> QCoro::Task<std::optional<QString>> { co_return gatewayAddress; },
        [&logged](const QString &line) { logged << line; }, clock);
    services.serverStarted(relayed.server);
    const quint16 port = relayed.port();
    const QByteArray target = relayed.sessionTarget();

    // The start finds no engine: nothing listens.
    test::runTask(services.refreshDocker());
    QVERIFY(!services.toolsListener().isListening());

    // The engine comes later; the next time the application looks (a window refreshing the
    // monitor), the relay listens and tool calls get through.
    relayed.available = true;
    test::runTask(services.monitor().refresh());
    QVERIFY(test::waitUntil([&] { return services.toolsListener().isListening(); }));
    QVERIFY(exchange(gateway, port, toolCall(target)).startsWith("HTTP/1.1 200 OK\r\n"));

    // It goes with the engine, and a listener that cannot be set up when it comes back is said.
    relayed.available = false;
    test::runTask(services.monitor().refresh());
    QVERIFY(test::waitUntil([&] { return !services.toolsListener().isListening(); }));
    QTcpSocket refused;
    refused.connectToHost(gateway, port);
    QVERIFY(!refused.waitForConnected(1000));
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress(QStringLiteral("127.0.0.3")), port));
    gatewayAddress = QStringLiteral("127.0.0.3");
    relayed.available = true;
    test::runTask(services.monitor().refresh());
    QVERIFY(test::waitUntil([&] { return !logged.isEmpty(); }));
    QVERIFY2(logged.first().startsWith(QStringLiteral("action=tools_relay outcome=failed address=127.0.0.3:")),
             qPrintable(logged.first()));
    QVERIFY(!services.toolsListener().isListening());
}

PLINDOR_TEST_MAIN(BridgeToolsTest)
#include "tst_bridgetools.moc"

// Loads /api/v1/state of 20 projects with 50 live runs between them from one and from eight
// concurrent loopback clients, one request per connection, and prints requests per second and
// latency; then the cost of building the answer without the network.
#include "BenchSupport.h"

#include "platform/Clock.h"
#include "server/CorvaneServer.h"
#include "server/SnapshotAPIOrchestrator.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QThread>
#include <QUuid>
#include <QUuid>

#include <algorithm>
#include <atomic>

using namespace corvane;

namespace {

constexpr int kProjects = 20;
constexpr int kRuns = 50;
constexpr int kRequests = 2000;

class Host final : public QObject, public CorvaneAPIHost
{
public:
    QList<std::shared_ptr<APIOrchestrator>> orchestrators() override { return projects; }
    void recordToolCall(const QString &, const Issue &, bool, const QUuid &) override {}
    QList<std::shared_ptr<APIOrchestrator>> projects;
};

OrchestratorSnapshot makeProject(int index, int firstRun, int runs, const QDateTime &now)
{
    OrchestratorSnapshot snapshot;
    snapshot.projectName = QStringLiteral("project-%1").arg(index);
    snapshot.status = OrchestratorSnapshot::Status::running;
    snapshot.totals = TokenUsage{1200000 + index, 300000, 1500000 + index};
    snapshot.endedSeconds = 3600.0 * index;
    snapshot.totalCostUSD = 12.5 * index;
    for (int r = firstRun; r < firstRun + runs; ++r) {
        OrchestratorSnapshot::Run run;
        run.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        run.issue.id = run.id;
        run.issue.identifier = QStringLiteral("P%1-%2").arg(index).arg(r);
        run.issue.title = QStringLiteral("Make part %1 do what the user expects").arg(r);
        run.issue.state = QStringLiteral("In Progress");
        run.issue.url = QStringLiteral("https://tracker.example/issues/%1").arg(r);
        run.startedAt = now.addSecs(-60 * r);
        run.phase = QStringLiteral("StreamingTurn");
        run.threadId = QStringLiteral("thread-%1").arg(r);
        run.turnCount = r % 7;
        run.lastEvent = AgentEventKind::ToolCall;
        run.lastEventAt = now.addSecs(-r);
        run.lastMessage = QStringLiteral("Running the test suite of the package, %1 of 240 tests passed so far").arg(r);
        run.tokens = TokenUsage{40000 + r, 9000, 49000 + r};
        run.costUSD = 0.37 * r;
        for (int e = 0; e < 20; ++e)
            run.recentEvents.append({now.addSecs(-e), AgentEventKind::ToolCall, QStringLiteral("tool call %1").arg(e)});
        snapshot.running.append(run);
    }
    OrchestratorSnapshot::Retry retry;
    retry.issueId = QStringLiteral("retry-%1").arg(index);
    retry.identifier = QStringLiteral("P%1-R").arg(index);
    retry.attempt = 2;
    retry.dueAt = now.addSecs(120);
    retry.error = QStringLiteral("turn_failed: the agent stopped answering");
    snapshot.retrying.append(retry);
    return snapshot;
}

// One client: a fresh connection per request, reading until the server closes it.
class Client final : public QThread
{
public:
    Client(quint16 port, QByteArray request, int requests)
        : m_port(port), m_request(std::move(request)), m_requests(requests)
    {}

    QList<qint64> latenciesNs;
    qint64 bytes = 0;
    int failures = 0;

protected:
    void run() override
    {
        QElapsedTimer timer;
        for (int i = 0; i < m_requests; ++i) {
            timer.start();
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_port);
            if (!socket.waitForConnected(5000)) {
                ++failures;
                continue;
            }
            socket.write(m_request);
            QByteArray reply;
            while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
                reply += socket.readAll();
            reply += socket.readAll();
            latenciesNs.append(timer.nsecsElapsed());
            bytes += reply.size();
            if (!reply.startsWith("HTTP/1.1 200 OK"))
                ++failures;
        }
    }

private:
    quint16 m_port;
    QByteArray m_request;
    int m_requests;
};

double percentileMs(QList<qint64> sorted, double fraction)
{
    const qsizetype index = std::min<qsizetype>(sorted.size() - 1, qsizetype(fraction * double(sorted.size())));
    return double(sorted[index]) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QDateTime now = Clock::system().wallNow();

    Host host;
    for (int p = 0; p < kProjects; ++p) {
        // 50 runs over 20 projects: the first ten get three, the rest two.
        const int runs = p < kRuns - 2 * kProjects ? 3 : 2;
        const int firstRun = p < kRuns - 2 * kProjects ? 3 * p : (kRuns - 2 * kProjects) * 3 + 2 * (p - (kRuns - 2 * kProjects));
        const OrchestratorSnapshot snapshot = makeProject(p, firstRun, runs, now);
        host.projects.append(std::make_shared<SnapshotAPIOrchestrator>(
            snapshot.projectName, [snapshot] { return snapshot; }, [] { return false; }, Clock::system()));
    }

    CorvaneServer server;
    server.setApp(&host);
    server.start(0);
    if (!server.port()) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.lastErrorText()));
        return 1;
    }
    const QByteArray request = "GET /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
                               + server.localToken().toUtf8() + "\r\n\r\n";

    int failures = 0;
    for (const int clientCount : {1, 8}) {
        QList<Client *> clients;
        std::atomic<int> running = clientCount;
        QElapsedTimer wall;
        wall.start();
        for (int c = 0; c < clientCount; ++c) {
            auto *client = new Client(*server.port(), request, kRequests / clientCount);
            QObject::connect(client, &QThread::finished, &application, [&] {
                if (--running == 0)
                    application.quit();
            });
            clients.append(client);
            client->start();
        }
        application.exec();
        const double seconds = double(wall.nsecsElapsed()) / 1e9;

        QList<qint64> latencies;
        qint64 bytes = 0;
        for (Client *client : clients) {
            client->wait();
            latencies += client->latenciesNs;
            bytes += client->bytes;
            failures += client->failures;
            delete client;
        }
        std::sort(latencies.begin(), latencies.end());

        const QString what = QStringLiteral("GET /api/v1/state, %1 projects, %2 runs, %3 client(s)")
                                 .arg(kProjects).arg(kRuns).arg(clientCount);
        bench::report(what + QStringLiteral(": throughput"), double(latencies.size()) / seconds, QStringLiteral("requests/s"));
        bench::report(what + QStringLiteral(": latency p50"), percentileMs(latencies, 0.50), QStringLiteral("ms"));
        bench::report(what + QStringLiteral(": latency p99"), percentileMs(latencies, 0.99), QStringLiteral("ms"));
        if (clientCount == 1)
            bench::report(QStringLiteral("state document size"),
                          double(bytes) / double(std::max<qsizetype>(1, latencies.size())) / 1024.0, QStringLiteral("KiB"));
    }

    // The document alone, without the network: what the main thread spends per request.
    const double building = bench::timeIt(200, [&] {
        QList<JSONValue> documents;
        for (const auto &project : host.projects)
            documents.append(project->apiState());
    });
    bench::report(QStringLiteral("building the 20 project documents"), building / 200 * 1000, QStringLiteral("ms"));

    // The whole route in process: the documents, the aggregate and its text.
    APIRequest stateRequest;
    stateRequest.method = QStringLiteral("GET");
    stateRequest.path = QStringLiteral("/api/v1/state");
    const double routing = bench::timeIt(200, [&] { QCoro::waitFor(server.route(stateRequest)); });
    bench::report(QStringLiteral("routing GET /api/v1/state in process"), routing / 200 * 1000, QStringLiteral("ms"));

    if (failures > 0) {
        std::fprintf(stderr, "%d requests failed\n", failures);
        return 1;
    }
    return 0;
}

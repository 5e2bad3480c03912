// Loads /api/v1/state of 20 projects with 50 live runs between them from one and from eight
// concurrent loopback clients, one request per connection, and compares the server with nginx
// serving the same bytes as a static file (when nginx is installed: Debian's nginx-light). The
// two are measured in alternating rounds; each line gives the minimum and the median over the
// rounds, and the ratio of our throughput to the peer's. Then the cost of building the answer
// without the network, with 500, 5,000 and 50,000 live runs: per run, and its growth from ten
// times fewer runs (near 1x the work grows with the runs, well above it something is worse).
//
// Our server answers on one thread, so nginx runs one worker process too.
//
// Then 200 clients poll the state route at once (alone, and again while 64 connections that
// send nothing are reopened as they close), while an agent's client calls a tool on a
// 10,000-issue board: the error rate and the latencies of both. No tool call may fail.
//
// Then a steady load: rounds of 50 clients (in a process of their own) polling the state route
// for 10 s each, and the server's resident memory after each round. It must stay bounded: after
// the third round within 20 % of what it was after the first.
#include "BenchSupport.h"

#include "platform/Clock.h"
#include "server/CorvaneServer.h"
#include "server/SnapshotAPIOrchestrator.h"
#include "tracker/BoardFile.h"
#include "tracker/LocalBoardStore.h"
#include "tracker/LocalTracker.h"
#include "workflow/ServiceConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

using namespace corvane;

namespace {

constexpr int kProjects = 20;
constexpr int kRuns = 50;
constexpr int kRequests = 2000; // per round, shared between the clients
constexpr int kRounds = 7;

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

// `runs` live runs shared out over kProjects projects, the first ones taking one more each
// when they do not divide evenly.
void addProjects(Host &host, int runs, const QDateTime &now)
{
    int firstRun = 0;
    for (int p = 0; p < kProjects; ++p) {
        const int count = runs / kProjects + (p < runs % kProjects ? 1 : 0);
        const OrchestratorSnapshot snapshot = makeProject(p, firstRun, count, now);
        firstRun += count;
        host.projects.append(std::make_shared<SnapshotAPIOrchestrator>(
            snapshot.projectName, [snapshot] { return snapshot; }, [] { return false; }, Clock::system()));
    }
}

// One request on a fresh connection, reading until the server closes it.
QByteArray exchange(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    QByteArray reply;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        reply += socket.readAll();
    return reply + socket.readAll();
}

QByteArray bodyOf(const QByteArray &reply)
{
    const qsizetype end = reply.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : reply.mid(end + 4);
}

class Client final : public QThread
{
public:
    Client(quint16 port, QByteArray request, int requests, qsizetype bodySize)
        : m_port(port), m_request(std::move(request)), m_requests(requests), m_bodySize(bodySize)
    {}

    QList<qint64> latenciesNs;
    int failures = 0;

protected:
    void run() override
    {
        QElapsedTimer timer;
        for (int i = 0; i < m_requests; ++i) {
            timer.start();
            const QByteArray reply = exchange(m_port, m_request);
            latenciesNs.append(timer.nsecsElapsed());
            // The live runs' seconds can add or drop a digit between two requests.
            if (!reply.startsWith("HTTP/1.1 200 OK") || std::abs(bodyOf(reply).size() - m_bodySize) > 64)
                ++failures;
        }
    }

private:
    quint16 m_port;
    QByteArray m_request;
    int m_requests;
    qsizetype m_bodySize;
};

struct Round
{
    double requestsPerSecond = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    int failures = 0;
};

double percentileMs(const QList<qint64> &sorted, double fraction)
{
    const qsizetype index = std::min<qsizetype>(sorted.size() - 1, qsizetype(fraction * double(sorted.size())));
    return double(sorted[index]) / 1e6;
}

// `clientCount` clients share kRequests requests; the GUI thread keeps serving meanwhile.
Round load(QCoreApplication &application, quint16 port, const QByteArray &request, qsizetype bodySize, int clientCount)
{
    QList<Client *> clients;
    std::atomic<int> running = clientCount;
    QElapsedTimer wall;
    wall.start();
    for (int c = 0; c < clientCount; ++c) {
        auto *client = new Client(port, request, kRequests / clientCount, bodySize);
        QObject::connect(client, &QThread::finished, &application, [&] {
            if (--running == 0)
                application.quit();
        });
        clients.append(client);
        client->start();
    }
    application.exec();
    const double seconds = double(wall.nsecsElapsed()) / 1e9;

    Round round;
    QList<qint64> latencies;
    for (Client *client : clients) {
        client->wait();
        latencies += client->latenciesNs;
        round.failures += client->failures;
        delete client;
    }
    std::sort(latencies.begin(), latencies.end());
    round.requestsPerSecond = double(latencies.size()) / seconds;
    round.p50Ms = percentileMs(latencies, 0.50);
    round.p99Ms = percentileMs(latencies, 0.99);
    return round;
}

// nginx serving `body` at /api/v1/state from a folder of its own, in the foreground.
class Nginx
{
public:
    static std::optional<QString> program()
    {
        QString found = QStandardPaths::findExecutable(QStringLiteral("nginx"));
        if (found.isEmpty())
            found = QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"),
                                                                             QStringLiteral("/usr/local/sbin")});
        return found.isEmpty() ? std::nullopt : std::optional(found);
    }

    bool start(const QString &program, const QByteArray &body)
    {
        if (!m_folder.isValid())
            return false;
        const QString root = m_folder.path();
        // A worker that gives up root must still read the file.
        QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                        | QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup
                                        | QFileDevice::ExeGroup);
        QFile state(root + QStringLiteral("/state.json"));
        if (!state.open(QIODevice::WriteOnly) || state.write(body) != body.size())
            return false;
        state.close();

        QTcpServer probe; // a free port, let go just before nginx takes it
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return false;
        m_port = probe.serverPort();
        probe.close();

        QByteArray config = "daemon off;\nworker_processes 1;\nerror_log " + root.toUtf8() + "/error.log;\npid "
                            + root.toUtf8() + "/nginx.pid;\n";
        if (::geteuid() == 0)
            config += "user root root;\n";
        config += "events { worker_connections 1024; }\nhttp {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n";
        for (const char *kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            config += "  " + QByteArray(kind) + "_temp_path " + root.toUtf8() + "/" + kind + ";\n";
        config += "  server {\n    listen 127.0.0.1:" + QByteArray::number(m_port) + ";\n"
                  "    location = /api/v1/state {\n      default_type application/json;\n"
                  "      add_header Cache-Control no-store;\n      alias " + root.toUtf8() + "/state.json;\n    }\n"
                  "  }\n}\n";
        QFile file(root + QStringLiteral("/nginx.conf"));
        if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
            return false;
        file.close();

        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, {QStringLiteral("-p"), root, QStringLiteral("-e"), root + QStringLiteral("/error.log"),
                                  QStringLiteral("-c"), root + QStringLiteral("/nginx.conf")});
        if (!m_process.waitForStarted(5000))
            return false;
        for (int attempt = 0; attempt < 100; ++attempt) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_port);
            if (socket.waitForConnected(100))
                return true;
            if (m_process.state() == QProcess::NotRunning)
                break;
            QThread::msleep(50);
        }
        QFile log(root + QStringLiteral("/error.log"));
        if (log.open(QIODevice::ReadOnly))
            std::fprintf(stderr, "nginx did not start:\n%s\n", log.readAll().constData());
        return false;
    }

    ~Nginx()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    quint16 port() const { return m_port; }

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    quint16 m_port = 0;
};

// Many clients polling the state route, optionally with idle connections reopened as they
// close, while one client makes a tool call every few milliseconds.
struct Crowd
{
    int requests = 0;
    int failures = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    int toolCalls = 0;
    int toolFailures = 0;
    double toolP50Ms = 0;
    double toolP99Ms = 0;
};

constexpr int kCrowdClients = 200;
constexpr int kCrowdRequestsPerClient = 25;
constexpr int kIdleConnections = 64;

Crowd crowd(QCoreApplication &application, quint16 port, const QByteArray &request, qsizetype bodySize,
            const QByteArray &toolCall, bool withIdle)
{
    QList<Client *> clients;
    std::atomic<int> running = kCrowdClients;
    std::atomic<bool> done = false;
    for (int c = 0; c < kCrowdClients; ++c) {
        auto *client = new Client(port, request, kCrowdRequestsPerClient, bodySize);
        // The server serves on until the agent's last call is answered too.
        QObject::connect(client, &QThread::finished, &application, [&] {
            if (--running == 0)
                done = true;
        });
        clients.append(client);
    }
    // Each idle connection stays until the server closes it, and is then opened again.
    QThread *idle = QThread::create([&] {
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        while (!done) {
            std::erase_if(sockets, [](const auto &socket) {
                socket->waitForReadyRead(0);
                return socket->state() != QAbstractSocket::ConnectedState;
            });
            while (int(sockets.size()) < kIdleConnections && !done) {
                sockets.push_back(std::make_unique<QTcpSocket>());
                sockets.back()->connectToHost(QHostAddress::LocalHost, port);
                sockets.back()->waitForConnected(1000);
            }
            QThread::msleep(5);
        }
    });
    QList<qint64> toolLatencies;
    int toolFailures = 0;
    QThread *agent = QThread::create([&] {
        QElapsedTimer timer;
        while (!done) {
            timer.start();
            const QByteArray reply = exchange(port, toolCall);
            toolLatencies.append(timer.nsecsElapsed());
            const auto answer = JSONValue::parse(QByteArrayView(bodyOf(reply)));
            if (!reply.startsWith("HTTP/1.1 200 OK") || !answer
                || answer->lookupPath(QStringLiteral("result.isError")) != JSONValue(false))
                ++toolFailures;
            QThread::msleep(2);
        }
    });
    QObject::connect(agent, &QThread::finished, &application, [&] {
        idle->wait();
        application.quit();
    });
    if (withIdle) {
        idle->start();
        QThread::msleep(200);
    }
    agent->start();
    for (Client *client : clients)
        client->start();
    application.exec();
    agent->wait();
    idle->wait();
    delete agent;
    delete idle;

    Crowd result;
    QList<qint64> latencies;
    for (Client *client : clients) {
        client->wait();
        latencies += client->latenciesNs;
        result.failures += client->failures;
        delete client;
    }
    std::sort(latencies.begin(), latencies.end());
    std::sort(toolLatencies.begin(), toolLatencies.end());
    result.requests = int(latencies.size());
    result.p50Ms = percentileMs(latencies, 0.50);
    result.p99Ms = percentileMs(latencies, 0.99);
    result.toolCalls = int(toolLatencies.size());
    result.toolFailures = toolFailures;
    if (!toolLatencies.isEmpty()) {
        result.toolP50Ms = percentileMs(toolLatencies, 0.50);
        result.toolP99Ms = percentileMs(toolLatencies, 0.99);
    }
    return result;
}

// A board of `count` issues in `folder`, and a tool session on its first issue.
std::optional<QByteArray> toolCallOnBoard(CorvaneServer &server, const QString &folder, int count)
{
    const JSONValue::Object frontMatter{{"tracker", JSONValue::Object{{"kind", "local"}}}};
    auto made = LocalTracker::create(ServiceConfig::build(frontMatter, folder + QStringLiteral("/WORKFLOW.md"), {}));
    if (!made.ok())
        return std::nullopt;
    std::shared_ptr<LocalTracker> tracker = made.value();
    LocalBoardStore &store = tracker->store();
    BoardFile board{store.load().ok() ? store.load()->prefix : QStringLiteral("CRV"), 1, {}};
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
    for (int i = 0; i < count; ++i) {
        BoardRecord record;
        record.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        record.identifier = board.prefix + u'-' + QString::number(board.nextNumber++);
        record.title = QStringLiteral("Issue number %1 of the board").arg(i);
        record.description = QStringLiteral("Some text that an issue carries, about a line long.");
        record.state = i % 3 == 0 ? QStringLiteral("Todo") : QStringLiteral("Done");
        record.createdAt = at;
        record.updatedAt = at;
        board.issues.append(record);
    }
    if (!store.save(board).ok())
        return std::nullopt;
    Issue issue;
    issue.id = board.issues.first().id;
    issue.identifier = board.issues.first().identifier;
    const auto session = server.registerSession(tracker, issue);
    if (!session)
        return std::nullopt;
    const QByteArray body = "{\"jsonrpc\": \"2.0\", \"id\": 1, \"method\": \"tools/call\", "
                            "\"params\": {\"name\": \"board_get_issue\", \"arguments\": {}}}";
    return "POST /mcp/" + session->token.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

constexpr int kSoakClients = 50;
constexpr int kSoakSeconds = 10;
constexpr int kSoakRounds = 4;

// The load of one round, run by this program in a process of its own so that its memory is not
// counted as the server's: `clients` threads that send the request in PLINDOR_BENCH_REQUEST,
// each on a fresh connection, until `seconds` have passed. Prints "<requests> <failures>".
int soakClients(quint16 port, int clients, int seconds)
{
    const QByteArray request = qgetenv("PLINDOR_BENCH_REQUEST");
    std::atomic<int> requests = 0;
    std::atomic<int> failures = 0;
    QElapsedTimer wall;
    wall.start();
    QList<QThread *> threads;
    for (int c = 0; c < clients; ++c) {
        threads.append(QThread::create([&] {
            while (wall.elapsed() < seconds * 1000) {
                const QByteArray reply = exchange(port, request);
                ++requests;
                if (!reply.startsWith("HTTP/1.1 200 OK"))
                    ++failures;
            }
        }));
        threads.last()->start();
    }
    for (QThread *thread : threads) {
        thread->wait();
        delete thread;
    }
    std::printf("%d %d\n", requests.load(), failures.load());
    return 0;
}

// The steady load in rounds, served on this thread while the clients' process runs. Gives the
// failed requests.
int soak(QCoreApplication &application, quint16 port, const QByteArray &request)
{
    int failures = 0;
    QList<double> rss;
    bench::report(QStringLiteral("steady load: RSS before it"), bench::statusMiB("VmRSS:"), QStringLiteral("MiB"));
    for (int round = 1; round <= kSoakRounds; ++round) {
        QProcess clients;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PLINDOR_BENCH_REQUEST"), QString::fromLatin1(request));
        clients.setProcessEnvironment(environment);
        clients.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&clients, &QProcess::finished, &application, &QCoreApplication::quit);
        clients.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--soak-clients"), QString::number(port), QString::number(kSoakClients),
                       QString::number(kSoakSeconds)});
        if (!clients.waitForStarted()) {
            std::fprintf(stderr, "the clients did not start\n");
            return 1;
        }
        application.exec();
        const QList<QByteArray> counts = clients.readAllStandardOutput().trimmed().split(' ');
        const int requests = counts.value(0).toInt();
        failures += counts.value(1).toInt() + (requests == 0 ? 1 : 0);
        rss.append(bench::statusMiB("VmRSS:"));
        bench::report(QStringLiteral("steady load, %1 clients for %2 s, round %3: requests").arg(kSoakClients).arg(kSoakSeconds).arg(round),
                      requests, QStringLiteral("requests"));
        bench::report(QStringLiteral("steady load, round %1: RSS after it").arg(round), rss.last(), QStringLiteral("MiB"));
    }
    bench::report(QStringLiteral("steady load: peak RSS"), bench::statusMiB("VmHWM:"), QStringLiteral("MiB"));
    const double growth = rss[2] / rss[0];
    bench::report(QStringLiteral("steady load: RSS after round 3 / after round 1"), growth, QStringLiteral("x"));
    if (growth > 1.2) {
        std::fprintf(stderr, "memory grew under a steady load: %.1f MiB after the first round, %.1f MiB after the third\n",
                     rss[0], rss[2]);
        ++failures;
    }
    return failures;
}

double minimum(QList<double> values)
{
    return *std::min_element(values.cbegin(), values.cend());
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One side's rounds: its throughput at its worst and in the middle, and its usual latencies.
struct Summary
{
    double minRate = 0;
    double medianRate = 0;
    double p50Ms = 0;
    double p99Ms = 0;

    explicit Summary(const QList<Round> &rounds)
    {
        QList<double> rates;
        QList<double> p50;
        QList<double> p99;
        for (const Round &round : rounds) {
            rates << round.requestsPerSecond;
            p50 << round.p50Ms;
            p99 << round.p99Ms;
        }
        minRate = minimum(rates);
        medianRate = median(rates);
        p50Ms = median(p50);
        p99Ms = median(p99);
    }

    void report(const QString &what) const
    {
        bench::report(what + QStringLiteral(", min"), minRate, QStringLiteral("requests/s"));
        bench::report(what + QStringLiteral(", median"), medianRate, QStringLiteral("requests/s"));
        bench::report(what + QStringLiteral(", latency p50 median"), p50Ms, QStringLiteral("ms"));
        bench::report(what + QStringLiteral(", latency p99 median"), p99Ms, QStringLiteral("ms"));
    }
};

// Throughput is better the higher it is: the "min" lines take each side's worst round.
void reportRounds(const QString &what, const QList<Round> &ours, const QList<Round> &peer)
{
    const Summary our(ours);
    our.report(what + QStringLiteral(": ours"));
    if (peer.isEmpty())
        return;
    const Summary nginx(peer);
    nginx.report(what + QStringLiteral(": nginx"));
    bench::report(what + QStringLiteral(": ratio ours/nginx, min"), our.minRate / nginx.minRate, QStringLiteral("x"));
    bench::report(what + QStringLiteral(": ratio ours/nginx, median"), our.medianRate / nginx.medianRate,
                  QStringLiteral("x"));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc == 5 && std::strcmp(argv[1], "--soak-clients") == 0)
        return soakClients(quint16(std::atoi(argv[2])), std::atoi(argv[3]), std::atoi(argv[4]));
    const QDateTime now = Clock::system().wallNow();

    Host host;
    addProjects(host, kRuns, now);

    CorvaneServer server;
    server.setApp(&host);
    server.start(0);
    if (!server.port()) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.lastErrorText()));
        return 1;
    }
    // nginx keeps a connection open unless asked not to; ours closes every one anyway.
    const QByteArray request = "GET /api/v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                               "Authorization: Bearer " + server.localToken().toUtf8() + "\r\n\r\n";

    // The bytes we serve, fetched the way a client gets them; nginx serves exactly these.
    QByteArray body;
    {
        QByteArray reply;
        QThread *fetch = QThread::create([&] { reply = exchange(*server.port(), request); });
        QObject::connect(fetch, &QThread::finished, &application, &QCoreApplication::quit);
        fetch->start();
        application.exec();
        fetch->wait();
        delete fetch;
        body = bodyOf(reply);
    }
    if (body.isEmpty()) {
        std::fprintf(stderr, "no state document\n");
        return 1;
    }
    bench::report(QStringLiteral("state document size"), double(body.size()) / 1024.0, QStringLiteral("KiB"));

    Nginx nginx;
    bool withPeer = false;
    if (const auto program = Nginx::program()) {
        withPeer = nginx.start(*program, body);
        if (!withPeer)
            std::fprintf(stderr, "nginx did not start: measuring our server alone\n");
    } else {
        std::fprintf(stderr, "nginx is not installed (Debian package nginx-light): measuring our server alone\n");
    }

    int failures = 0;
    QMap<int, QList<Round>> ours;
    QMap<int, QList<Round>> peer;
    for (int round = 0; round < kRounds; ++round) {
        for (const int clientCount : {1, 8}) {
            // Alternate which side goes first, so neither always meets a cooler or warmer machine.
            const bool oursFirst = round % 2 == 0;
            for (int side = 0; side < 2; ++side) {
                const bool measureOurs = (side == 0) == oursFirst;
                if (!measureOurs && !withPeer)
                    continue;
                const quint16 port = measureOurs ? *server.port() : nginx.port();
                const Round result = load(application, port, request, body.size(), clientCount);
                failures += result.failures;
                (measureOurs ? ours : peer)[clientCount].append(result);
            }
        }
    }
    for (const int clientCount : {1, 8}) {
        const QString what = QStringLiteral("GET /api/v1/state, %1 projects, %2 runs, %3 client(s)")
                                 .arg(kProjects).arg(kRuns).arg(clientCount);
        reportRounds(what, ours[clientCount], peer[clientCount]);
    }

    // A crowd of clients, with and without idle connections crowding them, while an agent's tool
    // calls go on.
    QTemporaryDir boardFolder;
    const auto toolCall = toolCallOnBoard(server, boardFolder.path(), 10000);
    if (!toolCall) {
        std::fprintf(stderr, "no tool session\n");
        return 1;
    }
    {
        // The board is read once before: the first call pays for it.
        QThread *warm = QThread::create([&] { exchange(*server.port(), *toolCall); });
        QObject::connect(warm, &QThread::finished, &application, &QCoreApplication::quit);
        warm->start();
        application.exec();
        warm->wait();
        delete warm;
    }
    for (const bool withIdle : {false, true}) {
        const Crowd result = crowd(application, *server.port(), request, body.size(), *toolCall, withIdle);
        const QString what = QStringLiteral("GET /api/v1/state, %1 clients polling%2")
                                 .arg(kCrowdClients)
                                 .arg(withIdle ? QStringLiteral(", %1 idle connections reopened").arg(kIdleConnections)
                                               : QString());
        bench::report(what + QStringLiteral(": error rate"), 100.0 * result.failures / std::max(1, result.requests),
                      QStringLiteral("%"));
        bench::report(what + QStringLiteral(": latency p50"), result.p50Ms, QStringLiteral("ms"));
        bench::report(what + QStringLiteral(": latency p99"), result.p99Ms, QStringLiteral("ms"));
        bench::report(what + QStringLiteral(": tool calls meanwhile"), result.toolCalls, QStringLiteral("calls"));
        bench::report(what + QStringLiteral(": tool call error rate"),
                      100.0 * result.toolFailures / std::max(1, result.toolCalls), QStringLiteral("%"));
        bench::report(what + QStringLiteral(": tool call latency p50"), result.toolP50Ms, QStringLiteral("ms"));
        bench::report(what + QStringLiteral(": tool call latency p99"), result.toolP99Ms, QStringLiteral("ms"));
        failures += result.failures + result.toolFailures;
        if (result.toolCalls == 0)
            ++failures;
    }

    failures += soak(application, *server.port(), request);

    // The state route without the network, at growing numbers of runs: what the main thread
    // spends per request.
    APIRequest stateRequest;
    stateRequest.method = QStringLiteral("GET");
    stateRequest.path = QStringLiteral("/api/v1/state");
    bench::GrowthReport building(QStringLiteral("building the 20 project documents"), QStringLiteral("run"));
    bench::GrowthReport routing(QStringLiteral("routing GET /api/v1/state in process"), QStringLiteral("run"));
    bench::GrowthReport rebuilding(QStringLiteral("routing GET /api/v1/state after every project changed"),
                                    QStringLiteral("run"));
    for (const int runs : {500, 5000, 50000}) {
        Host scaled;
        addProjects(scaled, runs, now);
        CorvaneServer inProcess;
        inProcess.setApp(&scaled);
        const int repeats = std::max(1, 10000 / runs);
        building.add(runs, bench::medianSecondsPerOperation(kRounds, repeats, [&] {
                         QList<JSONValue> documents;
                         for (const auto &project : scaled.projects)
                             documents.append(project->apiState());
                     }));
        // A request that finds the answer made.
        QCoro::waitFor(inProcess.route(stateRequest));
        routing.add(runs, bench::medianSecondsPerOperation(kRounds, std::max(5, 50000 / runs), [&] {
                        QCoro::waitFor(inProcess.route(stateRequest));
                    }));
        // ...and one whose projects all changed since the last request.
        rebuilding.add(runs, bench::medianSecondsPerOperation(kRounds, repeats, [&] {
                           for (const auto &project : scaled.projects)
                               std::static_pointer_cast<SnapshotAPIOrchestrator>(project)->invalidate();
                           QCoro::waitFor(inProcess.route(stateRequest));
                       }));
    }

    if (failures > 0) {
        std::fprintf(stderr, "%d requests failed\n", failures);
        return 1;
    }
    return 0;
}

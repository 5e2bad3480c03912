// What the egress proxy's model relay adds to a streamed model answer: the time to the first
// event and the throughput of a long stream, through the relay and straight from the upstream,
// both on loopback. The proxy script is the one the app embeds, run on this machine's node with
// its test overrides (listen address, ports, files), so no Docker engine is needed.
#include "BenchSupport.h"

#include "sandbox/docker/EgressProxy.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace corvane;

namespace {

const QByteArray placeholder = "avezrbw-htycn-abbwxbfbgh";

// The model upstream: an event stream of `bytes` bytes in 16 KiB events, written as fast as the
// reader takes them.
const char *const upstreamScript = R"(
const http = require('http');
const event = Buffer.from('data: ' + 'x'.repeat(16384 - 8) + '\n\n');
const server = http.createServer((q, r) => {
  let left = Number(new URL(q.url, 'http://x').searchParams.get('bytes')) || event.length;
  r.writeHead(200, { 'content-type': 'text/event-stream' });
  const pump = () => {
    while (left > 0) {
      left -= event.length;
      if (!r.write(event)) return r.once('drain', pump);
    }
    r.end();
  };
  q.resume();
  q.on('end', pump);
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
)";

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A node program that prints a line once it is ready; the line, or nothing when it never comes.
std::optional<QString> startNode(QProcess &process, const QStringList &arguments, const QProcessEnvironment &environment,
                                 const QByteArray &readyMark = {})
{
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(bench::nodeProgram(), arguments);
    QByteArray seen;
    while (process.waitForReadyRead(10000)) {
        seen += process.readAll();
        if (seen.contains('\n') && (readyMark.isEmpty() || seen.contains(readyMark)))
            return QString::fromUtf8(seen.left(seen.indexOf('\n'))).trimmed();
    }
    return std::nullopt;
}

struct Timing
{
    double firstByte = 0; // seconds to the first byte of the body
    double total = 0;     // seconds to the end of the body
    qint64 bytes = 0;     // body bytes read
};

// One POST of a model request on a fresh connection, read to its end.
std::optional<Timing> fetch(quint16 port, qint64 bytes)
{
    QTcpSocket socket;
    QElapsedTimer timer;
    timer.start();
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return std::nullopt;
    const QByteArray body = "{\"model\":\"bench\",\"stream\":true}";
    socket.write("POST /v1/messages?bytes=" + QByteArray::number(bytes) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nx-api-key: "
                 + placeholder + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                 + "\r\nConnection: close\r\n\r\n" + body);
    Timing timing;
    QByteArray head;
    bool inBody = false;
    while (socket.waitForReadyRead(30000) || socket.bytesAvailable() > 0) {
        const QByteArray chunk = socket.readAll();
        if (!inBody) {
            head += chunk;
            const qsizetype end = head.indexOf("\r\n\r\n");
            if (end < 0)
                continue;
            if (!head.startsWith("HTTP/1.1 200"))
                return std::nullopt;
            inBody = true;
            timing.bytes = head.size() - end - 4;
            if (timing.bytes > 0)
                timing.firstByte = double(timer.nsecsElapsed()) / 1e9;
            continue;
        }
        if (timing.bytes == 0 && !chunk.isEmpty())
            timing.firstByte = double(timer.nsecsElapsed()) / 1e9;
        timing.bytes += chunk.size();
    }
    timing.total = double(timer.nsecsElapsed()) / 1e9;
    // Chunked framing adds a little; a body far short of the request means the stream broke.
    if (!inBody || timing.bytes < bytes)
        return std::nullopt;
    return timing;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (bench::nodeProgram().isEmpty()) {
        std::printf("egress: skipped, node is not installed\n");
        return 0;
    }
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("proxy.js"));
    QFile scriptFile(script);
    if (!scriptFile.open(QIODevice::WriteOnly) || scriptFile.write(EgressProxy::proxyScript().toUtf8()) < 0)
        return 1;
    scriptFile.close();

    QProcess upstream;
    const std::optional<QString> upstreamPort =
        startNode(upstream, {QStringLiteral("-e"), QString::fromLatin1(upstreamScript)}, QProcessEnvironment::systemEnvironment());
    if (!upstreamPort) {
        std::fprintf(stderr, "egress: the upstream did not start\n");
        return 1;
    }

    // The sandbox is this client on 127.0.0.1: its session and model route are keyed by that address.
    QDir().mkpath(dir.filePath(QStringLiteral("ca")));
    QFile policy(dir.filePath(QStringLiteral("policy.json")));
    if (!policy.open(QIODevice::WriteOnly))
        return 1;
    policy.write(R"({"sessions":{"127.0.0.1":{"label":"BENCH-1","mode":"allowlist","allow":[]}},"previews":{}})");
    policy.close();
    const quint16 relayPort = freePort();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("EGRESS_POLICY_FILE"), policy.fileName());
    environment.insert(QStringLiteral("EGRESS_LEASE_SOCKET"), dir.filePath(QStringLiteral("lease.sock")));
    environment.insert(QStringLiteral("EGRESS_CA_DIR"), dir.filePath(QStringLiteral("ca")));
    environment.insert(QStringLiteral("EGRESS_LISTEN_HOST"), QStringLiteral("127.0.0.1"));
    environment.insert(QStringLiteral("EGRESS_PROXY_PORT"), QString::number(freePort()));
    environment.insert(QStringLiteral("RELAY_PORT"), QString::number(relayPort));
    environment.insert(QStringLiteral("TOOLS_PORT"), QString::number(freePort()));
    QProcess proxy;
    if (!startNode(proxy, {script}, environment, "\"event\":\"started\"")) {
        std::fprintf(stderr, "egress: the proxy script did not start\n");
        return 1;
    }
    // Its decision log would otherwise fill the pipe and stall it.
    QObject::connect(&proxy, &QProcess::readyReadStandardOutput, &proxy, [&proxy] { proxy.readAll(); });
    // The route, handed over as the app hands it: on a lease it holds open.
    QProcess lease;
    lease.setProcessEnvironment(environment);
    lease.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    lease.start(bench::nodeProgram(), {script, QStringLiteral("lease")});
    lease.write(R"({"id":1,"routes":{"127.0.0.1":{"base":"http://127.0.0.1:)" + upstreamPort->toUtf8()
                + R"(","kind":"api_key","secret":"bench-secret"}}})" + "\n");
    if (!lease.waitForReadyRead(10000) || !lease.readLine().contains("\"ok\":true")) {
        std::fprintf(stderr, "egress: the proxy did not take the route\n");
        return 1;
    }
    const quint16 directPort = upstreamPort->toUShort();

    std::printf("egress: the proxy script on this machine's node (%s), no Docker engine; loopback both ways\n",
                qPrintable(bench::nodeProgram()));
    bool failed = false;
    const auto timed = [&](quint16 port, qint64 bytes) {
        QCoreApplication::processEvents();
        const std::optional<Timing> timing = fetch(port, bytes);
        failed = failed || !timing;
        return timing.value_or(Timing{});
    };

    // The relay's own cost per request: a short answer's first event, many times over.
    std::vector<double> direct;
    std::vector<double> relayed;
    for (int i = 0; i < 300; ++i) {
        direct.push_back(timed(directPort, 16384).firstByte);
        relayed.push_back(timed(relayPort, 16384).firstByte);
    }
    const double directFirst = median(direct);
    const double relayedFirst = median(relayed);
    std::printf("egress: first event of a streamed answer, median of 300: direct %s, relayed %s, added %s\n",
                qPrintable(bench::formatSeconds(directFirst)), qPrintable(bench::formatSeconds(relayedFirst)),
                qPrintable(bench::formatSeconds(relayedFirst - directFirst)));

    // Throughput of a long stream, best of a few rounds each way.
    const qint64 size = 256ll << 20;
    double directBest = 0;
    double relayedBest = 0;
    for (int round = 0; round < 3; ++round) {
        const Timing d = timed(directPort, size);
        const Timing r = timed(relayPort, size);
        directBest = std::max(directBest, d.total > 0 ? double(d.bytes) / d.total : 0);
        relayedBest = std::max(relayedBest, r.total > 0 ? double(r.bytes) / r.total : 0);
    }
    std::printf("egress: a 256 MiB streamed answer, best of 3: direct %.0f MiB/s, relayed %.0f MiB/s (%.0f%% of direct)\n",
                directBest / (1 << 20), relayedBest / (1 << 20), directBest > 0 ? 100 * relayedBest / directBest : 0);

    lease.kill();
    proxy.kill();
    upstream.kill();
    lease.waitForFinished();
    proxy.waitForFinished();
    upstream.waitForFinished();
    if (failed) {
        std::fprintf(stderr, "egress: a request failed; its times are not meaningful\n");
        return 1;
    }
    return 0;
}

// How fast the relay streams a long server-sent reply from the model upstream back to a
// sandbox: a loopback upstream sends 64 MiB of events in chunks, the sandbox side fetches them
// through the fake bridge, the relay socket and the relay's upstream client (each event frame
// in Base64 inside JSON, as the bridge protocol has it), and the same reply fetched directly
// from the upstream over loopback gives the floor.

#include "BenchSupport.h"

#include "platform/Clock.h"
#include "sandbox/cloudflare/CloudflareRelay.h"
#include "support/FakeBridge.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <vector>

using namespace corvane;

namespace {

// An exact multiple of the chunk size: 67108864 / 16384 = 4096 events, so the sender's count lands
// on the total and a full reply is neither short nor long.
constexpr qint64 replyBytes = 64LL * 1024 * 1024;
constexpr qint64 chunkBytes = 16 * 1024;

// An upstream that answers every request with `replyBytes` of server-sent events, written as
// fast as the socket takes them.
class EventUpstream : public QTcpServer
{
public:
    EventUpstream()
    {
        // The 8 bytes taken off are "data: " (6) and the blank line (2), so the whole event is
        // 16384 bytes.
        const QByteArray event = "data: " + QByteArray(chunkBytes - 8, 'e') + "\n\n";
        // HTTP chunk framing around the event, with its size in hex: "4000", a line break, the
        // event, a line break, 16392 bytes in all. Built once, so the timed fetches don't pay for
        // it.
        m_chunk = QByteArray::number(event.size(), 16) + "\r\n" + event + "\r\n";
        // No port is given, so the system picks a free one; main reads it back with serverPort().
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                // Shared because the two connections below each hold their own copy of feed, and
                // both must advance the same count.
                auto sent = std::make_shared<qint64>(0);
                auto feed = [socket, sent, this] {
                    // Tops the socket's queue up to about 1 MiB (64 × 16 KiB) and stops, so the
                    // reply is never held in memory whole; bytesWritten calls back as the queue
                    // drains. The count is of event bytes, without the chunk framing.
                    while (*sent < replyBytes && socket->bytesToWrite() < 64 * chunkBytes) {
                        socket->write(m_chunk);
                        *sent += chunkBytes;
                    }
                    // bytesWritten keeps firing while the tail drains, so the property makes sure
                    // the closing zero-length chunk goes out once. disconnectFromHost lets the
                    // queued bytes leave before it closes, and the next fetch then needs a new
                    // connection.
                    if (*sent >= replyBytes && socket->property("ended").isNull()) {
                        socket->setProperty("ended", true);
                        socket->write("0\r\n\r\n");
                        socket->disconnectFromHost();
                    }
                };
                connect(socket, &QTcpSocket::readyRead, socket, [socket, feed] {
                    // The request isn't parsed: the blank line after its headers starts the reply,
                    // and bytes that come later can't start it a second time.
                    if (!socket->readAll().contains("\r\n\r\n") || socket->property("started").isValid())
                        return;
                    socket->setProperty("started", true);
                    socket->write("HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ntransfer-encoding: chunked\r\n\r\n");
                    feed();
                });
                connect(socket, &QTcpSocket::bytesWritten, socket, [socket, feed] {
                    if (socket->property("started").isValid())
                        feed();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

private:
    QByteArray m_chunk;
};

// Seconds to fetch the whole reply from `url`; checks that it all arrived.
double fetch(QNetworkAccessManager &client, const QUrl &url)
{
    QElapsedTimer timer;
    timer.start();
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = client.post(request, QByteArray("{}"));
    qint64 received = 0;
    // Counts and drops the body as it comes, so the reply doesn't pile up in the client.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] { received += reply->readAll().size(); });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The upstream lives on this same thread, so it can only send while this loop runs.
    loop.exec();
    // Picks up what the last readyRead left, before the clock is read.
    received += reply->readAll().size();
    const double seconds = timer.nsecsElapsed() / 1e9;
    reply->deleteLater();
    if (received < replyBytes)
        std::fprintf(stderr, "bench_cloudflare: only %lld of %lld bytes arrived from %s\n", received, replyBytes,
                     qPrintable(url.toString()));
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir data;
    EventUpstream upstream;
    test::FakeBridge bridge;
    CloudflareRelay relay(data.path());
    RelayRoute route;
    route.model = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(upstream.serverPort()));

    bool registered = false;
    // The lambda captures nothing on purpose: its object is gone after this statement, while
    // parameters live on in the coroutine's frame. The two references point at locals of main,
    // which outlast the wait below.
    [](CloudflareRelay &relay, RelayRoute route, CloudflareBridge bridge, bool &registered) -> QCoro::Task<> {
        auto result = co_await relay.registerRoute(QStringLiteral("bench"), route, bridge, {});
        registered = result.ok();
    }(relay, route, CloudflareBridge{bridge.baseURL(), bridge.token}, registered);
    QElapsedTimer waited;
    waited.start();
    // Connecting needs the event loop, so it is turned by hand here, for at most 10 seconds.
    while (!relay.connected() && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!relay.connected()) {
        std::fprintf(stderr, "bench_cloudflare: the relay did not connect to the fake bridge\n");
        return 1;
    }

    QNetworkAccessManager client;
    const QUrl direct(QStringLiteral("http://127.0.0.1:%1/v1/messages").arg(upstream.serverPort()));
    const QUrl relayed(QStringLiteral("http://127.0.0.1:%1/sandbox-relay/bench/model/v1/messages").arg(bridge.port()));
    const double megabytes = double(replyBytes) / (1024 * 1024);
    std::vector<double> directTimes;
    std::vector<double> relayTimes;
    // One uncounted fetch each way keeps first-use costs out of the figures.
    fetch(client, direct);
    fetch(client, relayed);
    for (int round = 0; round < 3; ++round) {
        // The two ways take turns, so a slow spell of the machine weighs on both.
        directTimes.push_back(fetch(client, direct));
        relayTimes.push_back(fetch(client, relayed));
    }
    const bench::Spread directSpread = bench::spreadOf(directTimes);
    const bench::Spread relaySpread = bench::spreadOf(relayTimes);
    bench::report(QStringLiteral("direct loopback fetch of a 64 MiB event stream"), megabytes / directSpread.median,
                  QStringLiteral("MiB/s"));
    bench::report(QStringLiteral("the same stream through the fake bridge and the relay"), megabytes / relaySpread.median,
                  QStringLiteral("MiB/s"));
    // Throughput is size over time, so the size cancels and the times swap places: 0.05 s direct
    // and 0.2 s relayed give 0.25.
    bench::report(QStringLiteral("relay throughput as a share of direct"), directSpread.median / relaySpread.median,
                  QStringLiteral("x"));
    return 0;
}

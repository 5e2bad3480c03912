// The egress proxy on a real Docker engine (DOCKER_HOST, as make test exports it): skipped when
// none answers. The images are made from this machine's own programs, node included.
#include "sandbox/docker/EgressProxy.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"
#include "EngineProcess.h"

#include <QCryptographicHash>
#include <algorithm>
#include <memory>
#include <vector>
#include <QDirIterator>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString nodeImage = QStringLiteral("plindor-test-node:1");
const QString realKey = QStringLiteral("sk-egress-engine-test-4711");

EngineRun engine(const QStringList &arguments)
{
    return runToEnd(QStringLiteral("docker"), arguments);
}

template<typename T>
T finished(QCoro::Task<T> task)
{
    std::optional<T> out;
    runTask([&]() -> QCoro::Task<> { out.emplace(co_await std::move(task)); }());
    return std::move(*out);
}

// The upstream: answers every request with what it saw, the key only as a digest.
const char *const upstreamScript = R"(
const crypto = require('crypto');
require('http').createServer((q, r) => {
  const key = q.headers['x-api-key'] || '';
  r.end(JSON.stringify({ path: q.url, host: q.headers.host,
    key: key && crypto.createHash('sha256').update(key).digest('hex') }));
}).listen(8080, () => console.log('listening'));
)";

// The sandbox: tries the ways out it has, then serves a preview app until stopped.
const char *const sandboxScript = R"(
const http = require('http');
const net = require('net');
const [proxy, allowed] = process.argv.slice(1);
const get = (opts, body) => new Promise((ok) => {
  const req = http.request(opts, (r) => { let t = ''; r.on('data', (d) => t += d); r.on('end', () => ok(r.statusCode + ' ' + t)); });
  req.on('error', (e) => ok('error ' + e.code));
  req.end(body);
});
(async () => {
  console.log('ALLOWED ' + await get({ host: proxy, port: 3128, path: 'http://' + allowed + ':8080/hi' }));
  console.log('DENIED ' + await get({ host: proxy, port: 3128, path: 'http://denied.test/' }));
  console.log('DIRECT ' + await get({ host: allowed, port: 8080, path: '/', timeout: 3000 }));
  console.log('RELAY ' + await get({ host: proxy, port: 3129, path: '/messages', method: 'POST',
    headers: { 'x-api-key': 'avezrbw-htycn-abbwxbfbgh' } }, '{}'));
  const tools = await new Promise((ok) => { let t = ''; const s = net.connect(7870, proxy, () => s.end('GET / HTTP/1.0\r\n\r\n'));
    s.on('data', (d) => t += d); s.on('close', () => ok(t.split('\r\n')[0])); s.on('error', (e) => ok('error ' + e.code)); });
  console.log('TOOLS ' + tools);
  http.createServer((q, r) => r.end('preview app')).listen(3000, () => console.log('SERVING'));
})();
)";

} // namespace

class EgressEngineTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void sandboxReachesOnlyWhatItMay();
    void missingImageIsNeverPulled();
    void previewPortsOtherProgramsCannotTake();
    void cleanupTestCase();

private:
    QTemporaryDir m_data;
    QString m_upstream;
    QString m_sandbox;
    std::unique_ptr<EgressProxy> m_proxy;
};

void EgressEngineTest::initTestCase()
{
    if (engine({QStringLiteral("info"), QStringLiteral("--format"), QStringLiteral("{{.ServerVersion}}")}).exitCode != 0)
        QSKIP("no Docker engine answers (start one with scripts/test-docker-engine.sh and export its DOCKER_HOST)");
    QProcess image;
    image.start(QStringLiteral(PLINDOR_TEST_DATA_DIR "/make-base-image.sh"), {nodeImage, QStringLiteral("node")});
    QVERIFY(image.waitForFinished(180000));
    QVERIFY2(image.exitCode() == 0, image.readAllStandardError().constData());
    if (const QString problem = dockerExecProblem(nodeImage); !problem.isEmpty())
        QSKIP(qPrintable(problem));
}

void EgressEngineTest::cleanupTestCase()
{
    if (m_proxy) {
        engine({QStringLiteral("rm"), QStringLiteral("-f"), m_proxy->proxyName(), m_upstream, m_sandbox});
        for (const auto &group : std::as_const(m_proxy->groups))
            engine({QStringLiteral("network"), QStringLiteral("rm"), group.network});
    }
}

// A proxy image that was never built is an error at once; the engine does not go looking for it
// in a public registry.
void EgressEngineTest::missingImageIsNeverPulled()
{
    QTemporaryDir data;
    EgressProxy proxy(data.path(), QProcessEnvironment());
    proxy.proxyImage = QStringLiteral("plindor-test-never-built:1");
    const auto attached = finished(proxy.attach(QStringLiteral("e2e"), QStringLiteral("engine test"), {}, false, std::nullopt));
    engine({QStringLiteral("rm"), QStringLiteral("-f"), proxy.proxyName()});
    QVERIFY(!attached.ok());
    const QString message = attached.error().message;
    QVERIFY2(message.startsWith(QLatin1String("could not start the egress proxy: ")), qPrintable(message));
    QVERIFY2(message.contains(QLatin1String("No such image: plindor-test-never-built:1")), qPrintable(message));
    QVERIFY2(!message.contains(QLatin1String("Unable to find image")), qPrintable(message)); // no pull was tried
}

// Other programs hold 400 ports at the low end of the ephemeral range, as another engine's proxies
// do, and one port of the block the proxy tries first: the proxy starts all the same, on a whole
// block outside the range, and its preview addresses reach it and stay as they were on a reuse.
void EgressEngineTest::previewPortsOtherProgramsCannotTake()
{
    QTemporaryDir data;
    EgressProxy proxy(data.path(), QProcessEnvironment());
    proxy.proxyImage = nodeImage;
    const auto removeProxy = qScopeGuard([&] { engine({QStringLiteral("rm"), QStringLiteral("-f"), proxy.proxyName()}); });

    const PortRange ephemeral = ephemeralPortRange();
    std::vector<std::unique_ptr<QTcpServer>> held;
    const auto hold = [&](int port) {
        auto server = std::make_unique<QTcpServer>();
        if (!server->listen(QHostAddress::LocalHost, quint16(port)))
            return false;
        held.push_back(std::move(server));
        return true;
    };
    // One block where free ports are found, a little way at most past the ports others hold there.
    for (int port = ephemeral.first; held.size() < 400 && port <= std::min(ephemeral.first + 2000, ephemeral.last); ++port)
        hold(port);
    QCOMPARE(held.size(), size_t(400));
    const QList<int> blocks = portBlocksOutside(ephemeral, 20, proxy.hash);
    QVERIFY(blocks.size() > 1);
    hold(blocks[0] + 7); // or someone holds it already: the engine cannot have it either way

    const auto started = finished(proxy.ensureProxy(std::nullopt));
    held.clear();
    QVERIFY2(started.ok(), qPrintable(started.ok() ? QString() : started.error().description()));
    QCOMPARE(proxy.hostPorts.size(), 20);
    const int base = proxy.hostPorts.value(int(proxy.previewBase));
    QVERIFY2(base != blocks[0] && blocks.contains(base), qPrintable(QString::number(base)));
    for (int slot = 0; slot < 20; ++slot)
        QCOMPARE(proxy.hostPorts.value(int(proxy.previewBase) + slot), base + slot);

    // A slot's address is the proxy's, on the host's loopback.
    SandboxAttachment nobody;
    nobody.ip = QStringLiteral("172.30.16.3");
    const auto preview = proxy.openPreview(nobody, 3000, QStringLiteral("engine test"));
    QVERIFY2(preview.ok(), qPrintable(preview.ok() ? QString() : preview.error().message));
    QCOMPARE(preview.value(), QStringLiteral("http://127.0.0.1:%1/").arg(base));
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("http://127.0.0.1:%1/").arg(base + 19)});
    QVERIFY(curl.waitForFinished(20000));
    QCOMPARE(curl.readAllStandardOutput(), QByteArray("No Plindor preview on this port.\n"));

    // The next process adopts the running proxy and reads the same ports back.
    const QMap<int, int> handedOut = proxy.hostPorts;
    proxy.hostPorts.clear();
    const auto reused = finished(proxy.ensureProxy(std::nullopt));
    QVERIFY2(reused.ok(), qPrintable(reused.ok() ? QString() : reused.error().description()));
    QCOMPARE(proxy.hostPorts, handedOut);
}

void EgressEngineTest::sandboxReachesOnlyWhatItMay()
{
    const QString tag = QString::number(QCoreApplication::applicationPid());
    m_upstream = QStringLiteral("plindor-egress-upstream-") + tag;
    m_sandbox = QStringLiteral("plindor-egress-sandbox-") + tag;
    // The allowed host and the model endpoint: a server on the engine's default network, beside the proxy.
    QCOMPARE(engine({QStringLiteral("run"), QStringLiteral("-d"), QStringLiteral("--name"), m_upstream, nodeImage,
                     QStringLiteral("node"), QStringLiteral("-e"), QString::fromLatin1(upstreamScript)})
                 .exitCode,
             0);
    const QString upstreamIP = engine({QStringLiteral("inspect"), QStringLiteral("-f"),
                                       QStringLiteral("{{.NetworkSettings.IPAddress}}"), m_upstream})
                                   .out.trimmed();
    QVERIFY(!upstreamIP.isEmpty());

    m_proxy = std::make_unique<EgressProxy>(m_data.path(), QProcessEnvironment());
    m_proxy->proxyImage = nodeImage;
    const auto attached = finished(m_proxy->attach(QStringLiteral("e2e"), QStringLiteral("engine test"),
                                                   {upstreamIP + QStringLiteral(":8080")}, false,
                                                   upstreamIP + QStringLiteral(":8080")));
    QVERIFY2(attached.ok(), qPrintable(attached.ok() ? QString() : attached.error().message));
    const SandboxAttachment sandbox = attached.value();
    QCOMPARE(sandbox.toolsBase, QStringLiteral("http://") + sandbox.proxyIP + QStringLiteral(":7870"));

    ModelRelayRoute route;
    route.upstream = QStringLiteral("http://") + upstreamIP + QStringLiteral(":8080/v1");
    route.credentialKind = ModelRelayRoute::Credential::apiKey;
    route.credential = realKey;
    const auto routed = finished(m_proxy->setModelRoute(sandbox, route));
    QVERIFY2(routed.ok(), qPrintable(routed.ok() ? QString() : routed.error().message));
    const auto preview = m_proxy->openPreview(sandbox, 3000, QStringLiteral("engine test"));
    QVERIFY2(preview.ok(), qPrintable(preview.ok() ? QString() : preview.error().message));

    QCOMPARE(engine({QStringLiteral("run"), QStringLiteral("-d"), QStringLiteral("--name"), m_sandbox, QStringLiteral("--network"),
                     sandbox.network, QStringLiteral("--ip"), sandbox.ip, nodeImage, QStringLiteral("node"), QStringLiteral("-e"),
                     QString::fromLatin1(sandboxScript), sandbox.proxyIP, upstreamIP})
                 .exitCode,
             0);
    QString logs;
    QVERIFY(waitUntil(
        [&] {
            logs = engine({QStringLiteral("logs"), m_sandbox}).out;
            return logs.contains(QLatin1String("SERVING"));
        },
        30000));
    const auto line = [&](const QString &prefix) {
        for (const QString &l : logs.split(u'\n')) {
            if (l.startsWith(prefix + u' '))
                return l.mid(prefix.size() + 1);
        }
        return QString();
    };
    QVERIFY2(line(QStringLiteral("ALLOWED")).startsWith(QLatin1String("200 ")), qPrintable(logs));
    QVERIFY2(line(QStringLiteral("DENIED")).startsWith(QLatin1String("403 Blocked by the Plindor sandbox network policy: denied.test")),
             qPrintable(logs));
    QVERIFY2(line(QStringLiteral("DIRECT")).startsWith(QLatin1String("error")), qPrintable(logs)); // no way around the proxy
    const QByteArray keyDigest = QCryptographicHash::hash(realKey.toUtf8(), QCryptographicHash::Sha256).toHex();
    QVERIFY2(line(QStringLiteral("RELAY")).contains(QLatin1String("\"path\":\"/v1/messages\"")), qPrintable(logs));
    QVERIFY2(line(QStringLiteral("RELAY")).contains(QString::fromLatin1(keyDigest)), qPrintable(logs));
    QCOMPARE(line(QStringLiteral("TOOLS")), QStringLiteral("HTTP/1.1 200 OK"));

    // The preview port answers on the host's loopback, from the app inside the sandbox.
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), preview.value()});
    QVERIFY(curl.waitForFinished(20000));
    QCOMPARE(curl.readAllStandardOutput(), QByteArray("preview app"));

    // The key is nowhere but in the proxy's memory: not in an environment, a log or a file.
    for (const QString &container : {m_sandbox, m_proxy->proxyName()}) {
        QVERIFY(!engine({QStringLiteral("inspect"), container}).out.contains(realKey));
        const EngineRun containerLogs = engine({QStringLiteral("logs"), container});
        QVERIFY(!(containerLogs.out + containerLogs.err).contains(realKey));
    }
    QDirIterator files(m_data.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(!file.readAll().contains(realKey.toUtf8()), qPrintable(file.fileName()));
    }

    engine({QStringLiteral("rm"), QStringLiteral("-f"), m_sandbox});
    const QStringList blocked = finished(m_proxy->release(sandbox));
    QCOMPARE(blocked, QStringList{QStringLiteral("denied.test")});
    QVERIFY(waitUntil([&] { return m_proxy->retiring.isEmpty(); }, 60000));
    QVERIFY(m_proxy->foreignBlocks.isEmpty());
    QVERIFY(engine({QStringLiteral("network"), QStringLiteral("inspect"), sandbox.network}).exitCode != 0);
}

PLINDOR_TEST_MAIN(EgressEngineTest)
#include "tst_egressengine.moc"

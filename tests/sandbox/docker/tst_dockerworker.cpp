// Worker runs in Docker on a real engine (DOCKER_HOST, as make test exports it), behind the
// egress proxy: skipped when no engine answers. The agents are the claude and codex fakes inside
// an image made from this machine's own programs (codex's start-up is the real program's); the
// model is a small server beside the proxy.
#include "../../orchestrator/WorkerRunFixture.h"

#include "app/AppModel.h"
#include "app/DockerAppServices.h"
#include "git/DataDirectory.h"
#include "orchestrator/OrchestratorSubsystems.h"
#include "sandbox/cloudflare/CloudflareSandbox.h"
#include "sandbox/docker/DockerSandbox.h"
#include "sandbox/docker/EgressProxy.h"
#include "store/MemoryKeychain.h"
#include "store/SecretsStore.h"
#include "store/SecretsVault.h"
#include "support/TestMain.h"
#include "EngineProcess.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString nodeImage = QStringLiteral("plindor-test-node:1");
const QString agentImage = QStringLiteral("plindor-test-relay-agent:1");
// The agent image behind an entry that waits before it runs anything, as a container of a big
// image on a busy engine takes its time to come up.
const QString slowImage = QStringLiteral("plindor-test-slow-agent:1");
const QString realKey = QStringLiteral("sk-ant-api03-worker-engine-test-0815");

EngineRun engine(const QStringList &arguments, int timeoutMs = 60000)
{
    return runToEnd(QStringLiteral("docker"), arguments, {}, {}, timeoutMs);
}

// The sandbox networks that the egress side of one data directory made and has not removed.
QStringList sandboxNetworks(const QString &instance)
{
    const EngineRun listed = engine({QStringLiteral("network"), QStringLiteral("ls"), QStringLiteral("--format"),
                                     QStringLiteral("{{.Name}}"), QStringLiteral("--filter"),
                                     QStringLiteral("label=com.corvane.instance=") + instance});
    return listed.out.split(u'\n', Qt::SkipEmptyParts);
}

// The model: answers every request with what it saw, the key only as a digest.
const char *const modelScript = R"(
const crypto = require('crypto');
require('http').createServer((q, r) => {
  const key = q.headers['x-api-key'] || '';
  r.end(JSON.stringify({ path: q.url, key: key && crypto.createHash('sha256').update(key).digest('hex') }));
}).listen(8080, () => console.log('listening'));
)";

// The agent's work inside the sandbox: a model call through the relay with the placeholder it
// holds, then the allowed host and a host outside the allowlist through the proxy.
const char *const agentWork = R"(
const http = require('http');
const relay = new URL(process.env.ANTHROPIC_BASE_URL);
const proxy = new URL(process.env.HTTP_PROXY);
const call = (opts, body) => new Promise((ok) => {
  const req = http.request(opts, (r) => { let t = ''; r.on('data', (d) => t += d); r.on('end', () => ok(r.statusCode + ' ' + t)); });
  req.on('error', (e) => ok('error ' + e.code));
  req.end(body);
});
(async () => {
  const lines = [];
  lines.push('MODEL ' + await call({ host: relay.hostname, port: relay.port, path: '/v1/messages', method: 'POST',
    headers: { 'x-api-key': process.env.ANTHROPIC_API_KEY, 'content-type': 'application/json' } }, '{}'));
  lines.push('ALLOWED ' + await call({ host: proxy.hostname, port: proxy.port, path: 'http://' + process.env.MODEL_HOST + '/hi' }));
  lines.push('DENIED ' + await call({ host: proxy.hostname, port: proxy.port, path: 'http://denied.test/' }));
  process.stdout.write(lines.join('\n') + '\n');
})();
)";

// A request the proxy refuses, for an agent that then goes on working.
const char *const deniedRequest = R"(
const proxy = new URL(process.env.HTTP_PROXY);
require('http').request({ host: proxy.hostname, port: proxy.port, path: 'http://denied.test/' }, (r) => r.resume())
  .on('error', () => {}).end();
)";

// One turn: the agent's work committed in the workspace under the identity the run hands in
// (its environment left beside it, for the key's absence), then the turn's end.
const char *const agentScenario = R"(@turn
out {"type":"system","subtype":"init","session_id":"sess-1","model":"claude-test"}
run env > sandbox-env.txt && node /opt/agent/work.js > relay.txt && git add relay.txt && git commit -qm 'Call the model'
out {"type":"assistant","message":{"id":"m1","content":[{"type":"text","text":"Asked the model."}],"usage":{"input_tokens":10,"output_tokens":5}}}
out {"type":"result","subtype":"success","is_error":false,"total_cost_usd":0.01,"result":"ok","num_turns":1,"duration_ms":5}
)";

// The codex app-server's handshake and the start of one turn; then the turn's work and end,
// or nothing until it is stopped.
const char *const codexTurnStart = R"(@on initialize
reply {"userAgent":"fake-codex"}
@on thread/start
reply {"model":"gpt-test","thread":{"id":"th-1"}}
@on turn/start
reply {"turn":{"id":"turn-1"}}
)";
const char *const codexTurn = R"(out {"method":"turn/started","params":{"turn":{"id":"turn-1"}}}
out {"method":"item/completed","params":{"item":{"type":"agentMessage","text":"Looked around."}}}
out {"method":"turn/completed","params":{"turn":{"id":"turn-1","status":"completed"}}}
)";

// The image's codex: the real program starts first, exactly as the run would start it, and must
// come up (it refuses a CODEX_HOME that does not exist); then the fake speaks the protocol.
const char *const codexLauncher = R"(#!/bin/bash
if ! started=$(/opt/codex/codex app-server < /dev/null 2>&1); then
    printf '%s\n' "$started" >&2
    exit 1
fi
exec bash /opt/agent/codex-fake "$@"
)";

// The real codex program of the pinned peers (a static executable), or empty when not installed.
QString realCodexProgram()
{
    QDirIterator packages(QStringLiteral(PLINDOR_PEERS_DIR "/node_modules/@openai"), {QStringLiteral("codex-linux-*")}, QDir::Dirs);
    while (packages.hasNext()) {
        QDirIterator targets(packages.next() + QStringLiteral("/vendor"), QDir::Dirs | QDir::NoDotAndDotDot);
        while (targets.hasNext()) {
            const QString program = targets.next() + QStringLiteral("/bin/codex");
            if (QFileInfo(program).isExecutable())
                return program;
        }
    }
    return {};
}

} // namespace

class DockerWorkerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void workerRunBehindTheEgressProxy();
    void codexRunBehindTheEgressProxy();
    void codexInAContainerThatIsSlowToStart();
    void quitRemovesTheNetworksOfTheRunsItEnded();
    void cleanup();
    void cleanupTestCase();

private:
    // The sandbox layers as the application installs them, the model's host allowed by the
    // user's defaults, and the model gateway whose key stays on this machine.
    void prepare(WorkerRunFixture &f);

    QString m_model;
    QString m_modelHost;
    QString m_gateway;
    QString m_gatewayPort;
    QString m_proxy;
    QString m_instance; // labels the sandbox networks of the test's data directory
    SecretsVault m_vault{std::make_shared<MemoryKeychain>()};
};

void DockerWorkerTest::initTestCase()
{
    if (engine({QStringLiteral("info"), QStringLiteral("--format"), QStringLiteral("{{.ServerVersion}}")}).exitCode != 0)
        QSKIP("no Docker engine answers (start one with scripts/test-docker-engine.sh and export its DOCKER_HOST)");
    const EngineRun base = runToEnd(QStringLiteral(PLINDOR_TEST_DATA_DIR "/make-base-image.sh"),
                                    {nodeImage, QStringLiteral("node")}, {}, {}, 180000);
    QVERIFY2(base.exitCode == 0, qPrintable(base.err));
    if (const QString problem = dockerExecProblem(nodeImage); !problem.isEmpty())
        QSKIP(qPrintable(problem));

    QTemporaryDir context;
    QVERIFY(QDir().mkpath(context.path() + QStringLiteral("/opt/agent")));
    QVERIFY(QFile::copy(QStringLiteral(PLINDOR_SOURCE_DIR "/tests/fakes/claude"), context.path() + QStringLiteral("/claude")));
    QVERIFY(QFile::copy(QStringLiteral(PLINDOR_SOURCE_DIR "/tests/fakes/codex"), context.path() + QStringLiteral("/codex-fake")));
    writeFile(context.path() + QStringLiteral("/work.js"), agentWork);
    writeFile(context.path() + QStringLiteral("/deny.js"), deniedRequest);
    writeFile(context.path() + QStringLiteral("/turn.scenario"), agentScenario);
    writeFile(context.path() + QStringLiteral("/codex.scenario"), QByteArray(codexTurnStart) + codexTurn);
    writeFile(context.path() + QStringLiteral("/endless.scenario"), QByteArray(codexTurnStart) + "silence\n");
    writeFile(context.path() + QStringLiteral("/codex"), codexLauncher);
    QVERIFY(QFile::setPermissions(context.path() + QStringLiteral("/codex"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    writeFile(context.path() + QStringLiteral("/Dockerfile"),
              "FROM " + nodeImage.toUtf8() + "\n"
              "COPY claude codex /usr/local/bin/\n"
              "COPY work.js deny.js turn.scenario codex-fake codex.scenario endless.scenario /opt/agent/\n"
              "ENV FAKE_CLAUDE_SCENARIO=/opt/agent/turn.scenario FAKE_CODEX_SCENARIO=/opt/agent/codex.scenario\n");
    const EngineRun built = engine({QStringLiteral("build"), QStringLiteral("-q"), QStringLiteral("-t"), agentImage, context.path()}, 180000);
    QVERIFY2(built.exitCode == 0, qPrintable(built.err));
    QTemporaryDir slowContext;
    writeFile(slowContext.path() + QStringLiteral("/slow-start"), "#!/bin/bash\nsleep 4\nexec \"$@\"\n");
    QVERIFY(QFile::setPermissions(slowContext.path() + QStringLiteral("/slow-start"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    writeFile(slowContext.path() + QStringLiteral("/Dockerfile"),
              "FROM " + agentImage.toUtf8() + "\nCOPY slow-start /usr/local/bin/\nENTRYPOINT [\"/usr/local/bin/slow-start\"]\n");
    const EngineRun slowBuilt =
        engine({QStringLiteral("build"), QStringLiteral("-q"), QStringLiteral("-t"), slowImage, slowContext.path()}, 180000);
    QVERIFY2(slowBuilt.exitCode == 0, qPrintable(slowBuilt.err));

    m_model = QStringLiteral("plindor-worker-model-") + QString::number(QCoreApplication::applicationPid());
    QCOMPARE(engine({QStringLiteral("run"), QStringLiteral("-d"), QStringLiteral("--name"), m_model, nodeImage,
                     QStringLiteral("node"), QStringLiteral("-e"), QString::fromLatin1(modelScript)})
                 .exitCode,
             0);
    const QString modelIP =
        engine({QStringLiteral("inspect"), QStringLiteral("-f"), QStringLiteral("{{.NetworkSettings.IPAddress}}"), m_model}).out.trimmed();
    QVERIFY(!modelIP.isEmpty());
    m_modelHost = modelIP + QStringLiteral(":8080");
    // A plain-http gateway must be on this machine's loopback, which the proxy reaches as the
    // host alias, the bridge's gateway address: the gateway is a container published there, and
    // named to the app by the loopback address.
    const QString bridgeGateway = engine({QStringLiteral("network"), QStringLiteral("inspect"), QStringLiteral("bridge"), QStringLiteral("-f"),
                                          QStringLiteral("{{(index .IPAM.Config 0).Gateway}}")})
                                      .out.trimmed();
    QVERIFY(!bridgeGateway.isEmpty());
    m_gateway = m_model + QStringLiteral("-gateway");
    QCOMPARE(engine({QStringLiteral("run"), QStringLiteral("-d"), QStringLiteral("--name"), m_gateway, QStringLiteral("-p"),
                     bridgeGateway + QStringLiteral("::8080"), nodeImage, QStringLiteral("node"), QStringLiteral("-e"),
                     QString::fromLatin1(modelScript)})
                 .exitCode,
             0);
    const QString published = engine({QStringLiteral("port"), m_gateway, QStringLiteral("8080")}).out.trimmed().section(u'\n', 0, 0);
    m_gatewayPort = published.section(u':', -1);
    QVERIFY2(m_gatewayPort.toInt() > 0, qPrintable(published));
}

void DockerWorkerTest::prepare(WorkerRunFixture &f)
{
    // The model's host is allowed by the user's defaults only, not by the project or the built-in list.
    f.host.sandbox.allow = {m_modelHost};
    f.host.global.insert(QStringLiteral("MODEL_HOST"), m_modelHost);
    // Docker, then Cloudflare around it, which gives Docker runs their sandbox model setup.
    installDockerSandbox();
    installCloudflareSandbox();
    EgressProxy &proxy = EgressProxy::shared();
    proxy.proxyImage = agentImage;
    m_proxy = proxy.proxyName();
    f.host.gateway.enabledByDefault = true;
    f.host.gateway.baseURL = QStringLiteral("http://127.0.0.1:") + m_gatewayPort;
    f.host.gateway.authHeader = QStringLiteral("x-api-key");
    f.host.gatewayKey = realKey;
    m_instance = instanceID(proxy.dataDirectory());
}

// The shared proxy keeps the data directory of the first run, whose folder goes with that run's
// fixture: the next run starts a proxy of its own on the folder made anew.
void DockerWorkerTest::cleanup()
{
    if (!m_proxy.isEmpty())
        engine({QStringLiteral("rm"), QStringLiteral("-f"), m_proxy});
}

void DockerWorkerTest::cleanupTestCase()
{
    for (const QString &container : {m_gateway, m_model}) {
        if (!container.isEmpty())
            engine({QStringLiteral("rm"), QStringLiteral("-f"), container});
    }
    if (!m_proxy.isEmpty())
        engine({QStringLiteral("rm"), QStringLiteral("-f"), m_proxy});
    if (!m_instance.isEmpty()) {
        const QStringList left = sandboxNetworks(m_instance);
        if (!left.isEmpty())
            engine(QStringList{QStringLiteral("network"), QStringLiteral("rm")} + left);
    }
}

// Attach, the agent's turn calling the model through the relay, release, and the task branch:
// the sandbox holds a placeholder and reaches only its allowlist, which starts from the
// application's defaults.
void DockerWorkerTest::workerRunBehindTheEgressProxy()
{
    WorkerRunFixture f;
    const OrchestratorSubsystems savedSubsystems = OrchestratorSubsystems::shared();
    prepare(f);
    EgressProxy &proxy = EgressProxy::shared();
    f.writeProject(QStringLiteral("sandbox:\n  provider: docker\ndocker:\n  image: ") + agentImage
                   + QStringLiteral("\n  env:\n    - MODEL_HOST\nagent:\n  max_turns: 1\n"));
    const bool ran = f.runOnce(240000);
    OrchestratorSubsystems::shared() = savedSubsystems;
    QVERIFY(ran);

    const RunRecord run = f.lastRun();
    QVERIFY2(run.outcome == RunRecord::Outcome::succeeded, qPrintable(run.error.value_or(QString())));
    QCOMPARE(run.blockedHosts, std::optional<QStringList>(QStringList{QStringLiteral("denied.test")}));
    QCOMPARE(f.host.logsMatching(QStringLiteral("action=egress_blocked")),
             QStringList{QStringLiteral("warning action=egress_blocked issue_identifier=CRV-1 hosts=denied.test "
                                        "hint=add_to_sandbox.network.allow")});

    // What the agent saw inside, saved home as the task branch.
    const QString seen = git(f.repo, {"show", "roduvize/crv-1:relay.txt"});
    const QByteArray keyDigest = QCryptographicHash::hash(realKey.toUtf8(), QCryptographicHash::Sha256).toHex();
    QVERIFY2(seen.contains(QStringLiteral("MODEL 200 {\"path\":\"/v1/messages\",\"key\":\"") + QString::fromLatin1(keyDigest)),
             qPrintable(seen));
    QVERIFY2(seen.contains(QStringLiteral("ALLOWED 200 {\"path\":\"/hi\"")), qPrintable(seen));
    QVERIFY2(seen.contains(QStringLiteral("DENIED 403 ")), qPrintable(seen));
    QCOMPARE(git(f.repo, {"log", "-1", "--format=%s", "roduvize/crv-1"}), QStringLiteral("Call the model"));
    // With no git identity of the user's own, the commit carries one that can be nobody's.
    QCOMPARE(git(f.repo, {"log", "-1", "--format=%an <%ae>", "roduvize/crv-1"}), QStringLiteral("Plindor <plindor@plindor.invalid>"));

    // Released: the group's network went with its last member. The key was never written down,
    // nor was it in the sandbox's environment, which the agent left in the workspace.
    QVERIFY(QFile::exists(f.workspace() + QStringLiteral("/sandbox-env.txt")));
    QVERIFY(waitUntil([&] { return proxy.groups.isEmpty() && proxy.retiring.isEmpty(); }, 60000));
    QCOMPARE(engine({QStringLiteral("inspect"), QStringLiteral("-f"), QStringLiteral("{{index .Config.Labels \"com.corvane.instance\"}}"),
                     m_proxy})
                 .out.trimmed(),
             m_instance); // the label the networks carry too, so the listing below can see them
    QCOMPARE(sandboxNetworks(m_instance), QStringList());
    QDirIterator files(f.env.root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly))
            QVERIFY2(!file.readAll().contains(realKey.toUtf8()), qPrintable(file.fileName()));
    }
    const EngineRun proxyLogs = engine({QStringLiteral("logs"), m_proxy});
    QVERIFY(!(proxyLogs.out + proxyLogs.err).contains(realKey));
}

// A codex run in a sandbox: its home starts empty, and codex comes up only once its CODEX_HOME
// exists there.
void DockerWorkerTest::codexRunBehindTheEgressProxy()
{
    const QString codex = realCodexProgram();
    if (codex.isEmpty())
        QSKIP("the real codex is not installed: make test installs it with npm ci into " PLINDOR_PEERS_DIR " (npm unreachable?)");
    WorkerRunFixture f;
    const OrchestratorSubsystems savedSubsystems = OrchestratorSubsystems::shared();
    prepare(f);
    f.writeProject(QStringLiteral("runner: codex\ncodex:\n  command: codex app-server\nsandbox:\n  provider: docker\ndocker:\n  image: ")
                   + agentImage + QStringLiteral("\n  extra_args: [\"-v\", \"") + codex
                   + QStringLiteral(":/opt/codex/codex:ro\"]\nagent:\n  max_turns: 1\n"));
    const bool ran = f.runOnce(240000);
    OrchestratorSubsystems::shared() = savedSubsystems;
    QVERIFY(ran);

    const RunRecord run = f.lastRun();
    QVERIFY2(run.outcome == RunRecord::Outcome::succeeded, qPrintable(run.error.value_or(QString())));
    QCOMPARE(run.runner, RunnerKind::codex);
    QCOMPARE(run.turns, qint64(1));
    QVERIFY(waitUntil([&] { return EgressProxy::shared().groups.isEmpty() && EgressProxy::shared().retiring.isEmpty(); }, 60000));
}

// The read time-out is the agent's, not the container's: a container that takes longer than it
// to come up still gets its handshake.
void DockerWorkerTest::codexInAContainerThatIsSlowToStart()
{
    WorkerRunFixture f;
    const OrchestratorSubsystems savedSubsystems = OrchestratorSubsystems::shared();
    prepare(f);
    f.writeProject(QStringLiteral("runner: codex\ncodex:\n  command: bash /opt/agent/codex-fake app-server\n"
                                  "  read_timeout_ms: 1500\nsandbox:\n  provider: docker\ndocker:\n  image: ")
                   + slowImage + QStringLiteral("\nagent:\n  max_turns: 1\n"));
    const bool ran = f.runOnce(240000);
    OrchestratorSubsystems::shared() = savedSubsystems;
    QVERIFY(ran);

    const RunRecord run = f.lastRun();
    QVERIFY2(run.outcome == RunRecord::Outcome::succeeded, qPrintable(run.error.value_or(QString())));
    QCOMPARE(run.turns, qint64(1));
    QVERIFY(waitUntil([&] { return EgressProxy::shared().groups.isEmpty() && EgressProxy::shared().retiring.isEmpty(); }, 60000));
}

// Quitting while a Docker run is going: the application's quit ends the run's agent and takes its
// sandbox network along, rather than leaving it to the next start of the proxy. The run's record
// keeps the host the proxy refused it before the quit.
void DockerWorkerTest::quitRemovesTheNetworksOfTheRunsItEnded()
{
    WorkerRunFixture f;
    const OrchestratorSubsystems savedSubsystems = OrchestratorSubsystems::shared();
    const auto restore = qScopeGuard([&] { OrchestratorSubsystems::shared() = savedSubsystems; });
    prepare(f);
    f.writeProject(QStringLiteral("runner: codex\ncodex:\n  command: node /opt/agent/deny.js; FAKE_CODEX_SCENARIO=/opt/agent/endless.scenario bash "
                                  "/opt/agent/codex-fake app-server\nsandbox:\n  provider: docker\ndocker:\n  image: ")
                   + agentImage + QStringLiteral("\nagent:\n  max_turns: 1\n"));
    QVERIFY(f.startUntilTheTurnRuns());
    QVERIFY(waitUntil([&] {
        const EngineRun logs = engine({QStringLiteral("logs"), m_proxy});
        return (logs.out + logs.err).contains(QStringLiteral("denied.test"));
    }, 30000));
    const QStringList networks = EgressProxy::shared().networksInUse();
    QCOMPARE(networks.size(), 1);
    QCOMPARE(sandboxNetworks(m_instance), networks);

    // The application as it quits: its projects stopped first, then the termination handler.
    auto services = std::make_shared<DockerAppServices>();
    AppModel::Dependencies deps;
    deps.services = services;
    deps.secrets = std::make_shared<SecretsStore>(m_vault);
    deps.testHost = true;
    AppModel model(deps);
    runTask(services->refreshDocker()); // the engine answered at start-up
    // What the model's quit asks of the services for its own projects, before it stops them.
    services->collectBlockedHosts({f.orchestrator.get()}, 4.0);
    f.orchestrator->stop();
    model.handleTermination();
    QCOMPARE(sandboxNetworks(m_instance), QStringList());
    const RunRecord run = f.lastRun();
    QCOMPARE(run.outcome, RunRecord::Outcome::canceled);
    QCOMPARE(run.blockedHosts, std::optional<QStringList>(QStringList{QStringLiteral("denied.test")}));
}

PLINDOR_TEST_MAIN(DockerWorkerTest)
#include "tst_dockerworker.moc"

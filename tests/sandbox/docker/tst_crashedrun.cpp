// The built program killed, or quit, during a Docker run on a real engine (DOCKER_HOST, as make
// test exports it), then started again: skipped when no engine answers. The agent is the codex
// fake in an image made from this machine's own programs, working until it is stopped, with a
// companion that asks the model through the proxy's relay, one request after the other, as an
// agent does turn by turn. The model is a container published where the proxy reaches the host.
#include "../../git/GitTestRepo.h"
#include "app/ProjectsFile.h"
#include "app/RunsInFlight.h"
#include "git/DataDirectory.h"
#include "logging/LogFiles.h"
#include "store/RunHistoryStore.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"
#include "EngineProcess.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString program = QStringLiteral(PLINDOR_PROGRAM);
const QString nodeImage = QStringLiteral("plindor-test-node:1");
const QString agentImage = QStringLiteral("plindor-test-crash-agent:3");
// The egress proxy runs from the application's own image, which the engine of the tests lacks.
const QString proxyImage = QStringLiteral("corvane-agent:latest");
// The model key of the runs: the proxy's relay puts it into each request in the placeholder's stead.
const QString modelKey = QStringLiteral("sk-test-crashed-run-4711");

EngineRun engine(const QStringList &arguments, int timeoutMs = 60000)
{
    return runToEnd(QStringLiteral("docker"), arguments, {}, {}, timeoutMs);
}

// The names of the containers (running or not) or the networks that carry all these labels.
QStringList named(const QString &kind, const QStringList &labels)
{
    QStringList arguments = kind == u"network"
        ? QStringList{QStringLiteral("network"), QStringLiteral("ls"), QStringLiteral("--format"), QStringLiteral("{{.Name}}")}
        : QStringList{QStringLiteral("ps"), QStringLiteral("-a"), QStringLiteral("--format"), QStringLiteral("{{.Names}}")};
    for (const QString &label : labels)
        arguments << QStringLiteral("--filter") << QStringLiteral("label=") + label;
    return engine(arguments).out.split(u'\n', Qt::SkipEmptyParts);
}

// The records a container printed, one JSON object per line; other lines are left out.
QList<QJsonObject> records(const QString &container)
{
    const EngineRun logs = engine({QStringLiteral("logs"), container});
    QList<QJsonObject> found;
    for (const QString &line : (logs.out + u'\n' + logs.err).split(u'\n', Qt::SkipEmptyParts)) {
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8());
        if (document.isObject())
            found << document.object();
    }
    return found;
}

// The codex app-server's handshake and a turn that never ends, not even when its input closes: an
// agent goes on with the turn it has once its client is gone. (The agent ignores SIGTERM besides,
// which the docker client would pass on to it as the next start ends the crashed one's session.)
const char *const endlessTurn = R"(@eof
silence
@on initialize
reply {"userAgent":"fake-codex"}
@on thread/start
reply {"model":"gpt-test","thread":{"id":"th-1"}}
@on turn/start
reply {"turn":{"id":"turn-1"}}
out {"method":"turn/started","params":{"turn":{"id":"turn-1"}}}
silence
)";

// The agent's model requests: through the relay (the proxy's address, port 3129) with the
// placeholder it holds, the next one once the last is answered. Each answer's status and body go
// on a line of the file named by its argument, in the workspace.
const char *const askModel = R"(
const http = require('http');
const fs = require('fs');
const relay = new URL(process.env.HTTP_PROXY).hostname;
const ask = () => {
  const req = http.request({ host: relay, port: 3129, path: '/v1/responses', method: 'POST',
    headers: { authorization: 'Bearer ' + process.env.CORVANE_MODEL_KEY, 'content-type': 'application/json' } }, (r) => {
    let t = '';
    r.on('data', (d) => { t += d; });
    r.on('end', () => { fs.appendFileSync(process.argv[2], r.statusCode + ' ' + t.trim() + '\n'); setTimeout(ask, 100); });
  });
  req.on('error', (e) => { fs.appendFileSync(process.argv[2], 'error ' + e.code + '\n'); setTimeout(ask, 100); });
  req.end('{}');
};
ask();
)";

// The model: prints a record of each request as it arrives (the key only as a digest). One that
// arrives while /tmp/hold exists is held: its answer waits until the file is gone.
const char *const modelService = R"(
const fs = require('fs');
const crypto = require('crypto');
let count = 0;
require('http').createServer((q, r) => {
  const n = ++count;
  const held = fs.existsSync('/tmp/hold');
  const key = (q.headers.authorization || '').replace(/^Bearer /, '');
  console.log(JSON.stringify({ n, held, key: crypto.createHash('sha256').update(key).digest('hex') }));
  q.resume();
  const answer = () => { if (held && fs.existsSync('/tmp/hold')) setTimeout(answer, 20); else r.end('{"n":' + n + '}'); };
  q.on('end', answer);
}).listen(8080, () => console.log('listening'));
)";

// Kills the program if a check ends the test first.
auto killedAtTheEnd(QProcess &process)
{
    return qScopeGuard([&process] {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    });
}

// The built program on the offscreen platform with the runs' model key; what it says comes on
// one channel.
void startProgram(QProcess &process)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("CRASH_TEST_MODEL_KEY"), modelKey);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, {});
}

// The runs of a project's history, one per line, for a failure's message.
QString describe(const QList<RunRecord> &runs)
{
    QStringList lines;
    for (const RunRecord &run : runs) {
        lines << QStringLiteral("%1 id=%2 outcome=%3 started=%4 ended=%5 error=%6")
                     .arg(run.identifier, run.id.toString(QUuid::WithoutBraces), QString::number(int(run.outcome)),
                          run.startedAt.toString(Qt::ISODateWithMs), run.endedAt.toString(Qt::ISODateWithMs), run.error.value_or(QString()));
    }
    return lines.join(u'\n');
}

} // namespace

class CrashedRunTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void killRelaysNoNewModelRequestAndTheNextStartStopsTheRun();
    void cleanQuitEndsTheRelay();

private:
    // A project with one issue whose run goes in a sandbox on this engine, asking the model, and
    // the program running it. False (with what was said printed) when the run never asked.
    bool startRun(TestEnvironment &env, QProcess &app, Project &project);
    QString proxyOf(const TestEnvironment &env) const;
    // The model's records of the requests that reached it.
    QList<QJsonObject> modelRequests() const;
    QString askedFile(const TestEnvironment &env) const { return env.root() + QStringLiteral("/workspaces/CRV-1/asked.txt"); }

    bool m_taggedProxyImage = false;
    QString m_previousProxyImage;
    QString m_model;
    QString m_modelPort;
    QStringList m_containers; // the test's own, removed at the end
    QStringList m_networks;
};

void CrashedRunTest::initTestCase()
{
    if (engine({QStringLiteral("info"), QStringLiteral("--format"), QStringLiteral("{{.ServerVersion}}")}).exitCode != 0)
        QSKIP("no Docker engine answers (start one with scripts/test-docker-engine.sh and export its DOCKER_HOST)");
    const EngineRun base = runToEnd(QStringLiteral(PLINDOR_TEST_DATA_DIR "/make-base-image.sh"),
                                    {nodeImage, QStringLiteral("node")}, {}, {}, 180000);
    QVERIFY2(base.exitCode == 0, qPrintable(base.err));
    QTemporaryDir context;
    QVERIFY(QFile::copy(QStringLiteral(PLINDOR_SOURCE_DIR "/tests/fakes/codex"), context.path() + QStringLiteral("/codex-fake")));
    writeFile(context.path() + QStringLiteral("/endless.scenario"), endlessTurn);
    writeFile(context.path() + QStringLiteral("/ask-model.js"), askModel);
    writeFile(context.path() + QStringLiteral("/Dockerfile"),
              "FROM " + nodeImage.toUtf8() + "\nCOPY codex-fake endless.scenario ask-model.js /opt/agent/\n");
    const EngineRun built = engine({QStringLiteral("build"), QStringLiteral("-q"), QStringLiteral("-t"), agentImage, context.path()}, 180000);
    QVERIFY2(built.exitCode == 0, qPrintable(built.err));
    // The proxy takes its routes through docker exec; where that cannot reach the container, the
    // program says so in the run's error and no run comes.
    if (const QString problem = dockerExecProblem(agentImage); !problem.isEmpty())
        QSKIP(qPrintable(problem));
    // Another test's image of that name (without node, say) comes back at the end.
    m_previousProxyImage = engine({QStringLiteral("image"), QStringLiteral("inspect"), QStringLiteral("-f"), QStringLiteral("{{.Id}}"), proxyImage})
                               .out.trimmed();
    QCOMPARE(engine({QStringLiteral("tag"), agentImage, proxyImage}).exitCode, 0);
    m_taggedProxyImage = true;

    // The model, published on the bridge's gateway address, where the proxy reaches the host: the
    // program is told the host's loopback, which the proxy's relay turns into that address.
    m_model = QStringLiteral("plindor-crash-model-") + QString::number(QCoreApplication::applicationPid());
    const QString bridgeGateway = engine({QStringLiteral("network"), QStringLiteral("inspect"), QStringLiteral("bridge"), QStringLiteral("-f"),
                                          QStringLiteral("{{(index .IPAM.Config 0).Gateway}}")})
                                      .out.trimmed();
    QVERIFY(!bridgeGateway.isEmpty());
    QCOMPARE(engine({QStringLiteral("run"), QStringLiteral("-d"), QStringLiteral("--name"), m_model, QStringLiteral("-p"),
                     bridgeGateway + QStringLiteral("::8080"), nodeImage, QStringLiteral("node"), QStringLiteral("-e"),
                     QString::fromLatin1(modelService)})
                 .exitCode,
             0);
    m_containers << m_model;
    m_modelPort = engine({QStringLiteral("port"), m_model, QStringLiteral("8080")}).out.trimmed().section(u'\n', 0, 0).section(u':', -1);
    QVERIFY2(m_modelPort.toInt() > 0, qPrintable(m_modelPort));
}

void CrashedRunTest::cleanup()
{
    engine({QStringLiteral("exec"), m_model, QStringLiteral("rm"), QStringLiteral("-f"), QStringLiteral("/tmp/hold")});
}

void CrashedRunTest::cleanupTestCase()
{
    if (!m_containers.isEmpty())
        engine(QStringList{QStringLiteral("rm"), QStringLiteral("-f")} + m_containers);
    for (const QString &network : std::as_const(m_networks))
        engine({QStringLiteral("network"), QStringLiteral("rm"), network});
    if (m_taggedProxyImage && m_previousProxyImage.isEmpty())
        engine({QStringLiteral("rmi"), proxyImage});
    else if (m_taggedProxyImage)
        engine({QStringLiteral("tag"), m_previousProxyImage, proxyImage});
}

QString CrashedRunTest::proxyOf(const TestEnvironment &env) const
{
    const QStringList proxies = named(QStringLiteral("container"), {QStringLiteral("com.corvane.instance=") + instanceID(env.dataDirectory()),
                                                                     QStringLiteral("com.corvane.role=egress")});
    return proxies.size() == 1 ? proxies.first() : QString();
}

QList<QJsonObject> CrashedRunTest::modelRequests() const
{
    QList<QJsonObject> requests = records(m_model);
    requests.removeIf([](const QJsonObject &record) { return !record.contains(QStringLiteral("n")); });
    return requests;
}

bool CrashedRunTest::startRun(TestEnvironment &env, QProcess &app, Project &project)
{
    const QString repository = env.root() + QStringLiteral("/project");
    initRepository(repository);
    writeFile(repository + QStringLiteral("/WORKFLOW.md"),
              "---\ntracker:\n  kind: local\nworkspace:\n  root: " + env.root().toUtf8()
                  + "/workspaces\nrunner: codex\ncodex:\n  command: trap '' TERM; node /opt/agent/ask-model.js asked.txt & "
                    "FAKE_CODEX_SCENARIO=/opt/agent/endless.scenario bash /opt/agent/codex-fake app-server\nsandbox:\n  provider: docker\n"
                    "docker:\n  image: "
                  + agentImage.toUtf8() + "\ngateway:\n  base_url: http://127.0.0.1:" + m_modelPort.toUtf8()
                  + "\n  api_key: $CRASH_TEST_MODEL_KEY\n---\nWork on {{ issue.identifier }}.\n");
    commitWorkflowWithOneIssue(repository);
    project.id = QUuid::createUuid();
    project.name = QStringLiteral("Demo");
    project.repoPath = repository;
    project.workflowPath = repository + QStringLiteral("/WORKFLOW.md");
    project.autoStart = true;
    if (!ProjectsFile::save(ProjectsFile::defaultPath(), {project}, {}).isEmpty())
        return false;

    const qsizetype before = modelRequests().size();
    startProgram(app);
    const QByteArray digest = QCryptographicHash::hash(modelKey.toUtf8(), QCryptographicHash::Sha256).toHex();
    // Asked through the relay, with the real key in the placeholder's stead, and answered, twice.
    const bool asked = app.waitForStarted() && waitUntil([&] {
        const QList<QJsonObject> requests = modelRequests();
        return requests.size() >= before + 2 && requests.last().value(QStringLiteral("key")).toString().toUtf8() == digest
            && test::fileBytes(askedFile(env)).count("200 ") >= 2;
    }, 180000);
    if (!asked) {
        // A check's own message is cut short: what the program and the project said goes out whole.
        std::fprintf(stderr, "the program said:\n%s\nthe project's log:\n%s\nthe agent was answered:\n%s\n", app.readAll().constData(),
                     test::fileBytes(projectLogURL(QStringLiteral("Demo"))).right(8000).constData(),
                     test::fileBytes(askedFile(env)).right(2000).constData());
    }
    return asked;
}

// kill -9 while the agent works in its container: the container works on, but the relay lets
// nothing of it through from then on. The one request under way when the program died may
// finish; the agent's next one is refused, so it cannot go on with the real key. The next start,
// with no project set to start, stops the container before anything could be dispatched, and its
// sandbox network goes too; what another data directory's instance runs on the same engine is
// left alone. The run is booked as cut short, once.
void CrashedRunTest::killRelaysNoNewModelRequestAndTheNextStartStopsTheRun()
{
    TestEnvironment env;
    const QString instance = instanceID(env.dataDirectory());
    const QString mine = QStringLiteral("com.corvane.instance=") + instance;

    // Another instance's agent, on a sandbox network of its own.
    const QString other = QStringLiteral("other-data-folder-") + QString::number(QCoreApplication::applicationPid());
    const QString otherNetwork = QStringLiteral("corvane-sb-otherfolder-") + QString::number(QCoreApplication::applicationPid());
    QCOMPARE(engine({QStringLiteral("network"), QStringLiteral("create"), QStringLiteral("--internal"), QStringLiteral("--label"),
                     QStringLiteral("com.corvane.managed=true"), QStringLiteral("--label"), QStringLiteral("com.corvane.role=sandbox-net"),
                     QStringLiteral("--label"), QStringLiteral("com.corvane.instance=") + other, otherNetwork})
                 .exitCode,
             0);
    m_networks << otherNetwork;
    const QString otherAgent = QStringLiteral("corvane-demo-crv-1-") + other;
    QCOMPARE(engine({QStringLiteral("run"), QStringLiteral("-d"), QStringLiteral("--name"), otherAgent, QStringLiteral("--network"),
                     otherNetwork, QStringLiteral("--label"), QStringLiteral("com.corvane.managed=true"), QStringLiteral("--label"),
                     QStringLiteral("com.corvane.instance=") + other, QStringLiteral("--label"), QStringLiteral("com.corvane.project=Demo"),
                     QStringLiteral("--label"), QStringLiteral("com.corvane.issue=CRV-1"), nodeImage, QStringLiteral("sleep"),
                     QStringLiteral("600")})
                 .exitCode,
             0);
    m_containers << otherAgent;

    QProcess crashed;
    const auto stopCrashed = killedAtTheEnd(crashed);
    Project project;
    const bool asked = startRun(env, crashed, project);
    const QStringList agentLabels{mine, QStringLiteral("com.corvane.issue=CRV-1")};
    const QStringList agents = named(QStringLiteral("container"), agentLabels);
    m_containers += agents;
    const QString proxy = proxyOf(env);
    if (!proxy.isEmpty())
        m_containers << proxy;
    const QStringList networks = named(QStringLiteral("network"), {mine, QStringLiteral("com.corvane.role=sandbox-net")});
    m_networks += networks;
    QVERIFY2(asked, "the run's agent never had a model answer through the relay (what was said is above)");
    QCOMPARE(agents.size(), 1);
    QVERIFY(!proxy.isEmpty());
    QCOMPARE(networks.size(), 1);
    // The run under way is the one the file of runs in flight names. An attempt before it may
    // have ended already and been booked (the wait above is for whichever attempt asks the model):
    // what the crash adds must be this run, once.
    const RunHistoryStore history(RunHistoryStore::projectDirectory(project.id));
    const QList<RunRecord> bookedBefore = history.loadRuns();
    if (!bookedBefore.isEmpty())
        std::fprintf(stderr, "attempts that ended before the kill:\n%s\n", qPrintable(describe(bookedBefore)));
    const QList<RunsInFlight::Run> inFlight = RunsInFlight::load(RunsInFlight::defaultPath(), [](const QString &) {});
    QCOMPARE(inFlight.size(), 1);
    const QUuid killedRun = inFlight.first().record.id;

    // A request of the agent under way when the program dies: the model holds its answer.
    QCOMPARE(engine({QStringLiteral("exec"), m_model, QStringLiteral("touch"), QStringLiteral("/tmp/hold")}).exitCode, 0);
    QVERIFY(waitUntil([&] {
        const QList<QJsonObject> requests = modelRequests();
        return !requests.isEmpty() && requests.last().value(QStringLiteral("held")).toBool();
    }, 60000));
    const qsizetype reachedBeforeTheKill = modelRequests().size();

    const qint64 killedAt = QDateTime::currentMSecsSinceEpoch();
    crashed.kill();
    QVERIFY(crashed.waitForFinished(30000));
    // The routes went with the program: the proxy says so at once, not at the next start.
    const auto leaseEnded = [&] {
        const QList<QJsonObject> said = records(proxy);
        return std::find_if(said.cbegin(), said.cend(), [](const QJsonObject &record) {
                   return record.value(QStringLiteral("event")).toString() == u"lease_ended";
               }) != said.cend();
    };
    QVERIFY2(waitUntil(leaseEnded, 20000), "the proxy kept the dead program's routes");
    std::fprintf(stderr, "the proxy dropped the routes %lld ms after the kill\n",
                 static_cast<long long>(QDateTime::currentMSecsSinceEpoch() - killedAt));
    // Nothing stopped the agent: it works on, gets the answer it was waiting for, and asks again.
    QCOMPARE(engine({QStringLiteral("inspect"), QStringLiteral("-f"), QStringLiteral("{{.State.Running}}"), agents.first()}).out.trimmed(),
             QStringLiteral("true"));
    const qsizetype answersBefore = test::fileBytes(askedFile(env)).count('\n');
    QCOMPARE(engine({QStringLiteral("exec"), m_model, QStringLiteral("rm"), QStringLiteral("/tmp/hold")}).exitCode, 0);
    QVERIFY2(waitUntil([&] {
        const QList<QByteArray> lines = test::fileBytes(askedFile(env)).split('\n').mid(answersBefore);
        return lines.size() > 3 && lines.first().startsWith("200 ") && lines.count("403 No model route for this sandbox.") >= 3;
    }, 60000), test::fileBytes(askedFile(env)).right(2000).constData());
    // The one under way finished; none started after the kill reached the model, nor did the relay
    // pass one on.
    const QList<QJsonObject> requests = modelRequests();
    qsizetype relayedAfter = 0;
    for (const QJsonObject &record : records(proxy)) {
        if (record.contains(QStringLiteral("relay")) && record.value(QStringLiteral("t")).toDouble() >= double(killedAt))
            ++relayedAfter;
    }
    std::fprintf(stderr, "model requests relayed after the kill: %lld\n", static_cast<long long>(requests.size() - reachedBeforeTheKill));
    QCOMPARE(requests.size(), reachedBeforeTheKill);
    QCOMPARE(relayedAfter, 0);

    project.autoStart = false;
    QVERIFY(ProjectsFile::save(ProjectsFile::defaultPath(), {project}, {}).isEmpty());
    QProcess restarted;
    const auto stopRestarted = killedAtTheEnd(restarted);
    startProgram(restarted);
    QVERIFY(restarted.waitForStarted());
    const bool cleared = waitUntil([&] {
        return named(QStringLiteral("container"), agentLabels).isEmpty()
            && named(QStringLiteral("network"), {mine, QStringLiteral("com.corvane.role=sandbox-net")}).isEmpty();
    }, 120000);
    QVERIFY2(cleared, (restarted.readAll() + test::fileBytes(projectLogURL(QStringLiteral("Demo"))).right(4000)).constData());
    const QByteArray stopped = "action=startup_cleanup outcome=stopped reason=left_by_crash issue_identifier=CRV-1 container="
        + agents.first().toUtf8();
    QVERIFY2(waitUntil([&] { return test::fileBytes(projectLogURL(QStringLiteral("Demo"))).contains(stopped); }, 20000),
             (restarted.readAll() + test::fileBytes(projectLogURL(QStringLiteral("Demo"))).right(4000)).constData());
    // Another instance's agent and network stay.
    QCOMPARE(engine({QStringLiteral("inspect"), QStringLiteral("-f"), QStringLiteral("{{.State.Running}}"), otherAgent}).out.trimmed(),
             QStringLiteral("true"));
    QCOMPARE(engine({QStringLiteral("network"), QStringLiteral("inspect"), otherNetwork}).exitCode, 0);

    restarted.terminate();
    QVERIFY(restarted.waitForFinished(30000));
    QCOMPARE(restarted.exitCode(), 0);
    // The run the crash cut short is booked, once, and nothing else is.
    const QList<RunRecord> runs = history.loadRuns();
    QList<RunRecord> booked = runs;
    booked.removeIf([&](const RunRecord &run) {
        return std::any_of(bookedBefore.cbegin(), bookedBefore.cend(), [&](const RunRecord &before) { return before.id == run.id; });
    });
    QVERIFY2(booked.size() == 1 && booked[0].id == killedRun,
             qPrintable(QStringLiteral("the run killed was %1; the history holds:\n").arg(killedRun.toString(QUuid::WithoutBraces))
                        + describe(runs) + QStringLiteral("\nthe project's log:\n")
                        + QString::fromUtf8(test::fileBytes(projectLogURL(QStringLiteral("Demo"))).right(6000))));
    QCOMPARE(booked[0].identifier, QStringLiteral("CRV-1"));
    QCOMPARE(booked[0].error, RunsInFlight::cutShortError());
}

// A quit while the agent works: the routes go before the program has ended, and the agent's next
// request, if its container still runs, is refused.
void CrashedRunTest::cleanQuitEndsTheRelay()
{
    TestEnvironment env;
    QProcess app;
    const auto stopApp = killedAtTheEnd(app);
    Project project;
    const bool asked = startRun(env, app, project);
    const QString mine = QStringLiteral("com.corvane.instance=") + instanceID(env.dataDirectory());
    m_containers += named(QStringLiteral("container"), {mine});
    m_networks += named(QStringLiteral("network"), {mine, QStringLiteral("com.corvane.role=sandbox-net")});
    QVERIFY(asked);
    const QString proxy = proxyOf(env);
    QVERIFY(!proxy.isEmpty());

    app.terminate();
    QVERIFY(app.waitForFinished(60000));
    QCOMPARE(app.exitCode(), 0);
    // The quit ended the lease, with the run's route on it.
    const auto endOfLease = [&](const QList<QJsonObject> &said) {
        return std::find_if(said.cbegin(), said.cend(), [](const QJsonObject &record) {
            return record.value(QStringLiteral("event")).toString() == u"lease_ended";
        });
    };
    QVERIFY2(waitUntil([&] {
        const QList<QJsonObject> said = records(proxy);
        return endOfLease(said) != said.cend();
    }, 20000), qPrintable(engine({QStringLiteral("logs"), proxy}).out.right(3000)));
    const qsizetype reached = modelRequests().size();
    // Whatever the agent's container does meanwhile (a quit ends the runs' docker clients), nothing
    // is relayed after that.
    const QStringList agents = named(QStringLiteral("container"), {mine, QStringLiteral("com.corvane.issue=CRV-1")});
    QCOMPARE(agents.size(), 1);
    waitUntil([&] {
        return engine({QStringLiteral("inspect"), QStringLiteral("-f"), QStringLiteral("{{.State.Running}}"), agents.first()}).out.trimmed()
            != u"true" || test::fileBytes(askedFile(env)).contains("403 No model route");
    }, 30000);
    const QList<QJsonObject> said = records(proxy);
    const auto ended = endOfLease(said);
    QVERIFY(ended->value(QStringLiteral("routes")).toInt() >= 1);
    for (auto record = ended; record != said.cend(); ++record)
        QVERIFY2(!record->contains(QStringLiteral("relay")), qPrintable(QString::fromUtf8(QJsonDocument(*record).toJson(QJsonDocument::Compact))));
    QCOMPARE(modelRequests().size(), reached);
}

PLINDOR_TEST_MAIN(CrashedRunTest)
#include "tst_crashedrun.moc"

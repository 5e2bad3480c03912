// The built program killed during a Docker run on a real engine (DOCKER_HOST, as make test exports
// it), then started again: skipped when no engine answers. The agent is the codex fake in an
// image made from this machine's own programs, working until it is stopped.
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
const QString agentImage = QStringLiteral("plindor-test-crash-agent:2");
// The egress proxy runs from the application's own image, which the engine of the tests lacks.
const QString proxyImage = QStringLiteral("corvane-agent:latest");
// What a run with a model key leaves in the proxy's routes: the real credential.
const QString leftKey = QStringLiteral("sk-ant-api03-left-by-the-crash-4711");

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

// The built program on the offscreen platform; what it says comes on one channel. The guard
// kills it if a check ends the test first.
auto startProgram(QProcess &process)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, {});
    return qScopeGuard([&process] {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    });
}

} // namespace

class CrashedRunTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void startAfterACrashStopsWhatItsDockerRunLeft();

private:
    bool m_taggedProxyImage = false;
    QString m_previousProxyImage;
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
    writeFile(context.path() + QStringLiteral("/Dockerfile"),
              "FROM " + nodeImage.toUtf8() + "\nCOPY codex-fake endless.scenario /opt/agent/\n");
    const EngineRun built = engine({QStringLiteral("build"), QStringLiteral("-q"), QStringLiteral("-t"), agentImage, context.path()}, 180000);
    QVERIFY2(built.exitCode == 0, qPrintable(built.err));
    // The proxy gets its routes through docker exec; where that cannot reach the container, the
    // program says so in the run's error and no run comes.
    if (const QString problem = dockerExecProblem(agentImage); !problem.isEmpty())
        QSKIP(qPrintable(problem));
    // Another test's image of that name (without node, say) comes back at the end.
    m_previousProxyImage = engine({QStringLiteral("image"), QStringLiteral("inspect"), QStringLiteral("-f"), QStringLiteral("{{.Id}}"), proxyImage})
                               .out.trimmed();
    QCOMPARE(engine({QStringLiteral("tag"), agentImage, proxyImage}).exitCode, 0);
    m_taggedProxyImage = true;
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

// kill -9 while the agent works in its container: the container works on, the proxy still holds
// its route. The next start, with no project set to start, stops the container and empties the
// route before anything could be dispatched, and its sandbox network goes too; what another data
// directory's instance runs on the same engine is left alone. The run is booked as cut short.
void CrashedRunTest::startAfterACrashStopsWhatItsDockerRunLeft()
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

    const QString repository = env.root() + QStringLiteral("/project");
    initRepository(repository);
    writeFile(repository + QStringLiteral("/WORKFLOW.md"),
              "---\ntracker:\n  kind: local\nworkspace:\n  root: " + env.root().toUtf8()
                  + "/workspaces\nrunner: codex\ncodex:\n  command: trap '' TERM; FAKE_CODEX_SCENARIO=/opt/agent/endless.scenario bash "
                    "/opt/agent/codex-fake app-server\nsandbox:\n  provider: docker\ndocker:\n  image: "
                  + agentImage.toUtf8() + "\n---\nWork on {{ issue.identifier }}.\n");
    writeFile(repository + QStringLiteral("/.roduvize/board.json"),
              "{\"prefix\": \"CRV\", \"next_number\": 2, \"issues\": [{\"id\": \"issue-1\", \"identifier\": \"CRV-1\", "
              "\"title\": \"Fix the login\", \"description\": \"\", \"state\": \"Todo\", \"labels\": [], "
              "\"blocked_by\": [], \"comments\": [], \"created_at\": \"2026-01-01T00:00:00Z\", "
              "\"updated_at\": \"2026-01-01T00:00:00Z\"}]}\n");
    git(repository, {"add", "-A"});
    git(repository, {"commit", "--quiet", "-m", "workflow"});
    Project project;
    project.id = QUuid::createUuid();
    project.name = QStringLiteral("Demo");
    project.repoPath = repository;
    project.workflowPath = repository + QStringLiteral("/WORKFLOW.md");
    project.autoStart = true;
    QVERIFY(ProjectsFile::save(ProjectsFile::defaultPath(), {project}, {}).isEmpty());

    QProcess crashed;
    const auto stopCrashed = startProgram(crashed);
    QVERIFY(crashed.waitForStarted());
    const QStringList agentLabels{mine, QStringLiteral("com.corvane.issue=CRV-1")};
    QStringList agents;
    const bool running = waitUntil([&] {
        agents = named(QStringLiteral("container"), agentLabels);
        return !agents.isEmpty() && test::fileBytes(RunsInFlight::defaultPath()).contains("CRV-1")
            && test::fileBytes(agentLogURL(QStringLiteral("Demo"), QStringLiteral("CRV-1"))).contains("turn/started");
    }, 180000);
    m_containers += agents;
    if (!running) {
        // A check's own message is cut short: what the program and the project said goes out whole.
        std::fprintf(stderr, "the crashed program said:\n%s\nthe project's log:\n%s\n", crashed.readAll().constData(),
                     test::fileBytes(projectLogURL(QStringLiteral("Demo"))).right(8000).constData());
    }
    QVERIFY2(running, "no agent container ran CRV-1's turn (what was said is above)");
    QCOMPARE(agents.size(), 1);
    const QStringList proxies = named(QStringLiteral("container"), {mine, QStringLiteral("com.corvane.role=egress")});
    QCOMPARE(proxies.size(), 1);
    m_containers += proxies;
    const QStringList networks = named(QStringLiteral("network"), {mine, QStringLiteral("com.corvane.role=sandbox-net")});
    QCOMPARE(networks.size(), 1);
    m_networks += networks;
    const QString address = engine({QStringLiteral("inspect"), QStringLiteral("-f"),
                                    QStringLiteral("{{range .NetworkSettings.Networks}}{{.IPAddress}}{{end}}"), agents.first()})
                                .out.trimmed();
    QVERIFY(!address.isEmpty());
    // The route a run with a model key has in the proxy, as the crashed instance handed it over.
    const auto routes = [&] {
        return engine({QStringLiteral("exec"), proxies.first(), QStringLiteral("cat"), QStringLiteral("/run/corvane/routes.json")}).out;
    };
    QProcess push;
    push.start(QStringLiteral("docker"), {QStringLiteral("exec"), QStringLiteral("-i"), proxies.first(), QStringLiteral("sh"),
                                          QStringLiteral("-c"), QStringLiteral("cat > /run/corvane/routes.json")});
    QVERIFY(push.waitForStarted());
    push.write(QStringLiteral("{\"%1\":{\"base\":\"https://api.anthropic.com\",\"kind\":\"api_key\",\"secret\":\"%2\"}}")
                   .arg(address, leftKey)
                   .toUtf8());
    push.closeWriteChannel();
    QVERIFY(push.waitForFinished(60000) && push.exitCode() == 0);
    QVERIFY(routes().contains(leftKey));

    crashed.kill();
    QVERIFY(crashed.waitForFinished(30000));
    // Nothing stopped it: the agent works on.
    QCOMPARE(engine({QStringLiteral("inspect"), QStringLiteral("-f"), QStringLiteral("{{.State.Running}}"), agents.first()}).out.trimmed(),
             QStringLiteral("true"));

    project.autoStart = false;
    QVERIFY(ProjectsFile::save(ProjectsFile::defaultPath(), {project}, {}).isEmpty());
    QProcess restarted;
    const auto stopRestarted = startProgram(restarted);
    QVERIFY(restarted.waitForStarted());
    const bool cleared = waitUntil([&] {
        return named(QStringLiteral("container"), agentLabels).isEmpty()
            && named(QStringLiteral("network"), {mine, QStringLiteral("com.corvane.role=sandbox-net")}).isEmpty();
    }, 120000);
    QVERIFY2(cleared, (restarted.readAll() + test::fileBytes(projectLogURL(QStringLiteral("Demo"))).right(4000)).constData());
    QVERIFY(!routes().contains(leftKey));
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
    // The run the crash cut short is booked, once.
    const QList<RunRecord> runs = RunHistoryStore(RunHistoryStore::projectDirectory(project.id)).loadRuns();
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs[0].identifier, QStringLiteral("CRV-1"));
    QCOMPARE(runs[0].error, RunsInFlight::cutShortError());
}

PLINDOR_TEST_MAIN(CrashedRunTest)
#include "tst_crashedrun.moc"

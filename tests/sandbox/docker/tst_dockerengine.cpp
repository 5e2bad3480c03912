// Against a real Docker engine (DOCKER_HOST, as make test exports it): skipped when none answers.
// The engine cannot pull, so every image here grows from a base imported from this machine's
// own programs, made once per run of this binary.

#include "agent/AgentLaunchContext.h"
#include "app/DockerAppServices.h"
#include "agent/ResolvedGateway.h"
#include "git/DataDirectory.h"
#include "git/GitDelivery.h"
#include "process/ChildEnvironment.h"
#include "process/LoginShellPath.h"
#include "sandbox/docker/AgentContainer.h"
#include "sandbox/docker/BridgeToolsListener.h"
#include "sandbox/docker/ContainerCleanup.h"
#include "sandbox/docker/DockerCommand.h"
#include "sandbox/docker/DockerMonitor.h"
#include "sandbox/docker/DockerOperations.h"
#include "sandbox/docker/EgressProxy.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "EngineProcess.h"
#include "ServerFixtures.h"
#include "server/CorvaneServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace corvane;

namespace {

const QString baseImage = QStringLiteral("plindor-test-base:latest");
// Containers this test makes that are not the application's; removed at the end whatever happens.
const QString foreignLabel = QStringLiteral("plindor.test.foreign=true");

using Run = test::EngineRun;

Run run(const QString &program, const QStringList &arguments, const QString &directory = {},
        const QMap<QString, QString> &extra = {}, int timeoutMs = 60000)
{
    return test::runToEnd(program, arguments, directory, extra, timeoutMs);
}

Run docker(const QStringList &arguments)
{
    return run(QStringLiteral("docker"), arguments);
}

QString git(const QString &directory, const QStringList &arguments)
{
    const Run result = run(QStringLiteral("git"), QStringList{QStringLiteral("-C"), directory} + arguments);
    if (result.exitCode != 0)
        qWarning("git %s: %s", qPrintable(arguments.join(' ')), qPrintable(result.err));
    return result.out.trimmed();
}

QStringList containerNames(const QString &filter)
{
    return docker({"ps", "-a", "--filter", filter, "--format", "{{.Names}}"}).out.split('\n', Qt::SkipEmptyParts);
}

// `docker create` of a container that only sleeps, labelled as given; its name.
QString createContainer(const QString &name, const QStringList &labels)
{
    QStringList arguments{"create", "--name", name};
    for (const QString &label : labels)
        arguments << "--label" << label;
    arguments << baseImage << "sleep" << "30";
    const Run created = docker(arguments);
    if (created.exitCode != 0)
        qWarning("docker create %s: %s", qPrintable(name), qPrintable(created.err));
    return name;
}

Issue issue(const QString &identifier)
{
    Issue i;
    i.id = identifier;
    i.identifier = identifier;
    return i;
}

} // namespace

class DockerEngineTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void imageBuildFromLocalBase();
    void monitorSeesEngineImagesAndContainers();
    void agentContainerCommitIsSavedAsTaskBranch();
    void cleanupsRemoveOnlyTheAppsContainers();
    void startupCleanupRemovesTheNetworksADeadRunLeft();
    void toolEndpointFromInsideAContainer();

private:
    std::unique_ptr<test::TestEnvironment> m_environment;
    bool m_agentImage = false;
};

void DockerEngineTest::initTestCase()
{
    if (docker({"info", "--format", "{{.ServerVersion}}"}).exitCode != 0)
        QSKIP("no Docker engine answers (start one with scripts/test-docker-engine.sh and export its DOCKER_HOST)");
    m_environment = std::make_unique<test::TestEnvironment>();
    const Run base = run(QStringLiteral(PLINDOR_TEST_DATA_DIR "/make-base-image.sh"), {baseImage}, {}, {}, 180000);
    QVERIFY2(base.exitCode == 0, qPrintable(base.err));
}

void DockerEngineTest::cleanupTestCase()
{
    const QStringList foreign = containerNames("label=" + foreignLabel);
    if (!foreign.isEmpty())
        docker(QStringList{"rm", "-f"} + foreign);
    m_environment.reset();
}

// The agent image the code names, built by the app's own build from the local base with the
// test's claude fake and a scenario inside.
void DockerEngineTest::imageBuildFromLocalBase()
{
    const QString folder = imageBuildFolder(DockerMonitor::agentImage);
    QVERIFY(QDir().mkpath(folder));
    QFile::remove(folder + "/claude");
    QVERIFY(QFile::copy(QStringLiteral(PLINDOR_SOURCE_DIR "/tests/fakes/claude"), folder + "/claude"));
    QFile scenario(folder + "/commit.scenario");
    QVERIFY(scenario.open(QIODevice::WriteOnly));
    scenario.write("@start\n"
                   "out {\"type\":\"system\",\"subtype\":\"init\"}\n"
                   "run printf 'made in a container\\n' > note.txt && git add note.txt && git commit -qm 'Agent commit'\n"
                   "out {\"type\":\"result\",\"subtype\":\"success\"}\n");
    scenario.close();

    QStringList log;
    const bool built = test::runTask(buildImage(DockerMonitor::agentImage,
                                                "FROM " + baseImage + "\n"
                                                "COPY claude /usr/local/bin/claude\n"
                                                "COPY commit.scenario /etc/fake-claude/commit.scenario\n"
                                                "RUN chmod 0755 /usr/local/bin/claude\n"
                                                "USER 1000:1000\n",
                                                [&log](const QString &line) { log << line; }));
    QVERIFY2(built, qPrintable(log.join('\n')));
    QVERIFY2(log.join('\n').contains("COPY claude /usr/local/bin/claude"), qPrintable(log.join('\n')));
    QVERIFY(test::runTask(dockerImageExists(DockerMonitor::agentImage)));
    m_agentImage = true;

    // A Dockerfile the engine rejects fails with docker's words in the log, and leaves no
    // container of the failed step behind.
    // Other tests share the engine and their containers may end meanwhile: only the step counts.
    log.clear();
    const auto failedSteps = [] {
        return docker({"ps", "-a", "--no-trunc", "--filter", "status=exited", "--format", "{{.Command}}"}).out.count("exit 3");
    };
    const qsizetype failedBefore = failedSteps();
    QVERIFY(!test::runTask(buildImage("plindor-test-broken:latest", "FROM " + baseImage + "\nRUN exit 3\n",
                                      [&log](const QString &line) { log << line; })));
    QVERIFY2(log.join('\n').contains("exit 3") || log.join('\n').contains("non-zero code"), qPrintable(log.join('\n')));
    QCOMPARE(failedSteps(), failedBefore);
}

void DockerEngineTest::monitorSeesEngineImagesAndContainers()
{
    if (!m_agentImage)
        QSKIP("the agent image did not build");
    const QString ours = createContainer("plindor-test-monitor", {DockerLabel::managed + "=true", DockerLabel::instance + "=" + instanceID(),
                                                                  DockerLabel::role + "=agent", foreignLabel});
    DockerMonitor monitor;
    test::runTask(monitor.refresh());
    docker({"rm", "-f", ours});

    QVERIFY(monitor.checkedOnce());
    QVERIFY2(monitor.info().available, qPrintable(monitor.info().error.value_or("")));
    QVERIFY(monitor.info().serverVersion.has_value());
    QVERIFY(monitor.agentImagePresent());
    QVERIFY(!monitor.browserImagePresent());
    QStringList managed;
    for (const DockerContainer &container : monitor.managedContainers())
        managed << container.name;
    QVERIFY2(managed.contains(ours), qPrintable(managed.join(',')));
    bool sawBase = false;
    for (const DockerImage &image : monitor.images())
        sawBase = sawBase || image.repository + ':' + image.tag == baseImage;
    QVERIFY(sawBase);
}

// The whole way of one Docker run: the app's git delivery fills the workspace, the agent
// container command runs the claude fake, which commits in the mounted workspace, and the save
// (its git in a throwaway container) brings that commit home as the task branch.
void DockerEngineTest::agentContainerCommitIsSavedAsTaskBranch()
{
    if (!m_agentImage)
        QSKIP("the agent image did not build");
    QTemporaryDir root;
    const QString top = QFileInfo(root.path()).canonicalFilePath();
    const QString project = top + "/project";
    QVERIFY(QDir().mkpath(project));
    git(project, {"init", "-q", "-b", "main"});
    QFile readme(project + "/README");
    QVERIFY(readme.open(QIODevice::WriteOnly));
    readme.write("base\n");
    readme.close();
    git(project, {"add", "README"});
    git(project, {"-c", "user.name=Test", "-c", "user.email=test@example.invalid", "commit", "-qm", "Base"});

    GitDelivery delivery;
    delivery.projectDirectory = project;
    delivery.dockerized = true;
    delivery.dockerImage = baseImage;
    delivery.environment = childEnvironment(LoginEnvironment::knownNow());
    const QString workspace = top + "/workspaces/CRV-7";
    QVERIFY(QDir().mkpath(workspace));
    const auto created = test::runTask(delivery.createTaskWorkspace(workspace, issue("CRV-7")));
    QVERIFY2(created.ok(), qPrintable(created.ok() ? QString() : created.error().description()));

    AgentLaunchContext context;
    context.projectName = "Engine Test";
    context.workspace = Workspace{workspace, "CRV-7"};
    context.issue = issue("CRV-7");
    context.config.docker.image = DockerMonitor::agentImage;
    const QString line = agentContainerCommand({"claude", "-p", "--output-format", "stream-json"}, context,
                                               {"FAKE_CLAUDE_SCENARIO"});
    const Run agent = run("/bin/bash", {"-c", line}, {},
                          {{"FAKE_CLAUDE_SCENARIO", "/etc/fake-claude/commit.scenario"},
                           {"GIT_AUTHOR_NAME", "Agent"},
                           {"GIT_AUTHOR_EMAIL", "agent@example.invalid"},
                           {"GIT_COMMITTER_NAME", "Agent"},
                           {"GIT_COMMITTER_EMAIL", "agent@example.invalid"}});
    QVERIFY2(agent.exitCode == 0, qPrintable(agent.err));
    QCOMPARE(agent.out.section('\n', 0, 0), QString("{\"type\":\"system\",\"subtype\":\"init\"}"));
    // --rm: the run leaves no container behind.
    QVERIFY(containerNames("name=" + containerName(context.projectName, "CRV-7")).isEmpty());

    // Written as the desktop user, not as the image's own user 1000.
    struct stat note{};
    QCOMPARE(::stat(QFile::encodeName(workspace + "/note.txt").constData(), &note), 0);
    QCOMPARE(note.st_uid, ::getuid());
    QCOMPARE(note.st_gid, ::getgid());

    const GitDelivery::SaveOutcome saved = test::runTask(delivery.saveTaskBranch(workspace, issue("CRV-7")));
    QVERIFY2(saved.kind == GitDelivery::SaveOutcome::Kind::saved, qPrintable(saved.summary()));
    QCOMPARE(git(project, {"log", "-1", "--format=%s %an", "refs/heads/" + saved.branch}), QString("Agent commit Agent"));
    QCOMPARE(git(project, {"show", "refs/heads/" + saved.branch + ":note.txt"}), QString("made in a container"));

    // The host can remove what the container wrote.
    QVERIFY(QDir(workspace).removeRecursively());
}

void DockerEngineTest::cleanupsRemoveOnlyTheAppsContainers()
{
    const QString mine = DockerLabel::instance + "=" + instanceID();
    const QString managed = DockerLabel::managed + "=true";
    const QStringList ours{createContainer("plindor-test-ours-agent", {managed, mine, DockerLabel::role + "=agent", foreignLabel}),
                           createContainer("plindor-test-ours-check", {managed, mine, DockerLabel::role + "=check", foreignLabel})};
    const QString terminal = createContainer("plindor-test-ours-terminal", {managed, mine, DockerLabel::role + "=terminal", foreignLabel});
    const QStringList kept{
        createContainer("plindor-test-other-instance", {managed, DockerLabel::instance + "=someone-else", DockerLabel::role + "=agent", foreignLabel}),
        createContainer("plindor-test-other-role", {managed, mine, DockerLabel::role + "=egress", foreignLabel}),
        createContainer("plindor-test-foreign", {foreignLabel})};
    QVERIFY(docker({"start", ours[0], kept[0]}).exitCode == 0);

    QStringList removed = test::runTask(removeLeftoverContainers({"agent", "check"}));
    removed.sort();
    QCOMPARE(removed, (QStringList{"plindor-test-ours-agent", "plindor-test-ours-check"}));
    QStringList left = containerNames("label=" + foreignLabel);
    left.sort();
    QStringList expected = kept + QStringList{terminal};
    expected.sort();
    QCOMPARE(left, expected);

    removeTerminalContainers(20);
    left = containerNames("label=" + foreignLabel);
    left.sort();
    expected.removeOne(terminal);
    QCOMPARE(left, expected);
}

// A run cut short by a kill leaves its sandbox network with the proxy attached. The next start's
// clean-up takes it along with the containers, though that session may never start the proxy;
// a network of another instance stays.
void DockerEngineTest::startupCleanupRemovesTheNetworksADeadRunLeft()
{
    EgressProxy &proxy = EgressProxy::shared();
    const QString managed = DockerLabel::managed + "=true";
    const QString role = "com.corvane.role=sandbox-net";
    const QString leftover = proxy.networkName(3);
    const QString otherInstance = proxy.networkName(4);
    const auto removeAll = qScopeGuard([&] {
        docker({"rm", "-f", proxy.proxyName()});
        docker({"network", "rm", leftover, otherInstance});
    });
    QCOMPARE(docker({"network", "create", "--internal", "--label", managed, "--label", role, "--label",
                     "com.corvane.instance=" + instanceID(proxy.dataDirectory()), leftover}).exitCode, 0);
    QCOMPARE(docker({"network", "create", "--internal", "--label", managed, "--label", role, "--label",
                     "com.corvane.instance=someone-else", otherInstance}).exitCode, 0);
    // The proxy of the dead process, still running and attached to both.
    createContainer(proxy.proxyName(), {managed, DockerLabel::role + "=egress", foreignLabel});
    QCOMPARE(docker({"start", proxy.proxyName()}).exitCode, 0);
    QCOMPARE(docker({"network", "connect", leftover, proxy.proxyName()}).exitCode, 0);
    QCOMPARE(docker({"network", "connect", otherInstance, proxy.proxyName()}).exitCode, 0);

    // The start-up's clean-up as the application asks for it, once the engine has answered.
    DockerAppServices services;
    test::runTask(services.refreshDocker());
    const QStringList removed =
        test::runTask(services.removeLeftoverContainers({"terminal", "service", "hook", "git"}, CancellationToken()));
    QVERIFY2(removed.contains(leftover), qPrintable(removed.join(',')));
    QVERIFY(docker({"network", "inspect", leftover}).exitCode != 0);
    QCOMPARE(docker({"network", "inspect", "-f", "{{.Name}}", otherInstance}).out.trimmed(), otherInstance);
}

// Containers reach the tool endpoint through the host alias, which points at the bridge's
// gateway: the listener there hands /mcp/ to the local server and answers 404 to the rest.
void DockerEngineTest::toolEndpointFromInsideAContainer()
{
    const std::optional<QString> gateway = test::runTask(dockerBridgeGateway());
    QVERIFY2(gateway.has_value(), "docker names no bridge gateway");

    CorvaneServer server;
    server.start(0);
    QVERIFY(server.port());
    auto tracker = std::make_shared<test::FakeToolTracker>();
    tracker->tools = {AgentToolSpec{"get_issue", "Reads the issue.", *JSONValue::parse(QByteArrayView("{}")), false}};
    const auto session = server.registerSession(tracker, Issue{});
    QVERIFY(session);
    // The app's services put the listener there once the server runs and the engine answers.
    DockerAppServices services;
    services.serverStarted(server);
    test::runTask(services.refreshDocker());
    QVERIFY2(services.toolsListener().isListening(), qPrintable(services.toolsListener().lastError()));
    QCOMPARE(services.toolsListener().address(), QHostAddress(*gateway));
    QCOMPARE(services.dockerState().value_or(DockerEngineState{}).available, true);

    ServiceConfig config;
    QStringList arguments{"run", "--rm"};
    arguments += sandboxRunArguments(config, nullptr, false);
    const QString request = "exec 3<>/dev/tcp/" + dockerHostAlias() + "/" + QString::number(*server.port())
        + " && printf '%s %s HTTP/1.1\\r\\nHost: x\\r\\nContent-Length: %s\\r\\nConnection: close\\r\\n\\r\\n%s'"
          " \"$1\" \"$2\" \"${#3}\" \"$3\" >&3 && cat <&3";
    arguments << baseImage << "bash" << "-c" << request << "fetch";

    QProcess container; // the event loop must turn while the container talks to the listener
    const QString call = R"({"jsonrpc": "2.0", "id": 1, "method": "tools/list"})";
    container.start("docker", arguments + QStringList{"POST", "/mcp/" + session->token, call});
    QTRY_COMPARE_WITH_TIMEOUT(container.state(), QProcess::NotRunning, 30000);
    const QString served = QString::fromUtf8(container.readAllStandardOutput());
    QVERIFY2(served.startsWith("HTTP/1.1 200") && served.contains("get_issue"),
             qPrintable(served + container.readAllStandardError()));

    container.start("docker", arguments + QStringList{"GET", "/api/v1/state", ""});
    QTRY_COMPARE_WITH_TIMEOUT(container.state(), QProcess::NotRunning, 30000);
    const QString refused = QString::fromUtf8(container.readAllStandardOutput());
    QVERIFY2(refused.startsWith("HTTP/1.1 404"), qPrintable(refused + container.readAllStandardError()));
}

PLINDOR_TEST_MAIN(DockerEngineTest)
#include "tst_dockerengine.moc"

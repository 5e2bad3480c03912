// Links of a Docker run on a real engine (DOCKER_HOST, as make test exports it): skipped when
// none answers. The image is made from this machine's own programs, node and curl included.
#include "LinksFixture.h"

#include "links/LinkSnapshots.h"
#include "links/LinkedService.h"
#include "links/ProjectLinks.h"
#include "git/DataDirectory.h"
#include "model/SanitizedKey.h"
#include "orchestrator/RunningEntry.h"
#include "orchestrator/WorkerSnapshot.h"
#include "sandbox/docker/DockerSandbox.h"
#include "sandbox/docker/EgressProxy.h"
#include "support/TestMain.h"
#include "tracker/TrackerAdapter.h"
#include "workspace/WorkspaceManager.h"

#include "../sandbox/docker/EngineProcess.h"

#include <QDirIterator>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString image = QStringLiteral("plindor-test-links:1");

EngineRun engine(const QStringList &arguments)
{
    return runToEnd(QStringLiteral("docker"), arguments, {}, {}, 120000);
}

// The linked app: answers with the commit of the code it runs from.
const char *const serverScript =
    "require('http').createServer((q, r) => r.end('api at ' + require('fs').readFileSync('/workspace/.corvane-ref', 'utf8')))"
    ".listen(Number(process.env.PORT), '0.0.0.0');\n";

QString apiWorkflow(const QString &name = QStringLiteral("api"))
{
    Q_UNUSED(name);
    return QStringLiteral("share_with: [web]\npreview:\n  command: node server.js\n  port: 4000\n  ready_timeout_s: 60\n"
                          "docker:\n  image: ") + image + QStringLiteral("\n  env: [API_TOKEN, ANTHROPIC_API_KEY, CORVANE_GITHUB_TOKEN, SHARED, SHARED]\n");
}

std::shared_ptr<WorkerSnapshot> snapshotOf(Orchestrator &orchestrator)
{
    auto snapshot = std::make_shared<WorkerSnapshot>();
    snapshot->config = *orchestrator.config();
    snapshot->projectName = orchestrator.project().name;
    snapshot->environment = orchestrator.hookEnvironment(LoginEnvironment::knownNow());
    snapshot->workspaceManager = *orchestrator.makeWorkspaceManager(LoginEnvironment::knownNow());
    return snapshot;
}

std::shared_ptr<RunningEntry> entryFor(const QString &identifier)
{
    Issue issue;
    issue.id = QStringLiteral("id-") + identifier;
    issue.identifier = identifier;
    issue.title = identifier;
    issue.state = QStringLiteral("Todo");
    return std::make_shared<RunningEntry>(issue, std::nullopt, RunnerKind::claudeCode, SandboxProvider::docker,
                                          QDateTime::currentDateTimeUtc());
}

QStringList serviceContainers()
{
    const QString out = engine({QStringLiteral("ps"), QStringLiteral("-aq"), QStringLiteral("--filter"),
                                QStringLiteral("label=com.corvane.role=service"), QStringLiteral("--filter"),
                                QStringLiteral("label=com.corvane.instance=") + instanceID()}).out.trimmed();
    return out.isEmpty() ? QStringList() : out.split(u'\n');
}

// The linked project's tracker as far as its credentials go: it holds API_TOKEN.
class TokenTracker final : public TrackerAdapter
{
public:
    QString kind() const override { return QStringLiteral("clickup"); }
    QString scopeLabel() const override { return {}; }
    Outcome<QList<Issue>> fetchIssuesInStates(QStringList) override { co_return QList<Issue>{}; }
    Outcome<QList<Issue>> fetchIssues(QStringList) override { co_return QList<Issue>{}; }
    QList<AgentToolSpec> agentToolSpecs() const override { return {}; }
    QStringList secretVariableNames() const override { return {QStringLiteral("API_TOKEN")}; }
    QCoro::Task<ToolResult> callTool(QString, JSONValue, Issue) override { co_return ToolResult{}; }
    bool canEdit() const override { return false; }
    Outcome<Issue> createIssue(IssueDraft) override { co_return TrackerError{}; }
    Outcome<QList<BoardComment>> fetchComments(Issue) override { co_return QList<BoardComment>{}; }
    Outcome<void> addComment(QString, Issue) override { co_return Result<void, TrackerError>{}; }
};

} // namespace

class TestLinkEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (engine({QStringLiteral("info"), QStringLiteral("--format"), QStringLiteral("{{.ServerVersion}}")}).exitCode != 0)
            QSKIP("no Docker engine answers (start one with scripts/test-docker-engine.sh and export its DOCKER_HOST)");
        m_environment = std::make_unique<TestEnvironment>();
        QProcess making;
        making.start(QStringLiteral(PLINDOR_SOURCE_DIR "/tests/sandbox/docker/make-base-image.sh"),
                     {image, QStringLiteral("node"), QStringLiteral("curl")});
        QVERIFY(making.waitForFinished(180000));
        QVERIFY2(making.exitCode() == 0, making.readAllStandardError().constData());
        if (const QString problem = dockerExecProblem(image); !problem.isEmpty())
            QSKIP(qPrintable(problem));
    }

    // web's Docker run sees api's code read-only at /deps/api and reaches api's app, started
    // from the same snapshot, by its container name; the release gives everything back.
    void dockerRunSeesSnapshotAndService()
    {
        LinksFixture fixture(false);
        EgressProxy::shared().proxyImage = image;
        const auto savedWorker = WorkerServices::shared();
        installDockerSandbox();
        installProjectLinks();
        fixture.host.globals = {{QStringLiteral("API_TOKEN"), QStringLiteral("t0k3n")}, {QStringLiteral("SHARED"), QStringLiteral("yes")},
                                {QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("sk-ant-secret")},
                                {QStringLiteral("CORVANE_GITHUB_TOKEN"), QStringLiteral("gh-secret")}};
        const Project api = fixture.addProject(QStringLiteral("api"), apiWorkflow());
        const QString sha = commitFile(api.repoPath, QStringLiteral("server.js"), serverScript, QStringLiteral("server"));
        fixture.addProject(QStringLiteral("web"),
                           QStringLiteral("docker:\n  enabled: true\n  image: ") + image
                               + QStringLiteral("\nlinks:\n  packages:\n    - {name: lib, from: source, project: api}\n"
                                                "  services:\n    - {name: Api_Suché, env: API_URL, project: api}\n"));
        Orchestrator &web = fixture.orchestrator(QStringLiteral("web"));
        fixture.orchestrator(QStringLiteral("api")).setTracker(std::make_shared<TokenTracker>());

        const auto entry = entryFor(QStringLiteral("WEB-1"));
        const auto snapshot = snapshotOf(web);
        const std::optional<WorkerResult> failure =
            awaitResult(WorkerServices::shared().prepareSandbox(QPointer<Orchestrator>(&web), entry, snapshot));
        QVERIFY2(!failure, qPrintable(failure ? failure->message.value_or(QString()) : QString()));
        QVERIFY(entry->sandbox);

        const QString snapshotDir = LinkSnapshots::projectFolder(QStringLiteral("api")) + u'/' + sha;
        const qsizetype mount = snapshot->config.docker.extraArgs.indexOf(snapshotDir + QStringLiteral(":/deps/api:ro"));
        QVERIFY2(mount > 0 && snapshot->config.docker.extraArgs.at(mount - 1) == u"-v", qPrintable(snapshot->config.docker.extraArgs.join(' ')));
        const QString url = snapshot->environment.value(QStringLiteral("API_URL"));
        QVERIFY(url.startsWith(QStringLiteral("http://")) && url.endsWith(QStringLiteral(":4000")));
        QVERIFY(snapshot->linkNotes.filter(QStringLiteral("The Api_Suché service (project api at HEAD, ") + sha.left(10) + QStringLiteral(") is running at ")).size() == 1);
        QVERIFY(LinkSnapshots::inUse(snapshotDir));

        // The service: a name Docker takes, its labels, and only the credentials it may have.
        const QStringList services = serviceContainers();
        QCOMPARE(services.size(), 1);
        const QString name = engine({QStringLiteral("inspect"), QStringLiteral("-f"), QStringLiteral("{{.Name}}"), services.first()}).out.trimmed().mid(1);
        QVERIFY2(name.endsWith(QStringLiteral("-svc-") + LinkedService::containerSuffix(QStringLiteral("Api_Suché"))), qPrintable(name));
        const QString env = engine({QStringLiteral("inspect"), QStringLiteral("-f"), QStringLiteral("{{json .Config.Env}}"), name}).out;
        QVERIFY2(env.contains(QStringLiteral("SHARED=yes")), qPrintable(env));
        for (const char *secret : {"sk-ant-secret", "gh-secret", "t0k3n"})
            QVERIFY2(!env.contains(QLatin1String(secret)), qPrintable(env));

        // The agent's container, on the run's own address, with the run's mounts.
        QStringList run{QStringLiteral("run"), QStringLiteral("--rm"), QStringLiteral("--network"), entry->sandbox->network,
                        QStringLiteral("--ip"), entry->sandbox->ip};
        run += snapshot->config.docker.extraArgs;
        run << image << QStringLiteral("bash") << QStringLiteral("-c")
            << QStringLiteral("cat /deps/api/.corvane-ref; echo; (touch /deps/api/x 2>/dev/null && echo WRITABLE) || echo READONLY; "
                              "curl -s --noproxy '*' --max-time 5 http://") + name + QStringLiteral(":4000/; echo; curl -s --noproxy '*' --max-time 5 ")
                   + url;
        const EngineRun agent = engine(run);
        const QStringList lines = agent.out.split(u'\n');
        QVERIFY2(lines.size() >= 4, qPrintable(agent.out + agent.err));
        QCOMPARE(lines.at(0), sha);
        QCOMPARE(lines.at(1), QStringLiteral("READONLY"));
        QCOMPARE(lines.at(2), QStringLiteral("api at ") + sha);
        QCOMPARE(lines.at(3), QStringLiteral("api at ") + sha);

        awaitResult([&]() -> QCoro::Task<bool> {
            co_await WorkerServices::shared().releaseSandbox(QPointer<Orchestrator>(&web), entry);
            co_return true;
        }());
        QVERIFY(serviceContainers().isEmpty());
        QVERIFY(!LinkSnapshots::inUse(snapshotDir));
        QVERIFY(QDir(LinkedService::runsRoot() + QStringLiteral("/web")).isEmpty());
        QVERIFY(!entry->sandbox);
        WorkerServices::shared() = savedWorker;
    }

    // The second service cannot start: the first is stopped, and neither keeps a run folder or
    // an address.
    void serviceThatFailsGivesBackWhatItTook()
    {
        LinksFixture fixture(false);
        EgressProxy::shared().proxyImage = image;
        const auto savedWorker = WorkerServices::shared();
        installDockerSandbox();
        installProjectLinks();
        const Project api = fixture.addProject(QStringLiteral("api"), apiWorkflow());
        commitFile(api.repoPath, QStringLiteral("server.js"), serverScript, QStringLiteral("server"));
        fixture.addProject(QStringLiteral("broken"), QStringLiteral("share_with: [web]\npreview:\n  command: node server.js\n  port: 4000\n"
                                                                     "docker:\n  image: plindor-test-missing:0\n"));
        fixture.addProject(QStringLiteral("web"),
                           QStringLiteral("docker:\n  enabled: true\n  image: ") + image
                               + QStringLiteral("\nlinks:\n  services:\n    - {name: api, env: API_URL, project: api}\n"
                                                "    - {name: broken, env: B_URL, project: broken}\n"));
        Orchestrator &web = fixture.orchestrator(QStringLiteral("web"));
        const auto entry = entryFor(QStringLiteral("WEB-2"));
        const std::optional<WorkerResult> failure =
            awaitResult(WorkerServices::shared().prepareSandbox(QPointer<Orchestrator>(&web), entry, snapshotOf(web)));
        QVERIFY(failure);
        QVERIFY2(failure->message->startsWith(QStringLiteral("links: service broken: couldn't start broken: ")), qPrintable(*failure->message));
        QVERIFY(serviceContainers().isEmpty());
        QVERIFY(!entry->sandbox);
        QVERIFY(QDir(LinkedService::runsRoot() + QStringLiteral("/web")).isEmpty());
        for (const EgressProxy::Session &session : std::as_const(EgressProxy::shared().sessions))
            QVERIFY2(!session.label.startsWith(QStringLiteral("web/")), qPrintable(session.label));
        WorkerServices::shared() = savedWorker;
    }

    void cleanupTestCase()
    {
        if (!m_environment)
            return;
        waitUntil([] { return EgressProxy::shared().retiring.isEmpty(); }, 60000);
        engine({QStringLiteral("rm"), QStringLiteral("-f"), EgressProxy::shared().proxyName()});
        const QString networks = engine({QStringLiteral("network"), QStringLiteral("ls"), QStringLiteral("-q"), QStringLiteral("--filter"),
                                         QStringLiteral("label=com.corvane.instance=") + instanceID()}).out.trimmed();
        for (const QString &network : networks.split(u'\n', Qt::SkipEmptyParts))
            engine({QStringLiteral("network"), QStringLiteral("rm"), network});
        m_environment.reset();
    }

private:
    std::unique_ptr<TestEnvironment> m_environment;
};

PLINDOR_TEST_MAIN(TestLinkEngine)
#include "tst_linkengine.moc"

#include "support/LoginProfile.h"
#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "FakeNotifier.h"
#include "ServerFixtures.h"
#include "app/AppModel.h"
#include "app/AppServices.h"
#include "app/DockerAppServices.h"
#include "app/AppSettings.h"
#include "app/ProjectSetup.h"
#include "app/ProjectsFile.h"
#include "app/RunsInFlight.h"
#include "app/SystemCheck.h"
#include "app/UserDefaults.h"
#include "logging/LogFiles.h"
#include "model/Issue.h"
#include "model/SanitizedKey.h"
#include "model/StoreHold.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/OrchestratorSubsystems.h"
#include "orchestrator/TaskHandle.h"
#include "orchestrator/RunningEntry.h"
#include "orchestrator/Worker.h"
#include "orchestrator/WorkerSnapshot.h"
#include "remote/RemoteStore.h"
#include "platform/Clock.h"
#include "process/LiveSessions.h"
#include "sandbox/docker/SharedResult.h"
#include "store/MemoryKeychain.h"
#include "store/RunHistoryStore.h"
#include "store/RunRecord.h"
#include "store/SecretsStore.h"
#include "store/SecretsVault.h"
#include "support/FailingOpens.h"
#include "support/TestMain.h"
#include "tracker/LocalBoardStore.h"
#include "tracker/LocalTracker.h"
#include "server/CorvaneServer.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QStandardPaths>
#include <QLocalSocket>
#include <QLocalServer>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QDirIterator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QTest>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <stdlib.h>
#include <mutex>
#include <unistd.h>

using namespace corvane;

namespace {

// The lifetime totals stats.json holds to begin with in the tests of its holds.
const QByteArray storedStats = R"({"runs":7,"succeeded":5,"failed":2,"tokens":900,"costUSD":1.5,"agentSeconds":60,"daily":{}})";

// A run of 10 tokens that succeeded at `at`, as the lifetime totals count it.
RunRecord succeededRun(const QDateTime &at)
{
    RunRecord run;
    run.startedAt = at;
    run.endedAt = at;
    run.outcome = RunRecord::Outcome::succeeded;
    run.tokens.total = 10;
    return run;
}

// Records what start-up and shutdown asked of the subsystems behind AppServices.
class RecordingServices final : public AppServices
{
public:
    QStringList calls;
    QStringList leftovers;
    QStringList refused;
    // While set, the engine's first look (or the clean-up of what a crash left running, or of
    // the left-over containers) waits for it, as a slow engine makes it.
    std::optional<TaskHandle> refreshGate;
    std::optional<TaskHandle> leftoverRunsGate;
    std::optional<TaskHandle> cleanupGate;
    QList<CancellationToken> cuts; // what the clean-ups were given to end them early
    std::optional<DockerEngineState> engine; // what the engine's state reads as

    void connectSavedServers() override { calls << "connect"; }
    std::optional<DockerEngineState> dockerState() const override { return engine; }
    QCoro::Task<> refreshDocker() override
    {
        calls << "refreshDocker";
        if (const std::optional<TaskHandle> gate = refreshGate) {
            auto opened = gate->finished();
            co_await opened;
        }
    }
    QCoro::Task<QStringList> removeLeftoverContainers(QStringList roles, CancellationToken cut) override
    {
        calls << "cleanup:" + roles.join(',');
        cuts << cut;
        if (const std::optional<TaskHandle> gate = cleanupGate) {
            auto opened = gate->finished();
            co_await opened;
        }
        co_return leftovers;
    }
    QCoro::Task<QList<LeftoverAgent>> removeLeftoverRuns(CancellationToken cut) override
    {
        calls << "leftoverRuns";
        cuts << cut;
        if (const std::optional<TaskHandle> gate = leftoverRunsGate) {
            auto opened = gate->finished();
            co_await opened;
        }
        co_return QList<LeftoverAgent>();
    }
    // Every run still going was refused `refused`, as the proxy's log would say.
    void collectBlockedHosts(const QList<Orchestrator *> &orchestrators, double waitSeconds) override
    {
        calls << QString("blocked:%1").arg(waitSeconds);
        for (Orchestrator *orchestrator : orchestrators) {
            for (const auto &entry : orchestrator->running())
                entry->setBlockedHosts(refused);
        }
    }
    void releaseModelRoutes(double waitSeconds) override { calls << QString("routes:%1").arg(waitSeconds); }
    void removeTerminalContainers(double waitSeconds) override { calls << QString("terminals:%1").arg(waitSeconds); }
    bool stopPreviewRoute(quint16 port) override
    {
        calls << QString("preview:%1").arg(port);
        return true;
    }
};

// CRV-9's run as the file of runs in flight keeps it when a crash cut it short.
RunRecord runCutShort(const QDateTime &now)
{
    RunRecord crashed;
    crashed.id = QUuid::createUuid();
    crashed.issueId = "issue-9";
    crashed.identifier = "CRV-9";
    crashed.startedAt = now.addSecs(-600);
    crashed.endedAt = now.addSecs(-300);
    crashed.outcome = RunRecord::Outcome::failed;
    crashed.error = RunsInFlight::cutShortError();
    return crashed;
}

// Every run the orchestrator starts stays under way until something ends it.
void keepRunsGoing(Orchestrator &orchestrator)
{
    orchestrator.setWorkerStarter([](QPointer<Orchestrator>, std::shared_ptr<RunningEntry>,
                                     std::shared_ptr<WorkerSnapshot>) -> QCoro::Task<> {
        TaskHandle never;
        auto waiting = never.finished();
        co_await waiting;
    });
}

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// Collects what this process writes to one of its standard streams while it lives: into a
// file, or through a terminal (a pseudo-terminal whose other end this object reads).
class OutputCapture
{
public:
    explicit OutputCapture(int stream, bool terminal = false) : m_stream(stream)
    {
        std::fflush(nullptr);
        m_saved = ::dup(m_stream);
        if (!terminal) {
            if (m_file.open())
                ::dup2(m_file.handle(), m_stream);
            return;
        }
        m_terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_terminal < 0 || ::grantpt(m_terminal) != 0 || ::unlockpt(m_terminal) != 0)
            return;
        const int end = ::open(::ptsname(m_terminal), O_RDWR | O_NOCTTY);
        ::dup2(end, m_stream);
        ::close(end);
    }
    ~OutputCapture()
    {
        restore();
        if (m_terminal >= 0)
            ::close(m_terminal);
    }
    QByteArray text()
    {
        restore();
        if (m_terminal < 0) {
            m_file.seek(0);
            return m_file.readAll();
        }
        QByteArray text;
        ::fcntl(m_terminal, F_SETFL, O_NONBLOCK);
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(m_terminal, buffer, sizeof buffer)) > 0)
            text.append(buffer, got);
        return text;
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(nullptr);
        ::dup2(m_saved, m_stream);
        ::close(std::exchange(m_saved, -1));
    }

    int m_stream;
    QTemporaryFile m_file;
    int m_terminal = -1;
    int m_saved = -1;
};

// A keyring whose reads wait until the test opens it, as one that asks to be unlocked does.
class GatedKeychain final : public KeychainBackend
{
public:
    KeychainRead read(const QString &service, const QString &account) override
    {
        std::unique_lock locker(m_lock);
        m_opened.wait(locker, [this] { return m_open; });
        locker.unlock();
        return m_inner.read(service, account);
    }
    WriteStatus update(const QString &service, const QString &account, const QByteArray &data) override
    {
        return m_inner.update(service, account, data);
    }
    WriteStatus add(const QString &service, const QString &account, const QString &label, const QByteArray &data) override
    {
        return m_inner.add(service, account, label, data);
    }
    std::optional<QStringList> accounts(const QString &service) override { return m_inner.accounts(service); }
    void remove(const QString &service, const QString &account) override { m_inner.remove(service, account); }
    KeyringState state(const QString &service, const QString &account) override { return m_inner.state(service, account); }
    UnlockResult unlock(const QString &service, const QString &account) override { return m_inner.unlock(service, account); }
    void abandon() override
    {
        m_inner.abandon();
        open();
    }

    void open()
    {
        {
            std::lock_guard locker(m_lock);
            m_open = true;
        }
        m_opened.notify_all();
    }

private:
    MemoryKeychain m_inner;
    std::mutex m_lock;
    std::condition_variable m_opened;
    bool m_open = false;
};

// The workflow of `project` with its runs in Docker, on its local board.
void runInDocker(const Project &project)
{
    writeFile(project.workflowPath, "---\ntracker:\n  kind: local\ndocker:\n  enabled: true\n---\nWork on {{ issue.identifier }}.\n");
}

// The names of the projects that have started, in order, as their logs say.
QStringList startedProjects(const AppModel &model)
{
    QStringList names;
    for (const LogEntry &entry : model.logs())
        if (entry.message.startsWith("action=startup outcome=completed"))
            names << entry.project;
    return names;
}

SystemCheck *quietSystemCheck()
{
    SystemCheck::Probes probes;
    probes.shell = [](QString, qint64) -> QCoro::Task<ShellResult> { co_return ShellResult{127, {}, {}, false}; };
    probes.docker = []() -> QCoro::Task<DockerInfo> { co_return DockerInfo{}; };
    return new SystemCheck(probes);
}

} // namespace

class AppModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void startupLoadsProjectsAndTotals();
    void projectStateCanWaitForTheFirstPaint();
    void projectsFileProblemsReachStandardError();
    void projectsUnreadAtTheStartShowOnceTheyRead();
    void projectsReadLateStartAsAtTheStart();
    void testHostStopsAfterLoading();
    void startupTasksAndCleanStop();
    void aKeyringLockedAtTheStartHoldsDispatchUntilTheUnlock();
    void aRemovedProjectsSecretsTheKeyringKeepsAreSaidAndErasedAtTheUnlock();
    void engineStepsShareOneBound_data();
    void engineStepsShareOneBound();
    void silentEngineHoldsNoProjectOnThisMachine();
    void projectEditedDuringTheStartEndsAsItsSettingsSay_data();
    void projectEditedDuringTheStartEndsAsItsSettingsSay();
    void quitKeepsTheHostsARunWasRefused();
    void startsWaitForTheAgentsACrashLeft();
    void dockerRunsWaitForTheEnginesFirstLook_data();
    void dockerRunsWaitForTheEnginesFirstLook();
    void dashboardLinkStaysInMemoryAndOnTheTerminal_data();
    void dashboardLinkStaysInMemoryAndOnTheTerminal();
    void relayedWebhooksAreLoggedWhereTheUserLooks();
    void projectChanges();
    void settingsAreStoredOnEveryAssignment();
    void settingChangeKeepsAFileThatFailsToRead();
    void settingsUnreadAtTheStartAreNotWrittenAsStored();
    void settingsUnreadHoldDispatchUntilTheyRead();
    void writesThatCannotBeSavedSaySo_data();
    void writesThatCannotBeSavedSaySo();
    void deepLinks_data();
    void deepLinks();
    void logsAndToolCallsAreBounded();
    void notificationsFollowTheSetting();
    void lifetimeRunsAreWrittenAfterEachRun();
    void runsInFlightAreWrittenOffTheGuiThread();
    void runCutShortByACrashBooksWhatItSpent();
    void storesThatFailedToReadAreHeldAndSaidInTheActivityLog();
    void lifetimeRunsWhileTheFileIsHeldOutliveAQuit();
    void lifetimeSideFileIsTakenInOnceWhereverACrashCutsTheMergeShort_data();
    void lifetimeSideFileIsTakenInOnceWhereverACrashCutsTheMergeShort();
    void runCutShortWaitsForItsProjectToRead();
    void servicesForOrchestrators();
    void gatewayModelsKeepTheLastGoodList();
    void toolCallsChangeOnlyTheirProjectsBoard();
    void slowToolCallLeavesTheServerAnswering();
    void removedOrReplacedProjectEndsItsToolSessions();
    void stateDocumentFollowsTheOrchestrators();

private:
    // A run of the project's first issue, dispatched by its orchestrator, whose worker has not
    // finished; `token` is its tool session.
    struct LiveRun
    {
        Orchestrator *orchestrator = nullptr;
        Issue issue;
        QString token;
    };
    LiveRun startRun(AppModel &model, const QUuid &projectId);
    // One JSON-RPC message to the run's tool endpoint.
    test::RawReply callTools(const AppModel &model, const QString &token, const JSONValue &message);

    std::unique_ptr<AppModel> makeModel(bool testHost = true, std::shared_ptr<AppServices> services = {},
                                        const std::function<void(AppModel::Dependencies &)> &adjust = {});
    Project projectAt(const QString &name, const QString &folder);
    // Two projects that start with Plindor, saved: "Host" runs on this machine, "Boxed" in Docker.
    std::pair<Project, Project> saveHostAndDockerProjects();
    // A project of one issue, CRV-1 in Todo, whose workflow adds `frontMatter` to its tracker.
    Project projectWithOneIssue(const QString &name, const QString &folder, const QByteArray &frontMatter);
    QString workspaceRoot(const QString &folder) const { return m_env->root() + "/workspaces/" + folder; }

    std::unique_ptr<test::TestEnvironment> m_env;
    std::unique_ptr<SecretsVault> m_vault;
    std::shared_ptr<SecretsStore> m_secrets;
    std::shared_ptr<test::FakeNotifier> m_notifier;
    std::shared_ptr<RecordingServices> m_services;
    ManualClock m_clock{QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::LocalTime)};
};

void AppModelTest::init()
{
    m_env = std::make_unique<test::TestEnvironment>();
    m_vault = std::make_unique<SecretsVault>(std::make_shared<MemoryKeychain>());
    m_secrets = std::make_shared<SecretsStore>(*m_vault);
    m_notifier = std::make_shared<test::FakeNotifier>();
    m_services = std::make_shared<RecordingServices>();
}

void AppModelTest::cleanup()
{
    waitForLogFileQueue();
    // A test may end while the start-up still reads the keyring on a pooled thread (a project
    // that runs before its secrets are read): that read uses the vault, so it ends first.
    QThreadPool::globalInstance()->waitForDone();
    m_secrets.reset();
    m_vault.reset();
    m_env.reset();
}

std::unique_ptr<AppModel> AppModelTest::makeModel(bool testHost, std::shared_ptr<AppServices> services,
                                                  const std::function<void(AppModel::Dependencies &)> &adjust)
{
    AppModel::Dependencies deps;
    deps.secrets = m_secrets;
    deps.notifier = m_notifier;
    deps.services = services ? services : m_services;
    deps.systemCheck = quietSystemCheck();
    deps.clock = &m_clock;
    deps.testHost = testHost;
    if (adjust)
        adjust(deps);
    return std::make_unique<AppModel>(deps);
}

Project AppModelTest::projectWithOneIssue(const QString &name, const QString &folder, const QByteArray &frontMatter)
{
    Project project = projectAt(name, folder);
    writeFile(project.workflowPath, "---\ntracker:\n  kind: local\nworkspace:\n  root: " + workspaceRoot(folder).toUtf8()
                                        + "\n" + frontMatter + "---\nWork on {{ issue.identifier }}.\n");
    writeFile(project.repoPath + "/.roduvize/board.json",
              "{\"prefix\": \"CRV\", \"next_number\": 2, \"issues\": [{\"id\": \"issue-1\", \"identifier\": \"CRV-1\", "
              "\"title\": \"Fix the login\", \"description\": \"\", \"state\": \"Todo\", \"labels\": [], "
              "\"blocked_by\": [], \"comments\": [], \"created_at\": \"2026-01-01T00:00:00Z\", "
              "\"updated_at\": \"2026-01-01T00:00:00Z\"}]}\n");
    return project;
}

Project AppModelTest::projectAt(const QString &name, const QString &folder)
{
    Project project;
    project.name = name;
    project.repoPath = m_env->root() + "/" + folder;
    project.workflowPath = project.repoPath + "/WORKFLOW.md";
    QDir().mkpath(project.repoPath);
    writeFile(project.workflowPath, "---\ntracker:\n  kind: local\nworkspace:\n  root: " + workspaceRoot(folder).toUtf8()
                                        + "\n---\nWork on {{ issue.identifier }}.\n");
    return project;
}

std::pair<Project, Project> AppModelTest::saveHostAndDockerProjects()
{
    Project host = projectAt("Host", "host");
    host.autoStart = true;
    Project boxed = projectAt("Boxed", "boxed");
    boxed.autoStart = true;
    runInDocker(boxed);
    if (!ProjectsFile::save(ProjectsFile::defaultPath(), {host, boxed}, {}).isEmpty())
        qFatal("cannot save the projects");
    return {host, boxed};
}

AppModelTest::LiveRun AppModelTest::startRun(AppModel &model, const QUuid &projectId)
{
    LiveRun run;
    run.orchestrator = model.orchestratorFor(projectId);
    if (!run.orchestrator || !run.orchestrator->reloadWorkflow())
        return run;
    IssueDraft draft;
    draft.title = "Task";
    draft.state = "Todo";
    bool created = false;
    test::runTask([&]() -> QCoro::Task<> {
        auto create = run.orchestrator->createIssue(draft);
        created = (co_await create).ok();
    }());
    if (!created || run.orchestrator->boardIssues().isEmpty())
        return run;
    run.issue = run.orchestrator->boardIssues().first();
    auto token = std::make_shared<QString>();
    run.orchestrator->setWorkerStarter([token](QPointer<Orchestrator>, std::shared_ptr<RunningEntry>,
                                               std::shared_ptr<WorkerSnapshot> snapshot) -> QCoro::Task<> {
        // The run goes on past the test: its worker never ends, so only the app can end the session.
        if (snapshot->tools)
            *token = snapshot->tools->token;
        TaskHandle never;
        auto waiting = never.finished();
        co_await waiting;
    });
    run.orchestrator->dispatch(run.issue, LoginEnvironment::knownNow());
    test::waitUntil([&] { return !token->isEmpty(); });
    run.token = *token;
    return run;
}

test::RawReply AppModelTest::callTools(const AppModel &model, const QString &token, const JSONValue &message)
{
    return test::rawExchange(*model.server().port(), {test::rawRequest("POST", "/mcp/" + token.toUtf8(),
                                                                       {"Content-Type: application/json"},
                                                                       message.jsonData())});
}

void AppModelTest::startupLoadsProjectsAndTotals()
{
    const Project shop = projectAt("Shop", "shop");
    writeFile(m_env->dataDirectory() + "/projects.json",
              "[" + shop.toJson().jsonData() + ",{\"name\": \"NoId\", \"repoPath\": \"" + shop.repoPath.toUtf8()
                  + "\", \"workflowPath\": \"w\"},{\"name\": \"Broken\"},"
                    "{\"name\": \"Gone\", \"repoPath\": \"/nonexistent/gone\", \"workflowPath\": \"/nonexistent/gone/W\"}]");
    writeFile(m_env->dataDirectory() + "/stats.json",
              "{\"runs\":4,\"succeeded\":3,\"failed\":1,\"tokens\":100,\"costUSD\":2.5,\"agentSeconds\":60,\"daily\":{}}");

    const auto model = makeModel();
    QCOMPARE(model->projects().size(), 2);
    QCOMPARE(model->projects()[0], shop);
    QCOMPARE(model->projects()[1].name, "NoId");
    QCOMPARE(model->orchestrators().size(), 2);
    QCOMPARE(model->orchestrators()[1]->project().id, model->projects()[1].id);
    QCOMPARE(model->activeProjectCount(), 0);
    QCOMPARE(model->lifetime().runs, 4);
    QCOMPARE(model->lifetime().costUSD, 2.5);
    // Both skipped entries are reported under "corvane" and kept.
    QCOMPARE(model->logs().size(), 2);
    QCOMPARE(model->logs()[0].project, "corvane");
    QCOMPARE(model->logs()[0].level, LogLevel::Warning);
    QCOMPARE(model->keptProjectEntries().size(), 2);

    // The generated id was written back at once, with the entries that were not loaded.
    const JSONValue saved = *JSONValue::parse(QByteArrayView(test::fileBytes(m_env->dataDirectory() + "/projects.json")));
    QCOMPARE(saved.toArray().size(), 4);
    QCOMPARE(saved.toArray()[1].lookup("id")->toString(), model->projects()[1].id.toString(QUuid::WithoutBraces).toUpper());
    QCOMPARE(saved.toArray()[2].lookup("name")->toString(), "Broken");
}

// The app's window paints before the projects' runs and workflows are read; they are read once,
// when asked, and a project added meanwhile reads its own.
void AppModelTest::projectStateCanWaitForTheFirstPaint()
{
    const Project shop = projectAt("Shop", "shop");
    RunRecord run;
    run.issueId = "id-1";
    run.identifier = "CRV-1";
    run.title = "Task";
    run.startedAt = m_clock.wallNow().addSecs(-120);
    run.endedAt = m_clock.wallNow().addSecs(-60);
    RunHistoryStore(QDir(m_env->dataDirectory()).filePath("history/" + shop.id.toString(QUuid::WithoutBraces).toLower()))
        .appendRun(run, {});
    QVERIFY(ProjectsFile::save(ProjectsFile::defaultPath(), {shop}, {}).isEmpty());

    AppModel::Dependencies deps;
    deps.secrets = m_secrets;
    deps.notifier = m_notifier;
    deps.services = m_services;
    deps.systemCheck = quietSystemCheck();
    deps.clock = &m_clock;
    deps.deferProjectState = true;
    AppModel model(deps);
    QCOMPARE(model.orchestrators().size(), 1);
    Orchestrator *orchestrator = model.orchestrators()[0];
    QVERIFY(!orchestrator->config());
    QVERIFY(orchestrator->history().isEmpty());

    QSignalSpy configChanged(orchestrator, &Orchestrator::configChanged);
    model.loadProjectState();
    QVERIFY(orchestrator->config());
    QCOMPARE(orchestrator->history().size(), 1);
    QCOMPARE(orchestrator->history()[0].identifier, "CRV-1");
    QCOMPARE(configChanged.size(), 1);
    model.loadProjectState();
    QCOMPARE(configChanged.size(), 1); // read once
    QCOMPARE(orchestrator->history().size(), 1);

    QVERIFY(!model.addProject(projectAt("Added", "added")));
    QVERIFY(model.orchestrators().last()->config());
}

void AppModelTest::projectsFileProblemsReachStandardError()
{
    const Project shop = projectAt("Shop", "shop");
    Project copy = projectAt("Copy", "copy");
    copy.id = shop.id;
    const QByteArray unmounted = "{\"name\": \"Gone\", \"repoPath\": \"/nonexistent/gone\", "
                                 "\"workflowPath\": \"/nonexistent/gone/W\", \"id\": \""
                                 + shop.id.toString(QUuid::WithoutBraces).toUpper().toUtf8()
                                 + "\", \"createdAt\": 7.5, \"sandbox\": {\"image\": \"x\"}}";
    writeFile(m_env->dataDirectory() + "/projects.json",
              "[" + shop.toJson().jsonData() + "," + copy.toJson().jsonData() + "," + unmounted + "]");

    OutputCapture standardError(STDERR_FILENO);
    const auto model = makeModel();
    const QByteArray written = standardError.text();

    // Both projects load under ids of their own, each with its own orchestrator.
    QCOMPARE(model->projects().size(), 2);
    QCOMPARE(model->projects()[0].id, shop.id);
    const QUuid copyId = model->projects()[1].id;
    QVERIFY(copyId != shop.id);
    QCOMPARE(model->orchestratorFor(copyId)->project().name, "Copy");
    QCOMPARE(model->orchestratorFor(shop.id)->project().name, "Shop");

    // Every problem is in the in-app log and on standard error.
    QCOMPARE(model->logs().size(), 3);
    for (const LogEntry &line : model->logs())
        QVERIFY2(written.contains("plindor: " + line.message.toUtf8() + "\n"), written.constData());
    QVERIFY(written.contains("reason=duplicate_id project=Copy"));
    QVERIFY(written.contains("reason=repository_missing project=Gone"));

    // The new ids were written back at once; the entry kept for its missing folder keeps every
    // member it had.
    const JSONValue saved = *JSONValue::parse(QByteArrayView(test::fileBytes(m_env->dataDirectory() + "/projects.json")));
    QCOMPARE(saved.toArray().size(), 3);
    QCOMPARE(saved.toArray()[1].lookup("id")->toString(), copyId.toString(QUuid::WithoutBraces).toUpper());
    const JSONValue kept = saved.toArray()[2];
    QCOMPARE(kept.lookup("createdAt")->toDouble(), 7.5);
    QCOMPARE(kept.lookup("sandbox")->lookup("image")->toString(), "x");
    QVERIFY(!QSet<QUuid>({shop.id, copyId}).contains(QUuid::fromString(kept.lookup("id")->toString())));
    QCOMPARE(makeModel()->projects(), model->projects());
}

// Projects of a projects.json that failed to read at the start are not lost: they show once it
// reads, and their folders are not added a second time meanwhile or after.
void AppModelTest::projectsUnreadAtTheStartShowOnceTheyRead()
{
    Project stored = projectAt("A", "a");
    {
        const auto first = makeModel();
        QCOMPARE(first->addProject(stored), std::nullopt);
        stored = first->projects()[0];
    }
    const QString path = ProjectsFile::defaultPath();
    const QByteArray file = test::fileBytes(path);
    const QString again = AppModel::alreadyAProjectText(stored.repoPath, "A");

    // The wizard's request to add the folder again, with its WORKFLOW.md.
    const auto wizardRequest = [&stored](const QString &name) {
        ProjectCreationRequest request;
        request.repo = stored.repoPath;
        request.name = name;
        request.existingWorkflow = true;
        return request;
    };
    std::unique_ptr<AppModel> model;
    std::optional<QCoro::Task<ProjectCreationOutcome>> lateCreation;
    {
        const test::FailingOpens failing({"projects.json"}, EIO);
        QVERIFY2(failing.active(), "the failing-open library is not preloaded (run the test through ctest)");
        model = makeModel();
        QVERIFY(model->projects().isEmpty());
        // Added again meanwhile, the folder is refused: the file is not written over.
        Project copy = projectAt("A again", "a");
        const std::optional<QString> refused = model->addProject(copy);
        QVERIFY(refused.has_value());
        QVERIFY2(refused->contains("could not be read"), qPrintable(*refused));
        m_clock.advance(AppModel::projectsReadAgainMs);
        QVERIFY(model->projects().isEmpty());
        // A wizard that begins now and ends once the file reads.
        ProjectCreationRequest late = wizardRequest("A late");
        late.useExisting = true;
        late.isGitRepo = true;
        lateCreation.emplace(createProject(late, model.get()));
    }
    QCOMPARE(test::fileBytes(path), file);
    // It ends saying what is true: the folder is a project already (not a save that failed).
    QCOMPARE(test::runTask(std::move(*lateCreation)).error, std::optional(again));

    // It reads: its project shows, with its orchestrator, without a restart.
    m_clock.advance(AppModel::projectsReadAgainMs);
    QCOMPARE(model->projects().size(), 1);
    QCOMPARE(model->projects()[0].id, stored.id);
    QVERIFY(model->orchestratorFor(stored.id));
    QVERIFY(std::any_of(model->logs().cbegin(), model->logs().cend(), [](const LogEntry &entry) {
        return entry.message == "action=projects_load outcome=completed reason=read_again projects=1";
    }));

    // The same folder, by its path or another way to it, is refused by the model and by the wizard's call.
    Project copy = stored;
    copy.id = QUuid::createUuid();
    QCOMPARE(model->addProject(copy), again);
    copy.repoPath = m_env->root() + "/a/../a/";
    QCOMPARE(model->addProject(copy), AppModel::alreadyAProjectText(copy.repoPath, "A"));
    ProjectCreationRequest request = wizardRequest("A again");
    request.isGitRepo = false;
    request.initGit = false;
    const ProjectCreationOutcome outcome = test::runTask(createProject(request, model.get()));
    QCOMPARE(outcome.error, std::optional(again));
    QVERIFY(!outcome.project);
    QCOMPARE(model->projects().size(), 1);
    QCOMPARE(ProjectsFile::load(path, m_clock.wallNow()).projects.size(), 1);
}

// Projects that show only once projects.json reads, after the start has started the others, start
// as the start would have started them: the one set to start with Plindor runs, the other waits.
void AppModelTest::projectsReadLateStartAsAtTheStart()
{
    Project automatic = projectAt("Auto", "auto");
    automatic.autoStart = true;
    const Project manual = projectAt("Manual", "manual");
    QVERIFY(ProjectsFile::save(ProjectsFile::defaultPath(), {automatic, manual}, {}).isEmpty());

    std::unique_ptr<AppModel> model;
    {
        const test::FailingOpens failing({"projects.json"}, EMFILE);
        QVERIFY2(failing.active(), "the failing-open library is not preloaded (run the test through ctest)");
        model = makeModel(false);
        QSignalSpy finished(model.get(), &AppModel::startupFinished);
        model->startBackgroundWork();
        QTRY_VERIFY(!finished.isEmpty());
        QVERIFY(model->projects().isEmpty());
    }
    m_clock.advance(AppModel::projectsReadAgainMs);
    QCOMPARE(model->projects().size(), 2);
    QTRY_VERIFY(model->orchestratorFor(automatic.id)->isActive());
    QVERIFY(!model->orchestratorFor(manual.id)->isActive());
    QCOMPARE(model->activeProjectCount(), 1);
}

void AppModelTest::testHostStopsAfterLoading()
{
    const auto model = makeModel(true);
    QVERIFY(!model->startedBackgroundWork());
    QVERIFY(!model->server().port());
    QVERIFY(model->server().app()); // registered before loading, even under a test host
    QVERIFY(m_services->calls.isEmpty());
    QCOMPARE(m_notifier->permissionRequests, 0);
    QVERIFY(!m_secrets->loaded());

    // The environment variables decide when nothing is given.
    m_env->setVariable("CORVANE_TEST_HOST", QString("1"));
    QVERIFY(AppModel::isTestHost());
    m_env->setVariable("CORVANE_TEST_HOST", std::nullopt);
    m_env->setVariable("XCTestConfigurationFilePath", QString());
    QVERIFY(AppModel::isTestHost());
    m_env->setVariable("XCTestConfigurationFilePath", std::nullopt);
    QVERIFY(!AppModel::isTestHost());
}

void AppModelTest::startupTasksAndCleanStop()
{
    m_services->leftovers = {"corvane-term-1", "corvane-hook-2"};
    UserDefaults().setValue(AppSettings::serverPortKey, -5); // clamped to 0: any free port
    Project automatic = projectAt("Auto", "auto");
    automatic.autoStart = true;
    const Project manual = projectAt("Manual", "manual");
    QVERIFY(ProjectsFile::save(ProjectsFile::defaultPath(), {automatic, manual}, {}).isEmpty());
    const auto model = makeModel(false);
    // The first window needs only what is loaded: the rest waits until it has been shown.
    QVERIFY(!model->startedBackgroundWork());
    QVERIFY(!model->server().port());
    QVERIFY(m_services->calls.isEmpty());
    QCOMPARE(m_notifier->permissionRequests, 0);
    QSignalSpy finished(model.get(), &AppModel::startupFinished);
    model->startBackgroundWork();
    model->startBackgroundWork(); // once only
    QVERIFY(model->startedBackgroundWork());
    QCOMPARE(m_notifier->permissionRequests, 1);
    QVERIFY(model->server().port().value_or(0) > 0);
    QVERIFY(model->server().app());
    QCOMPARE(model->server().app()->orchestrators().size(), 2);
    QCOMPARE(model->server().app()->orchestrators()[0]->projectName(), "Auto");
    QCOMPARE(model->server().app()->orchestrators()[0]->apiState().lookup("project").value_or(JSONValue()).toString(), "Auto");
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 5000); // it may have come already
    QVERIFY(m_secrets->loaded());
    QCOMPARE(m_services->calls, (QStringList{"connect", "refreshDocker", "leftoverRuns", "cleanup:terminal,service,hook,git"}));
    // After the server's address.
    QCOMPARE(model->logs()[0].project, "server");
    QCOMPARE(model->logs()[1].message, "action=startup_cleanup removed=corvane-term-1,corvane-hook-2");
    QCOMPARE(model->logs()[1].level, LogLevel::Info);
    QCOMPARE(model->logs()[1].project, "corvane");
    QCOMPARE(model->system().items().size(), 5);
    // Each workflow was reloaded (one line per project), then only the automatic project started.
    // The start-up may have run through at once (its first await found its work done): the
    // order shows in the log.
    QStringList reloads;
    qsizetype lastReload = -1;
    qsizetype started = -1;
    for (qsizetype i = 0; i < model->logs().size(); ++i) {
        const LogEntry &entry = model->logs()[i];
        if (entry.message.startsWith("action=workflow_reload") || entry.message.startsWith("action=config_reload")) {
            reloads << entry.project;
            lastReload = i;
        }
        if (entry.message.startsWith("action=startup outcome=completed") && entry.project == "Auto")
            started = i;
    }
    QCOMPARE(reloads.size(), 2);
    QVERIFY2(started > lastReload, qPrintable(QStringLiteral("%1 %2").arg(started).arg(lastReload)));
    QVERIFY(model->orchestratorFor(automatic.id)->isActive());
    QVERIFY(!model->orchestratorFor(manual.id)->isActive());
    QCOMPARE(model->activeProjectCount(), 1);

    model->handleTermination();
    QCOMPARE(model->activeProjectCount(), 0);
    // The routes go with the lease, first of what outlives the quit.
    QCOMPARE(m_services->calls.mid(m_services->calls.size() - 2), (QStringList{"routes:2", "terminals:4"}));
}

void AppModelTest::engineStepsShareOneBound_data()
{
    QTest::addColumn<QString>("hangs"); // the engine step that never answers
    QTest::addColumn<QStringList>("asked");
    const QStringList look{"connect", "refreshDocker", "leftoverRuns"};
    QTest::newRow("the crash clean-up") << "leftoverRuns" << look;
    QTest::newRow("the first look") << "refreshDocker" << look;
    QTest::newRow("the left-over containers") << "cleanup" << look + QStringList{"cleanup:terminal,service,hook,git"};
}

// An engine that never answers one of the start-up's steps holds no project that runs on this
// machine: it starts once the keyring is read. The Docker project waits (its runs, too) for one
// bound on all the steps together, after which it starts, nothing more is asked of the engine and
// the step under way is told to end.
void AppModelTest::engineStepsShareOneBound()
{
    QFETCH(QString, hangs);
    QFETCH(QStringList, asked);
    const auto [host, boxed] = saveHostAndDockerProjects();
    const TaskHandle never;
    (hangs == "leftoverRuns" ? m_services->leftoverRunsGate : hangs == "refreshDocker" ? m_services->refreshGate
                                                                                         : m_services->cleanupGate) = never;
    m_services->engine = DockerEngineState{true, true};
    const auto model = makeModel(false);
    QSignalSpy finished(model.get(), &AppModel::startupFinished);
    model->startBackgroundWork();
    QTRY_COMPARE(startedProjects(*model), QStringList{"Host"});
    QVERIFY(m_secrets->loaded());
    Orchestrator *docker = model->orchestratorFor(boxed.id);
    QVERIFY(docker->status().is(ServiceStatus::Kind::starting));
    QVERIFY(!model->docker()->checkedOnce); // no Docker run is dispatched meanwhile
    QVERIFY(finished.isEmpty());
    // The start-up's end is told once it has started what it waited to start.
    bool startedBeforeTheEnd = false;
    connect(model.get(), &AppModel::startupFinished, this,
            [&] { startedBeforeTheEnd = docker->status().is(ServiceStatus::Kind::running); });

    m_clock.advance(AppModel::engineStepsBoundMs - 1);
    QVERIFY(docker->status().is(ServiceStatus::Kind::starting));
    QVERIFY(std::none_of(m_services->cuts.cbegin(), m_services->cuts.cend(), [](const CancellationToken &cut) { return cut.isCancelled(); }));
    m_clock.advance(1);
    QTRY_COMPARE(startedProjects(*model), (QStringList{"Host", "Boxed"}));
    QTRY_VERIFY(!finished.isEmpty());
    QVERIFY(startedBeforeTheEnd);
    QVERIFY(model->docker()->checkedOnce);
    QCOMPARE(m_services->calls, asked);
    QVERIFY(std::all_of(m_services->cuts.cbegin(), m_services->cuts.cend(), [](const CancellationToken &cut) { return cut.isCancelled(); }));
    const auto timedOut = std::count_if(model->logs().cbegin(), model->logs().cend(), [](const LogEntry &entry) {
        return entry.message == "action=startup_cleanup outcome=timed_out reason=docker_not_answering after_ms=20000";
    });
    QCOMPARE(timedOut, 1);
    model->handleTermination();
}

// The keyring is locked at the start and its prompt cancelled: its keys were not read, which is
// no reason to run without them. A project that starts with the application, an issue in Todo,
// dispatches nothing (no run, no attempt counted) and says why; the unlock reads the keys and
// the run goes.
void AppModelTest::aKeyringLockedAtTheStartHoldsDispatchUntilTheUnlock()
{
    auto keychain = std::make_shared<MemoryKeychain>();
    keychain->put(SecretsVault::service, QStringLiteral("vault"),
                  R"({"version":1,"groups":{"credentials":{"claude_oauth_token":"sk-ant-oat01-stored"}}})");
    keychain->setLocked(true);
    std::atomic<int> prompts = 0;
    std::atomic<bool> unlockNext = false;
    keychain->setUnlockHandler([&] {
        ++prompts;
        return unlockNext ? KeychainBackend::UnlockResult::Unlocked : KeychainBackend::UnlockResult::Dismissed;
    });
    SecretsVault vault(keychain);
    auto secrets = std::make_shared<SecretsStore>(vault);
    Project project = projectWithOneIssue("Shop", "shop", "runner: codex\n");
    project.allowAgentsOnHost = true;
    project.autoStart = true;
    QVERIFY(ProjectsFile::save(ProjectsFile::defaultPath(), {project}, {}).isEmpty());
    auto model = makeModel(false, {}, [&](AppModel::Dependencies &deps) { deps.secrets = secrets; });
    Orchestrator *orchestrator = model->orchestratorFor(project.id);
    keepRunsGoing(*orchestrator);
    model->startBackgroundWork();
    QTRY_VERIFY(orchestrator->status().is(ServiceStatus::Kind::running));
    QTRY_VERIFY(secrets->held() && !secrets->unlocking());
    QCOMPARE(prompts.load(), 1);
    QVERIFY(test::waitUntil([&] {
        m_clock.runDue();
        return orchestrator->lastTickAt().has_value() && !orchestrator->ticking();
    }));
    QCOMPARE(orchestrator->running().size(), 0);
    QVERIFY(orchestrator->retryAttempts().isEmpty());
    QVERIFY(orchestrator->history().isEmpty());
    QCOMPARE(orchestrator->preflightError(), std::optional(AppModel::keyringLockedText()));
    orchestrator->dispatchNow(orchestrator->candidates().value(0));
    QCOMPARE(orchestrator->running().size(), 0);

    unlockNext = true;
    QVERIFY(QCoro::waitFor(secrets->unlockKeyring()));
    QTRY_VERIFY(!secrets->held());
    QCOMPARE(secrets->claudeOAuthToken(), QStringLiteral("sk-ant-oat01-stored"));
    QVERIFY(test::waitUntil([&] {
        m_clock.runDue();
        return orchestrator->running().size() == 1;
    }));
    QCOMPARE(orchestrator->preflightError(), std::nullopt);
    model->handleTermination();
    model.reset();
    QThreadPool::globalInstance()->waitForDone();
}

// A project removed while the keyring is locked keeps its secrets there for now: the removal says
// so, by the project's name, and the erase goes once the keyring is unlocked.
void AppModelTest::aRemovedProjectsSecretsTheKeyringKeepsAreSaidAndErasedAtTheUnlock()
{
    auto keychain = std::make_shared<MemoryKeychain>();
    SecretsVault vault(keychain);
    auto secrets = std::make_shared<SecretsStore>(vault);
    const Project project = projectAt("Shop", "shop");
    QVERIFY(ProjectsFile::save(ProjectsFile::defaultPath(), {project}, {}).isEmpty());
    auto model = makeModel(true, {}, [&](AppModel::Dependencies &deps) { deps.secrets = secrets; });
    QCoro::waitFor(secrets->load());
    QCoro::waitFor(secrets->loadProjectSecrets({project.id}));
    QVERIFY(QCoro::waitFor(secrets->storeProjectSecrets(project.id, QList<SecretsStore::EnvVar>{{QUuid::createUuid(), "TOKEN", "t"}},
                                                        std::nullopt))
                .ok());
    const QString account = SecretsStore::projectVariablesAccount(project.id);
    keychain->setLocked(true);
    QSignalSpy notices(model.get(), &AppModel::keyringNotice);
    QCOMPARE(model->removeProject(project.id), std::nullopt);
    QTRY_COMPARE(notices.size(), 1);
    QCOMPARE(notices.first().first().toString(),
             QString("The keyring is locked, so the variables and test logins of “Shop” are still in it. They are erased once it is "
                     "unlocked."));
    keychain->setLocked(false);
    QVERIFY(QCoro::waitFor(secrets->unlockKeyring()));
    QCoro::waitFor(secrets->whenWritten());
    QCOMPARE(SecretsVault(keychain).readVaultSecret(account), std::nullopt);
    QCOMPARE(notices.size(), 1);
}

// A real docker against an engine that takes connections and never answers them: the projects
// that run on this machine start at once, and the Docker one after the bound, with the clean-up
// that was under way ended then and nothing more asked of the engine; the quit ends the rest.
void AppModelTest::silentEngineHoldsNoProjectOnThisMachine()
{
    const QString dockerProgram = QStandardPaths::findExecutable("docker");
    if (dockerProgram.isEmpty())
        QSKIP("no docker command line on this machine");
    QLocalServer engine;
    const QString socket = m_env->root() + "/silent-engine.sock";
    QVERIFY(engine.listen(socket));
    QList<QLocalSocket *> held; // every connection is kept open and never answered
    int connected = 0;
    connect(&engine, &QLocalServer::newConnection, this, [&] {
        while (QLocalSocket *client = engine.nextPendingConnection()) {
            ++connected;
            held << client;
        }
    });
    const auto open = [&] {
        return std::count_if(held.cbegin(), held.cend(),
                             [](const QLocalSocket *client) { return client->state() == QLocalSocket::ConnectedState; });
    };
    m_env->setVariable("DOCKER_HOST", "unix://" + socket);

    const auto [host, boxed] = saveHostAndDockerProjects();
    auto services = std::make_shared<DockerAppServices>(
        DockerMonitor::Engine{}, []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
        DockerAppServices::Log(), m_clock);
    const auto model = makeModel(false, services);
    QSignalSpy finished(model.get(), &AppModel::startupFinished);
    model->startBackgroundWork();
    QTRY_COMPARE(startedProjects(*model), QStringList{"Host"});
    // The first look and the crash clean-up both wait on the engine.
    QTRY_COMPARE(open(), 2);
    QVERIFY(model->orchestratorFor(boxed.id)->status().is(ServiceStatus::Kind::starting));

    m_clock.advance(AppModel::engineStepsBoundMs);
    QTRY_COMPARE(startedProjects(*model), (QStringList{"Host", "Boxed"}));
    QTRY_VERIFY(!finished.isEmpty());
    // The clean-up's docker went with the bound; only the look's own stays, within its own.
    QTRY_COMPARE(open(), 1);
    QCOMPARE(connected, 2);
    // A quit ends that one too: no docker is left waiting on the engine.
    model->handleTermination();
    QTRY_COMPARE(open(), 0);
    QCOMPARE(connected, 2);
}

void AppModelTest::projectEditedDuringTheStartEndsAsItsSettingsSay_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<bool>("docker"); // its runs are in Docker: the engine holds it, else the keyring
    QTest::addColumn<QString>("ends"); // "running", "stopped" or "gone"
    for (const bool docker : {false, true}) {
        const char *where = docker ? "Docker" : "this machine";
        QTest::addRow("switched off, %s", where) << "switched off" << docker << "stopped";
        QTest::addRow("switched on, %s", where) << "switched on" << docker << "running";
        QTest::addRow("stopped by hand, %s", where) << "stopped" << docker << "stopped";
        QTest::addRow("workflow moved, %s", where) << "moved" << docker << "running";
        QTest::addRow("re-pointed, %s", where) << "re-pointed" << docker << "running";
        QTest::addRow("removed, %s", where) << "removed" << docker << "gone";
    }
}

// While the start-up reads what a start needs (the keyring; the engine for a Docker project), a
// project set to start with the application shows as starting, not stopped with a Start button.
// One edited meanwhile ends as its settings then say, with no hold left behind: started with the
// others, or stopped at once.
void AppModelTest::projectEditedDuringTheStartEndsAsItsSettingsSay()
{
    QFETCH(QString, edit);
    QFETCH(bool, docker);
    QFETCH(QString, ends);
    auto keychain = std::make_shared<GatedKeychain>();
    const auto openKeyring = qScopeGuard([&] { keychain->open(); });
    if (!docker) {
        m_secrets.reset();
        m_vault = std::make_unique<SecretsVault>(keychain);
        m_secrets = std::make_shared<SecretsStore>(*m_vault);
    } else {
        keychain->open();
    }
    const TaskHandle engine;
    m_services->leftoverRunsGate = engine;
    const auto openEngine = qScopeGuard([&] { engine.markFinished(); });

    Project edited = projectAt("Edited", "edited");
    edited.autoStart = edit != "switched on";
    if (docker)
        runInDocker(edited);
    Project other = projectAt("Other", "other");
    other.autoStart = true;
    if (docker)
        runInDocker(other);
    QVERIFY(ProjectsFile::save(ProjectsFile::defaultPath(), {edited, other}, {}).isEmpty());
    const auto model = makeModel(false);
    QSignalSpy finished(model.get(), &AppModel::startupFinished);
    model->startBackgroundWork();
    if (docker)
        QTRY_VERIFY(m_secrets->loaded());
    QVERIFY(model->orchestratorFor(other.id)->status().is(ServiceStatus::Kind::starting));
    QCOMPARE(model->orchestratorFor(edited.id)->status().is(ServiceStatus::Kind::starting), edited.autoStart);

    Project changed = edited;
    if (edit == "switched off" || edit == "switched on") {
        changed.autoStart = !edited.autoStart;
        QVERIFY(!model->updateProject(changed));
    } else if (edit == "stopped") {
        model->orchestratorFor(edited.id)->stop();
    } else if (edit == "moved" || edit == "re-pointed") {
        if (edit == "re-pointed")
            changed.repoPath = m_env->root() + "/elsewhere";
        changed.workflowPath = changed.repoPath + "/sub/WORKFLOW.md";
        writeFile(changed.workflowPath, test::fileBytes(edited.workflowPath));
        QVERIFY(!model->updateProject(changed));
    } else {
        QVERIFY(!model->removeProject(edited.id));
    }
    Orchestrator *now = model->orchestratorFor(edited.id);
    // Off, or stopped by hand: stopped at once, not starting until the start-up ends.
    if (ends == "stopped")
        QVERIFY(now->status().is(ServiceStatus::Kind::stopped));
    else if (ends == "running")
        QVERIFY(now->status().is(ServiceStatus::Kind::starting));

    keychain->open();
    engine.markFinished();
    QTRY_VERIFY(!finished.isEmpty());
    QTRY_VERIFY(model->orchestratorFor(other.id)->status().is(ServiceStatus::Kind::running));
    now = model->orchestratorFor(edited.id);
    if (ends == "gone") {
        QVERIFY(!now);
        QCOMPARE(startedProjects(*model), QStringList{"Other"});
        return;
    }
    QVERIFY(now);
    QVERIFY(!now->startHeldForApp());
    if (ends == "running") {
        QTRY_VERIFY(now->status().is(ServiceStatus::Kind::running));
        QCOMPARE(now->project().workflowPath, changed.workflowPath);
    } else {
        QVERIFY(now->status().is(ServiceStatus::Kind::stopped));
        QVERIFY(!startedProjects(*model).contains("Edited"));
    }
    model->handleTermination();
}

// A run that the quit ends is booked with the hosts its sandbox was refused: they are asked for
// before the stop writes its record, as no release of the sandbox follows a quit.
void AppModelTest::quitKeepsTheHostsARunWasRefused()
{
    Project project = projectWithOneIssue("Shop", "shop", "runner: codex\n");
    project.allowAgentsOnHost = true;
    QVERIFY(ProjectsFile::save(ProjectsFile::defaultPath(), {project}, {}).isEmpty());
    m_services->refused = {"denied.test", "files.example.test (read-only)"};
    const auto model = makeModel();
    Orchestrator *orchestrator = model->orchestratorFor(project.id);
    QVERIFY(orchestrator);
    keepRunsGoing(*orchestrator);
    orchestrator->start();
    QVERIFY(test::waitUntil([&] {
        m_clock.runDue();
        return orchestrator->runningEntry("issue-1") != nullptr;
    }));

    model->handleTermination();
    QCOMPARE(orchestrator->history().size(), 1);
    const RunRecord run = orchestrator->history().first();
    QCOMPARE(run.outcome, RunRecord::Outcome::canceled);
    QCOMPARE(run.blockedHosts, std::optional<QStringList>(m_services->refused));
    QCOMPARE(m_services->calls.first(), "blocked:4");
}

void AppModelTest::startsWaitForTheAgentsACrashLeft()
{
    // What a crashed instance left running: a session whose leader ignores SIGTERM, in its record.
    QProcess leftover;
    leftover.start("setsid", {"sh", "-c", "trap '' TERM; echo $$; exec sleep 600"});
    QVERIFY(leftover.waitForReadyRead(5000));
    const qint32 leader = leftover.readLine().trimmed().toInt();
    auto alive = [leader] {
        const std::optional<ProcessStat> stat = processStat(leader);
        return stat && !stat->zombie;
    };
    auto cleanupLeftover = qScopeGuard([&] { ::kill(leader, SIGKILL); leftover.waitForFinished(5000); });
    QTRY_VERIFY(processStat(leader) && processStat(leader)->session == leader);
    QFile boot("/proc/sys/kernel/random/boot_id");
    QVERIFY(boot.open(QIODevice::ReadOnly));
    const QJsonObject record{{"boot", QString::fromLatin1(boot.readAll().trimmed())},
                             {"sessions", QJsonArray{QJsonObject{{"session", leader},
                                                                  {"start", QString::number(processStat(leader)->startTime)}}}}};
    QVERIFY(QDir().mkpath(QFileInfo(AppModel::sessionRecordPath()).path()));
    QFile file(AppModel::sessionRecordPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(record).toJson());
    file.close();

    const Project manual = projectAt("Manual", "manual");
    QVERIFY(ProjectsFile::save(ProjectsFile::defaultPath(), {manual}, {}).isEmpty());
    const auto model = makeModel(false);
    Orchestrator *orchestrator = model->orchestratorFor(manual.id);
    bool leftoverRanWhenStarted = true;
    connect(orchestrator, &Orchestrator::statusChanged, this, [&] {
        if (orchestrator->status().is(ServiceStatus::Kind::running))
            leftoverRanWhenStarted = alive();
    });
    model->startBackgroundWork();
    // Started by hand at once: it waits, "starting", until the leftover session has ended.
    orchestrator->start();
    QVERIFY(orchestrator->status().is(ServiceStatus::Kind::starting));
    QVERIFY(alive());
    QTRY_VERIFY_WITH_TIMEOUT(orchestrator->status().is(ServiceStatus::Kind::running), 10000);
    QVERIFY(!leftoverRanWhenStarted);
    model->handleTermination();
}

// The window may start the Docker monitor's first look before the start-up does, whose own
// refresh then returns at once: the projects start while nobody knows yet whether the engine
// runs or has the image. A Docker project dispatches nothing until the look has answered, and
// then stops at the missing image with a message that says how to build it, rather than running
// into docker's own "No such image". The look may also end while a tick waits on a slow step
// after its image check: that tick dispatches nothing either.
void AppModelTest::dockerRunsWaitForTheEnginesFirstLook_data()
{
    QTest::addColumn<bool>("duringTick");
    QTest::newRow("the look ends between ticks") << false;
    QTest::newRow("the look ends while a tick waits") << true;
}

void AppModelTest::dockerRunsWaitForTheEnginesFirstLook()
{
    QFETCH(bool, duringTick);
    Project project = projectWithOneIssue("Boxed", "boxed", "runner: codex\ndocker:\n  enabled: true\n");
    project.autoStart = true;
    project.allowAgentsOnHost = true;
    QVERIFY(ProjectsFile::save(ProjectsFile::defaultPath(), {project}, {}).isEmpty());

    // The engine answers when the test lets it, running and without any image.
    SharedResult<bool> answer;
    DockerMonitor::Engine engine;
    engine.info = [answer]() -> QCoro::Task<DockerInfo> {
        co_await answer;
        DockerInfo info;
        info.available = true;
        co_return info;
    };
    engine.containers = [](bool) -> QCoro::Task<QList<DockerContainer>> { co_return {}; };
    engine.images = []() -> QCoro::Task<QList<DockerImage>> { co_return {}; };
    auto services = std::make_shared<DockerAppServices>(
        engine, []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }, DockerAppServices::Log(), m_clock);
    const OrchestratorSubsystems saved = OrchestratorSubsystems::shared();
    const auto restore = qScopeGuard([&] { OrchestratorSubsystems::shared() = saved; });
    QStringList looked;
    OrchestratorSubsystems::shared().dockerImageExists = [&looked](QString image) -> QCoro::Task<bool> {
        looked << image;
        co_return false;
    };
    OrchestratorSubsystems::shared().imageBuildFolder = writeImageBuildFolder;
    // A step late in the tick, after the images were checked, that waits while the test lets it.
    SharedResult<bool> stepGoesOn;
    if (!duringTick)
        stepGoesOn.set(true);
    bool stepReached = false;
    OrchestratorSubsystems::shared().linkedTaskStep = [stepGoesOn, &stepReached](Orchestrator &, QList<Issue>) -> QCoro::Task<> {
        stepReached = true;
        co_await stepGoesOn;
    };

    const auto model = makeModel(false, services);
    Orchestrator *orchestrator = model->orchestratorFor(project.id);
    QVERIFY(orchestrator);
    keepRunsGoing(*orchestrator); // a run that would start goes nowhere further

    auto windowsLook = services->monitor().refresh(); // the Sandboxes page's, say
    model->startBackgroundWork();
    if (duringTick) {
        QVERIFY(test::waitUntil([&] {
            m_clock.runDue();
            return stepReached;
        }));
        answer.set(true);
        QVERIFY(test::waitUntil([&] { return services->monitor().checkedOnce(); }));
        QVERIFY(looked.isEmpty());
        stepGoesOn.set(true);
    } else {
        QVERIFY(test::waitUntil([&] {
            m_clock.runDue();
            return orchestrator->lastTickAt().has_value();
        }));
        QVERIFY(!services->monitor().checkedOnce());
        QVERIFY(!orchestrator->runningEntry("issue-1"));
        QVERIFY(looked.isEmpty());
        QVERIFY(!orchestrator->preflightError());
        answer.set(true);
    }
    QVERIFY(test::waitUntil([&] {
        m_clock.runDue();
        return orchestrator->preflightError().has_value();
    }));
    QCOMPARE(looked, QStringList{"corvane-agent:latest"});
    QVERIFY(!orchestrator->runningEntry("issue-1"));
    const QString folder = m_env->dataDirectory() + "/docker/corvane-agent-latest";
    QCOMPARE(*orchestrator->preflightError(),
             "agent_image_missing: The agent image corvane-agent:latest isn't built yet. Build it on the Sandboxes screen "
             "(Agent Image card), or set docker.image to an image that exists. Without the window: docker build -t "
             "corvane-agent:latest " + folder + " (its Dockerfile builds it).");
    QVERIFY(QFile::exists(folder + "/Dockerfile"));
}

void AppModelTest::dashboardLinkStaysInMemoryAndOnTheTerminal_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<bool>("portTaken");

    QTest::newRow("terminal") << true << false;
    QTest::newRow("not a terminal") << false << false;
    QTest::newRow("saved port taken") << true << true;
}

void AppModelTest::dashboardLinkStaysInMemoryAndOnTheTerminal()
{
    QFETCH(bool, terminal);
    QFETCH(bool, portTaken);
    QTcpServer other; // holds the saved port, as another program would
    quint16 saved = 0;
    if (portTaken) {
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        saved = other.serverPort();
    }
    UserDefaults().setValue(AppSettings::serverPortKey, saved);
    Project project = projectAt("Shop", "shop");
    project.autoStart = true;
    QVERIFY(ProjectsFile::save(ProjectsFile::defaultPath(), {project}, {}).isEmpty());
    const auto model = makeModel(false);
    QSignalSpy finished(model.get(), &AppModel::startupFinished);

    OutputCapture standardOutput(STDOUT_FILENO, terminal);
    model->startBackgroundWork();
    const QString printed = QString::fromUtf8(standardOutput.text());

    const quint16 port = model->server().port().value_or(0);
    QVERIFY(port > 0);
    QVERIFY(port != saved);
    const QString token = model->server().localToken();
    const QString link = "http://127.0.0.1:" + QString::number(port) + "/#token=" + token;
    const QString moved = portTaken ? " requested_port=" + QString::number(saved) + " reason=port_taken" : QString();
    const auto server = std::find_if(model->logs().cbegin(), model->logs().cend(),
                                     [](const LogEntry &entry) { return entry.project == "server"; });
    QVERIFY(server != model->logs().cend());
    const LogEntry line = *server;
    QCOMPARE(line.level, LogLevel::Info);
    QCOMPARE(line.message, "action=server_start outcome=listening port=" + QString::number(port) + moved + " dashboard=" + link);

    QCOMPARE(printed.contains("Plindor: port " + QString::number(saved) + " was taken; the local server listens on port "
                              + QString::number(port) + " instead."),
             portTaken);
    if (terminal) {
        QVERIFY2(printed.contains("Plindor dashboard: " + link), qPrintable(printed));
    } else {
        QVERIFY2(printed.contains("Plindor dashboard: http://127.0.0.1:" + QString::number(port)
                                  + "/#token=… (the token is shown only on a terminal and in the in-app log)\n"),
                 qPrintable(printed));
        QVERIFY(!printed.contains(token));
    }

    // None of the files the application wrote holds the token, the project's log included.
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 5000); // it may have come already
    model->handleTermination();
    waitForLogFileQueue();
    QVERIFY(QFileInfo::exists(projectLogURL("Shop")));
    QDirIterator files(m_env->root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QVERIFY2(!test::fileBytes(path).contains(token.toUtf8()), qPrintable(path));
    }
}

// A webhook relayed from a bridge, through the handler the start-up installs: judged for the local
// project of exactly its name, its line in that project's log; a name that matches none (a
// misspelt one) is judged too and its line goes to the Activity log under "corvane". The words
// of a reason are joined and a line feed in a signal's name is shown, so each field reads whole.
void AppModelTest::relayedWebhooksAreLoggedWhereTheUserLooks()
{
    const Project alpha = projectWithOneIssue("Alpha", "alpha",
                                              "signals:\n  webhook_secret: 0123456789abcdef\n  schedules:\n    - name: nightly\n"
                                              "      cron: \"0 0 30 2 *\"\n      title: Nightly\n");
    QVERIFY(ProjectsFile::save(ProjectsFile::defaultPath(), {alpha}, {}).isEmpty());
    auto model = makeModel(false);
    QSignalSpy finished(model.get(), &AppModel::startupFinished);
    model->startBackgroundWork();
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 5000);
    const auto linesOf = [&](const QString &project) {
        QList<LogEntry> lines;
        for (const LogEntry &entry : model->logs())
            if (entry.message.startsWith("action=signal_webhook") && entry.project == project)
                lines << entry;
        return lines;
    };

    const SignalWebhooks::Answer bad = SignalWebhooks::handle("Alpha", "nightly", "{}", {{"X-Hub-Signature-256", "sha256=00"}});
    QCOMPARE(bad.status, 401);
    QCOMPARE(linesOf("Alpha").size(), 1);
    QCOMPARE(linesOf("Alpha").first().message, "action=signal_webhook via=bridge outcome=denied signal=nightly reason=bad_signature");
    QCOMPARE(linesOf("Alpha").first().level, LogLevel::Warning);

    for (const QString &name : {QStringLiteral("alpha"), QStringLiteral("Alpah")})
        QCOMPARE(SignalWebhooks::handle(name, "nightly\nbuild", "{}", {}).status, 401);
    const QList<LogEntry> unknown = linesOf("corvane");
    QCOMPARE(unknown.size(), 2);
    QCOMPARE(unknown.first().message,
             QString::fromUtf8("action=signal_webhook via=bridge outcome=denied signal=nightly \u23ce build reason=unknown_project_or_signal"));
    QCOMPARE(unknown.first().level, LogLevel::Warning);
    QCOMPARE(linesOf("Alpha").size(), 1);

    model->handleTermination();
    model.reset();
    const SignalWebhooks::Answer gone = SignalWebhooks::handle("Alpha", "nightly", "{}", {});
    QCOMPARE(gone.status, 503);
    QCOMPARE(gone.body, QByteArray(R"({"error":{"code":"unavailable","message":"shutting down"}})"));
}

void AppModelTest::projectChanges()
{
    const auto model = makeModel();
    QSignalSpy projectsChanged(model.get(), &AppModel::projectsChanged);
    Project a = projectAt("A", "a");
    a.colorIndex = 7;
    QVERIFY(!model->addProject(a));
    QVERIFY(!model->addProject(projectAt("B", "b")));
    QVERIFY(!model->addProject(projectAt("C", "c")));
    QCOMPARE(model->projects()[0].colorIndex, 0);
    QCOMPARE(model->projects()[2].colorIndex, 2);
    QVERIFY(model->selection() == SidebarItem::project(model->projects()[2].id));
    QCOMPARE(projectsChanged.size(), 3);

    QCOMPARE(model->orchestrators().size(), 3);
    QVERIFY(model->orchestrator("B") && !model->orchestrator("b") && !model->orchestrator(" B"));

    // A new name keeps the orchestrator; a new workflow path replaces it at the end of the list.
    Orchestrator *b = model->orchestratorFor(model->projects()[1].id);
    Project renamed = model->projects()[1];
    renamed.name = "B2";
    QVERIFY(!model->updateProject(renamed));
    QCOMPARE(model->orchestratorFor(renamed.id), b);
    Project unknown = projectAt("X", "x");
    QVERIFY(!model->updateProject(unknown));
    QCOMPARE(model->projects()[1].name, "B2");
    QCOMPARE(projectsChanged.size(), 4);
    renamed.workflowPath = projectAt("B", "b-moved").workflowPath;
    QVERIFY(!model->updateProject(renamed));
    QVERIFY(model->orchestratorFor(renamed.id) != b);
    QCOMPARE(model->orchestrators().last()->project().workflowPath, renamed.workflowPath);
    QCOMPARE(model->orchestrators().size(), 3);

    // Switching the host permission reloads the workflow at once (a logged reload).
    const qsizetype linesBefore = model->logs().size();
    renamed.allowAgentsOnHost = true;
    QVERIFY(!model->updateProject(renamed));
    QVERIFY(model->logs().size() > linesBefore);
    QCOMPARE(model->logs().last().project, "B2");

    m_secrets->setProjectVariables({SecretsStore::EnvVar{QUuid::createUuid(), "TOKEN", "x"}}, model->projects()[0].id);
    // Removing another project keeps the selection; removing the selected one selects the dashboard.
    const QUuid first = model->projects()[0].id;
    const QUuid selected = model->projects()[2].id;
    QVERIFY(!model->removeProject(first));
    QVERIFY(!m_secrets->projectVariables().contains(first));
    QVERIFY(model->selection() == SidebarItem::project(selected));
    QVERIFY(!model->removeProject(selected));
    QVERIFY(model->selection() == SidebarItem{});
    QCOMPARE(model->orchestrators().size(), 1);

    // What is on disk is what a new start loads.
    const auto reloaded = makeModel();
    QCOMPARE(reloaded->projects(), model->projects());
}

void AppModelTest::settingsAreStoredOnEveryAssignment()
{
    const auto model = makeModel();
    QCOMPARE(model->savedServerPort(), 7878);
    QVERIFY(model->notificationsEnabled());
    QSignalSpy gatewayChanged(model.get(), &AppModel::gatewaySettingsChanged);

    // An equal value notifies nobody but is still written.
    QVERIFY(model->setGatewaySettings(model->gatewaySettings()));
    QCOMPARE(gatewayChanged.size(), 0);
    QVERIFY(UserDefaults().value(AppSettings::gatewaySettingsKey).has_value());

    GatewaySettings gateway = model->gatewaySettings();
    gateway.baseURL = "https://gw.example.com";
    QVERIFY(model->setGatewaySettings(gateway));
    QCOMPARE(gatewayChanged.size(), 1);
    HostLimits limits;
    limits.maxConcurrentAgents = 3;
    QVERIFY(model->setHostLimits(limits));
    SandboxDefaults sandbox;
    sandbox.allow = {"example.org"};
    QVERIFY(model->setSandboxDefaults(sandbox));

    const auto reloaded = makeModel();
    QCOMPARE(reloaded->gatewaySettings(), gateway);
    QCOMPARE(reloaded->hostLimits(), limits);
    QCOMPARE(reloaded->sandboxDefaults(), sandbox);
}

// With the descriptors used up the settings file cannot be read, which says nothing about the
// file: a change then is refused rather than saved as the only setting, and nothing is set aside.
// Once the file reads again, the next change keeps everything it held.
void AppModelTest::settingChangeKeepsAFileThatFailsToRead()
{
    const auto model = makeModel();
    GatewaySettings gateway = model->gatewaySettings();
    gateway.baseURL = "https://gw.example.com";
    QVERIFY(model->setGatewaySettings(gateway));
    HostLimits limits;
    limits.maxConcurrentAgents = 3;
    QVERIFY(model->setHostLimits(limits));
    const QString path = UserDefaults::defaultFilePath();
    const QByteArray before = test::fileBytes(path);

    SandboxDefaults sandbox;
    sandbox.allow = {"example.org"};
    bool written = true;
    {
        const test::DescriptorsUsedUp usedUp;
        QVERIFY(usedUp.taken());
        written = model->setSandboxDefaults(sandbox);
    }
    QVERIFY(!written);
    QCOMPARE(test::fileBytes(path), before);
    QCOMPARE(QDir(QFileInfo(path).path()).entryList({"*.unreadable-*"}), QStringList());

    QVERIFY(model->setSandboxDefaults(sandbox));
    const auto reloaded = makeModel();
    QCOMPARE(reloaded->gatewaySettings(), gateway);
    QCOMPARE(reloaded->hostLimits(), limits);
    QCOMPARE(reloaded->sandboxDefaults(), sandbox);
}

// Settings that failed to read at the start are defaults in memory, never written as if stored:
// once the file reads, the stored values take their place with the change put onto them, and
// that is what is saved, the file's other values kept.
void AppModelTest::settingsUnreadAtTheStartAreNotWrittenAsStored()
{
    GatewaySettings gateway;
    HostLimits limits;
    {
        const auto first = makeModel();
        gateway = first->gatewaySettings();
        gateway.baseURL = "https://gw.example.com";
        QVERIFY(first->setGatewaySettings(gateway));
        limits.maxConcurrentAgents = 3;
        QVERIFY(first->setHostLimits(limits));
    }
    const QString path = UserDefaults::defaultFilePath();
    const QByteArray before = test::fileBytes(path);

    std::unique_ptr<AppModel> model;
    {
        const test::DescriptorsUsedUp usedUp;
        QVERIFY(usedUp.taken());
        model = makeModel();
    }
    QCOMPARE(model->hostLimits(), HostLimits{});
    QSignalSpy gatewayShown(model.get(), &AppModel::gatewaySettingsChanged);
    HostLimits typed;
    typed.dailyBudgetUSD = 7;
    QVERIFY(model->setHostLimits(typed));
    HostLimits merged = limits;
    merged.dailyBudgetUSD = 7;
    QCOMPARE(model->hostLimits(), merged);
    QCOMPARE(model->gatewaySettings(), gateway);
    QCOMPARE(gatewayShown.count(), 1);
    QVERIFY(test::fileBytes(path) != before);

    const auto reloaded = makeModel();
    QCOMPARE(reloaded->hostLimits(), merged);
    QCOMPARE(reloaded->gatewaySettings(), gateway);
}

// Settings that do not read at the start are not the defaults: a host limit of one agent must
// not become two at once, a daily budget must hold. No project dispatches while the file fails,
// the banner and the log say why, and the first poll after it reads goes on with its limits.
void AppModelTest::settingsUnreadHoldDispatchUntilTheyRead()
{
    Project project = projectWithOneIssue("Shop", "shop", "runner: codex\n");
    project.allowAgentsOnHost = true;
    writeFile(project.repoPath + "/.roduvize/board.json",
              "{\"prefix\": \"CRV\", \"next_number\": 3, \"issues\": ["
              "{\"id\": \"issue-1\", \"identifier\": \"CRV-1\", \"title\": \"One\", \"description\": \"\", "
              "\"state\": \"Todo\", \"labels\": [], \"blocked_by\": [], \"comments\": [], "
              "\"created_at\": \"2026-01-01T00:00:00Z\", \"updated_at\": \"2026-01-01T00:00:00Z\"}, "
              "{\"id\": \"issue-2\", \"identifier\": \"CRV-2\", \"title\": \"Two\", \"description\": \"\", "
              "\"state\": \"Todo\", \"labels\": [], \"blocked_by\": [], \"comments\": [], "
              "\"created_at\": \"2026-01-01T00:00:00Z\", \"updated_at\": \"2026-01-01T00:00:00Z\"}]}\n");
    QVERIFY(ProjectsFile::save(ProjectsFile::defaultPath(), {project}, {}).isEmpty());
    HostLimits limits;
    limits.maxConcurrentAgents = 1;
    QVERIFY(makeModel()->setHostLimits(limits));
    const QString path = UserDefaults::defaultFilePath();
    const QByteArray stored = test::fileBytes(path);
    test::FailingRead failing(path);
    QVERIFY(failing.made());

    const auto model = makeModel();
    Orchestrator *orchestrator = model->orchestratorFor(project.id);
    QVERIFY(orchestrator);
    keepRunsGoing(*orchestrator);
    orchestrator->start();
    QVERIFY(test::waitUntil([&] {
        m_clock.runDue();
        return orchestrator->lastTickAt().has_value();
    }));
    QCOMPARE(orchestrator->running().size(), 0);
    const QString held = orchestrator->preflightError().value_or(QString());
    QVERIFY2(held.startsWith("settings_unreadable: The settings file " + path + " could not be read (File name too long)"),
             qPrintable(held));
    const auto said = [&](const QString &fragment) {
        return std::count_if(model->logs().cbegin(), model->logs().cend(),
                             [&](const LogEntry &entry) { return entry.message.contains(fragment); });
    };
    QCOMPARE(said("action=dispatch_preflight outcome=failed reason=settings_unreadable"), 1);
    QCOMPARE(said("action=settings_load outcome=kept reason=read_failed"), 1);
    orchestrator->dispatchNow(orchestrator->candidates().value(0));
    QCOMPARE(orchestrator->running().size(), 0);

    QVERIFY(failing.replaceWith(stored));
    const QDateTime ticked = *orchestrator->lastTickAt();
    m_clock.advance(orchestrator->config()->pollIntervalMs);
    QVERIFY(test::waitUntil([&] {
        m_clock.runDue();
        return orchestrator->lastTickAt() != ticked && !orchestrator->ticking();
    }));
    QCOMPARE(model->hostLimits(), limits);
    QCOMPARE(orchestrator->preflightError(), std::nullopt);
    QCOMPARE(orchestrator->running().size(), 1);
    QCOMPARE(said("action=settings_load outcome=completed reason=read_again"), 1);
    model->handleTermination();
}

void AppModelTest::writesThatCannotBeSavedSaySo_data()
{
    QTest::addColumn<QString>("call");
    for (const char *call : {"addProject", "updateProject", "removeProject", "setGatewaySettings", "setHostLimits",
                             "setSandboxDefaults", "saveSandboxDefaults", "setSavedServerPort", "setNotificationsEnabled",
                             "addServer"})
        QTest::newRow(call) << QString::fromLatin1(call);
}

// Where its store's file cannot be written, every call that writes one answers the failure,
// so that the view that asked can say so. A project that cannot be saved is not added at all:
// it would be gone at the next start.
void AppModelTest::writesThatCannotBeSavedSaySo()
{
    QFETCH(QString, call);
    const auto model = makeModel();
    QVERIFY(!model->addProject(projectAt("Kept", "kept")));
    const QList<Project> before = model->projects();
    const QList<Orchestrator *> orchestrators = model->orchestrators();
    const std::optional<SidebarItem> selection = model->selection();
    const QString path = call.endsWith("Project") ? ProjectsFile::defaultPath()
                         : call == "addServer"    ? RemoteStore::defaultPath()
                                                  : UserDefaults::defaultFilePath();
    if (path == UserDefaults::defaultFilePath()) {
        // The settings set a folder in their file's place aside and write anew; a file where
        // their folder belongs stops them.
        const QString folder = QFileInfo(path).absolutePath();
        QVERIFY(QDir(folder).removeRecursively());
        writeFile(folder, "not a folder");
    } else {
        QFile::remove(path);
        QVERIFY(QDir().mkpath(path));
    }
    QSignalSpy projectsChanged(model.get(), &AppModel::projectsChanged);

    std::optional<QString> unsaved;
    bool written = true;
    if (call == "addProject") {
        unsaved = model->addProject(projectAt("New", "new"));
        QCOMPARE(model->projects(), before);
        QCOMPARE(model->orchestrators(), orchestrators);
        QVERIFY(model->selection() == selection);
        QCOMPARE(projectsChanged.size(), 0);
    } else if (call == "updateProject") {
        Project renamed = before[0];
        renamed.name = "Renamed";
        unsaved = model->updateProject(renamed);
    } else if (call == "removeProject") {
        unsaved = model->removeProject(before[0].id);
    } else if (call == "setGatewaySettings") {
        GatewaySettings gateway = model->gatewaySettings();
        gateway.baseURL = "https://gw.example.com";
        written = model->setGatewaySettings(gateway);
    } else if (call == "setHostLimits") {
        HostLimits limits;
        limits.maxConcurrentAgents = 3;
        written = model->setHostLimits(limits);
    } else if (call == "setSandboxDefaults" || call == "saveSandboxDefaults") {
        SandboxDefaults sandbox;
        sandbox.allow = {"example.org"};
        if (call == "setSandboxDefaults") {
            written = model->setSandboxDefaults(sandbox);
        } else {
            model->useSandboxDefaults(sandbox);
            written = test::runTask(model->saveSandboxDefaults());
        }
    } else if (call == "setSavedServerPort") {
        written = model->setSavedServerPort(9000);
    } else if (call == "setNotificationsEnabled") {
        written = model->setNotificationsEnabled(false);
    } else if (call == "addServer") {
        RemoteServer server;
        server.name = "box";
        server.url = "https://127.0.0.1:9";
        server.username = "ana";
        model->remote().add(server);
        unsaved = model->remote().saveError();
    }
    if (unsaved)
        QVERIFY2(unsaved->contains(QFileInfo(path).fileName()), qPrintable(*unsaved));
    QVERIFY(unsaved || !written);
}

void AppModelTest::deepLinks_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("selection"); // "", "dashboard", "agents", ..., or a project name
    QTest::addColumn<QString>("tab");
    QTest::addColumn<bool>("addProject");
    QTest::addColumn<bool>("terminal");

    QTest::newRow("dashboard in any case") << "corvane://Dashboard" << "dashboard" << "Board" << false << false;
    QTest::newRow("agents") << "corvane://agents" << "agents" << "Board" << false << false;
    QTest::newRow("activity") << "corvane://activity" << "activity" << "Board" << false << false;
    QTest::newRow("docker") << "corvane://docker" << "docker" << "Board" << false << false;
    QTest::newRow("new project") << "corvane://new-project" << "" << "Board" << true << false;
    QTest::newRow("scheme in capitals") << "CORVANE://agents" << "" << "Board" << false << false;
    QTest::newRow("other scheme") << "https://agents" << "" << "Board" << false << false;
    QTest::newRow("project by name, any case") << "corvane://project/shop" << "Shop" << "Board" << false << false;
    QTest::newRow("first of two names that differ in case") << "corvane://project/TWIN" << "Twin" << "Board" << false << false;
    QTest::newRow("unknown tab keeps the tab") << "corvane://project/Shop/settings" << "Shop" << "Board" << false << false;
    QTest::newRow("tab in capitals") << "corvane://project/Shop/RUNS" << "Shop" << "Runs" << false << false;
    QTest::newRow("project alone") << "corvane://project" << "" << "Board" << false << false;
    QTest::newRow("unknown project") << "corvane://project/Nope" << "" << "Board" << false << false;
    QTest::newRow("terminal without identifier") << "corvane://terminal/Shop" << "" << "Board" << false << false;
    // The project knows no such task: a link from a web page cannot open a terminal.
    QTest::newRow("terminal of an unknown task") << "corvane://terminal/Shop/CRV-7" << "" << "Board" << false << false;
    QTest::newRow("terminal with a path") << "corvane://terminal/Shop/..%2F..%2Fetc" << "" << "Board" << false << false;
    QTest::newRow("terminal of a task with a workspace") << "corvane://terminal/shop/CRV-9" << "Shop" << "Board" << false << true;
}

void AppModelTest::deepLinks()
{
    QFETCH(QString, url);
    QFETCH(QString, selection);
    QFETCH(QString, tab);
    QFETCH(bool, addProject);
    QFETCH(bool, terminal);
    // Links come in from the first seconds on, while a slow login profile may still be read: none
    // waits for its PATH (a wait on the GUI thread stops this build).
    const test::LoginProfile profile(m_env->home(), "sleep 20\n");
    const auto model = makeModel();
    QVERIFY(!model->addProject(projectAt("Shop", "shop")));
    QVERIFY(!model->addProject(projectAt("Twin", "twin1")));
    QVERIFY(!model->addProject(projectAt("twin", "twin2")));
    model->setSelection(std::nullopt);
    QDir().mkpath(workspaceRoot("shop") + "/" + sanitizedKey("CRV-9"));

    model->handleDeepLink(url);
    QString selected;
    if (const std::optional<SidebarItem> item = model->selection()) {
        switch (item->kind) {
        case SidebarItem::Kind::dashboard: selected = "dashboard"; break;
        case SidebarItem::Kind::agents: selected = "agents"; break;
        case SidebarItem::Kind::activity: selected = "activity"; break;
        case SidebarItem::Kind::docker: selected = "docker"; break;
        case SidebarItem::Kind::server: selected = "server"; break;
        case SidebarItem::Kind::project:
            for (const Project &project : model->projects()) {
                if (project.id == item->id)
                    selected = project.name;
            }
            break;
        }
    }
    QCOMPARE(selected, selection);
    QCOMPARE(projectTabTitle(model->projectTab()), tab);
    QCOMPARE(model->showingAddProject(), addProject);
    QCOMPARE(model->terminalTarget().has_value(), terminal);
    if (terminal)
        QCOMPARE(model->terminalTarget()->identifier, url.section('/', -1));
}

void AppModelTest::logsAndToolCallsAreBounded()
{
    const auto model = makeModel();
    for (int i = 1; i <= 3001; ++i)
        model->appendLog(LogEntry{QUuid::createUuid(), m_clock.wallNow(), LogLevel::Info, "p", QString::number(i)});
    QCOMPARE(model->logs().size(), 3000);
    QCOMPARE(model->logs().first().message, "2");
    QCOMPARE(model->logs().last().message, "3001");

    Issue issue;
    issue.identifier = "CRV-1";
    for (int i = 1; i <= 101; ++i)
        model->recordToolCall(QString("tool%1").arg(i), issue, true);
    QCOMPARE(model->recentToolCalls().size(), 100);
    QCOMPARE(model->recentToolCalls().first().tool, "tool101");
    QCOMPARE(model->recentToolCalls().last().tool, "tool2");

    issue.identifier = "CRV-2\nforged=1";
    model->recordToolCall("move_issue", issue, false);
    const LogEntry &line = model->logs().last();
    QCOMPARE(line.project, "server");
    QCOMPARE(line.level, LogLevel::Warning);
    QCOMPARE(line.message, "action=tool_call tool=move_issue issue_identifier=CRV-2 ⏎ forged=1 outcome=failed");
    QVERIFY(!model->recentToolCalls().first().ok);
}

void AppModelTest::notificationsFollowTheSetting()
{
    const auto model = makeModel();
    model->notify("Title", "Body");
    QVERIFY(model->setNotificationsEnabled(false));
    model->notify("Muted", "Body");
    QVERIFY(model->setNotificationsEnabled(true));
    model->notify("Again", "Body");
    QCOMPARE(m_notifier->posted, (QStringList{"Title|Body", "Again|Body"}));
}

void AppModelTest::lifetimeRunsAreWrittenAfterEachRun()
{
    const auto model = makeModel();
    QSignalSpy changed(model.get(), &AppModel::lifetimeChanged);
    RunRecord run;
    run.outcome = RunRecord::Outcome::succeeded;
    run.startedAt = m_clock.wallNow().addSecs(-60);
    run.endedAt = m_clock.wallNow();
    model->recordLifetimeRun(run);
    run.outcome = RunRecord::Outcome::canceled;
    model->recordLifetimeRun(run);
    QCOMPARE(changed.size(), 2);

    const JSONValue file = *JSONValue::parse(QByteArrayView(test::fileBytes(m_env->dataDirectory() + "/stats.json")));
    QCOMPARE(file.lookup("runs")->toInt(), 2);
    QCOMPARE(file.lookup("succeeded")->toInt(), 1);
    QCOMPARE(file.lookup("failed")->toInt(), 0);
    QCOMPARE(file.lookup("daily")->lookup("2026-03-02")->lookup("runs")->toInt(), 2);
    QCOMPARE(makeModel()->lifetime(), model->lifetime());
}

// Each write of the file is synced to the disk: the GUI thread hands the runs over and goes on.
void AppModelTest::runsInFlightAreWrittenOffTheGuiThread()
{
    QMutex mutex;
    QList<std::pair<QThread *, qsizetype>> writes; // the thread and the number of runs
    const auto written = [&] {
        QMutexLocker lock(&mutex);
        return writes;
    };
    const auto model = makeModel(true, {}, [&](AppModel::Dependencies &deps) {
        deps.saveRunsInFlight = [&](const QString &path, const QList<RunsInFlight::Run> &runs) {
            QMutexLocker lock(&mutex);
            writes.append({QThread::currentThread(), runs.size()});
            return RunsInFlight::save(path, runs);
        };
    });
    model->server().start(0);
    QVERIFY(!model->addProject(projectAt("A", "a")));
    const LiveRun run = startRun(*model, model->projects()[0].id);
    QVERIFY(!run.token.isEmpty());
    QVERIFY(test::waitUntil([&] { return !written().isEmpty() && written().last().second == 1; }));
    // And again a while later, while the run goes on.
    const qsizetype before = written().size();
    m_clock.advance(RunsInFlight::refreshMs);
    QVERIFY(test::waitUntil([&] { return written().size() > before; }));
    for (const auto &[thread, runs] : written())
        QVERIFY(thread != QThread::currentThread());
    const QList<RunsInFlight::Run> inFlight = RunsInFlight::load(RunsInFlight::defaultPath(), {});
    QCOMPARE(inFlight.size(), 1);
    QCOMPARE(inFlight[0].record.identifier, run.issue.identifier);
}

// A run under way keeps what it spent in the file of runs in flight, soon after each report of
// its agent: the start after a crash books those tokens and that cost to the project's history,
// its budget and the lifetime totals.
void AppModelTest::runCutShortByACrashBooksWhatItSpent()
{
    const QString inFlightPath = RunsInFlight::defaultPath();
    const auto inFlight = [&] {
        const QJsonArray runs = QJsonDocument::fromJson(test::fileBytes(inFlightPath)).array();
        return runs.size() == 1 ? runs[0].toObject().value("record").toObject() : QJsonObject();
    };
    QByteArray leftBehind;
    QUuid projectId;
    {
        const auto model = makeModel();
        model->server().start(0);
        QCOMPARE(model->addProject(projectAt("A", "a")), std::nullopt);
        projectId = model->projects()[0].id;
        const LiveRun run = startRun(*model, projectId);
        QVERIFY(!run.token.isEmpty());
        QVERIFY(test::waitUntil([&] { return !inFlight().isEmpty(); }));
        const std::shared_ptr<RunningEntry> entry = run.orchestrator->runningEntry(run.issue.id);
        QVERIFY(entry);

        AgentEvent usage;
        usage.kind = AgentEventKind::TurnCompleted;
        usage.at = m_clock.wallNow();
        usage.absoluteTokens = TokenUsage{1200, 300, 1500};
        usage.costUSD = 0.42;
        handleAgentEvent(*run.orchestrator, usage, *entry);
        // Well before the minute after which the file is written anyway.
        m_clock.advance(RunsInFlight::spendSaveMs);
        QVERIFY(test::waitUntil([&] { return inFlight().value("costUSD").toDouble() == 0.42; }));
        QCOMPARE(inFlight().value("tokens").toObject().value("total").toInteger(), 1500);
        leftBehind = test::fileBytes(inFlightPath);
    }
    // The crash: the file stays as the last write left it.
    writeFile(inFlightPath, leftBehind);

    const auto restarted = makeModel();
    Orchestrator *orchestrator = restarted->orchestratorFor(projectId);
    QVERIFY(orchestrator);
    const auto booked = std::find_if(orchestrator->history().cbegin(), orchestrator->history().cend(),
                                     [](const RunRecord &run) { return run.error == RunsInFlight::cutShortError(); });
    QVERIFY(booked != orchestrator->history().cend());
    QCOMPARE(booked->tokens.total, 1500);
    QCOMPARE(booked->costUSD, 0.42);
    const DaySpend day = orchestrator->ledger().days.value(GuardrailLedger::dayKey(booked->endedAt));
    QCOMPARE(day.tokens, 1500);
    QCOMPARE(day.costUSD, 0.42);
    QCOMPARE(restarted->lifetime().tokens, 1500);
    QCOMPARE(restarted->lifetime().costUSD, 0.42);
}

// Stores whose files failed to read at the start are held: the Activity log says so, and the
// files stay as they are while the reads fail. Once they read, the totals hold the file's runs and
// those recorded since, and the run a crash left in the file of runs in flight is booked.
void AppModelTest::storesThatFailedToReadAreHeldAndSaidInTheActivityLog()
{
    const QString statsPath = m_env->dataDirectory() + "/stats.json";
    const QString inFlightPath = RunsInFlight::defaultPath();
    QUuid projectId;
    {
        const auto first = makeModel();
        QCOMPARE(first->addProject(projectAt("A", "a")), std::nullopt);
        projectId = first->projects()[0].id;
    }
    const QByteArray stats = storedStats;
    writeFile(statsPath, stats);
    RunRecord crashed = runCutShort(m_clock.wallNow());
    crashed.tokens.total = 700;
    QVERIFY(!RunsInFlight::save(inFlightPath, {RunsInFlight::Run{projectId, crashed}}));
    const QByteArray inFlight = test::fileBytes(inFlightPath);

    const RunRecord finished = succeededRun(m_clock.wallNow());
    const auto said = [](const AppModel &model, const QString &text) {
        int count = 0;
        for (const LogEntry &entry : model.logs())
            count += entry.message.startsWith(text) ? 1 : 0;
        return count;
    };

    std::unique_ptr<AppModel> model;
    {
        const test::FailingOpens failing({"stats.json", "runs-in-flight.json"}, EIO);
        QVERIFY2(failing.active(), "the failing-open library is not preloaded (run the test through ctest)");
        model = makeModel();
        model->server().start(0);
        QCOMPARE(said(*model, "action=lifetime_stats_load outcome=kept reason=read_failed"), 1);
        QCOMPARE(said(*model, "action=runs_in_flight_load outcome=kept reason=read_failed"), 1);

        model->recordLifetimeRun(finished);
        model->recordLifetimeRun(finished);
        QCOMPARE(said(*model, "action=lifetime_stats_save outcome=held reason=Could not save the run statistics to " + statsPath
                                  + ": the stats.json file could not be read"),
                 1);
        QCOMPARE(model->lifetime().runs, 2);
        // A run begins: the file of runs in flight is held too.
        QVERIFY(!startRun(*model, projectId).token.isEmpty());
        QVERIFY(test::waitUntil([&] { return said(*model, "action=runs_in_flight_save outcome=held") == 1; }));
    }
    // (Read once the test itself can open them again.)
    QCOMPARE(test::fileBytes(statsPath), stats);
    QCOMPARE(test::fileBytes(inFlightPath), inFlight);

    model->recordLifetimeRun(finished);
    QCOMPARE(model->lifetime().runs, 10);
    QCOMPARE(model->lifetime().tokens, 930);
    QCOMPARE(LifetimeStats::fromJson(*JSONValue::parse(QByteArrayView(test::fileBytes(statsPath)))), model->lifetime());
    QCOMPARE(said(*model, "action=lifetime_stats_load outcome=merged"), 1);

    m_clock.advance(RunsInFlight::refreshMs);
    Orchestrator *orchestrator = model->orchestratorFor(projectId);
    QVERIFY(test::waitUntil([&] {
        return std::any_of(orchestrator->history().cbegin(), orchestrator->history().cend(),
                           [&](const RunRecord &run) { return run.id == crashed.id; });
    }));
    QCOMPARE(said(*model, "action=runs_in_flight_load outcome=merged runs=1"), 1);
    QVERIFY(test::waitUntil([&] {
        const QByteArray file = test::fileBytes(inFlightPath);
        return !file.contains("CRV-9") && file.contains(orchestrator->running().first()->issue().identifier.toUtf8());
    }));
}

// Runs added to the totals while stats.json does not read outlive a quit before it reads: the
// starts after show them and add their own, and once the file reads it holds them all, once.
void AppModelTest::lifetimeRunsWhileTheFileIsHeldOutliveAQuit()
{
    const QString statsPath = m_env->dataDirectory() + "/stats.json";
    const QByteArray stats = storedStats;
    writeFile(statsPath, stats);
    const RunRecord finished = succeededRun(m_clock.wallNow());
    // One start that adds `runs` runs and quits; gives the totals it showed last.
    const auto startAndQuit = [&](int runs) {
        const auto model = makeModel();
        for (int run = 0; run < runs; ++run)
            model->recordLifetimeRun(finished);
        return model->lifetime();
    };
    {
        const test::FailingOpens failing({"stats.json"}, EIO);
        QVERIFY2(failing.active(), "the failing-open library is not preloaded (run the test through ctest)");
        QCOMPARE(startAndQuit(2).runs, 2);
        const LifetimeStats second = startAndQuit(1); // the first start's, kept, and its own
        QCOMPARE(second.runs, 3);
        QCOMPARE(second.tokens, 30);
    }
    QCOMPARE(test::fileBytes(statsPath), stats);
    for (int start = 0; start < 2; ++start) {
        const LifetimeStats shown = startAndQuit(0);
        QCOMPARE(shown.runs, 10);
        QCOMPARE(shown.succeeded, 8);
        QCOMPARE(shown.tokens, 930);
        QCOMPARE(LifetimeStats::fromJson(*JSONValue::parse(QByteArrayView(test::fileBytes(statsPath)))), shown);
    }
    QCOMPARE(QDir(m_env->dataDirectory()).entryList({"stats-meanwhile*"}), QStringList());
}

void AppModelTest::lifetimeSideFileIsTakenInOnceWhereverACrashCutsTheMergeShort_data()
{
    // Where the start that read stats.json stopped (killed) in its merge.
    QTest::addColumn<QString>("cut");
    QTest::newRow("before the file was written") << "before";
    QTest::newRow("once the file was written, before the side file went") << "between";
    QTest::newRow("after the side file went") << "after";
    QTest::newRow("a side file that does not decode") << "undecodable";
}

// The runs a held start added are kept in a side file; a kill at any point of the merge that
// takes it in leaves the totals the dashboard shows right: the file's 7 runs and the side file's
// 2, never those 2 twice. A side file that does not decode is set aside and said, not dropped.
void AppModelTest::lifetimeSideFileIsTakenInOnceWhereverACrashCutsTheMergeShort()
{
    QFETCH(QString, cut);
    const QString folder = m_env->dataDirectory();
    const QString statsPath = folder + "/stats.json";
    const QByteArray stats = storedStats;
    writeFile(statsPath, stats);
    const RunRecord finished = succeededRun(m_clock.wallNow());
    {
        const test::FailingOpens failing({"stats.json"}, EIO);
        QVERIFY2(failing.active(), "the failing-open library is not preloaded (run the test through ctest)");
        const auto held = makeModel();
        held->recordLifetimeRun(finished);
        held->recordLifetimeRun(finished);
    }
    const auto sideFiles = [&] { return QDir(folder).entryList({"stats-meanwhile*.json"}, QDir::Files); };
    QCOMPARE(sideFiles().size(), 1);
    const QString side = folder + "/" + sideFiles().first();
    const JSONValue sideJson = *JSONValue::parse(QByteArrayView(test::fileBytes(side)));
    const QString token = sideJson.lookup(StoreSideFiles::tokenKey).value_or(JSONValue()).toString();
    QVERIFY(!token.isEmpty());
    LifetimeStats merged = *LifetimeStats::fromJson(*JSONValue::parse(QByteArrayView(stats)));
    merged += *LifetimeStats::fromJson(sideJson);
    qint64 runs = 9;
    if (cut == "between" || cut == "after") {
        // What the merge writes: the totals, naming the side file they took in.
        writeFile(statsPath, merged.toJsonData({token}));
        if (cut == "after")
            QVERIFY(QFile::remove(side));
    } else if (cut == "undecodable") {
        writeFile(side, R"({"runs":2,"succeeded":)");
        runs = 7;
    }

    for (int start = 0; start < 2; ++start) {
        const auto model = makeModel();
        QCOMPARE(model->lifetime().runs, runs);
        QCOMPARE(model->lifetime().tokens, runs == 9 ? 920 : 900);
        QCOMPARE(*LifetimeStats::fromJson(*JSONValue::parse(QByteArrayView(test::fileBytes(statsPath)))), model->lifetime());
        QCOMPARE(sideFiles(), QStringList());
        if (cut == "undecodable" && start == 0) {
            const QStringList aside = QDir(folder).entryList({QFileInfo(side).fileName() + ".unreadable-*"});
            QCOMPARE(aside.size(), 1);
            QCOMPARE(test::fileBytes(folder + "/" + aside.first()), QByteArray(R"({"runs":2,"succeeded":)"));
            bool said = false;
            for (const LogEntry &entry : model->logs())
                said = said || entry.message.startsWith("action=lifetime_stats outcome=side_file_set_aside path=" + folder + "/" + aside.first());
            QVERIFY(said);
        }
    }
}

// A projects.json that fails to read at the start is no removed project: the run a crash cut
// short in one of its projects stays in the file of runs in flight (a second crash in between
// must find it again) and is booked once the file reads, once.
void AppModelTest::runCutShortWaitsForItsProjectToRead()
{
    const Project project = projectAt("A", "a");
    QVERIFY(ProjectsFile::save(ProjectsFile::defaultPath(), {project}, {}).isEmpty());
    RunRecord crashed = runCutShort(m_clock.wallNow());
    QVERIFY(!RunsInFlight::save(RunsInFlight::defaultPath(), {RunsInFlight::Run{project.id, crashed}}));

    QMutex mutex;
    QList<QList<QUuid>> saves; // the runs of each write of the file
    const auto saved = [&] {
        QMutexLocker lock(&mutex);
        return saves;
    };
    std::unique_ptr<AppModel> model;
    {
        const test::FailingOpens failing({"projects.json"}, EMFILE);
        QVERIFY2(failing.active(), "the failing-open library is not preloaded (run the test through ctest)");
        model = makeModel(true, {}, [&](AppModel::Dependencies &deps) {
            deps.saveRunsInFlight = [&](const QString &path, const QList<RunsInFlight::Run> &runs) {
                QMutexLocker lock(&mutex);
                QList<QUuid> ids;
                for (const RunsInFlight::Run &run : runs)
                    ids << run.record.id;
                saves.append(ids);
                return RunsInFlight::save(path, runs);
            };
        });
        QVERIFY(model->projects().isEmpty());
        QVERIFY(test::waitUntil([&] { return !saved().isEmpty(); }));
    }
    QCOMPARE(saved().last(), QList<QUuid>{crashed.id});
    QCOMPARE(RunsInFlight::load(RunsInFlight::defaultPath(), {}).size(), 1);

    m_clock.advance(AppModel::projectsReadAgainMs);
    QCOMPARE(model->projects().size(), 1);
    const QList<RunRecord> history = model->orchestratorFor(project.id)->history();
    QCOMPARE(std::count_if(history.cbegin(), history.cend(), [&](const RunRecord &run) { return run.id == crashed.id; }), 1);
    QVERIFY(test::waitUntil([&] { return saved().last().isEmpty(); }));
    QCOMPARE(RunsInFlight::load(RunsInFlight::defaultPath(), {}).size(), 0);
}

void AppModelTest::servicesForOrchestrators()
{
    const auto model = makeModel();
    Project onHost = projectAt("Host", "host");
    onHost.allowAgentsOnHost = true;
    QVERIFY(!model->addProject(onHost));
    QVERIFY(!model->addProject(projectAt("Boxed", "boxed")));
    const QUuid hostId = model->projects()[0].id;
    const QUuid boxedId = model->projects()[1].id;

    QCOMPARE(model->hostPolicy(hostId), HostSandboxPolicy::all(false));
    QCOMPARE(model->hostPolicy(boxedId), HostSandboxPolicy::all(true));
    // An id no project has gets the restrictive policy, and no hint.
    QCOMPARE(model->hostPolicy(QUuid::createUuid()), HostSandboxPolicy::all(true));
    QVERIFY(model->hostRunHint(boxedId).has_value());
    QVERIFY(!model->hostRunHint(QUuid::createUuid()).has_value());
    QVERIFY(!model->removeProject(hostId));
    QCOMPARE(model->hostPolicy(hostId), HostSandboxPolicy::all(true));

    // A gateway key of spaces is no key, yet counts as a credential for an enabled gateway.
    m_secrets->setGatewayAPIKey("   ");
    QVERIFY(!model->gatewayAPIKey());
    QVERIFY(!model->hasClaudeCredentials());
    GatewaySettings gateway;
    gateway.enabledByDefault = true;
    gateway.baseURL = "https://gw";
    QVERIFY(model->setGatewaySettings(gateway));
    QVERIFY(model->hasClaudeCredentials());

    m_secrets->setVariables({SecretsStore::EnvVar{QUuid::createUuid(), "CORVANE_CLOUDFLARE_TOKEN", "from-vars"},
                             SecretsStore::EnvVar{QUuid::createUuid(), "OTHER", "1"}});
    QCOMPARE(model->globalEnvironment().value("CORVANE_CLOUDFLARE_TOKEN"), "from-vars");
    m_secrets->setCloudflareToken("  \n");
    QCOMPARE(model->globalEnvironment().value("CORVANE_CLOUDFLARE_TOKEN"), "from-vars");
    m_secrets->setCloudflareToken("cf-token\n");
    QCOMPARE(model->globalEnvironment().value("CORVANE_CLOUDFLARE_TOKEN"), "cf-token");
    QCOMPARE(model->globalEnvironment().value("OTHER"), "1");

    model->stopPreviewRoute(QUrl("http://127.0.0.1/"));
    model->stopPreviewRoute(QUrl("http://127.0.0.1:7901/"));
    QCOMPARE(m_services->calls, (QStringList{"preview:7901"}));
}


void AppModelTest::gatewayModelsKeepTheLastGoodList()
{
    test::ScriptedHttpServer gateway;
    gateway.on("GET", "/v1/models",
               {test::ScriptedResponse::jsonText("{\"data\": [{\"id\": \"model-b\"}, {\"id\": \"model-a\"}]}"),
                test::ScriptedResponse::text("down", 500)});
    const auto model = makeModel();
    GatewaySettings settings;
    settings.baseURL = gateway.baseUrl().toString();
    QVERIFY(model->setGatewaySettings(settings));
    m_secrets->setGatewayAPIKey("gw-key-123");
    QSignalSpy changed(model.get(), &AppModel::gatewayModelsChanged);

    QCOMPARE(test::runTask(model->refreshGatewayModels()), std::nullopt);
    QCOMPARE(model->gatewayModels(), (QStringList{"model-a", "model-b"}));
    QCOMPARE(gateway.lastRequest().header("Authorization"), QByteArray("Bearer gw-key-123"));
    QVERIFY(test::runTask(model->refreshGatewayModels()).has_value());
    QCOMPARE(model->gatewayModels(), (QStringList{"model-a", "model-b"}));
    QCOMPARE(changed.size(), 1);
}

namespace {

JSONValue toolCall(int id, const QString &tool, JSONValue arguments)
{
    return JSONValue{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                     {"params", JSONValue{{"name", tool}, {"arguments", std::move(arguments)}}}};
}

// The tool result's "isError" and its text.
std::pair<bool, QString> toolOutcome(const test::RawReply &reply)
{
    const JSONValue json = reply.json();
    const JSONValue content = json.lookupPath(u"result.content").value_or(JSONValue());
    return {json.lookupPath(u"result.isError").value_or(JSONValue(true)).toBool(),
            content.isArray() && !content.toArray().isEmpty()
                ? content.toArray().first().lookup("text").value_or(JSONValue()).toString()
                : QString()};
}

} // namespace

void AppModelTest::toolCallsChangeOnlyTheirProjectsBoard()
{
    const auto model = makeModel();
    model->server().start(0);
    QVERIFY(!model->addProject(projectAt("A", "a")));
    QVERIFY(!model->addProject(projectAt("B", "b")));
    const LiveRun a = startRun(*model, model->projects()[0].id);
    QVERIFY(!a.token.isEmpty());
    Orchestrator *b = model->orchestratorFor(model->projects()[1].id);
    QVERIFY(b->reloadWorkflow());
    a.orchestrator->boardLoadedAt.reset();
    b->boardLoadedAt.reset();

    // A's comments show on A's board, read once for the burst; B's board is not read again.
    auto [failed, text] = toolOutcome(callTools(*model, a.token, toolCall(1, "board_comment", JSONValue{{"body", "progress"}})));
    QVERIFY2(!failed, qPrintable(text));
    std::tie(failed, text) = toolOutcome(callTools(*model, a.token, toolCall(1, "board_comment", JSONValue{{"body", "more"}})));
    QVERIFY2(!failed, qPrintable(text));
    QVERIFY(!a.orchestrator->boardLoadedAt);
    m_clock.advance(AppModel::toolBoardReloadDelayMs);
    QVERIFY(test::waitUntil([&] { return a.orchestrator->boardLoadedAt.has_value(); }));
    a.orchestrator->boardLoadedAt.reset();
    m_clock.advance(AppModel::toolBoardReloadDelayMs);
    QVERIFY(!a.orchestrator->boardLoadedAt);
    QCOMPARE(test::runTask(a.orchestrator->comments(a.issue)).size(), 2);
    QVERIFY(!b->boardLoadedAt);

    // Texts beyond the limits are refused with the error the agent reads; nothing is written.
    struct Oversize
    {
        QString tool;
        JSONValue arguments;
        QString error;
    };
    const QString longBody = QString(CorvaneServer::maxToolBodyBytes / 2, QChar(0x00e9)) + "x"; // 2 bytes each in UTF-8
    const QList<Oversize> oversize{
        {"board_comment", JSONValue{{"body", longBody}}, "argument_too_long: 'body' has 65537 bytes; at most 65536 (64 KiB) are accepted"},
        {"board_create_issue", JSONValue{{"title", QString(CorvaneServer::maxToolTitleLength + 1, 't')}},
         "argument_too_long: 'title' has 1001 characters; at most 1000 are accepted"},
        {"board_create_issue", JSONValue{{"title", "Follow-up"}, {"description", QString(CorvaneServer::maxToolBodyBytes + 1, 'd')}},
         "argument_too_long: 'description' has 65537 bytes; at most 65536 (64 KiB) are accepted"},
    };
    for (const Oversize &call : oversize) {
        std::tie(failed, text) = toolOutcome(callTools(*model, a.token, toolCall(2, call.tool, call.arguments)));
        QVERIFY(failed);
        QCOMPARE(JSONValue::parse(QStringView(text)).value_or(JSONValue()), (JSONValue{{"error", call.error}}));
        QVERIFY(!model->recentToolCalls().first().ok);
    }
    test::runTask(a.orchestrator->loadBoard());
    QCOMPARE(a.orchestrator->boardIssues().size(), 1);
    QCOMPARE(test::runTask(a.orchestrator->comments(a.issue)).size(), 2);

    // At the limits themselves the texts are taken.
    std::tie(failed, text) = toolOutcome(callTools(
        *model, a.token, toolCall(3, "board_create_issue", JSONValue{{"title", QString(CorvaneServer::maxToolTitleLength, 't')},
                                                                     {"description", QString(CorvaneServer::maxToolBodyBytes, 'd')}})));
    QVERIFY2(!failed, qPrintable(text));
}

void AppModelTest::slowToolCallLeavesTheServerAnswering()
{
    const auto model = makeModel();
    model->server().start(0);
    QVERIFY(!model->addProject(projectAt("A", "a")));
    const LiveRun a = startRun(*model, model->projects()[0].id);
    QVERIFY(!a.token.isEmpty());

    // The board write is held, as a slow disk would hold it.
    LocalBoardStore &store = std::dynamic_pointer_cast<LocalTracker>(a.orchestrator->tracker())->store();
    std::atomic<QThread *> writer = nullptr;
    QSemaphore release;
    store.setBeforeReplaceForTesting([&] {
        writer = QThread::currentThread();
        release.tryAcquire(1, 5000);
    });
    const auto restore = qScopeGuard([&] { store.setBeforeReplaceForTesting({}); });

    QTcpSocket caller;
    QByteArray answer;
    connect(&caller, &QTcpSocket::readyRead, [&] { answer += caller.readAll(); });
    caller.connectToHost(QHostAddress::LocalHost, *model->server().port());
    const QByteArray body = toolCall(1, "board_comment", JSONValue{{"body", "slow"}}).jsonData();
    caller.write(test::rawRequest("POST", "/mcp/" + a.token.toUtf8(), {}, body));
    QVERIFY(test::waitUntil([&] { return writer.load() != nullptr; }));
    QVERIFY(writer.load() != QThread::currentThread());

    // Meanwhile the server goes on answering.
    const test::RawReply state = test::rawExchange(
        *model->server().port(),
        {test::rawRequest("GET", "/api/v1/state", {"Authorization: Bearer " + model->server().localToken().toUtf8()})});
    QCOMPARE(state.status(), 200);
    QVERIFY(answer.isEmpty());

    release.release();
    QVERIFY(test::waitUntil([&] { return caller.state() == QAbstractSocket::UnconnectedState; }));
    const test::RawReply reply{answer, true};
    QCOMPARE(reply.status(), 200);
    QCOMPARE(toolOutcome(reply), std::make_pair(false, QString("{\n  \"ok\" : true\n}")));
    QCOMPARE(model->recentToolCalls().size(), 1);
}

void AppModelTest::removedOrReplacedProjectEndsItsToolSessions()
{
    const auto model = makeModel();
    model->server().start(0);
    QVERIFY(!model->addProject(projectAt("Removed", "removed")));
    QVERIFY(!model->addProject(projectAt("Replaced", "replaced")));
    const LiveRun removed = startRun(*model, model->projects()[0].id);
    const LiveRun replaced = startRun(*model, model->projects()[1].id);
    QVERIFY(!removed.token.isEmpty() && !replaced.token.isEmpty());
    const JSONValue list{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}};
    QCOMPARE(callTools(*model, removed.token, list).status(), 200);
    QCOMPARE(callTools(*model, replaced.token, list).status(), 200);

    // The runs are still going when their projects go: their tokens reach nothing from then on.
    QVERIFY(!model->removeProject(model->projects()[0].id));
    QCOMPARE(callTools(*model, removed.token, list).status(), 404);
    QCOMPARE(callTools(*model, replaced.token, list).status(), 200);

    Project moved = model->projects()[0];
    moved.workflowPath = projectAt("Replaced", "replaced-moved").workflowPath;
    QVERIFY(!model->updateProject(moved));
    QCOMPARE(callTools(*model, replaced.token, list).status(), 404);
    const auto answer = callTools(*model, replaced.token, toolCall(2, "board_comment", JSONValue{{"body", "late"}}));
    QCOMPARE(answer.status(), 404);
    QVERIFY(model->recentToolCalls().isEmpty());
}

void AppModelTest::stateDocumentFollowsTheOrchestrators()
{
    const auto model = makeModel();
    model->server().start(0);
    QVERIFY(!model->addProject(projectAt("A", "a")));
    const auto state = [&] {
        return test::rawExchange(*model->server().port(),
                                 {test::rawRequest("GET", "/api/v1/state", {"Authorization: Bearer "
                                                                            + model->server().localToken().toUtf8()})})
            .body();
    };
    const auto read = [](const QByteArray &body, const char *path) {
        const auto document = JSONValue::parse(QByteArrayView(body));
        return document ? document->lookupPath(QString::fromLatin1(path)).value_or(JSONValue()) : JSONValue();
    };
    const QByteArray idle = state();
    QCOMPARE(read(idle, "status"), JSONValue("stopped"));
    QCOMPARE(state(), idle);

    // Each change the orchestrator or one of its runs makes is in the next answer.
    const LiveRun run = startRun(*model, model->projects()[0].id);
    QVERIFY(!run.token.isEmpty());
    const QByteArray running = state();
    QCOMPARE(read(running, "counts.running"), JSONValue(1));
    QCOMPARE(read(running, "running").toArray().first().lookup("issue_identifier"), JSONValue(run.issue.identifier));
    run.orchestrator->runningEntry(run.issue.id)->setLastMessage(QString("Reading the code"));
    QCOMPARE(read(state(), "running").toArray().first().lookup("last_message"), JSONValue("Reading the code"));
    run.orchestrator->setTotals(TokenUsage{1, 2, 3});
    QCOMPARE(read(state(), "codex_totals.total_tokens"), JSONValue(3));

    run.orchestrator->stop();
    const QByteArray stopped = state();
    QCOMPARE(read(stopped, "counts.running"), JSONValue(0));
    QCOMPARE(read(stopped, "status"), JSONValue("stopped"));

    // A project added later is there too, in the aggregate.
    QVERIFY(!model->addProject(projectAt("B", "b")));
    QCOMPARE(read(state(), "projects").toArray().size(), 2);
}

PLINDOR_TEST_MAIN(AppModelTest)
#include "tst_appmodel.moc"

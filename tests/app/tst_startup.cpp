// The built program as a user starts it: the command line, a second start, and quitting while
// an agent runs.
#include "../git/GitTestRepo.h"
#include "app/AppSettings.h"
#include "app/DesktopEntry.h"
#include "app/ProjectsFile.h"
#include "app/RunsInFlight.h"
#include "app/SingleInstance.h"
#include "app/UserDefaults.h"
#include "git/DataDirectory.h"
#include "logging/LogFiles.h"
#include "store/RunHistoryStore.h"
#include "process/LoginShellPath.h"
#include "sandbox/docker/EgressProxy.h"
#include "support/FakeExecutables.h"
#include "support/FifoWatchdog.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"
#include "support/UnusableFile.h"

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <QDirIterator>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <sys/stat.h>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString program = QStringLiteral(PLINDOR_PROGRAM);

// The name the fake agent runs under, so that no other process is ever taken for it.
const QByteArray agentMarker = "plindor-test-agent";

// A running process (not a zombie) whose command line starts with the marker.
bool agentIsRunning(qint64 pid)
{
    const QByteArray stat = test::fileBytes(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0 || stat.mid(nameEnd + 2, 1) == "Z")
        return false;
    return test::fileBytes(QStringLiteral("/proc/%1/cmdline").arg(pid)).startsWith(agentMarker);
}

// The live processes whose command line starts with `command` (its words joined by NUL) and
// that descend from `ancestor`, as /proc tells them now.
QList<qint64> processesBelow(qint64 ancestor, const QByteArray &command)
{
    QHash<qint64, qint64> parents;
    QDirIterator entries(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        bool isPid = false;
        const qint64 pid = entries.next().section(u'/', -1).toLongLong(&isPid);
        if (!isPid)
            continue;
        const QByteArray stat = test::fileBytes(QStringLiteral("/proc/%1/stat").arg(pid));
        const qsizetype nameEnd = stat.lastIndexOf(')');
        if (nameEnd < 0 || stat.mid(nameEnd + 2, 1) == "Z")
            continue;
        parents.insert(pid, stat.mid(nameEnd + 2).split(' ').value(1).toLongLong());
    }
    QList<qint64> found;
    for (auto it = parents.cbegin(); it != parents.cend(); ++it) {
        if (!test::fileBytes(QStringLiteral("/proc/%1/cmdline").arg(it.key())).startsWith(command))
            continue;
        for (qint64 up = it.value(); up > 1; up = parents.value(up, 0)) {
            if (up == ancestor) {
                found << it.key();
                break;
            }
        }
    }
    return found;
}

// Whether `pid` still runs the command it ran when it was found.
bool stillRuns(qint64 pid, const QByteArray &command)
{
    const QByteArray stat = test::fileBytes(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype nameEnd = stat.lastIndexOf(')');
    return nameEnd >= 0 && stat.mid(nameEnd + 2, 1) != "Z"
        && test::fileBytes(QStringLiteral("/proc/%1/cmdline").arg(pid)).startsWith(command);
}

struct Finished
{
    bool inTime = false;
    int exitCode = -1;
    bool crashed = false;
    QByteArray out;
    QByteArray err;
};

// The environment of the program under test: this process's, on the offscreen platform.
QProcessEnvironment offscreen()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

// A first instance that loads and shows its window but starts no work of its own.
QProcessEnvironment testHostEnvironment()
{
    QProcessEnvironment environment = offscreen();
    environment.insert(QStringLiteral("CORVANE_TEST_HOST"), QStringLiteral("1"));
    return environment;
}

// Starts that instance and returns as soon as another start could find it.
bool startUntilItAnswers(QProcess &first)
{
    first.setProcessEnvironment(testHostEnvironment());
    first.start(program, {});
    return first.waitForStarted() && waitUntil([] {
        QLocalSocket probe;
        probe.connectToServer(SingleInstance::defaultSocketPath());
        return probe.waitForConnected(5);
    }, 20000);
}

// "Demo" in `repository`, on a local board, as the only saved project.
Project saveLocalProject(const QString &repository)
{
    writeFile(repository + "/WORKFLOW.md", "---\ntracker:\n  kind: local\n---\nWork.\n");
    Project project;
    project.id = QUuid::createUuid();
    project.name = "Demo";
    project.repoPath = repository;
    project.workflowPath = repository + "/WORKFLOW.md";
    if (!ProjectsFile::save(ProjectsFile::defaultPath(), {project}, {}).isEmpty())
        qFatal("cannot save the projects");
    return project;
}

Finished runToEnd(QProcess &process, int timeoutMs = 30000)
{
    Finished finished;
    finished.inTime = process.waitForFinished(timeoutMs);
    if (!finished.inTime) {
        process.kill();
        process.waitForFinished();
    }
    finished.crashed = process.exitStatus() != QProcess::NormalExit;
    finished.exitCode = finished.crashed ? -1 : process.exitCode();
    finished.out = process.readAllStandardOutput();
    finished.err = process.readAllStandardError();
    return finished;
}

// Starts the program, waits until `loaded` holds for its standard error so far (what the test
// looks for, which comes on the program's own schedule after the start), and ends it with
// SIGTERM; not in time when it did not announce its dashboard within 30 s. The checks that
// follow say what was missing when `loaded` did not hold within 30 s either.
Finished startAndQuit(const std::function<bool(const QByteArray &err)> &loaded,
                      const QProcessEnvironment &environment = offscreen())
{
    QProcess app;
    app.setProcessEnvironment(environment);
    app.start(program, {});
    QByteArray out;
    QByteArray err;
    const auto read = [&] {
        out += app.readAllStandardOutput();
        err += app.readAllStandardError();
    };
    const bool started = app.waitForStarted() && waitUntil([&] {
        read();
        return out.contains("Plindor dashboard: ");
    }, 30000);
    if (!started) {
        app.kill();
        Finished failed = runToEnd(app);
        failed.inTime = false;
        return failed;
    }
    waitUntil([&] {
        read();
        return loaded(err);
    }, 30000);
    app.terminate();
    Finished finished = runToEnd(app);
    finished.out.prepend(out);
    finished.err.prepend(err);
    return finished;
}

// How long a running instance took to greet a start that connected to it, in ms: it greets from
// its event loop, so a GUI thread held up by anything shows as a late greeting. -1: no greeting
// within `timeoutMs`.
qint64 greetingDelay(int timeoutMs = 20000)
{
    QLocalSocket probe;
    QElapsedTimer clock;
    clock.start();
    probe.connectToServer(SingleInstance::defaultSocketPath());
    if (!probe.waitForConnected(timeoutMs))
        return -1;
    if (!probe.waitForReadyRead(timeoutMs))
        return -1;
    const qint64 delay = clock.elapsed();
    probe.abort();
    return delay;
}

} // namespace

class StartupTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void helpAndVersionStartNothing_data();
    void helpAndVersionStartNothing();
    void secondStartHandsOverItsLink();
    void secondOwnerOfTheDataFolderIsRefused_data();
    void secondOwnerOfTheDataFolderIsRefused();
    void terminatedAsSoonAsItAnswersItEndsCleanly();
    void quitEndsTheAgentsOfRuns();
    void quitEndsTheProgramsItWaitsFor_data();
    void quitEndsTheProgramsItWaitsFor();
    void startAfterACrashEndsTheAgentsItLeft();
    void runCutShortByACrashCountsAsAFailedRun();
    void crashCleanupAsksOnlyForThisInstancesLeftovers_data();
    void crashCleanupAsksOnlyForThisInstancesLeftovers();
    void unusableStoresDoNotStopTheStart_data();
    void unusableStoresDoNotStopTheStart();
    void damagedFilesAreSetAsideBeforeAnyWrite_data();
    void damagedFilesAreSetAsideBeforeAnyWrite();
    void filesThatFailToReadAreKept_data();
    void filesThatFailToReadAreKept();
    void temporariesOfCutShortSavesGoAtTheStart();
    void slowLoginProfileNeverStallsTheWindow_data();
    void slowLoginProfileNeverStallsTheWindow();
    void fifoWhereTheStartReadsAFileHangsNothing_data();
    void fifoWhereTheStartReadsAFileHangsNothing();

private:
    // `settings`: more of WORKFLOW.md's front matter.
    void setUpProjectWithStubbornAgents(FakeExecutables &fakes, const QByteArray &settings = {});
    // A project whose repository exists, saved in projects.json; gives its history folder.
    QString saveProject();
    QList<qint64> launchedProcesses(qsizetype count, int timeoutMs);

    std::unique_ptr<TestEnvironment> m_env;
};

void StartupTest::init()
{
    m_env = std::make_unique<TestEnvironment>();
    // Any free port rather than the usual one, which another program may hold.
    UserDefaults().setValue(AppSettings::serverPortKey, 0);
}

void StartupTest::cleanup()
{
    m_env.reset();
}

void StartupTest::helpAndVersionStartNothing_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("expected"); // a pattern the whole of standard output matches

    const QString version = QStringLiteral("Plindor ") + QStringLiteral(PLINDOR_VERSION) + u'\n';
    const QString help = QStringLiteral("Usage: .*plindor \\[options\\] \\[link...\\]\n(.|\n)*--version(.|\n)*"
                                        "link +corvane:// links to open(.|\n)*");
    QTest::newRow("--version") << QStringLiteral("--version") << QRegularExpression::escape(version);
    QTest::newRow("-v") << QStringLiteral("-v") << QRegularExpression::escape(version);
    QTest::newRow("--help") << QStringLiteral("--help") << help;
    QTest::newRow("-h") << QStringLiteral("-h") << help;
    QTest::newRow("help with a link") << QStringLiteral("--help corvane://dashboard") << help;
}

void StartupTest::helpAndVersionStartNothing()
{
    QFETCH(QString, option);
    QFETCH(QString, expected);

    // No display to connect to: starting the application itself would fail.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    process.setProcessEnvironment(environment);
    process.start(program, option.split(u' '));
    const Finished finished = runToEnd(process, 10000);
    QVERIFY(finished.inTime);
    QCOMPARE(finished.exitCode, 0);
    const QString out = QString::fromUtf8(finished.out);
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(expected)).match(out).hasMatch(), qPrintable(out));
    QCOMPARE(finished.err, QByteArray());
    // Nothing of the application was set up: no data, no link handler, no instance listening.
    QVERIFY(!QFileInfo::exists(m_env->dataDirectory()));
    QVERIFY(QDir(m_env->home() + "/.local/share/applications").isEmpty());
    QVERIFY(!QFileInfo::exists(SingleInstance::defaultSocketPath()));
}

void StartupTest::secondStartHandsOverItsLink()
{
    QProcessEnvironment environment = testHostEnvironment();
    QProcess first;
    const auto stopFirst = qScopeGuard([&] {
        if (first.state() != QProcess::NotRunning) {
            first.kill();
            first.waitForFinished();
        }
    });
    QVERIFY(startUntilItAnswers(first));

    struct Case
    {
        QStringList links;
        QByteArray said;
    };
    const QList<Case> cases{
        {{"corvane://agents"}, "Plindor is already running; the link was handed to it.\n"},
        {{"corvane://agents", "corvane://activity"}, "Plindor is already running; the links were handed to it.\n"},
        // The first instance runs on the offscreen platform: it has no window to raise.
        {{}, "Plindor is already running on the offscreen platform; it has no window to bring to the front.\n"},
    };
    for (const Case &start : cases) {
        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(program, start.links);
        const Finished finished = runToEnd(second, 10000);
        QVERIFY(finished.inTime);
        QCOMPARE(finished.exitCode, 0);
        // After whatever the toolkit itself had to say.
        QVERIFY2(finished.err.endsWith(start.said), finished.err.constData());
        QCOMPARE(finished.out, QByteArray());
    }
    QCOMPARE(first.state(), QProcess::Running);

    first.terminate();
    const Finished finished = runToEnd(first);
    QVERIFY(finished.inTime);
    QVERIFY2(!finished.err.contains("raise()"), finished.err.constData());
    // How it ended says where to look when it did not quit cleanly.
    QVERIFY2(finished.exitCode == 0, qPrintable((finished.crashed ? QStringLiteral("ended by a signal")
                                                                  : QStringLiteral("exit %1").arg(finished.exitCode))
                                                + QStringLiteral("; its output ends: ") + QString::fromUtf8(finished.err.right(4000))));
}

void StartupTest::secondOwnerOfTheDataFolderIsRefused_data()
{
    QTest::addColumn<QString>("firstRuntime"); // relative to the test's root
    QTest::addColumn<QString>("secondRuntime");
    QTest::addColumn<QString>("lockFile"); // what stands at the lock file before the first start
    // Past the 107 bytes a socket path may have: the first instance cannot listen at all.
    const QString tooLong = "run/" + QString(120, u'r');
    QTest::newRow("another runtime folder") << "run/first" << "run/second" << "";
    QTest::newRow("a runtime folder too long for the socket") << tooLong << tooLong << "";
    // Once a hang for ever of the second start, and a guard turned off that let it end the first's agents.
    QTest::newRow("a FIFO at the lock file") << "run/first" << "run/second" << "fifo";
    QTest::newRow("a link at the lock file") << "run/first" << "run/second" << "link";
    QTest::newRow("a folder at the lock file") << "run/first" << "run/second" << "folder";
}

// A start that cannot reach the running instance through its socket still finds the data folder
// taken: it says so and ends before it reads or writes anything there.
void StartupTest::secondOwnerOfTheDataFolderIsRefused()
{
    QFETCH(QString, firstRuntime);
    QFETCH(QString, secondRuntime);
    QFETCH(QString, lockFile);
    const QString data = m_env->dataDirectory();
    const Project project = saveLocalProject(m_env->root() + "/project");
    const QString lockPath = data + "/" + QLatin1String(SingleInstance::lockFileName);
    QDir().mkpath(data);
    if (lockFile == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(lockPath).constData(), 0600), 0);
    else if (lockFile == "link")
        QVERIFY(QFile::link(m_env->root() + "/nowhere", lockPath));
    else if (lockFile == "folder")
        QVERIFY(QDir().mkpath(lockPath));

    const auto runtimeIn = [&](QProcessEnvironment environment, const QString &runtime) {
        const QString path = m_env->root() + "/" + runtime;
        QDir().mkpath(path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert("XDG_RUNTIME_DIR", path);
        return environment;
    };
    QProcess first;
    const auto stopFirst = qScopeGuard([&] {
        first.kill();
        first.waitForFinished();
    });
    QProcessEnvironment firstEnvironment = runtimeIn(testHostEnvironment(), firstRuntime);
    firstEnvironment.insert("PLINDOR_REPORT_FIRST_PAINT", "1");
    first.setProcessEnvironment(firstEnvironment);
    first.start(program, {});
    QVERIFY(first.waitForStarted());
    QByteArray said;
    QByteArray shown;
    const QByteArray setAside = "plindor: The data folder's lock file " + lockPath.toUtf8() + " was not a regular file; it was moved to ";
    // Its window painted (what it loads after that is queued behind the paint), and a lock file
    // that was not a regular file said so.
    QVERIFY2(waitUntil([&] {
                 said += first.readAllStandardError();
                 shown += first.readAllStandardOutput();
                 return shown.contains("first paint after ") && (lockFile.isEmpty() || said.contains(setAside));
             }, 30000),
             said.constData());
    if (!lockFile.isEmpty())
        QVERIFY(QFileInfo(lockPath).isFile() && !QFileInfo(lockPath).isSymLink());

    // A run of the first instance's: a second owner would record it as cut short.
    RunRecord run;
    run.issueId = "issue-1";
    run.identifier = "CRV-1";
    run.title = "Fix the login";
    run.startedAt = QDateTime::currentDateTimeUtc().addSecs(-60);
    run.endedAt = run.startedAt;
    run.outcome = RunRecord::Outcome::failed;
    run.error = RunsInFlight::cutShortError();
    QVERIFY(!RunsInFlight::save(RunsInFlight::defaultPath(), {RunsInFlight::Run{project.id, run}}));
    const auto folderState = [&] {
        QStringList state;
        for (const QString &folder : {data, m_env->settingsDirectory(), m_env->logsRoot()}) {
            for (QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); files.hasNext();) {
                const QFileInfo file(files.next());
                state << file.filePath() + " " + QString::number(file.size()) + " "
                        + QString::number(file.lastModified().toMSecsSinceEpoch());
            }
        }
        return state;
    };
    // What the first instance loads after its first paint may still be writing: the picture is
    // taken once its folders have stood still for a second.
    QStringList before = folderState();
    QElapsedTimer still;
    still.start();
    QVERIFY2(waitUntil([&] {
                 const QStringList now = folderState();
                 if (now != before) {
                     before = now;
                     still.restart();
                 }
                 return still.elapsed() >= 1000;
             }, 30000),
             "the first instance's folders kept changing");

    QProcess second;
    second.setProcessEnvironment(runtimeIn(offscreen(), secondRuntime));
    second.start(program, {"corvane://agents"});
    const Finished finished = runToEnd(second, 15000);
    QVERIFY2(finished.inTime, finished.err.constData());
    QCOMPARE(finished.exitCode, 1);
    // What the user can do about it, and nothing of sockets they cannot act on.
    QVERIFY2(finished.err.contains("plindor: Plindor is already running on the data folder " + data.toUtf8() + " (process "
                                   + QByteArray::number(first.processId()) + "), and this start could not reach its window. "
                                   "Close the other Plindor, then start Plindor again."),
             finished.err.constData());
    QVERIFY2(!finished.err.contains(".sock"), finished.err.constData());
    QCOMPARE(folderState(), before);
    QCOMPARE(first.state(), QProcess::Running);

    // Started from a desktop's menu nobody reads the standard error: on a platform that shows
    // windows, the same reason waits in one for the user before the start ends.
    if (!lockFile.isEmpty())
        return;
    QProcess onScreen;
    QProcessEnvironment minimal = runtimeIn(offscreen(), secondRuntime);
    minimal.insert("QT_QPA_PLATFORM", "minimal");
    onScreen.setProcessEnvironment(minimal);
    onScreen.start(program, {});
    QByteArray told;
    QVERIFY(waitUntil([&] {
        told += onScreen.readAllStandardError();
        return told.contains("plindor: Plindor is already running on the data folder ");
    }, 15000));
    QVERIFY2(!onScreen.waitForFinished(1500), told.constData());
    onScreen.kill();
    onScreen.waitForFinished();
    QCOMPARE(folderState(), before);
}

// Whoever sees the instance answer may end it at once, while it still builds its window: the
// request was once fatal then, as no handler was in place yet.
void StartupTest::terminatedAsSoonAsItAnswersItEndsCleanly()
{
    QProcess first;
    QVERIFY(startUntilItAnswers(first));
    first.terminate();
    const Finished finished = runToEnd(first);
    QVERIFY(finished.inTime);
    QVERIFY2(finished.exitCode == 0, finished.err.right(4000).constData());
}

// A project that starts by itself, with one task, and runs its agents on this computer. Each
// agent ignores SIGTERM and starts a child that ignores it too; before that it notes which
// agents and children of the runs before it are still running ("<pid> alive" lines in
// seen.<its pid>), then adds "<its pid> <its child's pid>" to `launches`. Two seconds later it
// says "still working" on its standard error.
void StartupTest::setUpProjectWithStubbornAgents(FakeExecutables &fakes, const QByteArray &settings)
{
    const QString repository = m_env->root() + "/project";
    initRepository(repository);
    writeFile(repository + "/WORKFLOW.md", "---\ntracker:\n  kind: local\nworkspace:\n  root: " + m_env->root().toUtf8()
                                               + "/workspaces\n" + settings + "---\nWork on {{ issue.identifier }}.\n");
    commitWorkflowWithOneIssue(repository);
    Project project;
    project.name = "Demo";
    project.repoPath = repository;
    project.workflowPath = repository + "/WORKFLOW.md";
    project.autoStart = true;
    project.allowAgentsOnHost = true;
    QVERIFY(ProjectsFile::save(ProjectsFile::defaultPath(), {project}, {}).isEmpty());

    const QString marker = QString::fromLatin1(agentMarker);
    const QString launches = FakeExecutables::shellQuote(m_env->root() + "/launches");
    fakes.addScript("claude", "case \" $* \" in *\" --version \"*) echo '1.0.0 (fake)'; exit 0 ;; esac\n"
                              "if [ -f " + launches + " ]; then\n"
                              "  while read agent child; do for p in $agent $child; do\n"
                              "    if grep -q " + marker + " /proc/$p/cmdline 2>/dev/null; then echo \"$p alive\"; fi\n"
                              "  done; done < " + launches + " > " + FakeExecutables::shellQuote(m_env->root()) + "/seen.$$\n"
                              "fi\n"
                              "(trap '' TERM; exec -a " + marker + "-child sleep 600) &\n"
                              "echo \"$$ $!\" >> " + launches + "\n"
                              "trap '' TERM\n"
                              "(sleep 2; echo still working >&2) &\n"
                              "exec -a " + marker + " sleep 600\n");
}

// The agents and children of the runs so far, as each launch noted itself; waits up to
// `timeoutMs` for `count` launches.
QList<qint64> StartupTest::launchedProcesses(qsizetype count, int timeoutMs)
{
    QList<qint64> pids;
    waitUntil([&] {
        pids.clear();
        for (const QByteArray &line : test::fileBytes(m_env->root() + "/launches").split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() != 2)
                continue;
            pids << fields[0].toLongLong() << fields[1].toLongLong();
        }
        return pids.size() >= 2 * count && agentIsRunning(pids[2 * count - 2]) && agentIsRunning(pids[2 * count - 1]);
    }, timeoutMs);
    return pids;
}

void StartupTest::quitEndsTheAgentsOfRuns()
{
    FakeExecutables fakes;
    setUpProjectWithStubbornAgents(fakes);

    QProcess app;
    app.setProcessEnvironment(offscreen());
    app.start(program, {});
    QVERIFY(app.waitForStarted());
    const QList<qint64> agent = launchedProcesses(1, 60000);
    const auto stopAgent = qScopeGuard([&] {
        for (const qint64 pid : agent) {
            if (agentIsRunning(pid))
                ::kill(pid_t(pid), SIGKILL);
        }
    });
    if (agent.size() != 2) {
        app.kill();
        const Finished finished = runToEnd(app);
        QFAIL(qPrintable("the agent did not start:\n" + finished.err + test::fileBytes(projectLogURL("Demo"))));
    }

    app.terminate();
    const Finished finished = runToEnd(app);
    QVERIFY(finished.inTime);
    QCOMPARE(finished.exitCode, 0);
    // Gone before the application was: the agent and what it started.
    QVERIFY(!agentIsRunning(agent[0]));
    QVERIFY(!agentIsRunning(agent[1]));
    QVERIFY(test::fileBytes(projectLogURL("Demo")).contains("issue_identifier=CRV-1 reason=service stopped"));

    // The start told where the dashboard is; on a pipe, without the token, which no file got.
    const QRegularExpression link("^Plindor dashboard: http://127\\.0\\.0\\.1:\\d+/#token=… \\(the token is shown only "
                                  "on a terminal and in the in-app log\\)$",
                                  QRegularExpression::MultilineOption);
    QVERIFY2(link.match(QString::fromUtf8(finished.out)).hasMatch(), finished.out.constData());
    QVERIFY(!QRegularExpression("[0-9a-f]{64}").match(QString::fromUtf8(finished.out + finished.err)).hasMatch());
}

void StartupTest::quitEndsTheProgramsItWaitsFor_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("git blocked on a FIFO") << "git";
    QTest::newRow("a hook that ignores SIGTERM") << "hook";
}

// The programs the application runs for an answer (git, a hook) are ended at quit as the agents
// are, within the same bound: git reading a FIFO where its configuration should be (the start
// asks it for the user's name) would wait for a writer for ever, and a hook that ignores SIGTERM
// would outlive the application, its time-out gone with it.
void StartupTest::quitEndsTheProgramsItWaitsFor()
{
    QFETCH(QString, kind);
    FakeExecutables fakes;
    const QString hookPid = m_env->root() + "/hook.pid";
    setUpProjectWithStubbornAgents(
        fakes, kind == "hook" ? "hooks:\n  after_create: |\n    trap '' TERM\n    echo $$ > " + hookPid.toUtf8()
                                       + "\n    exec -a " + agentMarker + "-hook sleep 600\n"
                                 : QByteArray());
    const QString gitConfig = m_env->home() + "/.gitconfig";
    const QByteArray gitCommand = QByteArrayLiteral("git\0config\0--global\0user.name");
    if (kind == "git")
        QCOMPARE(::mkfifo(QFile::encodeName(gitConfig).constData(), 0600), 0); // after the test's own git
    QList<qint64> stuck;
    const auto release = qScopeGuard([&] {
        for (const qint64 pid : stuck)
            ::kill(pid_t(pid), SIGKILL);
        QFile::remove(gitConfig);
    });

    QProcess app;
    app.setProcessEnvironment(offscreen());
    app.start(program, {});
    QVERIFY(app.waitForStarted());
    const bool waiting = waitUntil([&] {
        if (kind == "git")
            stuck = processesBelow(app.processId(), gitCommand);
        else if (const qint64 pid = test::fileBytes(hookPid).trimmed().toLongLong(); pid > 0 && agentIsRunning(pid))
            stuck = {pid};
        return !stuck.isEmpty();
    }, 60000);
    if (!waiting) {
        app.kill();
        const Finished finished = runToEnd(app);
        QFAIL(qPrintable("the " + kind + " did not start:\n" + finished.err + test::fileBytes(projectLogURL("Demo"))));
    }

    app.terminate();
    const Finished finished = runToEnd(app);
    QVERIFY(finished.inTime);
    QCOMPARE(finished.exitCode, 0);
    for (const qint64 pid : stuck)
        QVERIFY2(!(kind == "git" ? stillRuns(pid, gitCommand) : agentIsRunning(pid)), qPrintable(QString::number(pid)));
}

void StartupTest::startAfterACrashEndsTheAgentsItLeft()
{
    FakeExecutables fakes;
    setUpProjectWithStubbornAgents(fakes);
    QList<qint64> launched;
    const auto stopAgents = qScopeGuard([&] {
        for (const qint64 pid : launched) {
            if (agentIsRunning(pid))
                ::kill(pid_t(pid), SIGKILL);
        }
    });

    QProcess crashed;
    crashed.setProcessEnvironment(offscreen());
    crashed.start(program, {});
    QVERIFY(crashed.waitForStarted());
    launched = launchedProcesses(1, 60000);
    // The agent may note itself before its parent has written it down; a crash in that instant
    // leaves its session unknown to the next start, so the crash comes once the record holds it.
    QVERIFY(waitUntil([&] {
        return test::fileBytes(m_env->dataDirectory() + "/agent-sessions.json")
            .contains("\"session\":" + QByteArray::number(launched.value(0)));
    }, 20000));
    crashed.kill();
    runToEnd(crashed);
    QCOMPARE(launched.size(), 2);
    // Nothing ended them: the crashed instance's agent and its child still run.
    QVERIFY(agentIsRunning(launched[0]));
    QVERIFY(agentIsRunning(launched[1]));

    QProcess restarted;
    restarted.setProcessEnvironment(offscreen());
    restarted.start(program, {});
    QVERIFY(restarted.waitForStarted());
    launched = launchedProcesses(2, 60000);
    const auto stopRestarted = qScopeGuard([&] {
        if (restarted.state() != QProcess::NotRunning) {
            restarted.kill();
            restarted.waitForFinished();
        }
    });
    QVERIFY2(launched.size() == 4, test::fileBytes(projectLogURL("Demo")).right(4000).constData());
    // The new run's agent found nothing of the old one left in the workspace.
    QCOMPARE(test::fileBytes(m_env->root() + "/seen." + QString::number(launched[2])), QByteArray());
    QVERIFY(!agentIsRunning(launched[0]));
    QVERIFY(!agentIsRunning(launched[1]));

    restarted.terminate();
    const Finished finished = runToEnd(restarted);
    QVERIFY(finished.inTime);
    QCOMPARE(finished.exitCode, 0);
    QVERIFY(!agentIsRunning(launched[2]));
    QVERIFY(!agentIsRunning(launched[3]));

    // The run the crash cut short has a record of its own, once; the run the quit stopped has its own.
    const QList<Project> projects = ProjectsFile::load(ProjectsFile::defaultPath(), QDateTime::currentDateTimeUtc()).projects;
    QCOMPARE(projects.size(), 1);
    const QList<RunRecord> runs = RunHistoryStore(RunHistoryStore::projectDirectory(projects.first().id)).loadRuns();
    QCOMPARE(runs.size(), 2); // newest first
    QCOMPARE(runs[0].error, QStringLiteral("service stopped"));
    QCOMPARE(runs[1].identifier, QStringLiteral("CRV-1"));
    QCOMPARE(runs[1].outcome, RunRecord::Outcome::failed);
    QCOMPARE(runs[1].error, RunsInFlight::cutShortError());
    QVERIFY(runs[1].startedAt <= runs[1].endedAt && runs[1].endedAt <= runs[0].startedAt);
}

// The run a crash cut short counts as a failed attempt in every total, once: with one failed
// attempt allowed, its issue is parked before the next start could run it again.
void StartupTest::runCutShortByACrashCountsAsAFailedRun()
{
    FakeExecutables fakes;
    setUpProjectWithStubbornAgents(fakes, "limits:\n  max_attempts_per_issue: 1\n");
    QList<qint64> launched;
    const auto stopAgents = qScopeGuard([&] {
        for (const qint64 pid : launched) {
            if (agentIsRunning(pid))
                ::kill(pid_t(pid), SIGKILL);
        }
    });
    const QString data = m_env->dataDirectory();
    const QString agentLog = agentLogURL("Demo", "CRV-1");

    QProcess crashed;
    crashed.setProcessEnvironment(offscreen());
    crashed.start(program, {});
    QVERIFY(crashed.waitForStarted());
    launched = launchedProcesses(1, 60000);
    QCOMPARE(launched.size(), 2);
    // The crash comes a while after the run began, once the agent has spoken again.
    QVERIFY(waitUntil([&] { return test::fileBytes(agentLog).contains("still working"); }, 20000));
    QVERIFY(waitUntil([&] {
        return test::fileBytes(data + "/agent-sessions.json").contains("\"session\":" + QByteArray::number(launched.value(0)));
    }, 20000));
    const QDateTime lastOutput = QFileInfo(agentLog).lastModified();
    crashed.kill();
    runToEnd(crashed);
    const QByteArray inFlight = test::fileBytes(RunsInFlight::defaultPath());
    QVERIFY(inFlight.contains("CRV-1"));

    const auto startAndQuitOnce = [&](int startups) {
        QProcess app;
        app.setProcessEnvironment(offscreen());
        app.start(program, {});
        // Its project started with the issue parked ...
        const bool started = app.waitForStarted() && waitUntil([&] {
            const QByteArray log = test::fileBytes(projectLogURL("Demo"));
            return log.count("action=startup outcome=completed") == startups && log.contains("action=issue_parked");
        }, 30000);
        // ... and had time to dispatch what it would: a bound for the check that it ran no agent.
        QTest::qWait(2000);
        app.terminate();
        const Finished finished = runToEnd(app);
        return started && finished.inTime && finished.exitCode == 0;
    };
    QVERIFY(startAndQuitOnce(2));
    // Parked: the restart ran no agent for it.
    QCOMPARE(test::fileBytes(m_env->root() + "/launches").count('\n'), 1);
    QVERIFY(test::fileBytes(projectLogURL("Demo")).contains("action=issue_parked issue_id=issue-1 issue_identifier=CRV-1"));

    // A start that ended before it emptied the file leaves the run there: the next one books nothing again.
    writeFile(RunsInFlight::defaultPath(), inFlight);
    QVERIFY(startAndQuitOnce(3));

    const Project project = ProjectsFile::load(ProjectsFile::defaultPath(), QDateTime::currentDateTimeUtc()).projects.value(0);
    const RunHistoryStore history(RunHistoryStore::projectDirectory(project.id));
    const QList<RunRecord> runs = history.loadRuns();
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs[0].error, RunsInFlight::cutShortError());
    // It ended when the crashed instance was last heard from, not when it began.
    QVERIFY(runs[0].startedAt < runs[0].endedAt);
    QVERIFY(runs[0].endedAt.toSecsSinceEpoch() >= lastOutput.toSecsSinceEpoch());

    const JSONValue stats = *JSONValue::parse(QByteArrayView(test::fileBytes(data + "/stats.json")));
    QCOMPARE(stats.lookup("runs")->intValue(), 1);
    QCOMPARE(stats.lookup("failed")->intValue(), 1);
    const GuardrailLedger ledger = GuardrailLedger::fromJson(*history.loadDocument("guardrails.json")).value();
    QCOMPARE(ledger.days.value(GuardrailLedger::dayKey(runs[0].endedAt)).runs, 1);
    QCOMPARE(ledger.failureStreaks.value("issue-1"), 1);
    QCOMPARE(ledger.parked.value("issue-1").attempts, 1);
}

// What the start-up's clean-up after a crash asks of docker, seen through a docker that records
// its calls: the engine tests see it too, but only where an engine runs. It lists this instance's
// agent containers alone, removes what it listed, and removes a running proxy whose script may
// hold the dead process's routes apart from any lease; one of the current script holds none.
void StartupTest::crashCleanupAsksOnlyForThisInstancesLeftovers_data()
{
    QTest::addColumn<QString>("proxyAnswer"); // the proxy's inspect: running, then its version label
    QTest::addColumn<bool>("proxyRemoved");
    QTest::newRow("proxy of an older script") << QStringLiteral("true\t7|corvane-agent:latest|auto|x#-") << true;
    QTest::newRow("proxy of this script") << QStringLiteral("true\t%1|corvane-agent:latest|auto|x#-").arg(EgressProxy::ScriptVersion)
                                          << false;
    QTest::newRow("proxy stopped") << QStringLiteral("false\t7|corvane-agent:latest|auto|x#-") << false;
    QTest::newRow("no proxy") << QString() << false;
}

void StartupTest::crashCleanupAsksOnlyForThisInstancesLeftovers()
{
    QFETCH(QString, proxyAnswer);
    QFETCH(bool, proxyRemoved);
    FakeExecutables fakes;
    QTemporaryDir responses;
    fakes.addShared("docker", "docker-cli", {{"responses", responses.path()}});
    // Where the program looks first, ahead of the machine's own docker.
    QVERIFY(QDir().mkpath(m_env->home() + "/.local/bin"));
    QVERIFY(QFile::link(fakes.pathOf("docker"), m_env->home() + "/.local/bin/docker"));
    const auto answer = [&](const QString &file, const QString &text) { writeFile(responses.path() + "/" + file, text.toUtf8()); };
    answer("info.out", R"({"ServerVersion":"28.2.2","OperatingSystem":"Debian","NCPU":2,"MemTotal":1024})");
    // One agent container a crashed process of this instance left: name, no role, project, issue.
    answer("ps+label=com.corvane.issue.out", "corvane-demo-crv-1-left\t\tDemo\tCRV-1\n");
    if (proxyAnswer.isEmpty()) {
        answer("inspect.err", "Error: No such object: corvane-egress-x");
        answer("inspect.status", "1");
    } else {
        answer("inspect.out", proxyAnswer + "\n");
    }
    const QString repository = m_env->root() + "/project";
    initRepository(repository);
    saveLocalProject(repository);

    const QByteArray stopped = "action=startup_cleanup outcome=stopped reason=left_by_crash issue_identifier=CRV-1 "
                               "container=corvane-demo-crv-1-left";
    const Finished finished = startAndQuit([&](const QByteArray &) { return test::fileBytes(projectLogURL("Demo")).contains(stopped); });
    QVERIFY2(finished.inTime && finished.exitCode == 0, finished.err.right(4000).constData());
    QVERIFY2(test::fileBytes(projectLogURL("Demo")).contains(stopped), test::fileBytes(projectLogURL("Demo")).right(4000).constData());

    QList<QStringList> calls;
    for (const FakeInvocation &invocation : fakes.invocations("docker"))
        calls << invocation.args;
    const QString instance = "label=com.corvane.instance=" + instanceID(m_env->dataDirectory());
    const auto listing = std::find_if(calls.cbegin(), calls.cend(), [](const QStringList &call) {
        return call.value(0) == "ps" && call.contains("label=com.corvane.issue");
    });
    QVERIFY(listing != calls.cend());
    QCOMPARE(listing->mid(listing->size() - 6), (QStringList{"--filter", "label=com.corvane.managed=true", "--filter", instance,
                                                              "--filter", "label=com.corvane.issue"}));
    QVERIFY(calls.indexOf(QStringList{"rm", "-f", "corvane-demo-crv-1-left"}) > calls.indexOf(*listing));
    // Every listing of what the clean-ups remove is this instance's alone.
    for (const QStringList &call : std::as_const(calls)) {
        if (call.value(0) == "ps" && call.contains("label=com.corvane.managed=true"))
            QVERIFY2(call.contains(instance), qPrintable(call.join(' ')));
    }
    const QString proxy = EgressProxy(m_env->dataDirectory(), QProcessEnvironment()).proxyName();
    QVERIFY(calls.contains(QStringList{"inspect", "--format", "{{.State.Running}}\t{{index .Config.Labels \"com.corvane.egress\"}}", proxy}));
    QCOMPARE(calls.contains(QStringList{"rm", "-f", proxy}), proxyRemoved);
    // Nothing of the dead process's routes is handed anywhere: no lease is opened at the start.
    for (const QStringList &call : std::as_const(calls))
        QVERIFY2(call.value(0) != "exec", qPrintable(call.join(' ')));
}

void StartupTest::unusableStoresDoNotStopTheStart_data()
{
    QTest::addColumn<QStringList>("stores"); // relative to the data folder; "history/" names the project's, "settings/" the settings folder
    QTest::addColumn<bool>("fifo");          // else a link to /dev/zero

    const QStringList others{"servers.json", "history/runs.jsonl", "history/signals.json", "stats.json",
                             "agent-sessions.json", "runs-in-flight.json", "settings/Plindor.json"};
    QTest::newRow("projects.json a FIFO") << QStringList{"projects.json"} << true;
    QTest::newRow("projects.json a link to /dev/zero") << QStringList{"projects.json"} << false;
    QTest::newRow("the other stores FIFOs") << others << true;
    QTest::newRow("the other stores links to /dev/zero") << others << false;
}

// A FIFO or a device where a store's file should be neither stops the start nor the quit: the
// store says what is wrong and what stood there is still there (or set aside).
void StartupTest::unusableStoresDoNotStopTheStart()
{
    QFETCH(QStringList, stores);
    QFETCH(bool, fifo);

    const QString data = m_env->dataDirectory();
    QVERIFY(QDir().mkpath(data));
    QString history = data + "/history";
    if (!stores.contains("projects.json")) {
        history = saveProject();
        QVERIFY(!history.isEmpty());
    }
    QStringList paths;
    // Gone after the program: a reader that blocked on a FIFO is let go, so the test ends.
    std::vector<std::unique_ptr<UnusableFile>> unusable;
    for (const QString &store : stores) {
        QString path = data + "/" + store;
        path.replace(data + "/history", history);
        path.replace(data + "/settings", m_env->settingsDirectory());
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile::remove(path);
        unusable.push_back(std::make_unique<UnusableFile>(path, fifo));
        QVERIFY(unusable.back()->made());
        paths << path;
    }

    // What the program said on its standard error and in its log files.
    const auto saidWith = [&](const QByteArray &err) {
        QByteArray said = err;
        for (QDirIterator files(data, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories); files.hasNext();) {
            const QString file = files.next();
            struct stat info;
            if (::lstat(QFile::encodeName(file).constData(), &info) == 0 && S_ISREG(info.st_mode))
                said += test::fileBytes(file);
        }
        return said;
    };
    const auto saidOf = [](const QString &path) { return ("the " + QFileInfo(path).fileName() + " path is not a regular file").toUtf8(); };
    const Finished finished = startAndQuit([&](const QByteArray &err) {
        const QByteArray said = saidWith(err);
        return std::all_of(paths.cbegin(), paths.cend(), [&](const QString &path) { return said.contains(saidOf(path)); });
    });
    QVERIFY2(finished.inTime, qPrintable("the program did not start, or did not end on SIGTERM: " + finished.err));
    QCOMPARE(finished.exitCode, 0);

    // Each store said what it found, and its FIFO or link is still there, perhaps set aside.
    const QByteArray said = saidWith(finished.err);
    for (const QString &path : paths) {
        const QString name = QFileInfo(path).fileName();
        QVERIFY2(said.contains(saidOf(path)), qPrintable(name + ": " + said));
        int kept = 0;
        for (const QFileInfo &entry : QDir(QFileInfo(path).path()).entryInfoList(QDir::System | QDir::AllEntries | QDir::Hidden)) {
            if (entry.fileName().startsWith(name.section('.', 0, 0)) && unusable.front()->isOneAt(entry.filePath()))
                ++kept;
        }
        QVERIFY2(kept == 1, qPrintable(name));
    }
}

void StartupTest::damagedFilesAreSetAsideBeforeAnyWrite_data()
{
    QTest::addColumn<QString>("file"); // "settings" or "stats"
    QTest::addColumn<QByteArray>("bytes"); // PORT stands for a free port
    QTest::addColumn<bool>("readable");

    QTest::newRow("settings after a byte order mark") << "settings" << QByteArray("\xEF\xBB\xBF{\"serverPort\": PORT}") << true;
    QTest::newRow("settings cut short") << "settings" << QByteArray("{\"serverPort\": PORT, \"hostLimits\": {\"max_co") << false;
    QTest::newRow("settings with a trailing comma") << "settings" << QByteArray("{\"serverPort\": PORT,}") << false;
    QTest::newRow("settings with a comment line") << "settings" << QByteArray("// mine\n{\"serverPort\": PORT}") << false;
    QTest::newRow("settings in an array") << "settings" << QByteArray("[{\"serverPort\": PORT}]") << false;
    QTest::newRow("totals cut short") << "stats" << QByteArray("{\"runs\":40,\"succeeded\":3") << false;
}

// A file the program cannot read is set aside, whole, before anything could write a new one, and
// the start says so; one it can read (a byte order mark is no reason to refuse it) is used.
void StartupTest::damagedFilesAreSetAsideBeforeAnyWrite()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, readable);

    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const QByteArray port = QByteArray::number(probe.serverPort());
    probe.close();
    bytes.replace("PORT", port);
    const QString path = file == "settings" ? UserDefaults::defaultFilePath() : m_env->dataDirectory() + "/stats.json";
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    writeFile(path, bytes);

    const QByteArray action = file == "settings" ? "action=settings_load" : "action=lifetime_stats_load";
    const QByteArray backedUp = "plindor: " + action + " outcome=backed_up reason=unreadable_file backup=";
    const Finished finished = startAndQuit([&](const QByteArray &err) { return readable || err.contains(backedUp); });
    QVERIFY2(finished.inTime, qPrintable("the program did not start, or did not end on SIGTERM: " + finished.err));
    QCOMPARE(finished.exitCode, 0);

    const QStringList aside = QDir(QFileInfo(path).path()).entryList({QFileInfo(path).fileName() + ".unreadable-*"});
    if (readable) {
        // The saved port was asked for (another program may have taken it since the probe let it go).
        QVERIFY2(finished.out.contains("Plindor dashboard: http://127.0.0.1:" + port + "/")
                     || finished.out.contains("Plindor: port " + port + " was taken;"),
                 finished.out.constData());
        QVERIFY(aside.isEmpty());
        QCOMPARE(test::fileBytes(path), bytes);
        return;
    }
    QVERIFY2(finished.err.contains(backedUp), finished.err.constData());
    QCOMPARE(aside.size(), 1);
    QCOMPARE(test::fileBytes(QFileInfo(path).path() + "/" + aside.first()), bytes);
}

QString StartupTest::saveProject()
{
    const QString repository = m_env->root() + "/project";
    initRepository(repository);
    return RunHistoryStore::projectDirectory(saveLocalProject(repository).id);
}

void StartupTest::filesThatFailToReadAreKept_data()
{
    QTest::addColumn<int>("error");
    QTest::newRow("I/O error") << EIO;
    QTest::newRow("descriptors used up") << EMFILE;
    QTest::newRow("permission denied") << EACCES;
    QTest::newRow("out of memory") << ENOMEM;
}

// A store whose file fails to open for a reason that passes is not damaged: the start says so, the
// file stays where it is, whole, and nothing is set aside.
void StartupTest::filesThatFailToReadAreKept()
{
    QFETCH(int, error);
    QVERIFY(!saveProject().isEmpty());
    const QString projects = ProjectsFile::defaultPath();
    const QString stats = m_env->dataDirectory() + "/stats.json";
    const QString settings = UserDefaults::defaultFilePath();
    const QString inFlight = m_env->dataDirectory() + "/runs-in-flight.json";
    writeFile(stats, R"({"runs":7,"succeeded":5,"failed":1,"tokens":900,"costUSD":1.5,"agentSeconds":60,"daily":{}})");
    writeFile(inFlight, "[]");
    QVERIFY(UserDefaults().setValue(AppSettings::notificationsEnabledKey, JSONValue(false)));
    QMap<QString, QByteArray> before;
    for (const QString &path : {projects, stats, settings, inFlight})
        before.insert(path, test::fileBytes(path));

    QProcessEnvironment environment = offscreen();
    environment.insert("LD_PRELOAD", PLINDOR_FAILING_OPEN);
    environment.insert("FAILING_OPEN_NAMES", "projects.json:stats.json:Plindor.json:runs-in-flight.json");
    environment.insert("FAILING_OPEN_ERRNO", QString::number(error));
    const QByteArray reason = "reason=read_failed error=" + QByteArray(std::strerror(error));
    const QList<QByteArray> kept = {"plindor: action=projects_load outcome=kept " + reason,
                                    "plindor: action=lifetime_stats_load outcome=kept " + reason,
                                    "plindor: action=settings_load outcome=kept " + reason,
                                    "plindor: action=runs_in_flight_load outcome=kept " + reason};
    const Finished finished = startAndQuit([&](const QByteArray &err) {
        return std::all_of(kept.cbegin(), kept.cend(), [&](const QByteArray &line) { return err.contains(line); });
    }, environment);
    QVERIFY2(finished.inTime, qPrintable("the program did not start, or did not end on SIGTERM: " + finished.err));
    QCOMPARE(finished.exitCode, 0);

    for (const QByteArray &line : kept)
        QVERIFY2(finished.err.contains(line), finished.err.constData());
    QVERIFY2(!finished.err.contains("backed_up"), finished.err.constData());
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        QCOMPARE(test::fileBytes(it.key()), it.value());
        QCOMPARE(QDir(QFileInfo(it.key()).path()).entryList({"*.unreadable-*"}), QStringList());
    }
}

// What saves cut short by a kill left beside each store goes at the next start; names a save
// does not give its temporaries stay.
void StartupTest::temporariesOfCutShortSavesGoAtTheStart()
{
    const QString history = saveProject();
    QVERIFY(!history.isEmpty());
    QVERIFY(QDir().mkpath(history));
    const QString data = m_env->dataDirectory();
    const QString settings = m_env->settingsDirectory();
    auto temporary = [](const QString &folder, const QString &store) {
        return folder + "/." + store + "." + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    };
    const QStringList stale{temporary(data, "projects.json"), temporary(data, "stats.json"), temporary(data, "servers.json"),
                            temporary(data, "agent-sessions.json"), temporary(data, "runs-in-flight.json"),
                            temporary(settings, "Plindor.json"), temporary(history, "runs.jsonl"),
                            temporary(history, "samples.json")};
    const QStringList others{data + "/.projects.json." + QUuid::createUuid().toString(QUuid::WithoutBraces),
                             data + "/.projects.json.tmp", temporary(data, "notes.json"), data + "/projects.json.bak"};
    for (const QString &path : stale + others)
        writeFile(path, "{\"cut\":");

    const Finished finished = startAndQuit([&](const QByteArray &) {
        return std::none_of(stale.cbegin(), stale.cend(), [](const QString &path) { return QFileInfo::exists(path); });
    });
    QVERIFY2(finished.inTime, qPrintable("the program did not start, or did not end on SIGTERM: " + finished.err));
    QCOMPARE(finished.exitCode, 0);
    for (const QString &path : stale)
        QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
    for (const QString &path : others)
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
}

void StartupTest::slowLoginProfileNeverStallsTheWindow_data()
{
    QTest::addColumn<int>("profileSeconds");
    QTest::addColumn<bool>("agentInProfile"); // the project's agent is on the PATH the profile makes
    // Within the read's limit: the run that starts meanwhile finds the agent the profile adds.
    QTest::newRow("3 s profile") << 3 << true;
    // Past it: the read gives up without the window ever having waited for it.
    QTest::newRow("20 s profile") << 20 << false;
}

// A login profile that takes its time once froze the window at every start for as long as it
// took (up to 4 s), a lookup on the GUI thread waiting for the login shell's PATH. The instance
// greets later starts from its event loop: from its first greeting until the read is over, none
// comes late. A lookup that would still wait there stops this (debug) build at once, which the
// exit status shows.
void StartupTest::slowLoginProfileNeverStallsTheWindow()
{
    QFETCH(int, profileSeconds);
    QFETCH(bool, agentInProfile);
    FakeExecutables fakes;
    if (agentInProfile) {
        setUpProjectWithStubbornAgents(fakes);
        fakes.leavePath();
    }
    writeFile(m_env->home() + "/.bash_profile",
              "sleep " + QByteArray::number(profileSeconds) + "\nPATH=\"$PATH:" + fakes.binDirectory().toUtf8() + "\"\n");

    QProcess app;
    const auto stop = qScopeGuard([&] {
        app.kill();
        app.waitForFinished();
    });
    app.setProcessEnvironment(offscreen());
    QElapsedTimer sinceStart;
    sinceStart.start();
    app.start(program, {});
    QVERIFY(app.waitForStarted());
    QVERIFY(waitUntil([] { return greetingDelay(100) >= 0; }, 30000));
    // Past the read's end, whether it answered or gave up.
    const qint64 until = std::min<qint64>(profileSeconds * 1000, LoginShellPathTimeoutMs) + 2000;
    qint64 longest = 0;
    while (sinceStart.elapsed() < until && app.state() == QProcess::Running)
        longest = std::max(longest, greetingDelay());
    QVERIFY2(app.state() == QProcess::Running, app.readAllStandardError().right(4000).constData());
    QVERIFY2(longest >= 0 && longest < 1500, qPrintable(QStringLiteral("the window stood still for %1 ms").arg(longest)));

    if (agentInProfile) {
        const QList<qint64> agents = launchedProcesses(1, 30000);
        QVERIFY2(agents.size() >= 2, app.readAllStandardError().right(4000).constData());
    }
    app.terminate();
    const Finished finished = runToEnd(app);
    QVERIFY(finished.inTime);
    QVERIFY2(!finished.crashed && finished.exitCode == 0, finished.err.right(4000).constData());
}

void StartupTest::fifoWhereTheStartReadsAFileHangsNothing_data()
{
    QTest::addColumn<QString>("file"); // relative to the home folder
    QTest::newRow("the symbol shapes cache") << ".cache/Corvane/symbol-shapes";
    QTest::newRow("the desktop's default applications") << ".config/mimeapps.list";
}

// A FIFO where the start reads a file of its own or of the desktop once hung the start for ever
// with no window: it is passed over, left as it is, and the start goes on.
void StartupTest::fifoWhereTheStartReadsAFileHangsNothing()
{
    QFETCH(QString, file);
    const QString fifo = m_env->home() + "/" + file;
    QVERIFY(QDir().mkpath(QFileInfo(fifo).absolutePath()));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Should the start hang after all, this lets it go on, late enough for the test to see it.
    const FifoWatchdog watchdog(fifo, std::chrono::seconds(40));

    QProcess app;
    const auto stop = qScopeGuard([&] {
        app.kill();
        app.waitForFinished();
    });
    app.setProcessEnvironment(offscreen());
    app.start(program, {});
    QVERIFY(app.waitForStarted());
    QByteArray out;
    QVERIFY2(waitUntil([&] {
        out += app.readAllStandardOutput();
        return out.contains("Plindor dashboard: ");
    }, 30000), app.readAllStandardError().right(4000).constData());
    // What runs after the first paint (the link handler's registration among it) has run once
    // the window answers again.
    QVERIFY(greetingDelay() >= 0);
    const QString desktopFile = m_env->home() + "/.local/share/applications/" + DesktopEntry::fileName;
    QVERIFY(waitUntil([&] { return QFileInfo::exists(desktopFile); }, 20000));
    app.terminate();
    const Finished finished = runToEnd(app);
    QVERIFY(finished.inTime);
    QVERIFY2(!finished.crashed && finished.exitCode == 0, finished.err.right(4000).constData());
    if (file == ".config/mimeapps.list")
        QVERIFY2(finished.err.contains("cannot register the corvane link handler: " + fifo.toUtf8()), finished.err.constData());
    struct stat info{};
    QCOMPARE(::lstat(QFile::encodeName(fifo).constData(), &info), 0);
    QVERIFY(S_ISFIFO(info.st_mode));
}

PLINDOR_TEST_MAIN(StartupTest)
#include "tst_startup.moc"

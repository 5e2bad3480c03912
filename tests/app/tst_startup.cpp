// The built program as a user starts it: the command line, a second start, and quitting while
// an agent runs.
#include "../git/GitTestRepo.h"
#include "app/AppSettings.h"
#include "app/ProjectsFile.h"
#include "app/SingleInstance.h"
#include "app/UserDefaults.h"
#include "logging/LogFiles.h"
#include "support/FakeExecutables.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <csignal>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString program = QStringLiteral(PLINDOR_PROGRAM);

// The name the fake agent runs under, so that no other process is ever taken for it.
const QByteArray agentMarker = "plindor-test-agent";

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A running process (not a zombie) whose command line starts with the marker.
bool agentIsRunning(qint64 pid)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0 || stat.mid(nameEnd + 2, 1) == "Z")
        return false;
    return readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).startsWith(agentMarker);
}

struct Finished
{
    bool inTime = false;
    int exitCode = -1;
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

Finished runToEnd(QProcess &process, int timeoutMs = 30000)
{
    Finished finished;
    finished.inTime = process.waitForFinished(timeoutMs);
    if (!finished.inTime) {
        process.kill();
        process.waitForFinished();
    }
    finished.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    finished.out = process.readAllStandardOutput();
    finished.err = process.readAllStandardError();
    return finished;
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
    void terminatedAsSoonAsItAnswersItEndsCleanly();
    void quitEndsTheAgentsOfRuns();

private:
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
        {{}, "Plindor is already running; its window was brought to the front.\n"},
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
    QVERIFY2(finished.exitCode == 0, finished.err.right(4000).constData());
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

void StartupTest::quitEndsTheAgentsOfRuns()
{
    // A project that starts by itself, with one task, and runs its agents on this computer.
    const QString repository = m_env->root() + "/project";
    initRepository(repository);
    writeFile(repository + "/WORKFLOW.md", "---\ntracker:\n  kind: local\nworkspace:\n  root: " + m_env->root().toUtf8()
                                               + "/workspaces\n---\nWork on {{ issue.identifier }}.\n");
    writeFile(repository + "/.roduvize/board.json",
              "{\"prefix\": \"CRV\", \"next_number\": 2, \"issues\": [{\"id\": \"issue-1\", \"identifier\": \"CRV-1\", "
              "\"title\": \"Fix the login\", \"description\": \"\", \"state\": \"Todo\", \"labels\": [], "
              "\"blocked_by\": [], \"comments\": [], \"created_at\": \"2026-01-01T00:00:00Z\", "
              "\"updated_at\": \"2026-01-01T00:00:00Z\"}]}\n");
    git(repository, {"add", "-A"});
    git(repository, {"commit", "--quiet", "-m", "workflow"});
    Project project;
    project.name = "Demo";
    project.repoPath = repository;
    project.workflowPath = repository + "/WORKFLOW.md";
    project.autoStart = true;
    project.allowAgentsOnHost = true;
    QVERIFY(ProjectsFile::save(ProjectsFile::defaultPath(), {project}, {}).isEmpty());

    // An agent that ignores SIGTERM: only a kill ends it.
    FakeExecutables fakes;
    const QString pidFile = m_env->root() + "/agent.pid";
    fakes.addScript("claude", "case \" $* \" in *\" --version \"*) echo '1.0.0 (fake)'; exit 0 ;; esac\n"
                              "echo $$ > " + FakeExecutables::shellQuote(pidFile) + "\n"
                              "trap '' TERM\n"
                              "exec -a " + QString::fromLatin1(agentMarker) + " sleep 600\n");

    QProcess app;
    app.setProcessEnvironment(offscreen());
    app.start(program, {});
    QVERIFY(app.waitForStarted());
    qint64 agent = 0;
    const bool started = waitUntil([&] {
        agent = readFile(pidFile).trimmed().toLongLong();
        return agent > 0 && agentIsRunning(agent);
    }, 60000);
    const auto stopAgent = qScopeGuard([&] {
        if (agent > 0 && agentIsRunning(agent))
            ::kill(pid_t(agent), SIGKILL);
    });
    if (!started) {
        app.kill();
        const Finished finished = runToEnd(app);
        QFAIL(qPrintable("the agent did not start:\n" + finished.err + readFile(projectLogURL("Demo"))));
    }

    app.terminate();
    const Finished finished = runToEnd(app);
    QVERIFY(finished.inTime);
    QCOMPARE(finished.exitCode, 0);
    // Gone before the application was.
    QVERIFY(!agentIsRunning(agent));
    QVERIFY(readFile(projectLogURL("Demo")).contains("issue_identifier=CRV-1 reason=service stopped"));

    // The start told where the dashboard is; on a pipe, without the token, which no file got.
    const QRegularExpression link("^Plindor dashboard: http://127\\.0\\.0\\.1:\\d+/#token=… \\(the token is shown only "
                                  "on a terminal and in the in-app log\\)$",
                                  QRegularExpression::MultilineOption);
    QVERIFY2(link.match(QString::fromUtf8(finished.out)).hasMatch(), finished.out.constData());
    QVERIFY(!QRegularExpression("[0-9a-f]{64}").match(QString::fromUtf8(finished.out + finished.err)).hasMatch());
}

PLINDOR_TEST_MAIN(StartupTest)
#include "tst_startup.moc"

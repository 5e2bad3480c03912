// The built program as a user starts it: the command line and a second start.
#include "app/AppSettings.h"
#include "app/SingleInstance.h"
#include "app/UserDefaults.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"

#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString program = QStringLiteral(PLINDOR_PROGRAM);

struct Finished
{
    bool inTime = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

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
    // A first instance that loads and shows its window but starts no work of its own.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CORVANE_TEST_HOST"), QStringLiteral("1"));
    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(program, {});
    QVERIFY(first.waitForStarted());
    const auto stopFirst = qScopeGuard([&] {
        if (first.state() != QProcess::NotRunning) {
            first.kill();
            first.waitForFinished();
        }
    });
    QVERIFY(waitUntil([] {
        QLocalSocket probe;
        probe.connectToServer(SingleInstance::defaultSocketPath());
        return probe.waitForConnected(100);
    }, 20000));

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
    QCOMPARE(finished.exitCode, 0);
}

QTEST_GUILESS_MAIN(StartupTest)
#include "tst_startup.moc"

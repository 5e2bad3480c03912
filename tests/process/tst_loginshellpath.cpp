#include "process/ChildEnvironment.h"
#include "process/LoginShell.h"
#include "process/LoginShellPath.h"
#include "process/Run.h"
#include "support/LoginProfile.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QFile>
#include <QTest>
#include <QTimer>

using namespace corvane;

namespace {

QString childPath()
{
    return childEnvironment(LoginEnvironment::knownNow()).value(QStringLiteral("PATH"));
}

// The most memory this process has held so far.
qint64 peakMemoryKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

void writeProgram(const QString &path, const QByteArray &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

} // namespace

class TestLoginShellPath : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { resetLoginShellPath(); }

    // What the profile adds follows the application's own PATH, once each, whatever else the
    // profile prints; a lookup, a run without an environment and the login shell line agree.
    void profileFoldersFollowTheApplicationsPath()
    {
        test::TestEnvironment env;
        const QString own = env.root() + QStringLiteral("/own-bin");
        QVERIFY(QDir().mkpath(own));
        writeProgram(own + QStringLiteral("/only-here"), "#!/bin/sh\necho from-profile-folder\n");
        const QString before = childPath();
        QVERIFY(!findExecutable(QStringLiteral("only-here"), childEnvironment(LoginEnvironment::knownNow())));

        test::LoginProfile profile(env.home(),
                                   "echo 'Welcome back'\nprintf 'PATH=/noise/bin\\n'\n"
                                   "PATH=\"$PATH:" + own.toUtf8() + ":.:relative/bin:/usr/bin:" + own.toUtf8()
                                       + "\"\nexport PATH\necho bye >&2\n");
        // Awaited as a coroutine on this thread awaits it: the first lookup then sees the folder.
        profile.settle();
        QCOMPARE(findExecutable(QStringLiteral("only-here"), childEnvironment(LoginEnvironment::knownNow())), std::optional<QString>(own + QStringLiteral("/only-here")));

        const QString after = childPath();
        QVERIFY2(after.startsWith(before + QLatin1Char(':')), qPrintable(after));
        QVERIFY2(after.endsWith(QLatin1Char(':') + own), qPrintable(after));
        const QStringList entries = after.split(QLatin1Char(':'));
        QCOMPARE(entries.count(own), 1);
        QCOMPARE(entries.count(QStringLiteral("/usr/bin")), 1);
        QVERIFY(!entries.contains(QStringLiteral(".")) && !entries.contains(QStringLiteral("relative/bin")));
        QVERIFY(!entries.contains(QStringLiteral("/noise/bin")));

        const ShellResult ran = test::runTask(run(QStringLiteral("/usr/bin/env"), {QStringLiteral("only-here")}));
        QCOMPARE(ran.stdout, QStringLiteral("from-profile-folder\n"));
    }

    // A profile that fails, says nothing of its PATH or never ends leaves the application's PATH
    // as it is, within the read's time limit, for a waiting coroutine.
    void shellThatFailsOrHangsKeepsThePath_data()
    {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<bool>("hangs"); // else it ends soon, far within its time limit
        QTest::newRow("exits") << QByteArray("PATH=\"$PATH:/from/profile\"\nexit 3\n") << false;
        QTest::newRow("prints half a marker") << QByteArray("PATH=\"$PATH:/from/profile\"\nprintf '\\036login-env-begin\\036PATH=/x'\nexit 0\n") << false;
        QTest::newRow("reads its input") << QByteArray("PATH=\"$PATH:/from/profile\"\nread answer || exit 1\n") << false;
        QTest::newRow("hangs") << QByteArray("PATH=\"$PATH:/from/profile\"\nsleep 60\n") << true;
        QTest::newRow("hangs, ignoring TERM") << QByteArray("trap '' TERM\nPATH=\"$PATH:/from/profile\"\nsleep 60\n") << true;
    }
    void shellThatFailsOrHangsKeepsThePath()
    {
        QFETCH(QByteArray, profile);
        QFETCH(bool, hangs);
        test::TestEnvironment env;
        const QString before = childPath();
        // A short limit where it is reached; a long one where reaching it would be the fault.
        const qint64 limitMs = hangs ? 1500 : 20000;
        QElapsedTimer clock;
        clock.start();
        test::LoginProfile login(env.home(), profile, limitMs);
        login.settle(); // the coroutine's wait ends with the time limit too
        if (hangs)
            QVERIFY2(clock.elapsed() >= limitMs - 100, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(LoginEnvironment::knownNow().pathDirectories(), QStringList());
        QCOMPARE(childPath(), before);
        // A hang ends far below the minute the profile sleeps, an early end far below its limit.
        QVERIFY2(clock.elapsed() < (hangs ? limitMs + 8000 : limitMs - 5000), qPrintable(QString::number(clock.elapsed())));
    }

    // Nothing waits for the first read: while it runs, what is known now (nothing of the profile)
    // is had at once, and a coroutine that awaits the answer lets its thread go on meanwhile and
    // resumes there with it once the profile has answered.
    void nothingWaitsForTheAnswer()
    {
        test::TestEnvironment env;
        test::LoginProfile profile = test::LoginProfile::held(env.home());
        QCOMPARE(LoginEnvironment::knownNow().pathDirectories(), QStringList());
        QVERIFY(!childEnvironment(LoginEnvironment::knownNow()).value("PATH").contains("/from/profile"));

        std::optional<QStringList> seen;
        [](std::optional<QStringList> *seen) -> QCoro::Task<> {
            const LoginEnvironment login = co_await loginEnvironment();
            *seen = login.pathDirectories();
        }(&seen);
        bool ticked = false;
        QTimer::singleShot(0, [&ticked] { ticked = true; });
        QTRY_VERIFY(ticked);
        QVERIFY(!seen);

        profile.answer();
        QTRY_VERIFY_WITH_TIMEOUT(seen.has_value(), 20000);
        QVERIFY2(seen->contains("/from/profile"), qPrintable(seen->join(':')));
    }

    // What the profiles export reaches the application's own lines as "bash -lc" would give it
    // (values with newlines and "=" kept, a launcher's variable the profile changes taken as the
    // profile has it), what the application sets for a child wins, and what bash sets for itself
    // or a bash function is not handed on. None of it is logged.
    void profileExportsReachTheChildren()
    {
        test::TestEnvironment env;
        qputenv("CORVANE_FROM_LAUNCHER", "launcher");
        qputenv("CORVANE_KEPT", "launcher");
        const auto unset = qScopeGuard([] {
            qunsetenv("CORVANE_FROM_LAUNCHER");
            qunsetenv("CORVANE_KEPT");
        });
        static QStringList logged;
        logged.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &message) { logged << message; });
        const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
        test::LoginProfile profile(env.home(),
                                   "sleep 1\nexport GH_TOKEN=ghp-from-profile\nexport DOCKER_HOST=unix:///run/profile.sock\n"
                                   "export HTTPS_PROXY=http://proxy.test:3128\n"
                                   "export CORVANE_LINES=$'one\\ntwo=2'\nexport CORVANE_FROM_LAUNCHER=profile\n"
                                   "export CORVANE_OWN=profile\nnotexported=1\nf() { :; }\nexport -f f\ncd /\n");
        profile.settle();
        const ShellResult ran = test::runTask(runShellLine(
            QStringLiteral("printf '%s|' \"$GH_TOKEN\" \"$DOCKER_HOST\" \"$HTTPS_PROXY\" \"$CORVANE_LINES\" "
                           "\"$CORVANE_FROM_LAUNCHER\" \"$CORVANE_KEPT\" \"${notexported-none}\" \"$PWD\"; "
                           "declare -F f || echo nof"),
            env.root()));
        QCOMPARE(ran.stdout, QStringLiteral("ghp-from-profile|unix:///run/profile.sock|http://proxy.test:3128|one\ntwo=2|"
                                            "profile|launcher|none|%1|nof\n")
                                 .arg(env.root()));
        QCOMPARE(childEnvironment(LoginEnvironment::knownNow(), {{"CORVANE_OWN", "app"}}).value("CORVANE_OWN"), QStringLiteral("app"));
        QCOMPARE(childEnvironment(LoginEnvironment::knownNow()).value("CORVANE_OWN"), QStringLiteral("profile"));
        for (const QString &message : logged)
            QVERIFY2(!message.contains("from-profile") && !message.contains("proxy.test"), qPrintable(message));
    }

    // A profile that prints without end costs a bounded amount of memory, and its PATH still counts.
    void talkativeProfileIsBounded()
    {
        test::TestEnvironment env;
        const qint64 before = peakMemoryKiB();
        test::LoginProfile profile(env.home(), "head -c 300000000 /dev/zero\nPATH=\"$PATH:/from/profile\"\n");
        profile.settle();
        QVERIFY2(LoginEnvironment::knownNow().pathDirectories().contains("/from/profile"), qPrintable(LoginEnvironment::knownNow().pathDirectories().join(':')));
        const qint64 grown = peakMemoryKiB() - before;
        QVERIFY2(grown < 64 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(grown)));
    }

    // Without a read (tests, a lookup before the start) nothing waits and nothing is added; a
    // reset forgets a read and the folders given outright.
    void noReadAddsNothing()
    {
        const QString before = childPath();
        QCOMPARE(LoginEnvironment::knownNow().pathDirectories(), QStringList());
        setLoginShellPathForTesting({QStringLiteral("/given/bin")});
        QCOMPARE(childPath(), before + QStringLiteral(":/given/bin"));
        resetLoginShellPath();
        QCOMPARE(childPath(), before);
    }
};

PLINDOR_TEST_MAIN(TestLoginShellPath)
#include "tst_loginshellpath.moc"

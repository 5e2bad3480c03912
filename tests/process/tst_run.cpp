/*
 * Runs real child processes through run() and checks the ShellResult that comes back: output, exit
 * code, the timed-out mark and how long the answer took. Shell scripts mostly go through
 * runShell(), which blocks until the coroutine is done; tests about the working directory, the
 * environment or the awaiting itself call run() directly. Time limits are tested with shortened
 * ProcessDelays, and the elapsed time is checked from both sides, so that neither an early nor a
 * late end passes.
 */
#include "process/ChildEnvironment.h"
#include "process/Run.h"
#include "support/TestMain.h"
#include "ProcessTestHelpers.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace corvane;

namespace {

const QString sh = QStringLiteral("/bin/sh");

// The defaults give a run without a time limit and without input. The working directory and
// environment are left unset, so run() chooses them.
ShellResult runShell(const QString &script, qint64 timeoutMs = 0, ProcessDelays delays = {},
                     std::optional<QByteArray> input = std::nullopt)
{
    return QCoro::waitFor(run(sh, {QStringLiteral("-c"), script}, std::nullopt, std::nullopt, std::move(input),
                              timeoutMs, delays));
}

} // namespace

class TestRun : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void capturesOutputAndStatus_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");

        QTest::newRow("both streams, untrimmed") << "echo out; echo err >&2; exit 4" << 4 << "out\n" << "err\n";
        QTest::newRow("no output") << "true" << 0 << "" << "";
        // The shell's printf turns \377 into the single byte 0xFF, which UTF-8 never contains; the
        // result holds one replacement character in its place and keeps the text around it.
        QTest::newRow("invalid UTF-8") << "printf 'a\\377b'" << 0 << QStringLiteral("a\uFFFDb") << "";
        // SIGUSR1 is signal 10 on common Linux platforms. The exit code is the bare signal number,
        // not the 128 + 10 = 138 that a shell would report.
        QTest::newRow("ended by a signal") << "kill -USR1 $$" << 10 << "" << "";
    }

    void capturesOutputAndStatus()
    {
        QFETCH(QString, script);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const ShellResult result = runShell(script);
        QCOMPARE(result, (ShellResult{exitCode, out, err, false}));
    }

    void inputIsWrittenThenClosed_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("input");
        QTest::newRow("absent") << std::optional<QByteArray>();
        QTest::newRow("empty") << std::optional<QByteArray>(QByteArray());
        QTest::newRow("small") << std::optional<QByteArray>("hello\n");
        // Larger than a pipe holds: the child echoes while the input is still being written.
        QTest::newRow("4 MiB") << std::optional<QByteArray>(QByteArray(4 * 1024 * 1024, 'z'));
    }

    void inputIsWrittenThenClosed()
    {
        QFETCH(std::optional<QByteArray>, input);
        // cat ends only when its input does, so coming back at all shows that the input was
        // closed, even where none was given. No timeout is set here; an input left open would hang
        // the test.
        const ShellResult result = runShell(QStringLiteral("cat"), 0, {}, input);
        QCOMPARE(result.exitCode, 0);
        // Absent and empty input both have to give empty output. Comparing as UTF-8 loses nothing,
        // since the rows hold ASCII only.
        QCOMPARE(result.stdout.toUtf8(), input.value_or(QByteArray()));
    }

    void inputNeverReadDoesNotHoldTheCaller()
    {
        // The child ignores its input and exits; the unread rest must not block anyone.
        QElapsedTimer timer;
        timer.start();
        // 8 MiB is far more than a pipe holds, so most of it is still unwritten when the child
        // exits. The broken pipe must change neither the exit code nor the return of the call.
        const ShellResult result = runShell(QStringLiteral("exit 0"), 0, {}, QByteArray(8 * 1024 * 1024, 'q'));
        QCOMPARE(result.exitCode, 0);
        QVERIFY(timer.elapsed() < 5000);
    }

    void startFailuresAnswer127_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<std::optional<QString>>("cwd");
        QTest::newRow("missing program") << "/nonexistent/tool" << std::optional<QString>();
        QTest::newRow("not executable") << "/etc/hostname" << std::optional<QString>();
        // The program itself is fine here, so only the directory can make the start fail.
        QTest::newRow("missing working directory") << "/bin/true" << std::optional<QString>("/nonexistent/dir");
    }

    void startFailuresAnswer127()
    {
        QFETCH(QString, executable);
        QFETCH(std::optional<QString>, cwd);
        const ShellResult result = QCoro::waitFor(run(executable, {}, cwd));
        QCOMPARE(result.exitCode, 127);
        QVERIFY(result.stdout.isEmpty());
        // A program may exit with 127 by itself; the prefix on stderr is what marks a start that
        // failed.
        QVERIFY(result.stderr.startsWith(QStringLiteral("launch_failed: ")));
        QVERIFY(!result.timedOut);
    }

    void environmentAndWorkingDirectory()
    {
        QTemporaryDir dir;
        // pwd prints the path with symbolic links resolved, so the expected path has to be
        // resolved as well in case the temporary folder lies behind a link.
        const QString canonical = QFileInfo(dir.path()).canonicalFilePath();
        ShellResult result = QCoro::waitFor(run(QStringLiteral("/bin/pwd"), {}, dir.path()));
        QCOMPARE(result.stdout, canonical + QLatin1Char('\n'));

        // A given environment is passed on exactly, without PATH or TERM added.
        result = QCoro::waitFor(run(QStringLiteral("/usr/bin/env"), {}, std::nullopt,
                                    QMap<QString, QString>{{QStringLiteral("ONLY"), QStringLiteral("this")}}));
        QCOMPARE(result.stdout, QStringLiteral("ONLY=this\n"));

        // Without one the child gets the extended PATH.
        result = QCoro::waitFor(run(QStringLiteral("/usr/bin/env"), {}));
        // The text starts at "PATH=", so the extra directories must come first in the child's
        // PATH, in this order; whatever follows them is not checked.
        const QString expectedPath = QStringLiteral("PATH=") + extraPathDirectories().join(QLatin1Char(':'));
        QVERIFY2(result.stdout.contains(expectedPath), qPrintable(result.stdout));
    }

    void resumesOnTheCallingThread()
    {
        QThread *resumedOn = nullptr;
        // The coroutine reaches resumedOn through the lambda's captures, so the lambda has to
        // outlive it. Keeping it in a named variable until waitFor() returns ensures that.
        auto task = [&]() -> QCoro::Task<> {
            auto finished = run(QStringLiteral("/bin/true"), QStringList());
            co_await finished;
            resumedOn = QThread::currentThread();
        };
        QCoro::waitFor(task());
        QCOMPARE(resumedOn, QThread::currentThread());
    }

    void manyConcurrentRuns()
    {
        auto task = []() -> QCoro::Task<QStringList> {
            // A QCoro task starts running when it is created, so all 40 children are started
            // before the first one is awaited. The results are collected in starting order,
            // whichever child ends first: outputs[7] must be "7\n".
            std::vector<QCoro::Task<ShellResult>> runs;
            for (int i = 0; i < 40; ++i)
                runs.push_back(run(sh, {QStringLiteral("-c"), QStringLiteral("echo %1").arg(i)}));
            QStringList outputs;
            for (auto &r : runs)
                outputs.append((co_await std::move(r)).stdout);
            co_return outputs;
        };
        const QStringList outputs = QCoro::waitFor(task());
        for (int i = 0; i < 40; ++i)
            QCOMPARE(outputs[i], QString::number(i) + QLatin1Char('\n'));
    }

    void timeoutStopsTheChild_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<qint64>("minimumMs");
        QTest::newRow("stops on SIGTERM") << "exec sleep 30" << 15 << qint64(150);
        // SIGKILL follows the injected kill delay.
        QTest::newRow("ignores SIGTERM") << "while :; do sleep 0.05; done" << 9 << qint64(150 + 250);
        // The SIGTERM to the group also ends the grandchildren that hold the pipes, so the
        // answer does not wait for the exit grace.
        QTest::newRow("whole group") << "sleep 30 & sleep 30" << 15 << qint64(150);
    }

    void timeoutStopsTheChild()
    {
        QFETCH(QString, script);
        QFETCH(int, exitCode);
        QFETCH(qint64, minimumMs);
        ProcessDelays delays;
        // The kill follows soon where it is what ends the child; elsewhere it must not overtake
        // a SIGTERM that a busy machine takes a while to deliver.
        delays.timeoutKillMs = exitCode == 9 ? 300 : 20000;
        // Far above the 10 s bound below, so a run that had to sit out the grace because a
        // descendant kept the pipes open would fail.
        delays.exitGraceMs = 60000;
        // The script of the SIGKILL row sets no trap, so the signal has to be ignored from
        // outside, before the child starts. The other rows need SIGTERM to work and leave this
        // empty.
        std::optional<test::TermIgnoredInChildren> ignoring;
        if (exitCode == 9)
            ignoring.emplace();
        QElapsedTimer timer;
        timer.start();
        const ShellResult result = runShell(script, 150, delays);
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY(result.timedOut);
        // For the SIGKILL row the kill is due at 150 + 300 = 450 ms; the minimum of 400 leaves 50
        // ms for timer inaccuracy.
        QVERIFY2(timer.elapsed() >= minimumMs && timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    }

    void noTimeoutWhenZeroOrNegative_data()
    {
        QTest::addColumn<qint64>("timeoutMs");
        QTest::newRow("zero") << qint64(0);
        QTest::newRow("negative") << qint64(-5);
    }

    void noTimeoutWhenZeroOrNegative()
    {
        QFETCH(qint64, timeoutMs);
        // The 0.3 s sleep gives a limit wrongly taken as already expired the time to stop the
        // child before it prints.
        const ShellResult result = runShell(QStringLiteral("sleep 0.3; echo slept"), timeoutMs);
        QCOMPARE(result, (ShellResult{0, QStringLiteral("slept\n"), QString(), false}));
    }

    void childEndingBeforeDeadlineIsNotTimedOut()
    {
        const ShellResult result = runShell(QStringLiteral("echo quick"), 30000);
        QCOMPARE(result, (ShellResult{0, QStringLiteral("quick\n"), QString(), false}));
    }

    void descendantHoldingOutputIsCutOffAfterGrace()
    {
        ProcessDelays delays;
        delays.exitGraceMs = 300;
        QElapsedTimer timer;
        timer.start();
        // The shell exits at once while the sleep still holds its output pipe. The answer carries
        // the shell's own status and earlier output and is not marked as timed out, since no
        // deadline was involved.
        const ShellResult result = runShell(QStringLiteral("echo before; sleep 10 & exit 0"), 0, delays);
        QCOMPARE(result, (ShellResult{0, QStringLiteral("before\n"), QString(), false}));
        // Waiting for the pipe to close would take the full 10 s of the sleep, past the 8 s bound.
        QVERIFY2(timer.elapsed() >= 250 && timer.elapsed() < 8000, qPrintable(QString::number(timer.elapsed())));
    }
};

PLINDOR_TEST_MAIN(TestRun)
#include "tst_run.moc"

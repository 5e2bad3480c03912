/*
 * Checks the fake programs that tests put on PATH in place of real ones: replayed scenarios, shell
 * bodies, long sleeps, parallel runs and shared scripts. A test creates a FakeExecutables,
 * installs a fake under a program's name, starts it as a real child process, then compares its
 * output and exit code, and mostly its recorded invocations too. What the tests share is the PATH
 * of this process, which the fakes' directory leads while the object lives, so a fake has to be
 * started within that scope.
 */
#include "support/FakeExecutables.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane::test;

namespace {

// The defaults are also the result for a program that did not start: an exit code of -1 matches
// none of the codes the tests script.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Blocks the test thread, at most 5 s for the start and 10 s for the end. The input goes in whole,
// whether or not the program reads it.
Run run(const QString &program, const QStringList &args, const QByteArray &input = {})
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForStarted(5000))
        return {};
    process.write(input);
    // Gives the child its end of input; without it a fake that reads to the end would keep
    // waiting.
    process.closeWriteChannel();
    process.waitForFinished(10000);
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

} // namespace

class TestFakeExecutables : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void scenariosReplayInOrderAndRecordEachRun()
    {
        // Taken before the fakes exist, to be compared once the inner block has destroyed them.
        const QByteArray pathBefore = qgetenv("PATH");
        {
            FakeExecutables fakes;
            QVERIFY(qgetenv("PATH").startsWith(fakes.binDirectory().toUtf8() + ':'));
            // Quotes, a dollar sign and backticks would be changed by a shell that expanded them,
            // so they must come out literally.
            fakes.addScenarios("gh", {
                FakeScenario{.stdoutLines = {"it's \"quoted\" $HOME `x`", ""}, .stderrLines = {"warn"},
                             .exitCode = 0, .readStdin = true},
                FakeScenario{.stdoutLines = {"again"}, .exitCode = 3},
            });

            QTemporaryDir workDir;
            QProcess process;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // The value holds an equals sign and a space, so the record has to split name from
            // value at the first equals sign.
            env.insert("FAKE_PROBE", "a=b c");
            process.setProcessEnvironment(env);
            process.setWorkingDirectory(workDir.path());
            process.start("gh", {"api", "a b", "", "--flag='x'"}); // found through PATH
            QVERIFY(process.waitForStarted());
            process.write("line one\nline two");
            process.closeWriteChannel();
            QVERIFY(process.waitForFinished());
            QCOMPARE(process.exitCode(), 0);
            // The second scripted line is empty and still gets its newline, hence two in a row.
            QCOMPARE(process.readAllStandardOutput(), QByteArray("it's \"quoted\" $HOME `x`\n\n"));
            QCOMPARE(process.readAllStandardError(), QByteArray("warn\n"));

            const Run second = run("gh", {"second"});
            QCOMPARE(second.exitCode, 3);
            QCOMPARE(second.out, QByteArray("again\n"));
            QCOMPARE(run("gh", {"third"}).exitCode, 3); // the last scenario repeats

            const QList<FakeInvocation> calls = fakes.invocations("gh");
            QCOMPARE(calls.size(), 3);
            QCOMPARE(calls[0].args, QStringList({"api", "a b", "", "--flag='x'"}));
            QCOMPARE(calls[0].env.value("FAKE_PROBE"), QStringLiteral("a=b c"));
            // The temporary directory may lie behind a symbolic link, so the expected path is
            // resolved before it is compared.
            QCOMPARE(calls[0].cwd, QDir(workDir.path()).canonicalPath());
            QCOMPARE(calls[0].stdinData, QByteArray("line one\nline two"));
            QCOMPARE(calls[1].args, QStringList{"second"});
            QCOMPARE(calls[1].stdinData, QByteArray()); // not read by that scenario
            QCOMPARE(calls[2].args, QStringList{"third"});

            fakes.clearInvocations("gh");
            QVERIFY(fakes.invocations("gh").isEmpty());
            QVERIFY(fakes.invocations("never-installed").isEmpty());
        }
        QCOMPARE(qgetenv("PATH"), pathBefore);
    }

    void scriptBodyTalksLineByLine()
    {
        FakeExecutables fakes;
        fakes.addScript("agent",
                        "echo \"call $fake_call\"\n"
                        "while fake_readline; do echo \"got: $REPLY\"; done\n"
                        "echo \"args: $#\" >&2\n"
                        "exit 7\n");
        // The last piece has no newline: the loop ends after "second", yet the record below holds
        // that piece too.
        const Run result = run(fakes.pathOf("agent"), {"-p"}, "first\nsecond\nunterminated");
        QCOMPARE(result.exitCode, 7);
        QCOMPARE(result.out, QByteArray("call 1\ngot: first\ngot: second\n"));
        QCOMPARE(result.err, QByteArray("args: 1\n"));
        QCOMPARE(fakes.invocations("agent").first().stdinData, QByteArray("first\nsecond\nunterminated"));
    }

    void sleepingFakeEndsAtOnceOnTerminate()
    {
        FakeExecutables fakes;
        fakes.addScenario("docker", FakeScenario{.stdoutLines = {"started"}, .sleepMs = 30000});
        QProcess process;
        process.start("docker", {"run"});
        // Waits for the first output, so that the signal reaches a script that is already running.
        QVERIFY(process.waitForReadyRead(5000));
        QElapsedTimer timer;
        timer.start();
        process.terminate();
        QVERIFY(process.waitForFinished(5000));
        QVERIFY(timer.elapsed() < 5000);
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // 143 is 128 + 15, the shell's code for SIGTERM. Together with NormalExit it shows that
        // the script exited by itself; a process killed by the signal would be reported as
        // CrashExit.
        QCOMPARE(process.exitCode(), 143);
    }

    void parallelRunsGetTheirOwnRecords()
    {
        FakeExecutables fakes;
        fakes.addScenario("claude", FakeScenario{.sleepMs = 50});
        // Held by pointer because a QProcess can be neither copied nor moved.
        std::vector<std::unique_ptr<QProcess>> processes;
        for (int i = 0; i < 6; ++i) {
            processes.push_back(std::make_unique<QProcess>());
            processes.back()->start("claude", {QString::number(i)});
        }
        for (const auto &process : processes)
            QVERIFY(process->waitForFinished(10000));
        QStringList seen;
        for (const FakeInvocation &call : fakes.invocations("claude"))
            seen += call.args;
        // The runs overlap, so their records may come in any order; a lost or overwritten one
        // would still show as a missing number.
        seen.sort();
        QCOMPARE(seen, QStringList({"0", "1", "2", "3", "4", "5"}));
    }

    void sharedScriptGetsItsVariables()
    {
        FakeExecutables fakes;
        // The single quote in the value must survive being handed to the script.
        fakes.addShared("glab", "selftest-echo", {{"greeting", "it's me"}});
        const Run result = run("glab", {"one", "two words"});
        QCOMPARE(result.out, QByteArray("one\ntwo words\ngreeting=it's me\n"));
        QCOMPARE(fakes.invocations("glab").size(), 1);
    }
};

PLINDOR_TEST_MAIN(TestFakeExecutables)
#include "tst_testsupport_fakes.moc"

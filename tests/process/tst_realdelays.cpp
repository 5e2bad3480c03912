// The built-in waits of the process code, each measured once at its real length.
#include "process/LineProcess.h"
#include "process/Run.h"
#include "support/TestMain.h"
#include "ProcessTestHelpers.h"

#include <QElapsedTimer>
#include <QTest>

using namespace corvane;

namespace {

const QString sh = QStringLiteral("/bin/sh");
// The shell prints "ready" only after the trap is set, and the ignored signal is inherited by the
// sleeps it starts. SIGTERM to the group therefore ends nothing, and an exit code of 9 shows that
// SIGKILL did.
const QString ignoreTerm = QStringLiteral("trap '' TERM; echo ready; while :; do sleep 0.05; done");

void verifyElapsed(const QElapsedTimer &timer, qint64 expectedMs)
{
    // Allows 100 ms early and 2 s late: an expected 4000 passes from 3900 up to 5999.
    QVERIFY2(timer.elapsed() >= expectedMs - 100 && timer.elapsed() < expectedMs + 2000,
             qPrintable(QString::number(timer.elapsed())));
}

} // namespace

class TestRealDelays : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void terminateKillsFourSecondsLater()
    {
        LineProcess process(sh, {QStringLiteral("-c"), ignoreTerm}, QDir::tempPath(), {});
        QVERIFY(process.start());
        // Without this wait the SIGTERM could arrive before the trap is set and end the shell with
        // 15 at once.
        QCOMPARE(QCoro::waitFor(process.events().next()), std::optional<LineEvent>(LineEvent::stdoutLine("ready")));
        QElapsedTimer timer;
        timer.start();
        process.terminate();
        QCOMPARE(test::waitForEvents(process.events()), QList<LineEvent>{LineEvent::exit(9)});
        verifyElapsed(timer, 4000);
    }

    void timeoutKillsThreeSecondsAfterTheDeadline()
    {
        test::TermIgnoredInChildren ignoring;
        QElapsedTimer timer;
        timer.start();
        const ShellResult result = QCoro::waitFor(run(sh, {QStringLiteral("-c"), ignoreTerm}, std::nullopt,
                                                      std::nullopt, std::nullopt, 500));
        QCOMPARE(result, (ShellResult{9, QStringLiteral("ready\n"), QString(), true}));
        verifyElapsed(timer, 500 + 3000);
    }

    void answerComesFiveSecondsAfterExitWhenPipesStayOpen()
    {
        QElapsedTimer timer;
        timer.start();
        // The background sleep inherits the output pipe and keeps it open after the shell exits.
        // Its 8 s lie beyond the 7 s upper bound, so an answer that waited for the sleep would
        // fail.
        const ShellResult result = QCoro::waitFor(run(sh, {QStringLiteral("-c"), QStringLiteral("echo out; sleep 8 &")}));
        QCOMPARE(result, (ShellResult{0, QStringLiteral("out\n"), QString(), false}));
        verifyElapsed(timer, 5000);
    }
};

PLINDOR_TEST_MAIN(TestRealDelays)
#include "tst_realdelays.moc"

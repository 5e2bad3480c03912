// A real shell on a real pseudo-terminal.
#include "terminal/PtyProcess.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// One program on its terminal, with everything it printed and how it ended. The handlers hold a
// pointer to this object, so it must stay where it was built.
struct Session
{
    PtyProcess process;
    QByteArray output;
    // Empty until finished is emitted. After that the inner optional is the exit status, or
    // nullopt when a signal ended the program.
    std::optional<std::optional<int>> ended;

    Session()
    {
        QObject::connect(&process, &PtyProcess::output, [this](const QByteArray &bytes) { output += bytes; });
        QObject::connect(&process, &PtyProcess::finished, [this](std::optional<int> status) { ended = status; });
    }

    // Returns nullopt on success and an error text otherwise. The two variables given here are the
    // shell's whole environment; PATH is among them so that scripts find stty, sleep and cut.
    std::optional<QString> start(const QStringList &arguments, std::optional<QString> cwd = std::nullopt,
                                 int columns = 80, int rows = 24)
    {
        return process.start({QStringLiteral("/bin/sh"), arguments, {QStringLiteral("PATH=/usr/bin:/bin"),
                                                                        QStringLiteral("MARK=pty-env")},
                              cwd, columns, rows});
    }
    // Searches all output since the start, so text that came before the call counts and the wait
    // returns at once.
    bool waitFor(const QByteArray &text, int timeoutMs = generousWaitMs)
    {
        return waitUntil([&] { return output.contains(text); }, timeoutMs);
    }
    bool waitEnd(int timeoutMs = generousWaitMs)
    {
        return waitUntil([&] { return ended.has_value(); }, timeoutMs);
    }
};

} // namespace

class PtyProcessTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runsOnATerminalWithExactlyItsEnvironment();
    void exitStatus_data();
    void exitStatus();
    void resizeReachesTheProgram();
    void childLeadsItsOwnGroupAndInheritsNoDescriptor();
    void terminateHangsUpOnTheWholeGroup();
    void unstartableProgramSaysSoOnItsTerminal();
    void droppedRightAfterStartEndsItsProgram();
};

void PtyProcessTest::runsOnATerminalWithExactlyItsEnvironment()
{
    QTemporaryDir dir;
    Session session;
    // The -t tests succeed only if standard input and output are terminals; pwd and env then print
    // the folder and environment for the checks below.
    QCOMPARE(session.start({QStringLiteral("-c"), QStringLiteral("test -t 0 && test -t 1 && echo tty-ok; pwd; env")},
                           dir.path()),
             std::nullopt);
    QVERIFY(session.waitEnd());
    const QString text = QString::fromUtf8(session.output);
    QVERIFY2(text.contains(QStringLiteral("tty-ok")), qPrintable(text));
    QVERIFY(text.contains(dir.path()));
    QVERIFY(text.contains(QStringLiteral("MARK=pty-env")));
    // MARK alone would also be found if the given variables were added to the inherited ones; a
    // missing HOME shows that they replace them.
    QVERIFY2(!text.contains(QStringLiteral("HOME=")), "the child got the app's environment");
    QCOMPARE(*session.ended, std::optional<int>(0));
}

void PtyProcessTest::exitStatus_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<std::optional<int>>("status");
    QTest::newRow("success") << QStringLiteral("exit 0") << std::optional<int>(0);
    QTest::newRow("failure") << QStringLiteral("exit 3") << std::optional<int>(3);
    // The shell kills itself, so it has no exit code and the expected status is an empty optional,
    // not a number.
    QTest::newRow("killed by a signal") << QStringLiteral("kill -9 $$") << std::optional<int>();
    // The shell is gone while a background job still holds the terminal.
    QTest::newRow("background job keeps the terminal") << QStringLiteral("sleep 30 & exit 4") << std::optional<int>(4);
}

void PtyProcessTest::exitStatus()
{
    QFETCH(QString, script);
    QFETCH(std::optional<int>, status);
    Session session;
    QCOMPARE(session.start({QStringLiteral("-c"), script}), std::nullopt);
    QVERIFY(session.waitEnd());
    QCOMPARE(*session.ended, status);
    QVERIFY(!session.process.running());
}

void PtyProcessTest::resizeReachesTheProgram()
{
    Session session;
    // The trap is set before ready is printed, so a resize after that word cannot come too early.
    // A shell runs a trap only once its foreground command has ended, hence the short sleeps in
    // the loop.
    QCOMPARE(session.start({QStringLiteral("-c"),
                            QStringLiteral("stty size; trap 'stty size; exit 0' WINCH; echo ready; while :; do sleep 0.05; done")},
                           std::nullopt, 100, 30),
             std::nullopt);
    QVERIFY(session.waitFor("ready"));
    QVERIFY(session.output.contains("30 100"));
    // stty prints rows before columns: the start at 100 by 30 gave "30 100", and 132 by 43 must
    // give "43 132". The trap then exits, which ends the loop.
    session.process.resize(132, 43);
    QVERIFY(session.waitFor("43 132"));
    QVERIFY(session.waitEnd());
}

void PtyProcessTest::childLeadsItsOwnGroupAndInheritsNoDescriptor()
{
    Session group;
    // Fields 5 and 6 of the stat line are the process group and the session. A leader has its own
    // pid in both, as in pid=4242 4242 4242. $$ stays the shell's pid inside the command
    // substitution.
    QCOMPARE(group.start({QStringLiteral("-c"), QStringLiteral("echo pid=$$ $(cut -d' ' -f5,6 /proc/$$/stat)")}),
             std::nullopt);
    QVERIFY(group.waitEnd());
    const auto match = QRegularExpression(QStringLiteral("pid=(\\d+) (\\d+) (\\d+)")).match(QString::fromUtf8(group.output));
    QVERIFY2(match.hasMatch(), group.output.constData());
    QCOMPARE(match.captured(2), match.captured(1)); // process group
    QCOMPARE(match.captured(3), match.captured(1)); // session

    // A descriptor the app holds without close-on-exec still does not reach the program.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // 0 to 2 are expected in the listing anyway, so a leaked descriptor with one of those numbers
    // would go unnoticed.
    QVERIFY(leaked > 2);
    Session listing;
    // ls is started directly, so no shell can add descriptors of its own. An inherited one would
    // make a fifth entry in the listing.
    QCOMPARE(listing.process.start({QStringLiteral("/bin/ls"), {QStringLiteral("/proc/self/fd")}, {}, std::nullopt, 80, 24}),
             std::nullopt);
    QVERIFY(listing.waitEnd());
    ::close(leaked);
    // ls itself holds 3 for the directory it reads.
    QCOMPARE(QString::fromUtf8(listing.output).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts),
             QStringList({QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
}

void PtyProcessTest::terminateHangsUpOnTheWholeGroup()
{
    QTemporaryDir dir;
    Session session;
    const QString pidFile = dir.filePath(QStringLiteral("child.pid"));
    // Without job control the background sleep stays in the shell's process group. Its pid is
    // written before started is printed, and wait keeps the shell alive until the hang-up.
    QCOMPARE(session.start({QStringLiteral("-c"), QStringLiteral("sleep 60 & echo $! > ") + pidFile +
                                                      QStringLiteral("; echo started; wait")}),
             std::nullopt);
    QVERIFY(session.waitFor("started"));
    QVERIFY(waitUntil([&] { return QFile::exists(pidFile); }));
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const pid_t grandchild = pid_t(file.readAll().trimmed().toLongLong());
    // Unreadable text converts to 0, and kill with pid 0 would ask about the test's own process
    // group.
    QVERIFY(grandchild > 0);
    session.process.terminate();
    QVERIFY(session.waitEnd());
    // Signal 0 delivers nothing and only asks whether the process exists. The sleep is not the
    // test's child and disappears some time after the shell, so this is polled.
    QVERIFY(waitUntil([&] { return ::kill(grandchild, 0) != 0; }));
}

void PtyProcessTest::unstartableProgramSaysSoOnItsTerminal()
{
    Session session;
    // start still reports success here: the failure shows only later, as text on the terminal and
    // exit status 127, which shells also use for a command not found.
    QCOMPARE(session.process.start({QStringLiteral("/nonexistent/shell"), {}, {}, std::nullopt, 80, 24}), std::nullopt);
    QVERIFY(session.waitEnd());
    QVERIFY(session.output.contains("Could not start /nonexistent/shell"));
    QCOMPARE(*session.ended, std::optional<int>(127));
}

// Dropped at once, the child may not have made its own group yet: it must still end, and the
// destructor must not wait for it forever.
void PtyProcessTest::droppedRightAfterStartEndsItsProgram()
{
    // Whether the child has its group yet is a race, so it is tried many times; each process is
    // destroyed at the end of its round. Waiting out every sleep would take 200 × 30 = 6000
    // seconds.
    for (int i = 0; i < 200; ++i) {
        PtyProcess process;
        QCOMPARE(process.start({QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, {}, std::nullopt, 80, 24}),
                 std::nullopt);
    }
}

PLINDOR_TEST_MAIN(PtyProcessTest)
#include "tst_ptyprocess.moc"

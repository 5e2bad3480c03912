/*
 * Exercises the verification round that runs a project's checks in a workspace, from the text kept
 * of one check's output to the log lines of the whole round. Two data-driven tests call checkTail
 * and checkPlacement directly. The others build a RoundFixture, add checks, secrets or a
 * cancellation to its request, and call run(), which blocks until the coroutine has produced its
 * result. The request therefore has to be complete before run(). Assertions look at both the
 * returned results and the lines the fixture gathered in `logs`.
 */
#include "orchestrator/Verification.h"

#include "logging/Redactor.h"
#include "platform/Clock.h"
#include "process/ChildEnvironment.h"
#include "process/LoginShellPath.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;

namespace {

// The timeout is in milliseconds: the default allows two minutes, while a check given 300 is cut
// off after 0.3 seconds.
VerifySettings::Check check(const QString &name, const QString &run, qint64 timeoutMs = 120000)
{
    return {name, run, timeoutMs};
}

struct RoundFixture
{
    // Members are destroyed in reverse order, so the request and its log callback go first, then
    // the list they write to, and the folder last.
    QTemporaryDir temp;
    QStringList logs;
    VerificationRequest request;

    RoundFixture()
    {
        request.manager.root = temp.filePath(QStringLiteral("root"));
        request.manager.workflowDirectory = temp.path();
        request.manager.environment = childEnvironment(LoginEnvironment::knownNow());
        // The checks run in a login shell: a home without a profile keeps the caller's own
        // start-up scripts (and whatever they print) out of the output compared below.
        request.manager.environment.insert(QStringLiteral("HOME"), temp.path());
        // The callback captures `this`, so a fixture must stay where it was built: a copied or
        // moved one would still log into the first. Each line is stored as level, space, text,
        // which is the form the tests compare.
        request.manager.log = [this](LogLevel level, const QString &line) { logs.append(logLevelText(level) + u' ' + line); };
        request.workspace = {request.manager.root + QStringLiteral("/CRV-7"), QStringLiteral("CRV-7"), false};
        // The checks use this folder as their workspace; creating it also creates the manager's
        // root above it.
        QDir().mkpath(request.workspace.path);
        request.issue.id = QStringLiteral("id-7");
        request.issue.identifier = QStringLiteral("CRV-7");
        request.issue.state = QStringLiteral("Human Review");
        request.log = request.manager.log;
    }

    VerificationRound run() { return test::runTask(runVerificationRound(request)); }
};

} // namespace

class TestVerification : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tailJoinsNonBlankStreams_data();
    void tailJoinsNonBlankStreams();
    void placementFollowsTheEffectiveProvider_data();
    void placementFollowsTheEffectiveProvider();
    void everyCheckRunsInOrder();
    void stoppedRunRecordsChecksAsNotRun();
    void roundWithoutChecksPasses();
};

void TestVerification::tailJoinsNonBlankStreams_data()
{
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QString>("tail");
    // The streams are joined with one added line break and nothing is trimmed: "ok\n" plus "\n"
    // plus "boom" leaves an empty line between them.
    QTest::newRow("output with a final break, then error") << "ok\n" << "boom" << "ok\n\nboom";
    // A stream of nothing but white space is dropped along with its separator, while the other
    // keeps its own final break.
    QTest::newRow("blank output") << " \n \n" << "boom\n" << "boom\n";
    QTest::newRow("blank error kept out") << "ok" << "\n" << "ok";
    QTest::newRow("both empty") << "" << "" << "";
    QTest::newRow("secret masked") << "key=s3cr3t-value-123 end" << "" << "key=[redacted] end";
}

void TestVerification::tailJoinsNonBlankStreams()
{
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QString, tail);
    const Redactor redactor{{QStringLiteral("s3cr3t-value-123")}};
    QCOMPARE(checkTail(ShellResult{1, out, err, false}, redactor), tail);
}

void TestVerification::placementFollowsTheEffectiveProvider_data()
{
    QTest::addColumn<std::optional<SandboxProvider>>("provider");
    QTest::addColumn<bool>("dockerBlock");
    QTest::addColumn<bool>("container");
    QTest::newRow("docker") << std::optional(SandboxProvider::docker) << false << true;
    QTest::newRow("unset with a docker block") << std::optional<SandboxProvider>() << true << true;
    QTest::newRow("unset without docker") << std::optional<SandboxProvider>() << false << false;
    // An explicit provider wins over the docker block, which counts only when the provider is
    // unset.
    QTest::newRow("host beats the docker block") << std::optional(SandboxProvider::host) << true << false;
    QTest::newRow("cloudflare") << std::optional(SandboxProvider::cloudflare) << true << false;
}

void TestVerification::placementFollowsTheEffectiveProvider()
{
    QFETCH(std::optional<SandboxProvider>, provider);
    QFETCH(bool, dockerBlock);
    QFETCH(bool, container);
    // Both values are tried so that a placement ignoring the setting and using a fixed value would
    // fail one of the passes.
    for (const bool network : {false, true}) {
        ServiceConfig config;
        config.sandbox.provider = provider;
        config.docker.enabled = dockerBlock;
        config.verify.network = network;
        const auto placement = checkPlacement(config);
        QCOMPARE(placement.has_value(), container);
        if (placement)
            QCOMPARE(placement->network, network);
    }
}

void TestVerification::everyCheckRunsInOrder()
{
    RoundFixture f;
    f.request.secretValues = {QStringLiteral("hunter2-hunter2")};
    // The three checks cover a pass, a failure and a timeout. The first prints the variable that
    // carries its own name, the second has a line break in its name and a secret in its output,
    // and the third uses exec so that sleep takes the place of the shell instead of running as its
    // child.
    f.request.config.verify.checks = {
        check(QStringLiteral("build"), QStringLiteral("echo \"built for $RODUVIZE_CHECK\"")),
        check(QStringLiteral("li\nnt"), QStringLiteral("echo 'token hunter2-hunter2'; echo bad >&2; exit 1")),
        check(QStringLiteral("slow"), QStringLiteral("exec sleep 30"), 300),
    };
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const VerificationRound round = f.run();

    QCOMPARE(round.results.size(), 3);
    const CheckResult &build = round.results[0];
    QVERIFY(build.passed);
    QCOMPARE(build.exitCode, 0);
    QCOMPARE(build.tail, QStringLiteral("built for build\n"));
    const CheckResult &lint = round.results[1];
    QCOMPARE(lint.name, QStringLiteral("li\nnt"));
    QVERIFY(!lint.passed);
    QCOMPARE(lint.exitCode, 1);
    // Redaction reaches the joined text: "token [redacted]\n", the added break, then "bad\n" from
    // the error stream.
    QCOMPARE(lint.tail, QStringLiteral("token [redacted]\n\nbad\n"));
    const CheckResult &slow = round.results[2];
    QVERIFY(!slow.passed);
    QVERIFY(slow.timedOut);
    QVERIFY(slow.seconds >= 0.3);
    QVERIFY(round.at >= before.addSecs(-1));

    // The trailing space keeps longer action names out of the filter. The line break in the second
    // check's name is shown as a symbol here, so the entry stays on one line, while the result
    // above keeps the raw name.
    QCOMPARE(f.logs.filter(QStringLiteral("action=verify ")),
             QStringList({QStringLiteral("info action=verify outcome=started issue_identifier=CRV-7 checks=3"),
                          QStringLiteral("warning action=verify outcome=failed issue_identifier=CRV-7 failed=li \u23CE nt,slow")}));
    // One start for each check: the failure of the second did not keep the third from running.
    QCOMPARE(f.logs.filter(QStringLiteral("action=hook_start")).size(), 3);
}

void TestVerification::stoppedRunRecordsChecksAsNotRun()
{
    RoundFixture f;
    f.request.config.verify.checks = {check(QStringLiteral("a"), QStringLiteral("touch ran-a")),
                                      check(QStringLiteral("b"), QStringLiteral("touch ran-b"))};
    // Cancelled before the round begins, so no check may start, yet each still has to appear in
    // the results.
    f.request.cancel.cancel();
    const VerificationRound round = f.run();
    QCOMPARE(round.results.size(), 2);
    for (const CheckResult &result : round.results) {
        // The expected name is taken from the result itself, so this compares the other fields;
        // the names are confirmed by `failed=a,b` in the log line below.
        QCOMPARE(result, (CheckResult{result.name, false, -1, false, 0, QStringLiteral("not run: the attempt was stopped")}));
    }
    QVERIFY(!QFile::exists(f.request.workspace.path + QStringLiteral("/ran-a")));
    QVERIFY(f.logs.filter(QStringLiteral("action=hook_start")).isEmpty());
    QVERIFY(f.logs.contains(QStringLiteral("warning action=verify outcome=failed issue_identifier=CRV-7 failed=a,b")));
}

// An empty list of checks counts as passed, and the log writes "-" where the failed names would
// stand.
void TestVerification::roundWithoutChecksPasses()
{
    RoundFixture f;
    const VerificationRound round = f.run();
    QVERIFY(round.results.isEmpty());
    QVERIFY(f.logs.contains(QStringLiteral("info action=verify outcome=passed issue_identifier=CRV-7 failed=-")));
}

// The class with Q_OBJECT is defined in a .cpp file, so its generated moc code has to be included
// after it.
PLINDOR_TEST_MAIN(TestVerification)
#include "tst_verification.moc"

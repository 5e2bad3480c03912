/*
 * Drives one issue through a worker attempt that goes wrong, stops early or is stopped, and checks
 * what is left behind. A test writes a project and a scripted agent into a temporary setting,
 * starts the run, then reads the recorded run, the host's log lines and the board. The setup must
 * be complete before the run starts, since the attempt reads the hooks, limits and turn scripts
 * from it. A marker file touched by after_run shows whether the finishing steps ran.
 */
#include "WorkerRunFixture.h"

#include "orchestrator/LinkedTaskRecord.h"
#include "support/TestMain.h"

#include <QTest>

using namespace corvane;
using namespace corvane::test;

// Qt Test pairs a slot with the slot of the same name plus "_data" and runs it once per row. Each
// test body creates its own fixture, so rows share neither a board nor a history.
class TestWorkerFailures : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void failedAttempts_data();
    void failedAttempts();
    void normalEndings_data();
    void normalEndings();
    void linkedWaitEndsTheAttempt();
    void stoppedRunIsRecordedOnce();
};

// Attempts that end with an error: where it happened decides whether finishing (after_run,
// delivery) still runs.
void TestWorkerFailures::failedAttempts_data()
{
    QTest::addColumn<QString>("frontMatter");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<bool>("rootIsFile");
    QTest::addColumn<QString>("error");
    QTest::addColumn<RunRecord::Outcome>("outcome");
    QTest::addColumn<bool>("finished");

    const QString body = QStringLiteral("Work on {{ issue.identifier }}.");
    const QString oneTurn = agentTurn(1);
    // This row sets rootIsFile, which puts a plain file where the workspaces folder belongs. No
    // workspace can be made there, and after_run has nothing to finish.
    QTest::newRow("workspace error") << QString() << body << oneTurn << true << "workspace error: "
                                     << RunRecord::Outcome::failed << false;
    // The leading spaces matter: the line lands directly under after_run and becomes a second key
    // of the hooks block. A failing before_run ends the attempt without after_run, unlike the rows
    // below, where before_run was passed.
    QTest::newRow("before_run fails") << "  before_run: exit 3\n" << body << oneTurn << false
                                      << "before_run hook error: " << RunRecord::Outcome::failed << false;
    QTest::newRow("agent cannot start") << "claude:\n  command: missing-agent-xyz\n" << body << oneTurn << false
                                        << "agent session startup error: " << RunRecord::Outcome::failed << true;
    QTest::newRow("bad template") << QString() << "{{ nope }}" << oneTurn << false
                                  << "prompt error: template_render_error: " << RunRecord::Outcome::failed << true;
    QTest::newRow("turn error") << QString() << body << "@turn\nerr dying\nexit 3\n" << false
                                << "agent turn error: port_exit" << RunRecord::Outcome::failed << true;
    // The agent reads the turn and then says nothing, so the 300 ms limit is what ends it. The
    // outcome is timedOut rather than failed, while after_run still runs.
    QTest::newRow("time-out") << "runner: claude_code\ncodex:\n  turn_timeout_ms: 300\n" << body << "@turn\nsilence\n" << false
                              << "agent turn error: turn_timeout" << RunRecord::Outcome::timedOut << true;
}

void TestWorkerFailures::failedAttempts()
{
    QFETCH(QString, frontMatter);
    QFETCH(QString, body);
    QFETCH(QString, scenario);
    QFETCH(bool, rootIsFile);
    QFETCH(QString, error);
    QFETCH(RunRecord::Outcome, outcome);
    QFETCH(bool, finished);

    WorkerRunFixture f;
    // after_run leaves a marker, so the test sees whether the attempt was finished. A row's
    // own lines that begin with spaces belong to the hooks block.
    const QString marker = f.env.root() + "/after-run-ran";
    const bool hookLines = frontMatter.startsWith(u' ');
    f.writeProject("hooks:\n  after_run: touch " + marker + "\n" + (hookLines ? frontMatter : QString())
                       + (hookLines ? QString() : frontMatter),
                   body);
    if (rootIsFile)
        writeFile(f.env.root() + "/workspaces", "not a folder");
    f.installAgent(scenario);
    QVERIFY(f.runOnce());

    const RunRecord run = f.lastRun();
    // Rows hold just the beginning of the error, because what follows can depend on the machine,
    // such as a path. On a mismatch the full text is printed, or "(none)" when the run has no
    // error.
    QVERIFY2(run.error && run.error->startsWith(error), qPrintable(run.error.value_or("(none)")));
    QCOMPARE(run.outcome, outcome);
    // The marker must exist exactly when the row expects finishing, so a hook that runs too often
    // fails the test as surely as one that is skipped.
    QCOMPARE(QFile::exists(marker), finished);
    QCOMPARE(f.orchestrator->history().size(), 1);
    QCOMPARE(f.host.logsMatching("action=worker_exit outcome=").size(), 1);
    // Every failure but a rejected credential leaves the issue to the retry queue.
    QCOMPARE(f.host.notifications.filter("CRV-1 failed").size(), 1);
}

// Attempts that end without an error after the agent's turn.
void TestWorkerFailures::normalEndings_data()
{
    QTest::addColumn<QString>("frontMatter");
    QTest::addColumn<QString>("turnScript");
    QTest::addColumn<qint64>("turns");
    QTest::addColumn<QString>("state");

    // Overwrites the board with one that has no issues while the turn is running. The path is
    // relative to the agent's workspace, which lies two levels below the fixture's root.
    const QString emptyBoard = QStringLiteral("printf '{\"prefix\":\"CRV\",\"next_number\":2,\"issues\":[]}' > ../../project/.roduvize/board.json");
    // The check would fail if it ran, so a successful run without checks proves that it was
    // skipped. The empty state tells the test not to look for the issue, which is gone from the
    // board.
    QTest::newRow("issue vanishes") << "verify:\n  checks:\n    - run: exit 1\n" << emptyBoard << qint64(1) << QString();
    QTest::newRow("max_turns reached") << "agent:\n  max_turns: 1\n" << QStringLiteral("true") << qint64(1) << "Todo";
    QTest::newRow("daily limit") << "limits:\n  daily_token_budget: 10\n" << QStringLiteral("true") << qint64(1)
                                 << "Todo";
    // The sed expression allows an optional space on either side of the colon, so it does not
    // depend on how the board file is formatted. The failing check again shows that no check ran.
    QTest::newRow("terminal state skips the checks") << "verify:\n  checks:\n    - run: exit 1\n"
                                                     << QStringLiteral("sed -i -E 's/\"state\" ?: ?\"[^\"]*\"/\"state\" : \"Done\"/' ../../project/.roduvize/board.json")
                                                     << qint64(1) << "Done";
}

void TestWorkerFailures::normalEndings()
{
    QFETCH(QString, frontMatter);
    QFETCH(QString, turnScript);
    QFETCH(qint64, turns);
    QFETCH(QString, state);

    WorkerRunFixture f;
    f.writeProject(frontMatter);
    // Two turns are scripted although the rows expect one. A run that wrongly went on would find
    // an answer and show up as 2 in both the turn count and the agent's inputs.
    f.installAgent(agentTurn(1) + agentTurn(2));
    f.writeTurn(1, turnScript);
    QVERIFY(f.runOnce());

    const RunRecord run = f.lastRun();
    QCOMPARE(run.outcome, RunRecord::Outcome::succeeded);
    QVERIFY(!run.error);
    QCOMPARE(run.turns, turns);
    QVERIFY(!run.checks);
    // The space after "verify" keeps the search on that action and off longer names such as
    // verify_fix_turn.
    QVERIFY(f.host.logsMatching("action=verify ").isEmpty());
    QCOMPARE(f.agentInputs().size(), int(turns));
    if (!state.isEmpty())
        QCOMPARE(f.boardIssue().lookup("state")->toString(), state);
    QVERIFY(f.boardComments().isEmpty());
}

// A wait on a linked task that is recorded during a turn ends the attempt after that turn, as a
// success, even though the agent has a second turn ready.
void TestWorkerFailures::linkedWaitEndsTheAttempt()
{
    WorkerRunFixture f;
    f.writeProject(QString());
    f.installAgent(agentTurn(1) + agentTurn(2));
    // The turn lasts until the test has recorded the wait.
    f.writeTurn(1, "while [ ! -f ../../go ]; do sleep 0.1; done");
    QVERIFY(f.startUntilTheTurnRuns());
    LinkedTaskRecord record;
    record.toProject = QStringLiteral("api");
    record.toIdentifier = QStringLiteral("API-3");
    f.orchestrator->setLinkedWaits({{QStringLiteral("issue-1"), {record}}});
    // Releases the turn, so it has to come after setLinkedWaits. The other way round, the turn
    // could end before the wait is known and the run would go on to turn 2.
    writeFile(f.env.root() + "/go", "");
    QVERIFY(waitUntil([&] { return !f.orchestrator->history().isEmpty(); }, 60000));

    QCOMPARE(f.lastRun().outcome, RunRecord::Outcome::succeeded);
    QCOMPARE(f.lastRun().turns, qint64(1));
    QCOMPARE(f.host.logsMatching("action=linked_task"),
             QStringList({"info action=linked_task outcome=waiting issue_identifier=CRV-1 on=api API-3"}));
}

void TestWorkerFailures::stoppedRunIsRecordedOnce()
{
    WorkerRunFixture f;
    const QString marker = f.env.root() + "/after-run-ran";
    f.writeProject("hooks:\n  after_run: touch " + marker + "\n");
    f.installAgent(QStringLiteral("@turn\nsilence\n"));
    QVERIFY(f.startUntilTheTurnRuns());
    // The scripted agent stays silent, so this call is what ends the run.
    f.orchestrator->stopRun(QStringLiteral("issue-1"));
    // The stopped attempt still finishes (after_run runs); its own exit is then stale.
    QVERIFY(waitUntil([&] { return QFile::exists(marker); }, 60000));
    // Both conditions are needed: the record must be in the history and the entry gone from the
    // running list before the count below means anything.
    QVERIFY2(waitUntil([&] { return !f.orchestrator->history().isEmpty() && f.orchestrator->running().isEmpty(); }, 60000),
             "the stopped run was not recorded");
    QTest::qWait(200); // a bound: a second record of the stale exit would come about now
    QCOMPARE(f.orchestrator->history().size(), 1);
    QCOMPARE(f.lastRun().outcome, RunRecord::Outcome::canceled);
    // The stop has already recorded the run as canceled, so the worker's own exit must not be
    // logged as a second ending.
    QVERIFY(f.host.logsMatching("action=worker_exit").isEmpty());
}

// The class with Q_OBJECT lives in this .cpp file, so its generated .moc file has to be included
// after it; otherwise the meta-object code is missing when linking.
PLINDOR_TEST_MAIN(TestWorkerFailures)
#include "tst_workerfailures.moc"

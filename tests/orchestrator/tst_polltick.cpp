#include "OrchestratorFixture.h"

#include "process/LiveSessions.h"
#include "support/TestMain.h"

#include <QSignalSpy>

using namespace corvane;
using namespace corvane::test;

class TestPollTick : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tickRunsItsStepsInOrder();
    void pausedTickSkipsSignalsAndDispatch();
    void startWaitsWhileLeftoversAreEnded();
    void scheduleTickKeepsOnlyTheLastRequest();
    void refreshIsCoalescedAndNeverCutsATickShort();
    void refreshOnAStoppedProjectOnlyLoadsTheBoard();
    void configurationErrorsEndEveryTickAtThePollInterval();
    void failedCandidateFetchEndsTheTick();
    void stopWhileTheTrackerAnswersStartsNoRun_data();
    void stopWhileTheTrackerAnswersStartsNoRun();
    void terminateRecordsOnce();
    void startupCleanupRemovesTerminalWorkspaces();
};

void TestPollTick::tickRunsItsStepsInOrder()
{
    ProjectFixture fixture(QStringLiteral("signals:\n  schedules:\n    - name: nightly\n      cron: \"0 3 * * *\"\n      title: Nightly\n"));
    fixture.tracker->issues = {makeIssue(QStringLiteral("1")), makeIssue(QStringLiteral("2"), QStringLiteral("Done"))};
    auto orchestrator = fixture.make();
    QStringList steps;
    auto &subsystems = orchestrator->subsystems();
    subsystems.syncSignalWebhooks = [&](Orchestrator &, ServiceConfig) -> QCoro::Task<> {
        steps.append(QStringLiteral("webhooks"));
        co_return;
    };
    subsystems.runSignalsPass = [&](Orchestrator &, ServiceConfig) -> QCoro::Task<> {
        steps.append(QStringLiteral("signals"));
        co_return;
    };
    subsystems.linkedTaskStep = [&](Orchestrator &, QList<Issue> candidates) -> QCoro::Task<> {
        steps.append(QStringLiteral("linked ") + QString::number(candidates.size()) + QLatin1Char(' ')
                     + fixture.tracker->calls.join(QLatin1Char(';')));
        co_return;
    };
    subsystems.linkProblems = [&](Orchestrator &, const ServiceConfig &) {
        steps.append(QStringLiteral("preflight"));
        return QStringList{};
    };

    fixture.startAndTick(*orchestrator);
    fixture.tracker->calls.clear();
    // The startup clean-up asked for the terminal issues before the first tick.
    QCOMPARE(steps, (QStringList{QStringLiteral("preflight"), QStringLiteral("webhooks"), QStringLiteral("signals"),
                                       QStringLiteral("linked 1 states Done,Cancelled;states Todo,In Progress;states Backlog,Todo,In Progress,Human Review,Done,Canceled")}));
    QCOMPARE(fixture.worker.startedIds(), QStringList{QStringLiteral("id-1")});
    QCOMPARE(orchestrator->candidates().size(), 1);
    QCOMPARE(orchestrator->boardIssues().size(), 2);
    QCOMPARE(orchestrator->lastTickAt(), fixture.clock.wallNow());
    QCOMPARE(orchestrator->nextTickAt(), fixture.clock.wallNow().addMSecs(5000));
    QCOMPARE(orchestrator->tokenSeries().size(), 1);

    // The next tick reconciles the running issue first.
    steps.clear();
    fixture.advance(5000);
    QCOMPARE(fixture.tracker->calls.first(), QStringLiteral("issues id-1"));
    QCOMPARE(steps.size(), 4);
}

void TestPollTick::pausedTickSkipsSignalsAndDispatch()
{
    ProjectFixture fixture(QStringLiteral("signals:\n  schedules:\n    - name: nightly\n      cron: \"0 3 * * *\"\n      title: Nightly\n"));
    fixture.tracker->issues = {makeIssue(QStringLiteral("1"))};
    auto orchestrator = fixture.make();
    int signalsPasses = 0;
    orchestrator->subsystems().runSignalsPass = [&](Orchestrator &, ServiceConfig) -> QCoro::Task<> {
        ++signalsPasses;
        co_return;
    };
    orchestrator->start();
    orchestrator->setPaused(true);
    fixture.settle();
    QCOMPARE(signalsPasses, 0);
    QVERIFY(fixture.worker.startedIds().isEmpty());
    QCOMPARE(orchestrator->candidates().size(), 1);
    QVERIFY(orchestrator->lastTickAt());

    orchestrator->setPaused(false);
    QVERIFY(!orchestrator->requestRefresh());
    fixture.settle();
    QCOMPARE(signalsPasses, 1);
    QCOMPARE(fixture.worker.startedIds(), QStringList{QStringLiteral("id-1")});
}

void TestPollTick::startWaitsWhileLeftoversAreEnded()
{
    ProjectFixture fixture;
    fixture.tracker->issues = {makeIssue(QStringLiteral("1"))};
    auto orchestrator = fixture.make();
    LiveSessions::shared().holdStarts();
    orchestrator->start();
    fixture.settle();
    QVERIFY(orchestrator->status().is(ServiceStatus::Kind::starting));
    QVERIFY(!orchestrator->lastTickAt());
    orchestrator->dispatchNow(fixture.tracker->issues.first()); // by hand: refused as well
    fixture.settle();
    QVERIFY(fixture.worker.startedIds().isEmpty());

    // A stop and a new start while held: only the last start goes on, once.
    orchestrator->stop();
    orchestrator->start();
    LiveSessions::shared().releaseStarts();
    QVERIFY(orchestrator->status().is(ServiceStatus::Kind::starting)); // on the next turn of the loop
    fixture.settle();
    QVERIFY(orchestrator->status().is(ServiceStatus::Kind::running));
    QCOMPARE(fixture.worker.startedIds(), QStringList{QStringLiteral("id-1")});
    int startups = 0;
    for (const LogEntry &entry : fixture.host.logs)
        startups += entry.message.startsWith(QStringLiteral("action=startup outcome=completed"));
    QCOMPARE(startups, 1);

    // Released: a start goes straight on.
    orchestrator->stop();
    orchestrator->start();
    QVERIFY(orchestrator->status().is(ServiceStatus::Kind::running));
}

void TestPollTick::scheduleTickKeepsOnlyTheLastRequest()
{
    ProjectFixture fixture;
    auto orchestrator = fixture.make();
    fixture.startAndTick(*orchestrator);
    QSignalSpy ticks(orchestrator.get(), &Orchestrator::lastTickAtChanged);

    orchestrator->scheduleTick(3000);
    orchestrator->scheduleTick(-5);
    QCOMPARE(orchestrator->nextTickAt(), fixture.clock.wallNow());
    fixture.settle();
    QCOMPARE(ticks.count(), 0); // same time: lastTickAt did not change value
    QCOMPARE(orchestrator->nextTickAt(), fixture.clock.wallNow().addMSecs(5000));
    fixture.advance(3000);
    QCOMPARE(ticks.count(), 0); // the 3000 ms request was replaced
    fixture.advance(2000);
    QCOMPARE(ticks.count(), 1);
}

void TestPollTick::refreshIsCoalescedAndNeverCutsATickShort()
{
    ProjectFixture fixture;
    fixture.tracker->issues = {makeIssue(QStringLiteral("1"))};
    auto orchestrator = fixture.make();
    fixture.startAndTick(*orchestrator);
    fixture.worker.finish(QStringLiteral("id-1"));

    QVERIFY(!orchestrator->requestRefresh());
    QVERIFY(orchestrator->requestRefresh());
    fixture.settle();
    QVERIFY(!orchestrator->refreshRequested());

    // A refresh that arrives while the candidate fetch is under way is kept, and the next tick
    // follows at once instead of after the poll interval.
    TaskHandle gate;
    fixture.tracker->gate = gate;
    orchestrator->requestRefresh();
    fixture.settle();
    QVERIFY(orchestrator->ticking());
    QVERIFY(orchestrator->requestRefresh());
    fixture.tracker->calls.clear();
    fixture.tracker->gate.reset();
    gate.markFinished();
    fixture.settle();
    QVERIFY(!orchestrator->ticking());
    QCOMPARE(fixture.tracker->calls.count(QStringLiteral("states Todo,In Progress")), 1);
    QCOMPARE(orchestrator->nextTickAt(), fixture.clock.wallNow().addMSecs(5000));
}

void TestPollTick::refreshOnAStoppedProjectOnlyLoadsTheBoard()
{
    ProjectFixture fixture;
    fixture.tracker->issues = {makeIssue(QStringLiteral("1"))};
    auto orchestrator = fixture.make();
    QVERIFY(!orchestrator->requestRefresh());
    fixture.settle();
    QCOMPARE(orchestrator->boardIssues().size(), 1);
    QVERIFY(!orchestrator->nextTickAt());
    QVERIFY(!orchestrator->lastTickAt());
}

void TestPollTick::configurationErrorsEndEveryTickAtThePollInterval()
{
    ProjectFixture fixture;
    auto orchestrator = fixture.make();
    fixture.startAndTick(*orchestrator);
    fixture.writeWorkflow(ProjectFixture::workflowText().replace(QStringLiteral("kind: local"), QStringLiteral("kind: jira")));
    fixture.advance(5000);
    const QStringList failures = fixture.host.messages(QStringLiteral("action=dispatch_preflight outcome=failed"));
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures.first(), QStringLiteral("action=dispatch_preflight outcome=failed reason=") + orchestrator->configErrors().first());
    QCOMPARE(orchestrator->nextTickAt(), fixture.clock.wallNow().addMSecs(5000));
    fixture.advance(5000);
    QCOMPARE(fixture.host.messages(QStringLiteral("action=dispatch_preflight outcome=failed")).size(), 2);
}

void TestPollTick::failedCandidateFetchEndsTheTick()
{
    ProjectFixture fixture;
    auto orchestrator = fixture.make();
    fixture.tracker->failFetchInStates = QStringLiteral("board unreadable");
    QStringList linked;
    orchestrator->subsystems().linkedTaskStep = [&](Orchestrator &, QList<Issue>) -> QCoro::Task<> {
        linked.append(QStringLiteral("step"));
        co_return;
    };
    fixture.startAndTick(*orchestrator);
    QCOMPARE(orchestrator->trackerError(), QStringLiteral("tracker_request: board unreadable"));
    QCOMPARE(fixture.host.messages(QStringLiteral("action=fetch_candidates")),
             QStringList{QStringLiteral("action=fetch_candidates outcome=failed reason=tracker_request: board unreadable")});
    QVERIFY(linked.isEmpty());
    QVERIFY(orchestrator->lastTickAt());
    QCOMPARE(orchestrator->nextTickAt(), fixture.clock.wallNow().addMSecs(5000));

    fixture.tracker->failFetchInStates.reset();
    fixture.advance(5000);
    QVERIFY(!orchestrator->trackerError());
    QCOMPARE(linked.size(), 1);
}

void TestPollTick::stopWhileTheTrackerAnswersStartsNoRun_data()
{
    QTest::addColumn<QString>("waiting");
    QTest::newRow("the start-up cleanup's fetch") << QStringLiteral("start-up");
    QTest::newRow("the tick's candidate fetch") << QStringLiteral("tick");
    QTest::newRow("a retry's re-read of its issue") << QStringLiteral("retry");
}

void TestPollTick::stopWhileTheTrackerAnswersStartsNoRun()
{
    QFETCH(QString, waiting);
    ProjectFixture fixture;
    auto orchestrator = fixture.make();
    const Issue issue = makeIssue(QStringLiteral("1"));
    TaskHandle answer;
    if (waiting == QLatin1String("start-up")) {
        fixture.tracker->issues = {issue};
        fixture.tracker->gate = answer;
        fixture.startAndTick(*orchestrator);
        QCOMPARE(fixture.tracker->calls, QStringList{QStringLiteral("states Done,Cancelled")});
    } else {
        fixture.startAndTick(*orchestrator);
        fixture.tracker->issues = {issue};
        if (waiting == QLatin1String("retry")) {
            orchestrator->handleFailedAttempt(issue, 1, QStringLiteral("boom")); // claimed: no tick takes it
            fixture.tracker->issuesGate = answer;
            fixture.advance(10000);
            QVERIFY(fixture.tracker->calls.contains(QStringLiteral("issues id-1")));
        } else {
            fixture.tracker->gate = answer;
            fixture.advance(5000);
            QVERIFY(orchestrator->ticking());
        }
    }

    orchestrator->stop();
    answer.markFinished();
    fixture.settle();
    QVERIFY(fixture.worker.startedIds().isEmpty());
    QVERIFY(orchestrator->running().isEmpty());
    QVERIFY(orchestrator->claimed().isEmpty());
    QVERIFY(orchestrator->retryAttempts().isEmpty());
    QVERIFY(!orchestrator->nextTickAt());

    // The stale work left nothing behind that holds up the next start.
    fixture.tracker->gate.reset();
    fixture.tracker->issuesGate.reset();
    orchestrator->start();
    fixture.settle();
    QCOMPARE(fixture.worker.startedIds(), QStringList{issue.id});
}

void TestPollTick::terminateRecordsOnce()
{
    ProjectFixture fixture;
    fixture.tracker->issues = {makeIssue(QStringLiteral("1"))};
    auto orchestrator = fixture.make();
    fixture.startAndTick(*orchestrator);
    auto entry = orchestrator->runningEntry(QStringLiteral("id-1"));
    QVERIFY(entry);
    entry->setCostUSD(0.25);
    fixture.clock.advance(30000);
    orchestrator->terminate(entry, QStringLiteral("stopped by operator"), false, RunRecord::Outcome::canceled);
    orchestrator->terminate(entry, QStringLiteral("stopped by operator"), false, RunRecord::Outcome::canceled);
    QCOMPARE(orchestrator->history().size(), 1);
    QCOMPARE(orchestrator->history().first().error, QStringLiteral("stopped by operator"));
    QCOMPARE(orchestrator->history().first().outcome, RunRecord::Outcome::canceled);
    QCOMPARE(fixture.host.messages(QStringLiteral("action=worker_terminate")),
             QStringList{QStringLiteral("action=worker_terminate outcome=canceled issue_id=id-1 issue_identifier=CRV-1 reason=stopped by operator")});
    QCOMPARE(orchestrator->endedSeconds(), 30.0);
    QCOMPARE(orchestrator->totalCostUSD(), 0.25);
    QVERIFY(entry->task->isCancelled());
    QVERIFY(!orchestrator->claimed().contains(QStringLiteral("id-1")));
    QCOMPARE(fixture.host.lifetimeRuns.size(), 1);
    QCOMPARE(orchestrator->ledger().days.value(GuardrailLedger::dayKey(fixture.clock.wallNow())).costUSD, 0.25);
}

void TestPollTick::startupCleanupRemovesTerminalWorkspaces()
{
    QTemporaryDir root;
    ProjectFixture fixture(QStringLiteral("workspace:\n  root: ") + root.path() + QLatin1Char('\n'));
    fixture.tracker->issues = {makeIssue(QStringLiteral("1"), QStringLiteral("Done")),
                               makeIssue(QStringLiteral("2"), QStringLiteral("Cancelled"))};
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("CRV-1")));
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("CRV-3")));
    auto orchestrator = fixture.make();
    orchestrator->start();
    QVERIFY(waitUntil([&] { fixture.settle(); return orchestrator->lastTickAt().has_value(); }));
    QVERIFY(!QDir(root.path()).exists(QStringLiteral("CRV-1")));
    QVERIFY(QDir(root.path()).exists(QStringLiteral("CRV-3")));
}

PLINDOR_TEST_MAIN(TestPollTick)
#include "tst_polltick.moc"

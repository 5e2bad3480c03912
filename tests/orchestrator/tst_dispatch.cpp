/*
 * Checks the path of an issue from candidate to run and onwards: ordering, slots, eligibility,
 * retries with backoff, parking, pausing and budgets. Some slots let a tick fetch and dispatch;
 * others call dispatch, scheduleRetry or handleFailedAttempt directly to reach one state without
 * the steps before it. Each slot builds its own ProjectFixture first and the orchestrators after
 * it, so that they are destroyed before the host they point to. Time stands still between explicit
 * advances, which makes due times and log texts exact.
 */
#include "OrchestratorFixture.h"

#include "orchestrator/Worker.h"
#include "support/TestMain.h"

#include <QSignalSpy>

using namespace corvane;
using namespace corvane::test;

namespace {

// The body brings its own two-space indent and final newline, since it is nested under the key and
// the front matter's closing dashes follow it.
QString limitsBlock(const QString &body)
{
    return QStringLiteral("limits:\n") + body;
}

} // namespace

class TestDispatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void candidatesDispatchInPriorityOrder();
    void projectSlotsBoundThePass();
    void hostLimitCountsEveryProject();
    void stateCapsCompareNormalisedStates();
    void ineligibleIssuesAreNeverDispatched_data();
    void ineligibleIssuesAreNeverDispatched();
    void snapshotCarriesToolsAndGatewayHost();
    void toolSessionEndsWithTheRun_data();
    void toolSessionEndsWithTheRun();
    void retryDelays_data();
    void retryDelays();
    void failedAttemptRetriesAfterBackoff();
    void retryHandlingReleasesOrReschedules();
    void repeatedFailuresParkTheIssue();
    void parkedIssueIsReleasedWhenItLeavesTheActiveStates();
    void consecutiveFailuresPauseTheProject();
    void failureTextsAreMaskedOnOneLine();
    void dailyBudgetBlocksUntilMidnight();
};

void TestDispatch::candidatesDispatchInPriorityOrder()
{
    // Twenty slots for eight issues, so the limit cuts nothing off and the whole order can be
    // seen.
    ProjectFixture fixture(QStringLiteral("agent:\n  max_concurrent_agents: 20\n"));
    const QDateTime day = fixture.clock.wallNow();
    Issue p0 = makeIssue(QStringLiteral("20"), QStringLiteral("Todo"), 0);
    Issue p5 = makeIssue(QStringLiteral("21"), QStringLiteral("Todo"), 5);
    Issue none = makeIssue(QStringLiteral("22"));
    Issue p2 = makeIssue(QStringLiteral("30"), QStringLiteral("Todo"), 2);
    Issue p1Old = makeIssue(QStringLiteral("40"), QStringLiteral("In Progress"), 1);
    p1Old.createdAt = day.addDays(-2);
    Issue p1New = makeIssue(QStringLiteral("41"), QStringLiteral("Todo"), 1);
    p1New.createdAt = day.addDays(-1);
    Issue p1NoDate = makeIssue(QStringLiteral("10"), QStringLiteral("Todo"), 1);
    Issue p1NoDate9 = makeIssue(QStringLiteral("9"), QStringLiteral("Todo"), 1);
    // Listed out of order on purpose: a pass that kept the tracker's own order would fail.
    fixture.tracker->issues = {p0, p5, none, p2, p1NoDate9, p1New, p1NoDate, p1Old};
    auto orchestrator = fixture.make();
    fixture.startAndTick(*orchestrator);
    // Priority 1 leads, oldest first: 40 is two days old, 41 one day. Undated issues follow the
    // dated ones, and identifiers break the tie as text, so CRV-10 precedes CRV-9. Priority 2
    // comes next. Priority 0 does not outrank 1: it comes after 2, with 5 and the unset one behind
    // it.
    QCOMPARE(fixture.worker.startedIds(),
             (QStringList{QStringLiteral("id-40"), QStringLiteral("id-41"), QStringLiteral("id-10"), QStringLiteral("id-9"),
                          QStringLiteral("id-30"), QStringLiteral("id-20"), QStringLiteral("id-21"), QStringLiteral("id-22")}));
    QCOMPARE(fixture.host.messages(QStringLiteral("action=dispatch")).first(),
             QStringLiteral("action=dispatch outcome=started issue_id=id-40 issue_identifier=CRV-40 attempt=first state=In Progress"));
    // A first start is no restart, so nothing is counted yet.
    QVERIFY(orchestrator->restartCounts().isEmpty());
    // Claims last while the runs do, which keeps the next tick from starting the same issues
    // again.
    QCOMPARE(orchestrator->claimed().size(), 8);
}

void TestDispatch::projectSlotsBoundThePass()
{
    ProjectFixture fixture(QStringLiteral("agent:\n  max_concurrent_agents: 3\n"));
    for (int i = 1; i <= 5; ++i)
        fixture.tracker->issues.append(makeIssue(QString::number(i)));
    auto orchestrator = fixture.make();
    fixture.startAndTick(*orchestrator);
    QCOMPARE(fixture.worker.startedIds().size(), 3);
    QCOMPARE(orchestrator->availableSlots(*orchestrator->config()), 0);
    // One poll interval later a second tick runs. The three workers are still held, so the two
    // waiting issues must stay where they are.
    fixture.advance(5000);
    QCOMPARE(fixture.worker.startedIds().size(), 3);
}

void TestDispatch::hostLimitCountsEveryProject()
{
    ProjectFixture fixture;
    for (int i = 1; i <= 4; ++i)
        fixture.tracker->issues.append(makeIssue(QString::number(i)));
    auto first = fixture.make();
    // The copy shares the folder and workflow with the first project; the new id and name make it
    // a different one.
    Project other = fixture.project;
    other.id = QUuid::createUuid();
    other.name = QStringLiteral("Beta");
    auto second = fixture.make(other);
    const ServiceConfig &config = *first->config();

    // Neither orchestrator is started and no events are processed, so the slots are taken by
    // dispatch itself and not by the worker's start.
    first->dispatch(fixture.tracker->issues[0], LoginEnvironment::knownNow());
    for (int i = 1; i <= 3; ++i)
        second->dispatch(fixture.tracker->issues[i], LoginEnvironment::knownNow());
    QCOMPARE(first->availableSlots(config), 9); // no host limit: the project's own 10 less 1
    // One run here and three in the other project make four. A host limit of 4 leaves nothing for
    // either, although the first project has 9 slots of its own.
    fixture.host.limits.maxConcurrentAgents = 4;
    QCOMPARE(first->availableSlots(config), 0);
    QCOMPARE(second->availableSlots(config), 0);
    fixture.host.limits.maxConcurrentAgents = 6;
    // The smaller bound wins: 6 - 4 = 2 slots on the host against 9 in the project.
    QCOMPARE(first->availableSlots(config), 2);
}

void TestDispatch::stateCapsCompareNormalisedStates()
{
    // The cap's key, the running issue and the question each spell the state differently. All
    // three have to meet in one normalised form, or the cap of 1 would not be seen as used up.
    ProjectFixture fixture(QStringLiteral("agent:\n  max_concurrent_agents_by_state:\n    in progress: 1\n"));
    auto orchestrator = fixture.make();
    const ServiceConfig &config = *orchestrator->config();
    orchestrator->dispatch(makeIssue(QStringLiteral("1"), QStringLiteral("IN PROGRESS  ")), LoginEnvironment::knownNow());
    QVERIFY(!orchestrator->stateHasCapacity(QStringLiteral("In Progress"), config));
    QVERIFY(!orchestrator->isEligible(makeIssue(QStringLiteral("2"), QStringLiteral("In Progress")), config));
    QVERIFY(orchestrator->isEligible(makeIssue(QStringLiteral("3"), QStringLiteral("Todo")), config));
}

void TestDispatch::ineligibleIssuesAreNeverDispatched_data()
{
    QTest::addColumn<QString>("why");
    QTest::newRow("empty title") << "title";
    QTest::newRow("terminal and active") << "terminal";
    QTest::newRow("not dispatchable") << "flag";
    QTest::newRow("held") << "held";
    QTest::newRow("waiting on linked tasks") << "linked";
    QTest::newRow("parked") << "parked";
    QTest::newRow("retry pending") << "claimed";
}

void TestDispatch::ineligibleIssuesAreNeverDispatched()
{
    QFETCH(QString, why);
    ProjectFixture fixture;
    fixture.writeWorkflow(ProjectFixture::workflowText().replace(QStringLiteral("[Done, Cancelled]"),
                                                                 QStringLiteral("[Done, Cancelled, todo]")));
    Issue issue = makeIssue(QStringLiteral("1"), why == QLatin1String("terminal") ? QStringLiteral("Todo") : QStringLiteral("In Progress"));
    if (why == QLatin1String("title"))
        issue.title.clear();
    if (why == QLatin1String("flag"))
        issue.dispatchable = false;
    fixture.tracker->issues = {issue};
    auto orchestrator = fixture.make();
    if (why == QLatin1String("held"))
        orchestrator->setHeldIssues({issue.id});
    if (why == QLatin1String("linked"))
        orchestrator->setLinkedWaits({{issue.id, {LinkedTaskRecord{}}}});
    if (why == QLatin1String("parked"))
        orchestrator->updateLedger([&](GuardrailLedger &ledger) { ledger.parked.insert(issue.id, ParkedIssue{}); });
    // Scheduling a retry claims the issue. Its first delay is 10000 ms and settling moves no time,
    // so it is still pending when the tick runs.
    if (why == QLatin1String("claimed"))
        orchestrator->scheduleRetry(issue.id, issue.identifier, 1, QStringLiteral("boom"), false, std::nullopt);
    fixture.startAndTick(*orchestrator);
    // An empty start list alone could also mean that the tick never got that far, so the
    // eligibility check is asked directly as well. Asking after the tick also shows that the tick
    // did not lift the reason.
    QVERIFY(fixture.worker.startedIds().isEmpty());
    QVERIFY(!orchestrator->isEligible(issue, *orchestrator->config()));
}

void TestDispatch::snapshotCarriesToolsAndGatewayHost()
{
    ProjectFixture fixture(QStringLiteral("gateway:\n  base_url: https://models.example.test:8443/v1\n"));
    fixture.tracker->tools = {AgentToolSpec{QStringLiteral("comment"), {}, {}, true}};
    fixture.tracker->issues = {makeIssue(QStringLiteral("1"))};
    auto orchestrator = fixture.make();
    fixture.startAndTick(*orchestrator);
    QCOMPARE(fixture.worker.runs->size(), 1);
    // A reference into the list of runs: another dispatch appends to that list and may move its
    // elements, so read it only before the next one.
    const auto &run = fixture.worker.runs->first();
    QCOMPARE(run.snapshot->projectName, QStringLiteral("Alpha"));
    QCOMPARE(run.snapshot->workflow.path, fixture.project.workflowPath);
    // The run gets tools because the tracker offers one and the host has a session server; the
    // session is registered for this very issue.
    QVERIFY(run.snapshot->tools);
    QCOMPARE(fixture.sessions.registered, QStringList{QStringLiteral("id-1")});
    QVERIFY(run.snapshot->gateway);
    // Just the host name of the base URL is kept, without scheme, port 8443 or path.
    QCOMPARE(run.entry->gatewayHost(), QStringLiteral("models.example.test"));
    QCOMPARE(run.entry->provider(), SandboxProvider::host);

    // Without a listening server the run has no tool endpoint.
    fixture.host.sessions = nullptr;
    // The host is asked at each dispatch, so taking the server away affects this run and not the
    // first.
    orchestrator->dispatch(makeIssue(QStringLiteral("2")), LoginEnvironment::knownNow());
    fixture.settle();
    QVERIFY(!fixture.worker.runs->last().snapshot->tools);
}

void TestDispatch::toolSessionEndsWithTheRun_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("stopped before the worker starts") << QStringLiteral("stop before start");
    QTest::newRow("orchestrator gone before the worker starts") << QStringLiteral("gone before start");
    QTest::newRow("sandbox setup fails before the attempt") << QStringLiteral("sandbox failure");
    QTest::newRow("worker ends") << QStringLiteral("worker ends");
    QTest::newRow("stopped during the run") << QStringLiteral("stop during run");
}

// However a run ends, its tool token must go back exactly once. Each row ends the run at a
// different moment, including before the worker has begun, when no worker code could return the
// token.
void TestDispatch::toolSessionEndsWithTheRun()
{
    QFETCH(QString, ending);
    const bool sandboxed = ending == QLatin1String("sandbox failure");
    ProjectFixture fixture(sandboxed ? QStringLiteral("docker:\n  enabled: true\n") : QString());
    fixture.tracker->tools = {AgentToolSpec{QStringLiteral("comment"), {}, {}, true}};
    const Issue issue = makeIssue(QStringLiteral("1"));
    auto orchestrator = fixture.make();
    if (sandboxed)
        orchestrator->setWorkerStarter(&runWorkerTask); // no sandbox layer here: the run fails at once
    orchestrator->dispatch(issue, LoginEnvironment::knownNow());
    // Dispatch hands out the token itself, before the worker's task has run. From here on every
    // way out has to return it.
    QCOMPARE(fixture.sessions.tokens.size(), 1);

    // No events have been processed since the dispatch, so these two endings come ahead of the
    // worker.
    if (ending == QLatin1String("stop before start")) {
        orchestrator->stop();
    } else if (ending == QLatin1String("gone before start")) {
        // The host keeps a bare pointer, so it has to go before the object does.
        fixture.host.all.removeOne(orchestrator.get());
        orchestrator.reset();
    }
    fixture.settle();
    if (ending == QLatin1String("worker ends") || ending == QLatin1String("stop during run")) {
        QCOMPARE(fixture.worker.startedIds(), QStringList{issue.id});
        // A token returned while the worker still runs would cut the agent off from its tools.
        QVERIFY(fixture.sessions.unregistered.isEmpty());
        if (ending == QLatin1String("stop during run"))
            orchestrator->stop(); // the worker has not ended yet: the token goes at once
        else
            fixture.worker.finish(issue.id);
        fixture.settle();
    } else {
        QVERIFY(fixture.worker.startedIds().isEmpty());
    }
    if (sandboxed)
        QVERIFY(orchestrator->lastErrors().value(issue.id).startsWith(QStringLiteral("sandbox network setup failed")));
    // Comparing the whole lists proves two things at once: it is the right token, and it came back
    // once.
    QCOMPARE(fixture.sessions.unregistered, fixture.sessions.tokens);

    // Given back once, however the run's task ends later.
    fixture.worker.finish(issue.id);
    // In the row stopped during the run, the held worker task ends only now, after its token has
    // gone back. Rows whose worker never started have nothing to release.
    fixture.settle();
    QCOMPARE(fixture.sessions.unregistered, fixture.sessions.tokens);
}

// The delay is 10000 ms doubled for each attempt after the first, then cut to the cap: attempt 5
// gives 10000 × 16 = 160000, attempt 6 would give 320000 and is held at 300000. Attempts below 1
// count as the first.
void TestDispatch::retryDelays_data()
{
    QTest::addColumn<qint64>("attempt");
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<qint64>("delay");
    QTest::newRow("attempt 1") << qint64(1) << qint64(300000) << qint64(10000);
    QTest::newRow("attempt 2") << qint64(2) << qint64(300000) << qint64(20000);
    QTest::newRow("attempt 5") << qint64(5) << qint64(300000) << qint64(160000);
    QTest::newRow("attempt 6") << qint64(6) << qint64(300000) << qint64(300000);
    QTest::newRow("attempt 0") << qint64(0) << qint64(300000) << qint64(10000);
    QTest::newRow("negative") << qint64(-4) << qint64(300000) << qint64(10000);
    QTest::newRow("huge") << qint64(1) << qint64(300000) << qint64(10000);
    // Doubling this often would overflow any integer, so the result has to settle at the cap
    // without computing the full power.
    QTest::newRow("huge attempt") << std::numeric_limits<qint64>::max() << qint64(300000) << qint64(300000);
    QTest::newRow("cap 15000, attempt 1") << qint64(1) << qint64(15000) << qint64(10000);
    QTest::newRow("cap 15000, attempt 2") << qint64(2) << qint64(15000) << qint64(15000);
}

void TestDispatch::retryDelays()
{
    QFETCH(qint64, attempt);
    QFETCH(qint64, cap);
    QFETCH(qint64, delay);
    QCOMPARE(Orchestrator::retryDelayMs(attempt, false, cap), delay);
    // The continuation flag overrides both the attempt and the cap: one second in every row.
    QCOMPARE(Orchestrator::retryDelayMs(attempt, true, cap), 1000);
}

void TestDispatch::failedAttemptRetriesAfterBackoff()
{
    ProjectFixture fixture;
    const Issue issue = makeIssue(QStringLiteral("1"));
    fixture.tracker->issues = {issue};
    auto orchestrator = fixture.make();
    fixture.startAndTick(*orchestrator);
    // Ends the first run, so that the failure below finds the issue no longer running and is
    // handled with an error text the test chooses.
    orchestrator->stopRun(issue.id);
    fixture.worker.finish(issue.id);

    orchestrator->handleFailedAttempt(issue, 1, QStringLiteral("agent crashed"));
    // The claim outlives the run while a retry is pending; without it the next tick would start
    // the issue at once and skip the backoff.
    QVERIFY(orchestrator->claimed().contains(issue.id));
    const RetryEntry retry = orchestrator->retryAttempts().value(issue.id);
    QCOMPARE(retry.attempt, 1);
    QCOMPARE(retry.error, QStringLiteral("worker exited: agent crashed"));
    QCOMPARE(retry.dueAt, fixture.clock.wallNow().addMSecs(10000));
    QCOMPARE(fixture.host.messages(QStringLiteral("action=retry_scheduled")),
             QStringList{QStringLiteral("action=retry_scheduled outcome=retrying issue_id=id-1 issue_identifier=CRV-1 attempt=1 delay_ms=10000 reason=worker exited: agent crashed")});

    // A tick before the retry is due leaves the claimed issue alone.
    fixture.advance(5000);
    QCOMPARE(fixture.worker.startedIds().size(), 1);
    // The two advances add up to the 10000 ms of attempt 1, so the retry falls due exactly here.
    fixture.advance(5000);
    QCOMPARE(fixture.worker.startedIds().size(), 2);
    // The new run carries the retry's number, and the retry entry is used up by the start.
    QCOMPARE(orchestrator->runningEntry(issue.id)->retryAttempt(), 1);
    QCOMPARE(orchestrator->restartCounts().value(issue.id), 1);
    QVERIFY(orchestrator->retryAttempts().isEmpty());
    QVERIFY(fixture.host.messages(QStringLiteral("action=dispatch")).last().contains(QStringLiteral(" attempt=1 ")));

    // A continuation check waits one second and logs nothing.
    orchestrator->stopRun(issue.id);
    // The log is cumulative and already holds the line of the earlier retry, so the count is taken
    // before and compared after.
    const auto logged = fixture.host.messages(QStringLiteral("action=retry_scheduled")).size();
    orchestrator->scheduleRetry(issue.id, issue.identifier, 1, std::nullopt, true, std::nullopt);
    QCOMPARE(orchestrator->retryAttempts().value(issue.id).dueAt, fixture.clock.wallNow().addMSecs(1000));
    QCOMPARE(fixture.host.messages(QStringLiteral("action=retry_scheduled")).size(), logged);
}

void TestDispatch::retryHandlingReleasesOrReschedules()
{
    ProjectFixture fixture;
    const Issue issue = makeIssue(QStringLiteral("1"));
    fixture.tracker->issues = {issue};
    auto orchestrator = fixture.make();
    orchestrator->start();
    orchestrator->setPaused(true);
    fixture.settle();

    // Paused: the retry is dropped and the claim released.
    orchestrator->scheduleRetry(issue.id, issue.identifier, 1, QStringLiteral("x"), false, std::nullopt);
    // Ten seconds is the delay of attempt 1, so the retry fires while the project is paused.
    fixture.advance(10000);
    QVERIFY(!orchestrator->claimed().contains(issue.id));
    QVERIFY(orchestrator->retryAttempts().isEmpty());
    orchestrator->setPaused(false);

    // A failed re-read backs off with the next attempt.
    fixture.tracker->failFetchIssues = QStringLiteral("offline");
    orchestrator->scheduleRetry(issue.id, issue.identifier, 2, QStringLiteral("x"), false, std::nullopt);
    // Attempt 2 waits 20000 ms. Its handler reads the issue again before dispatching, and that
    // read is what fails.
    fixture.advance(20000);
    // The failed read counts as an attempt of its own: 2 becomes 3, and the new reason replaces
    // "x".
    QCOMPARE(orchestrator->retryAttempts().value(issue.id).attempt, 3);
    QCOMPARE(orchestrator->retryAttempts().value(issue.id).error, QStringLiteral("retry refresh failed"));
    fixture.tracker->failFetchIssues.reset();

    // An issue the tracker no longer returns is released.
    fixture.tracker->issues.clear();
    // Uses the attempt 3 still pending from the step above and runs it without waiting out its
    // delay.
    orchestrator->retryNow(issue.id);
    fixture.settle();
    QVERIFY(!orchestrator->claimed().contains(issue.id));
    QVERIFY(orchestrator->retryAttempts().isEmpty());
    // Covers all the steps so far: none of these retries reached a worker.
    QVERIFY(fixture.worker.startedIds().isEmpty());

    // Cancelling a retry silences its timer.
    fixture.tracker->issues = {issue};
    orchestrator->scheduleRetry(issue.id, issue.identifier, 1, QStringLiteral("x"), false, std::nullopt);
    orchestrator->cancelRetry(issue.id);
    // Timer and claim are gone as soon as cancelRetry returns, with no events processed in
    // between. The issue is free for the next tick.
    QVERIFY(!orchestrator->hasRetryTimer(issue.id));
    QVERIFY(!orchestrator->claimed().contains(issue.id));
}

void TestDispatch::repeatedFailuresParkTheIssue()
{
    // Zero turns the project-wide pause off. Otherwise three failures in a row could pause the
    // project too and blur what parking does alone.
    ProjectFixture fixture(limitsBlock(QStringLiteral("  max_attempts_per_issue: 3\n  pause_after_consecutive_failures: 0\n")));
    const Issue issue = makeIssue(QStringLiteral("1"));
    auto orchestrator = fixture.make();
    orchestrator->start();
    fixture.tracker->issues = {issue}; // still a candidate: stays parked
    orchestrator->handleFailedAttempt(issue, 1, QStringLiteral("one"));
    orchestrator->handleFailedAttempt(issue, 2, QStringLiteral("two"));
    // Two failures are still below the limit of 3; the next one reaches it and parks.
    QVERIFY(orchestrator->ledger().parked.isEmpty());
    orchestrator->handleFailedAttempt(issue, 3, QStringLiteral("three\nlines"));
    fixture.settle();

    const ParkedIssue parked = orchestrator->ledger().parked.value(issue.id);
    // The line break in the error turns into a visible mark, because the reason also goes into a
    // single log line.
    QCOMPARE(parked.reason, QStringLiteral("stopped after 3 failed attempts in a row (limits.max_attempts_per_issue). Last error: three ⏎ lines"));
    QCOMPARE(parked.attempts, 3);
    // Parking ends both the claim and the retry. From then on the ledger entry alone keeps the
    // issue from being dispatched.
    QVERIFY(!orchestrator->claimed().contains(issue.id));
    QVERIFY(!orchestrator->retryAttempts().contains(issue.id));
    QCOMPARE(fixture.host.messages(QStringLiteral("action=issue_parked")),
             QStringList{QStringLiteral("action=issue_parked issue_id=id-1 issue_identifier=CRV-1 reason=stopped after 3 failed attempts in a row (limits.max_attempts_per_issue). Last error: three ⏎ lines")});
    QCOMPARE(fixture.host.notifications.size(), 1);
    QVERIFY(fixture.host.notifications.first().startsWith(QStringLiteral("CRV-1 needs attention|stopped after 3")));
    QCOMPARE(fixture.tracker->calls.filter(QStringLiteral("comment ")).size(), 1);
    QVERIFY(fixture.tracker->calls.filter(QStringLiteral("comment ")).first().startsWith(
        QStringLiteral("comment id-1 🤖 Plindor stopped retrying this task: stopped after 3")));
    QVERIFY(!orchestrator->paused());

    // The parked issue survives a restart through the guardrails file.
    auto again = fixture.make();
    QVERIFY(again->ledger().parked.contains(issue.id));
}

void TestDispatch::parkedIssueIsReleasedWhenItLeavesTheActiveStates()
{
    ProjectFixture fixture;
    Issue issue = makeIssue(QStringLiteral("1"));
    fixture.tracker->issues = {issue};
    auto orchestrator = fixture.make();
    // Writes the parked state straight into the ledger, so the test need not play five failures
    // first.
    orchestrator->updateLedger([&](GuardrailLedger &ledger) {
        ledger.parked.insert(issue.id, ParkedIssue{issue.id, issue.identifier, QStringLiteral("r"), {}, 5, 2.0});
        ledger.failureStreaks.insert(issue.id, 5);
        ledger.issueCosts.insert(issue.id, 2.0);
    });
    fixture.startAndTick(*orchestrator);
    QVERIFY(orchestrator->ledger().parked.contains(issue.id));
    QVERIFY(fixture.worker.startedIds().isEmpty());

    // Backlog is neither active nor terminal in the fixture's workflow: leaving the active states
    // is enough, the issue need not be done.
    fixture.tracker->setState(issue.id, QStringLiteral("Backlog"));
    fixture.advance(5000);
    QVERIFY(!orchestrator->ledger().parked.contains(issue.id));
    QVERIFY(!orchestrator->ledger().failureStreaks.contains(issue.id));
    // The default of -1 tells a cost reset to zero from a missing entry: the entry must still be
    // there and hold 0.0.
    QCOMPARE(orchestrator->ledger().issueCosts.value(issue.id, -1), 0.0);
}

void TestDispatch::consecutiveFailuresPauseTheProject()
{
    ProjectFixture fixture(limitsBlock(QStringLiteral("  pause_after_consecutive_failures: 2\n")));
    auto orchestrator = fixture.make();
    orchestrator->start();
    orchestrator->handleFailedAttempt(makeIssue(QStringLiteral("1")), 1, QStringLiteral("first"));
    QVERIFY(!orchestrator->paused());
    // A different issue on purpose: the streak belongs to the project, so one failure each of two
    // issues reaches the limit of 2.
    orchestrator->handleFailedAttempt(makeIssue(QStringLiteral("2")), 1, QStringLiteral("second"));
    QVERIFY(orchestrator->paused());
    QCOMPARE(orchestrator->status(), ServiceStatus::paused());
    const QString text = QStringLiteral("paused after 2 failed attempts in a row with no success (limits.pause_after_consecutive_failures). Last error: second");
    QCOMPARE(orchestrator->ledger().autoPaused, text);
    // Pausing does not swallow the failure that caused it: its retry is scheduled all the same.
    QVERIFY(orchestrator->retryAttempts().contains(QStringLiteral("id-2")));
    QCOMPARE(fixture.host.messages(QStringLiteral("action=auto_pause")),
             QStringList{QStringLiteral("action=auto_pause outcome=paused reason=") + text});
    QCOMPARE(fixture.host.notifications, QStringList{QStringLiteral("Alpha paused|") + text});

    // A further failure while paused must not announce the pause again, so both counts stay at
    // one.
    orchestrator->handleFailedAttempt(makeIssue(QStringLiteral("3")), 1, QStringLiteral("third"));
    QCOMPARE(fixture.host.notifications.size(), 1);
    QCOMPARE(fixture.host.messages(QStringLiteral("action=auto_pause")).size(), 1);
}

void TestDispatch::failureTextsAreMaskedOnOneLine()
{
    // The second failure in a row parks the issue and pauses the project.
    ProjectFixture fixture(limitsBlock(QStringLiteral("  max_attempts_per_issue: 2\n  pause_after_consecutive_failures: 2\n")));
    const QString secret = QStringLiteral("gw-secret-0123456789");
    // The host's gateway key is how the orchestrator learns which value to mask; no pattern in the
    // text gives it away.
    fixture.host.gatewayKey = secret;
    auto orchestrator = fixture.make();
    fixture.startAndTick(*orchestrator);
    const Issue issue = makeIssue(QStringLiteral("1"));
    // Puts the secret in mid-sentence and adds a CRLF, which has to become one mark and not two.
    const QString error = QStringLiteral("agent turn error: turn_failed: key ") + secret + QStringLiteral(" refused\r\nsee above");
    const QString shown = QStringLiteral("agent turn error: turn_failed: key [redacted] refused ⏎ see above");
    // Plays a run's end without a worker: the entry is inserted as running, then passed to the
    // exit handler that real runs go through. The transcript holds the secret as well, since
    // history stores it next to the error.
    const auto failRun = [&] {
        auto entry = std::make_shared<RunningEntry>(issue, std::nullopt, RunnerKind::claudeCode, SandboxProvider::host,
                                                    fixture.clock.wallNow());
        TranscriptItem said;
        said.kind = TranscriptItem::Kind::assistant;
        said.body = QStringLiteral("I sent ") + secret;
        entry->setTranscript({said});
        orchestrator->insertRunning(entry);
        handleWorkerExit(*orchestrator, entry, error, RunRecord::Outcome::failed);
    };

    failRun();
    // One error reaches several places: last errors, the retry entry, the history, the host's
    // lifetime runs and a notification. The retry alone puts "worker exited: " in front.
    QCOMPARE(orchestrator->lastErrors().value(issue.id), shown);
    QCOMPARE(orchestrator->retryAttempts().value(issue.id).error, QStringLiteral("worker exited: ") + shown);
    QCOMPARE(orchestrator->history().first().error, shown);
    QCOMPARE(orchestrator->history().first().transcript.first().body, QStringLiteral("I sent [redacted]"));
    QCOMPARE(fixture.host.lifetimeRuns.first().error, shown);
    QCOMPARE(fixture.host.notifications, QStringList{QStringLiteral("CRV-1 failed|") + shown});

    failRun();
    QCOMPARE(orchestrator->ledger().parked.value(issue.id).reason,
             QStringLiteral("stopped after 2 failed attempts in a row (limits.max_attempts_per_issue). Last error: ") + shown);
    QCOMPARE(orchestrator->ledger().autoPaused,
             QStringLiteral("paused after 2 failed attempts in a row with no success (limits.pause_after_consecutive_failures). Last error: ") + shown);
    // One from the first failure and three from the second: the run failed, the issue was parked
    // and the project was paused. Each text ends with the masked error.
    QCOMPARE(fixture.host.notifications.size(), 4);
    for (const QString &notification : std::as_const(fixture.host.notifications))
        QVERIFY2(notification.endsWith(shown), qPrintable(notification));

    // The project is paused by now, yet the next tick still asks the tracker, so its error takes
    // the same masking on another path.
    fixture.tracker->failFetchInStates = QStringLiteral("401 for ") + secret + QStringLiteral("\n{}");
    fixture.advance(5000);
    QCOMPARE(orchestrator->trackerError(), QStringLiteral("tracker_request: 401 for [redacted] ⏎ {}"));

    // Nothing logged, stored or handed on holds the secret.
    waitForLogFileQueue();
    QStringList texts = fixture.host.messages() + fixture.tracker->calls.filter(QStringLiteral("comment "));
    // Guards the search below: without any masked text, finding no secret would prove nothing.
    QVERIFY(!texts.filter(QStringLiteral("[redacted]")).isEmpty());
    // The project log, the run history and the guardrails file. A file that cannot be opened fails
    // the test, as it could otherwise pass unread.
    for (const QString &path : {projectLogURL(fixture.project.name), orchestrator->historyStore().directory() + QStringLiteral("/runs.jsonl"),
                                orchestrator->historyStore().directory() + QStringLiteral("/guardrails.json")}) {
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        texts.append(QString::fromUtf8(file.readAll()));
    }
    for (const QString &text : std::as_const(texts))
        QVERIFY2(!text.contains(secret), qPrintable(text));
}

void TestDispatch::dailyBudgetBlocksUntilMidnight()
{
    ProjectFixture fixture(limitsBlock(QStringLiteral("  daily_budget_usd: 10\n")));
    fixture.tracker->issues = {makeIssue(QStringLiteral("1"))};
    auto orchestrator = fixture.make();
    orchestrator->updateLedger([&](GuardrailLedger &ledger) {
        // Books the spend on another issue to show that the budget is the project's. It is exactly
        // the limit, so reaching 10 blocks and going over is not needed.
        ledger.record(QStringLiteral("id-9"), 100, fixture.clock.wallNow(), 10.0);
    });
    fixture.startAndTick(*orchestrator);
    const QString message = QStringLiteral("daily_budget_reached: this project spent $10.00 of its $10.00 daily budget (limits.daily_budget_usd). Dispatch resumes at midnight.");
    QCOMPARE(orchestrator->limitBlock(), message);
    QVERIFY(fixture.worker.startedIds().isEmpty());
    QCOMPARE(fixture.host.notifications, QStringList{QStringLiteral("Alpha: dispatch paused|") + message});
    fixture.advance(5000);
    // The second tick is blocked as well but adds no line: the limit is logged when it starts to
    // apply, not at each poll.
    QCOMPARE(fixture.host.messages(QStringLiteral("action=dispatch_limit")).size(), 1);

    // After local midnight the day's spend starts again from nothing.
    const QDateTime midnight(fixture.clock.wallNow().toLocalTime().date().addDays(1), QTime(0, 0, 1), Qt::LocalTime);
    // One second into the next local day, converted to UTC for the clock. The advance after it
    // brings the tick that notices the new day.
    fixture.clock.setWallNow(midnight.toUTC());
    fixture.advance(5000);
    QVERIFY(!orchestrator->limitBlock());
    QCOMPARE(fixture.host.messages(QStringLiteral("action=dispatch_limit")).last(), QStringLiteral("action=dispatch_limit outcome=cleared"));
    QCOMPARE(fixture.worker.startedIds(), QStringList{QStringLiteral("id-1")});

    // The host budget sums every project's spend.
    fixture.host.limits.dailyTokenBudget = 50;
    // Tokens of a run still in progress count at once. The 100 tokens booked the day before must
    // not, or the message would say 150 of 50.
    orchestrator->runningEntry(QStringLiteral("id-1"))->setTokens(TokenUsage{10, 40, 50});
    // Called directly, so the check is made without waiting for a tick.
    orchestrator->checkDailyLimits(*orchestrator->config());
    QCOMPARE(orchestrator->limitBlock(), QStringLiteral("host_daily_token_budget_reached: all projects together used 50 of 50 tokens today. Dispatch resumes at midnight."));
}

PLINDOR_TEST_MAIN(TestDispatch)
#include "tst_dispatch.moc"

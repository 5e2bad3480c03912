/*
 * Drives an orchestrator through ProjectFixture, with a scripted tracker, worker and clock, and
 * checks what each tick does to the runs already going: end them, drain them, call them stalled or
 * leave them alone. A test fills the tracker, lets startAndTick() dispatch the issues, changes the
 * tracker or a run entry, then moves time on with advance(), by which the next poll takes place.
 * Results are read from the running entries and from exact log lines kept by the fixture's host.
 * The last tests cover the Docker image check and the preflight error that follows from it.
 */
#include "OrchestratorFixture.h"

#include "support/TestMain.h"

using namespace corvane;
using namespace corvane::test;

class TestReconcile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void terminalAndInvisibleIssuesEndTheirRuns();
    void ineligibleIssuesDrainForNinetySeconds();
    void verifyingRunsAreNeitherDrainedNorStalled();
    void trackerFailureKeepsRunsGoing();
    void silentRunsStall();
    void stallTimeoutOfZeroTurnsDetectionOff();
    void agentImageCheckAsksOnlyARunningEngine();
    void proxyImageIsCheckedLikeTheAgentImage_data();
    void proxyImageIsCheckedLikeTheAgentImage();
};

// A run ends at the next tick, without any grace, in two cases: its issue reached a terminal
// state, or the tracker no longer returns the issue. The log line gives a different reason for
// each.
void TestReconcile::terminalAndInvisibleIssuesEndTheirRuns()
{
    // Declared before the fixture, so it is destroyed after it and the directory outlives
    // everything that works inside it.
    QTemporaryDir root;
    ProjectFixture fixture(QStringLiteral("workspace:\n  root: ") + root.path() + QLatin1Char('\n'));
    fixture.tracker->issues = {makeIssue(QStringLiteral("1")), makeIssue(QStringLiteral("2"))};
    auto orchestrator = fixture.make();
    fixture.startAndTick(*orchestrator);
    QCOMPARE(orchestrator->running().size(), 2);
    // Makes sure the folder is there, so that its later disappearance proves a clean-up; mkpath()
    // also succeeds if the folder already exists.
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("CRV-1")));

    fixture.tracker->setState(QStringLiteral("id-1"), QStringLiteral("Done"));
    // Removes CRV-2 from the tracker altogether, while CRV-1 stays visible in state Done.
    fixture.tracker->issues.removeLast();
    fixture.advance(5000);
    QVERIFY(orchestrator->running().isEmpty());
    QCOMPARE(fixture.host.messages(QStringLiteral("action=worker_terminate")),
             (QStringList{QStringLiteral("action=worker_terminate outcome=canceled issue_id=id-1 issue_identifier=CRV-1 reason=issue reached terminal state Done"),
                          QStringLiteral("action=worker_terminate outcome=canceled issue_id=id-2 issue_identifier=CRV-2 reason=issue no longer visible")}));

    // The workspace goes only once the worker's task has ended.
    QVERIFY(QDir(root.path()).exists(QStringLiteral("CRV-1")));
    fixture.worker.finish(QStringLiteral("id-1"));
    // The removal may need several rounds of the event loop after the worker ends, so the
    // condition is polled, with settle() called on each try.
    QVERIFY(waitUntil([&] { fixture.settle(); return !QDir(root.path()).exists(QStringLiteral("CRV-1")); }));
}

// An issue that is neither terminal nor eligible any more gets a grace of 90 s before its run
// ends. Counted from the start of the drain, the ticks for CRV-1 fall at 0, 30, 60, 90 and 120 s;
// the run survives the one at 90 because the grace must be exceeded, and ends at 120.
void TestReconcile::ineligibleIssuesDrainForNinetySeconds()
{
    ProjectFixture fixture;
    // Makes each 30 s advance below match one poll interval. replace() changes nothing when the
    // text isn't found, so this line has to follow any change to the interval in the fixture's
    // default workflow.
    fixture.writeWorkflow(ProjectFixture::workflowText().replace(QStringLiteral("interval_ms: 5000"), QStringLiteral("interval_ms: 30000")));
    fixture.tracker->issues = {makeIssue(QStringLiteral("1")), makeIssue(QStringLiteral("2"))};
    auto orchestrator = fixture.make();
    fixture.startAndTick(*orchestrator);

    fixture.tracker->setState(QStringLiteral("id-1"), QStringLiteral("Review"));
    // The labels stay cleared for the rest of the test; setting dispatchable again is enough to
    // end this drain.
    fixture.tracker->issues[1].labels.clear();
    fixture.tracker->issues[1].dispatchable = false;
    fixture.advance(30000);
    QCOMPARE(orchestrator->running().size(), 2);
    // A draining run still takes over the issue's new state from the tracker.
    QCOMPARE(orchestrator->runningEntry(QStringLiteral("id-1"))->issue().state, QStringLiteral("Review"));
    QCOMPARE(fixture.host.messages(QStringLiteral("action=worker_drain")),
             (QStringList{QStringLiteral("action=worker_drain outcome=started issue_id=id-1 issue_identifier=CRV-1 state=Review grace_s=90"),
                          QStringLiteral("action=worker_drain outcome=started issue_id=id-2 issue_identifier=CRV-2 state=Todo grace_s=90")}));

    // Eligible again within the grace: the drain ends without a line.
    fixture.tracker->issues[1].dispatchable = true;
    fixture.advance(30000);
    QVERIFY(!orchestrator->runningEntry(QStringLiteral("id-2"))->drainingSince());
    fixture.advance(30000); // 60 s into the drain of CRV-1
    QVERIFY(orchestrator->runningEntry(QStringLiteral("id-1")));
    fixture.advance(30000); // exactly 90 s: still kept
    QVERIFY(orchestrator->runningEntry(QStringLiteral("id-1")));
    fixture.advance(30000);
    QVERIFY(!orchestrator->runningEntry(QStringLiteral("id-1")));
    QCOMPARE(fixture.host.messages(QStringLiteral("action=worker_terminate")),
             QStringList{QStringLiteral("action=worker_terminate outcome=canceled issue_id=id-1 issue_identifier=CRV-1 reason=issue no longer eligible (state=Review); drain grace expired")});
    // Still the two lines from the start: later ticks of the same drain, and the end of CRV-2's
    // drain, add none.
    QCOMPARE(fixture.host.messages(QStringLiteral("action=worker_drain")).size(), 2);
}

// Two signs of verifying are tried: id-1 has the phase itself, id-2 is in a streaming phase but
// has verifyingSince set. Both issues go to Review, which would start a drain in any other run.
void TestReconcile::verifyingRunsAreNeitherDrainedNorStalled()
{
    ProjectFixture fixture(QStringLiteral("codex:\n  stall_timeout_ms: 1000\n"));
    fixture.tracker->issues = {makeIssue(QStringLiteral("1")), makeIssue(QStringLiteral("2"))};
    auto orchestrator = fixture.make();
    fixture.startAndTick(*orchestrator);
    orchestrator->runningEntry(QStringLiteral("id-1"))->setPhase(RunPhase::verifying);
    orchestrator->runningEntry(QStringLiteral("id-2"))->setPhase(RunPhase::streamingTurn);
    orchestrator->runningEntry(QStringLiteral("id-2"))->setVerifyingSince(fixture.clock.wallNow());
    // An event time an hour ahead keeps id-2 from ever looking idle during this test, so its
    // survival speaks for the drain rule alone.
    orchestrator->runningEntry(QStringLiteral("id-2"))->setLastEventAt(fixture.clock.wallNow().addSecs(3600));
    fixture.tracker->setState(QStringLiteral("id-1"), QStringLiteral("Review"));
    fixture.tracker->setState(QStringLiteral("id-2"), QStringLiteral("Review"));
    // 30 ticks of 5 s make 150 s, well past both the 90 s drain grace and the stall time-out of 1
    // s.
    for (int i = 0; i < 30; ++i)
        fixture.advance(5000);
    QCOMPARE(orchestrator->running().size(), 2);
    QVERIFY(fixture.host.messages(QStringLiteral("action=worker_drain")).isEmpty());
    QVERIFY(fixture.host.messages(QStringLiteral("action=stall_detected")).isEmpty());

    // A terminal state still ends a verifying run.
    fixture.tracker->setState(QStringLiteral("id-1"), QStringLiteral("cancelled"));
    fixture.advance(5000);
    QVERIFY(!orchestrator->runningEntry(QStringLiteral("id-1")));
}

// A failed fetch says nothing about an issue, so it must not end a run, not even one whose drain
// grace has run out meanwhile. The start of the drain is kept through the failures: after 120 s of
// them, the first good fetch finds the run 125 s into its drain and ends it on that same tick.
void TestReconcile::trackerFailureKeepsRunsGoing()
{
    ProjectFixture fixture;
    fixture.tracker->issues = {makeIssue(QStringLiteral("1"))};
    auto orchestrator = fixture.make();
    fixture.startAndTick(*orchestrator);
    fixture.tracker->setState(QStringLiteral("id-1"), QStringLiteral("Review"));
    fixture.advance(5000);
    QVERIFY(orchestrator->runningEntry(QStringLiteral("id-1"))->drainingSince());

    fixture.tracker->failFetchIssues = QStringLiteral("offline");
    for (int i = 0; i < 24; ++i) // two minutes of failures
        fixture.advance(5000);
    QVERIFY(orchestrator->runningEntry(QStringLiteral("id-1")));
    // Each of the 24 failed ticks must leave at least one such line; the exact number is left
    // open.
    QVERIFY(fixture.host.messages(QStringLiteral("action=reconcile outcome=skipped reason=tracker_request: offline note=keep_workers_running")).size() >= 24);

    fixture.tracker->failFetchIssues.reset();
    fixture.advance(5000);
    QVERIFY(!orchestrator->runningEntry(QStringLiteral("id-1")));
}

// Idle time counts from the last agent event, and only once the agent is being launched. With a
// time-out of 10 s, an idle time of 10000 ms is still accepted and the next tick, at 15000 ms,
// ends the run.
void TestReconcile::silentRunsStall()
{
    ProjectFixture fixture(QStringLiteral("codex:\n  stall_timeout_ms: 10000\n"));
    fixture.tracker->issues = {makeIssue(QStringLiteral("1"))};
    auto orchestrator = fixture.make();
    fixture.startAndTick(*orchestrator);
    // Kept to recognise this very run later. The issue remains eligible, so after the stall a new
    // run may stand under the same id, and checking for a missing entry would not be enough.
    auto entry = orchestrator->runningEntry(QStringLiteral("id-1"));

    // Workspace preparation is not agent silence, however long it takes.
    fixture.advance(60000);
    QCOMPARE(orchestrator->runningEntry(QStringLiteral("id-1")), entry);

    // From this phase on silence counts, but the 5 s that follow are within the time-out.
    entry->setPhase(RunPhase::launchingAgentProcess);
    fixture.advance(5000);
    // The two ids are joined with a hyphen into the session_id of the stall line, here t1-u2.
    entry->setThreadId(QStringLiteral("t1"));
    entry->setTurnId(QStringLiteral("u2"));
    entry->setLastEventAt(fixture.clock.wallNow());
    fixture.advance(10000); // exactly the time-out: not stalled
    QCOMPARE(orchestrator->runningEntry(QStringLiteral("id-1")), entry);
    fixture.advance(5000);
    QVERIFY(orchestrator->runningEntry(QStringLiteral("id-1")) != entry);
    QCOMPARE(fixture.host.messages(QStringLiteral("action=stall_detected")),
             QStringList{QStringLiteral("action=stall_detected issue_id=id-1 issue_identifier=CRV-1 session_id=t1-u2 idle_ms=15000")});
    // A stalled run is entered in the history and also queued for another attempt, with the reason
    // carried along as the retry's error.
    QCOMPARE(orchestrator->history().first().outcome, RunRecord::Outcome::stalled);
    QCOMPARE(orchestrator->retryAttempts().value(QStringLiteral("id-1")).error,
             QStringLiteral("worker exited: stalled: no agent activity"));
}

// Zero means no limit, not a limit that is exceeded at once: a streaming run stays silent for 600
// s and is kept.
void TestReconcile::stallTimeoutOfZeroTurnsDetectionOff()
{
    ProjectFixture fixture(QStringLiteral("codex:\n  stall_timeout_ms: 0\n"));
    fixture.tracker->issues = {makeIssue(QStringLiteral("1"))};
    auto orchestrator = fixture.make();
    fixture.startAndTick(*orchestrator);
    orchestrator->runningEntry(QStringLiteral("id-1"))->setPhase(RunPhase::streamingTurn);
    fixture.advance(600000);
    QVERIFY(orchestrator->runningEntry(QStringLiteral("id-1")));
    // Shows that reconciling itself still works with stall detection off: the vanished issue ends
    // its run on the next tick.
    fixture.tracker->issues.clear();
    fixture.advance(5000);
    QVERIFY(!orchestrator->runningEntry(QStringLiteral("id-1")));
}

// The lookup is tried with the fixture's initial engine state, then with {false, true}, then with
// {true, true}. Only the last may lead to a question about the image.
void TestReconcile::agentImageCheckAsksOnlyARunningEngine()
{
    ProjectFixture fixture(QStringLiteral("docker:\n  enabled: true\n"));
    auto orchestrator = fixture.make();
    QStringList asked;
    // Stands in for the real lookup: it notes each image asked for and answers that none exists.
    orchestrator->subsystems().dockerImageExists = [&](QString image) -> QCoro::Task<bool> {
        asked.append(image);
        co_return false;
    };
    const ServiceConfig config = *orchestrator->config();
    runTask(orchestrator->checkAgentImage(config));
    QVERIFY(asked.isEmpty());
    fixture.host.engine = DockerEngineState{false, true};
    runTask(orchestrator->checkAgentImage(config));
    QVERIFY(asked.isEmpty());
    fixture.host.engine = DockerEngineState{true, true};
    runTask(orchestrator->checkAgentImage(config));
    QCOMPARE(asked, QStringList{QStringLiteral("corvane-agent:latest")});
    // checkAgentImage() leaves its finding here, and preflight() reports it afterwards. The check
    // therefore has to run before preflight() for the error to appear.
    QCOMPARE(orchestrator->missingImage, QStringLiteral("corvane-agent:latest"));
    // Runs go through a model gateway, so no model credential is needed.
    fixture.host.gateway.enabledByDefault = true;
    fixture.host.gateway.baseURL = QStringLiteral("https://gateway.example.test");
    fixture.host.gatewayKey = QStringLiteral("gateway-key-123456");
    orchestrator->preflight(config);
    QCOMPARE(orchestrator->preflightError(),
             QStringLiteral("agent_image_missing: The agent image corvane-agent:latest isn't built yet. Build it on the Sandboxes screen (Agent Image card), or set docker.image to an image that exists."));
    // The image is still noted as missing at this point, yet the Docker error is the one reported:
    // an engine that isn't running comes first.
    fixture.host.engine = DockerEngineState{true, false};
    orchestrator->preflight(config);
    QCOMPARE(orchestrator->preflightError(),
             QStringLiteral("docker_unavailable: Docker is not running. Start the Docker engine or set docker.enabled: false."));
}

// The egress proxy runs from the app's own image whatever the project's image is: a project that
// has only its own image is stopped before dispatch, with the image named.
void TestReconcile::proxyImageIsCheckedLikeTheAgentImage_data()
{
    // The columns are a YAML fragment for the docker section, the images that exist, the images
    // expected to be looked up, in that order, and the expected preflight error, empty for none.
    QTest::addColumn<QString>("docker");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QString>("error");
    const QString proxyMissing = QStringLiteral(
        "agent_image_missing: The egress proxy's image corvane-agent:latest isn't built yet. Build it on the Sandboxes "
        "screen (Agent Image card) — Docker runs behind the egress proxy need it, whatever docker.image says.");
    // The order matters, because the lookups are compared as a list: the agent's image comes
    // first, then the proxy's.
    const QStringList both{QStringLiteral("shop/agent:2"), QStringLiteral("corvane-agent:latest")};
    QTest::newRow("own image only") << "image: shop/agent:2" << QStringList{QStringLiteral("shop/agent:2")} << both << proxyMissing;
    QTest::newRow("both images") << "image: shop/agent:2" << both << both << QString();
    // Both images are looked up and both are missing, but only the agent's is reported.
    QTest::newRow("neither: the agent's first")
        << "image: shop/agent:2" << QStringList{} << both
        << QStringLiteral("agent_image_missing: The image shop/agent:2 isn't built yet. Build it on the Sandboxes screen "
                          "(Agent Image card), or set docker.image to an image that exists.");
    // The fixture text indents just the first key, so a second key brings its own line break and
    // two spaces. With docker.network set, the proxy's image is not even looked up.
    QTest::newRow("own network: no proxy")
        << "image: shop/agent:2\n  network: shop-net" << QStringList{QStringLiteral("shop/agent:2")}
        << QStringList{QStringLiteral("shop/agent:2")} << QString();
    // One image serves both purposes here, and it must be looked up once, not twice.
    QTest::newRow("the app's image is the agent's")
        << "enabled: true" << QStringList{QStringLiteral("corvane-agent:latest")}
        << QStringList{QStringLiteral("corvane-agent:latest")} << QString();
}

// Runs one row: the fragment becomes the docker section, the check runs against the row's set of
// images, and preflight() then turns the outcome into an error or none.
void TestReconcile::proxyImageIsCheckedLikeTheAgentImage()
{
    QFETCH(QString, docker);
    QFETCH(QStringList, present);
    QFETCH(QStringList, asked);
    QFETCH(QString, error);
    ProjectFixture fixture(QStringLiteral("docker:\n  ") + docker + QStringLiteral("\n"));
    auto orchestrator = fixture.make();
    QStringList lookedUp;
    orchestrator->subsystems().dockerImageExists = [&](QString image) -> QCoro::Task<bool> {
        lookedUp.append(image);
        co_return present.contains(image);
    };
    fixture.host.engine = DockerEngineState{true, true};
    // A complete gateway setup keeps a missing model credential from showing up as the preflight
    // error in place of the image.
    fixture.host.gateway.enabledByDefault = true;
    fixture.host.gateway.baseURL = QStringLiteral("https://gateway.example.test");
    fixture.host.gatewayKey = QStringLiteral("gateway-key-123456");
    const ServiceConfig config = *orchestrator->config();
    runTask(orchestrator->checkAgentImage(config));
    QCOMPARE(lookedUp, asked);
    orchestrator->preflight(config);
    // Having no error is an absent value, which the rows write as an empty string; value_or()
    // brings the two together.
    QCOMPARE(orchestrator->preflightError().value_or(QString()), error);
}

PLINDOR_TEST_MAIN(TestReconcile)
#include "tst_reconcile.moc"

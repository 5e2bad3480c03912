#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "OrchestratorFixture.h"

#include "model/StoreFile.h"
#include "support/LoginProfile.h"
#include "support/TestMain.h"
#include "workflow/WorkflowDefinition.h"
#include "workflow/WorkflowDocument.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QSignalSpy>

using namespace corvane;
using namespace corvane::test;

class TestOperatorActions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void refusedMoveJumpsBack();
    void trackerBannerOfAStoppedProjectClears_data();
    void trackerBannerOfAStoppedProjectClears();
    void createAndCommentGoThroughTheTracker();
    void dispatchNowNeedsARunningProjectAndASlot();
    void dispatchNowWaitsForTheLoginShell();
    void dispatchNowThenStopDuringTheLoginShellStartsNothing_data();
    void dispatchNowThenStopDuringTheLoginShellStartsNothing();
    void retryNowRunsThePendingRetryAtOnce();
    void retryWaitingForTheLoginShellLeavesWhatItNoLongerOwns_data();
    void retryWaitingForTheLoginShellLeavesWhatItNoLongerOwns();
    void stopRunReleasesTheClaim();
    void resumeIssueClearsOnlyAParkedIssue();
    void takeOverHoldsTheIssueUntilReleased();
    void saveBranchAndRemoveWorkspaceNeedAWorkspaceManager();
    void allowHostAddsTheEntryOnce();
    void allowHostKeepsWhatItCannotRead();
    void allowHostKeepsFrontMatterWithCarriageReturns();
    void allowHostSavesWhileAnotherProjectFirstReadsTheFile();
};

void TestOperatorActions::refusedMoveJumpsBack()
{
    ProjectFixture fixture;
    fixture.tracker->issues = {makeIssue(QStringLiteral("1"))};
    auto orchestrator = fixture.make();
    runTask(orchestrator->loadBoard());
    fixture.tracker->failMove = QStringLiteral("state not allowed");
    QSignalSpy board(orchestrator.get(), &Orchestrator::boardIssuesChanged);
    runTask(orchestrator->moveIssue(orchestrator->boardIssues().first(), QStringLiteral("Done")));
    QCOMPARE(board.count(), 2); // the optimistic move and the reload that undoes it
    QCOMPARE(orchestrator->boardIssues().first().state, QStringLiteral("Todo"));
    QCOMPARE(orchestrator->trackerError(), QStringLiteral("tracker_request: state not allowed"));
    QCOMPARE(fixture.host.messages(QStringLiteral("action=board_move")),
             QStringList{QStringLiteral("action=board_move outcome=failed issue_identifier=CRV-1 reason=tracker_request: state not allowed")});

    fixture.tracker->failMove.reset();
    runTask(orchestrator->moveIssue(orchestrator->boardIssues().first(), QStringLiteral("In Progress")));
    QCOMPARE(orchestrator->boardIssues().first().state, QStringLiteral("In Progress"));
    QCOMPARE(fixture.host.messages(QStringLiteral("action=board_move")).last(),
             QStringLiteral("action=board_move outcome=completed issue_identifier=CRV-1 state=In Progress"));
}

void TestOperatorActions::trackerBannerOfAStoppedProjectClears_data()
{
    QTest::addColumn<QString>("cause"); // what set the banner: a refused move, or a board that did not read
    QTest::addColumn<QString>("then");  // what the user does next, with the tracker working again
    for (const char *cause : {"move", "read"}) {
        for (const char *then : {"move", "retry"})
            QTest::addRow("%s, then %s", cause, then) << cause << then;
    }
}

// A project that is not polling has no poll to take the banner away: the board that works again
// (a change it takes, or the banner's Retry) does, while the reload that undoes a refused move
// does not.
void TestOperatorActions::trackerBannerOfAStoppedProjectClears()
{
    QFETCH(QString, cause);
    QFETCH(QString, then);
    ProjectFixture fixture;
    fixture.tracker->issues = {makeIssue(QStringLiteral("1"))};
    auto orchestrator = fixture.make();
    runTask(orchestrator->loadBoard());
    if (cause == "move") {
        fixture.tracker->failMove = QStringLiteral("state not allowed");
        runTask(orchestrator->moveIssue(orchestrator->boardIssues().first(), QStringLiteral("Done")));
        fixture.settle();
        fixture.tracker->failMove.reset();
    } else {
        fixture.tracker->failFetchInStates = QStringLiteral("board unreadable");
        orchestrator->requestRefresh();
        fixture.settle();
        fixture.tracker->failFetchInStates.reset();
    }
    QVERIFY(orchestrator->trackerError());
    QVERIFY(!orchestrator->isActive());
    // The board reads again by itself: a refusal still stands until the user looks.
    runTask(orchestrator->loadBoard());
    QCOMPARE(orchestrator->trackerError().has_value(), cause == "move");

    if (then == "move")
        runTask(orchestrator->moveIssue(orchestrator->boardIssues().first(), QStringLiteral("In Progress")));
    else
        orchestrator->requestRefresh();
    fixture.settle();
    QCOMPARE(orchestrator->trackerError(), std::nullopt);
}

void TestOperatorActions::createAndCommentGoThroughTheTracker()
{
    ProjectFixture fixture;
    auto orchestrator = fixture.make();
    IssueDraft draft;
    draft.title = QStringLiteral("New");
    draft.state = QStringLiteral("Todo");
    const auto created = awaitResult(orchestrator->createIssue(draft));
    QVERIFY(!created.ok()); // the fake tracker refuses to create
    QVERIFY(fixture.host.messages(QStringLiteral("action=board_create")).isEmpty());

    const auto commented = awaitResult(orchestrator->addComment(QStringLiteral("hello"), makeIssue(QStringLiteral("1"))));
    QVERIFY(commented.ok());
    QCOMPARE(fixture.tracker->calls.last(), QStringLiteral("comment id-1 hello"));
    QVERIFY(runTask(orchestrator->comments(makeIssue(QStringLiteral("1")))).isEmpty());

    orchestrator->setTracker(nullptr);
    const auto unavailable = awaitResult(orchestrator->createIssue(draft));
    QCOMPARE(unavailable.error().description(), QStringLiteral("invalid_tracker_config: tracker unavailable"));
}

void TestOperatorActions::dispatchNowNeedsARunningProjectAndASlot()
{
    ProjectFixture fixture(QStringLiteral("agent:\n  max_concurrent_agents: 1\n"));
    auto orchestrator = fixture.make();
    const Issue first = makeIssue(QStringLiteral("1"));
    orchestrator->dispatchNow(first);
    QVERIFY(orchestrator->running().isEmpty()); // stopped
    fixture.startAndTick(*orchestrator);
    orchestrator->setPaused(true);
    orchestrator->dispatchNow(first);
    QVERIFY(orchestrator->running().isEmpty()); // paused
    orchestrator->setPaused(false);
    orchestrator->dispatchNow(first);
    QCOMPARE(orchestrator->running().size(), 1);
    orchestrator->dispatchNow(makeIssue(QStringLiteral("2")));
    QCOMPARE(orchestrator->running().size(), 1); // no slot left
}

// Asked for in the first seconds, while a slow profile is still read: nothing waits on this
// thread (where a wait stops the test), and the run starts once the profile has answered, with
// the folders and the variables it adds, as a polled run would.
void TestOperatorActions::dispatchNowWaitsForTheLoginShell()
{
    ProjectFixture fixture;
    auto orchestrator = fixture.make();
    fixture.startAndTick(*orchestrator);
    const LoginProfile profile(fixture.environment.home(),
                               "sleep 2\nPATH=\"$PATH:/from/profile\"\nexport ANTHROPIC_API_KEY=sk-from-profile\n");
    orchestrator->dispatchNow(makeIssue(QStringLiteral("1")));
    QVERIFY(fixture.worker.startedIds().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(fixture.worker.startedIds(), QStringList{QStringLiteral("id-1")}, 20000);
    const QMap<QString, QString> &environment = fixture.worker.runs->first().snapshot->environment;
    QVERIFY2(environment.value(QStringLiteral("PATH")).endsWith(QStringLiteral(":/from/profile")),
             qPrintable(environment.value(QStringLiteral("PATH"))));
    QCOMPARE(environment.value(QStringLiteral("ANTHROPIC_API_KEY")), QStringLiteral("sk-from-profile"));
}

void TestOperatorActions::dispatchNowThenStopDuringTheLoginShellStartsNothing_data()
{
    QTest::addColumn<bool>("startedAgain");
    QTest::newRow("stopped") << false;
    QTest::newRow("stopped and started again") << true;
}

// Asked for while the profile is still read, then stopped before it answers: the run that waited
// for the answer finds the project stopped (or started anew, with nothing asked of it) and
// starts nothing.
void TestOperatorActions::dispatchNowThenStopDuringTheLoginShellStartsNothing()
{
    QFETCH(bool, startedAgain);
    ProjectFixture fixture;
    auto orchestrator = fixture.make();
    fixture.startAndTick(*orchestrator);
    const LoginProfile profile = LoginProfile::held(fixture.environment.home());
    orchestrator->dispatchNow(makeIssue(QStringLiteral("1")));
    fixture.settle();
    orchestrator->stop();
    if (startedAgain)
        orchestrator->start();
    profile.answer();
    profile.settle();
    fixture.settle();
    QVERIFY(fixture.worker.startedIds().isEmpty());
    QVERIFY(orchestrator->running().isEmpty());
    QVERIFY(orchestrator->claimed().isEmpty());
    QCOMPARE(orchestrator->status().is(ServiceStatus::Kind::running), startedAgain);
}

void TestOperatorActions::retryNowRunsThePendingRetryAtOnce()
{
    ProjectFixture fixture;
    const Issue issue = makeIssue(QStringLiteral("1"));
    auto orchestrator = fixture.make();
    fixture.startAndTick(*orchestrator);
    orchestrator->retryNow(issue.id); // nothing pending: nothing happens
    fixture.settle();
    QVERIFY(fixture.worker.startedIds().isEmpty());

    fixture.tracker->issues = {issue};
    orchestrator->scheduleRetry(issue.id, issue.identifier, 2, QStringLiteral("boom"), false, std::nullopt);
    orchestrator->retryNow(issue.id);
    fixture.settle();
    QCOMPARE(fixture.worker.startedIds(), QStringList{issue.id});
    QCOMPARE(orchestrator->runningEntry(issue.id)->retryAttempt(), 2);
    QVERIFY(!orchestrator->hasRetryTimer(issue.id));
    fixture.advance(60000);
    QCOMPARE(fixture.worker.startedIds().size(), 1);
}

void TestOperatorActions::retryWaitingForTheLoginShellLeavesWhatItNoLongerOwns_data()
{
    QTest::addColumn<bool>("gone"); // the project is removed meanwhile, rather than restarted
    QTest::newRow("restarted meanwhile") << false;
    QTest::newRow("removed meanwhile") << true;
}

// A retry that comes due while the profile is still read waits for it; by the time it answers the
// project may have been started again (the issue's claim is then the new start's) or removed.
// Neither is touched by the retry that resumes.
void TestOperatorActions::retryWaitingForTheLoginShellLeavesWhatItNoLongerOwns()
{
    QFETCH(bool, gone);
    ProjectFixture fixture;
    const Issue issue = makeIssue(QStringLiteral("1"));
    auto orchestrator = fixture.make();
    fixture.startAndTick(*orchestrator);
    fixture.tracker->issues = {issue}; // after the first tick, so that only the retry takes it
    const LoginProfile profile = LoginProfile::held(fixture.environment.home());
    orchestrator->scheduleRetry(issue.id, issue.identifier, 2, QStringLiteral("boom"), false, std::nullopt);
    orchestrator->retryNow(issue.id);
    fixture.settle();
    QCOMPARE(fixture.tracker->calls.last(), QStringLiteral("issues id-1")); // it waits for the profile now
    if (gone) {
        fixture.host.all.clear();
        orchestrator.reset();
    } else {
        orchestrator->stop();
        orchestrator->start();
        fixture.settle();
        // The new start's own retry of the issue claims it.
        orchestrator->scheduleRetry(issue.id, issue.identifier, 1, QStringLiteral("again"), false, std::nullopt);
        QVERIFY(orchestrator->claimed().contains(issue.id));
    }
    profile.answer();
    profile.settle();
    fixture.settle();
    if (gone)
        return; // nothing reached the orchestrator that was deleted
    QVERIFY(orchestrator->claimed().contains(issue.id));
    QVERIFY(orchestrator->hasRetryTimer(issue.id));
}

void TestOperatorActions::stopRunReleasesTheClaim()
{
    ProjectFixture fixture;
    fixture.tracker->issues = {makeIssue(QStringLiteral("1"))};
    auto orchestrator = fixture.make();
    fixture.startAndTick(*orchestrator);
    orchestrator->stopRun(QStringLiteral("id-1"));
    QVERIFY(orchestrator->running().isEmpty());
    QVERIFY(orchestrator->claimed().isEmpty());
    QCOMPARE(orchestrator->history().first().error, QStringLiteral("stopped by operator"));
    // Still in an active state, so a later pass may start it again.
    fixture.advance(5000);
    QCOMPARE(fixture.worker.startedIds().size(), 2);
}

void TestOperatorActions::resumeIssueClearsOnlyAParkedIssue()
{
    ProjectFixture fixture;
    auto orchestrator = fixture.make();
    orchestrator->updateLedger([](GuardrailLedger &ledger) {
        ledger.failureStreaks.insert(QStringLiteral("id-1"), 2);
        ledger.issueCosts.insert(QStringLiteral("id-1"), 3.0);
    });
    for (qint64 attempt = 1; attempt <= 3; ++attempt)
        orchestrator->handleFailedAttempt(makeIssue(QStringLiteral("9")), attempt, QStringLiteral("boom"));
    fixture.host.logs.clear();
    orchestrator->resumeIssue(QStringLiteral("id-1"));
    QCOMPARE(orchestrator->ledger().failureStreaks.value(QStringLiteral("id-1")), 2);
    QCOMPARE(orchestrator->consecutiveFailures(), 3);
    QVERIFY(fixture.host.logs.isEmpty());

    orchestrator->updateLedger([](GuardrailLedger &ledger) { ledger.parked.insert(QStringLiteral("id-1"), ParkedIssue{}); });
    orchestrator->resumeIssue(QStringLiteral("id-1"));
    QVERIFY(orchestrator->ledger().parked.isEmpty());
    QVERIFY(!orchestrator->ledger().failureStreaks.contains(QStringLiteral("id-1")));
    QCOMPARE(orchestrator->ledger().issueCosts.value(QStringLiteral("id-1"), -1), 0.0);
    QCOMPARE(orchestrator->consecutiveFailures(), 0);
    QCOMPARE(fixture.host.messages(), QStringList{QStringLiteral("action=issue_resumed issue_id=id-1")});
}

void TestOperatorActions::takeOverHoldsTheIssueUntilReleased()
{
    ProjectFixture fixture;
    fixture.tracker->issues = {makeIssue(QStringLiteral("1")), makeIssue(QStringLiteral("2"))};
    auto orchestrator = fixture.make();
    fixture.startAndTick(*orchestrator);

    bool held = false;
    [](Orchestrator *orchestrator, bool *held) -> QCoro::Task<> {
        auto hold = orchestrator->holdForTakeOver(QStringLiteral("id-1"));
        co_await hold;
        *held = true;
    }(orchestrator.get(), &held);
    QVERIFY(!held); // waits for the worker's task to end
    QVERIFY(orchestrator->heldIssues().contains(QStringLiteral("id-1")));
    QVERIFY(!orchestrator->runningEntry(QStringLiteral("id-1")));
    fixture.worker.finish(QStringLiteral("id-1"));
    fixture.settle();
    QVERIFY(held);
    QCOMPARE(fixture.host.messages(QStringLiteral("action=take_over")),
             QStringList{QStringLiteral("action=take_over outcome=held issue_id=id-1")});

    // A held issue with a pending retry loses it and is not dispatched.
    orchestrator->stopRun(QStringLiteral("id-2"));
    fixture.worker.finish(QStringLiteral("id-2"));
    orchestrator->scheduleRetry(QStringLiteral("id-2"), QStringLiteral("CRV-2"), 1, QStringLiteral("x"), false, std::nullopt);
    runTask(orchestrator->holdForTakeOver(QStringLiteral("id-2")));
    QVERIFY(orchestrator->retryAttempts().isEmpty());
    fixture.advance(5000);
    QCOMPARE(fixture.worker.startedIds().size(), 2);

    orchestrator->releaseTakeOver(QStringLiteral("id-1"));
    orchestrator->releaseTakeOver(QStringLiteral("id-1"));
    QCOMPARE(fixture.host.messages(QStringLiteral("outcome=released")).size(), 1);
    fixture.settle();
    QCOMPARE(fixture.worker.startedIds().size(), 3);
}

// The first read of WORKFLOW.md by an orchestrator sweeps what saves cut short by a crash left
// beside it; a save under way on the workflow-edits thread at that moment is no leftover.
void TestOperatorActions::allowHostSavesWhileAnotherProjectFirstReadsTheFile()
{
    ProjectFixture fixture;
    auto orchestrator = fixture.make();
    QSemaphore writing;
    QSemaphore goOn;
    const StoreFileSync previous = setStoreFileSync([&](int fd) {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            return ::fsync(fd); // what the GUI thread saves meanwhile
        writing.release();
        goOn.acquire();
        return ::fsync(fd);
    });
    const auto restore = qScopeGuard([&] { setStoreFileSync(previous); });
    std::optional<Result<void, QString>> allowed;
    auto pending = [&]() -> QCoro::Task<> {
        auto allowing = orchestrator->allowHost(QStringLiteral("registry.example.com"));
        allowed.emplace(co_await allowing);
    }();
    QVERIFY(writing.tryAcquire(1, 30000));
    const QString folder = QFileInfo(fixture.project.workflowPath).path();
    QCOMPARE(QDir(folder).entryList({QStringLiteral(".WORKFLOW.md.*")}, QDir::Hidden | QDir::Files).size(), 1);
    // Another project on the same folder reads the file for the first time.
    auto second = fixture.make();
    QCOMPARE(QDir(folder).entryList({QStringLiteral(".WORKFLOW.md.*")}, QDir::Hidden | QDir::Files).size(), 1);
    goOn.release();
    QTRY_VERIFY_WITH_TIMEOUT(allowed.has_value(), 30000);
    QVERIFY2(allowed->ok(), qPrintable(allowed->ok() ? QString() : allowed->error()));
    QFile file(fixture.project.workflowPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("registry.example.com"));
}

PLINDOR_TEST_MAIN(TestOperatorActions)
void TestOperatorActions::saveBranchAndRemoveWorkspaceNeedAWorkspaceManager()
{
    {
        ProjectFixture fixture;
        auto orchestrator = fixture.make();
        QVERIFY(orchestrator->config());
        // No board issue has the key, so the log names the workspace directory.
        const GitDelivery::SaveOutcome outcome = runTask(orchestrator->saveBranch(QStringLiteral("CRV-9")));
        QCOMPARE(outcome.kind, GitDelivery::SaveOutcome::Kind::nothingToSave);
        QTRY_COMPARE(fixture.host.messages(QStringLiteral("action=git_save")),
                     QStringList{QStringLiteral("action=git_save issue_identifier=CRV-9 outcome=nothing to save "
                                                "(workspace has no git repository)")});
    }
    {
        ProjectFixture fixture;
        fixture.writeWorkflow(QStringLiteral("---\ntracker: [unclosed\n---\nprompt\n"));
        auto orchestrator = fixture.make();
        QVERIFY(!orchestrator->config());
        const GitDelivery::SaveOutcome outcome = runTask(orchestrator->saveBranch(QStringLiteral("CRV-1")));
        QCOMPARE(outcome.kind, GitDelivery::SaveOutcome::Kind::failed);
        QCOMPARE(outcome.text, QStringLiteral("managed git is not available for this project"));
        QVERIFY(!runTask(orchestrator->removeWorkspace(QStringLiteral("CRV-1"), false)));
        fixture.settle();
        QVERIFY(fixture.host.messages(QStringLiteral("action=git_save")).isEmpty());
    }
}

void TestOperatorActions::allowHostAddsTheEntryOnce()
{
    ProjectFixture fixture;
    auto orchestrator = fixture.make();
    const auto read = [&] {
        QFile file(fixture.project.workflowPath);
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    };
    QVERIFY(runTask(orchestrator->allowHost(QStringLiteral("  Registry.Example.COM:8443 \n"))).ok());
    const QString written = read();
    QVERIFY2(written.contains(QStringLiteral("registry.example.com:8443")), qPrintable(written));
    QVERIFY(written.contains(QStringLiteral("Work on {{ issue.identifier }}.")));
    QTRY_COMPARE(fixture.host.messages(QStringLiteral("action=sandbox_allow")),
                 QStringList{QStringLiteral("action=sandbox_allow outcome=completed host=registry.example.com:8443")});
    QVERIFY(orchestrator->config());
    QCOMPARE(orchestrator->config()->sandbox.network.allow, QStringList{QStringLiteral("registry.example.com:8443")});

    // The same host again writes nothing and logs nothing; a bad entry is refused.
    QVERIFY(runTask(orchestrator->allowHost(QStringLiteral("registry.example.com:8443"))).ok());
    QCOMPARE(read(), written);
    QVERIFY(!runTask(orchestrator->allowHost(QStringLiteral("bad host/path"))).ok());
    QCOMPARE(read(), written);
    fixture.settle();
    QCOMPARE(fixture.host.messages(QStringLiteral("action=sandbox_allow")).size(), 1);
}

// The file is saved as the editor saves it: a leading byte-order mark stays, and a file that is
// not UTF-8 text is refused rather than replaced by its lossy reading.
void TestOperatorActions::allowHostKeepsWhatItCannotRead()
{
    ProjectFixture fixture;
    auto orchestrator = fixture.make();
    QFile file(fixture.project.workflowPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray original = file.readAll();
    file.close();
    const auto replace = [&](const QByteArray &bytes) {
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
    };
    const auto onDisk = [&] {
        file.open(QIODevice::ReadOnly);
        const QByteArray bytes = file.readAll();
        file.close();
        return bytes;
    };

    replace("\xEF\xBB\xBF" + original);
    QVERIFY(runTask(orchestrator->allowHost(QStringLiteral("bom.example.com"))).ok());
    QVERIFY(onDisk().startsWith("\xEF\xBB\xBF---"));
    QVERIFY(onDisk().contains("bom.example.com"));
    QVERIFY(orchestrator->config());
    QCOMPARE(orchestrator->config()->sandbox.network.allow, QStringList{QStringLiteral("bom.example.com")});

    const QByteArray latin1 = original + "R\xE9sum\xE9\n";
    replace(latin1);
    const auto refused = runTask(orchestrator->allowHost(QStringLiteral("other.example.com")));
    QVERIFY(!refused.ok());
    QCOMPARE(refused.error(), QStringLiteral("cannot read WORKFLOW.md: not UTF-8 text"));
    QCOMPARE(onDisk(), latin1);
}

// Front matter lines that end in CR CR LF read as YAML lines to the loader: the entry goes into
// that front matter, and the next load still has the tracker and the prompt.
void TestOperatorActions::allowHostKeepsFrontMatterWithCarriageReturns()
{
    ProjectFixture fixture;
    const auto plain = WorkflowDocument::splitFrontMatter(ProjectFixture::workflowText());
    QVERIFY(plain);
    fixture.writeWorkflow(QStringLiteral("---\n") + plain->frontMatter.join(QStringLiteral("\r\r\n"))
                          + QStringLiteral("\r\r\n---\n") + plain->body);
    auto orchestrator = fixture.make();

    const auto allowed = runTask(orchestrator->allowHost(QStringLiteral("registry.example.com")));
    QVERIFY2(allowed.ok(), qPrintable(allowed.ok() ? QString() : allowed.error()));
    const auto loaded = WorkflowDefinition::load(fixture.project.workflowPath);
    QVERIFY(loaded.ok());
    QCOMPARE(loaded->promptTemplate, QStringLiteral("Work on {{ issue.identifier }}."));
    QVERIFY(orchestrator->config());
    QCOMPARE(orchestrator->config()->tracker.kind, QStringLiteral("local"));
    QCOMPARE(orchestrator->config()->sandbox.network.allow, QStringList{QStringLiteral("registry.example.com")});
}

#include "tst_operatoractions.moc"

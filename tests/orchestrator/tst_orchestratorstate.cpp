/*
 * Drives an Orchestrator through ProjectFixture and checks the state it exposes: what construction
 * restores from disk, how start, stop and pause move the status, which setters emit a signal, and
 * where log lines end up. Saved history and a workflow that must fail are written before
 * fixture.make(), because construction reads them. Signal spies are attached after it, so their
 * counts cover only what the test itself does. The last test needs no orchestrator and exercises a
 * RunningEntry by itself.
 */
#include "OrchestratorFixture.h"

#include "platform/Paths.h"

#include <QRegularExpression>
#include <QSignalSpy>

using namespace corvane;
using namespace corvane::test;

namespace {

// Each record lasts 60 seconds and has the same identifier and title, so records differ only in
// issue id, end time and pull request.
RunRecord runOf(const QString &issueId, const QDateTime &ended, std::optional<QString> pullRequest)
{
    RunRecord record;
    record.issueId = issueId;
    record.identifier = QStringLiteral("CRV-1");
    record.title = QStringLiteral("One");
    record.startedAt = ended.addSecs(-60);
    record.endedAt = ended;
    record.pullRequestURL = std::move(pullRequest);
    return record;
}

} // namespace

// Qt Test runs the private slots in the order declared. The class has no fields, so a test builds
// what it needs in its own body.
class TestOrchestratorState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void constructionReadsTheHistoryFolder();
    void mirrorReadsNothing();
    void startAndStopMoveTheStatus();
    void startWithInvalidWorkflowFails();
    void startKeepsAnAutomaticPause();
    void observedFieldsNotifyByTheirRule();
    void logLinesGoToTheHostAndTheProjectFile();
    void boardColumnsPreferDiscoveredStates();
    void runningEntryBoundsAndSessionId();
};

void TestOrchestratorState::constructionReadsTheHistoryFolder()
{
    ProjectFixture fixture;
    // This must be the folder the orchestrator derives for itself: history/ and the project id in
    // lower case without braces. With another spelling the records below would not be found.
    const RunHistoryStore store(QDir(Paths::dataDirectory())
                                    .filePath(QStringLiteral("history/") + fixture.project.id.toString(QUuid::WithoutBraces).toLower()));
    const QDateTime now = fixture.clock.wallNow();
    // Two runs of id-1 with different pull requests show that the later one wins: the map holds
    // pr/2. The run of id-2 has none and so adds no entry, but it ended last, 200 s ago, and heads
    // the history, which is newest first.
    store.appendRun(runOf(QStringLiteral("id-1"), now.addSecs(-600), QStringLiteral("https://example.test/pr/1")), {});
    store.appendRun(runOf(QStringLiteral("id-1"), now.addSecs(-300), QStringLiteral("https://example.test/pr/2")), {});
    store.appendRun(runOf(QStringLiteral("id-2"), now.addSecs(-200), std::nullopt), {});
    TokenSample sample;
    sample.at = now.addSecs(-100);
    sample.total = 50000;
    store.saveSamples({sample}, now);
    GuardrailLedger ledger;
    ledger.autoPaused = QStringLiteral("paused before");
    ledger.failureStreaks.insert(QStringLiteral("id-1"), 2);
    store.saveGuardrails(ledger);

    auto orchestrator = fixture.make();
    QCOMPARE(orchestrator->history().size(), 3);
    QCOMPARE(orchestrator->history().first().issueId, QStringLiteral("id-2"));
    QCOMPARE(orchestrator->pullRequests(), (QMap<QString, QString>{{QStringLiteral("id-1"), QStringLiteral("https://example.test/pr/2")}}));
    QCOMPARE(orchestrator->tokenSeries().size(), 1);
    // The last saved total becomes the base for later samples: with no tokens counted since, the
    // next sample is again 50000 rather than 0.
    QCOMPARE(orchestrator->sampleOffset, 50000);
    QCOMPARE(orchestrator->ledger(), ledger);
    QVERIFY(orchestrator->config());
    QVERIFY(orchestrator->configErrors().isEmpty());
    // The ledger came back with autoPaused set, yet the status is stopped; the pause shows only
    // once the project is started.
    QCOMPARE(orchestrator->status(), ServiceStatus::stopped());
    // The construction reload is quiet.
    QVERIFY(fixture.host.messages(QStringLiteral("action=workflow_reload")).isEmpty());

    // After a restart with no activity the chart continues from the saved level.
    orchestrator->recordTokenSample();
    QCOMPARE(orchestrator->tokenSeries().last().total, 50000);
}

void TestOrchestratorState::mirrorReadsNothing()
{
    ProjectFixture fixture;
    // With false as the third argument the constructor leaves config and workflow unset, although
    // the same fixture file loads through fixture.make().
    Orchestrator mirror(fixture.project, &fixture.host, false, fixture.clock);
    QVERIFY(!mirror.config());
    QVERIFY(!mirror.workflow());
    QVERIFY(mirror.history().isEmpty());
}

void TestOrchestratorState::startAndStopMoveTheStatus()
{
    ProjectFixture fixture;
    auto orchestrator = fixture.make();
    // The count is cumulative: starting and running make 2, the first stop makes 3, and the
    // repeated start and stop add nothing.
    QSignalSpy statusSpy(orchestrator.get(), &Orchestrator::statusChanged);

    orchestrator->start();
    QCOMPARE(orchestrator->status(), ServiceStatus::running());
    QVERIFY(orchestrator->hasWatcher());
    QCOMPARE(statusSpy.count(), 2); // starting, running
    QCOMPARE(fixture.host.messages(QStringLiteral("action=startup")),
             QStringList{QStringLiteral("action=startup outcome=completed tracker=local runner=claude_code docker=false workspace_root=")
                         + orchestrator->config()->workspaceRoot});

    // Starting an active project does nothing.
    const auto logged = fixture.host.logs.size();
    orchestrator->start();
    QCOMPARE(fixture.host.logs.size(), logged);
    QCOMPARE(statusSpy.count(), 2);

    orchestrator->stop();
    QCOMPARE(orchestrator->status(), ServiceStatus::stopped());
    QVERIFY(!orchestrator->hasWatcher());
    QVERIFY(!orchestrator->nextTickAt());
    QCOMPARE(statusSpy.count(), 3);

    // Stopping a stopped project still releases, saves and logs, silently for the status.
    QStringList released;
    // Set only after the first stop, so the list holds just what the second one releases. The
    // keeper's key has the project id in upper case, unlike the history folder.
    orchestrator->subsystems().releaseRelayKeeper = [&](const QString &keeper) { released.append(keeper); };
    orchestrator->stop();
    QCOMPARE(statusSpy.count(), 3);
    QCOMPARE(released, QStringList{QStringLiteral("webhooks:") + fixture.project.id.toString(QUuid::WithoutBraces).toUpper()});
    QCOMPARE(fixture.host.messages(QStringLiteral("action=shutdown outcome=completed")).size(), 2);
}

void TestOrchestratorState::startWithInvalidWorkflowFails()
{
    ProjectFixture fixture(QStringLiteral("agent:\n  max_concurrent_agents: 2\n"));
    // Overwrites the fixture's valid workflow before construction, so no usable config has been
    // loaded when start() is called. The first config error then serves as both the status message
    // and the logged reason.
    fixture.writeWorkflow(QStringLiteral("---\ntracker:\n  kind: jira\n---\nprompt\n"));
    auto orchestrator = fixture.make();
    orchestrator->start();
    QVERIFY(orchestrator->status().is(ServiceStatus::Kind::failed));
    QCOMPARE(orchestrator->status().message, orchestrator->configErrors().first());
    QCOMPARE(fixture.host.messages(QStringLiteral("action=startup outcome=failed")),
             QStringList{QStringLiteral("action=startup outcome=failed reason=") + orchestrator->configErrors().first()});
    QVERIFY(!orchestrator->hasWatcher());
    QVERIFY(!orchestrator->nextTickAt());
}

void TestOrchestratorState::startKeepsAnAutomaticPause()
{
    ProjectFixture fixture;
    auto orchestrator = fixture.make();
    // The line break in the reason is deliberate: the log must stay one line per entry, so
    // "5\nfailures" is expected below as "5 ⏎ failures".
    orchestrator->updateLedger([](GuardrailLedger &ledger) { ledger.autoPaused = QStringLiteral("paused after 5\nfailures"); });
    orchestrator->start();
    QCOMPARE(orchestrator->status(), ServiceStatus::paused());
    QVERIFY(orchestrator->paused());
    const QStringList lines = fixture.host.messages(QStringLiteral("action="));
    // indexOf matches the expression against the whole string, hence the trailing .* for the rest
    // of the line. It gives -1 when nothing matches, so checking startup first makes the
    // comparison below fail for a missing kept line too.
    const auto startup = lines.indexOf(QRegularExpression(QStringLiteral("action=startup outcome=completed .*")));
    const auto kept = lines.indexOf(QStringLiteral("action=auto_pause outcome=kept reason=paused after 5 ⏎ failures"));
    QVERIFY(startup >= 0);
    QVERIFY(kept > startup);

    // Resuming clears the automatic pause and the failure count, and saves the ledger.
    orchestrator->handleFailedAttempt(makeIssue(QStringLiteral("4")), 1, QStringLiteral("boom"));
    // The count has to leave 0 first, or the 0 after resuming would prove nothing.
    QCOMPARE(orchestrator->consecutiveFailures(), 1);
    orchestrator->setPaused(false);
    QCOMPARE(orchestrator->status(), ServiceStatus::running());
    QVERIFY(!orchestrator->ledger().autoPaused);
    QCOMPARE(orchestrator->consecutiveFailures(), 0);
    QCOMPARE(fixture.host.messages(QStringLiteral("action=auto_pause outcome=cleared")).size(), 1);
}

void TestOrchestratorState::observedFieldsNotifyByTheirRule()
{
    ProjectFixture fixture;
    auto orchestrator = fixture.make();
    QSignalSpy config(orchestrator.get(), &Orchestrator::configChanged);
    QSignalSpy running(orchestrator.get(), &Orchestrator::runningChanged);
    QSignalSpy paused(orchestrator.get(), &Orchestrator::pausedChanged);
    QSignalSpy status(orchestrator.get(), &Orchestrator::statusChanged);
    QSignalSpy claimed(orchestrator.get(), &Orchestrator::claimedChanged);

    // A different object with equal contents: setConfig compares values, not pointers, so neither
    // call notifies.
    auto copy = std::make_shared<const ServiceConfig>(*orchestrator->config());
    orchestrator->setConfig(copy);
    orchestrator->setConfig(copy);
    QCOMPARE(config.count(), 0);

    // Unlike the config, the running map notifies on each set, even when an empty map replaces an
    // empty one.
    orchestrator->setRunning({});
    orchestrator->setRunning({});
    QCOMPARE(running.count(), 2);

    // Setting an equal set is silent, while insertClaimed notifies on each call, even for an id
    // already there: two inserts of "a" give 2.
    orchestrator->setClaimed({});
    QCOMPARE(claimed.count(), 0);
    orchestrator->insertClaimed(QStringLiteral("a"));
    orchestrator->insertClaimed(QStringLiteral("a"));
    QCOMPARE(claimed.count(), 2);

    // Pausing twice updates the status twice but notifies once; resuming a stopped project
    // leaves it stopped.
    orchestrator->setPaused(true);
    orchestrator->setPaused(true);
    QCOMPARE(paused.count(), 1);
    QCOMPARE(orchestrator->status(), ServiceStatus::paused());
    orchestrator->setStatus(ServiceStatus::stopped());
    orchestrator->setPaused(false);
    QCOMPARE(orchestrator->status(), ServiceStatus::stopped());
    // One change to paused and one to stopped. The second pause and the final resume leave the
    // status as it was and emit nothing.
    QCOMPARE(status.count(), 2);
}

void TestOrchestratorState::logLinesGoToTheHostAndTheProjectFile()
{
    ProjectFixture fixture;
    auto orchestrator = fixture.make();
    // Same name, new id: the log file is chosen by project name, so both orchestrators append to
    // one file.
    Project twin = fixture.project;
    twin.id = QUuid::createUuid();
    auto other = fixture.make(twin);

    orchestrator->log(LogLevel::Info, QStringLiteral("action=test outcome=first"));
    other->log(LogLevel::Warning, QStringLiteral("action=test reason=two\nlines"));
    // Lines reach the file through a queue, so reading before it drains could find fewer than two.
    waitForLogFileQueue();

    QFile file(projectLogURL(fixture.project.name));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    // The stamp is in UTC and comes from the fixture's clock, not the system's.
    QCOMPARE(lines[0], QStringLiteral("2026-03-10T") + fixture.clock.wallNow().toUTC().toString(QStringLiteral("HH:mm:ss"))
                           + QStringLiteral("Z level=info action=test outcome=first"));
    QVERIFY(lines[1].endsWith(QStringLiteral(" level=warning action=test reason=two ⏎ lines")));
    QCOMPARE(fixture.host.logs.last().project, fixture.project.name);
    QCOMPARE(fixture.host.logs.last().level, LogLevel::Warning);
}

void TestOrchestratorState::boardColumnsPreferDiscoveredStates()
{
    ProjectFixture fixture;
    auto orchestrator = fixture.make();
    const QStringList configured = orchestrator->boardColumns();
    QVERIFY(!configured.isEmpty());
    orchestrator->setDiscoveredStates(QStringList{QStringLiteral("Open"), QStringLiteral("Closed")});
    QCOMPARE(orchestrator->boardColumns(), (QStringList{QStringLiteral("Open"), QStringLiteral("Closed")}));
    // An empty list counts as nothing discovered, so the columns fall back to the configured ones
    // instead of vanishing.
    orchestrator->setDiscoveredStates(QStringList{});
    QCOMPARE(orchestrator->boardColumns(), configured);
}

void TestOrchestratorState::runningEntryBoundsAndSessionId()
{
    RunningEntry entry(makeIssue(QStringLiteral("1")), std::nullopt, RunnerKind::claudeCode, SandboxProvider::host,
                       QDateTime::currentDateTimeUtc());
    QVERIFY(!entry.retryAttempt());
    QCOMPARE(entry.phase(), RunPhase::preparingWorkspace);
    QCOMPARE(entry.costUSD(), 0.0);
    QVERIFY(!entry.remoteBrowser());

    // Until a turn id is known the session id is built from the turn count, "t1-turn-2"; once it
    // is set, the turn id takes that place, "t1-u7".
    entry.setThreadId(QStringLiteral("t1"));
    entry.setTurnCount(2);
    QCOMPARE(entry.sessionId(), QStringLiteral("t1-turn-2"));
    entry.setTurnId(QStringLiteral("u7"));
    QCOMPARE(entry.sessionId(), QStringLiteral("t1-u7"));

    QSignalSpy changed(&entry, &RunningEntry::changed);
    // The phase notifies only on a change, and this is the one it already has. The event list just
    // below notifies even when given its own value.
    entry.setPhase(RunPhase::preparingWorkspace);
    QCOMPARE(changed.count(), 0);
    entry.setRecentEvents(entry.recentEvents());
    QCOMPARE(changed.count(), 1);
    // NaN is not equal to itself, so the second call counts as a change as well: 1 before, 3
    // after.
    entry.setCostUSD(std::nan(""));
    entry.setCostUSD(std::nan(""));
    QCOMPARE(changed.count(), 3);

    // One item more than the limit of 800: the oldest, titled "0", is dropped and "1" becomes the
    // first. The 51 recent events below meet their limit of 50 in the same way.
    for (int i = 0; i < 801; ++i) {
        TranscriptItem item;
        item.title = QString::number(i);
        entry.appendTranscript(item);
    }
    QCOMPARE(entry.transcript().size(), 800);
    QCOMPARE(entry.transcript().first().title, QStringLiteral("1"));
    for (int i = 0; i < 51; ++i)
        entry.appendRecentEvent(RecentEvent{QDateTime(), AgentEventKind::ToolCall, QString::number(i)});
    QCOMPARE(entry.recentEvents().size(), 50);
    QCOMPARE(entry.recentEvents().first().summary, QStringLiteral("1"));
}

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestOrchestratorState)
#include "tst_orchestratorstate.moc"

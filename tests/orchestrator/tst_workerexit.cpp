/*
 * Checks what handleWorkerExit does once a worker has ended: whether the exit counts at all, what
 * is recorded, and what happens to the issue next. ExitFixture's live() registers an entry as
 * running and claimed, with known cost, tokens and turns, and the tests then look for those
 * figures in the log, the history and the totals. An exit leads to a retry, to a stop on rejected
 * credentials, or to a short continuation check after success. The last test compares the finished
 * run in memory with the one read back from disk.
 */
#include "WorkerTestSupport.h"

#include "orchestrator/Worker.h"
#include "platform/Clock.h"
#include "store/RunHistoryStore.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

struct ExitFixture
{
    TestEnvironment env;
    // Time moves only when a test advances it, so durations and due times can be compared exactly.
    ManualClock clock;
    TestHost host;
    Project project;
    std::unique_ptr<Orchestrator> orchestrator;

    ExitFixture()
    {
        project.name = QStringLiteral("Demo");
        orchestrator = std::make_unique<Orchestrator>(project, &host, true, clock);
    }

    // `retry` is the attempt number the run was started with; left out, it stands for a first run.
    // The id also forms the identifier, so "1" becomes CRV-1.
    std::shared_ptr<RunningEntry> live(const QString &id, std::optional<qint64> retry = std::nullopt)
    {
        auto entry = std::make_shared<RunningEntry>(makeIssue(id, "CRV-" + id), retry, RunnerKind::claudeCode,
                                                    SandboxProvider::host, clock.wallNow());
        entry->setCostUSD(0.25);
        entry->setTokens({10, 5, 15});
        entry->setTurnCount(3);
        orchestrator->insertRunning(entry);
        // Claimed as well as running, so that a test can see whether the exit keeps the claim or
        // gives it up.
        orchestrator->insertClaimed(id);
        return entry;
    }

    QString historyFile(const QString &name) const
    {
        return orchestrator->historyStore().directory() + u'/' + name;
    }
};

} // namespace

class TestWorkerExit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void staleExitsChangeNothing();
    void failedRunIsRecordedAndRetried();
    void rejectedCredentialsStopDispatching();
    void successSchedulesTheContinuationCheck();
    void historyHoldsTheRunAsStored();
};

// An exit counts only if its entry is the very object registered as running. One entry here shares
// its issue with the current run and the other belongs to an issue with no run; neither may leave
// a trace in memory, in the log or on disk.
void TestWorkerExit::staleExitsChangeNothing()
{
    ExitFixture f;
    auto current = f.live("1");
    auto replaced = std::make_shared<RunningEntry>(current->issue(), std::nullopt, RunnerKind::claudeCode,
                                                   SandboxProvider::host, f.clock.wallNow());
    handleWorkerExit(*f.orchestrator, replaced, QStringLiteral("boom"), RunRecord::Outcome::failed);
    auto gone = std::make_shared<RunningEntry>(makeIssue("2", "CRV-2"), std::nullopt, RunnerKind::claudeCode,
                                               SandboxProvider::host, f.clock.wallNow());
    handleWorkerExit(*f.orchestrator, gone, std::nullopt, RunRecord::Outcome::succeeded);
    QCOMPARE(f.orchestrator->running().size(), 1);
    QVERIFY(f.orchestrator->history().isEmpty());
    QVERIFY(f.orchestrator->tokenSeries().isEmpty());
    QVERIFY(f.host.logsMatching("worker_exit").isEmpty());
    QVERIFY(!QFile::exists(f.historyFile("runs.jsonl")));
}

void TestWorkerExit::failedRunIsRecordedAndRetried()
{
    ExitFixture f;
    // Started as attempt 2, so the retry that follows has to be attempt 3.
    auto entry = f.live("1", 2);
    f.clock.advance(4000);
    handleWorkerExit(*f.orchestrator, entry, QStringLiteral("agent turn error: turn_timeout"),
                     RunRecord::Outcome::timedOut);
    QVERIFY(f.orchestrator->running().isEmpty());
    // The four seconds by which the clock moved between the start of the entry and its exit.
    QCOMPARE(f.orchestrator->endedSeconds(), 4.0);
    QCOMPARE(f.orchestrator->totalCostUSD(), 0.25);
    QCOMPARE(f.orchestrator->history().size(), 1);
    const RunRecord &run = f.orchestrator->history().first();
    QCOMPARE(run.outcome, RunRecord::Outcome::timedOut);
    QCOMPARE(run.error, QStringLiteral("agent turn error: turn_timeout"));
    // The record names the sandbox the entry was started with, as text.
    QCOMPARE(run.sandbox, QStringLiteral("host"));
    QCOMPARE(f.orchestrator->lastErrors().value("1"), QStringLiteral("agent turn error: turn_timeout"));
    QCOMPARE(f.host.logsMatching("action=worker_exit"),
             QStringList({"warning action=worker_exit outcome=timedOut issue_id=1 issue_identifier=CRV-1 "
                          "reason=agent turn error: turn_timeout next_attempt=3"}));
    QCOMPARE(f.orchestrator->retryAttempts().value("1").attempt, qint64(3));
    QCOMPARE(f.orchestrator->consecutiveFailures(), qint64(1));
    QCOMPARE(f.host.notifications, QStringList({"CRV-1 failed | agent turn error: turn_timeout"}));
    QCOMPARE(f.orchestrator->tokenSeries().size(), 1);
    QVERIFY(QFile::exists(f.historyFile("runs.jsonl")));
    QVERIFY(QFile::exists(f.historyFile("guardrails.json")));
}

// Another attempt would meet the same refusal, so this failure schedules no retry, gives up the
// claim and does not add to the consecutive failures. The run still goes into the history.
void TestWorkerExit::rejectedCredentialsStopDispatching()
{
    ExitFixture f;
    auto entry = f.live("1");
    // The outcome passed is a plain `failed`; it is the reason text that carries the rejection.
    handleWorkerExit(*f.orchestrator, entry, QStringLiteral("agent turn error: turn_failed: Invalid API key"),
                     RunRecord::Outcome::failed);
    QVERIFY(f.orchestrator->rejectedCredentials());
    QVERIFY(f.orchestrator->rejectedCredentials()->message.startsWith(
        "credentials_rejected: Anthropic rejected the Claude token (CLAUDE_CODE_OAUTH_TOKEN)."));
    QVERIFY(f.orchestrator->retryAttempts().isEmpty());
    QVERIFY(!f.orchestrator->claimed().contains("1"));
    QCOMPARE(f.orchestrator->consecutiveFailures(), qint64(0));
    QCOMPARE(f.host.logsMatching("action=credentials_rejected"),
             QStringList({"error action=credentials_rejected issue_identifier=CRV-1 runner=claude_code"}));
    // One notification, headed by the project's name and not the issue's, since the token concerns
    // the whole project.
    QCOMPARE(f.host.notifications.size(), 1);
    QVERIFY(f.host.notifications.first().startsWith("Demo: credentials rejected | Anthropic rejected the Claude token"));
    QCOMPARE(f.orchestrator->history().size(), 1);
}

void TestWorkerExit::successSchedulesTheContinuationCheck()
{
    ExitFixture f;
    // Builds a streak of two failures first, so that the checks below show success clearing it and
    // not just a streak that never began.
    for (qint64 attempt = 1; attempt <= 2; ++attempt)
        f.orchestrator->handleFailedAttempt(makeIssue("1", "CRV-1"), attempt, QStringLiteral("boom"));
    QCOMPARE(f.orchestrator->ledger().failureStreaks.value("1"), qint64(2));
    // Clears the lines of the two failed attempts, so that the search for retry_scheduled below
    // sees only what the exit logs.
    f.host.logs.clear();
    auto entry = f.live("1");
    // No reason means success, whatever outcome is passed: `failed` goes in and the history
    // records `succeeded`.
    handleWorkerExit(*f.orchestrator, entry, std::nullopt, RunRecord::Outcome::failed);

    QCOMPARE(f.orchestrator->consecutiveFailures(), qint64(0));
    QVERIFY(!f.orchestrator->ledger().failureStreaks.contains("1"));
    QVERIFY(f.orchestrator->completed().contains("1"));
    QCOMPARE(f.orchestrator->history().first().outcome, RunRecord::Outcome::succeeded);
    QCOMPARE(f.host.logsMatching("action=worker_exit"),
             QStringList({"info action=worker_exit outcome=completed issue_id=1 issue_identifier=CRV-1 turns=3 tokens=15"}));
    const RetryEntry retry = f.orchestrator->retryAttempts().value("1");
    // A continuation goes through the same table as a retry but starts at attempt 1 and is due
    // after one second.
    QVERIFY(retry.isContinuation);
    QCOMPARE(retry.attempt, qint64(1));
    QCOMPARE(retry.dueAt, f.clock.wallNow().addMSecs(1000));
    QCOMPARE(retry.url, QStringLiteral("https://tracker.example/CRV-1"));
    // The claim stays while the continuation waits, unlike after rejected credentials.
    QVERIFY(f.orchestrator->claimed().contains("1"));
    QVERIFY(f.host.logsMatching("retry_scheduled").isEmpty());
    QCOMPARE(f.host.lifetimeRuns.size(), 1);
    QVERIFY(f.host.notifications.isEmpty());
}

void TestWorkerExit::historyHoldsTheRunAsStored()
{
    // An agent's long output: the finished run in memory keeps what the store keeps, no more.
    ExitFixture f;
    auto entry = f.live("1");
    QList<TranscriptItem> transcript;
    // Rows alternate between short bodies and bodies over 9000 characters, and every title is 600
    // long, so the limits on title, body and whole transcript all come into play.
    for (int i = 0; i < 450; ++i) {
        TranscriptItem row;
        row.id = QUuid::createUuid();
        row.at = f.clock.wallNow();
        row.kind = TranscriptItem::Kind::toolResult;
        row.title = QString(600, u't');
        row.body = QString::number(i) + QString(i % 2 ? 9000 : 100, u'b');
        transcript.append(row);
    }
    entry->setTranscript(transcript);
    handleWorkerExit(*f.orchestrator, entry, std::nullopt, RunRecord::Outcome::succeeded);

    const RunRecord &kept = f.orchestrator->history().first();
    const QList<RunRecord> stored = f.orchestrator->historyStore().loadRuns();
    QCOMPARE(stored.size(), 1);
    // Compared with what loadRuns() reads back, so a limit applied on only one side would show.
    QCOMPARE(kept.transcript, stored.first().transcript);
    QVERIFY(kept.transcript.size() < 400); // the byte bound, before the count
    qsizetype units = 0;
    for (const TranscriptItem &row : kept.transcript) {
        QCOMPARE(row.title.size(), 500);
        // The marker "\n… (trimmed)" is 12 characters long and comes on top of the 8000 that are
        // kept.
        QVERIFY(row.body.size() <= 8000 + 12);
        units += row.title.size() + row.body.size();
    }
    QVERIFY(units <= RunHistoryStore::maxStoredTranscriptUnits);
    // Row 449 was the newest, so space is made by dropping rows from the front.
    QVERIFY(kept.transcript.last().body.startsWith(QStringLiteral("449")));
    // Long bodies are the odd rows, so one of any two neighbours was trimmed; testing the first
    // two works wherever the cut falls.
    QVERIFY(kept.transcript.first().body.endsWith(QStringLiteral("\n… (trimmed)"))
            || kept.transcript[1].body.endsWith(QStringLiteral("\n… (trimmed)")));
}

PLINDOR_TEST_MAIN(TestWorkerExit)
#include "tst_workerexit.moc"

/*
 * Feeds single agent events to a running entry and checks what they change in the entry, the
 * orchestrator and the log. EventFixture registers one entry with the orchestrator, and send()
 * passes an event to handleAgentEvent on the calling thread, so results can be read at once. The
 * forwarder test instead starts on another thread and needs the main event loop before anything
 * shows. Time comes from a manual clock, which lets the sampling of token counts be tested without
 * waiting. The last test covers teardown, where queued log lines must not outlive the data folder.
 */
#include "WorkerTestSupport.h"

#include "logging/LogFiles.h"
#include "orchestrator/Worker.h"
#include "platform/Clock.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QTest>

#include <thread>

using namespace corvane;
using namespace corvane::test;

namespace {

// The event carries a fixed time, so a test can tell the event's own time from the fixture's
// clock.
AgentEvent agentEvent(AgentEventKind kind, std::optional<QString> message = std::nullopt)
{
    AgentEvent e;
    e.kind = kind;
    e.at = QDateTime::fromSecsSinceEpoch(1767225700, Qt::UTC);
    e.message = std::move(message);
    return e;
}

// These are running totals as an agent reports them, not increments; the handler has to work out
// the difference.
AgentEvent tokens(qint64 input, qint64 output, qint64 total)
{
    AgentEvent e = agentEvent(AgentEventKind::Notification);
    e.absoluteTokens = TokenUsage{input, output, total};
    return e;
}

// The body is the item's number, so after old rows are cut the first body tells how many were
// dropped.
TranscriptItem item(int n)
{
    TranscriptItem t;
    t.kind = TranscriptItem::Kind::assistant;
    t.body = QString::number(n);
    return t;
}

struct EventFixture
{
    // Declared first and so destroyed last: the orchestrator, which holds a pointer to the host,
    // goes before the host, the clock and the test environment.
    TestEnvironment env;
    ManualClock clock;
    TestHost host;
    Project project;
    std::unique_ptr<Orchestrator> orchestrator;
    std::shared_ptr<RunningEntry> entry;

    EventFixture()
    {
        project.name = QStringLiteral("Demo");
        orchestrator = std::make_unique<Orchestrator>(project, &host, false, clock);
        entry = std::make_shared<RunningEntry>(makeIssue("id-1", "CRV-1"), std::nullopt, RunnerKind::claudeCode,
                                               SandboxProvider::host, clock.wallNow());
        // Without this the entry would not count as the current run and its events would be
        // dropped, as the first test shows.
        orchestrator->insertRunning(entry);
    }

    void send(const AgentEvent &e) { handleAgentEvent(*orchestrator, e, *entry); }
};

} // namespace

class TestWorkerEvents : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eventsOfAReplacedRunAreDropped();
    void fieldsFollowTheEvents();
    void tokenTotalsBecomeDeltas();
    void transcriptAndRecentEventsAreCapped();
    void blankMessagesKeepTheLastOne();
    void costNeverGoesDown();
    void forwarderDeliversOnTheMainThreadWhileTheRunLives();
    void logLinesAreOnDiskBeforeTheOrchestratorIsGone();
};

// The stale entry has the same issue id as the registered one but is another object, so a match by
// id alone would let its tokens and log line through.
void TestWorkerEvents::eventsOfAReplacedRunAreDropped()
{
    EventFixture f;
    auto stale = std::make_shared<RunningEntry>(makeIssue("id-1", "CRV-1"), std::nullopt, RunnerKind::claudeCode,
                                                SandboxProvider::host, f.clock.wallNow());
    handleAgentEvent(*f.orchestrator, tokens(5, 5, 10), *stale);
    handleAgentEvent(*f.orchestrator, agentEvent(AgentEventKind::TurnCompleted, QStringLiteral("done")), *stale);
    QCOMPARE(stale->tokens(), TokenUsage{});
    QVERIFY(!stale->lastEvent());
    QCOMPARE(f.orchestrator->totals(), TokenUsage{});
    QVERIFY(f.host.logsMatching("agent_event").isEmpty());
}

void TestWorkerEvents::fieldsFollowTheEvents()
{
    EventFixture f;
    AgentEvent started = agentEvent(AgentEventKind::SessionStarted, QStringLiteral("ready"));
    started.pid = 4242;
    started.threadId = QStringLiteral("thread-9");
    started.model = QStringLiteral("model-a");
    f.send(started);
    QCOMPARE(f.entry->pid(), std::optional<qint32>(4242));
    QCOMPARE(f.entry->threadId(), QStringLiteral("thread-9"));
    // Taken from the event, not from the time at which it was handled.
    QCOMPARE(f.entry->lastEventAt(), started.at);

    AgentEvent turn = agentEvent(AgentEventKind::TurnStarted);
    turn.turnId = QStringLiteral("turn-3");
    f.send(turn);
    QCOMPARE(f.entry->model(), QStringLiteral("model-a")); // a missing value never clears
    QCOMPARE(f.entry->lastEvent(), AgentEventKind::TurnStarted);
    QCOMPARE(f.entry->turnId(), QStringLiteral("turn-3"));

    f.send(agentEvent(AgentEventKind::TurnFailed, QStringLiteral("it broke\nbadly")));
    // The session id joins thread and turn, with "turn-0" until a turn id is known. TurnStarted
    // adds no line here, a failed turn is logged as a warning, and a line break in the message
    // becomes a symbol.
    QCOMPARE(f.host.logs.filter("action=agent_event"),
             QStringList({"info action=agent_event event=session_started issue_id=id-1 issue_identifier=CRV-1 "
                          "session_id=thread-9-turn-0 message=ready",
                          "warning action=agent_event event=turn_failed issue_id=id-1 issue_identifier=CRV-1 "
                          "session_id=thread-9-turn-3 message=it broke \u23CE badly"}));
}

// Each report adds its difference from the last one, and a lower report only resets the base. Here
// 10/5/15 is counted in full, 4/2/6 adds nothing but becomes the base, and 6/3/9 then adds 2/1/3,
// which gives 12/6/18.
void TestWorkerEvents::tokenTotalsBecomeDeltas()
{
    EventFixture f;
    f.send(tokens(10, 5, 15));
    f.send(tokens(10, 5, 15)); // the same totals again add nothing
    QCOMPARE(f.entry->tokens(), (TokenUsage{10, 5, 15}));
    QCOMPARE(f.orchestrator->tokenSeries().size(), 1);

    f.send(tokens(4, 2, 6)); // a new session reports from zero: nothing added
    QCOMPARE(f.entry->tokens(), (TokenUsage{10, 5, 15}));
    QCOMPARE(f.entry->lastReported(), (TokenUsage{4, 2, 6}));

    f.send(tokens(6, 3, 9)); // counted from the lower value; within 2 s: no new sample
    QCOMPARE(f.entry->tokens(), (TokenUsage{12, 6, 18}));
    QCOMPARE(f.orchestrator->totals(), (TokenUsage{12, 6, 18}));
    QCOMPARE(f.orchestrator->tokenSeries().size(), 1);

    // Past the two-second spacing, so the next change in the totals makes a second sample.
    f.clock.advance(2100);
    f.send(tokens(7, 3, 10));
    QCOMPARE(f.orchestrator->tokenSeries().size(), 2);
}

void TestWorkerEvents::transcriptAndRecentEventsAreCapped()
{
    EventFixture f;
    QList<TranscriptItem> start;
    for (int i = 0; i < 795; ++i)
        start.append(item(i));
    // 795 rows plus the 10 sent next make 805; the limit of 800 drops rows 0 to 4, so "5" comes
    // first and "804" last.
    f.entry->setTranscript(start);
    AgentEvent e = agentEvent(AgentEventKind::OtherMessage);
    for (int i = 795; i < 805; ++i)
        e.transcript.append(item(i));
    f.send(e);
    QCOMPARE(f.entry->transcript().size(), 800);
    QCOMPARE(f.entry->transcript().first().body, QStringLiteral("5"));
    QCOMPARE(f.entry->transcript().last().body, QStringLiteral("804"));

    // The same arithmetic with a limit of 50: 55 messages leave "5" as the oldest.
    for (int i = 0; i < 55; ++i)
        f.send(agentEvent(AgentEventKind::Notification, QString::number(i)));
    QCOMPARE(f.entry->recentEvents().size(), 50);
    QCOMPARE(f.entry->recentEvents().first().summary, QStringLiteral("5"));

    // Few rows, but large ones: what the transcript holds is bounded in bytes too, the newest kept.
    const qsizetype large = RunningEntry::maxTranscriptUnits / 3;
    // Each body is one digit plus a third of the limit, so three rows come to just over it and two
    // fit: rows 3 and 4 remain.
    for (int i = 0; i < 5; ++i) {
        AgentEvent big = agentEvent(AgentEventKind::OtherMessage);
        big.transcript.append(item(i));
        big.transcript.last().body += QString(large, u'x');
        f.send(big);
    }
    // Counted in UTF-16 units, which is what QString::size() returns, over title and body
    // together.
    qsizetype units = 0;
    for (const TranscriptItem &row : f.entry->transcript())
        units += row.title.size() + row.body.size();
    QVERIFY2(units <= RunningEntry::maxTranscriptUnits, qPrintable(QString::number(units)));
    QCOMPARE(f.entry->transcript().size(), 2);
    QVERIFY(f.entry->transcript().last().body.startsWith(u'4'));
    // One row beyond the bound alone still stays: the newest is never dropped.
    AgentEvent huge = agentEvent(AgentEventKind::OtherMessage);
    huge.transcript.append(item(5));
    // The digit in front makes this row one unit larger than the whole limit.
    huge.transcript.last().body += QString(RunningEntry::maxTranscriptUnits, u'x');
    f.send(huge);
    QCOMPARE(f.entry->transcript().size(), 1);
    QVERIFY(f.entry->transcript().first().body.startsWith(u'5'));
}

// A message of white space alone neither replaces the last one nor enters the recent events, but
// the event itself is still logged. With no thread known, the session id is "-".
void TestWorkerEvents::blankMessagesKeepTheLastOne()
{
    EventFixture f;
    f.send(agentEvent(AgentEventKind::Notification, QStringLiteral("  working  ")));
    f.send(agentEvent(AgentEventKind::TurnCompleted, QStringLiteral(" \n ")));
    QCOMPARE(f.entry->lastMessage(), QStringLiteral("  working  "));
    QCOMPARE(f.entry->recentEvents().size(), 1);
    QCOMPARE(f.host.logs.filter("action=agent_event"),
             QStringList({"info action=agent_event event=turn_completed issue_id=id-1 issue_identifier=CRV-1 "
                          "session_id=- message=  \u23CE  "}));
}

void TestWorkerEvents::costNeverGoesDown()
{
    EventFixture f;
    AgentEvent e = agentEvent(AgentEventKind::TurnCompleted);
    e.costUSD = 0.5;
    f.send(e);
    // A lower figure after a higher one is ignored, so the entry keeps 0.5.
    e.costUSD = 0.2;
    f.send(e);
    QCOMPARE(f.entry->costUSD(), 0.5);
    e.rateLimits = JSONValue(JSONValue::Object{{QStringLiteral("status"), JSONValue("allowed")}});
    f.send(e);
    // Rate limits are kept on the orchestrator, not on the entry that reported them.
    QCOMPARE(f.orchestrator->rateLimits(), e.rateLimits);
}

void TestWorkerEvents::forwarderDeliversOnTheMainThreadWhileTheRunLives()
{
    EventFixture f;
    const AgentEventHandler forward = agentEventForwarder(f.orchestrator.get(), f.entry);
    std::thread reader([&] { forward(agentEvent(AgentEventKind::Notification, QStringLiteral("from a thread"))); });
    // After the join the forwarder has certainly been called, so an unchanged entry means that the
    // work is waiting for the main thread.
    reader.join();
    QVERIFY(!f.entry->lastMessage()); // not before the main thread runs it
    QVERIFY(waitUntil([&] { return f.entry->lastMessage() == QStringLiteral("from a thread"); }));

    // Once the entry is gone, later events are dropped.
    std::weak_ptr<RunningEntry> weak = f.entry;
    f.orchestrator->removeRunning(QStringLiteral("id-1"));
    // The orchestrator and the fixture both hold the entry, so both must let go. `forward` is
    // still alive at this point, and the entry can expire only if it holds no owning reference.
    f.entry.reset();
    forward(agentEvent(AgentEventKind::Notification, QStringLiteral("late")));
    QCoreApplication::processEvents();
    QVERIFY(weak.expired());
}

void TestWorkerEvents::logLinesAreOnDiskBeforeTheOrchestratorIsGone()
{
    QString root;
    {
        EventFixture f;
        // Copied out because the environment is gone by the time the path is checked.
        root = f.env.root();
        for (int i = 0; i < 2000; ++i)
            f.send(agentEvent(AgentEventKind::TurnFailed, QString::number(i)));
    }
    // A line still queued when the folder went would have put the folder back.
    waitForLogFileQueue();
    QVERIFY(!QFileInfo::exists(root));
}

PLINDOR_TEST_MAIN(TestWorkerEvents)
#include "tst_workerevents.moc"

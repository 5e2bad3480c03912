/*
 * Drives a CDPChannel over an in-memory bridge process and checks both directions: the request
 * lines that reach the bridge, and the sorting of its output into replies for waiting calls,
 * events, or nothing. Each test builds its own Bridge, starts calls whose results land in a
 * PendingCall, and then plays the bridge's part with out, err and end. Every test ends the
 * process, because that finishes calls still waiting and closes the event queue, so that drain can
 * return. Time comes from a ManualClock, so the time-out is reached by advancing it, not by
 * waiting.
 */
#include "FakeBridgeProcess.h"
#include "browser/CDPChannel.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// Members are initialised in the order of their declaration, and the channel is created from the
// process and the clock, so both must stay above it. The 5000 is the time-out of a call in
// milliseconds.
struct Bridge
{
    std::shared_ptr<FakeBridgeProcess> process = std::make_shared<FakeBridgeProcess>();
    ManualClock clock;
    std::shared_ptr<CDPChannel> channel = CDPChannel::create(process, clock, 5000);
};

// Starts a call and keeps its result once it comes.
struct PendingCall
{
    // The outer optional tells whether the call has returned, the inner one whether it brought an
    // answer: empty means still waiting, a held nullopt means the call ended without a reply.
    std::optional<std::optional<JSONValue>> result;
    // The parameters are copied into the coroutine's frame, so the channel stays alive while the
    // call waits. The bare pointer gives no such hold: the PendingCall must outlive the call.
    // Callers drop the returned task, as a QCoro task starts at once and runs on without it.
    static QCoro::Task<> run(std::shared_ptr<CDPChannel> channel, QString method, PendingCall *into)
    {
        into->result = co_await channel->call(method);
    }
};

// Reads until the queue reports its end with an empty optional, so the bridge process has to be
// ended first; on an open queue this would go on waiting for the next event.
QList<JSONValue> drain(const AsyncQueue<JSONValue> &events)
{
    QList<JSONValue> seen;
    // The lambda captures nothing and gets the queue and the list as parameters, because
    // parameters live in the coroutine's frame, while captures would live in the lambda object, a
    // temporary here.
    runTask([](AsyncQueue<JSONValue> queue, QList<JSONValue> *out) -> QCoro::Task<> {
        for (;;) {
            auto next = queue.next(); // named: GCC 12 miscompiles an awaiter temporary in a while condition
            const std::optional<JSONValue> event = co_await next;
            if (!event)
                break;
            out->append(*event);
        }
    }(events, &seen));
    return seen;
}

} // namespace

class CDPChannelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Both send and call draw from one counter, so the ids run 1, 2, 3 across the two. Keys come
    // out in alphabetical order, params is written even when empty, and sessionId appears when one
    // is given.
    void requestsAreNumberedAndWrittenSorted()
    {
        Bridge bridge;
        bridge.channel->send(QStringLiteral("Page.reload"));
        PendingCall call;
        PendingCall::run(bridge.channel, QStringLiteral("Target.getTargets"), &call);
        bridge.channel->send(QStringLiteral("Input.insertText"), {{QStringLiteral("text"), JSONValue("x")}},
                             QStringLiteral("S1"));
        QCOMPARE(bridge.process->written,
                 (QStringList{QStringLiteral(R"({"id":1,"method":"Page.reload","params":{}})"),
                              QStringLiteral(R"({"id":2,"method":"Target.getTargets","params":{}})"),
                              QStringLiteral(R"({"id":3,"method":"Input.insertText","params":{"text":"x"},"sessionId":"S1"})")}));
        // Target.getTargets got no reply, so ending the bridge is what finishes the call while the
        // PendingCall it writes into is still in scope.
        bridge.process->end();
        QVERIFY(waitUntil([&] { return call.result.has_value(); }));
    }

    // Each reply carries id 1, since the call is the first on a fresh channel. An error still
    // counts as an answer: the call returns a held JSON null, not the nullopt of a time-out or an
    // ended bridge.
    void repliesAreRoutedByTheirId_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("expected"); // compact JSON of the result
        QTest::newRow("result") << R"({"id":1,"result":{"a":1}})" << R"({"a":1})";
        QTest::newRow("error gives null") << R"({"id":1,"error":{"code":-1}})" << "null";
        QTest::newRow("neither gives empty object") << R"({"id":1})" << "{}";
        QTest::newRow("id as text") << R"({"id":"1","result":{"b":true}})" << R"({"b":true})";
    }
    void repliesAreRoutedByTheirId()
    {
        QFETCH(QString, reply);
        QFETCH(QString, expected);
        Bridge bridge;
        PendingCall call;
        PendingCall::run(bridge.channel, QStringLiteral("X.y"), &call);
        bridge.process->out(reply);
        QVERIFY(waitUntil([&] { return call.result.has_value(); }));
        QVERIFY(call.result->has_value());
        QCOMPARE((*call.result)->jsonText(), expected);
        bridge.process->end();
        // A line used up as a reply must not turn up as an event as well.
        QVERIFY(drain(bridge.channel->events()).isEmpty());
    }

    void nonRepliesBecomeEventsAndJunkIsDropped()
    {
        Bridge bridge;
        bridge.process->out(QStringLiteral(R"({"id":9,"result":{}})")); // nobody waits: dropped
        bridge.process->out(QStringLiteral("not json"));
        // An id together with a method makes the line an event; an id alone makes it a reply.
        // Other valid JSON, even a bare array, passes through as an event too.
        bridge.process->out(QStringLiteral(R"({"id":4,"method":"Odd.both"})"));
        bridge.process->out(QStringLiteral("[1,2]"));
        bridge.process->out(QStringLiteral(R"({"corvane":"ready"})"));
        bridge.process->err(QStringLiteral("  browser not available: refused  "));
        // The blank line must not overwrite the message before it, which lastError gives back
        // trimmed.
        bridge.process->err(QStringLiteral("   "));
        bridge.process->end();
        const QList<JSONValue> events = drain(bridge.channel->events());
        QStringList texts;
        for (const JSONValue &event : events)
            texts << event.jsonText();
        QCOMPARE(texts, (QStringList{QStringLiteral(R"({"id":4,"method":"Odd.both"})"), QStringLiteral("[1,2]"),
                                     QStringLiteral(R"({"corvane":"ready"})")}));
        QCOMPARE(bridge.channel->lastError(), QStringLiteral("browser not available: refused"));
    }

    void waitingCallsEndWhenTheBridgeEnds()
    {
        Bridge bridge;
        PendingCall first, second;
        PendingCall::run(bridge.channel, QStringLiteral("A.a"), &first);
        PendingCall::run(bridge.channel, QStringLiteral("B.b"), &second);
        bridge.process->end();
        QVERIFY(waitUntil([&] { return first.result && second.result; }));
        QVERIFY(!first.result->has_value());
        QVERIFY(!second.result->has_value());
        // The late call below depends on the channel knowing that it has ended, so this is waited
        // for before going on.
        QVERIFY(waitUntil([&] { return bridge.channel->hasEnded(); }));

        // A call after the end returns at once, without writing anything.
        const qsizetype writtenBefore = bridge.process->written.size();
        PendingCall late;
        PendingCall::run(bridge.channel, QStringLiteral("C.c"), &late);
        QVERIFY(late.result.has_value());
        QVERIFY(!late.result->has_value());
        QCOMPARE(bridge.process->written.size(), writtenBefore);
    }

    void aCallThatIsNeverAnsweredTimesOut()
    {
        Bridge bridge;
        PendingCall call;
        PendingCall::run(bridge.channel, QStringLiteral("Page.hang"), &call);
        // At 4999 of 5000 ms the call must still be waiting. Turning the event loop gives a
        // time-out that fired too early the chance to show before the check; the last millisecond
        // then ends the call.
        bridge.clock.advance(4999);
        QCoreApplication::processEvents();
        QVERIFY(!call.result);
        bridge.clock.advance(1);
        QVERIFY(waitUntil([&] { return call.result.has_value(); }));
        QVERIFY(!call.result->has_value());
        // A reply that comes after the time-out is dropped, not shown as an event.
        bridge.process->out(QStringLiteral(R"({"id":1,"result":{}})"));
        bridge.process->end();
        QVERIFY(drain(bridge.channel->events()).isEmpty());
    }
};

PLINDOR_TEST_MAIN(CDPChannelTest)
#include "tst_cdpchannel.moc"

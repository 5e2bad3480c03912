/*
 * Fixes the JSON form of run records, transcript items and the two ledgers, and the rules by which
 * the ledgers count and drop days. Round trips write a value with toJson, read it back with
 * fromJson and compare the whole; the rejection tests show that one bad member fails the entire
 * record instead of being skipped. Day keys follow the local calendar, so the process is moved to
 * Los Angeles time before the first test and the dates below are chosen for that zone.
 */
#include "store/GuardrailLedger.h"
#include "store/RunRecord.h"
#include "store/SignalLedger.h"
#include "store/TranscriptItem.h"
#include "support/TestMain.h"

#include <QTest>

#include <ctime>

using namespace corvane;

namespace {

// The trailing Z makes the result a UTC time. Text that can't be read would give an invalid date
// without any complaint.
QDateTime utc(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

// Takes the parsed value without checking it, so the text must be valid JSON even where the record
// it describes is meant to be refused.
JSONValue json(const char *text)
{
    return *JSONValue::parse(QByteArrayView(text, qstrlen(text)));
}

// A run without its transcript, which each caller has to add. %2 stands right before the closing
// brace, so what goes there must be empty or begin with a comma.
const char *minimalRun = R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","issueId":"1","identifier":"CRV-1",
    "title":"t","startedAt":"2026-01-01T00:00:00Z","endedAt":"2026-01-01T00:10:00Z","outcome":"%1",
    "tokens":{"input":1,"output":2,"total":3},"costUSD":0,"turns":1,"runner":"claude_code"%2})";

// Fills in the template and gives nothing if the record is refused. Both values go into one arg()
// call, so a percent sign followed by a digit in the first can't be taken for a place marker.
std::optional<RunRecord> decodeRun(const QString &outcome, const QString &extra)
{
    const QString text = QString::fromLatin1(minimalRun).arg(outcome, extra);
    auto run = RunRecord::fromJson(*JSONValue::parse(QStringView(text)));
    return run ? std::optional(run.value()) : std::nullopt;
}

} // namespace

class TestHistoryRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void transcriptItemRoundTrip()
    {
        // 1767225600 is midnight UTC on 1 January 2026. Whole seconds matter, because the written
        // form has no fraction and a finer time would not come back equal.
        const TranscriptItem item{QUuid::createUuid(), QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC),
                                  TranscriptItem::Kind::hostTool, QStringLiteral("Tool"), QStringLiteral("a/b\nc")};
        const JSONValue json = item.toJson();
        // Ids are written in upper case without braces, unlike Qt's own lower-case form.
        QCOMPARE(json.lookup(QStringLiteral("id"))->toString(), item.id.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(json.lookup(QStringLiteral("at"))->toString(), QStringLiteral("2026-01-01T00:00:00Z"));
        QCOMPARE(json.lookup(QStringLiteral("kind"))->toString(), QStringLiteral("hostTool"));
        QCOMPARE(TranscriptItem::fromJson(json).value(), item);
    }

    void transcriptItemRejects_data()
    {
        QTest::addColumn<QString>("json");
        // As with the run template, %2 takes the rest of the object together with its leading
        // comma.
        const QString base = QStringLiteral(
            R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","at":"2026-01-01T00:00:00Z","kind":"%1","title":"t"%2})");
        // Kinds are matched by exact spelling: toolCall is accepted neither with a capital T nor
        // with an underscore.
        QTest::newRow("kind in other case") << base.arg("ToolCall", R"(,"body":"b")");
        QTest::newRow("kind with underscore") << base.arg("tool_call", R"(,"body":"b")");
        QTest::newRow("missing body") << base.arg("toolCall", "");
        // Turns the time into 00:00:00.5Z; "00Z" occurs just once in the text, so nothing else
        // changes.
        QTest::newRow("date with fraction") << QString(base.arg("toolCall", R"(,"body":"b")")).replace("00Z", "00.5Z");
    }

    void transcriptItemRejects()
    {
        QFETCH(QString, json);
        QVERIFY(!TranscriptItem::fromJson(*JSONValue::parse(QStringView(json))).ok());
    }

    // Qt Test runs this once before the other tests, wherever it stands in the class.
    void initTestCase()
    {
        // Day keys follow the local calendar: give the test one that is far from UTC.
        qputenv("TZ", "America/Los_Angeles");
        // Makes the C library read TZ again; a zone it had already loaded could otherwise stay in
        // use.
        tzset();
    }

    void runRecordRoundTrip()
    {
        // The optional members are filled in as well, so that one lost in writing or reading shows
        // up in the final comparison.
        RunRecord run;
        run.issueId = QStringLiteral("42");
        run.identifier = QStringLiteral("CRV-42");
        run.title = QStringLiteral("Fix it");
        run.startedAt = utc("2026-03-01T08:30:00Z");
        run.endedAt = utc("2026-03-01T08:45:10Z");
        run.outcome = RunRecord::Outcome::timedOut;
        run.error = QStringLiteral("turn_timeout");
        run.tokens = TokenUsage{10, 20, 30};
        run.costUSD = 1.25;
        run.turns = 3;
        run.runner = RunnerKind::codex;
        run.transcript = {TranscriptItem{QUuid::createUuid(), utc("2026-03-01T08:31:00Z"), TranscriptItem::Kind::user,
                                         QStringLiteral("Task prompt"), QStringLiteral("do it")}};
        run.workspacePath = QUrl::fromLocalFile(QStringLiteral("/tmp/ws/CRV-42"));
        run.pullRequestURL = QStringLiteral("https://example.invalid/pr/1");
        run.delivery = QStringLiteral("pushed");
        run.blockedHosts = QStringList{QStringLiteral("evil.example")};
        run.artifacts = QStringList{QStringLiteral("/tmp/a.png")};
        run.sandbox = QStringLiteral("docker");
        run.checks = QList<VerificationRound>{
            VerificationRound{utc("2026-03-01T08:44:00Z"), {CheckResult{"test", true, 0, false, 1.5, "ok"}}}};
        const JSONValue encoded = run.toJson();
        // The workspace is stored as a file URL, not as a plain path.
        QCOMPARE(encoded.lookup(QStringLiteral("workspacePath"))->toString(), QStringLiteral("file:///tmp/ws/CRV-42"));
        QCOMPARE(encoded.lookup(QStringLiteral("outcome"))->toString(), QStringLiteral("timedOut"));
        QCOMPARE(RunRecord::fromJson(encoded).value(), run);
    }

    void runRecordOptionalFields()
    {
        RunRecord run;
        run.startedAt = run.endedAt = utc("2026-03-01T08:30:00Z");
        const JSONValue::Object members = run.toJson().toObject();
        // Optional members that aren't set are left out, not written as null. The transcript is
        // written even when empty, because a run without one is refused on reading.
        for (const char *key : {"error", "blockedHosts", "artifacts", "checks", "sandbox", "workspacePath"})
            QVERIFY2(members.find(QString::fromLatin1(key)) == members.end(), key);
        QVERIFY(members.find(QStringLiteral("transcript")) != members.end());

        // An explicit null is read as absent, although the writer never produces it for an unset
        // error.
        const auto decoded = decodeRun(QStringLiteral("canceled"), QStringLiteral(R"(,"transcript":[],"error":null)"));
        QVERIFY(decoded);
        QVERIFY(!decoded->error && !decoded->checks && !decoded->blockedHosts);
    }

    void runRecordRejects_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("extra");
        QTest::newRow("no transcript") << "failed" << "";
        // Only the spelling with one l, in lower case, is read.
        QTest::newRow("outcome with two l") << "cancelled" << R"(,"transcript":[])";
        QTest::newRow("outcome capitalised") << "Canceled" << R"(,"transcript":[])";
        // Being optional excuses a member from being there, not from having the right type.
        QTest::newRow("optional of the wrong type") << "failed" << R"(,"transcript":[],"sandbox":3)";
        // One unreadable transcript row spoils the whole run, so history is never read back with
        // gaps.
        QTest::newRow("bad transcript row") << "failed" << R"(,"transcript":[{"id":"x"}])";
    }

    void runRecordRejects()
    {
        QFETCH(QString, outcome);
        QFETCH(QString, extra);
        QVERIFY(!decodeRun(outcome, extra));
    }

    void dayKeysAreLocal()
    {
        // 05:00 UTC on 1 March is the evening of 28 February in Los Angeles.
        QCOMPARE(GuardrailLedger::dayKey(utc("2026-03-01T05:00:00Z")), QStringLiteral("2026-02-28"));
        // Los Angeles is eight hours behind UTC in winter, so 09:00 UTC is 01:00 on the same date;
        // four hours earlier it was still February there.
        QCOMPARE(signalDayKey(utc("2026-03-01T09:00:00Z")), QStringLiteral("2026-03-01"));
    }

    void bookingKeepsThe31NewestDays()
    {
        GuardrailLedger ledger;
        // 20:00 UTC is noon in Los Angeles, far from midnight, so adding days moves the local date
        // by exactly that many. The loop books 1 to 31 January.
        const QDateTime first = utc("2026-01-01T20:00:00Z");
        for (int day = 0; day < 31; ++day)
            ledger.record(QStringLiteral("i1"), 10, first.addDays(day), 0.5);
        QCOMPARE(ledger.days.size(), 31);
        ledger.record(QStringLiteral("i2"), 5, first.addDays(30), 1.0); // same day: no pruning
        QCOMPARE(ledger.days.size(), 31);
        // 31 January now holds both bookings: 0.5 + 1.0 = 1.5 in cost, 10 + 5 = 15 tokens, and a
        // count of 2.
        QCOMPARE(ledger.days.last(), (DaySpend{1.5, 15, 2}));
        // 1 February would be the 32nd day, so the oldest, 1 January, is dropped and 2 January
        // becomes the first key.
        ledger.record(QStringLiteral("i2"), 5, first.addDays(31), 1.0);
        QCOMPARE(ledger.days.size(), 31);
        QCOMPARE(ledger.days.firstKey(), GuardrailLedger::dayKey(first.addDays(1)));
        // Costs per issue outlive the days: 31 bookings of 0.5 make 15.5, with the dropped day's
        // share still included.
        QCOMPARE(ledger.issueCosts.value(QStringLiteral("i1")), 15.5);
        QCOMPARE(ledger.issueCosts.value(QStringLiteral("i2")), 2.0);
    }

    void guardrailLedgerForm()
    {
        GuardrailLedger ledger;
        // Empty maps are written out, while autoPaused is left out when unset. Reading is more
        // lenient: an object with no members gives the same empty ledger.
        QCOMPARE(ledger.toJson(), json(R"({"days":{},"issueCosts":{},"parked":{},"failureStreaks":{}})"));
        QCOMPARE(GuardrailLedger::fromJson(json("{}")).value(), ledger);

        ledger.record(QStringLiteral("i1"), 7, utc("2026-03-01T20:00:00Z"), 0.25);
        ledger.parked.insert(QStringLiteral("i1"), ParkedIssue{"i1", "CRV-1", "too many failures",
                                                               utc("2026-03-01T21:00:00Z"), 5, 0.25});
        ledger.failureStreaks.insert(QStringLiteral("i1"), 5);
        ledger.autoPaused = QStringLiteral("3 failures in a row");
        QCOMPARE(GuardrailLedger::fromJson(ledger.toJson()).value(), ledger);

        QVERIFY(!GuardrailLedger::fromJson(json(R"({"parked":{"i1":{"issueId":"i1","identifier":"CRV-1",
            "reason":"r","at":"2026-03-01T21:00:00Z","attempts":5}}})")).ok()); // costUSD missing
        // A member may be missing, but if present it must have the right type; even an empty array
        // won't do for a map.
        QVERIFY(!GuardrailLedger::fromJson(json(R"({"days":[]})")).ok());
    }

    void signalLedgerForm()
    {
        SignalLedger ledger;
        QCOMPARE(SignalLedger::fromJson(json("{}")).value(), ledger);
        QCOMPARE(ledger.toJson(), json(R"({"lastFired":{},"lastPolled":{},"seen":{},"open":{},"created":{},"errors":{}})"));
        // An open entry needs its time as well as its identifier.
        QVERIFY(!SignalLedger::fromJson(json(R"({"open":{"nightly":{"identifier":"CRV-9"}}})")).ok());

        ledger.open.insert(QStringLiteral("nightly"), {QStringLiteral("CRV-9"), utc("2026-03-01T08:00:00Z"), std::nullopt});
        // `recovered` is written only once it has a value, so an entry that has not recovered has
        // no such member.
        QCOMPARE(ledger.toJson().lookupPath(u"open.nightly")->toObject().count(QStringLiteral("recovered")), size_t(0));
        ledger.open[QStringLiteral("nightly")].recovered = true;
        ledger.lastFired.insert(QStringLiteral("nightly"), utc("2026-03-01T08:00:00Z"));
        ledger.seen.insert(QStringLiteral("ci"), {QStringLiteral("run-1"), QStringLiteral("run-2")});
        ledger.created.insert(QStringLiteral("2026-03-01"), 2);
        ledger.errors.insert(QStringLiteral("ci"), QStringLiteral("HTTP 500"));
        QCOMPARE(ledger.toJson().lookupPath(u"open.nightly.recovered"), std::optional<JSONValue>(true));
        QCOMPARE(SignalLedger::fromJson(ledger.toJson()).value(), ledger);
    }

    void signalCountsKeepSevenDays()
    {
        SignalLedger ledger;
        const QDateTime now = utc("2026-05-10T19:00:00Z"); // 10 May, local
        // Nine days, from 10 May back to 2 May, each with a count one higher than the day after
        // it, so today's count is 1.
        for (int back = 0; back <= 8; ++back)
            ledger.created.insert(GuardrailLedger::dayKey(now.addDays(-back)), back + 1);
        ledger.pruneCreated(now);
        // A day exactly seven days back, 3 May, is still kept and 2 May goes. That leaves eight
        // keys: today and the seven days before it.
        QCOMPARE(ledger.created.firstKey(), QStringLiteral("2026-05-03"));
        QCOMPARE(ledger.created.size(), 8);
        QCOMPARE(ledger.createdCount(now), 1);
        // A day without an entry counts as zero, so a new day starts afresh with no reset.
        QCOMPARE(ledger.createdCount(now.addDays(1)), 0);
    }
};

PLINDOR_TEST_MAIN(TestHistoryRecords)
#include "tst_historyrecords.moc"

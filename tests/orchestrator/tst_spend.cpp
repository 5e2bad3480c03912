/*
 * Checks how spend and token counts are added up and kept: per-day totals from the ledger plus
 * live runs, the increase between two token reports, and the series of token samples with its
 * limits on spacing, age, length and saving. Times are passed in as fixed values, so no result
 * depends on when the tests run. recordTokenSample() changes both the series and the time of the
 * last save that it is given, and the tests follow those two from call to call.
 */
#include "orchestrator/Spend.h"
#include "store/GuardrailLedger.h"
#include "store/TokenSample.h"
#include "store/TokenUsage.h"
#include "support/TestMain.h"

#include <QTest>

using namespace corvane;

namespace {

// A local wall time, so day boundaries fall where the user's calendar puts them.
QDateTime local(int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute, second));
}

// Returns samples one second apart, oldest first, each with its index as the total.
QList<TokenSample> samplesEverySecond(const QDateTime &first, int count)
{
    QList<TokenSample> series;
    for (int i = 0; i < count; ++i) {
        TokenSample sample;
        sample.at = first.addSecs(i);
        sample.total = i;
        series.append(sample);
    }
    return series;
}

} // namespace

class TestSpend : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void spendOfToday();
    void spendAcrossMidnight();
    void tokenIncreases_data();
    void tokenIncreases();
    void sampleCoalescing();
    void seriesTrimming();
    void savingAtMostOncePerMinute();
    void continuesFromSavedLevel();
};

void TestSpend::spendOfToday()
{
    GuardrailLedger ledger;
    const QDateTime now = local(10, 15, 0);
    QCOMPARE(spendToday(ledger, now, {}), DaySpend());

    ledger.days.insert(GuardrailLedger::dayKey(now), DaySpend{2.5, 1000, 3});
    const DaySpend spend = spendToday(ledger, now, {LiveRunSpend{0.4, 300}});
    // The booked 2.5 plus the live 0.4. QCOMPARE compares doubles with a tolerance, so the sum
    // need not be exact to the last bit.
    QCOMPARE(spend.costUSD, 2.9);
    QCOMPARE(spend.tokens, qint64(1300));
    QCOMPARE(spend.runs, qint64(3)); // live runs are not runs yet

    const DaySpend sum = sumSpend({spend, DaySpend{1.0, 7, 1}});
    QCOMPARE(sum.costUSD, 3.9);
    QCOMPARE(sum.tokens, qint64(1307));
    QCOMPARE(sum.runs, qint64(4));
}

void TestSpend::spendAcrossMidnight()
{
    GuardrailLedger ledger;
    // Booked at 23:59:30 on the 10th. Sixty seconds later it is 00:00:30 on the 11th, which
    // belongs to another day in the ledger.
    ledger.record(QStringLiteral("i1"), 500, local(10, 23, 59, 30), 4.0);
    QCOMPARE(spendToday(ledger, local(10, 23, 59, 59), {}).costUSD, 4.0);

    // A minute later it is a new day: yesterday's runs no longer count, a live run counts in full.
    const QDateTime afterMidnight = local(10, 23, 59, 30).addSecs(60);
    QCOMPARE(spendToday(ledger, afterMidnight, {}), DaySpend());
    QCOMPARE(spendToday(ledger, afterMidnight, {LiveRunSpend{1.25, 40}}), (DaySpend{1.25, 40, 0}));

    // The run that ends now is booked into the new day.
    ledger.record(QStringLiteral("i2"), 40, afterMidnight, 1.25);
    QCOMPARE(spendToday(ledger, afterMidnight, {}), (DaySpend{1.25, 40, 1}));
}

// Each of the three counters is compared separately and never goes below zero.
void TestSpend::tokenIncreases_data()
{
    QTest::addColumn<TokenUsage>("last");
    QTest::addColumn<TokenUsage>("reported");
    QTest::addColumn<TokenUsage>("increase");
    QTest::newRow("first report") << TokenUsage{} << TokenUsage{10, 5, 15} << TokenUsage{10, 5, 15};
    QTest::newRow("growth") << TokenUsage{10, 5, 15} << TokenUsage{12, 9, 21} << TokenUsage{2, 4, 6};
    QTest::newRow("a lower report adds nothing") << TokenUsage{10, 5, 15} << TokenUsage{3, 1, 4} << TokenUsage{};
    // 8 after 10 gives 0, 9 after 5 gives 4, and 17 after 15 gives 2: the third number is its own
    // difference, not the sum of the other two.
    QTest::newRow("mixed") << TokenUsage{10, 5, 15} << TokenUsage{8, 9, 17} << TokenUsage{0, 4, 2};
}

void TestSpend::tokenIncreases()
{
    QFETCH(TokenUsage, last);
    QFETCH(TokenUsage, reported);
    QTEST(tokenIncrease(reported, last), "increase");
}

// An empty series takes a sample at once. After that more than 2 s must have passed: exactly 2 s
// is too soon, one millisecond more is enough.
void TestSpend::sampleCoalescing()
{
    const QDateTime now = local(10, 12, 0);
    QVERIFY(tokenSampleDue({}, now));
    const QList<TokenSample> series = samplesEverySecond(now.addSecs(-2), 1);
    QVERIFY(!tokenSampleDue(series, now));
    QVERIFY(tokenSampleDue(series, now.addMSecs(1)));
}

void TestSpend::seriesTrimming()
{
    const QDateTime now = local(10, 12, 0);
    QDateTime savedAt = now;

    // A full day-old sample stays; one a second older goes; only the old leading samples go.
    QList<TokenSample> series = samplesEverySecond(now.addSecs(-86401), 3);
    // The samples are 86401, 86400 and 86399 s old. The first is dropped and the new one added,
    // which makes three again.
    recordTokenSample(series, savedAt, now, 7, 0, 2);
    QCOMPARE(series.size(), 3);
    QCOMPARE(series.first().at, now.addSecs(-86400));
    QCOMPARE(series.last().total, qint64(7));
    QCOMPARE(series.last().running, qint64(2));
    QCOMPARE(series.last().at, now);

    // 2000 samples, all recent, so only the length limit applies: the new one would be number
    // 2001, and the oldest has to go.
    series = samplesEverySecond(now.addSecs(-2000), 2000);
    const QUuid secondOldest = series.at(1).id;
    recordTokenSample(series, savedAt, now, 1, 0, 0);
    QCOMPARE(series.size(), 2000);
    QCOMPARE(series.first().id, secondOldest);
}

// The return value tells the caller to save, and savedAt moves only then. The gap must exceed 60
// s: at exactly 60 s nothing is saved, at 61 s it is.
void TestSpend::savingAtMostOncePerMinute()
{
    const QDateTime start = local(10, 12, 0);
    QList<TokenSample> series;
    QDateTime savedAt; // never saved: the first sample is saved at once
    QVERIFY(recordTokenSample(series, savedAt, start, 1, 0, 0));
    QCOMPARE(savedAt, start);
    QVERIFY(!recordTokenSample(series, savedAt, start.addSecs(30), 2, 0, 0));
    QVERIFY(!recordTokenSample(series, savedAt, start.addSecs(60), 3, 0, 0));
    QCOMPARE(savedAt, start);
    QVERIFY(recordTokenSample(series, savedAt, start.addSecs(61), 4, 0, 0));
    QCOMPARE(savedAt, start.addSecs(61));
}

// Counting starts again at zero after a restart, so the last saved total serves as an offset: 0
// counted plus 50000 gives 50000, and the series doesn't drop. With nothing loaded the offset is
// 0.
void TestSpend::continuesFromSavedLevel()
{
    const QDateTime now = local(10, 12, 0);
    QList<TokenSample> loaded = samplesEverySecond(now.addSecs(-100), 1);
    loaded.first().total = 50000;
    const qint64 offset = sampleOffset(loaded);
    QCOMPARE(offset, qint64(50000));
    QCOMPARE(sampleOffset({}), qint64(0));

    QDateTime savedAt;
    recordTokenSample(loaded, savedAt, now, 0, offset, 0); // nothing counted since the restart
    QCOMPARE(loaded.last().total, qint64(50000));
}

PLINDOR_TEST_MAIN(TestSpend)
#include "tst_spend.moc"

#include "app/LifetimeStats.h"
#include "model/JSONValue.h"
#include "store/RunRecord.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace corvane;

namespace {

RunRecord runOf(RunRecord::Outcome outcome, qint64 tokens, double cost, qint64 seconds)
{
    RunRecord run;
    run.outcome = outcome;
    run.tokens.total = tokens;
    run.costUSD = cost;
    run.startedAt = QDateTime(QDate(2026, 3, 1), QTime(23, 59, 0));
    run.endedAt = run.startedAt.addSecs(seconds);
    return run;
}

} // namespace

class LifetimeStatsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void recordingCountsOutcomesAndDays();
    void fileRoundTrip();
    void unreadableFilesGiveZeroTotals_data();
    void unreadableFilesGiveZeroTotals();
};

void LifetimeStatsTest::recordingCountsOutcomesAndDays()
{
    LifetimeStats stats;
    // A run that started before midnight and was recorded after it counts on the new day.
    const QDateTime afterMidnight(QDate(2026, 3, 2), QTime(0, 1, 0));
    stats.record(runOf(RunRecord::Outcome::succeeded, 100, 0.5, 120), afterMidnight);
    stats.record(runOf(RunRecord::Outcome::canceled, 10, 0.25, 30), afterMidnight);
    stats.record(runOf(RunRecord::Outcome::timedOut, 1, 0, 1), afterMidnight.addDays(1));
    stats.record(runOf(RunRecord::Outcome::stalled, 1, 0, 1), afterMidnight.addDays(1));
    stats.record(runOf(RunRecord::Outcome::failed, 1, 0, 1), afterMidnight.addDays(1));

    QCOMPARE(stats.runs, 5);
    QCOMPARE(stats.succeeded, 1);
    QCOMPARE(stats.failed, 3);
    QCOMPARE(stats.tokens, 113);
    QCOMPARE(stats.costUSD, 0.75);
    QCOMPARE(stats.agentSeconds, 153.0);
    QCOMPARE(stats.daily.keys(), (QStringList{"2026-03-02", "2026-03-03"}));
    QCOMPARE(stats.daily.value("2026-03-02"), (LifetimeStats::DayStat{2, 110, 0.75}));
    QCOMPARE(stats.daily.value("2026-03-03").runs, 3);
}

void LifetimeStatsTest::fileRoundTrip()
{
    test::TestEnvironment env;
    QDir().mkpath(env.dataDirectory());
    const QString path = env.dataDirectory() + "/stats.json";
    LifetimeStats stats;
    stats.record(runOf(RunRecord::Outcome::succeeded, 7, 1.5, 2), QDateTime(QDate(2026, 3, 2), QTime(9, 0)));
    QVERIFY(LifetimeStats::save(path, stats));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(),
             QByteArray("{\"runs\":1,\"succeeded\":1,\"failed\":0,\"tokens\":7,\"costUSD\":1.5,\"agentSeconds\":2,"
                        "\"daily\":{\"2026-03-02\":{\"runs\":1,\"tokens\":7,\"costUSD\":1.5}}}"));
    QCOMPARE(LifetimeStats::load(path, {}), stats);
}

void LifetimeStatsTest::unreadableFilesGiveZeroTotals_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("readable");
    const QByteArray day = "\"daily\":{\"2026-01-01\":{\"runs\":3,\"tokens\":9,\"costUSD\":1}}";
    QTest::newRow("complete, extra keys ignored")
        << "{\"runs\":3,\"succeeded\":2,\"failed\":1,\"tokens\":9,\"costUSD\":1,\"agentSeconds\":4.5,\"extra\":true," + day + "}"
        << true;
    QTest::newRow("agentSeconds missing")
        << "{\"runs\":3,\"succeeded\":2,\"failed\":1,\"tokens\":9,\"costUSD\":1," + day + "}" << false;
    QTest::newRow("runs not an integer")
        << "{\"runs\":3.5,\"succeeded\":2,\"failed\":1,\"tokens\":9,\"costUSD\":1,\"agentSeconds\":4.5," + day + "}" << false;
    QTest::newRow("day lacks a key")
        << QByteArray("{\"runs\":3,\"succeeded\":2,\"failed\":1,\"tokens\":9,\"costUSD\":1,\"agentSeconds\":4.5,"
                      "\"daily\":{\"2026-01-01\":{\"runs\":3,\"costUSD\":1}}}")
        << false;
    QTest::newRow("not JSON") << QByteArray("{runs") << false;
    QTest::newRow("after a byte order mark")
        << "\xEF\xBB\xBF{\"runs\":3,\"succeeded\":2,\"failed\":1,\"tokens\":9,\"costUSD\":1,\"agentSeconds\":4.5," + day + "}"
        << true;
}

void LifetimeStatsTest::unreadableFilesGiveZeroTotals()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, readable);
    test::TestEnvironment env;
    QDir().mkpath(env.dataDirectory());
    const QString path = env.dataDirectory() + "/stats.json";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(json);
    file.close();

    QStringList said;
    const LifetimeStats stats = LifetimeStats::load(path, [&](const QString &line) { said << line; });
    QCOMPARE(stats.runs, readable ? 3 : 0);
    QCOMPARE(stats.daily.size(), readable ? 1 : 0);
    if (readable)
        QCOMPARE(stats.agentSeconds, 4.5);

    // Totals it could not read are set aside, with a word, before the next run writes fresh ones.
    const QStringList aside = QDir(env.dataDirectory()).entryList({"stats.json.unreadable-*"});
    QCOMPARE(aside.size(), readable ? 0 : 1);
    QCOMPARE(said.isEmpty(), readable);
    if (!readable) {
        QVERIFY2(said.last().startsWith("action=lifetime_stats_load outcome=backed_up"), qPrintable(said.join('\n')));
        QCOMPARE(QFileInfo::exists(path), false);
        QVERIFY(LifetimeStats::save(path, LifetimeStats{}));
        QFile kept(env.dataDirectory() + "/" + aside.first());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), json);
    }
}

PLINDOR_TEST_MAIN(LifetimeStatsTest)
#include "tst_lifetimestats.moc"

#include "orchestrator/OrchestratorFixture.h"
#include "signals/SignalLedgerBook.h"
#include "support/TestMain.h"
#include "support/UnusableFile.h"

#include <QDir>
#include <QFile>

#include <ctime>

using namespace corvane;
using namespace corvane::test;

namespace {

QStringList ids(int from, int to)
{
    QStringList list;
    for (int i = from; i <= to; ++i)
        list.append(QString::number(i));
    return list;
}

const QString scheduleBlock = QStringLiteral("signals:\n  schedules:\n    - name: nightly\n      cron: \"0 3 * * *\"\n"
                                             "      title: Nightly\n");

} // namespace

class TestSignalLedger : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void seenKeepsOrderAndTheNewest500();
    void createdCountsByLocalDayAndKeepsAWeek();
    void commitDropsRetiredNamesAndWritesOnlyChanges();
    void unreadableFileIsMovedAsideBeforeTheNextWrite();
    void fifoOrDeviceIsSetAsideWithoutBlocking_data();
    void fifoOrDeviceIsSetAsideWithoutBlocking();
};

void TestSignalLedger::seenKeepsOrderAndTheNewest500()
{
    SignalLedger ledger;
    SignalLedgerBook::noteSeen(ledger, QStringLiteral("ci"), {});
    QVERIFY(ledger.seen.contains(QStringLiteral("ci"))); // an empty list marks the first poll done
    SignalLedgerBook::noteSeen(ledger, QStringLiteral("ci"), {QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("b")});
    SignalLedgerBook::noteSeen(ledger, QStringLiteral("ci"), {QStringLiteral("a"), QStringLiteral("c")});
    QCOMPARE(ledger.seen.value(QStringLiteral("ci")), (QStringList{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c")}));

    SignalLedgerBook::noteSeen(ledger, QStringLiteral("sentry"), ids(1, 499));
    SignalLedgerBook::noteSeen(ledger, QStringLiteral("sentry"), ids(500, 503));
    const QStringList kept = ledger.seen.value(QStringLiteral("sentry"));
    QCOMPARE(kept.size(), 500);
    QCOMPARE(kept.first(), QStringLiteral("4"));
    QCOMPARE(kept.last(), QStringLiteral("503"));
}

void TestSignalLedger::createdCountsByLocalDayAndKeepsAWeek()
{
    TestEnvironment environment;
    environment.setVariable("TZ", QStringLiteral("Europe/Berlin"));
    tzset();
    SignalLedger ledger;
    // 23:59 and 00:00 Berlin time on either side of midnight, both on 10 May in UTC.
    const QDateTime lateEvening = QDateTime(QDate(2026, 5, 10), QTime(21, 59), Qt::UTC);
    const QDateTime midnight = lateEvening.addSecs(60);
    SignalLedgerBook::noteCreated(ledger, lateEvening);
    SignalLedgerBook::noteCreated(ledger, midnight);
    SignalLedgerBook::noteCreated(ledger, midnight);
    QCOMPARE(ledger.created.value(QStringLiteral("2026-05-10")), 1);
    QCOMPARE(ledger.created.value(QStringLiteral("2026-05-11")), 2);
    QCOMPARE(ledger.createdCount(midnight), 2);

    ledger.created.insert(QStringLiteral("2026-05-04"), 7); // seven days back from 11 May
    ledger.created.insert(QStringLiteral("2026-05-03"), 8);
    SignalLedgerBook::noteCreated(ledger, midnight);
    QVERIFY(ledger.created.contains(QStringLiteral("2026-05-04")));
    QVERIFY(!ledger.created.contains(QStringLiteral("2026-05-03")));
    environment.setVariable("TZ", std::nullopt);
    tzset();
}

void TestSignalLedger::commitDropsRetiredNamesAndWritesOnlyChanges()
{
    ProjectFixture fixture(scheduleBlock);
    auto orchestrator = fixture.make();
    const QString file = QDir(orchestrator->historyStore().directory()).filePath(QStringLiteral("signals.json"));
    const SignalSettings &settings = orchestrator->config()->signals;

    SignalLedgerBook::commit(*orchestrator, settings, orchestrator->signalLedger());
    QVERIFY(!QFile::exists(file)); // nothing changed, nothing written

    SignalLedger working;
    const QDateTime now = fixture.clock.wallNow();
    working.lastFired.insert(QStringLiteral("nightly"), now);
    working.lastFired.insert(QStringLiteral("old-name"), now);
    working.errors.insert(QStringLiteral("old-name"), QStringLiteral("boom"));
    working.open.insert(QStringLiteral("schedule:old-name"), {QStringLiteral("CRV-1"), now, std::nullopt});
    working.created.insert(signalDayKey(now), 1);
    SignalLedgerBook::commit(*orchestrator, settings, working);

    const SignalLedger &inForce = orchestrator->signalLedger();
    QCOMPARE(inForce.lastFired.keys(), QStringList{QStringLiteral("nightly")});
    QVERIFY(inForce.errors.isEmpty());
    QVERIFY(inForce.open.contains(QStringLiteral("schedule:old-name")));
    QCOMPARE(inForce.created.value(signalDayKey(now)), 1);
    const auto stored = SignalLedger::fromJson(*RunHistoryStore::decode(test::fileBytes(file)));
    QCOMPARE(stored.value(), inForce);
}

void TestSignalLedger::unreadableFileIsMovedAsideBeforeTheNextWrite()
{
    ProjectFixture fixture(scheduleBlock);
    const QByteArray damaged = R"({"seen":{"ci":["41","42"]},"open":{"ci:x":{"identifier":"CRV-3"}}})";
    {
        auto probe = fixture.make();
        QDir().mkpath(probe->historyStore().directory());
        QFile file(QDir(probe->historyStore().directory()).filePath(QStringLiteral("signals.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(damaged);
        fixture.host.all.clear();
    }
    auto orchestrator = fixture.make();
    QCOMPARE(orchestrator->signalLedger(), SignalLedger()); // it starts empty
    const QDir history(orchestrator->historyStore().directory());

    SignalLedger working;
    working.lastFired.insert(QStringLiteral("nightly"), fixture.clock.wallNow());
    SignalLedgerBook::commit(*orchestrator, orchestrator->config()->signals, working);

    const QStringList aside = history.entryList({QStringLiteral("signals.damaged-*.json")}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(test::fileBytes(history.filePath(aside.first())), damaged);
    QVERIFY(SignalLedger::fromJson(*RunHistoryStore::decode(test::fileBytes(history.filePath(QStringLiteral("signals.json"))))).ok());
    QCOMPARE(fixture.host.messages(QStringLiteral("action=signal_ledger outcome=moved_aside path=signals.damaged-")).size(), 1);

    // The file now decodes, so the next write replaces it in place.
    working.lastFired.insert(QStringLiteral("nightly"), fixture.clock.wallNow().addSecs(60));
    SignalLedgerBook::commit(*orchestrator, orchestrator->config()->signals, working);
    QCOMPARE(history.entryList({QStringLiteral("signals.damaged-*.json")}, QDir::Files).size(), 1);
}

void TestSignalLedger::fifoOrDeviceIsSetAsideWithoutBlocking_data()
{
    QTest::addColumn<bool>("fifo"); // else a link to /dev/zero
    QTest::newRow("FIFO") << true;
    QTest::newRow("link to /dev/zero") << false;
}

// Neither the project's start nor the next write waits on a FIFO or reads a device for ever:
// the ledger starts empty and what stood there is set aside, not written into.
void TestSignalLedger::fifoOrDeviceIsSetAsideWithoutBlocking()
{
    QFETCH(bool, fifo);
    ProjectFixture fixture(scheduleBlock);
    QString path;
    {
        auto probe = fixture.make();
        QDir().mkpath(probe->historyStore().directory());
        path = QDir(probe->historyStore().directory()).filePath(QStringLiteral("signals.json"));
        fixture.host.all.clear();
    }
    const test::UnusableFile unusable(path, fifo);
    QVERIFY(unusable.made());

    auto orchestrator = fixture.make();
    QCOMPARE(orchestrator->signalLedger(), SignalLedger());
    SignalLedger working;
    working.lastFired.insert(QStringLiteral("nightly"), fixture.clock.wallNow());
    SignalLedgerBook::commit(*orchestrator, orchestrator->config()->signals, working);

    const QDir history(orchestrator->historyStore().directory());
    const QStringList aside = history.entryList({QStringLiteral("signals.damaged-*.json")}, QDir::System | QDir::AllEntries);
    QCOMPARE(aside.size(), 1);
    QVERIFY(unusable.isOneAt(history.filePath(aside.first())));
    QVERIFY(SignalLedger::fromJson(*RunHistoryStore::decode(test::fileBytes(path))).ok());
}

PLINDOR_TEST_MAIN(TestSignalLedger)
#include "tst_signalledger.moc"

#include "orchestrator/OrchestratorFixture.h"
#include "signals/SignalLedgerBook.h"
#include "SignalFixture.h"
#include "support/FailingSaves.h"
#include "support/TestMain.h"
#include "support/UnusableFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    void ledgerSetAsideHoldsUntilItIsWrittenInItsPlace();
    void fifoOrDeviceIsSetAsideWithoutBlocking_data();
    void fifoOrDeviceIsSetAsideWithoutBlocking();
    void tornFileIsSetAsideAndHoldsThePass_data();
    void tornFileIsSetAsideAndHoldsThePass();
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

// A file that came to stand in the ledger's place while the project ran, and is no ledger, is
// set aside before the next write rather than written over.
void TestSignalLedger::unreadableFileIsMovedAsideBeforeTheNextWrite()
{
    ProjectFixture fixture(scheduleBlock);
    auto orchestrator = fixture.make();
    QCOMPARE(orchestrator->signalLedger(), SignalLedger());
    const QDir history(orchestrator->historyStore().directory());
    const QByteArray damaged = R"({"seen":{"ci":["41","42"]},"open":{"ci:x":{"identifier":"CRV-3"}}})";
    QDir().mkpath(history.path());
    {
        QFile file(history.filePath(QStringLiteral("signals.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }

    SignalLedger working;
    working.lastFired.insert(QStringLiteral("nightly"), fixture.clock.wallNow());
    SignalLedgerBook::commit(*orchestrator, orchestrator->config()->signals, working);

    const QStringList aside = history.entryList({QStringLiteral("signals.json.unreadable-*")}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(test::fileBytes(history.filePath(aside.first())), damaged);
    QVERIFY(SignalLedger::fromJson(*RunHistoryStore::decode(test::fileBytes(history.filePath(QStringLiteral("signals.json"))))).ok());
    QCOMPARE(fixture.host.messages(QStringLiteral("action=signal_ledger outcome=moved_aside path=") + aside.first()).size(), 1);
    QVERIFY(!QFileInfo::exists(history.filePath(QStringLiteral("signals.json.held")))); // the copy holds nothing

    // The file now decodes, so the next write replaces it in place.
    working.lastFired.insert(QStringLiteral("nightly"), fixture.clock.wallNow().addSecs(60));
    SignalLedgerBook::commit(*orchestrator, orchestrator->config()->signals, working);
    QCOMPARE(history.entryList({QStringLiteral("signals.json.unreadable-*")}, QDir::Files).size(), 1);
}

// Killed once the file that is no ledger was set aside, before the ledger was written in its
// place (here the write fails, which leaves the disk the same): the next start finds the project
// held by that copy, rather than an empty ledger that would have every signal file again.
void TestSignalLedger::ledgerSetAsideHoldsUntilItIsWrittenInItsPlace()
{
    ProjectFixture fixture(scheduleBlock);
    auto orchestrator = fixture.make();
    const QDir history(orchestrator->historyStore().directory());
    QDir().mkpath(history.path());
    {
        QFile file(history.filePath(QStringLiteral("signals.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"seen":{"ci":["41","42"]},"open":{"ci:x":{"identifier":"CRV-3"}}})");
    }
    SignalLedger working;
    working.lastFired.insert(QStringLiteral("nightly"), fixture.clock.wallNow());
    {
        const FailingSaves failing(QStringLiteral("signals.json"));
        SignalLedgerBook::commit(*orchestrator, orchestrator->config()->signals, working);
    }
    QVERIFY(!QFileInfo::exists(history.filePath(QStringLiteral("signals.json"))));
    const QStringList aside = history.entryList({QStringLiteral("signals.json.unreadable-*")}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    fixture.host.all.removeAll(orchestrator.get());
    orchestrator.reset();

    auto next = fixture.make();
    const QString held = next->preflightError().value_or(QString());
    QVERIFY2(held.startsWith(QStringLiteral("store_unreadable: ") + history.filePath(QStringLiteral("signals.json"))), qPrintable(held));
    QVERIFY2(held.contains(QStringLiteral("It was set aside as ") + history.filePath(aside.first())), qPrintable(held));
    fixture.host.all.removeAll(next.get());
    next.reset();

    // The copy moved out, a new ledger starts.
    QVERIFY(QFile::rename(history.filePath(aside.first()), history.filePath(QStringLiteral("../kept.json"))));
    auto after = fixture.make();
    QCOMPARE(after->preflightError(), std::nullopt);
    fixture.host.all.removeAll(after.get());
}

void TestSignalLedger::fifoOrDeviceIsSetAsideWithoutBlocking_data()
{
    QTest::addColumn<bool>("fifo"); // else a link to /dev/zero
    QTest::newRow("FIFO") << true;
    QTest::newRow("link to /dev/zero") << false;
}

// The project's start neither waits on a FIFO nor reads a device for ever: what stood there is
// set aside, not read as an empty ledger, and holds the project as a torn file does.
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
    const QDir history(orchestrator->historyStore().directory());
    const QStringList aside = history.entryList({QStringLiteral("signals.json.unreadable-*")}, QDir::System | QDir::AllEntries);
    QCOMPARE(aside.size(), 1);
    QVERIFY(unusable.isOneAt(history.filePath(aside.first())));
    const QString held = orchestrator->preflightError().value_or(QString());
    QVERIFY2(held.startsWith(QStringLiteral("store_unreadable: ") + path
                             + QStringLiteral(" cannot be used (the signals.json path is not a regular file)")),
             qPrintable(held));
    QVERIFY2(held.contains(QStringLiteral("It was set aside as ") + history.filePath(aside.first())), qPrintable(held));
}

void TestSignalLedger::tornFileIsSetAsideAndHoldsThePass_data()
{
    QTest::addColumn<QByteArray>("torn");
    QTest::addColumn<bool>("mended"); // a file that reads is put in its place, else the copy goes
    const QByteArray cut = R"({"open":{"schedule:nightly":{"at":"2026-03-02T08:00:00Z","identifier":"CRV-1"}},"seen":{)";
    QTest::newRow("cut short, mended in place") << cut << true;
    QTest::newRow("cut short, copy moved away") << cut << false;
    QTest::newRow("no JSON object, mended in place") << QByteArray("[1, 2]") << true;
    QTest::newRow("a member of the wrong form, copy moved away")
        << QByteArray(R"({"seen":{"ci":["41","42"]},"open":{"schedule:nightly":{"identifier":"CRV-1"}}})") << false;
}

// A ledger torn mid-write (or that is no ledger) holds nothing of what the signals filed, and read
// as empty it would have them file it all again: it is set aside at once, the banner names the
// copy and the way out, and no pass runs, at the next start too, until a file reads in its place
// or that copy goes. A copy set aside by an earlier hold keeps nothing held.
void TestSignalLedger::tornFileIsSetAsideAndHoldsThePass()
{
    QFETCH(QByteArray, torn);
    QFETCH(bool, mended);
    SignalFixture f(scheduleBlock);
    Issue open;
    open.id = QStringLiteral("id-open");
    open.identifier = QStringLiteral("CRV-1");
    open.title = QStringLiteral("Nightly");
    open.state = QStringLiteral("Todo");
    f.filing->issues = {open};
    const RunHistoryStore store(RunHistoryStore::projectDirectory(f.project.project.id));
    SignalLedger stored;
    stored.lastFired.insert(QStringLiteral("nightly"), f.project.clock.wallNow().addSecs(-3600));
    stored.open.insert(QStringLiteral("schedule:nightly"), {QStringLiteral("CRV-1"), f.project.clock.wallNow().addSecs(-3600), std::nullopt});
    store.saveSignals(stored);
    const QString path = store.filePath("signals.json");
    const QByteArray intact = test::fileBytes(path);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(torn);
    }
    const QDir history(store.directory());
    const QString earlier = path + QStringLiteral(".unreadable-20200101-000000");
    {
        QFile file(earlier);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(intact);
    }
    const auto copies = [&] {
        QStringList names = history.entryList({QStringLiteral("signals.json.unreadable-*")}, QDir::Files);
        names.removeAll(QFileInfo(earlier).fileName());
        return names;
    };

    f.start();
    // Asked to run now, the schedule whose task is still open would file a second one.
    f.orchestrator->signalNudges = {QStringLiteral("nightly")};
    f.pass();
    f.pass();
    QCOMPARE(f.filing->drafts.size(), 0);
    QCOMPARE(copies().size(), 1);
    const QString aside = history.filePath(copies().first());
    QCOMPARE(test::fileBytes(aside), torn);
    QVERIFY(!QFile::exists(path));
    QCOMPARE(f.logs(QStringLiteral("action=signal_ledger outcome=set_aside path=") + aside).size(), 1);
    const QString held = f.orchestrator->preflightError().value_or(QString());
    QVERIFY2(held.startsWith(QStringLiteral("store_unreadable: ") + path + QStringLiteral(" cannot be used (")), qPrintable(held));
    QVERIFY2(held.endsWith(QStringLiteral(". It was set aside as ") + aside
                           + QStringLiteral(": move that copy out of the data folder to start a new one, or Retry once a "
                                            "good file is in place.")),
             qPrintable(held));
    QCOMPARE(f.orchestrator->preflightError(), held);
    QCOMPARE(f.logs(QStringLiteral("action=history_load outcome=held file=signals.json")).size(), 1);

    // A start after this one finds it held as well, and writes nothing in its place.
    f.project.host.all.removeAll(f.orchestrator.get());
    f.start();
    f.orchestrator->signalNudges = {QStringLiteral("nightly")};
    f.pass();
    QCOMPARE(f.filing->drafts.size(), 0);
    QCOMPARE(f.orchestrator->preflightError(), held);
    QVERIFY(!QFile::exists(path));

    if (mended) {
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(intact);
        }
        f.pass();
        QCOMPARE(f.orchestrator->preflightError(), std::nullopt);
        // The pass goes on from what the file holds: the open task holds the nudge back.
        QCOMPARE(f.filing->drafts.size(), 0);
        QCOMPARE(f.ledger().open.value(QStringLiteral("schedule:nightly")).identifier, QStringLiteral("CRV-1"));
        QCOMPARE(f.logs(QStringLiteral("action=signal outcome=skipped signal=nightly reason=open_task")).size(), 1);
    } else {
        QVERIFY(QFile::remove(aside));
        f.pass();
        QCOMPARE(f.orchestrator->preflightError(), std::nullopt);
        // The user let what it held go: the pass starts anew.
        QCOMPARE(f.filing->drafts.size(), 1);
        QVERIFY(QFile::exists(path));
    }
    QVERIFY(QFile::exists(earlier));
    QVERIFY(!QFile::exists(path + QStringLiteral(".held")));
}

PLINDOR_TEST_MAIN(TestSignalLedger)
#include "tst_signalledger.moc"

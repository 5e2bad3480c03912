#include "OrchestratorFixture.h"

#include "model/StoreHold.h"
#include "support/TestMain.h"
#include "support/UnusableFile.h"

#include <QDir>
#include <QFileInfo>

using namespace corvane;
using namespace corvane::test;

// A project's guardrail ledger that does not read at the start is not taken for an empty one:
// the project dispatches nothing (a parked task would run again, the day's spend and the failure
// streaks would be forgotten) and says why, reads the file again at every poll, and once it
// reads goes on with what it holds and what was booked meanwhile.
class TestUnreadStores : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void unreadLedgerHoldsDispatchUntilItReads_data();
    void unreadLedgerHoldsDispatchUntilItReads();
    void ledgerUnreadOnlyAtTheLoadReadsBeforeTheFirstDispatch();
    void unreadSignalLedgerHoldsTheSignalPass();
    void failuresBookedWhileTheLedgerIsHeldCountOnceItReads();
    void runCutShortWaitsForTheHistoryToRead();
    void historyThatCanNeverBeReadIsSetAsideAndHeld();
    void bookingsWhileTheLedgerIsHeldOutliveAQuit();
    void retryReadsTheHeldFilesOfAStoppedProject();
    void unreadTokenSamplesJoinOnceTheyRead();
    void sideFileIsTakenInOnceWhereverACrashCutsTheMergeShort_data();
    void sideFileIsTakenInOnceWhereverACrashCutsTheMergeShort();
    void failureBookedByAnEarlierStartWhileHeldIsJudgedWhenItReads();
    void undecodableSideFileIsSetAsideAndSaid();
};

void TestUnreadStores::unreadLedgerHoldsDispatchUntilItReads_data()
{
    QTest::addColumn<QString>("kind"); // how the read fails
    QTest::addColumn<QString>("said"); // what the banner's text says of it
    QTest::newRow("the read fails (ENAMETOOLONG)") << "failing" << "could not be read (File name too long)";
    QTest::newRow("a FIFO stands there") << "fifo" << "cannot be used (the guardrails.json path is not a regular file)";
    QTest::newRow("a folder stands there") << "folder" << "cannot be used (the guardrails.json path is not a regular file)";
    QTest::newRow("not a ledger") << "damaged" << "cannot be used (the guardrails.json file is not JSON)";
}

void TestUnreadStores::unreadLedgerHoldsDispatchUntilItReads()
{
    QFETCH(QString, kind);
    QFETCH(QString, said);
    ProjectFixture fixture;
    fixture.tracker->issues = {makeIssue(QStringLiteral("1")), makeIssue(QStringLiteral("2"))};
    const RunHistoryStore store(RunHistoryStore::projectDirectory(fixture.project.id));
    const QString path = store.filePath("guardrails.json");
    GuardrailLedger stored;
    stored.parked.insert(QStringLiteral("id-1"), ParkedIssue{QStringLiteral("id-1"), QStringLiteral("CRV-1"),
                                                             QStringLiteral("stopped after 3 failed attempts"),
                                                             fixture.clock.wallNow().addSecs(-600), 3, 1.5});
    stored.record(QStringLiteral("id-1"), 900, fixture.clock.wallNow(), 1.5);
    stored.failureStreaks.insert(QStringLiteral("id-1"), 3);
    store.saveGuardrails(stored);
    const QByteArray bytes = test::fileBytes(path);
    QVERIFY(!bytes.isEmpty());

    std::optional<FailingRead> failing;
    std::optional<UnusableFile> fifo;
    if (kind == "failing") {
        failing.emplace(path);
        QVERIFY(failing->made());
    } else if (kind == "fifo") {
        QFile::remove(path);
        fifo.emplace(path, true);
        QVERIFY(fifo->made());
    } else if (kind == "folder") {
        QFile::remove(path);
        QVERIFY(QDir().mkpath(path));
    } else {
        QFile damaged(path);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write("{\"days\": ");
    }

    auto orchestrator = fixture.make();
    QCOMPARE(orchestrator->unreadStores().size(), 1);
    // Shown on the banner before the project is started.
    QVERIFY(orchestrator->preflightError());
    const QString held = *orchestrator->preflightError();
    QVERIFY2(held.startsWith(QStringLiteral("store_unreadable: ") + path + QLatin1Char(' ') + said), qPrintable(held));
    QVERIFY2(held.contains(QStringLiteral("no new run starts until it reads")), qPrintable(held));

    // A run the last instance left cut short is booked meanwhile, in memory only.
    RunRecord cut;
    cut.issueId = QStringLiteral("id-3");
    cut.identifier = QStringLiteral("CRV-3");
    cut.title = QStringLiteral("Issue 3");
    cut.startedAt = fixture.clock.wallNow().addSecs(-60);
    cut.endedAt = fixture.clock.wallNow();
    cut.outcome = RunRecord::Outcome::failed;
    cut.costUSD = 0.5;
    cut.tokens.total = 100;
    QVERIFY(orchestrator->recordRunCutShort(cut));

    fixture.startAndTick(*orchestrator);
    fixture.advance(5000);
    QVERIFY(orchestrator->lastTickAt());
    QCOMPARE(fixture.worker.startedIds(), QStringList());
    QCOMPARE(orchestrator->preflightError(), held);
    // Asking for a run by hand changes nothing either.
    orchestrator->dispatchNow(makeIssue(QStringLiteral("2")));
    fixture.settle();
    QCOMPARE(fixture.worker.startedIds(), QStringList());
    // Said once, however many polls read it again.
    QCOMPARE(fixture.host.messages(QStringLiteral("action=history_load outcome=held file=guardrails.json")).size(), 1);
    QCOMPARE(fixture.host.messages(QStringLiteral("action=dispatch_preflight outcome=failed reason=store_unreadable")).size(), 1);
    // What can never be the ledger is set aside, whole, and the banner leads out of the hold.
    const QStringList copies = QDir(store.directory()).entryList({QStringLiteral("guardrails.json.unreadable-*")}, QDir::System | QDir::AllEntries);
    if (kind == "failing") {
        QVERIFY(copies.isEmpty());
    } else {
        QCOMPARE(copies.size(), 1);
        const QString copy = QDir(store.directory()).filePath(copies.first());
        if (kind == "fifo")
            QVERIFY(fifo->isOneAt(copy));
        else if (kind == "folder")
            QVERIFY(QFileInfo(copy).isDir());
        else
            QCOMPARE(test::fileBytes(copy), QByteArray("{\"days\": "));
        QVERIFY2(held.endsWith(QStringLiteral(". It was set aside as ") + copy
                               + QStringLiteral(": move that copy out of the data folder to start a new one, or Retry "
                                                "once a good file is in place.")),
                 qPrintable(held));
    }

    // The file reads again: the parked task stays parked, the spend and the streak are the
    // stored ones plus what was booked meanwhile, and the other task runs.
    if (failing) {
        QVERIFY(failing->replaceWith(bytes));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    fixture.advance(5000);
    QVERIFY(orchestrator->unreadStores().isEmpty());
    QCOMPARE(orchestrator->preflightError(), std::nullopt);
    QCOMPARE(fixture.worker.startedIds(), QStringList{QStringLiteral("id-2")});
    const GuardrailLedger &ledger = orchestrator->ledger();
    QVERIFY(ledger.parked.contains(QStringLiteral("id-1")));
    QCOMPARE(ledger.failureStreaks.value(QStringLiteral("id-1")), 3);
    QCOMPARE(ledger.failureStreaks.value(QStringLiteral("id-3")), 1);
    QCOMPARE(orchestrator->spendToday().costUSD, 2.0);
    QCOMPARE(orchestrator->spendToday().runs, 2);
    const auto onDisk = GuardrailLedger::fromJson(*RunHistoryStore::decode(test::fileBytes(path)));
    QVERIFY(onDisk.ok());
    QCOMPARE(onDisk.value(), ledger);
    QCOMPARE(fixture.host.messages(QStringLiteral("action=history_load outcome=completed reason=read_again file=guardrails.json")).size(), 1);
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".held")));
}

// Descriptors used up while the project loaded: the first poll reads the ledger again before it
// dispatches anything, so the parked task is never run.
void TestUnreadStores::ledgerUnreadOnlyAtTheLoadReadsBeforeTheFirstDispatch()
{
    ProjectFixture fixture;
    fixture.tracker->issues = {makeIssue(QStringLiteral("1")), makeIssue(QStringLiteral("2"))};
    const RunHistoryStore store(RunHistoryStore::projectDirectory(fixture.project.id));
    GuardrailLedger stored;
    stored.parked.insert(QStringLiteral("id-1"), ParkedIssue{QStringLiteral("id-1"), QStringLiteral("CRV-1"),
                                                             QStringLiteral("stopped"), fixture.clock.wallNow(), 3, 0});
    store.saveGuardrails(stored);

    auto orchestrator = std::make_unique<Orchestrator>(fixture.project, &fixture.host, false, fixture.clock);
    orchestrator->setWorkerStarter(fixture.worker.starter());
    fixture.host.all.append(orchestrator.get());
    {
        const DescriptorsUsedUp usedUp;
        QVERIFY(usedUp.taken());
        orchestrator->loadLocalState();
    }
    QVERIFY(!orchestrator->unreadStores().isEmpty());
    QVERIFY(orchestrator->ledger().parked.isEmpty());

    fixture.startAndTick(*orchestrator);
    QVERIFY(orchestrator->unreadStores().isEmpty());
    QVERIFY(orchestrator->ledger().parked.contains(QStringLiteral("id-1")));
    QCOMPARE(fixture.worker.startedIds(), QStringList{QStringLiteral("id-2")});
}

// The signal ledger records what the watches have filed: a pass over one that did not read
// would file it all again. No pass runs until it reads.
void TestUnreadStores::unreadSignalLedgerHoldsTheSignalPass()
{
    ProjectFixture fixture(QStringLiteral("signals:\n  schedules:\n    - name: nightly\n      cron: \"0 3 * * *\"\n"
                                          "      title: Nightly check\n"));
    int passes = 0;
    OrchestratorSubsystems::shared().runSignalsPass = [&passes](Orchestrator &, ServiceConfig) -> QCoro::Task<> {
        ++passes;
        co_return;
    };
    const RunHistoryStore store(RunHistoryStore::projectDirectory(fixture.project.id));
    SignalLedger signals;
    signals.lastFired.insert(QStringLiteral("nightly"), fixture.clock.wallNow());
    store.saveSignals(signals);
    const QByteArray bytes = test::fileBytes(store.filePath("signals.json"));
    FailingRead failing(store.filePath("signals.json"));
    QVERIFY(failing.made());

    auto orchestrator = fixture.make();
    QVERIFY(orchestrator->configErrors().isEmpty());
    fixture.startAndTick(*orchestrator);
    QCOMPARE(passes, 0);
    QVERIFY(orchestrator->preflightError().value_or(QString()).startsWith(QStringLiteral("store_unreadable: ")));

    QVERIFY(failing.replaceWith(bytes));
    fixture.advance(5000);
    QCOMPARE(passes, 1);
    QCOMPARE(orchestrator->signalLedger(), signals);
}

namespace {

// A ledger that holds a streak of two failures of CRV-1.
GuardrailLedger streakOfTwo()
{
    GuardrailLedger ledger;
    ledger.failureStreaks.insert(QStringLiteral("id-1"), 2);
    return ledger;
}

// The project's guardrails.json saved with `ledger`, whose reads fail until readsAgain().
struct HeldLedger
{
    HeldLedger(const RunHistoryStore &store, const GuardrailLedger &ledger)
        : bytes((store.saveGuardrails(ledger), test::fileBytes(store.filePath("guardrails.json"))))
        , failing(store.filePath("guardrails.json"))
    {
    }
    bool readsAgain() { return failing.replaceWith(bytes); }

    QByteArray bytes;
    FailingRead failing;
};

// A failed run the last instance left cut short, ended a minute ago.
RunRecord cutShortRun(const ManualClock &clock, const QString &number)
{
    RunRecord run;
    run.issueId = QStringLiteral("id-") + number;
    run.identifier = QStringLiteral("CRV-") + number;
    run.title = QStringLiteral("Issue ") + number;
    run.startedAt = clock.wallNow().addSecs(-120);
    run.endedAt = clock.wallNow().addSecs(-60);
    run.outcome = RunRecord::Outcome::failed;
    run.error = QStringLiteral("the application ended while the run was under way");
    run.costUSD = 0.25;
    run.tokens.total = 40;
    return run;
}

} // namespace

// Failures booked while the ledger does not read are counted from nothing; once it reads, the
// issue's limits are judged on the merged streak, and what was parked meanwhile stays parked.
void TestUnreadStores::failuresBookedWhileTheLedgerIsHeldCountOnceItReads()
{
    ProjectFixture fixture(QStringLiteral("limits:\n  max_attempts_per_issue: 3\n"));
    fixture.tracker->issues = {makeIssue(QStringLiteral("1")), makeIssue(QStringLiteral("2")), makeIssue(QStringLiteral("3")),
                               makeIssue(QStringLiteral("4"))};
    const RunHistoryStore store(RunHistoryStore::projectDirectory(fixture.project.id));
    const GuardrailLedger stored = streakOfTwo();
    HeldLedger held(store, stored);
    QVERIFY(held.failing.made());

    auto orchestrator = fixture.make();
    QVERIFY(!orchestrator->unreadStores().isEmpty());
    // One more failure of CRV-1 (its third, with the file's two); three of CRV-3, parked at once.
    QVERIFY(orchestrator->recordRunCutShort(cutShortRun(fixture.clock, QStringLiteral("1"))));
    for (int n = 0; n < 3; ++n)
        QVERIFY(orchestrator->recordRunCutShort(cutShortRun(fixture.clock, QStringLiteral("3"))));
    QVERIFY(!orchestrator->ledger().parked.contains(QStringLiteral("id-1")));
    QVERIFY(orchestrator->ledger().parked.contains(QStringLiteral("id-3")));

    fixture.startAndTick(*orchestrator);
    QCOMPARE(fixture.worker.startedIds(), QStringList());
    QVERIFY(held.readsAgain());
    fixture.advance(5000);
    QVERIFY(orchestrator->unreadStores().isEmpty());
    const GuardrailLedger &ledger = orchestrator->ledger();
    QCOMPARE(ledger.failureStreaks.value(QStringLiteral("id-1")), 3);
    QVERIFY(ledger.parked.contains(QStringLiteral("id-1")));
    QVERIFY2(ledger.parked.value(QStringLiteral("id-1")).reason.startsWith(QStringLiteral("stopped after 3 failed attempts")),
             qPrintable(ledger.parked.value(QStringLiteral("id-1")).reason));
    QVERIFY(ledger.parked.contains(QStringLiteral("id-3")));
    QCOMPARE(fixture.worker.startedIds(), (QStringList{QStringLiteral("id-2"), QStringLiteral("id-4")}));
    const auto onDisk = GuardrailLedger::fromJson(*RunHistoryStore::decode(test::fileBytes(store.filePath("guardrails.json"))));
    QVERIFY(onDisk.ok());
    QCOMPARE(onDisk.value(), ledger);
}

// A run cut short is booked against the history: while runs.jsonl does not read it cannot be
// told whether an earlier start booked it already, so it waits (and nothing is dispatched);
// once the file reads it is booked if it is not there, and only once.
void TestUnreadStores::runCutShortWaitsForTheHistoryToRead()
{
    ProjectFixture fixture;
    fixture.tracker->issues = {makeIssue(QStringLiteral("2"))};
    const RunHistoryStore store(RunHistoryStore::projectDirectory(fixture.project.id));
    // A start that booked this run ended before it emptied the file of runs in flight.
    RunRecord booked = cutShortRun(fixture.clock, QStringLiteral("1"));
    GuardrailLedger stored;
    stored.record(booked.issueId, booked.tokens.total, booked.endedAt, booked.costUSD);
    stored.failureStreaks.insert(booked.issueId, 1);
    store.saveGuardrails(stored);
    store.appendStoredRun(booked);
    const QString runsPath = store.filePath("runs.jsonl");
    const QByteArray bytes = test::fileBytes(runsPath);
    FailingRead failing(runsPath);
    QVERIFY(failing.made());
    const RunRecord fresh = cutShortRun(fixture.clock, QStringLiteral("3"));

    auto orchestrator = fixture.make();
    QVERIFY(orchestrator->recordRunCutShort(booked));
    QVERIFY(orchestrator->recordRunCutShort(fresh));
    QVERIFY(orchestrator->history().isEmpty());
    QCOMPARE(orchestrator->cutShortRunsWaiting().size(), 2);
    QCOMPARE(orchestrator->ledger(), stored);
    QVERIFY(fixture.host.lifetimeRuns.isEmpty());
    const QString held = orchestrator->preflightError().value_or(QString());
    QVERIFY2(held.startsWith(QStringLiteral("store_unreadable: ") + runsPath + QStringLiteral(" could not be read (")),
             qPrintable(held));
    fixture.startAndTick(*orchestrator);
    QCOMPARE(fixture.worker.startedIds(), QStringList());

    QVERIFY(failing.replaceWith(bytes));
    fixture.advance(5000);
    QVERIFY(orchestrator->unreadStores().isEmpty());
    QVERIFY(orchestrator->cutShortRunsWaiting().isEmpty());
    QStringList ids;
    for (const RunRecord &run : orchestrator->history())
        ids << run.id.toString();
    QCOMPARE(ids, (QStringList{fresh.id.toString(), booked.id.toString()}));
    QCOMPARE(store.loadRuns().size(), 2);
    QCOMPARE(orchestrator->ledger().failureStreaks.value(booked.issueId), 1);
    QCOMPARE(orchestrator->ledger().failureStreaks.value(fresh.issueId), 1);
    QCOMPARE(orchestrator->spendToday().costUSD, 0.5);
    QCOMPARE(fixture.host.lifetimeRuns.size(), 1);
    QCOMPARE(fixture.worker.startedIds(), QStringList{QStringLiteral("id-2")});
}

// A folder (or a FIFO) where runs.jsonl should be is no empty history, against which a run cut
// short would be booked though an earlier start may have booked it: it is set aside, the banner
// names the copy, and the run waits until the user moves it out (Retry) and a new history starts.
void TestUnreadStores::historyThatCanNeverBeReadIsSetAsideAndHeld()
{
    ProjectFixture fixture;
    const RunHistoryStore store(RunHistoryStore::projectDirectory(fixture.project.id));
    const QString runsPath = store.filePath("runs.jsonl");
    QVERIFY(QDir().mkpath(runsPath));
    const RunRecord cut = cutShortRun(fixture.clock, QStringLiteral("3"));

    auto orchestrator = fixture.make();
    QVERIFY(orchestrator->recordRunCutShort(cut));
    QVERIFY(orchestrator->history().isEmpty());
    const QStringList copies = QDir(store.directory()).entryList({QStringLiteral("runs.jsonl.unreadable-*")}, QDir::Dirs);
    QCOMPARE(copies.size(), 1);
    const QString copy = QDir(store.directory()).filePath(copies.first());
    const QString held = orchestrator->preflightError().value_or(QString());
    QVERIFY2(held.startsWith(QStringLiteral("store_unreadable: ") + runsPath
                             + QStringLiteral(" cannot be used (the runs.jsonl path is not a regular file)")),
             qPrintable(held));
    QVERIFY2(held.contains(QStringLiteral("It was set aside as ") + copy + QStringLiteral(": move that copy out of the data folder")),
             qPrintable(held));
    orchestrator->requestRefresh();
    fixture.settle();
    QCOMPARE(orchestrator->preflightError(), held);

    QVERIFY(QDir(copy).removeRecursively());
    orchestrator->requestRefresh();
    fixture.settle();
    QCOMPARE(orchestrator->preflightError(), std::nullopt);
    QCOMPARE(orchestrator->history().size(), 1);
    QCOMPARE(store.loadRuns().size(), 1);
    QCOMPARE(orchestrator->ledger().failureStreaks.value(cut.issueId), 1);
}

// What is booked while the ledger is held outlives a quit before it reads: the starts after keep
// it (and add their own) until the file reads, which then holds it all, once.
void TestUnreadStores::bookingsWhileTheLedgerIsHeldOutliveAQuit()
{
    ProjectFixture fixture;
    const RunHistoryStore store(RunHistoryStore::projectDirectory(fixture.project.id));
    GuardrailLedger stored;
    stored.record(QStringLiteral("id-1"), 100, fixture.clock.wallNow(), 1.5);
    stored.record(QStringLiteral("id-2"), 100, fixture.clock.wallNow(), 1.5);
    HeldLedger held(store, stored);
    QVERIFY(held.failing.made());
    // One start of the project, which books `number`'s run cut short (if any) and quits.
    const auto startAndQuit = [&](const QString &number) {
        auto orchestrator = fixture.make();
        if (!number.isEmpty())
            orchestrator->recordRunCutShort(cutShortRun(fixture.clock, number));
        const DaySpend spent = orchestrator->spendToday();
        fixture.host.all.removeAll(orchestrator.get());
        return spent;
    };

    QCOMPARE(startAndQuit(QStringLiteral("3")).runs, 1);
    QCOMPARE(startAndQuit(QStringLiteral("4")).runs, 2); // the first start's, kept, and its own
    QVERIFY(held.readsAgain());
    for (int start = 0; start < 2; ++start) {
        const DaySpend spent = startAndQuit({});
        QCOMPARE(spent.runs, 4);
        QCOMPARE(spent.costUSD, 3.5);
    }
    const auto onDisk = GuardrailLedger::fromJson(*RunHistoryStore::decode(test::fileBytes(store.filePath("guardrails.json"))));
    QVERIFY(onDisk.ok());
    QCOMPARE(onDisk.value().days.value(GuardrailLedger::dayKey(fixture.clock.wallNow())).runs, 4);
    QCOMPARE(onDisk.value().failureStreaks.value(QStringLiteral("id-3")), 1);
}

// A project that is not polling reads no file at a poll: the banner's Retry reads them.
void TestUnreadStores::retryReadsTheHeldFilesOfAStoppedProject()
{
    ProjectFixture fixture;
    const RunHistoryStore store(RunHistoryStore::projectDirectory(fixture.project.id));
    const GuardrailLedger stored = streakOfTwo();
    HeldLedger held(store, stored);
    QVERIFY(held.failing.made());

    auto orchestrator = fixture.make();
    QVERIFY(orchestrator->preflightError().value_or(QString()).startsWith(QStringLiteral("store_unreadable: ")));
    orchestrator->requestRefresh();
    fixture.settle();
    QVERIFY(orchestrator->preflightError().value_or(QString()).startsWith(QStringLiteral("store_unreadable: ")));

    QVERIFY(held.readsAgain());
    orchestrator->requestRefresh();
    fixture.settle();
    QVERIFY(orchestrator->unreadStores().isEmpty());
    QCOMPARE(orchestrator->preflightError(), std::nullopt);
    QCOMPARE(orchestrator->ledger(), stored);
}

// A samples.json that does not read at the load holds nothing up (it feeds only the charts), but
// no save replaces it: the samples since wait in memory, and once it reads they follow its own,
// counted on from its last total.
void TestUnreadStores::unreadTokenSamplesJoinOnceTheyRead()
{
    ProjectFixture fixture;
    const RunHistoryStore store(RunHistoryStore::projectDirectory(fixture.project.id));
    const QString path = store.filePath("samples.json");
    const QDateTime now = fixture.clock.wallNow();
    QList<TokenSample> stored(2);
    stored[0].at = now.addSecs(-7200);
    stored[0].total = 500;
    stored[1].at = now.addSecs(-3600);
    stored[1].total = 800;
    store.saveSamples(stored, now);
    const QByteArray bytes = test::fileBytes(path);
    QVERIFY(!bytes.isEmpty());

    std::optional<FailingRead> failing(std::in_place, path);
    QVERIFY(failing->made());
    auto orchestrator = fixture.make();
    QVERIFY(orchestrator->unreadStores().isEmpty());
    QVERIFY(orchestrator->tokenSeries().isEmpty());
    fixture.startAndTick(*orchestrator);
    QVERIFY(!orchestrator->tokenSeries().isEmpty());
    QVERIFY(QFileInfo(path).isSymLink()); // not written over

    QVERIFY(failing->replaceWith(bytes));
    fixture.advance(70000); // past the next save
    const QList<TokenSample> series = orchestrator->tokenSeries();
    QVERIFY(series.size() >= 3);
    QCOMPARE(series[0].id, stored[0].id);
    QCOMPARE(series[1].id, stored[1].id);
    for (qsizetype i = 2; i < series.size(); ++i)
        QVERIFY2(series[i].total >= 800 && series[i].at >= series[i - 1].at, qPrintable(QString::number(i)));
    // Saved whole (those of the polls after the save are not yet).
    const QList<TokenSample> saved = store.loadSamples(fixture.clock.wallNow());
    QVERIFY(saved.size() >= 3);
    for (qsizetype i = 0; i < saved.size(); ++i)
        QCOMPARE(saved[i].id, series[i].id);
    QCOMPARE(fixture.host.messages(QStringLiteral("action=history_load outcome=completed reason=read_again file=samples.json")).size(), 1);
}

namespace {

// The side files guardrails.json keeps beside it, by name.
QStringList sideFiles(const RunHistoryStore &store)
{
    return QDir(store.directory()).entryList({QStringLiteral("guardrails-meanwhile*.json"), QStringLiteral(".guardrails-meanwhile*")},
                                             QDir::Files | QDir::Hidden | QDir::System);
}

GuardrailLedger ledgerOnDisk(const RunHistoryStore &store)
{
    return GuardrailLedger::fromJson(*RunHistoryStore::decode(test::fileBytes(store.filePath("guardrails.json")))).value();
}

} // namespace

void TestUnreadStores::sideFileIsTakenInOnceWhereverACrashCutsTheMergeShort_data()
{
    // Where the last start that read the file stopped (killed) in its merge.
    QTest::addColumn<QString>("cut");
    QTest::newRow("before the file was written") << "before";
    QTest::newRow("while the file was written") << "writing";
    QTest::newRow("once the file was written, before the side file went") << "between";
    QTest::newRow("after the side file went") << "after";
    QTest::newRow("between, and the next start finds the file held") << "between, held";
    QTest::newRow("a side file of the older form, before") << "older";
    QTest::newRow("a side file of the older form, between") << "older, between";
}

// What a held start booked is kept in a side file; the start that reads the file takes it in. A
// kill at any point of that merge leaves what is right once the next start reads: $4.25, 4 runs
// and a streak of 2, never the side file's $1.25, its run and its failure counted twice.
void TestUnreadStores::sideFileIsTakenInOnceWhereverACrashCutsTheMergeShort()
{
    QFETCH(QString, cut);
    ProjectFixture fixture;
    const RunHistoryStore store(RunHistoryStore::projectDirectory(fixture.project.id));
    GuardrailLedger stored;
    for (int run = 0; run < 3; ++run)
        stored.record(QStringLiteral("id-1"), 100, fixture.clock.wallNow(), 1.0);
    stored.failureStreaks.insert(QStringLiteral("id-1"), 1);
    std::optional<HeldLedger> held(std::in_place, store, stored);
    QVERIFY(held->failing.made());

    // A held start books a failed run cut short ($1.25) and quits: its side file stands.
    RunRecord booked = cutShortRun(fixture.clock, QStringLiteral("1"));
    booked.costUSD = 1.25;
    {
        auto orchestrator = fixture.make();
        QVERIFY(orchestrator->recordRunCutShort(booked));
        fixture.host.all.removeAll(orchestrator.get());
    }
    QCOMPARE(sideFiles(store).size(), 1);
    const QString side = QDir(store.directory()).filePath(sideFiles(store).first());
    const JSONValue sideJson = *JSONValue::parse(test::fileBytes(side));
    const QString token = sideJson.lookup(QStringLiteral("meanwhileToken")).value_or(JSONValue()).toString();
    QVERIFY(!token.isEmpty());
    GuardrailLedger merged = stored;
    merged.add(GuardrailLedger::fromJson(sideJson).value());
    QVERIFY(held->readsAgain());

    // The disk as the merge left it where it stopped.
    if (cut == "writing") {
        QFile temporary(QDir(store.directory()).filePath(QStringLiteral(".guardrails.json.") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()));
        QVERIFY(temporary.open(QIODevice::WriteOnly));
        temporary.write(RunHistoryStore::encode(merged.toJson()).value().left(40));
    } else if (cut.startsWith("between") || cut == "after") {
        // What the merge writes: the whole book, naming the side file it took in.
        QFile file(store.filePath("guardrails.json"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(RunHistoryStore::encode(StoreSideFiles::withTaken(merged.toJson(), {token})).value());
        file.close();
        if (cut == "after")
            QVERIFY(QFile::remove(side));
    } else if (cut.startsWith("older")) {
        JSONValue::Object olderJson = sideJson.toObject();
        olderJson.erase(QStringLiteral("meanwhileToken"));
        const QByteArray older = JSONValue(olderJson).jsonData();
        QVERIFY(QFile::remove(side));
        const auto keepOlder = [&] {
            QFile file(store.filePath("guardrails-meanwhile.json"));
            return file.open(QIODevice::WriteOnly) && file.write(older) == older.size();
        };
        QVERIFY(keepOlder());
        if (cut == "older, between") {
            // A start takes it in, and is killed before it goes: it stands again as it was.
            auto orchestrator = fixture.make();
            QVERIFY(orchestrator->unreadStores().isEmpty());
            fixture.host.all.removeAll(orchestrator.get());
            QCOMPARE(sideFiles(store), QStringList());
            QVERIFY(keepOlder());
        }
    }
    double expectedCost = 4.25;
    qint64 expectedRuns = 4;
    if (cut == "between, held") {
        // That start finds the file held too, and books a run of its own before it reads.
        const QByteArray bytes = test::fileBytes(store.filePath("guardrails.json"));
        held.reset();
        FailingRead failing(store.filePath("guardrails.json"));
        auto orchestrator = fixture.make();
        QVERIFY(!orchestrator->unreadStores().isEmpty());
        RunRecord own = cutShortRun(fixture.clock, QStringLiteral("2"));
        own.costUSD = 0.5;
        QVERIFY(orchestrator->recordRunCutShort(own));
        QVERIFY(failing.replaceWith(bytes));
        fixture.startAndTick(*orchestrator);
        QVERIFY(orchestrator->unreadStores().isEmpty());
        QCOMPARE(orchestrator->ledger().failureStreaks.value(QStringLiteral("id-2")), 1);
        fixture.host.all.removeAll(orchestrator.get());
        expectedCost += 0.5;
        expectedRuns += 1;
    }

    // The next starts, each killed (or quitting) as soon as it has read.
    for (int start = 0; start < 2; ++start) {
        auto orchestrator = fixture.make();
        QVERIFY(orchestrator->unreadStores().isEmpty());
        QCOMPARE(orchestrator->spendToday().costUSD, expectedCost);
        QCOMPARE(orchestrator->spendToday().runs, expectedRuns);
        QCOMPARE(orchestrator->ledger().failureStreaks.value(QStringLiteral("id-1")), 2);
        QCOMPARE(ledgerOnDisk(store), orchestrator->ledger());
        QCOMPARE(sideFiles(store), QStringList());
        fixture.host.all.removeAll(orchestrator.get());
    }
}

// A failure that an earlier start booked while the ledger was held brings the issue to its limit
// once the file reads, in the start that reads it: the issue is parked there, before any dispatch,
// rather than given one attempt more.
void TestUnreadStores::failureBookedByAnEarlierStartWhileHeldIsJudgedWhenItReads()
{
    ProjectFixture fixture(QStringLiteral("limits:\n  max_attempts_per_issue: 3\n"));
    fixture.tracker->issues = {makeIssue(QStringLiteral("1")), makeIssue(QStringLiteral("2"))};
    const RunHistoryStore store(RunHistoryStore::projectDirectory(fixture.project.id));
    HeldLedger held(store, streakOfTwo());
    QVERIFY(held.failing.made());
    {
        auto orchestrator = fixture.make();
        QVERIFY(orchestrator->recordRunCutShort(cutShortRun(fixture.clock, QStringLiteral("1"))));
        // Counted from nothing here, its streak is 1: nothing to park yet.
        QVERIFY(orchestrator->ledger().parked.isEmpty());
        fixture.host.all.removeAll(orchestrator.get());
    }
    QVERIFY(held.readsAgain());

    auto orchestrator = fixture.make();
    QVERIFY(orchestrator->unreadStores().isEmpty());
    QCOMPARE(orchestrator->ledger().failureStreaks.value(QStringLiteral("id-1")), 3);
    const ParkedIssue parked = orchestrator->ledger().parked.value(QStringLiteral("id-1"));
    QCOMPARE(parked.identifier, QStringLiteral("CRV-1"));
    QCOMPARE(parked.attempts, 3);
    QVERIFY2(parked.reason.startsWith(QStringLiteral("stopped after 3 failed attempts in a row")), qPrintable(parked.reason));
    QVERIFY2(parked.reason.endsWith(QStringLiteral("the application ended while the run was under way")), qPrintable(parked.reason));
    QCOMPARE(fixture.host.messages(QStringLiteral("action=issue_parked issue_id=id-1")).size(), 1);
    // Parked in the write that took the side file in.
    QCOMPARE(ledgerOnDisk(store), orchestrator->ledger());
    QCOMPARE(sideFiles(store), QStringList());

    fixture.startAndTick(*orchestrator);
    QCOMPARE(fixture.worker.startedIds(), QStringList{QStringLiteral("id-2")});
}

// A side file that does not decode is no booking to drop: it is set aside for the user and said.
void TestUnreadStores::undecodableSideFileIsSetAsideAndSaid()
{
    ProjectFixture fixture;
    const RunHistoryStore store(RunHistoryStore::projectDirectory(fixture.project.id));
    GuardrailLedger stored;
    stored.record(QStringLiteral("id-1"), 100, fixture.clock.wallNow(), 1.0);
    QVERIFY(store.saveGuardrails(stored));
    const QString side = store.filePath("guardrails-meanwhile-0e1d6a4e-6f0b-4c39-9c3a-4a8f1a0c6a5e.json");
    {
        QFile file(side);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"days":{"2026-03-10":{"costUSD":)");
    }

    auto orchestrator = fixture.make();
    QCOMPARE(orchestrator->ledger(), stored);
    QCOMPARE(sideFiles(store), QStringList());
    const QStringList aside = QDir(store.directory()).entryList({QFileInfo(side).fileName() + QStringLiteral(".unreadable-*")});
    QCOMPARE(aside.size(), 1);
    QCOMPARE(test::fileBytes(QDir(store.directory()).filePath(aside.first())), QByteArray(R"({"days":{"2026-03-10":{"costUSD":)"));
    QCOMPARE(fixture.host.messages(QStringLiteral("action=guardrail_ledger outcome=side_file_set_aside path=")
                                   + QDir(store.directory()).filePath(aside.first()))
                 .size(),
             1);
}

PLINDOR_TEST_MAIN(TestUnreadStores)
#include "tst_unreadstores.moc"

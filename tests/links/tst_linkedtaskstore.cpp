#include "links/LinkedTaskStore.h"
#include "support/FailingSaves.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"
#include "support/UnusableFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>

#include <optional>


using namespace corvane;

namespace {

LinkedTaskRecord record(const QString &toIdentifier, const QString &from = QStringLiteral("web"),
                        const QString &issueId = QStringLiteral("i1"))
{
    LinkedTaskRecord r;
    r.fromProject = from;
    r.fromIssueId = issueId;
    r.fromIdentifier = QStringLiteral("WEB-1");
    r.toProject = QStringLiteral("api");
    r.toIdentifier = toIdentifier;
    r.title = QStringLiteral("Fix the parser");
    r.wait = true;
    r.createdAt = QDateTime(QDate(2026, 3, 1), QTime(9, 15), Qt::UTC);
    return r;
}

void writeAll(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

} // namespace

class TestLinkedTaskStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { LinkedTaskStore::resetTable(); }

    void firstSaveCreatesPrivateFileAndRoundTrips()
    {
        test::TestEnvironment env;
        LinkedTaskStore &store = LinkedTaskStore::shared();
        QVERIFY(store.records.isEmpty());
        QCOMPARE(&LinkedTaskStore::shared(), &store);

        LinkedTaskRecord open = record(QStringLiteral("API-3"));
        LinkedTaskRecord done = record(QStringLiteral("API-4"));
        done.lastState = QStringLiteral("Done");
        done.resolvedAt = QDateTime(QDate(2026, 3, 2), QTime(8, 0), Qt::UTC);
        store.records = {open, done};
        store.save();

        const QFileInfo file(store.url());
        QCOMPARE(file.permissions() & 0x7777, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        const QByteArray text = test::fileBytes(store.url());
        QVERIFY(text.contains("\"2026-03-01T09:15:00Z\""));
        QVERIFY(text.contains(open.id.toString(QUuid::WithoutBraces).toUpper().toUtf8()));
        // An open record has neither optional key.
        QCOMPARE(text.count("lastState"), 1);

        LinkedTaskStore reread(store.url());
        QCOMPARE(reread.records, store.records);
        QVERIFY(reread.loadProblems().isEmpty());
    }

    void damagedRecordKeepsTheGoodOnesAndSetsTheFileAside()
    {
        test::TestEnvironment env;
        const QString path = env.dataDirectory() + QStringLiteral("/linked-tasks.json");
        LinkedTaskRecord good = record(QStringLiteral("API-3"));
        JSONValue::Array elements{linkedTaskRecordToJson(good)};
        JSONValue::Object noWait = linkedTaskRecordToJson(record(QStringLiteral("API-5"))).toObject();
        noWait.erase(QStringLiteral("wait"));
        elements.append(JSONValue(noWait));
        JSONValue::Object fractional = linkedTaskRecordToJson(record(QStringLiteral("API-6"))).toObject();
        fractional[QStringLiteral("createdAt")] = JSONValue(QStringLiteral("2026-03-01T09:15:00.5Z"));
        elements.append(JSONValue(fractional));
        const QByteArray original = JSONValue(elements).jsonData();
        writeAll(path, original);

        LinkedTaskStore &store = LinkedTaskStore::shared();
        QCOMPARE(store.records, QList<LinkedTaskRecord>{good});
        QCOMPARE(store.loadProblems().size(), 2);
        // Loading alone changes nothing on disk.
        QCOMPARE(test::fileBytes(path), original);

        QStringList logged;
        const auto saved = LinkedTaskStore::logger();
        LinkedTaskStore::logger() = [&logged](const QString &line) { logged.append(line); };
        store.records.append(record(QStringLiteral("API-7")));
        store.save();
        LinkedTaskStore::logger() = saved;

        const QStringList aside = QDir(env.dataDirectory()).entryList({QStringLiteral("linked-tasks.json.unreadable-*")});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(test::fileBytes(env.dataDirectory() + u'/' + aside.first()), original);
        QCOMPARE(logged.size(), 1);
        QVERIFY(logged.first().startsWith(QStringLiteral("action=linked_tasks outcome=set_aside")));
        QCOMPARE(LinkedTaskStore(path).records.size(), 2);

        // Only the first save after loading moves the file aside; the copy holds nothing.
        store.save();
        QCOMPARE(QDir(env.dataDirectory()).entryList({QStringLiteral("linked-tasks.json.unreadable-*")}).size(), 1);
        QVERIFY(!QFileInfo::exists(path + QStringLiteral(".held")));
    }

    // Killed once the file was set aside, before the records that loaded were written in its place
    // (here the write fails, which leaves the disk the same): the next start finds the store held
    // by that copy, not empty, until the records are written after all.
    void damagedFileSetAsideHoldsUntilTheSaveStands()
    {
        test::TestEnvironment env;
        const QString path = env.dataDirectory() + QStringLiteral("/linked-tasks.json");
        JSONValue::Object noWait = linkedTaskRecordToJson(record(QStringLiteral("API-5"))).toObject();
        noWait.erase(QStringLiteral("wait"));
        writeAll(path, JSONValue(JSONValue::Array{linkedTaskRecordToJson(record(QStringLiteral("API-3"))), JSONValue(noWait)}).jsonData());
        LinkedTaskStore &store = LinkedTaskStore::at(path);
        QCOMPARE(store.records.size(), 1);
        {
            const test::FailingSaves failing(QStringLiteral("linked-tasks.json"));
            store.save();
        }
        QVERIFY(!QFileInfo::exists(path));
        const QStringList aside = QDir(env.dataDirectory()).entryList({QStringLiteral("linked-tasks.json.unreadable-*")});
        QCOMPARE(aside.size(), 1);

        std::optional<LinkedTaskStore> next(std::in_place, path);
        QVERIFY(next->torn());
        QCOMPARE(next->hold().copy, std::optional(env.dataDirectory() + u'/' + aside.first()));
        next.reset();

        store.save();
        QVERIFY(!QFileInfo::exists(path + QStringLiteral(".held")));
        const LinkedTaskStore after(path);
        QVERIFY(!after.torn());
        QCOMPARE(after.records, store.records);
    }

    // However many records did not decode, the file goes aside and the good ones are saved.
    void manyDamagedRecordsStillLetTheSaveGoOn()
    {
        test::TestEnvironment env;
        const QString path = env.dataDirectory() + QStringLiteral("/linked-tasks.json");
        JSONValue::Array elements{linkedTaskRecordToJson(record(QStringLiteral("API-3")))};
        JSONValue::Object noWait = linkedTaskRecordToJson(record(QStringLiteral("API-5"))).toObject();
        noWait.erase(QStringLiteral("wait"));
        for (int n = 0; n < 3000; ++n)
            elements.append(JSONValue(noWait));
        writeAll(path, JSONValue(elements).jsonData());
        LinkedTaskStore &store = LinkedTaskStore::at(path);
        QCOMPARE(store.loadProblems().size(), 3000);
        store.save();
        QCOMPARE(QDir(env.dataDirectory()).entryList({QStringLiteral("linked-tasks.json.unreadable-*")}).size(), 1);
        QCOMPARE(LinkedTaskStore(path).records.size(), 1);
        QVERIFY(!QFileInfo::exists(path + QStringLiteral(".held")));
    }

    // A torn file is set aside as it loads and holds the store: a save keeps this run's records
    // in memory until a file reads in its place (again torn: set aside too) or the copy set
    // aside is removed, and then writes them.
    void tornFileIsSetAsideAndHeldUntilLetGo()
    {
        test::TestEnvironment env;
        const QString path = env.dataDirectory() + QStringLiteral("/linked-tasks.json");
        writeAll(path, "{ not json");
        const auto saved = LinkedTaskStore::logger();
        QStringList logged;
        LinkedTaskStore::logger() = [&logged](const QString &line) { logged.append(line); };
        const auto restore = qScopeGuard([&] { LinkedTaskStore::logger() = saved; });
        const auto setAside = [&] {
            return QDir(env.dataDirectory()).entryList({QStringLiteral("linked-tasks.json.unreadable-*")}, QDir::Files, QDir::Name);
        };
        LinkedTaskStore store(path);
        QVERIFY(store.records.isEmpty());
        QVERIFY(store.torn());
        QCOMPARE(setAside().size(), 1);
        QCOMPARE(test::fileBytes(env.dataDirectory() + u'/' + setAside().first()), QByteArray("{ not json"));
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(logged.value(0).startsWith(QStringLiteral("action=linked_tasks outcome=set_aside")));
        QVERIFY2(store.heldBecause().value_or(QString()).startsWith(QStringLiteral("not a JSON array; it is set aside as ")),
                 qPrintable(store.heldBecause().value_or(QString())));

        store.records.append(record(QStringLiteral("API-1")));
        store.save();
        QVERIFY(store.readAgain());
        QVERIFY(!QFileInfo::exists(path));
        // A start after this one finds it held as well.
        QVERIFY(LinkedTaskStore(path).torn());

        // Torn again in its place: set aside as well, still held, now by that copy alone.
        const QString first = env.dataDirectory() + u'/' + setAside().first();
        writeAll(path, "[{");
        QVERIFY(store.readAgain());
        QCOMPARE(setAside().size(), 2);
        QVERIFY(!QFileInfo::exists(path));
        const QString second = env.dataDirectory() + u'/' + setAside().last();
        QCOMPARE(store.hold().copy, std::optional(second));

        // The copy that holds goes: the store starts anew, the earlier copy stays for the user
        // and holds nothing, at this start or the next.
        QVERIFY(QFile::rename(second, env.dataDirectory() + QStringLiteral("/../moved-out.json")));
        QCOMPARE(store.readAgain(), std::nullopt);
        QVERIFY(!store.torn());
        QVERIFY(QFileInfo::exists(first));
        QCOMPARE(LinkedTaskStore(path).records, store.records);
        QVERIFY(!QFileInfo::exists(path + QStringLiteral(".held")));
    }

    // The name of the copy that holds is kept before the file moves, so a kill at any point of a
    // setting aside leaves the store held by the right copy, or read as it should be; a note
    // that does not decode ties the hold to the newest copy, which moving lifts it.
    void holdOutlivesAKillWhereverItComes_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("held");
        QTest::newRow("killed once the copy's name was kept, before the move") << "before move" << true;
        QTest::newRow("killed once the file was moved") << "after move" << true;
        QTest::newRow("the note does not decode") << "bad note" << true;
        QTest::newRow("the copy it names went") << "copy gone" << false;
    }

    void holdOutlivesAKillWhereverItComes()
    {
        QFETCH(QString, state);
        QFETCH(bool, held);
        test::TestEnvironment env;
        const QString path = env.dataDirectory() + QStringLiteral("/linked-tasks.json");
        const QString note = path + QStringLiteral(".held");
        const QString named = path + QStringLiteral(".unreadable-20260301-091500");
        const QString older = path + QStringLiteral(".unreadable-20250101-000000");
        writeAll(older, "[]");
        writeAll(note, R"({"copy": "linked-tasks.json.unreadable-20260301-091500", "problem": "not a JSON array"})");
        if (state == "before move")
            writeAll(path, "[{");
        else if (state != "copy gone")
            writeAll(named, "[{");
        if (state == "bad note")
            writeAll(note, "{\"copy\": ");

        LinkedTaskStore store(path);
        QCOMPARE(store.torn(), held);
        QVERIFY(!QFileInfo::exists(path));
        if (!held) {
            QVERIFY(!QFileInfo::exists(note));
            return;
        }
        const QString copy = *store.hold().copy;
        if (state == "before move")
            QVERIFY(copy != named && copy != older);
        else
            QCOMPARE(copy, named);
        QCOMPARE(test::fileBytes(copy), QByteArray("[{"));
        if (state != "bad note")
            QCOMPARE(store.hold().problem, QStringLiteral("not a JSON array"));
        // Named from now on: moving that copy lifts the hold, at this start and the next.
        QVERIFY(QFile::rename(copy, env.dataDirectory() + QStringLiteral("/../mended.json")));
        QCOMPARE(store.readAgain(), std::nullopt);
        QVERIFY(!LinkedTaskStore(path).torn());
        QVERIFY(QFileInfo::exists(older));
    }

    // A FIFO, a link to a device or a folder in the store's place: read without waiting, and held
    // as a torn file is (set aside at once, nothing saved in its place) until its copy goes.
    void unusableFileIsSetAsideAndHeld_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to /dev/zero") << "device";
        QTest::newRow("folder") << "folder";
    }

    void unusableFileIsSetAsideAndHeld()
    {
        QFETCH(QString, kind);
        test::TestEnvironment env;
        QDir().mkpath(env.dataDirectory());
        const QString path = env.dataDirectory() + QStringLiteral("/linked-tasks.json");
        std::optional<test::UnusableFile> unusable;
        if (kind == "folder")
            QVERIFY(QDir().mkpath(path));
        else
            QVERIFY(unusable.emplace(path, kind == "fifo").made());
        QStringList logged;
        const auto saved = LinkedTaskStore::logger();
        LinkedTaskStore::logger() = [&](const QString &line) { logged << line; };
        const auto restore = qScopeGuard([&] { LinkedTaskStore::logger() = saved; });

        LinkedTaskStore &store = LinkedTaskStore::at(path);
        QVERIFY(store.records.isEmpty());
        QVERIFY(store.torn());
        const QStringList aside = QDir(env.dataDirectory()).entryList({QStringLiteral("linked-tasks.json.unreadable-*")},
                                                                      QDir::System | QDir::AllEntries);
        QCOMPARE(aside.size(), 1);
        const QString copy = env.dataDirectory() + u'/' + aside.first();
        if (unusable)
            QVERIFY(unusable->isOneAt(copy));
        else
            QVERIFY(QFileInfo(copy).isDir());
        QVERIFY2(logged.join(u'\n').contains(QStringLiteral("the linked-tasks.json path is not a regular file")),
                 qPrintable(logged.join(u'\n')));
        store.records.append(record(QStringLiteral("API-1")));
        store.save();
        QVERIFY(!QFileInfo::exists(path));

        QVERIFY(kind == "folder" ? QDir(copy).removeRecursively() : QFile::remove(copy));
        QCOMPARE(store.readAgain(), std::nullopt);
        QCOMPARE(LinkedTaskStore(path).records.size(), 1);
    }

    void queriesUpdateAndPruning()
    {
        test::TestEnvironment env;
        LinkedTaskStore &store = LinkedTaskStore::shared();
        const QDateTime now(QDate(2026, 4, 1), QTime(12, 0), Qt::UTC);
        LinkedTaskRecord a = record(QStringLiteral("API-1"));
        LinkedTaskRecord b = record(QStringLiteral("API-2"));
        b.resolvedAt = now.addSecs(-LinkedTaskStore::retentionSeconds); // exactly 30 days: stays
        LinkedTaskRecord c = record(QStringLiteral("API-3"), QStringLiteral("web"), QStringLiteral("i2"));
        c.resolvedAt = now.addSecs(-LinkedTaskStore::retentionSeconds - 1);
        LinkedTaskRecord d = record(QStringLiteral("API-4"), QStringLiteral("docs"));
        store.records = {a, b, c, d};

        QCOMPARE(store.recordsFiledBy(QStringLiteral("web"), QStringLiteral("i1")), (QList<LinkedTaskRecord>{a, b}));
        QCOMPARE(store.openRecordsFrom(QStringLiteral("web")), QList<LinkedTaskRecord>{a});

        // An update that changes nothing, or names no record, writes nothing.
        store.update(a.id, [](LinkedTaskRecord &) {});
        store.update(QUuid::createUuid(), [](LinkedTaskRecord &r) { r.title.clear(); });
        QVERIFY(!QFileInfo::exists(store.url()));
        store.update(a.id, [](LinkedTaskRecord &r) { r.lastState = QStringLiteral("In Progress"); });
        QVERIFY(QFileInfo::exists(store.url()));

        store.pruneResolved(now);
        QCOMPARE(store.records.size(), 3);
        QVERIFY(!store.records.contains(c));
        QCOMPARE(LinkedTaskStore(store.url()).records, store.records);

        // Nothing old enough: the file stays as it is.
        QFile::remove(store.url());
        store.pruneResolved(now);
        QVERIFY(!QFileInfo::exists(store.url()));
    }

    // A record pruned while the file did not read is not brought back by the file once it reads;
    // the file's other records join this run's, and readAgain says when it still does not read.
    void recordPrunedWhileHeldStaysGone()
    {
        test::TestEnvironment env;
        const QDateTime now(QDate(2026, 4, 1), QTime(12, 0), Qt::UTC);
        LinkedTaskRecord old = record(QStringLiteral("API-1"));
        old.resolvedAt = now.addSecs(-LinkedTaskStore::retentionSeconds - 1);
        const LinkedTaskRecord open = record(QStringLiteral("API-2"));
        const QString path = LinkedTaskStore::shared().url();
        LinkedTaskStore::resetTable();
        const QByteArray bytes = JSONValue(JSONValue::Array{linkedTaskRecordToJson(old), linkedTaskRecordToJson(open)}).jsonData(true);
        test::FailingRead failing(path);
        QVERIFY(failing.made());

        LinkedTaskStore &store = LinkedTaskStore::shared();
        QVERIFY(store.heldBecause());
        QVERIFY(store.readAgain());
        store.records = {old};
        store.pruneResolved(now);
        QVERIFY(store.records.isEmpty());
        QVERIFY(QFileInfo(path).isSymLink()); // not written over

        QVERIFY(failing.replaceWith(bytes));
        QCOMPARE(store.readAgain(), std::nullopt);
        QCOMPARE(store.records, QList<LinkedTaskRecord>{open});
        QCOMPARE(LinkedTaskStore(path).records, QList<LinkedTaskRecord>{open});
    }

    void releaseMarkAndWaitingNote()
    {
        const QDateTime now(QDate(2026, 4, 1), QTime(12, 0), Qt::UTC);
        LinkedTaskRecord seen = record(QStringLiteral("API-1"));
        seen.lastState = QStringLiteral("Backlog");
        markLinkedTaskReleased(seen, now);
        QCOMPARE(*seen.lastState, QStringLiteral("Backlog (released)"));
        QCOMPARE(*seen.resolvedAt, now);
        LinkedTaskRecord unseen = record(QStringLiteral("API-2"));
        markLinkedTaskReleased(unseen, now);
        QCOMPARE(*unseen.lastState, QStringLiteral("open (released)"));

        QCOMPARE(stillWaitingNote({record(QStringLiteral("API-1"))}), QStringLiteral(" Still waiting on api API-1."));
        LinkedTaskRecord web = record(QStringLiteral("WEB-9"));
        web.toProject = QStringLiteral("web");
        QCOMPARE(stillWaitingNote({record(QStringLiteral("API-1")), web}), QStringLiteral(" Still waiting on api API-1, web WEB-9."));
    }
};

PLINDOR_TEST_MAIN(TestLinkedTaskStore)
#include "tst_linkedtaskstore.moc"

#include "LinksFixture.h"

#include "links/LinkedTasks.h"
#include "links/ProjectLinks.h"
#include "orchestrator/RunningEntry.h"
#include "support/FailingOpens.h"
#include "support/TestMain.h"
#include "tracker/TrackerAdapter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cstdio>

using namespace corvane;
using namespace corvane::test;

namespace {

// The issues `orchestrator` starts a run for, each run ending at once.
std::shared_ptr<QStringList> recordStarts(Orchestrator &orchestrator)
{
    auto started = std::make_shared<QStringList>();
    orchestrator.setWorkerStarter([started](QPointer<Orchestrator>, std::shared_ptr<RunningEntry> entry,
                                            std::shared_ptr<WorkerSnapshot>) -> QCoro::Task<> {
        started->append(entry->id());
        co_return;
    });
    return started;
}

Issue fileIssue(Orchestrator &orchestrator, const QString &title)
{
    IssueDraft draft;
    draft.title = title;
    draft.state = QStringLiteral("Todo");
    const Result<Issue, TrackerError> created = awaitResult(orchestrator.tracker()->createIssue(draft));
    if (!created)
        qFatal("cannot file %s: %s", qPrintable(title), qPrintable(created.error().description()));
    return created.value();
}

} // namespace

// The linked tasks' file holds what issues wait on in other projects. One that failed to read at
// the start is not taken for an empty one: no project dispatches (an issue waiting on a linked
// task would run, its agent told of no linked tasks and its limit counted from zero), the banner
// says why, every poll reads it again, and once it reads the waits it holds are kept.
class TestLinkedTaskHold : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void unreadFileHoldsDispatchUntilItReads_data()
    {
        QTest::addColumn<int>("error");
        QTest::newRow("an I/O error") << EIO;
        QTest::newRow("descriptors used up") << EMFILE;
        QTest::newRow("permission refused") << EACCES;
    }

    void unreadFileHoldsDispatchUntilItReads()
    {
        QFETCH(int, error);
        LinksFixture fixture;
        installProjectLinks();
        // The waits follow the records whatever the projects' links say now.
        fixture.addProject(QStringLiteral("web"), QString());
        fixture.addProject(QStringLiteral("api"), QString());

        const QString file = LinkedTaskStore::shared().url();
        LinkedTaskStore::resetTable();
        {
            // Something stands there at the start: a missing file would read as empty rightly.
            QDir().mkpath(QFileInfo(file).path());
            QFile placeholder(file);
            QVERIFY(placeholder.open(QIODevice::WriteOnly));
            placeholder.write("[]");
        }
        std::optional<FailingOpens> failing(std::in_place, QStringList{QStringLiteral("linked-tasks.json")}, error);
        QVERIFY2(failing->active(), "the failing-open library is not preloaded (run the test through ctest)");
        Orchestrator &web = fixture.orchestrator(QStringLiteral("web"));
        Orchestrator &api = fixture.orchestrator(QStringLiteral("api"));
        // Shown on the banner before the project is started.
        const QString held = web.preflightError().value_or(QString());
        QVERIFY2(held.startsWith(QStringLiteral("store_unreadable: ") + file + QStringLiteral(" could not be read (")
                                 + QString::fromLocal8Bit(std::strerror(error)) + QStringLiteral(")")),
                 qPrintable(held));
        QVERIFY2(held.contains(QStringLiteral("no new run starts until it reads")), qPrintable(held));

        const Issue waits = fileIssue(web, QStringLiteral("Waits on the API"));
        const Issue free = fileIssue(web, QStringLiteral("Free to go"));
        const Issue pending = fileIssue(api, QStringLiteral("Keep the last field"));
        // What the file holds: the first issue waits on the open task in api. Put in place by a
        // rename, which opens nothing.
        LinkedTaskRecord record;
        record.fromProject = QStringLiteral("web");
        record.fromIssueId = waits.id;
        record.fromIdentifier = waits.identifier;
        record.toProject = QStringLiteral("api");
        record.toIdentifier = pending.identifier;
        record.title = pending.title;
        record.wait = true;
        record.createdAt = QDateTime::currentDateTimeUtc().addSecs(-3600);
        const QByteArray stored = JSONValue(JSONValue::Array{linkedTaskRecordToJson(record)}).jsonData(true);
        {
            QFile scratch(file + QStringLiteral(".scratch"));
            QVERIFY(scratch.open(QIODevice::WriteOnly));
            QCOMPARE(scratch.write(stored), stored.size());
        }
        QVERIFY(std::rename(QFile::encodeName(file + QStringLiteral(".scratch")).constData(), QFile::encodeName(file).constData()) == 0);

        const auto started = recordStarts(web);
        web.start();
        QTRY_VERIFY_WITH_TIMEOUT(web.lastTickAt().has_value(), 30000);
        QCOMPARE(*started, QStringList());
        QCOMPARE(web.preflightError(), held);
        // What a run asks of the store is refused rather than answered from nothing.
        const ToolResult listed = awaitResult(
            handleLinkedTaskTool(QPointer<Orchestrator>(&web), QStringLiteral("linked_tasks"), JSONValue(JSONValue::Object{}), waits));
        QVERIFY(!listed.success);
        QVERIFY2(listed.output.jsonText().contains(QStringLiteral("the linked tasks cannot be read now")),
                 qPrintable(listed.output.jsonText()));

        // It reads: the wait it holds is kept, the other issue runs, the file keeps its record.
        failing.reset();
        web.requestRefresh();
        QTRY_VERIFY_WITH_TIMEOUT(web.unreadStores().isEmpty(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(*started, QStringList{free.id}, 30000);
        QVERIFY(web.linkedWaits().contains(waits.id));
        QVERIFY(!web.isEligible(waits, *web.config()));
        QCOMPARE(web.preflightError(), std::nullopt);
        // The project that shares the file and does not poll is let go too.
        QVERIFY(api.unreadStores().isEmpty());
        QCOMPARE(api.preflightError(), std::nullopt);
        QCOMPARE(LinkedTaskStore::shared().records.size(), 1);
        QVERIFY(test::fileBytes(file).contains(pending.identifier.toUtf8()));
        QCOMPARE(fixture.host.messages(QStringLiteral("action=history_load outcome=completed reason=read_again file=linked-tasks.json")).size(), 2);
    }

    // A file torn mid-write holds no wait that can be read, and is no empty one either: it is set
    // aside at once and no project dispatches, at the next start too. The banner names the copy and
    // the two ways out: a good file in place and Retry, or the copy moved out (a restart included).
    // A copy an earlier hold set aside, valid JSON or not, holds nothing.
    void tornFileIsSetAsideAndHoldsDispatch_data()
    {
        QTest::addColumn<bool>("mended"); // a good file is put in place, else the copy is moved out
        QTest::newRow("a good file in place, Retry") << true;
        QTest::newRow("the copy moved out, a restart") << false;
    }

    void tornFileIsSetAsideAndHoldsDispatch()
    {
        QFETCH(bool, mended);
        LinksFixture fixture;
        installProjectLinks();
        fixture.addProject(QStringLiteral("web"), QString());
        const QString file = LinkedTaskStore::shared().url();
        const QString folder = QFileInfo(file).path();
        LinkedTaskStore::resetTable();
        QDir().mkpath(folder);
        const QString earlier = file + QStringLiteral(".unreadable-20200101-000000");
        writeFile(earlier, "[]");
        const QByteArray torn = "[{\"fromProject\": \"web\", \"fromIssueId\": ";
        writeFile(file, torn);

        Orchestrator *web = &fixture.orchestrator(QStringLiteral("web"));
        QStringList aside = QDir(folder).entryList({QStringLiteral("linked-tasks.json.unreadable-*")});
        aside.removeAll(QFileInfo(earlier).fileName());
        QCOMPARE(aside.size(), 1);
        const QString copy = folder + u'/' + aside.first();
        QCOMPARE(test::fileBytes(copy), torn);
        const QString held = web->preflightError().value_or(QString());
        QCOMPARE(held, QStringLiteral("store_unreadable: ") + file
                           + QStringLiteral(" cannot be used (not a JSON array). It should hold the tasks agents filed in "
                                            "linked projects, which issues wait on, so no new run starts until it reads. It "
                                            "was set aside as ")
                           + copy
                           + QStringLiteral(": move that copy out of the data folder to start a new one, or Retry once a "
                                            "good file is in place."));

        const Issue free = fileIssue(*web, QStringLiteral("Free to go"));
        auto started = recordStarts(*web);
        web->start();
        QTRY_VERIFY_WITH_TIMEOUT(web->lastTickAt().has_value(), 30000);
        QCOMPARE(*started, QStringList());
        QCOMPARE(web->preflightError(), held);

        // A restart finds it held as it was, by the same copy.
        const auto restart = [&] {
            web->stop();
            fixture.host.live.clear();
            fixture.orchestrators.clear();
            LinkedTaskStore::resetTable();
            web = &fixture.orchestrator(QStringLiteral("web"));
            started = recordStarts(*web);
        };
        restart();
        QCOMPARE(web->preflightError(), held);

        if (mended) {
            writeFile(file, "[]");
            web->requestRefresh(); // the banner's Retry, on a project that is not polling
            QCOMPARE(web->preflightError(), std::nullopt);
            web->start();
        } else {
            QVERIFY(QFile::rename(copy, fixture.root.filePath(QStringLiteral("kept-by-the-user.json"))));
            restart();
            QCOMPARE(web->preflightError(), std::nullopt);
            web->start();
        }
        QTRY_COMPARE_WITH_TIMEOUT(*started, QStringList{free.id}, 30000);
        QCOMPARE(web->preflightError(), std::nullopt);
        QVERIFY(QFileInfo::exists(earlier));
        QVERIFY(!QFileInfo::exists(file + QStringLiteral(".held")));
    }

    // The copy that holds the store cannot be looked at for a passing reason (a failing disk):
    // that is no sign it went, and the hold stands until a look says it has.
    void copyThatCannotBeLookedAtKeepsTheHold()
    {
        LinksFixture fixture;
        installProjectLinks();
        fixture.addProject(QStringLiteral("web"), QString());
        const QString file = LinkedTaskStore::shared().url();
        LinkedTaskStore::resetTable();
        QDir().mkpath(QFileInfo(file).path());
        writeFile(file, "[{\"fromProject\": ");
        Orchestrator &web = fixture.orchestrator(QStringLiteral("web"));
        const QString held = web.preflightError().value_or(QString());
        QVERIFY2(held.startsWith(QStringLiteral("store_unreadable: ")), qPrintable(held));
        const QStringList aside = QDir(QFileInfo(file).path()).entryList({QStringLiteral("linked-tasks.json.unreadable-*")});
        QCOMPARE(aside.size(), 1);

        {
            FailingOpens failing(QStringList{aside.first()}, EIO);
            QVERIFY2(failing.active(), "the failing-open library is not preloaded (run the test through ctest)");
            web.requestRefresh();
            QCOMPARE(web.preflightError(), held);
        }
        QVERIFY(QFile::remove(QFileInfo(file).path() + u'/' + aside.first()));
        web.requestRefresh();
        QCOMPARE(web.preflightError(), std::nullopt);
    }
};

PLINDOR_TEST_MAIN(TestLinkedTaskHold)
#include "tst_linkedtaskhold.moc"

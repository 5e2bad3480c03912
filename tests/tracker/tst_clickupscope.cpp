/*
 * Drives the part of the tracker that decides which ClickUp lists are in scope, what their
 * statuses are and how long either answer is kept. The first tests call static functions with
 * hand-written JSON: the sprint choice, date parsing, the date suffix and status ordering. The
 * later ones go through a FakeClickUp, which scripts the HTTP answers, records the requests and
 * holds the clock that a test advances by hand. In those the order of calls matters, since a read
 * fills a cache and the label that later checks look at.
 */
#include "clickup/FakeClickUp.h"
#include "support/TestMain.h"

#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// Turns the chosen list into one comparable word. No choice gives "-", and an element without a
// name gives its own JSON text, which is how a bare 7 in the lists can show up as "7".
QString chosenName(const std::optional<JSONValue> &chosen)
{
    if (!chosen)
        return QStringLiteral("-");
    const auto name = chosen->lookup(QStringLiteral("name"));
    return name ? name->toString() : chosen->jsonText();
}

// Shows the id beside the name, so that a list whose name falls back to its id is visible as
// "L2=L2".
QStringList names(const QList<ClickUpListRef> &lists)
{
    QStringList out;
    for (const ClickUpListRef &list : lists)
        out.append(list.id + QLatin1Char('=') + list.name);
    return out;
}

// Includes the type, which makes the default type of a status without one visible in the
// expectations.
QStringList pairs(const QList<ClickUpStatus> &statuses)
{
    QStringList out;
    for (const ClickUpStatus &status : statuses)
        out.append(status.name + QLatin1Char(':') + status.type);
    return out;
}

} // namespace

class TestClickUpScope : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The scope labels below contain English month names and scopeLabel() takes no locale, so
        // the default must not depend on the machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // The rows together fix an order of preference: archived lists drop out, then a started list
    // that is still running wins, then the most recently started one, and only when nothing has
    // started does the smallest orderindex decide. Dates are small millisecond values, given both
    // as numbers and as text.
    void currentSprintRule_data()
    {
        QTest::addColumn<QString>("lists");
        QTest::addColumn<qint64>("nowMs");
        QTest::addColumn<QString>("expected"); // the chosen list's name, "-" for none

        // Two consecutive sprints; S1 comes later in the folder's own ordering.
        const QString consecutive = QStringLiteral(R"([
            {"name": "S1", "start_date": 1000, "due_date": "2000", "orderindex": 2},
            {"name": "S2", "start_date": "3000", "due_date": 4000, "orderindex": 1}])");
        // The LL suffix is needed because a row value must have exactly its column's type, and
        // qint64 is long long.
        QTest::newRow("inside the first") << consecutive << 1500LL << "S1";
        QTest::newRow("first's due is inclusive") << consecutive << 2000LL << "S1";
        // At 2500 S1 has ended (2000) and S2 has not begun (3000), so no list is running and the
        // latest start in the past, 1000, wins.
        QTest::newRow("between: the most recently started") << consecutive << 2500LL << "S1";
        QTest::newRow("second's start is inclusive") << consecutive << 3000LL << "S2";
        QTest::newRow("after both") << consecutive << 9000LL << "S2";
        // At 500 neither has started, so dates no longer count: S2 has orderindex 1 against 2 for
        // S1.
        QTest::newRow("only future sprints: smallest orderindex") << consecutive << 500LL << "S2";

        // Each archived list started later than "old" and is still running at 3000, so letting any
        // one of them through would change the result. True, "Yes" and 1 all count as archived.
        QTest::newRow("archived never chosen") << QStringLiteral(R"([
            {"name": "old", "start_date": 1000},
            {"name": "arch", "start_date": 2000, "due_date": 9000, "archived": true},
            {"name": "arch-yes", "start_date": 2500, "due_date": 9000, "archived": "Yes"},
            {"name": "arch-1", "start_date": 2600, "archived": 1}])") << 3000LL << "old";
        QTest::newRow("non-Boolean archived stays open") << QStringLiteral(R"([
            {"name": "a", "start_date": 1000, "archived": "perhaps"}])") << 3000LL << "a";
        QTest::newRow("no due date runs on") << QStringLiteral(R"([
            {"name": "open-ended", "start_date": 2000},
            {"name": "ended", "start_date": 1000, "due_date": 1500}])") << 5000LL << "open-ended";
        // At 3000 "short" has the later start, 2000, but ended at 2500, while "long" runs until
        // 9000.
        QTest::newRow("running beats a later start that has ended") << QStringLiteral(R"([
            {"name": "long", "start_date": 1000, "due_date": 9000},
            {"name": "short", "start_date": 2000, "due_date": 2500}])") << 3000LL << "long";
        // The number 1000 and the text "1000" are the same start, so this is a real tie and the
        // earlier element stays chosen.
        QTest::newRow("equal starts: first in folder order") << QStringLiteral(R"([
            {"name": "x", "start_date": 1000}, {"name": "y", "start_date": "1000"}])") << 2000LL << "x";
        // Nothing has started at 1000, so the undated list may compete and its orderindex 0 beats
        // 1.
        QTest::newRow("undated lists only in the fallback") << QStringLiteral(R"([
            {"name": "undated", "start_date": null, "orderindex": 0},
            {"name": "future", "start_date": 5000, "orderindex": 1}])") << 1000LL << "undated";
        // Here one list started at 500, so the fallback is not reached and the smaller orderindex
        // of the undated list is ignored.
        QTest::newRow("undated list loses to a started one") << QStringLiteral(R"([
            {"name": "undated", "orderindex": 0},
            {"name": "started", "start_date": 500, "orderindex": 1}])") << 1000LL << "started";
        // The bare 7 ties at 0 with "o0", whose orderindex is text, and wins by coming first; "o1"
        // loses with 1.
        QTest::newRow("non-object counts as orderindex 0") << QStringLiteral(R"([
            {"name": "o1", "orderindex": 1}, 7, {"name": "o0", "orderindex": "0"}])") << 1000LL << "7";
        QTest::newRow("equal orderindex: folder order") << QStringLiteral(R"([
            {"name": "first", "orderindex": 3}, {"name": "second", "orderindex": 3}])") << 1000LL << "first";
        QTest::newRow("empty folder") << "[]" << 1000LL << "-";
        QTest::newRow("everything archived") << R"([{"name": "a", "archived": true}])" << 1000LL << "-";
    }

    void currentSprintRule()
    {
        QFETCH(QString, lists);
        QFETCH(qint64, nowMs);
        QFETCH(QString, expected);
        // The temporary byte array lives until the end of the full expression, so the pointer
        // stays valid during the call.
        const auto chosen = ClickUpTracker::currentSprint(json(lists.toUtf8().constData()).toArray(),
                                                          QDateTime::fromMSecsSinceEpoch(nowMs, Qt::UTC));
        QCOMPARE(chosenName(chosen), expected);
    }

    // Because -1 stands for "no date", the negative row uses -1000, which is a real moment one
    // second before the epoch.
    void timestamps_data()
    {
        QTest::addColumn<QString>("value"); // JSON text; empty for an absent value
        QTest::addColumn<qint64>("expectedMs"); // -1 for no date

        QTest::newRow("number") << "1700000000000" << 1700000000000LL;
        QTest::newRow("text") << R"("1700000000000")" << 1700000000000LL;
        QTest::newRow("fraction rounds to the millisecond") << "1700000000000.6" << 1700000000001LL;
        QTest::newRow("exponent text") << R"("1.7e12")" << 1700000000000LL;
        QTest::newRow("negative") << "-1000" << -1000LL;
        // Text is not trimmed before it is parsed: a leading space makes it no date at all.
        QTest::newRow("white space around") << R"(" 17")" << -1LL;
        QTest::newRow("words") << R"("soon")" << -1LL;
        // Text that a number parser can accept as infinity must still give no date.
        QTest::newRow("infinity") << R"("inf")" << -1LL;
        QTest::newRow("Boolean") << "true" << -1LL;
        QTest::newRow("null") << "null" << -1LL;
        QTest::newRow("array") << "[1]" << -1LL;
        QTest::newRow("absent") << "" << -1LL;
    }

    void timestamps()
    {
        QFETCH(QString, value);
        QFETCH(qint64, expectedMs);
        // An empty column becomes nullopt, a missing member, which is a different input from the
        // JSON null of the "null" row.
        const auto date = ClickUpTracker::dateFromMilliseconds(
            value.isEmpty() ? std::nullopt : std::optional<JSONValue>(json(value.toUtf8().constData())));
        QCOMPARE(date ? date->toMSecsSinceEpoch() : -1, expectedMs);
    }

    // The suffix carries its own leading space, so it can follow a sprint name directly. It needs
    // both dates: with either one missing the result is empty rather than a half-open range.
    void dateRangeSuffix()
    {
        const QLocale english(QLocale::English);
        const QTimeZone utc = QTimeZone::utc();
        // 3 March and 16 March 2025, 10:00 UTC.
        const JSONValue sprint = json(R"({"start_date": "1740996000000", "due_date": 1742119200000})");
        QCOMPARE(ClickUpTracker::sprintDateRange(sprint, english, utc), QStringLiteral(" (Mar 3 \u2013 Mar 16)"));
        QCOMPARE(ClickUpTracker::sprintDateRange(json(R"({"start_date": "1740996000000"})"), english, utc), QString());
        QCOMPARE(ClickUpTracker::sprintDateRange(json(R"({"due_date": 1742119200000})"), english, utc), QString());
    }

    // A missing orderindex sorts as 0, so "zero" leads. "1", 1 and 1.0 are equal and keep their
    // order in the reply, which puts one-a, one-b and 5 in that sequence before "two". The entry
    // without a status and the loose text are dropped, a missing type becomes "custom", and
    // numbers are taken as text.
    void statusesInOrderIndexOrder()
    {
        const JSONValue list = json(R"({"statuses": [
            {"status": "two", "type": "custom", "orderindex": 2},
            {"status": "zero", "type": "open"},
            {"status": "one-a", "type": "closed", "orderindex": "1"},
            {"type": "open", "orderindex": 0},
            {"status": "one-b", "orderindex": 1},
            "loose text",
            {"status": 5, "type": 7, "orderindex": 1.0}]})");
        QCOMPARE(pairs(ClickUpTracker::statusesOfList(list)),
                 QStringList({"zero:open", "one-a:closed", "one-b:custom", "5:7", "two:custom"}));
        QVERIFY(ClickUpTracker::statusesOfList(json(R"({"statuses": {}})")).isEmpty());
    }

    void sprintScopeFollowsTheFolderEveryFiveMinutes()
    {
        FakeClickUp api;
        api.on("GET", "/folder/F9/list?archived=false", fixtureAnswer("sprint_folder.json"));
        const ClickUpTracker tracker = api.tracker(json(R"({"sprint_folder_id": "F9"})"));
        // Until the folder has been read there is no sprint to name, so the label is generic.
        QCOMPARE(tracker.scopeLabel(), QStringLiteral("ClickUp \u00b7 current sprint"));

        // 1 January 2026: inside Sprint 12; the archived list spanning the day is passed over.
        QCOMPARE(names(await(tracker.scopeLists()).value()), QStringList{"L12=Sprint 12"});
        const QString label = QStringLiteral("ClickUp \u00b7 Sprint 12 (Dec 25 \u2013 Jan 7)");
        QCOMPARE(tracker.scopeLabel(), label);

        // One millisecond short of five minutes: the answer must still come from the cache, so the
        // request list keeps its single entry.
        api.clock.advance(299'999);
        QCOMPARE(names(await(tracker.scopeLists()).value()), QStringList{"L12=Sprint 12"});
        QCOMPARE(api.requestLines(), QStringList{"GET /folder/F9/list?archived=false"});

        // A week later the cached sprint has long expired and the next one is running.
        api.clock.advance(7LL * 24 * 3600 * 1000 + 13LL * 3600 * 1000);
        // The seven days and 13 hours lead from 1 January past the start of 8 January, the first
        // day of Sprint 13 in the label below.
        QCOMPARE(names(await(tracker.scopeLists()).value()), QStringList{"L13=Sprint 13"});
        QCOMPARE(api.requests("GET", "/folder/F9/list").size(), 2);
        QCOMPARE(tracker.scopeLabel(), QStringLiteral("ClickUp \u00b7 Sprint 13 (Jan 8 \u2013 Jan 21)"));
    }

    void expiredSprintKeepsItsLabelWhenTheFolderFails()
    {
        FakeClickUp api;
        // The scripted answers are used in turn: the first read succeeds and the one after expiry
        // gets the 502.
        api.on("GET", "/folder/F9/list", QList<ScriptedResponse>{fixtureAnswer("sprint_folder.json"),
                                                                  ScriptedResponse::text("boom", 502)});
        const ClickUpTracker tracker = api.tracker(json(R"({"sprint_folder_id": "F9"})"));
        QVERIFY(await(tracker.scopeLists()).ok());
        // Exactly five minutes already counts as expired, while 299'999 ms in the test above does
        // not.
        api.clock.advance(300'000);
        const auto again = await(tracker.scopeLists());
        // The caller gets the error and not the stale list; only the label keeps the last sprint
        // that was found.
        QVERIFY(!again.ok());
        QCOMPARE(again.error().description(), QStringLiteral("tracker_status: HTTP 502: boom"));
        QCOMPARE(tracker.scopeLabel(), QStringLiteral("ClickUp \u00b7 Sprint 12 (Dec 25 \u2013 Jan 7)"));
    }

    // Two messages are told apart: "returned no lists" when the reply has no array of lists, and
    // "has no sprints" when the array yields no usable choice.
    void sprintFolderErrors_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");

        const QString noLists = QStringLiteral("tracker_response: sprint folder F9 returned no lists");
        const QString noSprints = QStringLiteral("tracker_response: sprint folder F9 has no sprints");
        QTest::newRow("no lists member") << "{}" << noLists;
        QTest::newRow("lists not an array") << R"({"lists": {"id": "L1"}})" << noLists;
        QTest::newRow("body not an object") << "[1, 2]" << noLists;
        QTest::newRow("empty lists") << R"({"lists": []})" << noSprints;
        QTest::newRow("only archived") << R"({"lists": [{"id": "L1", "archived": true}]})" << noSprints;
        // The list has started and would be chosen by the sprint rule, but without an id it cannot
        // serve as a scope.
        QTest::newRow("chosen list without id") << R"({"lists": [{"name": "nameless", "start_date": 1}]})" << noSprints;
    }

    void sprintFolderErrors()
    {
        QFETCH(QString, body);
        QFETCH(QString, expected);
        FakeClickUp api;
        api.on("GET", "/folder/F9/list", ScriptedResponse::jsonText(body.toUtf8()));
        const ClickUpTracker tracker = api.tracker(json(R"({"sprint_folder_id": "F9"})"));
        // The second attempt must reach the server again, which the request count after the loop
        // confirms.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto lists = await(tracker.scopeLists());
            QVERIFY(!lists.ok());
            QCOMPARE(lists.error().description(), expected);
        }
        QCOMPARE(api.requests("GET", "/folder/F9/list").size(), 2); // nothing cached on failure
        QCOMPARE(tracker.scopeLabel(), QStringLiteral("ClickUp \u00b7 current sprint"));
    }

    void listScopeNamesComeFromStatusReads()
    {
        FakeClickUp api;
        api.list("L1", {"to do:open"}, "Inbox");
        api.list("L2", {"to do:open"});
        const ClickUpTracker tracker = api.tracker(json(R"({"list_ids": ["L1", "L2"]})"));
        // Configured ids need no request; until a status read brings a name, the id stands in for
        // it.
        QCOMPARE(names(await(tracker.scopeLists()).value()), QStringList({"L1=L1", "L2=L2"}));
        QVERIFY(api.server.requests().isEmpty());

        QVERIFY(await(tracker.listStatuses("L1")).ok());
        QVERIFY(await(tracker.listStatuses("L2")).ok()); // a list response without a name
        QCOMPARE(names(await(tracker.scopeLists()).value()), QStringList({"L1=Inbox", "L2=L2"}));
    }

    void listStatusesAreCachedPerListForFiveMinutes()
    {
        FakeClickUp api;
        // Three answers in turn: the failure is not cached, the second is kept for five minutes,
        // and the third shows that the cache has expired.
        api.on("GET", "/list/L1",
               QList<ScriptedResponse>{ScriptedResponse::text("down", 503),
                                       answer(json(R"({"statuses": [{"status": "b", "orderindex": 2},
                                                                    {"status": "a", "type": "open"}]})")),
                                       answer(json(R"({"statuses": []})"))});
        api.on("GET", "/list/L2", answer(json(R"({"name": "Other"})")));
        const ClickUpTracker tracker = api.tracker();

        QCOMPARE(await(tracker.listStatuses("L1")).error().description(), QStringLiteral("tracker_status: HTTP 503: down"));
        // "a" has no orderindex and sorts as 0, ahead of "b" with 2.
        QCOMPARE(pairs(await(tracker.listStatuses("L1")).value()), QStringList({"a:open", "b:custom"}));
        QVERIFY(await(tracker.listStatuses("L2")).value().isEmpty());
        api.clock.advance(299'999);
        QCOMPARE(pairs(await(tracker.listStatuses("L1")).value()), QStringList({"a:open", "b:custom"}));
        QVERIFY(await(tracker.listStatuses("L2")).value().isEmpty()); // an empty answer is cached too
        // Three calls but two requests: the failed one and the successful one that filled the
        // cache.
        QCOMPARE(api.requests("GET", "/list/L1").size(), 2);
        QCOMPARE(api.requests("GET", "/list/L2").size(), 1);

        // Completes 300'000 ms since the successful read, the first moment at which the list is
        // asked for again.
        api.clock.advance(1);
        QVERIFY(await(tracker.listStatuses("L1")).value().isEmpty());
        QCOMPARE(api.requests("GET", "/list/L1").size(), 3);
    }
};

// A Q_OBJECT class defined in a .cpp file needs its moc output included after the definition,
// hence the include below.
PLINDOR_TEST_MAIN(TestClickUpScope)
#include "tst_clickupscope.moc"

/*
 * Exercises how ClickUpTracker reads tasks, both through the direct mapping of one JSON task to an
 * Issue and through polls against a scripted FakeClickUp. A server-backed test first registers
 * answers per method and path, then builds a tracker from a provider config, awaits one fetch or
 * several and compares the issues or the error. Many also check the recorded requests, because
 * which calls are sent, how often and in what order is part of the expected behaviour. Polls by
 * state go through the lists and their pages, while fetches by id go straight to the tasks;
 * assignee and blocker lookups add requests of their own and decide whether an issue is
 * dispatchable.
 */
#include "clickup/FakeClickUp.h"
#include "support/TestMain.h"

#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// Sorting makes comparisons independent of the order in which the tracker returns issues.
// Duplicates stay in, so a task returned twice still fails a comparison.
QStringList idsOf(const QList<Issue> &issues)
{
    QStringList ids;
    for (const Issue &issue : issues)
        ids.append(issue.id);
    ids.sort();
    return ids;
}

// Each assignee is an object with nothing but an id, so a filter that passes on these tasks has
// matched by id alone.
JSONValue assignedTo(const QString &id, const QStringList &assignees)
{
    JSONValue::Array people;
    for (const QString &person : assignees)
        people.append(JSONValue{{"id", person}});
    return withMember(task(id), "assignees", JSONValue(people));
}

// The direction matters: task_id names the waiting task and depends_on the one it waits for. With
// the two swapped, the entry would describe a task that waits on this one, which does not count as
// a blocker.
JSONValue blockedBy(const QString &id, const QString &blocker)
{
    return withMember(task(id), "dependencies",
                      JSONValue::array({JSONValue{{"task_id", id}, {"depends_on", blocker}}}));
}

} // namespace

// Qt Test runs each private slot as a test, and a slot with the suffix _data supplies the rows for
// the slot of the same name. Tests that need a server create their own FakeClickUp, so scripted
// answers, recorded requests and the clock do not carry over.
class TestClickUpReading : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fullTaskMapping()
    {
        const auto issue = ClickUpTracker::issueFromTask(json(clickUpFixture("task_full.json").constData()));
        // QVERIFY leaves the function on failure, so the dereferences below never meet an empty
        // optional.
        QVERIFY(issue);

        Issue expected;
        expected.id = "86c0abc";
        expected.identifier = "DEV-12";
        expected.title = "Make login remember the user";
        expected.description = "**Markdown** text";
        expected.priority = 2;
        expected.state = "In Progress";
        // The branch is a fixed prefix plus the identifier in lower case: DEV-12 gives
        // roduvize/dev-12.
        expected.branchName = "roduvize/dev-12";
        expected.url = "https://app.example/t/86c0abc";
        // This field holds one assignee, the first of the two ids listed in nativeRef below.
        expected.assigneeId = "42";
        expected.labels = {"ui", "backend"};
        // Waits on B1 (twice, as listed) and B2; its own id and the task waiting on it are not blockers.
        expected.blockedBy = {BlockerRef{"B1", {}, {}}, BlockerRef{"B2", {}, {}}, BlockerRef{"B1", {}, {}}};
        expected.dispatchable = true;
        // Times arrive as milliseconds since the epoch and are compared in UTC; the update lies
        // 360.5 seconds after the creation.
        expected.createdAt = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
        expected.updatedAt = QDateTime::fromMSecsSinceEpoch(1700000360500, Qt::UTC);
        expected.nativeRef = json(R"({"task_id": "86c0abc", "custom_id": "DEV-12", "list_id": "L1",
            "list_name": "Backlog list", "folder_id": "F1", "space_id": "S1", "team_id": "9001",
            "status_type": "custom", "assignee_ids": ["42", "43"]})");
        QCOMPARE(issue->toJson(), expected.toJson());
        // The full set of assignees must remain available, since the assignee filter also has to
        // match somebody who is not listed first.
        QCOMPARE(ClickUpTracker::assigneeIds(*issue), QStringList({"42", "43"}));
    }

    void taskVariants_data()
    {
        QTest::addColumn<QString>("task");
        QTest::addColumn<QString>("expected"); // identifier|branch|priority|description, or "none"

        // Without a custom id the identifier is "CU-" plus the task id, so x1 becomes CU-x1 and
        // its branch ends in cu-x1.
        QTest::newRow("minimal") << R"({"id": "x1", "name": "n", "status": {"status": "open"}})"
                                 << "CU-x1|roduvize/cu-x1|-|-";
        // An id sent as a JSON number is turned into text and not rejected.
        QTest::newRow("numeric id") << R"({"id": 123, "name": "n", "status": {"status": "open"}})"
                                    << "CU-123|roduvize/cu-123|-|-";
        // A custom id made only of whitespace counts as missing, so the fallback identifier
        // applies.
        QTest::newRow("blank custom id") << R"({"id": "x1", "custom_id": " ", "name": "n", "status": {"status": "s"}})"
                                         << "CU-x1|roduvize/cu-x1|-|-";
        QTest::newRow("custom id") << R"({"id": "x1", "custom_id": "ABC-7", "name": "n", "status": {"status": "s"}})"
                                   << "ABC-7|roduvize/abc-7|-|-";
        // The priority is read from the id inside the object. A 2 is kept, while 0, 5 and null
        // leave the issue without a priority and do not reject the task.
        QTest::newRow("priority number") << R"({"id": "x", "name": "n", "status": {"status": "s"}, "priority": {"id": 2}})"
                                         << "CU-x|roduvize/cu-x|2|-";
        QTest::newRow("priority 0") << R"({"id": "x", "name": "n", "status": {"status": "s"}, "priority": {"id": 0}})"
                                    << "CU-x|roduvize/cu-x|-|-";
        QTest::newRow("priority 5") << R"({"id": "x", "name": "n", "status": {"status": "s"}, "priority": {"id": "5"}})"
                                    << "CU-x|roduvize/cu-x|-|-";
        QTest::newRow("priority null") << R"({"id": "x", "name": "n", "status": {"status": "s"}, "priority": null})"
                                       << "CU-x|roduvize/cu-x|-|-";
        // The description comes from the first field that is not blank: markdown_description, then
        // text_content, then description. Here the markdown is a single space, so "plain" wins.
        QTest::newRow("blank markdown falls through")
            << R"({"id": "x", "name": "n", "status": {"status": "s"}, "markdown_description": " ", "text_content": "plain"})"
            << "CU-x|roduvize/cu-x|-|plain";
        // The blank check does not trim the stored text: " d " keeps both spaces.
        QTest::newRow("description last") << R"({"id": "x", "name": "n", "status": {"status": "s"}, "description": " d "})"
                                          << "CU-x|roduvize/cu-x|-| d ";
        // From here on the rows lack something an issue cannot do without: a non-blank name, a
        // status object or an id. The mapping then yields no issue at all, not a partly filled
        // one.
        QTest::newRow("no name") << R"({"id": "x", "status": {"status": "s"}})" << "none";
        QTest::newRow("blank name") << R"({"id": "x", "name": " \n", "status": {"status": "s"}})" << "none";
        QTest::newRow("status as text") << R"({"id": "x", "name": "n", "status": "open"})" << "none";
        QTest::newRow("no id") << R"({"name": "n", "status": {"status": "s"}})" << "none";
        QTest::newRow("empty object") << "{}" << "none";
        QTest::newRow("not an object") << R"(["x"])" << "none";
    }

    void taskVariants()
    {
        QFETCH(QString, task);
        QFETCH(QString, expected);
        const auto issue = ClickUpTracker::issueFromTask(json(task.toUtf8().constData()));
        // Folds the outcome into one string so that a row needs a single expected column. The
        // branch name is dereferenced without a check, so every row that maps must produce one;
        // "-" marks an absent priority or description.
        const QString actual = issue ? QStringList{issue->identifier, *issue->branchName,
                                                   issue->priority ? QString::number(*issue->priority) : "-",
                                                   issue->description.value_or("-")}
                                           .join(u'|')
                                     : QStringLiteral("none");
        QCOMPARE(actual, expected);
    }

    void statesMatchListStatusesAndTaskRequestNamesThem()
    {
        FakeClickUp api;
        // Statuses are written as name:type. The mixed case of "In Progress" is deliberate input
        // for the matching below.
        api.list("L1", {"to do:open", "In Progress:custom", "complete:closed"});
        api.list("L2", {"backlog:open"});
        api.on("GET", "/list/L1/task", answer(JSONValue{{"tasks", JSONValue::array({task("T1"), task("T2")})},
                                                        {"last_page", true}}));
        ClickUpTracker tracker = api.tracker(json(R"({"list_ids": ["L1", "L2"], "include_subtasks": false})"));

        // Wanted states match list statuses regardless of case and surrounding whitespace. The
        // request then uses the list's own spelling and order, so " in progress\n" is sent as
        // In%20Progress, after to%20do.
        const auto issues = await(tracker.fetchIssuesInStates({" in progress\n", "TO DO"}));
        QCOMPARE(idsOf(issues.value()), QStringList({"T1", "T2"}));
        // No task request for L2: none of its statuses is wanted.
        QCOMPARE(api.requestLines(),
                 QStringList({"GET /list/L1",
                              "GET /list/L1/task?page=0&subtasks=false&include_closed=true&include_timl=true"
                              "&include_markdown_description=true&statuses%5B%5D=to%20do&statuses%5B%5D=In%20Progress",
                              "GET /list/L2"}));
    }

    void aTaskInTwoListsComesOnceAndUnmappableTasksAreSkipped()
    {
        FakeClickUp api;
        api.list("L1", {"to do:open"});
        api.list("L2", {"to do:open"});
        api.on("GET", "/list/L1/task", answer(json(R"({"tasks": [{"id": "T1", "name": "first", "status": {"status": "to do"}}]})")));
        // T1 repeats a task from L1, T2 has no name and 17 is not an object. In a listing, entries
        // that cannot be mapped are dropped and the poll still succeeds.
        api.on("GET", "/list/L2/task", answer(json(R"({"tasks": [{"id": "T1", "name": "again", "status": {"status": "to do"}},
                                                                 {"id": "T2", "status": {"status": "to do"}}, 17]})")));
        ClickUpTracker tracker = api.tracker(json(R"({"list_ids": ["L1", "L2"]})"));
        const auto issues = await(tracker.fetchIssuesInStates({"to do"})).value();
        QCOMPARE(issues.size(), 1);
        // For a task found in several lists, the copy read last replaces the earlier one.
        QCOMPARE(issues.first().title, QStringLiteral("again"));
    }

    void paging_data()
    {
        QTest::addColumn<QString>("pages"); // "<tasks>:<last_page JSON or absent>" per page; the last repeats
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("outcome"); // issue count, or the error

        // A page is full at 100 tasks. Another is requested only after a full page whose last_page
        // reads as false, so 100 and then 10 tasks take two requests and give 110.
        QTest::newRow("full page, not last: next page") << "100:false,10:false" << 2 << "110";
        // The task count outranks the flag: 99 tasks end the list although last_page is false.
        QTest::newRow("short page ends the list") << "99:false" << 1 << "99";
        QTest::newRow("full page without last_page ends") << "100:absent" << 1 << "100";
        QTest::newRow("full last page ends") << "100:true" << 1 << "100";
        // Words are accepted for the flag: "no" leads to the next page and "yes" ends the list,
        // giving 100 + 3 = 103.
        QTest::newRow("last_page as a word") << R"(100:"no",3:"yes")" << 2 << "103";
        // A flag that cannot be read is treated like a missing one and ends the list without an
        // error.
        QTest::newRow("unreadable last_page ends") << R"(100:"later")" << 1 << "100";
        // The only entry repeats, so the list never ends by itself. After 50 requests the poll
        // fails as a whole and does not return the 5000 tasks read so far.
        QTest::newRow("fifty full pages fail") << "100:false" << 50
                                               << "tracker_pagination: list L1 exceeded 50 pages";
        // The limit is hit only if page 50 asks for yet another one. Here that page is short, so
        // 49 * 100 + 1 = 4901 issues come back.
        QTest::newRow("forty-nine full pages and a short one")
            << QStringLiteral("100:false,").repeated(49) + "1:false" << 50 << "4901";
    }

    void paging()
    {
        QFETCH(QString, pages);
        QFETCH(int, requests);
        QFETCH(QString, outcome);

        FakeClickUp api;
        api.list("L1", {"to do:open"});
        // Commas separate pages and colons separate the count from the flag, so the last_page JSON
        // in a row must contain neither.
        const QStringList script = pages.split(u',');
        api.on("GET", "/list/L1/task", [script](const RecordedRequest &request) {
            const int page = request.query().queryItemValue("page").toInt();
            // Clamping the index makes the last entry serve all later pages. The explicit
            // qsizetype is needed because page is an int and std::min wants both arguments of one
            // type.
            const QStringList spec = script.at(std::min<qsizetype>(page, script.size() - 1)).split(u':');
            const QString last = spec.at(1);
            // Page 1 starts numbering at 100, page 2 at 200. The totals add up only if ids differ
            // between pages, because a task seen twice yields one issue. The word "absent" leaves
            // the flag out.
            return answer(taskPage(page * 100, spec.at(0).toInt(),
                                   last == "absent" ? std::nullopt : std::optional(json(last.toUtf8().constData()))));
        });
        ClickUpTracker tracker = api.tracker();
        const auto issues = await(tracker.fetchIssuesInStates({"to do"}));
        // Success is reduced to the issue count and failure to the error text, so one column
        // covers both.
        QCOMPARE(issues.ok() ? QString::number(issues->size()) : issues.error().description(), outcome);
        const auto sent = api.requests("GET", "/list/L1/task");
        QCOMPARE(sent.size(), requests);
        // Page numbers must run from 0 upwards without gaps or repeats.
        for (int page = 0; page < sent.size(); ++page)
            QCOMPARE(sent.at(page).query().queryItemValue("page"), QString::number(page));
    }

    // A bad entry inside the array is skipped, but a tasks member of the wrong type fails the
    // poll, so a broken answer is not mistaken for an empty list.
    void listingWithoutTasksArrayFails()
    {
        FakeClickUp api;
        api.list("L1", {"to do:open"});
        api.on("GET", "/list/L1/task", answer(json(R"({"tasks": {}})")));
        ClickUpTracker tracker = api.tracker();
        QCOMPARE(await(tracker.fetchIssuesInStates({"to do"})).error().description(),
                 QStringLiteral("tracker_response: missing tasks array"));
    }

    void fetchByIdKeepsOnlyLiveTasksInScope()
    {
        FakeClickUp api;
        api.on("GET", "/task/T1", answer(task("T1")));
        // A task that no longer exists is left out of the result and does not fail the fetch.
        api.on("GET", "/task/T404", fixtureAnswer("item015_404.json", 404));
        api.on("GET", "/task/TOUT", answer(task("TOUT", "to do", "L9")));
        // The home list L9 is out of scope, but one of the further locations is L2, which is
        // configured. The "junk" entry before it must not stop the search.
        api.on("GET", "/task/TLOC", answer(withMember(task("TLOC", "to do", "L9"), "locations",
                                                      json(R"([{"id": "L7"}, "junk", {"id": "L2"}])"))));
        ClickUpTracker tracker = api.tracker(json(R"({"list_ids": ["L1", "L2"]})"));

        // T1 is asked for twice but requested once; the other requests follow the order of the
        // ids.
        const auto issues = await(tracker.fetchIssues({"T1", "T404", "T1", "TOUT", "TLOC"}));
        QCOMPARE(idsOf(issues.value()), QStringList({"T1", "TLOC"}));
        QCOMPARE(api.requestLines(), QStringList({"GET /task/T1?include_markdown_description=true",
                                                  "GET /task/T404?include_markdown_description=true",
                                                  "GET /task/TOUT?include_markdown_description=true",
                                                  "GET /task/TLOC?include_markdown_description=true"}));
    }

    void fetchByIdFailures_data()
    {
        QTest::addColumn<ScriptedResponse>("response");
        QTest::addColumn<QString>("expected");

        // TX has no name. A listing would skip such a task, but a task asked for by id must be
        // reported as malformed.
        QTest::newRow("malformed task") << answer(json(R"({"id": "TX", "status": {"status": "s"}})"))
                                        << "tracker_response: malformed ClickUp task TX";
        QTest::newRow("server error") << ScriptedResponse::text("oops", 500) << "tracker_status: HTTP 500: oops";
        // A 401 is classed as a missing secret, not as a plain HTTP status error. The message
        // quotes the whole body with its final newline, hence the separate "\n" literal.
        QTest::newRow("rejected token") << fixtureAnswer("oauth_401.json", 401)
                                        << R"(missing_tracker_secret: ClickUp rejected the API token: HTTP 401: {"err": "Token invalid", "ECODE": "OAUTH_025"})"
                                           "\n";
    }

    void fetchByIdFailures()
    {
        QFETCH(ScriptedResponse, response);
        QFETCH(QString, expected);
        FakeClickUp api;
        api.on("GET", "/task/T1", answer(task("T1")));
        api.on("GET", "/task/TX", response);
        ClickUpTracker tracker = api.tracker();
        // T1 alone would succeed, yet one failing id fails the whole fetch and no partial result
        // comes back.
        QCOMPARE(await(tracker.fetchIssues({"T1", "TX"})).error().description(), expected);
    }

    // With no ids the fetch must return before it contacts the server for anything, including what
    // the folder in this config might need.
    void noIdsNoRequest()
    {
        FakeClickUp api;
        ClickUpTracker tracker = api.tracker(json(R"({"sprint_folder_id": "F1"})"));
        QVERIFY(await(tracker.fetchIssues({})).value().isEmpty());
        QCOMPARE(api.server.requestCount(), 0);
    }

    void assigneeFilter_data()
    {
        QTest::addColumn<QString>("assignee");
        QTest::addColumn<QString>("user"); // fixture of "/user"
        QTest::addColumn<QStringList>("dispatchable");
        QTest::addColumn<int>("userRequests"); // over two polls

        // "me" is recognised in any case and resolved through /user. Only A qualifies, so the
        // resolved id is 42, which B lacks. The second poll reuses it, hence one request.
        QTest::newRow("me in capitals") << "ME" << "user.json" << QStringList({"A"}) << 1;
        // A given id needs no lookup and matches any assignee of a task: 43 is second on A and
        // alone on B.
        QTest::newRow("explicit user id") << "43" << "" << QStringList({"A", "B"}) << 0;
        QTest::newRow("no filter") << "" << "" << QStringList({"A", "B", "C"}) << 0;
        // A user without an id matches nobody, and is asked for again.
        QTest::newRow("me without a user id") << "me" << "user_without_id.json" << QStringList() << 2;
    }

    void assigneeFilter()
    {
        QFETCH(QString, assignee);
        QFETCH(QString, user);
        QFETCH(QStringList, dispatchable);
        QFETCH(int, userRequests);

        FakeClickUp api;
        api.list("L1", {"to do:open"});
        api.on("GET", "/list/L1/task", answer(JSONValue{{"tasks", JSONValue::array({assignedTo("A", {"42", "43"}),
                                                                                    assignedTo("B", {"43"}), task("C")})}}));
        if (!user.isEmpty())
            api.on("GET", "/user", fixtureAnswer(user.toLatin1().constData()));
        JSONValue::Object provider{{"list_id", JSONValue("L1")}};
        // The "no filter" row leaves the key out of the config entirely and does not send an empty
        // string.
        if (!assignee.isEmpty())
            provider["assignee"] = JSONValue(assignee);
        ClickUpTracker tracker = api.tracker(JSONValue(provider));

        // Both polls use the same tracker, which is what shows whether the user id is remembered.
        for (int poll = 0; poll < 2; ++poll) {
            const auto issues = await(tracker.fetchIssuesInStates({"to do"})).value();
            // The filter never removes issues from the result; it only clears their dispatchable
            // flag.
            QCOMPARE(idsOf(issues), QStringList({"A", "B", "C"}));
            QStringList ready;
            for (const Issue &issue : issues) {
                if (issue.dispatchable)
                    ready.append(issue.id);
            }
            ready.sort();
            QCOMPARE(ready, dispatchable);
        }
        QCOMPARE(api.requests("GET", "/user").size(), userRequests);
    }

    // When /user answers with an error the poll fails, even though T1 itself was readable. That
    // differs from a user without an id, where the poll succeeds and nothing is dispatchable.
    void failingUserLookupFailsThePoll()
    {
        FakeClickUp api;
        api.on("GET", "/task/T1", answer(task("T1")));
        api.on("GET", "/user", fixtureAnswer("oauth_401.json", 401));
        ClickUpTracker tracker = api.tracker(json(R"({"list_id": "L1", "assignee": "me"})"));
        const auto issues = await(tracker.fetchIssues({"T1"}));
        QVERIFY(!issues.ok());
        QCOMPARE(issues.error().category, TrackerError::Category::missingTrackerSecret);
    }

    void blockers_data()
    {
        QTest::addColumn<ScriptedResponse>("blocker");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("state"); // "<none>" for no state
        QTest::addColumn<bool>("dispatchable");

        // The status type decides whether a blocker is finished, not its name: "Shipped" frees the
        // task because its type is done. The types done and closed free it, custom and open do
        // not.
        QTest::newRow("done") << answer(json(R"({"custom_id": "DEV-7", "status": {"status": "Shipped", "type": "done"}})"))
                              << "DEV-7" << "Shipped" << true;
        // This answer carries no id, so CU-B is built from the id in the dependency.
        QTest::newRow("closed") << answer(json(R"({"status": {"status": "complete", "type": "closed"}})")) << "CU-B"
                                << "complete" << true;
        QTest::newRow("custom") << answer(json(R"({"status": {"status": "review", "type": "custom"}})")) << "CU-B"
                                << "review" << false;
        QTest::newRow("open") << answer(json(R"({"status": {"status": "to do", "type": "open"}})")) << "CU-B"
                              << "to do" << false;
        // A blocker that was read but has no status gets an empty state, unlike the failed reads
        // below, which leave the state unset. Both keep the task waiting.
        QTest::newRow("no status") << answer(json(R"({"id": "B"})")) << "CU-B" << "" << false;
        // A 404 means the blocker is gone, so it can no longer hold the task back; its state
        // becomes "deleted".
        QTest::newRow("deleted") << fixtureAnswer("item015_404.json", 404) << "CU-B" << "deleted" << true;
        // A failed blocker read does not fail the fetch. The issue still comes back, but is held
        // because the blocker may be unfinished.
        QTest::newRow("server error") << ScriptedResponse::text("busy", 503) << "CU-B" << "<none>" << false;
        // Arriving whole, this answer would free the task; cut short, it must count as a failed
        // read.
        QTest::newRow("connection cut") << ScriptedResponse::cut(answer(json(R"({"status": {"type": "done"}})")), 20)
                                        << "CU-B" << "<none>" << false;
    }

    void blockers()
    {
        QFETCH(ScriptedResponse, blocker);
        QFETCH(QString, identifier);
        QFETCH(QString, state);
        QFETCH(bool, dispatchable);

        FakeClickUp api;
        api.on("GET", "/task/T1", answer(blockedBy("T1", "B")));
        api.on("GET", "/task/B", blocker);
        ClickUpTracker tracker = api.tracker();
        const auto issues = await(tracker.fetchIssues({"T1"})).value();
        QCOMPARE(issues.size(), 1);
        const Issue &issue = issues.first();
        QCOMPARE(issue.blockedBy.size(), 1);
        QCOMPARE(issue.blockedBy.first().id, std::optional<QString>("B"));
        QCOMPARE(issue.blockedBy.first().identifier, std::optional<QString>(identifier));
        // The placeholder keeps an unset state apart from an empty one.
        QCOMPARE(issue.blockedBy.first().state.value_or("<none>"), state);
        QCOMPARE(issue.dispatchable, dispatchable);
        // Blockers are read after the task and without the markdown parameter, since only their
        // identifier and state are used.
        QCOMPARE(api.requestLines().last(), QStringLiteral("GET /task/B"));
    }

    void blockerStatesAreKeptForAMinute()
    {
        FakeClickUp api;
        api.list("L1", {"to do:open"});
        api.on("GET", "/list/L1/task", answer(JSONValue{{"tasks", JSONValue::array({blockedBy("T1", "B"),
                                                                                    blockedBy("T2", "B")})}}));
        // The answers are used up in order, one per request, so each result below shows which read
        // it came from.
        api.on("GET", "/task/B", QList<ScriptedResponse>{
                                     ScriptedResponse::text("busy", 503),
                                     answer(json(R"({"status": {"status": "to do", "type": "open"}})")),
                                     answer(json(R"({"status": {"status": "done", "type": "done"}})"))});
        ClickUpTracker tracker = api.tracker();
        const auto poll = [&] {
            const auto issues = await(tracker.fetchIssuesInStates({"to do"})).value();
            QStringList states;
            // Writes each issue as its blocker's state, "?" if unset, followed by "+" for
            // dispatchable or "-" for held.
            for (const Issue &issue : issues)
                states.append(issue.blockedBy.first().state.value_or("?") + (issue.dispatchable ? "+" : "-"));
            return states;
        };

        // The failed read is not remembered: T2 asks again and gets the open state.
        QCOMPARE(poll(), QStringList({"?-", "to do-"}));
        // At 59,999 ms after the successful read the state is still reused, so the count stays at
        // two requests.
        api.clock.advance(59'999);
        QCOMPARE(poll(), QStringList({"to do-", "to do-"}));
        QCOMPARE(api.requests("GET", "/task/B").size(), 2);
        // One more millisecond makes 60,000 and the stored state expires. A single new read then
        // serves both T1 and T2, for three in total.
        api.clock.advance(1);
        QCOMPARE(poll(), QStringList({"done+", "done+"}));
        QCOMPARE(api.requests("GET", "/task/B").size(), 3);
    }
};

// The class has Q_OBJECT in a .cpp file, so the moc output must be included after its definition;
// without it the meta-object code is missing and the program does not link.
PLINDOR_TEST_MAIN(TestClickUpReading)
#include "tst_clickupreading.moc"

/*
 * Covers the tracker's own write operations, moving, creating and commenting on issues, together
 * with the reads of comments and states. A move or a create first reads the statuses of the target
 * list, translates the wanted state into that list's spelling and only then writes, so the tests
 * script the list before the write and check the recorded requests. The target list comes from the
 * issue or, failing that, from the tracker's scope. Errors are compared as text, since callers see
 * the message.
 */
#include "clickup/FakeClickUp.h"
#include "support/TestMain.h"

#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// The list id is a JSON value and not a string so that a test can pass a number. With nullopt the
// issue has no nativeRef and the scope must supply the list.
Issue issueIn(const std::optional<JSONValue> &listId, const QString &id = QStringLiteral("T1"))
{
    Issue issue;
    issue.id = id;
    issue.identifier = QStringLiteral("CU-") + id;
    issue.title = QStringLiteral("t");
    issue.state = QStringLiteral("to do");
    if (listId)
        issue.nativeRef = JSONValue{{"task_id", id}, {"list_id", *listId}};
    return issue;
}

QString bodyOf(const RecordedRequest &request)
{
    return json(request.body.constData()).jsonText();
}

// The smallest draft used here: a title and a state. Labels, description and priority stay unset
// unless a test fills them in.
IssueDraft draft(const QString &state = QStringLiteral("to do"))
{
    IssueDraft draft;
    draft.title = QStringLiteral("Follow up");
    draft.state = state;
    return draft;
}

} // namespace

class TestClickUpWrites : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Both entry points must behave alike: " in PROGRESS\n" and "in progress" each send "In
    // Progress", the list's own spelling.
    void moveSendsTheListsSpellingOfTheState()
    {
        FakeClickUp api;
        api.list("77", {"to do:open", "In Progress:custom", "complete:closed"});
        api.on("PUT", "/task/T1", answer(json(R"({"id": "T1"})")));
        ClickUpTracker tracker = api.tracker();

        // A numeric list id on the issue is used as its text; the scope is not consulted.
        QVERIFY(await(tracker.moveIssue(issueIn(JSONValue(77)), QStringLiteral(" in PROGRESS\n"))).ok());
        QVERIFY(await(tracker.transitionIssue(issueIn(JSONValue(77)), QStringLiteral("in progress"))).ok());

        const auto puts = api.requests("PUT", "/task/T1");
        QCOMPARE(puts.size(), 2);
        for (const RecordedRequest &put : puts) {
            QCOMPARE(bodyOf(put), QStringLiteral(R"({"status":"In Progress"})"));
            QCOMPARE(put.header("Content-Type"), QByteArray("application/json"));
            QCOMPARE(put.target, QByteArray("/api/v2/task/T1"));
        }
        // One status read serves both moves; the second uses the cached statuses.
        QCOMPARE(api.requests("GET", "/list/77").size(), 1);
    }

    void moveWithoutListOnTheIssueUsesTheFirstListInScope()
    {
        FakeClickUp api;
        api.list("L2", {"Done:done"});
        // The reply to the PUT is a JSON null, and the move still succeeds without a task in it.
        api.on("PUT", "/task/T1", answer(JSONValue()));
        ClickUpTracker tracker = api.tracker(json(R"({"list_ids": ["L2", "L3"]})"));
        QVERIFY(await(tracker.moveIssue(issueIn(std::nullopt), QStringLiteral("done"))).ok());
        // The status read has to come before the write, as it supplies the spelling "Done" for
        // "done". L3, second in scope, is never asked.
        QCOMPARE(api.requestLines(), QStringList({"GET /list/L2", "PUT /task/T1"}));
    }

    void unknownStateSendsNoWrite()
    {
        FakeClickUp api;
        api.list("L1", {"to do:open", "in progress:custom", "complete:closed"});
        ClickUpTracker tracker = api.tracker();

        const auto moved = await(tracker.moveIssue(issueIn(JSONValue("L1")), QStringLiteral("Doing")));
        // description() puts the error code before the message, while the check on createIssue
        // below looks at message alone. That message quotes the state untrimmed, as the caller
        // gave it.
        QCOMPARE(moved.error().description(),
                 QStringLiteral("invalid_tracker_config: 'Doing' is not a status of this list. "
                                "Allowed: to do, in progress, complete"));
        const auto created = await(tracker.createIssue(draft(QStringLiteral(" Doing "))));
        QCOMPARE(created.error().message,
                 QStringLiteral("' Doing ' is not a status of this list. Allowed: to do, in progress, complete"));
        // A single GET for both attempts: the second check uses the cached statuses, and neither a
        // PUT nor a POST follows.
        QCOMPARE(api.requestLines(), QStringList{"GET /list/L1"});
    }

    // With no statuses every state is unknown. The message keeps its form and simply ends after
    // "Allowed: ".
    void stateOfAListWithoutStatuses()
    {
        FakeClickUp api;
        api.list("L1", {});
        ClickUpTracker tracker = api.tracker();
        QCOMPARE(await(tracker.moveIssue(issueIn(std::nullopt), QStringLiteral("x"))).error().message,
                 QStringLiteral("'x' is not a status of this list. Allowed: "));
    }

    void createBody_data()
    {
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("description"); // "<none>" for absent
        QTest::addColumn<qint64>("priority");      // 0 for absent
        QTest::addColumn<QString>("body");

        QTest::newRow("plain") << QStringList() << "<none>" << 0LL
                               << R"({"name":"Follow up","status":"to do"})";
        // Labels are trimmed, put in lower case, freed of blanks and reduced to one of each: "Bug"
        // and " bug" become a single "bug".
        QTest::newRow("labels normalised") << QStringList({"Bug", " bug", "", "UI"}) << "<none>" << 0LL
                                           << R"({"name":"Follow up","status":"to do","tags":["bug","ui"]})";
        // Labels that were given but are all blank still send "tags" as an empty array, whereas
        // the "plain" row, without labels, sends no such member.
        QTest::newRow("blank labels send an empty list") << QStringList({" ", ""}) << "<none>" << 0LL
                                                         << R"({"name":"Follow up","status":"to do","tags":[]})";
        // Priority 7 is passed on as it is; the range of 1 to 4 in the agent's create tool does
        // not apply to a draft.
        QTest::newRow("blank description left out") << QStringList() << " \n " << 7LL
                                                    << R"({"name":"Follow up","priority":7,"status":"to do"})";
        QTest::newRow("description untrimmed") << QStringList() << " Why \n" << 1LL
                                               << R"({"description":" Why \n","name":"Follow up","priority":1,"status":"to do"})";
    }

    void createBody()
    {
        QFETCH(QStringList, labels);
        QFETCH(QString, description);
        QFETCH(qint64, priority);
        QFETCH(QString, body);

        FakeClickUp api;
        api.list("L1", {"To Do:open"});
        api.on("POST", "/list/L1/task", answer(json(R"({"id": "X"})")));
        ClickUpTracker tracker = api.tracker();
        IssueDraft issue = draft(QStringLiteral("TO DO"));
        issue.labels = labels;
        // Set for every row, yet no expected body mentions it: the blocking issues are not part of
        // the create request.
        issue.blockedBy = {"CU-9"};
        if (description != "<none>")
            issue.description = description;
        if (priority)
            issue.priority = priority;
        QVERIFY(await(tracker.createIssue(issue)).ok());
        // The draft says "TO DO" and the list "To Do". The rows are written with "to do", which is
        // replaced here by the spelling the list uses.
        QCOMPARE(bodyOf(api.requests("POST", "/list/L1/task").value(0)),
                 QString(body).replace("to do", "To Do"));
    }

    // A usable custom id is taken as it is. When it is null, blank or absent, the identifier is
    // "CU-" followed by the id, so a numeric 12 gives "CU-12".
    void createdIdentifier_data()
    {
        QTest::addColumn<QString>("response");
        QTest::addColumn<QString>("identifier");

        QTest::newRow("custom id") << R"({"id": "X", "custom_id": "DEV-3"})" << "DEV-3";
        QTest::newRow("null custom id") << R"({"id": "X", "custom_id": null})" << "CU-X";
        QTest::newRow("blank custom id") << R"({"id": "X", "custom_id": "  "})" << "CU-X";
        QTest::newRow("numeric id") << R"({"id": 12})" << "CU-12";
        // A reply without an id is no error; the identifier is still built, as "CU-?".
        QTest::newRow("no id") << R"({"name": "?"})" << "CU-?";
    }

    void createdIdentifier()
    {
        QFETCH(QString, response);
        QFETCH(QString, identifier);
        FakeClickUp api;
        api.list("L1", {"to do:open"});
        api.on("POST", "/list/L1/task", answer(json(response.toUtf8().constData())));
        ClickUpTracker tracker = api.tracker();
        QCOMPARE(await(tracker.createIssue(draft())).value().identifier, identifier);
    }

    // The draft names no list, so the create has to resolve the sprint folder, read the statuses
    // of L12 and post there.
    void createGoesToTheCurrentSprint()
    {
        FakeClickUp api;
        api.on("GET", "/folder/F9/list", fixtureAnswer("sprint_folder.json"));
        api.list("L12", {"to do:open"});
        api.on("POST", "/list/L12/task", answer(json(R"({"id": "N1", "custom_id": "SP-1"})")));
        ClickUpTracker tracker = api.tracker(json(R"({"sprint_folder_id": "F9"})"));
        const auto created = await(tracker.createIssue(draft()));
        QVERIFY(created.ok());
        QCOMPARE(created->identifier, QStringLiteral("SP-1"));
    }

    // Sorting is by date, and equal dates keep the order of the reply. A missing date counts as 0,
    // which puts "undated" and then "junk" in front. An entry without a usable user name gets the
    // author "ClickUp", and a text that is no string becomes empty. The number 7 as a user name is
    // read as "7".
    void commentsOldestFirst()
    {
        FakeClickUp api;
        api.on("GET", "/task/T1/comment", answer(json(R"({"comments": [
            {"date": "2000", "user": {"username": "bea"}, "comment_text": "second"},
            {"date": 1000, "user": {"username": "al"}, "comment_text": "first"},
            {"user": {"username": 7}, "comment_text": "undated"},
            "junk",
            {"date": "1000", "user": "nobody", "comment_text": {"rich": true}}]})")));
        ClickUpTracker tracker = api.tracker();

        const auto comments = await(tracker.fetchComments(issueIn(std::nullopt))).value();
        QStringList seen;
        // Passing author and body to one arg() call fills both places in a single pass, so a
        // percent sign in the author is not taken for a marker.
        for (const BoardComment &comment : comments)
            seen.append(QStringLiteral("%1|%2|%3").arg(comment.at.toMSecsSinceEpoch()).arg(comment.author, comment.body));
        QCOMPARE(seen, QStringList({"0|7|undated", "0|ClickUp|", "1000|al|first", "1000|ClickUp|", "2000|bea|second"}));

        const auto again = await(tracker.fetchComments(issueIn(std::nullopt))).value();
        QCOMPARE(again.size(), comments.size());
        // Ids are made anew on each fetch, so they cannot be used to recognise a comment from an
        // earlier one.
        QVERIFY(again.first().id != comments.first().id);
        QVERIFY(!comments.first().id.isNull());
    }

    void commentsWithoutArrayAreNone()
    {
        FakeClickUp api;
        api.on("GET", "/task/T1/comment", answer(json(R"({"comments": null})")));
        ClickUpTracker tracker = api.tracker();
        QVERIFY(await(tracker.fetchComments(issueIn(std::nullopt))).value().isEmpty());
    }

    void commentIsPostedWithoutNotifyingEveryone()
    {
        FakeClickUp api;
        api.on("POST", "/task/T1/comment", answer(json(R"({"id": 5})")));
        ClickUpTracker tracker = api.tracker();
        QVERIFY(await(tracker.addComment(QStringLiteral("  done: see PR #4\n"), issueIn(std::nullopt))).ok());
        // The text goes out untrimmed, with its leading spaces and final line break.
        QCOMPARE(bodyOf(api.server.lastRequest()),
                 QStringLiteral(R"({"comment_text":"  done: see PR #4\n","notify_all":false})"));
    }

    // An empty list means that the states were read and there are none; an absent value means that
    // they could not be read. The rows keep the two apart as "" and "<absent>".
    void discoverStates_data()
    {
        QTest::addColumn<QString>("folder"); // body of the sprint folder
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<QString>("expected"); // names joined by ",", or "<absent>"

        QTest::newRow("statuses of the sprint list") << "sprint_folder.json" << QStringList({"to do:open", "Done:done"})
                                                     << "to do,Done";
        QTest::newRow("no statuses: empty, not absent") << "sprint_folder.json" << QStringList() << "";
        QTest::newRow("scope fails: absent") << "" << QStringList() << "<absent>";
    }

    void discoverStates()
    {
        QFETCH(QString, folder);
        QFETCH(QStringList, statuses);
        QFETCH(QString, expected);
        FakeClickUp api;
        // An empty folder column scripts a folder without lists, which makes the scope fail.
        api.on("GET", "/folder/F9/list", folder.isEmpty() ? answer(json(R"({"lists": []})"))
                                                          : fixtureAnswer(folder.toLatin1().constData()));
        api.list("L12", statuses);
        ClickUpTracker tracker = api.tracker(json(R"({"sprint_folder_id": "F9"})"));
        const auto states = await(tracker.discoverStates());
        QCOMPARE(states ? states->join(u',') : QStringLiteral("<absent>"), expected);
    }

    // A failed status read is not reported as an error here: the HTTP 500 turns into an absent
    // value.
    void discoverStatesAbsentWhenStatusesFail()
    {
        FakeClickUp api;
        api.on("GET", "/list/L1", ScriptedResponse::text("no", 500));
        ClickUpTracker tracker = api.tracker();
        QVERIFY(!await(tracker.discoverStates()).has_value());
    }

    // Status 429 has an error code of its own. Its message gives the Retry-After value of 30 and
    // leaves out the reply's body, "slow down".
    void requestErrorsPassThrough()
    {
        FakeClickUp api;
        api.on("POST", "/task/T1/comment", ScriptedResponse::text("slow down", 429).withHeader("Retry-After", "30"));
        ClickUpTracker tracker = api.tracker();
        QCOMPARE(await(tracker.addComment(QStringLiteral("x"), issueIn(std::nullopt))).error().description(),
                 QStringLiteral("tracker_rate_limited: rate limited (retry-after: 30)"));
    }
};

PLINDOR_TEST_MAIN(TestClickUpWrites)
#include "tst_clickupwrites.moc"

/*
 * Exercises the ClickUp tools offered to an agent by calling callTool with JSON arguments and
 * checking two things: the result handed back to the agent and the request that reached the
 * server. Each test builds its own FakeClickUp and scripts the paths the tool should touch before
 * making the call. The helpers turn results and bodies into short strings, so a table row can hold
 * arguments, outcome and sent body side by side. Rejected arguments are reported as a failed
 * result with an error text, and the rows then expect no write.
 */
#include "clickup/FakeClickUp.h"
#include "support/TestMain.h"

#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// The issue the agent is working on. Without a list it has no nativeRef, so a tool that needs a
// list must find one through the tracker's scope.
Issue current(bool withList = true)
{
    Issue issue;
    issue.id = QStringLiteral("T1");
    issue.identifier = QStringLiteral("DEV-1");
    issue.title = QStringLiteral("t");
    issue.state = QStringLiteral("in progress");
    if (withList)
        issue.nativeRef = JSONValue{{"task_id", "T1"}, {"list_id", "L1"}};
    return issue;
}

// Runs one tool call to its end on behalf of the current issue; the arguments are JSON text, so
// rows can also pass something that is not an object.
ToolResult call(ClickUpTracker &tracker, const QString &name, const char *arguments, bool withList = true)
{
    return await(tracker.callTool(name, json(arguments), current(withList)));
}

// Puts success and output into one string, so a single comparison catches both a wrong flag and a
// wrong payload.
QString outcome(const ToolResult &result)
{
    return (result.success ? QStringLiteral("ok ") : QStringLiteral("failed ")) + result.output.jsonText();
}

QString bodyOf(const RecordedRequest &request)
{
    return request.body.isEmpty() ? QStringLiteral("<none>") : json(request.body.constData()).jsonText();
}

} // namespace

class TestClickUpTools : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Pins names, order, the mutates flag and the complete input schemas. Only clickup_get_task is
    // marked as reading; a change to any schema has to be repeated here.
    void specs()
    {
        FakeClickUp api;
        const ClickUpTracker tracker = api.tracker();
        const QList<AgentToolSpec> specs = tracker.agentToolSpecs();
        QStringList summary;
        for (const AgentToolSpec &spec : specs)
            summary.append(spec.name + (spec.mutates ? " mutates " : " reads ") + spec.inputSchema.jsonText());
        QCOMPARE(summary, QStringList({
            R"(clickup_get_task reads {"properties":{},"type":"object"})",
            R"(clickup_set_status mutates {"properties":{"status":{"type":"string"}},"required":["status"],"type":"object"})",
            R"(clickup_comment mutates {"properties":{"text":{"type":"string"}},"required":["text"],"type":"object"})",
            R"(clickup_create_task mutates {"properties":{"description":{"type":"string"},"name":{"type":"string"},)"
            R"("priority":{"description":"1 urgent, 2 high, 3 normal, 4 low","maximum":4,"minimum":1,"type":"integer"},)"
            R"("subtask":{"description":"create as a subtask of the current task","type":"boolean"}},"required":["name"],"type":"object"})",
            R"(clickup_add_tag mutates {"properties":{"tag":{"type":"string"}},"required":["tag"],"type":"object"})",
        }));
        QVERIFY(specs.at(1).description.startsWith("Move the current ClickUp task to another status of its list"));
    }

    void setStatus_data()
    {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("put"); // body of the PUT, or "<none>"

        // Matching ignores case and surrounding white space. The PUT carries the list's spelling,
        // "review", while the agent gets back its own text, line break included.
        QTest::newRow("agent's text returned unchanged") << R"({"status": "  REVIEW \n"})"
                                                         << R"(ok {"ok":true,"status":"  REVIEW \n"})"
                                                         << R"({"status":"review"})";
        // The number 3 is read as the text "3", which matches the status of that name in the list
        // scripted below.
        QTest::newRow("number as text") << R"({"status": 3})" << R"(ok {"ok":true,"status":"3"})" << R"({"status":"3"})";
        // The error names the allowed statuses in list order, so the agent can pick a valid one,
        // and nothing is written.
        QTest::newRow("unknown status") << R"({"status": "Doing"})"
                                        << R"(failed {"error":"invalid_tracker_config: 'Doing' is not a status of this list. Allowed: to do, review, 3"})"
                                        << "<none>";
        // Blank text, an array and arguments that are no object all end in the same "missing"
        // error.
        QTest::newRow("blank") << R"({"status": " "})" << R"(failed {"error":"missing 'status'"})" << "<none>";
        QTest::newRow("array") << R"({"status": ["review"]})" << R"(failed {"error":"missing 'status'"})" << "<none>";
        QTest::newRow("arguments not an object") << R"("review")" << R"(failed {"error":"missing 'status'"})"
                                                 << "<none>";
    }

    void setStatus()
    {
        QFETCH(QString, arguments);
        QFETCH(QString, outcome);
        QFETCH(QString, put);
        FakeClickUp api;
        api.list("L1", {"to do:open", "review:custom", "3:custom"});
        api.on("PUT", "/task/T1", answer(json("{}")));
        ClickUpTracker tracker = api.tracker();
        // The leading :: is needed because QFETCH has declared a local string called outcome,
        // which hides the helper function.
        QCOMPARE(::outcome(call(tracker, "clickup_set_status", arguments.toUtf8().constData())), outcome);
        const auto puts = api.requests("PUT", "/task/T1");
        // Checking for an empty list first keeps first() from being called when the tool sent
        // nothing.
        QCOMPARE(puts.isEmpty() ? QStringLiteral("<none>") : bodyOf(puts.first()), put);
    }

    // Both accepted rows post notify_all as false and leave the text as given, spaces included.
    void comment_data()
    {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("posted");

        QTest::newRow("text") << R"({"text": "PR #4 is up"})" << R"(ok {"ok":true})"
                              << R"({"comment_text":"PR #4 is up","notify_all":false})";
        // "body" is accepted in place of "text", but only when "text" is absent.
        QTest::newRow("body when there is no text") << R"({"body": " note "})" << R"(ok {"ok":true})"
                                                    << R"({"comment_text":" note ","notify_all":false})";
        // A "text" that is present but unusable, whether an object or null, ends the search; the
        // valid "body" beside it is not used.
        QTest::newRow("text object does not fall back") << R"({"text": {"a": 1}, "body": "b"})"
                                                        << R"(failed {"error":"missing 'text'"})" << "<none>";
        QTest::newRow("null text does not fall back") << R"({"text": null, "body": "b"})"
                                                      << R"(failed {"error":"missing 'text'"})" << "<none>";
        QTest::newRow("nothing") << "{}" << R"(failed {"error":"missing 'text'"})" << "<none>";
    }

    void comment()
    {
        QFETCH(QString, arguments);
        QFETCH(QString, outcome);
        QFETCH(QString, posted);
        FakeClickUp api;
        api.on("POST", "/task/T1/comment", answer(json("{}")));
        ClickUpTracker tracker = api.tracker();
        QCOMPARE(::outcome(call(tracker, "clickup_comment", arguments.toUtf8().constData())), outcome);
        const auto posts = api.requests("POST", "/task/T1/comment");
        QCOMPARE(posts.isEmpty() ? QStringLiteral("<none>") : bodyOf(posts.first()), posted);
    }

    // The four columns follow one call through: what the agent passes, what ClickUp answers, what
    // the agent gets back and what was posted.
    void createTask_data()
    {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("response");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("posted");

        const QString created = R"({"id": "N1", "url": "https://app.example/t/N1", "status": {"status": "to do"}})";
        // Loose types are accepted: "2" becomes the number 2, and "yes" makes the new task a child
        // of the current one by sending its id T1 as parent. From the reply only the id and url
        // are passed on, not the status.
        QTest::newRow("everything") << R"({"name": "Fix", "description": "why", "priority": "2", "subtask": "yes"})"
                                    << created << R"(ok {"id":"N1","ok":true,"url":"https://app.example/t/N1"})"
                                    << R"({"description":"why","name":"Fix","parent":"T1","priority":2})";
        // Priority 5 lies outside 1 to 4 and is dropped without an error. The blank description is
        // still sent, and a false subtask adds no parent.
        QTest::newRow("out-of-range priority and blank description")
            << R"({"name": "Fix", "description": " ", "priority": 5, "subtask": false})" << created
            << R"(ok {"id":"N1","ok":true,"url":"https://app.example/t/N1"})" << R"({"description":" ","name":"Fix"})";
        // 0 is just below the range and is dropped as well. The numeric name and description are
        // posted as the texts "12" and "3.5".
        QTest::newRow("priority 0 and words") << R"({"name": 12, "priority": 0, "description": 3.5})" << created
                                              << R"(ok {"id":"N1","ok":true,"url":"https://app.example/t/N1"})"
                                              << R"({"description":"3.5","name":"12"})";
        // A priority in words is left out and the task is still created. The id in the reply keeps
        // its JSON type, so 7 stays a number, and a missing url is reported as null.
        QTest::newRow("non-numeric priority") << R"({"name": "Fix", "priority": "high"})" << R"({"id": 7})"
                                              << R"(ok {"id":7,"ok":true,"url":null})" << R"({"name":"Fix"})";
        // A name of spaces counts as missing, and the call stops before anything is posted.
        QTest::newRow("missing name") << R"({"name": "  ", "description": "d"})" << created
                                      << R"(failed {"error":"missing 'name'"})" << "<none>";
    }

    void createTask()
    {
        QFETCH(QString, arguments);
        QFETCH(QString, response);
        QFETCH(QString, outcome);
        QFETCH(QString, posted);
        FakeClickUp api;
        api.on("POST", "/list/L1/task", answer(json(response.toUtf8().constData())));
        ClickUpTracker tracker = api.tracker();
        QCOMPARE(::outcome(call(tracker, "clickup_create_task", arguments.toUtf8().constData())), outcome);
        const auto posts = api.requests("POST", "/list/L1/task");
        QCOMPARE(posts.isEmpty() ? QStringLiteral("<none>") : bodyOf(posts.first()), posted);
        QVERIFY(api.requests("GET", "/list/L1").isEmpty()); // no status lookup: none is sent
    }

    // The issue carries no list here, so the configured scope has to supply L5. Only a POST to
    // that list is scripted.
    void createTaskFindsTheListThroughTheScope()
    {
        FakeClickUp api;
        api.on("POST", "/list/L5/task", answer(json(R"({"id": "N2"})")));
        ClickUpTracker tracker = api.tracker(json(R"({"list_ids": ["L5"]})"));
        QCOMPARE(outcome(call(tracker, "clickup_create_task", R"({"name": "n"})", false)),
                 QStringLiteral(R"(ok {"id":"N2","ok":true,"url":null})"));
    }

    void getTask()
    {
        FakeClickUp api;
        JSONValue::Array comments;
        // Counting down gives comment i the date i * 1000, so the reply is in the reverse of the
        // order expected in the output.
        for (int i = 20; i >= 1; --i) // newest first, as a reply may list them
            comments.append(JSONValue{{"date", i * 1000}, {"user", JSONValue{{"username", "u"}}},
                                      {"comment_text", QStringLiteral("c%1").arg(i)}, {"id", i}});
        api.on("GET", "/task/T1/comment", answer(JSONValue{{"comments", JSONValue(comments)}}));
        api.on("GET", "/task/T1?include_markdown_description=true", fixtureAnswer("task_full.json"));
        api.list("L1", {"to do:open", "In Progress:custom"});
        ClickUpTracker tracker = api.tracker();

        // The tool's schema has no properties; an extra argument is ignored and does not fail the
        // call.
        const ToolResult result = call(tracker, "clickup_get_task", R"({"ignored": true})");
        QVERIFY(result.success);
        JSONValue::Array expectedComments;
        // Only the newest 15 of the 20 comments are kept, 6 to 20, and they appear oldest first.
        for (int i = 6; i <= 20; ++i)
            expectedComments.append(JSONValue{{"author", "u"}, {"text", QStringLiteral("c%1").arg(i)}});
        // The status and allowed statuses keep ClickUp's spelling, and the tags are passed on
        // unaltered: " UI " keeps its spaces and stays apart from "ui".
        const JSONValue expected{
            {"identifier", "DEV-1"},
            {"name", "Make login remember the user"},
            {"status", "In Progress"},
            {"allowed_statuses", JSONValue::array({"to do", "In Progress"})},
            {"description", "**Markdown** text"},
            {"tags", JSONValue::array({" UI ", "ui", "Backend"})},
            {"assignees", JSONValue::array({"dev", "nobody", "ops"})},
            {"list", "Backlog list"},
            {"url", "https://app.example/t/86c0abc"},
            {"comments", JSONValue(expectedComments)},
        };
        QCOMPARE(result.output.jsonText(true), expected.jsonText(true));
    }

    // The choice depends on whether a member is present, not on whether it has a value.
    void getTaskDescription_data()
    {
        QTest::addColumn<QString>("task");
        QTest::addColumn<QString>("description");

        // A null Markdown description is still present, so the plain text beside it is not used.
        QTest::newRow("null markdown wins") << R"({"markdown_description": null, "text_content": "plain"})" << "null";
        QTest::newRow("text content without markdown") << R"({"text_content": "plain"})" << R"("plain")";
        // The task's own "description" member is not a source for the result; with neither of the
        // other two the output is null.
        QTest::newRow("neither") << R"({"description": "html"})" << "null";
    }

    void getTaskDescription()
    {
        QFETCH(QString, task);
        QFETCH(QString, description);
        FakeClickUp api;
        api.on("GET", "/task/T1", answer(json(task.toUtf8().constData())));
        api.on("GET", "/task/T1/comment", answer(json("{}")));
        api.list("L1", {});
        ClickUpTracker tracker = api.tracker();
        const ToolResult result = call(tracker, "clickup_get_task", "{}");
        QVERIFY(result.success);
        // The lookups are dereferenced directly, so these keys must be in the output even when the
        // task lacks them: name as null and tags as an empty array.
        QCOMPARE(result.output.lookup("description")->jsonText(), description);
        QCOMPARE(result.output.lookup("tags")->jsonText(), QStringLiteral("[]"));
        QCOMPARE(result.output.lookup("name")->jsonText(), QStringLiteral("null"));
    }

    // The issue points to L1 but the fetched task names list 99, and the statuses must come from
    // the latter. The numeric id is used as text in the path.
    void getTaskUsesTheListTheTaskNames()
    {
        FakeClickUp api;
        api.on("GET", "/task/T1", answer(json(R"({"name": "n", "list": {"id": 99}})")));
        api.on("GET", "/task/T1/comment", answer(json("{}")));
        api.list("99", {"Open:open"});
        ClickUpTracker tracker = api.tracker();
        const ToolResult result = call(tracker, "clickup_get_task", "{}");
        QCOMPARE(result.output.lookup("allowed_statuses")->jsonText(), QStringLiteral(R"(["Open"])"));
    }

    // With no list on the issue the scope has to be resolved, and its failure decides the result
    // even though the task itself names L12. The empty folder provides that failure.
    void getTaskFailsWithTheScopeErrorEvenWhenTheTaskNamesItsList()
    {
        FakeClickUp api;
        api.on("GET", "/task/T1", answer(json(R"({"name": "n", "list": {"id": "L12"}})")));
        api.on("GET", "/folder/F9/list", answer(json(R"({"lists": []})")));
        ClickUpTracker tracker = api.tracker(json(R"({"sprint_folder_id": "F9"})"));
        QCOMPARE(outcome(call(tracker, "clickup_get_task", "{}", false)),
                 QStringLiteral(R"(failed {"error":"tracker_response: sprint folder F9 has no sprints"})"));
    }

    // The tool needs three reads. When any one of them fails, the whole call fails with that error
    // and no partial task is returned.
    void getTaskFailures_data()
    {
        QTest::addColumn<QByteArray>("failingPath");
        QTest::addColumn<QString>("error");

        QTest::newRow("task") << QByteArray("/task/T1") << "tracker_status: HTTP 404: ITEM_015";
        QTest::newRow("statuses") << QByteArray("/list/L1") << "tracker_status: HTTP 404: ITEM_015";
        QTest::newRow("comments") << QByteArray("/task/T1/comment") << "tracker_status: HTTP 404: ITEM_015";
    }

    void getTaskFailures()
    {
        QFETCH(QByteArray, failingPath);
        QFETCH(QString, error);
        FakeClickUp api;
        // Scripts a healthy answer for a path unless it is the row's failing one, which gets the
        // 404. So exactly one read goes wrong in each row.
        const auto respond = [&](const QByteArray &path, const ScriptedResponse &response) {
            api.on("GET", path, path == failingPath ? ScriptedResponse::text("ITEM_015", 404) : response);
        };
        // The task names no list, so the statuses are read from L1, the list on the issue; the
        // "statuses" row relies on that.
        respond("/task/T1", answer(json(R"({"name": "n"})")));
        respond("/task/T1/comment", answer(json("{}")));
        respond("/list/L1", answer(json("{}")));
        ClickUpTracker tracker = api.tracker();
        QCOMPARE(outcome(call(tracker, "clickup_get_task", "{}")),
                 QStringLiteral(R"(failed {"error":"%1"})").arg(error));
    }

    // The tag becomes a single path segment, so the rows compare the raw request target, where the
    // encoding is still visible.
    void addTag_data()
    {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QByteArray>("target"); // raw request target, or empty when nothing is sent

        QTest::newRow("space encoded") << R"({"tag": "Needs Review"})" << R"(ok {"ok":true})"
                                       << QByteArray("/api/v2/task/T1/tag/Needs%20Review");
        // An unencoded slash would split the tag into two segments; as %2F it remains part of the
        // name.
        QTest::newRow("slash stays in the segment") << R"({"tag": "a/b"})" << R"(ok {"ok":true})"
                                                    << QByteArray("/api/v2/task/T1/tag/a%2Fb");
        // With its slashes encoded, "../../../team" is one odd segment and no longer climbs out of
        // the tag path.
        QTest::newRow("no way out of the path") << R"({"tag": "../../../team"})" << R"(ok {"ok":true})"
                                                << QByteArray("/api/v2/task/T1/tag/..%2F..%2F..%2Fteam");
        // A bare "?" or "#" would end the path, so both are encoded, while "=" has no special role
        // there and stays.
        QTest::newRow("query characters") << R"({"tag": "x?y=1#z"})" << R"(ok {"ok":true})"
                                          << QByteArray("/api/v2/task/T1/tag/x%3Fy=1%23z");
        // Dots are not changed by percent-encoding, so ".." and "." would remain dot segments,
        // which URL handling may resolve away. They are refused with the same error as a missing
        // tag.
        QTest::newRow("dot dot refused") << R"({"tag": ".."})" << R"(failed {"error":"missing 'tag'"})"
                                         << QByteArray();
        QTest::newRow("dot refused") << R"({"tag": "."})" << R"(failed {"error":"missing 'tag'"})" << QByteArray();
        QTest::newRow("blank") << R"({"tag": "\t"})" << R"(failed {"error":"missing 'tag'"})" << QByteArray();
        QTest::newRow("missing") << "{}" << R"(failed {"error":"missing 'tag'"})" << QByteArray();
    }

    void addTag()
    {
        QFETCH(QString, arguments);
        QFETCH(QString, outcome);
        QFETCH(QByteArray, target);
        FakeClickUp api;
        // Any request gets an answer, so a wrongly built target shows up in the comparison below
        // and not as an unscripted path.
        api.server.setFallback([](const RecordedRequest &) { return ScriptedResponse::jsonText("{}"); });
        ClickUpTracker tracker = api.tracker();
        QCOMPARE(::outcome(call(tracker, "clickup_add_tag", arguments.toUtf8().constData())), outcome);
        const auto sent = api.server.requests();
        QCOMPARE(sent.isEmpty() ? QByteArray() : sent.first().target, target);
        if (!sent.isEmpty()) {
            QCOMPARE(sent.first().method, QByteArray("POST"));
            // The tag travels in the path, so the POST must not announce a content type.
            QVERIFY(!sent.first().hasHeader("Content-Type"));
        }
    }

    // ClickUp's reply is kept word for word in the error, so the agent sees the code TAG_004 and
    // not just the HTTP status.
    void addTagReportsClickUpsRefusal()
    {
        FakeClickUp api;
        api.on("POST", "/task/T1/tag/nope", ScriptedResponse::text(R"({"ECODE":"TAG_004"})", 404));
        ClickUpTracker tracker = api.tracker();
        const ToolResult result = call(tracker, "clickup_add_tag", R"({"tag": "nope"})");
        QVERIFY(!result.success);
        QCOMPARE(result.output, (JSONValue{{"error", R"(tracker_status: HTTP 404: {"ECODE":"TAG_004"})"}}));
    }

    // Tool names are matched with their case. A name that differs only in capitals is unsupported
    // and fails before any request is sent.
    void unknownTool()
    {
        FakeClickUp api;
        ClickUpTracker tracker = api.tracker();
        QCOMPARE(outcome(call(tracker, "ClickUp_Get_Task", "{}")),
                 QStringLiteral(R"(failed {"error":"unsupported tool 'ClickUp_Get_Task'"})"));
        QCOMPARE(api.server.requestCount(), 0);
    }
};

PLINDOR_TEST_MAIN(TestClickUpTools)
#include "tst_clickuptools.moc"

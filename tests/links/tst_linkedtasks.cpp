/*
 * Checks how an agent in one project files a task in another that it links to, and how its own
 * issue then waits. The tests set up a web project linking to api and others, call the tools over
 * HTTP or directly, and then run the step of advanceLinkedTasks by hand in place of a poll. Filing
 * adds a record to the shared LinkedTaskStore; the step reads each target task's state into that
 * record and works out web's linkedWaits, which isEligible obeys. Order matters throughout:
 * projects are added before their orchestrators are asked for, and a running project's board must
 * be reloaded before a step sees a moved task.
 */
#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "LinksFixture.h"
#include "ServerFixtures.h"

#include "links/AgentToolTracker.h"
#include "links/LinkedTasks.h"
#include "links/ProjectLinks.h"
#include "server/CorvaneServer.h"
#include "support/TestMain.h"
#include "tracker/TrackerAdapter.h"

#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// web links to api (which accepts its tasks) and to docs (which does not).
const QString webLinks = QStringLiteral(
    "links:\n  packages:\n    - {name: lib, from: source, project: api}\n"
    "  services:\n    - {name: docs, env: DOCS_URL, project: docs}\n");
// The list names web alone, so a project with this setting still refuses tasks from any other
// source. The solo case in targetsAndToolSpecs depends on that.
const QString apiAccepts = QStringLiteral("accept_tasks_from: [web]\n");

// Files through the tracker, so the orchestrator's loaded board does not learn of the issue here;
// tests that need it there call loadBoard afterwards.
Issue fileIssue(Orchestrator &orchestrator, const QString &title, const QString &state = QStringLiteral("Todo"))
{
    IssueDraft draft;
    draft.title = title;
    draft.state = state;
    auto creating = orchestrator.tracker()->createIssue(draft);
    const Result<Issue, TrackerError> created = awaitResult(std::move(creating));
    // QVERIFY leaves its function with a bare return, which a function returning an Issue cannot
    // use, so a failed filing aborts the whole test program with the tracker's reason.
    if (!created)
        qFatal("cannot file %s: %s", qPrintable(title), qPrintable(created.error().description()));
    return created.value();
}

// Asks the tracker itself rather than the loaded board, so a task filed a moment ago shows without
// a loadBoard. Only issues in the configured board states come back.
QList<Issue> issuesOf(Orchestrator &orchestrator)
{
    auto fetching = orchestrator.tracker()->fetchIssuesInStates(orchestrator.config()->tracker.boardStates);
    return awaitResult(std::move(fetching)).value();
}

// The agent's side of the run's tool endpoint.
struct ToolClient
{
    // Held by reference: the server must outlive the client and must already have a port, since
    // rpc dereferences it for each request.
    CorvaneServer &server;
    QString token;

    // Sends one JSON-RPC request in an exchange of its own, which is why the fixed id of 1 is
    // enough. The token in the path tells the server which run is calling, so no argument has to
    // name the issue.
    JSONValue rpc(const QByteArray &method, const JSONValue &params) const
    {
        const JSONValue message{{QStringLiteral("jsonrpc"), JSONValue("2.0")}, {QStringLiteral("id"), JSONValue(1)},
                                {QStringLiteral("method"), JSONValue(QString::fromUtf8(method))}, {QStringLiteral("params"), params}};
        const RawReply reply = rawExchange(*server.port(), {rawRequest("POST", "/mcp/" + token.toUtf8(), {"Content-Type: application/json"},
                                                                       message.jsonData())});
        return reply.json();
    }
    // The tool's answer as the agent reads it, and whether it failed.
    std::pair<JSONValue, bool> call(const QString &tool, const JSONValue &arguments) const
    {
        const JSONValue reply = rpc("tools/call", JSONValue{{QStringLiteral("name"), JSONValue(tool)}, {QStringLiteral("arguments"), arguments}});
        const JSONValue content = *reply.lookupPath(QStringLiteral("result.content"));
        // The tool's answer is JSON packed as text inside the first content item, so it is decoded
        // twice: once as the HTTP reply and once more here. A refusal arrives the same way, with
        // isError set and its reason under "error".
        const QString text = content.toArray().first().lookup(QStringLiteral("text"))->toString();
        return {*JSONValue::parse(text), reply.lookupPath(QStringLiteral("result.isError"))->toBool()};
    }
    QStringList toolNames() const
    {
        QStringList names;
        const JSONValue tools = *rpc("tools/list", JSONValue(JSONValue::Object{})).lookupPath(QStringLiteral("result.tools"));
        for (const JSONValue &tool : tools.toArray())
            names.append(tool.lookup(QStringLiteral("name"))->toString());
        return names;
    }
};

// Leaves the wait key out entirely when none is given, so that a test can see the tool's default.
// It takes a JSONValue and not a bool because an agent may send a string such as "no".
JSONValue filing(const QString &project, const QString &title, std::optional<JSONValue> wait = std::nullopt)
{
    JSONValue::Object arguments{{QStringLiteral("project"), JSONValue(project)},
                                {QStringLiteral("title"), JSONValue(title)},
                                {QStringLiteral("description"), JSONValue("The parser drops the last field of `a,b,`.")}};
    if (wait)
        arguments.emplace(QStringLiteral("wait"), *wait);
    return JSONValue(std::move(arguments));
}

} // namespace

class TestLinkedTasks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Checks which projects a run may file in, what the two tool specs tell the agent, and that a
    // run with nowhere to file gets no wrapper round its tracker.
    void targetsAndToolSpecs()
    {
        LinksFixture fixture;
        // The links name c before b while the projects are added b first, so the checks on the
        // targets can tell link order from the order of adding or of the alphabet.
        fixture.addProject(QStringLiteral("web"), QStringLiteral("links:\n  services:\n    - {name: c, env: C_URL, project: c}\n"
                                                                  "    - {name: b, env: B_URL, project: b}\n    - {name: gone, env: G_URL, project: gone}\n"));
        fixture.addProject(QStringLiteral("b"), apiAccepts);
        fixture.addProject(QStringLiteral("c"), apiAccepts);
        fixture.addProject(QStringLiteral("d"), apiAccepts); // accepts, but web does not link to it
        Orchestrator &web = fixture.orchestrator(QStringLiteral("web"));
        // "gone" accepts tasks too but is not loaded here.
        const QList<LinkedProjectInfo> targets = linkedTaskTargets(*web.config(), QStringLiteral("web"), linkedProjects(web));
        QCOMPARE(targets.size(), 2);
        QCOMPARE(targets.at(0).project.name, QStringLiteral("c"));
        QCOMPARE(targets.at(1).project.name, QStringLiteral("b"));

        // The specs come in a fixed order, filing first and listing second. The given names go
        // into both the description and the schema's enum, in the order passed.
        const QList<AgentToolSpec> specs = linkedTaskToolSpecs({QStringLiteral("c"), QStringLiteral("b")});
        QVERIFY(specs.at(0).description.contains(QStringLiteral("Projects you can file in: c, b. Describe")));
        QCOMPARE(specs.at(0).inputSchema.lookupPath(QStringLiteral("properties.project.enum"))->jsonText(), QStringLiteral("[\"c\",\"b\"]"));
        QCOMPARE(specs.at(0).inputSchema.lookup(QStringLiteral("required"))->jsonText(), QStringLiteral("[\"project\",\"title\",\"description\"]"));
        QVERIFY(specs.at(0).mutates && !specs.at(1).mutates);
        QCOMPARE(specs.at(1).inputSchema.jsonText(), QStringLiteral("{\"properties\":{},\"type\":\"object\"}"));

        // Without a project that accepts its tasks, a run gets the project's own tracker.
        installProjectLinks();
        // The link is called d but leads to project b. As b accepts tasks from web alone, solo has
        // no target, and the tracker must come back as the very same pointer.
        fixture.addProject(QStringLiteral("solo"), QStringLiteral("links:\n  services:\n    - {name: d, env: D_URL, project: b}\n"));
        Orchestrator &solo = fixture.orchestrator(QStringLiteral("solo"));
        QCOMPARE(makeAgentToolTracker(solo, solo.tracker(), *solo.config()), solo.tracker());
    }

    // An agent of web files a task in api through its run's tool endpoint; web's issue then waits
    // until api's task is closed, and api's board shows the new task.
    void filingThroughTheToolEndpointAndWaiting()
    {
        LinksFixture fixture;
        installProjectLinks();
        fixture.addProject(QStringLiteral("web"), webLinks);
        fixture.addProject(QStringLiteral("api"), apiAccepts);
        // Sharing with web is not accepting tasks from it: docs is linked and present, yet must
        // refuse the filing below.
        fixture.addProject(QStringLiteral("docs"), QStringLiteral("share_with: [web]\n"));
        CorvaneServer server;
        server.start(0);
        QVERIFY(server.port());
        fixture.host.sessions = &server;

        Orchestrator &web = fixture.orchestrator(QStringLiteral("web"));
        Orchestrator &api = fixture.orchestrator(QStringLiteral("api"));
        // Created too, so that the refusal below is about what docs accepts and not about its
        // being absent.
        fixture.orchestrator(QStringLiteral("docs"));
        const Issue issue = fileIssue(web, QStringLiteral("Import fails on trailing commas"));
        runTask(web.loadBoard());
        const std::shared_ptr<TrackerAdapter> runTracker = makeAgentToolTracker(web, web.tracker(), *web.config());
        QVERIFY(std::dynamic_pointer_cast<AgentToolTracker>(runTracker));
        // The session is registered for this issue, so whatever the agent files or lists through
        // the token belongs to it.
        const ToolClient agent{server, server.registerSession(runTracker, issue)->token};

        const QStringList names = agent.toolNames();
        QCOMPARE(names.mid(names.size() - 2), (QStringList{"create_linked_task", "linked_tasks"}));
        QVERIFY(names.contains(QStringLiteral("board_get_issue"))); // the board's own tools still come first

        auto [empty, emptyFailed] = agent.call(QStringLiteral("linked_tasks"), JSONValue(JSONValue::Object{}));
        QVERIFY(!emptyFailed);
        QCOMPARE(empty.jsonText(), QStringLiteral("{\"linked_tasks\":[]}"));

        // Refusals reach the agent as failed calls; nothing is recorded.
        const auto refusal = [&](const JSONValue &arguments) {
            auto [answer, failed] = agent.call(QStringLiteral("create_linked_task"), arguments);
            // An unexpected success gives a text that no refusal has, so the comparison fails and
            // shows what happened.
            return failed ? answer.lookup(QStringLiteral("error"))->toString() : QStringLiteral("<succeeded>");
        };
        QCOMPARE(refusal(filing(QStringLiteral("web"), QStringLiteral("x"))), QStringLiteral("there's no other project named web on this host"));
        // A title of nothing but spaces counts as missing.
        QCOMPARE(refusal(filing(QStringLiteral("api"), QStringLiteral("  "))), QStringLiteral("project, title and description are required"));
        QCOMPARE(refusal(filing(QStringLiteral("docs"), QStringLiteral("x"))),
                 QStringLiteral("docs doesn't accept tasks from web (it needs accept_tasks_from: [web] in its WORKFLOW.md)"));
        // Three calls were refused, but only one of them leaves this log line.
        QCOMPARE(fixture.host.messages(QStringLiteral("action=linked_task outcome=refused")).size(), 1);
        QVERIFY(LinkedTaskStore::shared().records.isEmpty());

        // The line break in the title is deliberate: the board must show it as a space, while the
        // store's record keeps the title as the agent wrote it. No wait is given, so the answer
        // below also shows that waiting is the default.
        auto [filed, failed] = agent.call(QStringLiteral("create_linked_task"), filing(QStringLiteral("api"), QStringLiteral("Keep\nthe last field")));
        QVERIFY2(!failed, qPrintable(filed.jsonText()));
        const QString identifier = filed.lookup(QStringLiteral("identifier"))->toString();
        QCOMPARE(filed.lookup(QStringLiteral("state"))->toString(), QStringLiteral("Backlog"));
        QCOMPARE(filed.lookup(QStringLiteral("waiting"))->toBool(), true);
        QCOMPARE(filed.lookup(QStringLiteral("next"))->toString(),
                 QStringLiteral("Finish your turn with a short comment. Plindor picks this task up again when ") + identifier + QStringLiteral(" is done."));

        // The target's board holds the task as one line, labelled, in its linked_tasks_state.
        std::optional<Issue> task;
        for (const Issue &candidate : issuesOf(api)) {
            if (candidate.identifier == identifier)
                task = candidate;
        }
        QVERIFY(task);
        QCOMPARE(task->title, QStringLiteral("Keep the last field"));
        QCOMPARE(task->state, QStringLiteral("Backlog"));
        QVERIFY(task->labels.contains(QStringLiteral("linked-task")));
        QVERIFY(task->description.value_or(QString()).startsWith(QStringLiteral("> Filed by an agent working on **") + issue.identifier));

        // The source records it, waits on it and says so on its issue.
        QCOMPARE(LinkedTaskStore::shared().records.size(), 1);
        QCOMPARE(LinkedTaskStore::shared().records.first().title, QStringLiteral("Keep\nthe last field"));
        QVERIFY(web.linkedWaits().contains(issue.id));
        QVERIFY(!web.isEligible(issue, *web.config()));
        auto [listed, listFailed] = agent.call(QStringLiteral("linked_tasks"), JSONValue(JSONValue::Object{}));
        const JSONValue listedTasks = *listed.lookup(QStringLiteral("linked_tasks"));
        QCOMPARE(listedTasks.toArray().first().lookup(QStringLiteral("done"))->toBool(), false);

        // Each tick's step keeps the issue waiting while the task is open...
        runTask(advanceLinkedTasks(QPointer<Orchestrator>(&web), {issue}));
        QCOMPARE(web.linkedWaits().value(issue.id).size(), 1);
        // While api runs, its task's state is taken from the board it has loaded, not from its
        // tracker. The move to In Progress therefore stays unseen, with Backlog still recorded,
        // until loadBoard has run again.
        api.setStatus(ServiceStatus::running());
        runTask(api.loadBoard());
        auto moving = api.tracker()->moveIssue(*task, QStringLiteral("In Progress"));
        awaitResult(std::move(moving));
        runTask(advanceLinkedTasks(QPointer<Orchestrator>(&web), {issue}));
        QCOMPARE(*web.linkedWaits().value(issue.id).first().lastState, QStringLiteral("Backlog")); // api's board is not reloaded yet
        runTask(api.loadBoard());
        runTask(advanceLinkedTasks(QPointer<Orchestrator>(&web), {issue}));
        QCOMPARE(*web.linkedWaits().value(issue.id).first().lastState, QStringLiteral("In Progress"));
        QVERIFY(fixture.host.notifications.filter(QStringLiteral("can continue")).isEmpty());

        // ...and lets it go once the task is closed: a comment, a notification, eligible again.
        api.setStatus(ServiceStatus::stopped()); // now read through api's tracker
        auto closing = api.tracker()->moveIssue(*task, QStringLiteral("Done"));
        awaitResult(std::move(closing));
        runTask(advanceLinkedTasks(QPointer<Orchestrator>(&web), {issue}));
        QVERIFY(web.linkedWaits().isEmpty());
        QVERIFY(web.isEligible(issue, *web.config()));
        QCOMPARE(fixture.host.notifications.filter(QStringLiteral("can continue")),
                 QStringList{issue.identifier + QStringLiteral(" can continue|api ") + identifier + QStringLiteral(" is Done")});
        auto commentsFetch = web.tracker()->fetchComments(issue);
        const QList<BoardComment> comments = awaitResult(std::move(commentsFetch)).value();
        // The issue carries two comments by now: the first from the filing, the last from the step
        // that ended the wait.
        QCOMPARE(comments.last().body, QStringLiteral("🤖 Plindor: api ") + identifier + QStringLiteral(" is Done. Picking this task up again."));
        QVERIFY(comments.first().body.startsWith(QStringLiteral("🤖 Plindor: filed **") + identifier));
        // The record is resolved, not removed; the store still holds it.
        QVERIFY(!isOpen(LinkedTaskStore::shared().records.first()));
        // A later step finds nothing open and says nothing more.
        runTask(advanceLinkedTasks(QPointer<Orchestrator>(&web), {issue}));
        // The count is over the whole test, so it staying at 1 shows that the second step sent
        // nothing.
        QCOMPARE(fixture.host.notifications.filter(QStringLiteral("can continue")).size(), 1);
    }

    // Two tasks finished in one step give one comment; a wait on a project that is not here
    // holds on; a filing issue that closed lets its records go without a word.
    void stepJoinsFinishedTasksAndSkipsClosedIssues()
    {
        LinksFixture fixture;
        fixture.addProject(QStringLiteral("web"), webLinks);
        fixture.addProject(QStringLiteral("api"), apiAccepts);
        Orchestrator &web = fixture.orchestrator(QStringLiteral("web"));
        Orchestrator &api = fixture.orchestrator(QStringLiteral("api"));
        const Issue open = fileIssue(web, QStringLiteral("Open"));
        const Issue closed = fileIssue(web, QStringLiteral("Closed"), QStringLiteral("Done"));
        runTask(web.loadBoard());
        const QString first = fileIssue(api, QStringLiteral("first"), QStringLiteral("Done")).identifier;
        // Cancelled ends a wait just as Done does.
        const QString second = fileIssue(api, QStringLiteral("second"), QStringLiteral("Cancelled")).identifier;
        const QString pending = fileIssue(api, QStringLiteral("pending"), QStringLiteral("Todo")).identifier;

        LinkedTaskStore &store = LinkedTaskStore::shared();
        // Builds a record as it stands right after filing: with no lastState and no resolvedAt, it
        // is open. Writing records straight into the store lets the test include a project that
        // was never added.
        const auto record = [](const Issue &from, const QString &project, const QString &identifier, bool wait) {
            LinkedTaskRecord r;
            r.fromProject = QStringLiteral("web");
            r.fromIssueId = from.id;
            r.fromIdentifier = from.identifier;
            r.toProject = project;
            r.toIdentifier = identifier;
            r.title = identifier;
            r.wait = wait;
            r.createdAt = QDateTime::currentDateTimeUtc();
            return r;
        };
        store.records = {record(open, QStringLiteral("api"), first, true), record(open, QStringLiteral("api"), second, false),
                         record(open, QStringLiteral("gone"), QStringLiteral("G-1"), true),
                         record(closed, QStringLiteral("api"), pending, true)};
        // Only the open issue is handed in; the closed one was already Done when web's board was
        // loaded.
        runTask(advanceLinkedTasks(QPointer<Orchestrator>(&web), {open}));

        QCOMPARE(web.linkedWaits().keys(), QStringList{open.id});
        QCOMPARE(web.linkedWaits().value(open.id).first().toIdentifier, QStringLiteral("G-1"));
        const QList<BoardComment> onOpen = awaitResult(web.tracker()->fetchComments(open)).value();
        // Both finished tasks share one comment, including the second, which was filed without a
        // wait. The remaining wait on G-1 is named at its end.
        QCOMPARE(onOpen.size(), 1);
        QCOMPARE(onOpen.first().body, QStringLiteral("🤖 Plindor: api ") + first + QStringLiteral(" is Done; api ") + second
                                          + QStringLiteral(" is Cancelled. Still waiting on gone G-1."));
        // One wait is left, so the issue cannot continue yet and no notification is due.
        QVERIFY(fixture.host.notifications.isEmpty());
        QVERIFY(awaitResult(web.tracker()->fetchComments(closed)).value().isEmpty());
        QVERIFY(!isOpen(store.records.at(3)));
        QVERIFY(!store.records.at(3).lastState); // resolved by its own issue, never asked
        QVERIFY(isOpen(store.records.at(2)));
    }

    // Calls the tool's handler directly, without a server, to check how the wait argument is read,
    // how many tasks one issue may file, and what a user's release does to the records.
    void limitWaitFlagAndRelease()
    {
        LinksFixture fixture;
        installProjectLinks();
        fixture.addProject(QStringLiteral("web"), webLinks);
        fixture.addProject(QStringLiteral("api"), apiAccepts);
        Orchestrator &web = fixture.orchestrator(QStringLiteral("web"));
        fixture.orchestrator(QStringLiteral("api"));
        const Issue issue = fileIssue(web, QStringLiteral("Three hand-offs"));
        runTask(web.loadBoard());
        const auto call = [&](const JSONValue &arguments) {
            return awaitResult(handleLinkedTaskTool(QPointer<Orchestrator>(&web), QStringLiteral("create_linked_task"), arguments, issue));
        };
        QVERIFY(call(filing(QStringLiteral("api"), QStringLiteral("one"), JSONValue("no"))).success);
        QVERIFY(!web.linkedWaits().contains(issue.id)); // "no" does not block
        QVERIFY(call(filing(QStringLiteral("api"), QStringLiteral("two"))).success);
        QVERIFY(call(filing(QStringLiteral("api"), QStringLiteral("three"), JSONValue(true))).success);
        // Three tasks are filed but only two block: "one" was sent with "no", "two" left the
        // argument out and "three" sent true.
        QCOMPARE(web.linkedWaits().value(issue.id).size(), 2);
        // The limit counts tasks filed, not waits: "one" blocks nothing yet uses up a place, so 1
        // + 2 = 3 and the fourth is refused.
        const ToolResult fourth = call(filing(QStringLiteral("api"), QStringLiteral("four")));
        QCOMPARE(fourth.output.lookup(QStringLiteral("error"))->toString(),
                 QStringLiteral("this task already filed 3 linked tasks (the limit is 3); describe anything else in your hand-off"));

        // The user stops the wait: records released, the issue runs again.
        web.releaseLinkedWaits(issue.id);
        // The release may finish after the call has returned, so the result is polled for. The
        // checks that follow rely on it being done.
        QTRY_VERIFY(!web.linkedWaits().contains(issue.id));
        QVERIFY(web.isEligible(issue, *web.config()));
        // The release covers all that the issue filed, the task that never blocked included: each
        // record's Backlog gains the "(released)" mark.
        const QList<LinkedTaskRecord> records = LinkedTaskStore::shared().recordsFiledBy(QStringLiteral("web"), issue.id);
        for (const LinkedTaskRecord &record : records)
            QCOMPARE(*record.lastState, QStringLiteral("Backlog (released)"));
        // One line for the whole release, not one for each record.
        QCOMPARE(fixture.host.messages(QStringLiteral("action=linked_task outcome=released")).size(), 1);
        // The next step does not bring the wait back.
        runTask(advanceLinkedTasks(QPointer<Orchestrator>(&web), {issue}));
        QVERIFY(web.linkedWaits().isEmpty());
    }
};

// The class has Q_OBJECT in a .cpp file, so the generated moc code must be included after its
// definition or the program will not link.
PLINDOR_TEST_MAIN(TestLinkedTasks)
#include "tst_linkedtasks.moc"

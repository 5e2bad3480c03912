/*
 * Runs ClickUpBrowser against a scripted local server and compares what it returns and which
 * requests it sends. Each networked test builds its own FakeClickUp, scripts routes, then awaits
 * the coroutine to its end, so no server state passes from one test to the next. Results are
 * flattened to strings before comparison, and the server's request log shows order and number of
 * calls. An unscripted request gets a 500, so a wrong turn in a walk surfaces as an error instead
 * of passing as missing data.
 */
#include "clickup/FakeClickUp.h"
#include "support/TestMain.h"
#include "tracker/ClickUpBrowser.h"

#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

using Node = ClickUpBrowser::Node;

// Routes every path of a fixture that maps request paths to bodies.
void serveWorkspace(FakeClickUp &api, const char *fixture)
{
    // A fixture that is missing or does not parse ends the whole test program through qFatal, so
    // no test goes on with half its routes.
    const JSONValue workspace = json(clickUpFixture(fixture).constData());
    // The keys are paths below "/api/v2", which `on` puts in front.
    for (const auto &[path, body] : workspace.toObject())
        api.on("GET", path.toUtf8(), answer(body));
}

// The result points at the clock inside `api`, so `api` must outlive every coroutine given it. The
// tests here hold it as a local and await before it goes.
ClickUpBrowser::Endpoint endpoint(const FakeClickUp &api)
{
    return {api.apiURL(), &api.clock};
}

// Puts all five fields of a node on one line, for example "list M1 Planned @ Acme › Product ›
// Mixed (3 tasks)". A node without detail shows "(-)".
QString describe(const Node &node)
{
    return Node::kindName(node.kind) + QLatin1Char(' ') + node.id + QLatin1Char(' ') + node.name + QStringLiteral(" @ ")
        + node.path + QStringLiteral(" (") + node.detail.value_or(QStringLiteral("-")) + QLatin1Char(')');
}

QStringList describe(const QList<Node> &nodes)
{
    QStringList lines;
    for (const Node &node : nodes)
        lines.append(describe(node));
    return lines;
}

// Keeps the order, which the tests compare too, and drops the types.
QStringList names(const QList<ClickUpStatus> &statuses)
{
    QStringList out;
    for (const ClickUpStatus &status : statuses)
        out.append(status.name);
    return out;
}

} // namespace

class TestClickUpBrowser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void snippet()
    {
        // The quotes inside the token have to come out escaped, while the slash stays as it is.
        QCOMPARE(ClickUpBrowser::workflowSnippet(QStringLiteral("pk_1/\"x\"")),
                 QStringLiteral("---\ntracker:\n  kind: clickup\n  provider:\n    api_token: \"pk_1/\\\"x\\\"\"\n"
                                "    list_id: \"0\"\n---\n"));
        // Unquoted in YAML, ": " would start a mapping and " #" a comment. Getting the same token
        // back shows that the quoting holds through the parser. No endpoint is given here, hence
        // the default URL below.
        const auto tracker = ClickUpBrowser::tracker(QStringLiteral("pk_1/\"x\": #y"));
        QVERIFY(tracker);
        QCOMPARE(tracker->token(), QStringLiteral("pk_1/\"x\": #y"));
        QCOMPARE(tracker->apiURL(), ClickUpTracker::defaultApiURL());
        QCOMPARE(tracker->scope(), ClickUpTracker::Scope::lists({"0"}));
    }

    void unusableTokens_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("empty") << "";
        QTest::newRow("blank") << " ";
        QTest::newRow("variable reference") << "$CLICKUP_API_TOKEN";
    }

    void unusableTokens()
    {
        QFETCH(QString, token);
        FakeClickUp api;
        // With the variable set, a token that was expanded as a reference would become usable, and
        // the check for no tracker would fail.
        qputenv("CLICKUP_API_TOKEN", "pk_from_the_environment"); // never consulted
        QVERIFY(!ClickUpBrowser::tracker(token, endpoint(api)));
        QCOMPARE(await(ClickUpBrowser::loadNodes(token, endpoint(api))).error().description(),
                 QStringLiteral("invalid_tracker_config: invalid token"));
        // Unlike loadNodes, which reports the bad token as an error, loadStatuses succeeds with an
        // empty list.
        QVERIFY(await(ClickUpBrowser::loadStatuses(token, Node{"L1", "L", Node::Kind::list, {}, {}}, endpoint(api)))
                    .value()
                    .isEmpty());
        QCOMPARE(api.server.requestCount(), 0);
    }

    void walk()
    {
        FakeClickUp api;
        serveWorkspace(api, "workspace.json");
        const auto nodes = await(ClickUpBrowser::loadNodes(FakeClickUp::kToken, endpoint(api)));
        // Workspace and space name, joined by the separator that the browser puts between path
        // parts.
        const QString acme = QStringLiteral("Acme \u203a Product");
        // Within a space, folders come first, each followed directly by its lists, and lists
        // outside a folder come last. The number in brackets is not a count of the rows below: F5
        // says 2 lists, yet only D1 follows.
        QCOMPARE(describe(nodes.value()), QStringList({
            "sprintFolder F1 Sprints @ " + acme + " (current: S2)",
            "list L11 S1 @ " + acme + " \u203a Sprints (-)",
            "list L12 S2 @ " + acme + " \u203a Sprints (-)",
            "sprintFolder F2 Sprint Folder @ " + acme + " (0 lists)",
            "sprintFolder F3 Releases @ " + acme + " (2 lists)",
            "list R1 1.0 @ " + acme + " \u203a Releases (-)",
            "list R2 R2 @ " + acme + " \u203a Releases (-)",
            "folder F4 Mixed @ " + acme + " (2 lists)",
            "list M1 Planned @ " + acme + " \u203a Mixed (3 tasks)",
            "list M2 Someday @ " + acme + " \u203a Mixed (-)",
            "folder F5 Docs @ " + acme + " (2 lists)",
            "list D1 Guides @ " + acme + " \u203a Docs (1 tasks)",
            "folder F6 Empty @ " + acme + " (0 lists)",
            "list I1 Inbox @ " + acme + " (7 tasks)",
            "list 501 No count @ " + acme + " (-)",
            "list RB Runbook @ 2 \u203a Ops (-)",
        }));
        // One workspace is finished before the next is asked for its spaces. No request goes out
        // per folder, so the lists inside folders must come from the folder answer itself.
        QCOMPARE(api.requestLines(), QStringList({
            "GET /team",
            "GET /team/1/space?archived=false",
            "GET /space/S1/folder?archived=false",
            "GET /space/S1/list?archived=false",
            "GET /team/2/space?archived=false",
            "GET /space/S2/folder?archived=false",
            "GET /space/S2/list?archived=false",
        }));
        // The request lines leave out headers, so the token is checked apart. It is sent bare,
        // with no "Bearer" before it.
        for (const RecordedRequest &request : api.server.requests())
            QCOMPARE(request.header("Authorization"), QByteArray(FakeClickUp::kToken));
    }

    void walkOfAnEmptyWorkspace()
    {
        FakeClickUp api;
        // "teams" is an object here, not an array, and still has to read as no workspaces, without
        // an error.
        api.on("GET", "/team", answer(json(R"({"teams": {}})")));
        QVERIFY(await(ClickUpBrowser::loadNodes(FakeClickUp::kToken, endpoint(api))).value().isEmpty());
    }

    void aFailingRequestDiscardsTheWalk()
    {
        FakeClickUp api;
        api.on("GET", "/team", answer(json(R"({"teams": [{"id": "1", "name": "Acme"}]})")));
        api.on("GET", "/team/1/space", answer(json(R"({"spaces": [{"id": "A"}, {"id": "B"}, {"id": "C"}]})")));
        // A and B each yield a list before C fails, so there is a partial result that must not be
        // returned in place of the error.
        for (const char *space : {"A", "B"}) {
            api.on("GET", QByteArray("/space/") + space + "/folder", answer(json(R"({"folders": []})")));
            api.on("GET", QByteArray("/space/") + space + "/list", answer(json(R"({"lists": [{"id": "x"}]})")));
        }
        api.on("GET", "/space/C/folder", fixtureAnswer("oauth_401.json", 401));
        const auto nodes = await(ClickUpBrowser::loadNodes(FakeClickUp::kToken, endpoint(api)));
        QVERIFY(!nodes.ok());
        QCOMPARE(nodes.error().category, TrackerError::Category::missingTrackerSecret);
    }

    void statusesOfANode_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("folderLists"); // body of /folder/N/list; unused for a list
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<QStringList>("statuses");

        QTest::newRow("list") << int(Node::Kind::list) << "" << QStringList({"GET /list/N"})
                              << QStringList({"open", "closed"});
        // The second list is N, whose own route answers open and closed. Choosing it would
        // therefore show in both the statuses and the requests.
        QTest::newRow("folder: its first list") << int(Node::Kind::folder)
                                                << R"({"lists": [{"id": "L12"}, {"id": "N"}]})"
                                                << QStringList({"GET /folder/N/list?archived=false", "GET /list/L12"})
                                                << QStringList({"sprint status"});
        QTest::newRow("sprint folder: the current sprint") << int(Node::Kind::sprintFolder)
                                                           << QString::fromUtf8(clickUpFixture("sprint_folder.json"))
                                                           << QStringList({"GET /folder/N/list?archived=false",
                                                                           "GET /list/L12"})
                                                           << QStringList({"sprint status"});
        QTest::newRow("folder without lists") << int(Node::Kind::folder) << R"({"lists": []})"
                                              << QStringList({"GET /folder/N/list?archived=false"}) << QStringList();
        // Without an id there is nothing to ask for, so the walk ends after one request, as it
        // does for an empty folder.
        QTest::newRow("first list without id") << int(Node::Kind::folder) << R"({"lists": [{"name": "x"}]})"
                                               << QStringList({"GET /folder/N/list?archived=false"}) << QStringList();
        // L12 has a route that would answer, so the empty result shows that the archived list was
        // passed over.
        QTest::newRow("sprint folder, all archived") << int(Node::Kind::sprintFolder)
                                                     << R"({"lists": [{"id": "L12", "archived": true}]})"
                                                     << QStringList({"GET /folder/N/list?archived=false"})
                                                     << QStringList();
    }

    void statusesOfANode()
    {
        QFETCH(int, kind);
        QFETCH(QString, folderLists);
        QFETCH(QStringList, requests);
        QFETCH(QStringList, statuses);
        FakeClickUp api;
        // Listed out of order on purpose: closed has orderindex 2 and open has 1, and the "list"
        // row expects open first.
        api.on("GET", "/list/N", answer(json(R"({"statuses": [{"status": "closed", "type": "closed", "orderindex": 2},
                                                              {"status": "open", "type": "open", "orderindex": 1}]})")));
        api.list("L12", {"sprint status:open"});
        if (!folderLists.isEmpty())
            api.on("GET", "/folder/N/list", answer(json(folderLists.toUtf8().constData())));
        // Only the id and the kind steer the request; the name and path are filler that must not
        // affect it.
        const Node node{"N", "ignored", Node::Kind(kind), "ignored", std::nullopt};
        const auto loaded = await(ClickUpBrowser::loadStatuses(FakeClickUp::kToken, node, endpoint(api)));
        QCOMPARE(names(loaded.value()), statuses);
        QCOMPARE(api.requestLines(), requests);
    }

    // The failure arrives as the error of the awaited result, not as a C++ exception, and carries
    // the response body after the status.
    void statusErrorsAreThrown()
    {
        FakeClickUp api;
        api.on("GET", "/folder/N/list", ScriptedResponse::text("gone", 404));
        const Node node{"N", "n", Node::Kind::folder, "", std::nullopt};
        QCOMPARE(await(ClickUpBrowser::loadStatuses(FakeClickUp::kToken, node, endpoint(api))).error().description(),
                 QStringLiteral("tracker_status: HTTP 404: gone"));
    }

    void suggestions_data()
    {
        QTest::addColumn<QStringList>("statuses"); // "name:type"
        QTest::addColumn<QStringList>("active");
        QTest::addColumn<QStringList>("terminal");
        QTest::addColumn<QString>("handoff"); // "-" for none

        // The open status and "in progress" become active, "review" the handoff, and the closed
        // one terminal.
        QTest::newRow("typical") << QStringList({"to do:open", "in progress:custom", "review:custom", "complete:closed"})
                                 << QStringList({"to do", "in progress"}) << QStringList({"complete"}) << "review";
        // A backlog counts as active here because no other open status exists; in "no custom
        // statuses" below, "old backlog" gives way to "new". "Blocked" is passed over for "Doing".
        QTest::newRow("backlog only open") << QStringList({"Backlog:open", "Blocked:custom", "Doing:custom", "QA:custom",
                                                           "Done:done"})
                                           << QStringList({"Backlog", "Doing"}) << QStringList({"Done"}) << "QA";
        // "Design" stands first among the custom statuses but loses to "In Progress". Of the two
        // handoff candidates, the earlier one wins.
        QTest::newRow("progress preferred") << QStringList({"Open:open", "Design:custom", "In Progress:custom",
                                                            "Awaiting Approval:custom", "Ready for review:custom"})
                                            << QStringList({"Open", "In Progress"}) << QStringList() << "Awaiting Approval";
        QTest::newRow("no custom statuses") << QStringList({"new:open", "old backlog:open", "shipped:done", "gone:closed"})
                                            << QStringList({"new"}) << QStringList({"shipped", "gone"}) << "-";
        QTest::newRow("types are case-sensitive") << QStringList({"a:Open", "b:CUSTOM", "c:Closed"}) << QStringList()
                                                  << QStringList() << "-";
        QTest::newRow("nothing") << QStringList() << QStringList() << QStringList() << "-";
    }

    void suggestions()
    {
        QFETCH(QStringList, statuses);
        QFETCH(QStringList, active);
        QFETCH(QStringList, terminal);
        QFETCH(QString, handoff);
        QList<ClickUpStatus> pairs;
        // Splits at the first colon: "to do:open" gives the name "to do" and the type "open".
        for (const QString &status : statuses)
            pairs.append({status.section(u':', 0, 0), status.section(u':', 1)});
        const auto suggestion = ClickUpBrowser::suggestStates(pairs);
        QCOMPARE(suggestion.active, active);
        QCOMPARE(suggestion.terminal, terminal);
        QCOMPARE(suggestion.handoff.value_or("-"), handoff);
    }

    void nodeKinds()
    {
        for (const auto kind : {Node::Kind::sprintFolder, Node::Kind::folder, Node::Kind::list})
            QCOMPARE(Node::kindFromName(Node::kindName(kind)), std::optional(kind));
        // Names match by exact case.
        QCOMPARE(Node::kindFromName("Folder"), std::nullopt);
        const Node a{"1", "n", Node::Kind::list, "p", std::nullopt};
        Node b = a;
        // A detail that is present but null differs from no detail at all, so equality must
        // compare the optional and not just its text.
        b.detail = QString();
        QVERIFY(a != b);
        QCOMPARE(qHash(a), qHash(Node(a)));
    }
};

// The moc include below has to come after the class, because the generated code needs its full
// definition.
PLINDOR_TEST_MAIN(TestClickUpBrowser)
#include "tst_clickupbrowser.moc"

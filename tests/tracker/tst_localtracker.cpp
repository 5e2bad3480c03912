#include "support/TestSupport.h"
#include "tracker/BoardFile.h"
#include "tracker/LocalBoardStore.h"
#include "tracker/LocalTracker.h"
#include "tracker/TrackerFactory.h"
#include "workflow/ServiceConfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;
using namespace Qt::StringLiterals;

namespace {

// The outcome of a tracker operation; the results have no empty state to wait in.
template<typename T>
T runTask(QCoro::Task<T> &&task)
{
    std::optional<T> result;
    test::runTask([&]() -> QCoro::Task<> { result.emplace(co_await std::move(task)); }());
    return std::move(*result);
}

JSONValue json(const char *text)
{
    const auto value = JSONValue::parse(QByteArray(text));
    if (!value)
        qFatal("bad JSON in test: %s", text);
    return *value;
}

IssueDraft draft(const QString &title, const QString &state)
{
    IssueDraft d;
    d.title = title;
    d.state = state;
    return d;
}

} // namespace

class TestLocalTracker : public QObject
{
    Q_OBJECT

    QTemporaryDir *m_dir = nullptr;
    std::shared_ptr<LocalTracker> m_tracker;

    QString boardPath() const { return m_dir->filePath(QStringLiteral(".roduvize/board.json")); }

    ServiceConfig config(const JSONValue::Object &tracker) const
    {
        JSONValue::Object section = tracker;
        section.emplace("kind", "local");
        const JSONValue::Object frontMatter{{"tracker", section}};
        return ServiceConfig::build(frontMatter, m_dir->filePath(QStringLiteral("WORKFLOW.md")), {});
    }
    std::shared_ptr<LocalTracker> localTracker(const JSONValue::Object &tracker = {}, const Environment &environment = {})
    {
        auto made = LocalTracker::create(config(tracker), environment);
        if (!made.ok())
            qFatal("tracker: %s", qPrintable(made.error().description()));
        return made.value();
    }
    BoardFile board() const
    {
        std::lock_guard guard(m_tracker->store().lock());
        return m_tracker->store().load().value();
    }
    Issue file(const QString &title, const QString &state = QStringLiteral("Todo"))
    {
        return runTask(m_tracker->createIssue(draft(title, state))).value();
    }
    ToolResult call(const QString &tool, const JSONValue &arguments, const Issue &issue)
    {
        return runTask(m_tracker->callTool(tool, arguments, issue));
    }
    void breakBoard()
    {
        QFile file(boardPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("{\"prefix\": 1}");
    }

private Q_SLOTS:
    void init()
    {
        m_dir = new QTemporaryDir;
        m_tracker = localTracker();
    }
    void cleanup()
    {
        m_tracker.reset();
        delete m_dir;
        m_dir = nullptr;
    }

    void configuration_data()
    {
        QTest::addColumn<QString>("provider"); // JSON
        QTest::addColumn<QString>("expectedPath"); // relative to the workflow folder; empty: invalid
        QTest::addColumn<QString>("expectedPrefix");
        QTest::newRow("defaults") << "{}" << ".roduvize/board.json" << "CRV";
        QTest::newRow("relative path, prefix upper-cased") << R"({"path": "boards/main.json", "prefix": "web"})"
                                                           << "boards/main.json" << "WEB";
        QTest::newRow("whole value a variable") << R"({"path": "${BOARD_FILE}"})" << "from-env/b.json" << "CRV";
        QTest::newRow("variable inside") << R"({"path": "boards/$BOARD_NAME.json"})" << "boards/named.json" << "CRV";
        QTest::newRow("whole value an unset variable") << R"({"path": "$UNSET_BOARD"})" << "" << "";
        QTest::newRow("whole value a variable, then more") << R"({"path": "$BOARD_NAME/b.json"})" << "" << "";
        QTest::newRow("blank path") << R"({"path": "  "})" << "" << "";
        QTest::newRow("numeric prefix") << R"({"path": "n.json", "prefix": 7})" << "n.json" << "7";
        QTest::newRow("empty prefix stays empty") << R"({"path": "e.json", "prefix": ""})" << "e.json" << "";
    }
    void configuration()
    {
        QFETCH(QString, provider);
        QFETCH(QString, expectedPath);
        QFETCH(QString, expectedPrefix);
        const Environment environment{{QStringLiteral("BOARD_FILE"), m_dir->filePath(QStringLiteral("from-env/b.json"))},
                                      {QStringLiteral("BOARD_NAME"), QStringLiteral("named")}};
        const auto made = LocalTracker::create(config({{"provider", *JSONValue::parse(provider)}}), environment);
        if (expectedPath.isEmpty()) {
            QCOMPARE(made.error().description(), QStringLiteral("invalid_tracker_config: tracker.provider.path is invalid"));
            return;
        }
        QCOMPARE(made.value()->store().path(), m_dir->filePath(expectedPath));
        QCOMPARE(made.value()->store().prefix(), expectedPrefix);
        QCOMPARE(made.value()->scopeLabel(), QFileInfo(expectedPath).fileName());
        QCOMPARE(made.value()->kind(), QStringLiteral("local"));
        QVERIFY(made.value()->canEdit());
    }

    void builtByTheFactory()
    {
        QVERIFY(qEnvironmentVariableIsEmpty("PLINDOR_TEST_UNSET_BOARD"));
        const auto built = makeTracker(config({}), {});
        QCOMPARE(built.value()->kind(), QStringLiteral("local"));
        QVERIFY(dynamic_cast<LocalTracker *>(built.value().get()));
        // The path is resolved in the application's environment, never in the project's.
        const auto refused = makeTracker(config({{"provider", JSONValue{{"path", "$PLINDOR_TEST_UNSET_BOARD"}}}}),
                                         {{QStringLiteral("PLINDOR_TEST_UNSET_BOARD"), m_dir->filePath(QStringLiteral("b.json"))}});
        QCOMPARE(refused.error().description(), QStringLiteral("invalid_tracker_config: tracker.provider.path is invalid"));
    }

    void statesFromTheConfiguration()
    {
        QCOMPARE(m_tracker->boardStates(), LocalTracker::defaultBoardStates());
        QCOMPARE(m_tracker->terminalStates(), (QSet<QString>{"done", "canceled"}));
        const auto custom = localTracker({{"board_states", JSONValue::array({"Open", " Shipped "})},
                                         {"terminal_states", JSONValue::array({" Shipped "})}});
        QCOMPARE(custom->boardStates(), QStringList({"Open", " Shipped "}));
        QCOMPARE(custom->terminalStates(), QSet<QString>{"shipped"});
    }

    void trackersOfOnePathShareTheStore()
    {
        const Issue first = file(QStringLiteral("one"));
        const auto reloaded = localTracker({{"provider", JSONValue{{"prefix", "OTHER"}}}});
        QCOMPARE(&reloaded->store(), &m_tracker->store());
        QVERIFY(runTask(reloaded->addComment(QStringLiteral("from the reload"), first)).ok());
        QVERIFY(runTask(m_tracker->moveIssue(first, QStringLiteral("Done"))).ok());
        const BoardRecord record = board().issues.first();
        QCOMPARE(record.state, QStringLiteral("Done"));
        QCOMPARE(record.comments.size(), 1);
        // The store keeps the prefix it was made with.
        QCOMPARE(runTask(reloaded->createIssue(draft(QStringLiteral("two"), QStringLiteral("Todo")))).value().identifier,
                 QStringLiteral("CRV-2"));
    }

    void listingByState()
    {
        file(QStringLiteral("a"), QStringLiteral("Todo"));
        file(QStringLiteral("b"), QStringLiteral(" TODO "));
        file(QStringLiteral("c"), QStringLiteral("Done"));
        file(QStringLiteral("d"), QStringLiteral("todo"));
        QStringList titles;
        const QList<Issue> listed = runTask(m_tracker->fetchIssuesInStates({QStringLiteral("todo ")})).value();
        for (const Issue &issue : listed)
            titles.append(issue.title);
        QCOMPARE(titles, QStringList({"a", "b", "d"}));
        QCOMPARE(runTask(m_tracker->fetchIssuesInStates({QStringLiteral("Human Review")})).value().size(), 0);

        breakBoard();
        QCOMPARE(runTask(m_tracker->fetchIssuesInStates({})).value().size(), 0); // the file is not read
        QVERIFY(runTask(m_tracker->fetchIssuesInStates({QStringLiteral("Todo")})).error().description().startsWith(
            QStringLiteral("tracker_response: board file unreadable: ")));
    }

    void listingResolvesBlockers()
    {
        const Issue blocker = file(QStringLiteral("blocker"), QStringLiteral("In Progress"));
        IssueDraft blocked = draft(QStringLiteral("blocked"), QStringLiteral("Todo"));
        blocked.blockedBy = {blocker.identifier};
        const Issue created = runTask(m_tracker->createIssue(blocked)).value();
        QVERIFY(!created.dispatchable);
        QCOMPARE(created.blockedBy.first().id, blocker.id);

        QVERIFY(runTask(m_tracker->moveIssue(blocker, QStringLiteral("Done"))).ok());
        const QList<Issue> listed = runTask(m_tracker->fetchIssuesInStates({QStringLiteral("Todo")})).value();
        QCOMPARE(listed.size(), 1);
        QVERIFY(listed.first().dispatchable);
        QCOMPARE(listed.first().blockedBy.first().state, QStringLiteral("Done"));
    }

    void rereadingByIds()
    {
        const Issue a = file(QStringLiteral("a"));
        const Issue b = file(QStringLiteral("b"));
        const Issue c = file(QStringLiteral("c"));
        QStringList titles;
        const QList<Issue> reread = runTask(m_tracker->fetchIssues({c.id, QStringLiteral("gone"), a.id})).value();
        for (const Issue &issue : reread)
            titles.append(issue.title);
        QCOMPARE(titles, QStringList({"a", "c"}));
        Q_UNUSED(b);
        breakBoard();
        QCOMPARE(runTask(m_tracker->fetchIssues({})).value().size(), 0);
        QVERIFY(!runTask(m_tracker->fetchIssues({a.id})).ok());
    }

    void creatingKeepsTheStateAsGiven()
    {
        IssueDraft d = draft(QStringLiteral("  "), QStringLiteral("Someday"));
        d.labels = {QStringLiteral(" Signal "), QStringLiteral("signal")};
        d.priority = 9;
        const Issue issue = runTask(m_tracker->createIssue(d)).value();
        QCOMPARE(issue.identifier, QStringLiteral("CRV-1"));
        QCOMPARE(issue.title, QStringLiteral("  "));
        QCOMPARE(issue.state, QStringLiteral("Someday"));
        QCOMPARE(issue.labels, QStringList{"signal"});
        QCOMPARE(issue.priority, 9);
        QCOMPARE(runTask(m_tracker->fetchIssuesInStates(m_tracker->boardStates())).value().size(), 0);
    }

    void commentsMovesAndVanishedIssues()
    {
        const Issue issue = file(QStringLiteral("talk"));
        QVERIFY(runTask(m_tracker->addComment(QStringLiteral("  *hello*\n"), issue)).ok());
        QVERIFY(runTask(m_tracker->transitionIssue(issue, QStringLiteral("in review"))).ok());
        const QList<BoardComment> comments = runTask(m_tracker->fetchComments(issue)).value();
        QCOMPARE(comments.size(), 1);
        QCOMPARE(comments.first().author, QStringLiteral("you"));
        QCOMPARE(comments.first().body, QStringLiteral("  *hello*\n"));
        QCOMPARE(board().issues.first().state, QStringLiteral("in review")); // not matched to a column

        QVERIFY(m_tracker->store().deleteIssue(issue.id).ok());
        const QString notFound = QStringLiteral("tracker_response: issue %1 not found").arg(issue.id);
        QCOMPARE(runTask(m_tracker->moveIssue(issue, QStringLiteral("Done"))).error().description(), notFound);
        QCOMPARE(runTask(m_tracker->transitionIssue(issue, QStringLiteral("Done"))).error().description(), notFound);
        QCOMPARE(runTask(m_tracker->addComment(QStringLiteral("x"), issue)).error().description(), notFound);
        QCOMPARE(runTask(m_tracker->fetchComments(issue)).value().size(), 0);
        QCOMPARE(runTask(m_tracker->fetchIssues({issue.id})).value().size(), 0);

        breakBoard();
        QVERIFY(!runTask(m_tracker->fetchComments(issue)).ok());
    }

    void toolSpecs()
    {
        const auto custom = localTracker({{"board_states", JSONValue::array({"Open", "Closed"})}});
        const QList<AgentToolSpec> specs = custom->agentToolSpecs();
        QStringList names;
        for (const AgentToolSpec &spec : specs)
            names.append(spec.name);
        QCOMPARE(names, QStringList({"board_get_issue", "board_set_state", "board_comment", "board_create_issue"}));
        QCOMPARE(specs[0].mutates, false);
        QVERIFY(specs[1].mutates && specs[2].mutates && specs[3].mutates);
        QCOMPARE(specs[0].inputSchema, json(R"({"type": "object", "properties": {}})"));
        QCOMPARE(specs[1].description,
                 QStringLiteral("Move the current issue to another workflow state. Allowed states: Open, Closed."));
        QCOMPARE(specs[1].inputSchema, json(R"({"type": "object", "required": ["state"],
            "properties": {"state": {"type": "string", "enum": ["Open", "Closed"]}}})"));
        QCOMPARE(specs[2].inputSchema, json(R"({"type": "object", "required": ["body"],
            "properties": {"body": {"type": "string"}}})"));
        QCOMPARE(specs[3].inputSchema, json(R"({"type": "object", "required": ["title"], "properties": {
            "title": {"type": "string"}, "description": {"type": "string"},
            "priority": {"type": "integer", "minimum": 1, "maximum": 4}, "state": {"type": "string"}}})"));
    }

    void toolCalls_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("output");
        QTest::newRow("get issue") << "board_get_issue" << "null" << true
                                   << R"({"identifier": "CRV-1", "title": "Current", "description": "", "state": "Todo",
                                          "priority": null, "labels": [], "comments": []})";
        QTest::newRow("set state, loose spelling") << "board_set_state" << R"({"state": " in progress "})" << true
                                                   << R"({"ok": true, "state": "In Progress"})";
        QTest::newRow("set state, unknown") << "board_set_state" << R"({"state": " Shipped "})" << false
                                            << R"({"error": "unknown state 'Shipped'. Allowed: Backlog, Todo, In Progress, Human Review, Done, Canceled"})";
        QTest::newRow("set state, blank") << "board_set_state" << R"({"state": " \n "})" << false
                                          << R"({"error": "missing 'state'"})";
        QTest::newRow("set state, array") << "board_set_state" << R"({"state": ["Done"]})" << false
                                          << R"({"error": "missing 'state'"})";
        QTest::newRow("comment") << "board_comment" << R"({"body": " notes "})" << true << R"({"ok": true})";
        QTest::newRow("comment, number") << "board_comment" << R"({"body": 42})" << true << R"({"ok": true})";
        QTest::newRow("comment, null") << "board_comment" << R"({"body": null})" << false << R"({"error": "missing 'body'"})";
        QTest::newRow("comment, no arguments") << "board_comment" << "null" << false << R"({"error": "missing 'body'"})";
        QTest::newRow("create") << "board_create_issue" << R"({"title": "Follow up"})" << true
                                << R"({"ok": true, "identifier": "CRV-2"})";
        QTest::newRow("create, object title") << "board_create_issue" << R"({"title": {}})" << false
                                              << R"({"error": "missing 'title'"})";
        QTest::newRow("unknown tool") << "Board_Get_Issue" << "{}" << false << R"({"error": "unsupported tool 'Board_Get_Issue'"})";
    }
    void toolCalls()
    {
        QFETCH(QString, tool);
        QFETCH(QString, arguments);
        QFETCH(bool, success);
        QFETCH(QString, output);
        const Issue current = file(QStringLiteral("Current"));
        const QByteArray before = [&] {
            QFile f(boardPath());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        const ToolResult result = call(tool, *JSONValue::parse(arguments), current);
        QCOMPARE(result.output, *JSONValue::parse(output));
        QCOMPARE(result.success, success);
        if (!success) {
            QFile f(boardPath());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), before); // a failed call changes nothing
        }
    }

    void toolEffectsOnTheBoard()
    {
        const Issue current = file(QStringLiteral("Current"));
        QVERIFY(call(QStringLiteral("board_comment"), json(R"({"body": 42})"), current).success);
        QVERIFY(call(QStringLiteral("board_set_state"), json(R"({"state": "human review"})"), current).success);
        const BoardRecord record = board().issues.first();
        QCOMPARE(record.state, QStringLiteral("Human Review"));
        QCOMPARE(record.comments.first().author, QStringLiteral("agent"));
        QCOMPARE(record.comments.first().body, QStringLiteral("42"));

        const JSONValue got = call(QStringLiteral("board_get_issue"), {}, current).output;
        QCOMPARE(got.lookupPath(u"comments")->toArray().first().lookup(u"author"_s), JSONValue("agent"));
        QVERIFY(got.lookupPath(u"comments")->toArray().first().lookup(u"at"_s)->toString().endsWith(u'Z'));
    }

    void followUps_data()
    {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<std::optional<qint64>>("priority");
        QTest::addColumn<QString>("state");
        QTest::addColumn<std::optional<QString>>("description");
        QTest::newRow("title only") << R"({"title": " Only a title "})" << std::optional<qint64>() << "Backlog"
                                    << std::optional<QString>();
        QTest::newRow("priority as text") << R"({"title": "t", "priority": "2"})" << std::optional<qint64>(2) << "Backlog"
                                          << std::optional<QString>();
        QTest::newRow("fractional priority dropped") << R"({"title": "t", "priority": 2.5})" << std::optional<qint64>()
                                                     << "Backlog" << std::optional<QString>();
        QTest::newRow("state and description kept as given")
            << R"({"title": "t", "state": " someday ", "description": " why ", "priority": true})"
            << std::optional<qint64>() << " someday " << std::optional<QString>(" why ");
    }
    void followUps()
    {
        QFETCH(QString, arguments);
        QFETCH(std::optional<qint64>, priority);
        QFETCH(QString, state);
        QFETCH(std::optional<QString>, description);
        const Issue current = file(QStringLiteral("Current"));
        QVERIFY(call(QStringLiteral("board_create_issue"), *JSONValue::parse(arguments), current).success);
        const BoardFile after = board();
        QCOMPARE(after.nextNumber, 3);
        const BoardRecord record = after.issues.last();
        QCOMPARE(record.identifier, QStringLiteral("CRV-2"));
        QCOMPARE(record.priority, priority);
        QCOMPARE(record.state, state);
        QCOMPARE(record.description, description);
        QCOMPARE(record.labels, QStringList{"follow-up"});
        QVERIFY(record.blockedBy.isEmpty());
        QVERIFY(after.issues.first().comments.isEmpty()); // the current issue is not touched
        if (arguments.contains(QLatin1String("Only a title")))
            QCOMPARE(record.title, QStringLiteral(" Only a title "));
    }

    void toolsOnAVanishedIssueOrBrokenBoard()
    {
        const Issue current = file(QStringLiteral("Current"));
        QVERIFY(m_tracker->store().deleteIssue(current.id).ok());
        const QString notFound = QStringLiteral("tracker_response: issue %1 not found").arg(current.id);
        QCOMPARE(call(QStringLiteral("board_get_issue"), {}, current).output, JSONValue({{"error", "issue not found"}}));
        QCOMPARE(call(QStringLiteral("board_set_state"), json(R"({"state": "Done"})"), current).output,
                 JSONValue({{"error", notFound}}));
        QCOMPARE(call(QStringLiteral("board_comment"), json(R"({"body": "x"})"), current).output,
                 JSONValue({{"error", notFound}}));

        breakBoard();
        for (const char *tool : {"board_get_issue", "board_set_state", "board_comment", "board_create_issue"}) {
            const ToolResult result = call(QString::fromLatin1(tool), json(R"({"state": "Done", "body": "b", "title": "t"})"), current);
            QVERIFY2(!result.success, tool);
            QVERIFY2(result.output.lookup(u"error"_s)->toString().startsWith(
                         QStringLiteral("tracker_response: board file unreadable: ")),
                     tool);
        }
    }
};

QTEST_GUILESS_MAIN(TestLocalTracker)
#include "tst_localtracker.moc"

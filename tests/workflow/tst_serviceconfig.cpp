/*
 * Checks how workflow front matter becomes a ServiceConfig: which defaults fill the gaps, how
 * loosely typed values are read, and what the query methods then answer. Most slots pass JSON text
 * through the local build helper, which adds a fixed workflow path and an environment and returns
 * a fresh config to compare field by field. Two slots start from full workflow text instead, one
 * loaded from a fixture and one written inline, and use the constructor. Table-driven slots read
 * their rows from the matching _data slot. The slots share only the constant path, so they don't
 * depend on each other's order.
 */
#include "ConfigFixtures.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"
#include "model/Issue.h"
#include "workflow/EnvironmentLayers.h"
#include "workflow/ServiceConfig.h"
#include "workflow/WorkflowDefinition.h"
#include "workflow/WorkspaceRoot.h"

#include <QTest>

using namespace corvane;
using corvane::test::frontMatter;
using corvane::test::json;

namespace {

// Relative workspace roots are resolved against this path's folder, so expected values such as
// /projects/app/spaces change with it.
const QString workflowPath = QStringLiteral("/projects/app/WORKFLOW.md");

// The environment is empty unless a test passes one, so a test that needs $NAME references to
// resolve must supply the values itself.
ServiceConfig build(const char *text, const Environment &environment = {})
{
    return ServiceConfig::build(frontMatter(text), workflowPath, environment);
}

} // namespace

// Qt Test runs each private slot, and a slot with a _data partner once per row. The partner must
// keep the slot's exact name plus the suffix, and its column types must match the QFETCH and QTEST
// reads.
class TestServiceConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Pins what a workflow gets when it says nothing. Most values are written out as literals, so
    // a deliberate change of a default has to be made here too.
    void emptyFrontMatterTakesEveryDefault()
    {
        const ServiceConfig config = build("{}");
        QCOMPARE(config.workflowDirectory, QStringLiteral("/projects/app"));
        QVERIFY(!config.tracker.kind);
        QVERIFY(config.tracker.activeStates.isEmpty());
        QVERIFY(config.tracker.terminalStates.isEmpty());
        QVERIFY(config.tracker.boardStates.isEmpty());
        // False because the key is absent; a null value would already make it true, as the tracker
        // rows show.
        QVERIFY(!config.tracker.boardStatesExplicit);
        QCOMPARE(config.pollIntervalMs, 30000);
        QVERIFY(config.workspaceRootIsDefault);
        // Asked from WorkspaceRoot rather than written out, so the test follows whatever path that
        // function gives.
        QCOMPARE(config.workspaceRoot, WorkspaceRoot::defaultPath());
        QCOMPARE(config.hooks, ServiceConfig::Hooks{});
        // Written out separately, since the comparison with Hooks{} would follow any change to the
        // struct's own default.
        QCOMPARE(config.hooks.timeoutMs, 60000);
        QCOMPARE(config.agent.maxConcurrentAgents, 10);
        QCOMPARE(config.agent.maxTurns, 20);
        QCOMPARE(config.agent.maxRetryBackoffMs, 300000);
        QVERIFY(config.agent.maxConcurrentAgentsByState.isEmpty());
        QVERIFY(!config.serverPort);

        QCOMPARE(config.runner, RunnerKind::claudeCode);
        QCOMPARE(config.codex.command, QStringLiteral("codex app-server"));
        // Compared as JSONValue because the field isn't limited to strings: codexAndClaude stores
        // null here and a map in threadSandbox.
        QCOMPARE(config.codex.approvalPolicy, JSONValue("never"));
        QCOMPARE(config.codex.threadSandbox, JSONValue("workspace-write"));
        QVERIFY(!config.codex.turnSandboxPolicy);
        QCOMPARE(config.codex.turnTimeoutMs, 3600000);
        QCOMPARE(config.codex.readTimeoutMs, 5000);
        QCOMPARE(config.codex.stallTimeoutMs, 300000);
        QCOMPARE(config.claude.command, QStringLiteral("claude"));
        QCOMPARE(config.claude.permissionMode, QStringLiteral("bypassPermissions"));
        QVERIFY(!config.docker.enabled);
        QCOMPARE(config.docker.image, QStringLiteral("corvane-agent:latest"));
        QVERIFY(!config.gateway.declared);

        QCOMPARE(config.git.declared, false);
        // On even though no git block is declared; a custom after_create turns it off again when
        // there is no setting.
        QCOMPARE(config.git.manageWorkspace, true);
        QCOMPARE(config.git.push, false);
        QCOMPARE(config.git.pullRequest, GitSettings::PullRequest::off);
        QCOMPARE(config.limits, ProjectLimits{});
        QCOMPARE(config.sandbox, SandboxSettings{});
        QCOMPARE(config.verify, VerifySettings{});
        QCOMPARE(config.signals, SignalSettings{});
        QCOMPARE(config.links, LinkSettings{});
        QVERIFY(!config.browser.enabled);
        QCOMPARE(config.preview, PreviewSettings{});
    }

    // In the kind column a null QString means that no kind is expected, while "" means one that is
    // set but empty. The list columns are compared whole, so order counts too.
    void trackerSection_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("active");
        QTest::addColumn<QStringList>("terminal");
        QTest::addColumn<QStringList>("board");
        QTest::addColumn<bool>("boardExplicit");

        // The kind is trimmed and lowercased before it picks defaults: "  GitHub " becomes
        // "github" and brings open and closed.
        QTest::newRow("kind with capitals and spaces picks its defaults")
            << R"({"tracker": {"kind": "  GitHub "}})" << "github" << QStringList{"open"} << QStringList{"closed"}
            << QStringList{"open", "closed"} << false;
        // The default board is wider than the other two lists together: Backlog and Human Review
        // are neither active nor terminal.
        QTest::newRow("local defaults")
            << R"({"tracker": {"kind": "local"}})" << "local" << QStringList{"Todo", "In Progress"}
            << QStringList{"Done", "Canceled"}
            << QStringList{"Backlog", "Todo", "In Progress", "Human Review", "Done", "Canceled"} << false;
        QTest::newRow("clickup defaults")
            << R"({"tracker": {"kind": "clickup"}})" << "clickup" << QStringList{"to do", "in progress"}
            << QStringList{"complete", "closed", "done"} << QStringList{"to do", "in progress", "review", "complete"}
            << false;
        QTest::newRow("comma-separated string, pieces trimmed, empty pieces skipped")
            << R"({"tracker": {"kind": "local", "active_states": ", Todo , In Progress,,", "terminal_states": "Done,  ,x"}})"
            << "local" << QStringList{"Todo", "In Progress"} << QStringList{"Done", "", "x"}
            << QStringList{"Backlog", "Todo", "In Progress", "Human Review", "Done", "Canceled"} << false;
        // boardStatesExplicit records that the key is there, not that its value was used: a null
        // board_states gives the default list and still sets the flag.
        QTest::newRow("explicit empties stay empty; null takes the default")
            << R"({"tracker": {"kind": "github", "active_states": [], "terminal_states": "", "board_states": null}})"
            << "github" << QStringList{} << QStringList{} << QStringList{"open", "closed"} << true;
        // Scalars become text, so 1 gives "1"; null, nested lists and maps are dropped. Unlike the
        // pieces of a comma-separated string, list items keep their spaces.
        QTest::newRow("list keeps scalars untrimmed and skips the rest")
            << R"({"tracker": {"active_states": [" a ", 1, true, 2.5, null, [1], {"x": 1}]}})" << QString()
            << QStringList{" a ", "1", "true", "2.5"} << QStringList{} << QStringList{} << false;
        QTest::newRow("a single number reads as a one-item list")
            << R"({"tracker": {"active_states": 7}})" << QString() << QStringList{"7"} << QStringList{}
            << QStringList{} << false;
        // A map is treated as if the key were missing, so open comes back, whereas an empty list
        // would leave no active state.
        QTest::newRow("a map is unreadable and takes the default")
            << R"({"tracker": {"kind": "github", "active_states": {"a": 1}}})" << "github" << QStringList{"open"}
            << QStringList{"closed"} << QStringList{"open", "closed"} << false;
        // Spaces trim to an empty string but the kind stays set, which differs from the rows where
        // the optional holds nothing.
        QTest::newRow("a blank kind is kept empty, with no defaults")
            << R"({"tracker": {"kind": "   "}})" << "" << QStringList{} << QStringList{} << QStringList{} << false;
        QTest::newRow("tracker written as a scalar reads as empty")
            << R"({"tracker": "local"})" << QString() << QStringList{} << QStringList{} << QStringList{} << false;
    }

    void trackerSection()
    {
        QFETCH(QString, text);
        QFETCH(QString, kind);
        const ServiceConfig config = build(text.toUtf8().constData());
        // Has to be isNull(): isEmpty() would treat the blank-kind row like the rows without a
        // kind and expect no value there.
        QCOMPARE(config.tracker.kind.has_value(), !kind.isNull());
        if (config.tracker.kind)
            QCOMPARE(*config.tracker.kind, kind);
        QTEST(config.tracker.activeStates, "active");
        QTEST(config.tracker.terminalStates, "terminal");
        QTEST(config.tracker.boardStates, "board");
        QTEST(config.tracker.boardStatesExplicit, "boardExplicit");
    }

    // The provider map is passed on with its number still a number, and a provider that isn't a
    // map becomes an empty object. required_labels takes the same comma-separated form as the
    // state lists.
    void providerAndRequiredLabels()
    {
        const ServiceConfig config =
            build(R"({"tracker": {"kind": "clickup", "provider": {"list_id": 42}, "required_labels": "agent, ready"}})");
        QCOMPARE(JSONValue(config.tracker.provider), json(R"({"list_id": 42})"));
        QCOMPARE(config.tracker.requiredLabels, (QStringList{"agent", "ready"}));
        QVERIFY(build(R"({"tracker": {"provider": "x"}})").tracker.provider.empty());
    }

    // A readable interval is raised to at least 1000 ms, so 500 and -5 both give 1000. An
    // unreadable one takes the 30000 default, not the floor.
    void pollingAndServer_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("interval");
        QTest::newRow("below the floor") << R"({"polling": {"interval_ms": 500}})" << qint64(1000);
        QTest::newRow("negative") << R"({"polling": {"interval_ms": -5}})" << qint64(1000);
        QTest::newRow("numeric string") << R"({"polling": {"interval_ms": "5000"}})" << qint64(5000);
        QTest::newRow("integral double") << R"({"polling": {"interval_ms": 2000.0}})" << qint64(2000);
        QTest::newRow("non-numeric string") << R"({"polling": {"interval_ms": "soon"}})" << qint64(30000);
    }

    void pollingAndServer()
    {
        QFETCH(QString, text);
        QTEST(build(text.toUtf8().constData()).pollIntervalMs, "interval");
        // These two checks don't use the row's text, so they repeat for each row. The port has no
        // default: "8080" is read as a number, and "x" leaves it unset.
        QCOMPARE(build(R"({"server": {"port": "8080"}})").serverPort, std::optional<qint64>(8080));
        QCOMPARE(build(R"({"server": {"port": "x"}})").serverPort, std::nullopt);
    }

    void workspaceRoot_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("root"); // empty: the default root
        // Trimmed, joined to the workflow folder and normalised: /projects/app/work/../spaces
        // becomes /projects/app/spaces.
        QTest::newRow("relative root lies inside the workflow folder")
            << R"({"workspace": {"root": " ./work/../spaces "}})" << "/projects/app/spaces";
        QTest::newRow("absolute root") << R"({"workspace": {"root": "/srv/ws/"}})" << "/srv/ws";
        QTest::newRow("whole reference") << R"({"workspace": {"root": "${WS}"}})" << "/data/ws";
        // A root that resolves to nothing falls back to the default path, not to the workflow
        // folder or the literal text.
        QTest::newRow("reference to an unset variable") << R"({"workspace": {"root": "$NOPE"}})" << QString();
        // HOME is set in the test's environment, so the value isn't what is missing: the text
        // after a leading $ is taken as one name, here HOME/ws, and no variable is called that.
        QTest::newRow("reference followed by a path names no variable")
            << R"({"workspace": {"root": "$HOME/ws"}})" << QString();
        // With other text in front, the reference is replaced in place: NAME is n, so /x/$NAME
        // becomes /x/n.
        QTest::newRow("references inside a path are expanded") << R"({"workspace": {"root": "/x/$NAME"}})" << "/x/n";
        QTest::newRow("blank root") << R"({"workspace": {"root": "  "}})" << QString();
    }

    void workspaceRoot()
    {
        QFETCH(QString, text);
        QFETCH(QString, root);
        const Environment environment{{"WS", "/data/ws"}, {"HOME", "/home/u"}, {"NAME", "n"}};
        const ServiceConfig config = build(text.toUtf8().constData(), environment);
        // One column drives both checks: an empty root means that the flag is set and the path is
        // the default one.
        QCOMPARE(config.workspaceRootIsDefault, root.isEmpty());
        QCOMPARE(config.workspaceRoot, root.isEmpty() ? WorkspaceRoot::defaultPath() : root);
    }

    // A scalar counts as a script, so 42 becomes the text "42", while blank text and a list leave
    // the hook unset.
    void hooksAreScripts()
    {
        const ServiceConfig config = build(
            R"({"hooks": {"after_create": "make setup", "before_run": "  \n ", "after_run": 42, "before_remove": ["x"],
                          "timeout_ms": -3}})");
        QCOMPARE(config.hooks.afterCreate, QStringLiteral("make setup"));
        QVERIFY(!config.hooks.beforeRun);
        QCOMPARE(config.hooks.afterRun, QStringLiteral("42"));
        QVERIFY(!config.hooks.beforeRemove);
        QCOMPARE(config.hooks.timeoutMs, -3); // not clamped; validation reports it
    }

    // Shows how git.manage_workspace and the hooks decide together. An explicit setting wins;
    // without one, a custom after_create turns management off. Under management, hooks that match
    // the stock scripts are dropped, and comments, blank lines, indentation and trailing spaces
    // don't count in that match. In the two kept columns, false can also mean that the row sets no
    // such hook.
    void stockHooksUnderManagedWorkspace_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("manage");
        QTest::addColumn<bool>("afterCreateKept");
        QTest::addColumn<bool>("beforeRunKept");

        // \u0022 is a double quote: moc misreads escaped quotes inside raw strings.
        QTest::newRow("stock scripts with comments and indentation are dropped")
            << R"({"git": {"manage_workspace": true}, "hooks": {
                   "after_create": "# clone\n  git clone --quiet \u0022$RODUVIZE_WORKFLOW_DIR\u0022 .\n\n\tgit checkout -b \u0022$RODUVIZE_ISSUE_BRANCH\u0022  \n",
                   "before_run": "git fetch --quiet origin || true"}})"
            << true << false << false;
        QTest::newRow("no git setting and the stock clone: managed, both dropped")
            << R"({"hooks": {"after_create": "git clone --quiet \u0022$RODUVIZE_WORKFLOW_DIR\u0022 .\ngit checkout -b \u0022$RODUVIZE_ISSUE_BRANCH\u0022",
                             "before_run": "git fetch --quiet origin || true"}})"
            << true << false << false;
        // The stock fetch is dropped only under management, and the custom clone has switched that
        // off.
        QTest::newRow("a custom after_create without a setting: not managed, the stock before_run stays")
            << R"({"hooks": {"after_create": "git clone x .", "before_run": "git fetch --quiet origin || true"}})"
            << false << true << true;
        // "yes" is read as true, and the setting outranks the custom script. Management doesn't
        // remove that script, because only stock ones are dropped. The row has no before_run,
        // hence the last false.
        QTest::newRow("managed by setting, custom after_create stays")
            << R"({"git": {"manage_workspace": "yes"}, "hooks": {"after_create": "git clone x .\nnpm ci"}})"
            << true << true << false;
        // The last column is false because the row gives no before_run, not because one was
        // dropped.
        QTest::newRow("stock clone but management turned off: kept")
            << R"({"git": {"manage_workspace": false}, "hooks": {"after_create": "git clone --quiet \u0022$RODUVIZE_WORKFLOW_DIR\u0022 .\ngit checkout -b \u0022$RODUVIZE_ISSUE_BRANCH\u0022"}})"
            << false << true << false;
    }

    void stockHooksUnderManagedWorkspace()
    {
        QFETCH(QString, text);
        const ServiceConfig config = build(text.toUtf8().constData());
        QTEST(config.git.manageWorkspace, "manage");
        QTEST(config.hooks.afterCreate.has_value(), "afterCreateKept");
        QTEST(config.hooks.beforeRun.has_value(), "beforeRunKept");
    }

    void perStateLimits()
    {
        const ServiceConfig config = build(
            R"({"agent": {"max_concurrent_agents": 3, "max_concurrent_agents_by_state":
                {"In Review ": 2, "todo": 0, "doing": "lots", "Blocked": "4"}}})");
        QCOMPARE(config.agent.maxConcurrentAgentsByState,
                 (QMap<QString, qint64>{{"in review", 2}, {"blocked", 4}}));
        QCOMPARE(config.maxConcurrentAgents(QStringLiteral("  IN REVIEW")), 2);
        QCOMPARE(config.maxConcurrentAgents(QStringLiteral("todo")), 3);
        // A list in place of the map is ignored as a whole.
        QVERIFY(build(R"({"agent": {"max_concurrent_agents_by_state": [1]}})").agent.maxConcurrentAgentsByState.isEmpty());
    }

    // Names match in any letter case. When none is recognised, the blocks decide: a codex key
    // without a claude key picks codex, while both keys or neither pick claudeCode.
    void runnerChoice_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<RunnerKind>("runner");
        // The codex block makes this row strict: if the name went unrecognised, the block would
        // pick codex and the row would fail.
        QTest::newRow("capitals and a hyphen") << R"({"runner": "Claude-Code", "codex": {}})" << RunnerKind::claudeCode;
        QTest::newRow("map with kind") << R"({"runner": {"kind": "CODEX"}})" << RunnerKind::codex;
        QTest::newRow("leading space matches nothing; codex key alone")
            << R"({"runner": " codex", "codex": {}})" << RunnerKind::codex;
        QTest::newRow("unknown name with both keys") << R"({"runner": "x", "codex": {}, "claude": {}})"
                                                     << RunnerKind::claudeCode;
        // A key counts even when its value is null, so the empty codex block is enough.
        QTest::newRow("map without kind, empty codex block") << R"({"runner": {}, "codex": null})" << RunnerKind::codex;
        QTest::newRow("runner written as a number") << R"({"runner": 5})" << RunnerKind::claudeCode;
    }

    void runnerChoice()
    {
        QFETCH(QString, text);
        QTEST(build(text.toUtf8().constData()).runner, "runner");
    }

    // Each block has its own reading rules, so a change to one runner must not be carried over to
    // the other; the blank commands show the plainest difference.
    void codexAndClaude()
    {
        const ServiceConfig config = build(R"({
            "codex": {"command": "  ", "approval_policy": null, "thread_sandbox": {"mode": "x"},
                      "turn_sandbox_policy": {"type": "none"}, "turn_timeout_ms": "10", "model": " o4 "},
            "claude": {"command": " ", "model": "  ", "permission_mode": "plan", "allowed_tools": "Read, Edit",
                       "effort": "high", "max_budget_usd": "2.5", "extra_args": ["--verbose"]}})");
        QCOMPARE(config.codex.command, QString()); // blank stays blank
        QCOMPARE(config.codex.approvalPolicy, JSONValue()); // null stays null
        QCOMPARE(config.codex.threadSandbox, json(R"({"mode": "x"})"));
        QCOMPARE(config.codex.turnSandboxPolicy, std::optional(json(R"({"type": "none"})")));
        // Numeric text is read as a number, and 10 stays 10: unlike the poll interval, this
        // timeout isn't raised to 1000.
        QCOMPARE(config.codex.turnTimeoutMs, 10);
        // Text that isn't blank is passed on with its spaces, whereas claude's all-blank model
        // below ends up unset.
        QCOMPARE(config.codex.model, QStringLiteral(" o4 "));
        QCOMPARE(config.claude.command, QStringLiteral("claude")); // blank falls back
        QVERIFY(!config.claude.model);
        QCOMPARE(config.claude.permissionMode, QStringLiteral("plan"));
        QCOMPARE(config.claude.allowedTools, (QStringList{"Read", "Edit"}));
        QCOMPARE(config.claude.effort, QStringLiteral("high"));
        // 2.5 has an exact binary form, so plain equality between the optionals is enough.
        QCOMPARE(config.claude.maxBudgetUsd, std::optional(2.5));
        QCOMPARE(config.claude.extraArgs, QStringList{"--verbose"});
    }

    // The key's presence turns Docker on, whatever its value, unless the block holds an enabled
    // that reads as false. So null, false and "maybe" leave it on, and "off" turns it off.
    void dockerSwitch_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("no key") << "{}" << false;
        QTest::newRow("empty block") << R"({"docker": null})" << true;
        QTest::newRow("docker: false still turns it on") << R"({"docker": false})" << true;
        QTest::newRow("enabled false") << R"({"docker": {"enabled": false}})" << false;
        QTest::newRow("enabled written as off") << R"({"docker": {"enabled": "off"}})" << false;
        QTest::newRow("unreadable enabled") << R"({"docker": {"enabled": "maybe"}})" << true;
    }

    void dockerSwitch()
    {
        QFETCH(QString, text);
        QTEST(build(text.toUtf8().constData()).docker.enabled, "enabled");
    }

    // A blank network is left unset instead of being kept as empty text, and env is split at
    // commas and trimmed into separate names.
    void dockerFields()
    {
        const ServiceConfig config = build(
            R"({"docker": {"image": "img:1", "network": "  ", "env": "FOO , BAR", "cpus": 1.5, "memory": "2g"}})");
        QCOMPARE(config.docker.image, QStringLiteral("img:1"));
        QVERIFY(!config.docker.network);
        QCOMPARE(config.docker.passEnv, (QStringList{"FOO", "BAR"}));
        QCOMPARE(config.docker.cpus, std::optional(1.5));
        QCOMPARE(config.docker.memory, QStringLiteral("2g"));
    }

    // One block with mixed input shows which fields are cleaned up and which are passed on as
    // written.
    void gateway()
    {
        const Environment environment{{"GW", "https://gw.example"}};
        const ServiceConfig config = build(R"({"gateway": {
            "enabled": "yes", "base_url": " $GW/v1 ", "api_key": "$KEY", "auth_header": " X-Api-Key",
            "models": {"Opus": " big ", "haiku": "  ", "n": 3, "bad": [1]},
            "headers": {"X-Team": "", "X-N": 1, "X-Map": {}},
            "tags": false, "wire_api": "chat", "codex": {"wire_api": "responses"}}})",
                                           environment);
        QVERIFY(config.gateway.declared);
        QCOMPARE(config.gateway.enabled, std::optional(true));
        // Unlike a workspace root, text that starts with a reference and goes on with a path is
        // expanded here: the spaces go, GW is replaced by its value, and /v1 stays behind it.
        QCOMPARE(config.gateway.baseURL, QStringLiteral("https://gw.example/v1"));
        // KEY isn't in the test's environment, yet the reference comes through as written, not as
        // the empty text that an unset base_url reference gives.
        QCOMPARE(config.gateway.apiKey, std::optional(JSONValue("$KEY")));
        // Lowercased but not trimmed, so the leading space stays.
        QCOMPARE(config.gateway.authHeader, QStringLiteral(" x-api-key"));
        // Keys are lowercased and values keep their spaces. The blank value and the list are
        // dropped and 3 becomes "3", so four entries leave two.
        QCOMPARE(config.gateway.models, (QMap<QString, QString>{{"opus", " big "}, {"n", "3"}}));
        // Header names keep their case and an empty value is kept, both unlike models; the map
        // value is dropped.
        QCOMPARE(config.gateway.headers, (QMap<QString, QString>{{"X-Team", ""}, {"X-N", "1"}}));
        QCOMPARE(config.gateway.tags, std::optional(false));
        // The outer wire_api wins over the one under codex, which counts only when it stands
        // alone, as in the next check.
        QCOMPARE(config.gateway.wireAPI, QStringLiteral("chat"));

        QCOMPARE(build(R"({"gateway": {"codex": {"wire_api": "responses"}}})").gateway.wireAPI, QStringLiteral("responses"));
        QCOMPARE(build(R"({"gateway": {"base_url": "$UNSET"}})").gateway.baseURL, QString(""));
        // declared follows the key, so even a value that can't be read as a block sets it.
        QVERIFY(build(R"({"gateway": 1})").gateway.declared);
    }

    void stateQueries()
    {
        const ServiceConfig config = build(
            R"({"tracker": {"kind": "local", "active_states": [" Todo", "Review", "Done"], "terminal_states": ["DONE "]}})");
        // Terminal states aren't taken out of this set: done is in both, and it is isActiveState()
        // that lets the terminal list win.
        QCOMPARE(config.activeStateSet(), (QSet<QString>{"todo", "review", "done"}));
        QCOMPARE(config.terminalStateSet(), QSet<QString>{"done"});
        // The queried name is trimmed and lowercased like the configured ones, so a trailing
        // newline doesn't matter.
        QVERIFY(config.isActiveState(QStringLiteral(" todo\n")));
        QVERIFY(!config.isActiveState(QStringLiteral("Done"))); // in both lists
        QVERIFY(!config.isActiveState(QStringLiteral("Backlog")));
    }

    void dispatchability_data()
    {
        QTest::addColumn<QStringList>("required");
        QTest::addColumn<bool>("flag");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<bool>("dispatchable");
        QTest::newRow("no required labels") << QStringList{} << true << QStringList{} << true;
        QTest::newRow("flag unset") << QStringList{} << false << QStringList{} << false;
        // " Agent " becomes "agent", which the issue carries; its extra label x doesn't get in the
        // way.
        QTest::newRow("required label lowercased, issue's taken as given")
            << QStringList{" Agent "} << true << QStringList{"agent", "x"} << true;
        // Because the issue's labels are compared as they are, a caller has to hand them over in
        // lowercase.
        QTest::newRow("no case folding on the issue's side")
            << QStringList{"agent"} << true << QStringList{"Agent"} << false;
        // The issue even carries "" and " ", and the blank requirement still isn't met, so adding
        // such a label doesn't help.
        QTest::newRow("a blank required label blocks everything")
            << QStringList{"agent", " "} << true << QStringList{"agent", "", " "} << false;
    }

    void dispatchability()
    {
        QFETCH(QStringList, required);
        QFETCH(bool, flag);
        QFETCH(QStringList, labels);
        ServiceConfig config = build("{}");
        // Set directly, so the labels reach isDispatchable() as the row writes them, with no
        // parsing in between.
        config.tracker.requiredLabels = required;
        QTEST(config.isDispatchable(flag, labels), "dispatchable");
    }

    // A sandbox browser needs the browser block and a sandbox to run in, supplied here by docker
    // or the cloudflare provider. The host provider rules it out even when docker is on.
    void sandboxBrowserAndImage()
    {
        QVERIFY(build(R"({"browser": {}, "docker": {}})").hasSandboxBrowser());
        QVERIFY(build(R"({"browser": {}, "sandbox": {"provider": "cloudflare"}})").hasSandboxBrowser());
        QVERIFY(!build(R"({"browser": {}, "docker": {}, "sandbox": {"provider": "host"}})").hasSandboxBrowser());
        QVERIFY(!build(R"({"browser": {}})").hasSandboxBrowser());

        // These checks fix the order of choice: an image set under docker, then one set under
        // browser, then the default browser image. With the browser disabled, its image is ignored
        // and the plain agent image is used.
        QCOMPARE(build(R"({"browser": {}})").agentImage(), QStringLiteral("corvane-agent-browser:latest"));
        QCOMPARE(build(R"({"browser": {"image": "b:2"}})").agentImage(), QStringLiteral("b:2"));
        QCOMPARE(build(R"({"browser": {"image": "b:2"}, "docker": {"image": "mine:1"}})").agentImage(),
                 QStringLiteral("mine:1"));
        QCOMPARE(build(R"({"browser": {"image": "b:2", "enabled": false}})").agentImage(),
                 QStringLiteral("corvane-agent:latest"));
    }

    // Takes one fixture through loading, building, validation and queries, to show that the
    // settings also work together. The expected values are tied to the fixture's text, so the two
    // must change together.
    void completeWorkflowFile()
    {
        const auto workflow =
            WorkflowDefinition::load(QStringLiteral(PLINDOR_TEST_DATA_DIR "/fixtures/complete-workflow.md"));
        // The inner ok() keeps error() from being called on a successful result, as the message
        // may be built even when the check passes. A failure returns from the slot before workflow
        // is dereferenced below.
        QVERIFY2(workflow.ok(), qPrintable(workflow.ok() ? QString() : workflow.error().description()));
        // The test supplies WORKSPACES itself, so the expected root doesn't depend on the
        // machine's own variables.
        const ServiceConfig config(*workflow, Environment{{"WORKSPACES", "/srv/ws/app"}});

        QCOMPARE(config.validate({"local", "clickup", "github"}), QList<ConfigValidationError>{});
        QCOMPARE(config.hostPolicyViolations(HostSandboxPolicy::all(true)), QStringList{});
        QVERIFY(!config.hostHooksWarning());

        QCOMPARE(config.workflowDirectory, QStringLiteral(PLINDOR_TEST_DATA_DIR "/fixtures"));
        QCOMPARE(config.tracker.kind, QStringLiteral("local"));
        QCOMPARE(config.tracker.terminalStates, (QStringList{"Done", "Canceled"}));
        QCOMPARE(config.workspaceRoot, QStringLiteral("/srv/ws/app"));
        // The stock clone and fetch hooks give way to the managed workspace.
        QVERIFY(config.git.manageWorkspace);
        QVERIFY(!config.hooks.afterCreate && !config.hooks.beforeRun);
        QCOMPARE(config.hooks.afterRun, QStringLiteral("npm run format"));
        QCOMPARE(config.maxConcurrentAgents(QStringLiteral("in progress")), 3);
        QCOMPARE(config.runner, RunnerKind::claudeCode);
        QVERIFY(config.docker.enabled); // YAML "yes"
        QCOMPARE(config.gateway.enabled, std::optional(true)); // YAML "on"
        QCOMPARE(config.gateway.models.value(QStringLiteral("opus")), QStringLiteral("claude-opus"));
        QCOMPARE(config.git.pullRequest, GitSettings::PullRequest::ready);
        QCOMPARE(config.git.provider, GitHost::github);
        QCOMPARE(config.limits.maxCostPerIssueUSD, std::optional(7.5));
        QCOMPARE(config.sandbox.network.allow, (QStringList{"api.example.com", "*.cdn.example.com:443"}));
        QCOMPARE(config.agentImage(), QStringLiteral("corvane-agent-browser:latest"));
        QCOMPARE(config.preview.ready, QStringLiteral("/health"));
        QCOMPARE(config.links.errors, QStringList{});
        QCOMPARE(config.links.linkedProjects(), (QStringList{"Design System", "Backend"}));
        QCOMPARE(config.verify.checks.size(), 3);
        QCOMPARE(config.verify.onFailure, VerifySettings::OnFailure::block);
        QCOMPARE(config.signals.schedules.size(), 1);
        QCOMPARE(config.signals.watches.size(), 2);
        QCOMPARE(config.serverPort, std::optional<qint64>(7979));

        // Only the label's case differs between the two checks, so the second shows that this
        // alone blocks the issue.
        Issue issue;
        issue.dispatchable = true;
        issue.labels = {QStringLiteral("agent")};
        QVERIFY(config.isDispatchable(issue));
        issue.labels = {QStringLiteral("Agent")};
        QVERIFY(!config.isDispatchable(issue));

        // Takes the workflow rather than the built config. The list comparison is ordered, so the
        // names must come once each in exactly this sequence.
        QCOMPARE(EnvironmentLayers::referencedNames(*workflow),
                 (QStringList{"CORVANE_GATEWAY_API_KEY", "RODUVIZE_WORKFLOW_DIR", "RODUVIZE_ISSUE_BRANCH",
                              "SIGNALS_SECRET", "WORKSPACES", "NPM_TOKEN", "SENTRY_DSN"}));
    }

    // A watch interval that overflows once its unit is applied is refused, not kept as infinite.
    void watchIntervalBeyondRange()
    {
        // The raw string opens directly with --- so that the front matter starts on the first
        // line. Its indentation is YAML structure and must not be reformatted with the code around
        // it.
        const auto workflow = WorkflowDefinition::parse(QStringLiteral(R"(---
signals:
  watch:
    - name: ci
      kind: github_actions
      every: 1e305d
    - name: nightly
      kind: github_actions
      every: 2h
---
)"),
                                                        workflowPath);
        QVERIFY(workflow.ok());
        const ServiceConfig config(*workflow, Environment{});
        // The refused watch is dropped without taking the later one with it: nightly stays, at 2 ×
        // 3600 = 7200 seconds.
        QCOMPARE(config.signals.watches.size(), 1);
        QCOMPARE(config.signals.watches.first().every, 7200.0);
        // The index counts entries as written, so the message names watch[0] although that watch
        // is no longer in the list.
        QVERIFY(config.validate({"local"}).contains(ConfigValidationError{
            "invalid_signals", "signals.watch[0].every must be a duration of at least 1m (like 5m, 1h)"}));
    }

    void equalityIsMemberWise()
    {
        const char *text = R"({"tracker": {"kind": "local"}, "verify": {"checks": ["make test"]},
                               "signals": {"schedules": [{"name": "n", "cron": "@daily", "title": "t"}]}})";
        // Each call builds a separate config, so equality has to come from the contents, down to
        // the checks and schedules.
        QCOMPARE(build(text), build(text));
        QVERIFY(build(text) != build(R"({"tracker": {"kind": "local"}})"));
        QVERIFY(build(R"({"limits": {"daily_budget_usd": 1}})") != build(R"({"limits": {"daily_budget_usd": 2}})"));
        // approval_policy keeps its JSON type, so the number 1 and the text "1" differ.
        QVERIFY(build(R"({"codex": {"approval_policy": 1}})") != build(R"({"codex": {"approval_policy": "1"}})"));
        // The budget is read into a double, so 1 and 1.0 are already the same value when compared.
        QCOMPARE(build(R"({"claude": {"max_budget_usd": 1}})"), build(R"({"claude": {"max_budget_usd": 1.0}})"));
    }
};

// The Q_OBJECT class is defined in a .cpp, so moc's output has to be included after it for the
// test to link.
PLINDOR_TEST_MAIN(TestServiceConfig)
#include "tst_serviceconfig.moc"

/*
 * Checks the logic behind the workflow editor on plain strings and values, without building a
 * widget. Most cases are table rows: a data slot gives YAML or text with the expected wording, and
 * the slot of the same name runs once per row. Inspector cases pass through two helpers, one
 * turning a piece of front matter into cards and the other looking up one value by card title and
 * key. Diff cases are flattened to a single string, so a row's expectation shows order, markers
 * and gaps at once. The cases share no state and can run in any order.
 */
#include "support/TestMain.h"
#include "ui/editor/EditorLogic.h"

#include <QTest>

using namespace corvane;

// Qt Test calls the private slots by name: where a slot `x_data` exists it fills the table first,
// then `x` runs once per row. Renaming one of a pair without the other leaves the test without its
// rows.
class EditorLogicTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void diffRows_data();
    void diffRows();
    void promptTextRoundTrips();
    void checkReportsParseValidationAndTemplate();
    void saveButton_data();
    void saveButton();
    void codeNeedsSixCharacters();
    void previewRendersTheSampleIssue();
    void branchNamesFromForEachRef();
    void inspectorRows_data();
    void inspectorRows();
    void inspectorCardsShown_data();
    void inspectorCardsShown();
};

namespace {
// The inspector's cards for a front matter that holds `yaml` besides a local tracker.
QList<InspectorCard> cardsFor(const QString &yaml)
{
    // `yaml` is pasted between the tracker block and the closing fence, so it must start at the
    // top level and end with a line feed; otherwise the fence joins its last line. The tracker
    // block is there already, so a second `tracker:` key does not belong in it.
    const auto check = checkDocument("---\ntracker:\n  kind: local\n" + yaml + "---\nDo it", "/p/WORKFLOW.md", "Web", {});
    // The same made-up link problem goes in with each document, so a test can see both where it is
    // listed and where it is left out. A document that yields no config gives no cards, which
    // cardValue then reports as "<no card>".
    return check.config ? inspectorCards(*check.config, {"links: no project named nope"}) : QList<InspectorCard>();
}

// "<value>" of the card's row with `key`, "<absent>" without one; key "!" gives the card's
// lines under its rows (notes, warnings, problems) joined with "|".
QString cardValue(const QList<InspectorCard> &cards, const QString &title, const QString &key)
{
    for (const InspectorCard &card : cards) {
        // The first card with the title decides. The three outcomes stay apart in a failure
        // message: "<no card>" for a missing card, "<absent>" for a card without the key, and
        // otherwise the value itself.
        if (card.title != title)
            continue;
        QStringList lines;
        for (const InspectorRow &row : card.rows) {
            // Lines under the rows are told apart by style, not by key, so an ordinary lookup
            // skips them even if a key matches. The join keeps the card's own order.
            if (key == QLatin1String("!") && row.style != InspectorRow::Style::row)
                lines.append(row.value);
            else if (row.style == InspectorRow::Style::row && row.key == key)
                return row.value;
        }
        return key == QLatin1String("!") ? lines.join(QLatin1Char('|')) : QStringLiteral("<absent>");
    }
    return QStringLiteral("<no card>");
}

QString rowsText(const QList<DiffRow> &rows)
{
    // A row is its marker followed directly by its text, so an added empty line comes out as a
    // bare "+" and an unchanged line starts with a space.
    QStringList lines;
    for (const DiffRow &row : rows)
        lines.append(row.marker() + row.text);
    return lines.join(QLatin1Char('|'));
}
} // namespace

void EditorLogicTest::diffRows_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("rows");
    // The removal marker is the minus sign U+2212, not the keyboard's hyphen, and a gap is the
    // single character U+2026, not three dots. The expected strings match only with these exact
    // characters.
    const QString minus(QChar(0x2212));
    const QString gap(QChar(0x2026));
    QTest::newRow("equal") << "a\nb" << "a\nb" << "";
    // One unchanged line is kept on either side of a change: with c replaced, b and d appear while
    // a and e are left out, and no gap row stands for lines cut at the ends.
    QTest::newRow("one line in the middle") << "a\nb\nc\nd\ne" << "a\nb\nX\nd\ne" << QString(" b|" + minus + "c|+X| d");
    QTest::newRow("two replaced: removals first") << "a\nb\nc\nd" << "a\nX\nY\nd"
                                                  << QString(" a|" + minus + "b|" + minus + "c|+X|+Y| d");
    QTest::newRow("first line") << "a\nb\nc" << "X\nb\nc" << QString(minus + "a|+X| b");
    // Lines b and c are the context after the first change and before the second, so nothing
    // between them is hidden.
    QTest::newRow("two unchanged between: no gap") << "a\nb\nc\nd\ne" << "X\nb\nc\nY\ne"
                                                   << QString(minus + "a|+X| b| c|" + minus + "d|+Y| e");
    // Here b and d are context and c alone is hidden, which is the smallest distance that gives a
    // gap row.
    QTest::newRow("three unchanged between: one gap") << "a\nb\nc\nd\ne\nf" << "X\nb\nc\nd\nY\nf"
                                                      << QString(minus + "a|+X| b|" + gap + "| d|" + minus + "e|+Y| f");
    // The final line feed counts as a new empty last line: "a\nb\n" splits into a, b and an empty
    // line, so the diff shows b as context and then a bare "+".
    QTest::newRow("line feed added at the end") << "a\nb" << "a\nb\n" << QString(" b|+");
}

void EditorLogicTest::diffRows()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QString, rows);
    // Qualified because inside this member function the plain name finds the test slot, which
    // takes no arguments. The result is tested before it is dereferenced, since it may hold no
    // rows to show.
    const auto shown = corvane::diffRows(before, after);
    QVERIFY(shown);
    QCOMPARE(rowsText(*shown), rows);
}

void EditorLogicTest::promptTextRoundTrips()
{
    const QString text = "---\ntracker:\n  kind: local\n---\n\nDo {{ issue.title }}.\n";
    // The blank line after the fence is not part of the prompt, while the line feed at its end is
    // kept.
    QCOMPARE(promptText(text), QString("Do {{ issue.title }}.\n"));
    // The blank line after the fence goes with the first edit; the front matter stays.
    QCOMPARE(withPromptText(text, "New"), QString("---\ntracker:\n  kind: local\n---\nNew"));
    // Without front matter the whole text is the prompt, so an edit replaces the whole text and
    // adds no fences.
    QCOMPARE(promptText("no front matter"), QString("no front matter"));
    QCOMPARE(withPromptText("no front matter", "all of it"), QString("all of it"));
}

void EditorLogicTest::checkReportsParseValidationAndTemplate()
{
    // The bracket opens a YAML list that is not closed. Such a document yields neither workflow
    // nor config, just one problem; its size is checked before the first entry is read, because
    // first() needs a list that is not empty.
    const auto bad = checkDocument("---\ntracker: [\n---\nx", "/p/WORKFLOW.md", "Web", {});
    QVERIFY(!bad.workflow);
    QVERIFY(!bad.config);
    QCOMPARE(bad.problems.size(), 1);
    QVERIFY2(bad.problems.first().startsWith("workflow_parse_error"), qPrintable(bad.problems.first()));

    // The project name "My Web" becomes the folder "my_web": lower case, with the space as an
    // underscore.
    const auto good = checkDocument("---\ntracker:\n  kind: local\n---\nDo {{ issue.title }}", "/p/WORKFLOW.md", "My Web", {});
    QVERIFY(good.config);
    QVERIFY2(good.problems.isEmpty(), qPrintable(good.problems.join(" · ")));
    // The default root gets the project's own folder.
    QVERIFY2(good.config->workspaceRoot.contains("/my_web"), qPrintable(good.config->workspaceRoot));

    // An `if` without a condition breaks the template but not the YAML, so the config survives and
    // the template's problem stands last in the list.
    const auto broken = checkDocument("---\ntracker:\n  kind: local\n---\n{% if %}", "/p/WORKFLOW.md", "Web", {});
    QVERIFY(broken.config); // a template error does not stop the form
    QVERIFY(broken.problems.last().startsWith("template_parse_error"));
    // No problems gives the line about hot reload; several problems are joined into one line in
    // their given order.
    QCOMPARE(bannerText({}), QString("Valid — saving hot-reloads the running orchestrator."));
    QCOMPARE(bannerText({"a", "b"}), QString("a · b"));
}

void EditorLogicTest::saveButton_data()
{
    QTest::addColumn<bool>("changed");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<bool>("arrived");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("help");
    // The admin flag is false in the local rows, yet a changed document that parses can be saved:
    // the role counts for a server's workflow. Locally, losing either the change or the parse
    // turns the button off.
    QTest::newRow("local changed") << true << true << false << false << true << true << "";
    QTest::newRow("local unchanged") << false << true << false << false << true << false << "";
    QTest::newRow("local unparsed") << true << false << false << false << true << false << "";
    QTest::newRow("server admin") << true << true << true << true << true << true << "Saves on the server";
    // The help text changes with the role, so a disabled button explains itself.
    QTest::newRow("server not admin") << true << true << true << false << true << false
                                      << "Saving a server's workflow needs the admin role";
    // Until the server's workflow has arrived the button is off even for an admin with a change,
    // but the help text stays the ordinary one.
    QTest::newRow("server workflow not arrived") << true << true << true << true << false << false << "Saves on the server";
}

void EditorLogicTest::saveButton()
{
    QFETCH(bool, changed);
    QFETCH(bool, parses);
    QFETCH(bool, remote);
    QFETCH(bool, admin);
    QFETCH(bool, arrived);
    const auto state = saveButtonState(changed, parses, remote, admin, arrived);
    // QTEST compares with the column of that name in the current row, which is why `enabled` and
    // `help` are not fetched above.
    QTEST(state.enabled, "enabled");
    QTEST(state.help, "help");
}

void EditorLogicTest::codeNeedsSixCharacters()
{
    // Space around the code is trimmed before counting: these eight characters leave six. Letters
    // pass as well as digits, while five or seven characters are refused.
    QVERIFY(codeAccepted(" 123456\n"));
    QVERIFY(codeAccepted("abcdef"));
    QVERIFY(!codeAccepted("12345"));
    QVERIFY(!codeAccepted("1234567"));
}

void EditorLogicTest::previewRendersTheSampleIssue()
{
    WorkflowDefinition workflow;
    // No space separates the `endif` from the turn number, so on a retry the attempt 2 and the
    // turn 1 run together as "retry 21 / 20". On a first run `attempt` counts as false and the
    // whole retry part drops out.
    workflow.promptTemplate = "{{ issue.identifier }} {% if attempt %}retry {{ attempt }}{% endif %}{{ turn_number }} / {{ max_turns }}";
    QCOMPARE(renderedPrompt(workflow, false).value(), QString("CRV-42 1 / 20"));
    QCOMPARE(renderedPrompt(workflow, true).value(), QString("CRV-42 retry 21 / 20"));
    // An empty template falls back to a built-in sentence instead of giving an empty prompt.
    workflow.promptTemplate.clear();
    QCOMPARE(renderedPrompt(workflow, false).value(), QString("You are working on an issue from the configured tracker."));
    // An unknown variable is an error and does not render as empty text, so a misspelt name shows
    // up in the preview.
    workflow.promptTemplate = "{{ nothing }}";
    QVERIFY(renderedPrompt(workflow, false).error().description().startsWith("template_render_error"));
}

void EditorLogicTest::branchNamesFromForEachRef()
{
    // The `mid(1)` drops "HEAD", so the expected list is feature/x and main, in sorted order. The
    // local main and origin/main give one entry, and neither origin, origin/HEAD nor
    // roduvize/crv-1 is offered.
    QCOMPARE(branchNames("main\norigin/main\norigin/HEAD\norigin\nroduvize/crv-1\nfeature/x\n"),
             QStringList({"HEAD", "feature/x", "main"}).mid(1));
}

void EditorLogicTest::inspectorRows_data()
{
    QTest::addColumn<QString>("yaml");
    QTest::addColumn<QString>("card");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    const QString none;
    // With nothing besides the tracker the cards show the defaults. Durations use at most two
    // units, the smaller padded to two digits: "30s", "5m 00s", "1h 00m".
    QTest::newRow("default poll") << none << "Tracker" << "poll every" << "30s";
    QTest::newRow("default backoff") << none << "Agents" << "max backoff" << "5m 00s";
    QTest::newRow("default turn time-out") << none << "Agents" << "turn silence timeout" << "1h 00m";
    // The setting is in the `codex` block but its row is on the Agents card, so it shows although
    // the runner is not Codex here.
    QTest::newRow("stall off") << "codex:\n  stall_timeout_ms: 0\n" << "Agents" << "stall timeout" << "disabled";
    // Keys are compared exactly, so the indent and dot before the state belong to the lookup key.
    QTest::newRow("by state sorted") << "agent:\n  max_concurrent_agents_by_state:\n    todo: 2\n    review: 1\n" << "Agents"
                                     << "  · review" << "1";
    QTest::newRow("codex approval") << "runner:\n  kind: codex\n" << "Codex" << "approval" << "\"never\"";
    QTest::newRow("codex sandbox") << "runner:\n  kind: codex\n" << "Codex" << "sandbox" << "\"workspace-write\"";
    // A positive budget that would round to "$0.00" is shown as "<$0.01", which keeps it apart
    // from the real zero in the next row.
    QTest::newRow("budget under a cent") << "claude:\n  max_budget_usd: 0.004\n" << "Claude Code" << "budget / session" << "<$0.01";
    QTest::newRow("budget zero") << "claude:\n  max_budget_usd: 0\n" << "Claude Code" << "budget / session" << "$0.00";
    QTest::newRow("budget") << "claude:\n  max_budget_usd: 12.5\n" << "Claude Code" << "budget / session" << "$12.50";
    QTest::newRow("tokens 999") << "limits:\n  daily_token_budget: 999\n" << "Limits" << "daily tokens" << "999";
    QTest::newRow("tokens 1.5k") << "limits:\n  daily_token_budget: 1500\n" << "Limits" << "daily tokens" << "1.5k";
    QTest::newRow("tokens 50k") << "limits:\n  daily_token_budget: 50000\n" << "Limits" << "daily tokens" << "50k";
    // The unit is chosen before rounding: 999999 is under a million, so it stays in thousands, and
    // 999.999 rounds to "1000k" instead of turning into "1.00M".
    QTest::newRow("tokens 1000k") << "limits:\n  daily_token_budget: 999999\n" << "Limits" << "daily tokens" << "1000k";
    QTest::newRow("tokens 2.50M") << "limits:\n  daily_token_budget: 2500000\n" << "Limits" << "daily tokens" << "2.50M";
    QTest::newRow("tokens absent") << none << "Limits" << "daily tokens" << "<absent>";
    // Zero switches this limit off; it does not mean that no attempt is allowed. The pause limit
    // below treats zero the same way.
    QTest::newRow("retry forever") << "limits:\n  max_attempts_per_issue: 0\n" << "Limits" << "park a task after" << "never (retry forever)";
    QTest::newRow("one attempt") << "limits:\n  max_attempts_per_issue: 1\n" << "Limits" << "park a task after" << "1 failed attempts";
    QTest::newRow("never pause") << "limits:\n  pause_after_consecutive_failures: 0\n" << "Limits" << "pause project after" << "never";
    QTest::newRow("gateway off") << "gateway:\n  enabled: false\n" << "Model gateway" << "gateway" << "disabled for this project";
    QTest::newRow("gateway default") << none << "Model gateway" << "gateway" << "follows Settings → Model Gateway default";
    QTest::newRow("gateway url") << "gateway:\n  enabled: true\n" << "Model gateway" << "base URL" << "from Settings";
    QTest::newRow("gateway key") << "gateway:\n  enabled: true\n" << "Model gateway" << "key" << "from Settings";
    // Both spellings of a variable reference, with and without braces, are shown as `$NAME`. A key
    // written out in the file is replaced by a remark, so the key itself does not appear in the
    // inspector.
    QTest::newRow("gateway key braces") << "gateway:\n  api_key: ${CORVANE_GATEWAY_API_KEY}\n" << "Model gateway" << "key"
                                        << "$CORVANE_GATEWAY_API_KEY";
    QTest::newRow("gateway key bare") << "gateway:\n  api_key: $CORVANE_GATEWAY_API_KEY\n" << "Model gateway" << "key"
                                      << "$CORVANE_GATEWAY_API_KEY";
    QTest::newRow("gateway key inline") << "gateway:\n  api_key: sk-123\n" << "Model gateway" << "key"
                                        << "inline (avoid — readable by agents)";
    QTest::newRow("push, no PR") << "git:\n  push: true\n  pull_request: off\n" << "Branch & PR" << "at hand-off" << "push to origin";
    QTest::newRow("push, draft") << "git:\n  push: true\n  pull_request: draft\n" << "Branch & PR" << "at hand-off"
                                 << "push to origin + draft pr";
    QTest::newRow("no git block note") << none << "Branch & PR" << "!"
                                       << "Add a `git:` block (push: true, pull_request: draft) to open PRs automatically.";
    // Any `git` block silences the note, even this one, which sets neither push nor pull_request.
    QTest::newRow("git block, no note") << "git:\n  save: true\n" << "Branch & PR" << "!" << "";
    // The doubled backslashes leave `\n` for YAML to decode inside its quotes. The command then
    // starts with an empty line and one of spaces, both skipped, and "make test" is the first line
    // with content.
    QTest::newRow("check's first line") << "verify:\n  checks:\n    - name: unit\n      run: \"\\n  \\nmake test\\nmake lint\"\n"
                                        << "Checks at hand-off" << "unit" << "make test";
    QTest::newRow("no checks") << none << "Checks at hand-off" << "checks" << "none: hand-offs go ahead on the agent's word";
    QTest::newRow("no signals") << none << "Schedules & watchers" << "signals" << "none: tasks come only from the tracker";
    // The text ends inside the `signals` block, so rows below can append further keys of that
    // block, indented by two spaces.
    const QString signalsYaml = "signals:\n  schedules:\n    - name: nightly\n      cron: \"0 9 * * 1-5\"\n      title: Sweep\n"
                                "  watch:\n    - name: ci\n      kind: github_actions\n      repo: acme/web\n      every: 10m\n"
                                "    - name: errors\n      kind: sentry\n      org: acme\n      project: web\n      every: 1h\n";
    QTest::newRow("schedule") << signalsYaml << "Schedules & watchers" << "nightly" << "Weekdays at 09:00";
    QTest::newRow("actions watch") << signalsYaml << "Schedules & watchers" << "ci" << "GitHub Actions · every 10m 00s";
    QTest::newRow("sentry watch") << signalsYaml << "Schedules & watchers" << "errors" << "Sentry · every 1h 00m";
    QTest::newRow("lands in") << signalsYaml << "Schedules & watchers" << "new tasks land in" << "Backlog";
    QTest::newRow("per day") << signalsYaml << "Schedules & watchers" << "at most per day" << "10";
    QTest::newRow("webhooks off") << signalsYaml << "Schedules & watchers" << "webhooks" << "off";
    // A secret written out in the file reads as "off", the same as none; the next row shows that a
    // variable reference turns the line on and is shown by name.
    QTest::newRow("webhooks inline") << signalsYaml + "  webhook_secret: hunter2\n" << "Schedules & watchers" << "webhooks" << "off";
    QTest::newRow("webhooks secret") << signalsYaml + "  webhook_secret: ${HOOK_SECRET}\n  state: Todo\n" << "Schedules & watchers"
                                     << "webhooks" << "secret $HOOK_SECRET";
    // Besides the `links` block this sets three top-level keys that end up on the same card.
    // Packages and services differ in which fields they carry, and their rows are worded
    // accordingly.
    const QString linksYaml = "links:\n  packages:\n"
                              "    - name: ui-kit\n      from: registry\n      registry: https://npm.acme.dev\n      token_env: NPM_TOKEN\n"
                              "    - name: proto\n      from: git\n      url: https://git.acme.dev/proto.git\n      ref: v2\n"
                              "    - name: core\n      from: source\n      project: Core\n"
                              "  services:\n    - name: api\n      env: API_URL\n      url: https://api.acme.dev\n"
                              "    - name: auth\n      env: AUTH_URL\n      project: Auth\n      ref: main\n"
                              "share_with: [Mobile, Docs]\naccept_tasks_from: [Core]\nlinked_tasks_state: Todo\n";
    QTest::newRow("registry package") << linksYaml << "Links" << "ui-kit" << "registry https://npm.acme.dev · token $NPM_TOKEN";
    QTest::newRow("git package") << linksYaml << "Links" << "proto" << "git https://git.acme.dev/proto.git @ v2";
    // No `ref` is given for this package, so the row says "its base branch"; the auth service
    // below names main and shows it.
    QTest::newRow("source package") << linksYaml << "Links" << "core" << "source of Core @ its base branch (read-only)";
    QTest::newRow("hosted service") << linksYaml << "Links" << "service api → $API_URL" << "https://api.acme.dev";
    QTest::newRow("project service") << linksYaml << "Links" << "service auth → $AUTH_URL" << "runs Auth @ main next to the agent";
    QTest::newRow("shared with") << linksYaml << "Links" << "shared with" << "Mobile, Docs";
    // One row is built from two keys: the projects in accept_tasks_from and the state in
    // linked_tasks_state.
    QTest::newRow("accepts from") << linksYaml << "Links" << "accepts tasks from" << "Core → Todo";
    QTest::newRow("link problems") << linksYaml << "Links" << "!" << "links: no project named nope";
    // The warning needs three things together: the Claude runner, bypassPermissions and no Docker.
    // The three rows after it change one of them at a time, and the card is then there without the
    // warning.
    QTest::newRow("high trust") << "claude:\n  permission_mode: bypassPermissions\n" << "Isolation" << "!"
                                << "High-trust: commands run on your computer without approval. Enable Docker for isolation.";
    QTest::newRow("high trust, docker") << "claude:\n  permission_mode: bypassPermissions\ndocker:\n  enabled: true\n" << "Isolation" << "!" << "";
    QTest::newRow("high trust, codex") << "claude:\n  permission_mode: bypassPermissions\nrunner:\n  kind: codex\n" << "Isolation" << "!" << "";
    QTest::newRow("other mode") << "claude:\n  permission_mode: acceptEdits\n" << "Isolation" << "!" << "";
}

void EditorLogicTest::inspectorRows()
{
    QFETCH(QString, yaml);
    QFETCH(QString, card);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QCOMPARE(cardValue(cardsFor(yaml), card, key), value);
}

void EditorLogicTest::inspectorCardsShown_data()
{
    QTest::addColumn<QString>("yaml");
    QTest::addColumn<QStringList>("titles");
    // These cards stand in this order for either runner. The comparison covers order as well as
    // presence: the runner's own card comes before them, and Links, when shown, goes between
    // Limits and Isolation.
    const QStringList common{"Model gateway", "Branch & PR", "Checks at hand-off", "Schedules & watchers", "Limits"};
    QTest::newRow("claude, no links") << QString() << QStringList{"Tracker", "Agents", "Claude Code"} + common + QStringList{"Isolation"};
    QTest::newRow("codex") << "runner:\n  kind: codex\n" << QStringList{"Tracker", "Agents", "Codex"} + common + QStringList{"Isolation"};
    // The links block alone decides: a state of linked tasks is no link, and problems then stay unlisted.
    QTest::newRow("only linked_tasks_state") << "linked_tasks_state: Todo\n"
                                             << QStringList{"Tracker", "Agents", "Claude Code"} + common + QStringList{"Isolation"};
    QTest::newRow("share_with") << "share_with: [Docs]\n"
                                << QStringList{"Tracker", "Agents", "Claude Code"} + common + QStringList{"Links", "Isolation"};
}

void EditorLogicTest::inspectorCardsShown()
{
    QFETCH(QString, yaml);
    QFETCH(QStringList, titles);
    QStringList shown;
    // A piece of YAML that no longer gives a config shows up here as an empty list of titles.
    for (const InspectorCard &card : cardsFor(yaml))
        shown.append(card.title);
    QCOMPARE(shown, titles);
}

PLINDOR_TEST_MAIN(EditorLogicTest)
#include "tst_editorlogic.moc"

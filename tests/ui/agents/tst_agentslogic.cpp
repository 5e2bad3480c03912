/*
 * Checks the functions that decide what the agents' views show: the detail and the lit rows, a
 * session's buttons, short texts, the checks badge and the cut of transcript bodies. No widget is
 * built; plain values go in and the results are compared. The table tests pair a _data function
 * with a body that fetches the columns by name and type, so a column must be changed in both.
 * Fixed run ids serve the selection table, and small builders make transcript items and
 * verification rounds.
 */
#include "support/TestMain.h"
#include "agent/ToolCallDisplay.h"
#include "model/Text.h"
#include "ui/agents/AgentsLogic.h"

#include <QTest>

using namespace corvane;

namespace {
using Ids = QList<QUuid>;
// Version 5 ids are hashed from a namespace and a name, so these are the same in each test run.
// The id gone is never put in a recent list; it stands for a run that has left the history.
const QUuid runA = QUuid::createUuidV5(QUuid(), QStringLiteral("a"));
const QUuid runB = QUuid::createUuidV5(QUuid(), QStringLiteral("b"));
const QUuid gone = QUuid::createUuidV5(QUuid(), QStringLiteral("gone"));

// Each item gets a fresh random id, so comparing ids later singles out one item even when kind and
// body are equal.
TranscriptItem item(TranscriptItem::Kind kind, const QString &body = {})
{
    return {QUuid::createUuid(), QDateTime::currentDateTimeUtc(), kind, QStringLiteral("t"), body};
}

// One inner list makes one round, oldest first, and each pair is a check's name and whether it
// passed. The third field is derived from the second, so the two can't disagree.
QList<VerificationRound> rounds(const QList<QList<std::pair<QString, bool>>> &all)
{
    QList<VerificationRound> list;
    for (const auto &results : all) {
        VerificationRound round;
        for (const auto &[name, passed] : results)
            round.results.append({name, passed, passed ? 0 : 1, false, 1.0, {}});
        list.append(round);
    }
    return list;
}
} // namespace

class AgentsLogicTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The expected detail is a kind and an index into that kind's list: session 1 is running[1],
    // pastRun 1 is recent[1]. The two flag lists need one entry for each running session and each
    // recent run, because the body reads them with at().
    void detailAndHighlight_data()
    {
        QTest::addColumn<QStringList>("running");
        QTest::addColumn<Ids>("recent");
        QTest::addColumn<std::optional<QString>>("focused");
        QTest::addColumn<std::optional<QUuid>>("selected");
        QTest::addColumn<DetailChoice>("detail");
        QTest::addColumn<QList<bool>>("runningRows");
        QTest::addColumn<QList<bool>>("recentRows");
        using K = DetailChoice::Kind;
        // QTest compares the type of each streamed value with its column's, so a bare std::nullopt
        // would not fit. These two carry the full optional types.
        const std::optional<QString> none;
        const std::optional<QUuid> noRun;
        QTest::newRow("nothing at all") << QStringList{} << Ids{} << none << noRun << DetailChoice{}
                                        << QList<bool>{} << QList<bool>{};
        // While neither focused nor selected is set, the default detail is also lit. The rows
        // below with a stale choice show the same fallback unlit.
        QTest::newRow("only history: the last ended, highlighted")
            << QStringList{} << Ids{runA, runB} << none << noRun << DetailChoice{K::pastRun, 0} << QList<bool>{}
            << QList<bool>{true, false};
        QTest::newRow("several running, no choice: the first")
            << QStringList{"x", "y"} << Ids{runA} << none << noRun << DetailChoice{K::session, 0}
            << QList<bool>{true, false} << QList<bool>{false};
        QTest::newRow("focus on the second")
            << QStringList{"x", "y"} << Ids{runA} << std::optional<QString>("y") << noRun
            << DetailChoice{K::session, 1} << QList<bool>{false, true} << QList<bool>{false};
        // A choice that no longer matches still counts as a choice: "ended" is not in the running
        // list, so x is shown, but x stays unlit because it isn't what was focused.
        QTest::newRow("focused session ended, another runs: first shown, none lit")
            << QStringList{"x"} << Ids{runA} << std::optional<QString>("ended") << noRun
            << DetailChoice{K::session, 0} << QList<bool>{false} << QList<bool>{false};
        QTest::newRow("focused session ended, nothing runs: first recent, none lit")
            << QStringList{} << Ids{runA, runB} << std::optional<QString>("ended") << noRun
            << DetailChoice{K::pastRun, 0} << QList<bool>{} << QList<bool>{false, false};
        QTest::newRow("picked run dropped out: falls back, none lit")
            << QStringList{"x"} << Ids{runA} << none << std::optional<QUuid>(gone) << DetailChoice{K::session, 0}
            << QList<bool>{false} << QList<bool>{false};
        // A picked run goes before running sessions: runB is recent[1], so the detail is pastRun 1
        // although x still runs, and x is not lit.
        QTest::newRow("picked run shown while sessions run")
            << QStringList{"x"} << Ids{runA, runB} << none << std::optional<QUuid>(runB)
            << DetailChoice{K::pastRun, 1} << QList<bool>{false} << QList<bool>{false, true};
    }
    void detailAndHighlight()
    {
        QFETCH(QStringList, running);
        QFETCH(Ids, recent);
        QFETCH(std::optional<QString>, focused);
        QFETCH(std::optional<QUuid>, selected);
        QFETCH(DetailChoice, detail);
        QFETCH(QList<bool>, runningRows);
        QFETCH(QList<bool>, recentRows);
        QCOMPARE(chooseDetail(running, recent, focused, selected), detail);
        for (int i = 0; i < running.size(); ++i)
            QCOMPARE(isEntrySelected(i, running, focused, selected), runningRows.at(i));
        // A recent run is lit by default only when nothing runs, so the function must be told
        // whether the running list is empty. With x and y running and no choice made, runA stays
        // unlit.
        for (int i = 0; i < recent.size(); ++i)
            QCOMPARE(isRunSelected(i, recent, running.isEmpty(), focused, selected), recentRows.at(i));
    }

    // The shown column holds the button names in their expected order, joined by spaces, so one
    // comparison covers both presence and order. An empty terminalHelp means that no terminal
    // button is expected.
    void sessionButtons_data()
    {
        QTest::addColumn<SessionFacts>("facts");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("terminalHelp");
        SessionFacts docker;
        docker.workspacePath = QStringLiteral("/w");
        docker.workspaceHasContent = true;
        QTest::newRow("docker with files") << docker << "reveal terminal editor rawLog stop"
                                           << "Shell in the task's Docker sandbox: inspect, or take over from the agent";
        // A copy of docker that keeps the workspace path but has no content. The reveal and editor
        // buttons go, which leaves three of the five.
        SessionFacts host = docker;
        host.provider = SandboxProvider::host;
        host.workspaceHasContent = false;
        QTest::newRow("host, empty folder: no reveal, help still says here")
            << host << "terminal rawLog stop"
            << "Shell in the task's workspace on this computer: inspect, or take over from the agent";
        // This copy keeps docker's path and content, yet reveal and editor are not expected: the
        // provider alone rules them out, since the files are in the sandbox.
        SessionFacts cloudflare = docker;
        cloudflare.provider = SandboxProvider::cloudflare;
        cloudflare.browserAvailable = true;
        cloudflare.previewURL = QUrl("http://127.0.0.1:5173/");
        QTest::newRow("cloudflare with browser and preview")
            << cloudflare << "browser preview terminal rawLog stop"
            << "The files are in the Cloudflare sandbox: open a shell there to inspect, or take over from the agent";
        // Built afresh and not copied from docker, so no local workspace is set. Between the two
        // server rows only remoteCanOperate changes; it takes away the terminal button and its
        // help, while stop stays.
        SessionFacts server;
        server.remote = true;
        server.remoteCanOperate = true;
        QTest::newRow("server run, may operate") << server << "terminal rawLog stop"
                                                 << "Shell in the task's sandbox on the server: inspect, or take over from the agent";
        server.remoteCanOperate = false;
        QTest::newRow("server run, may not operate") << server << "rawLog stop" << QString();
    }
    void sessionButtons()
    {
        QFETCH(SessionFacts, facts);
        QFETCH(QString, shown);
        QFETCH(QString, terminalHelp);
        // Indexed by the integer value of SessionButton::Action, so the order must follow that
        // enum. If an action is added or moved there without a change here, buttons get wrong
        // names or at() runs past the end.
        static const QStringList names{"browser", "preview", "reveal", "terminal", "editor", "rawLog", "stop"};
        QStringList got;
        QString help;
        // The namespace is needed because this slot has the same name and would hide the free
        // function inside the class.
        for (const SessionButton &button : corvane::sessionButtons(facts)) {
            got << names.at(int(button.action));
            if (button.action == SessionButton::Action::terminal)
                help = button.help;
        }
        QCOMPARE(got.join(' '), shown);
        QCOMPARE(help, terminalHelp);
    }

    void shortTexts()
    {
        // Without a known maximum the text falls back to 20, and turn 0 is shown as 1. Known
        // figures pass unchanged.
        QCOMPARE(turnText(0, std::nullopt), QStringLiteral("1 / 20"));
        QCOMPARE(turnText(3, 40), QStringLiteral("3 / 40"));
        QCOMPARE(blockedHostsTitle(1), QStringLiteral("The sandbox blocked 1 host"));
        QCOMPARE(blockedHostsTitle(2), QStringLiteral("The sandbox blocked 2 hosts"));
        QCOMPARE(screenshotsTitle(1), QStringLiteral("Browser checks · 1 screenshot"));
        QCOMPARE(screenshotsTitle(3), QStringLiteral("Browser checks · 3 screenshots"));
        QCOMPARE(remoteScreenshotHelp("a.png", true), QStringLiteral("a.png couldn't be loaded from the server"));
        QCOMPARE(outcomeLabel(RunRecord::Outcome::timedOut), QStringLiteral("timedOut"));
        QCOMPARE(sandboxOfRecord(QStringLiteral("cloudflare")), SandboxProvider::cloudflare);
        // The match is case-sensitive, so a capital letter is enough to give no provider.
        QCOMPARE(sandboxOfRecord(QStringLiteral("Docker")), std::nullopt);
        QVERIFY(pullRequestLink(QStringLiteral("https://example.test/pr/1")));
        QVERIFY(!pullRequestLink(QStringLiteral("not a url")));
        QVERIFY(!pullRequestLink(std::nullopt));
        RunRecord run;
        run.workspacePath = QUrl::fromLocalFile("/w");
        run.sandbox = QStringLiteral("cloudflare");
        // The folder depends on the sandbox as well as the flag: with the same path and true,
        // cloudflare hides it and docker shows it. The last check turns only the flag and the
        // folder goes again.
        QVERIFY(!pastRunShowsFolder(run, true));
        run.sandbox = QStringLiteral("docker");
        QVERIFY(pastRunShowsFolder(run, true));
        QVERIFY(!pastRunShowsFolder(run, false));
    }

    void hostChips()
    {
        const QStringList allow{"api.example.com"};
        QCOMPARE(hostChip("api.example.com", allow, {}), HostChip::allowed);
        QCOMPARE(hostChip("API.example.com", allow, {}), HostChip::allowButton); // exact match only
        // The third list allows a host as well, again by its exact spelling: the same host got the
        // button in the check before, when that list was empty.
        QCOMPARE(hostChip("API.example.com", allow, {"API.example.com"}), HostChip::allowed);
        // An entry with a path and a link-local address get no chip at all, not even the button an
        // ordinary host outside the list gets.
        QCOMPARE(hostChip("example.com/path", std::nullopt, {}), HostChip::none);
        QCOMPARE(hostChip("169.254.169.254", std::nullopt, {}), HostChip::none);
        QCOMPARE(allowHelp("a.test"), QStringLiteral("Add a.test to sandbox.network.allow in WORKFLOW.md"));
    }

    // A missing value and an empty list are separate inputs with one expected result. As soon as
    // there is a round, the figures come from the last one, and the rounds before it only count as
    // fix turns.
    void checks_data()
    {
        QTest::addColumn<std::optional<QList<VerificationRound>>>("rounds");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<int>("tone");
        QTest::addColumn<QString>("help");
        using T = ChecksBadgeFacts::Tone;
        const QString noChecks = "No checks ran (no verify: block, or no hand-off)";
        QTest::newRow("none") << std::optional<QList<VerificationRound>>() << "—" << "" << int(T::tertiary) << noChecks;
        QTest::newRow("empty") << std::optional(QList<VerificationRound>{}) << "—" << "" << int(T::tertiary) << noChecks;
        // One round with no results has no failure in it, so it counts as passed and shows 0/0 in
        // green, unlike a run with no round at all.
        QTest::newRow("round without results") << std::optional(rounds({{}})) << "0/0" << "checkmark.seal.fill"
                                               << int(T::green) << "Checks passed";
        // Two rounds mean one fix turn between them. The first round's lint failure leaves no
        // trace in the figure: the last round has one check, which passed, hence 1/1.
        QTest::newRow("passed after one fix") << std::optional(rounds({{{"lint", false}}, {{"lint", true}}}))
                                              << "1/1" << "checkmark.seal.fill" << int(T::green)
                                              << "Checks passed (after 1 fix turn)";
        // Three rounds make two fix turns. In the last round neither of two checks passed, hence
        // 0/2, and the help names them in the round's order.
        QTest::newRow("failing after two fixes")
            << std::optional(rounds({{{"lint", false}}, {{"lint", false}}, {{"lint", false}, {"test", false}}}))
            << "0/2" << "xmark.seal.fill" << int(T::red) << "Failing: lint, test (after 2 fix turns)";
    }
    void checks()
    {
        QFETCH(std::optional<QList<VerificationRound>>, rounds);
        QFETCH(QString, text);
        QFETCH(QString, symbol);
        QFETCH(int, tone);
        QFETCH(QString, help);
        const ChecksBadgeFacts facts = checksBadge(rounds);
        QCOMPARE(facts.text, text);
        QCOMPARE(facts.symbol, symbol);
        QCOMPARE(int(facts.tone), tone);
        QCOMPARE(facts.help, help);
    }

    // Limits count user-perceived characters: a flag or a family emoji is one, not four or more.
    void resultBodiesCountGraphemes_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<int>("shownGraphemes");
        QTest::addColumn<QString>("button");
        // Three people joined by zero-width joiners: eight UTF-16 units but one grapheme. Repeated
        // 400 times it is 3200 units long and must still pass uncut.
        const QString family = QString::fromUtf8("👨‍👩‍👧");
        QTest::newRow("400 whole") << QString(400, 'x') << false << 400 << QString();
        // The smallest body that is cut. The button gives the full count of 401, not the one
        // character left out.
        QTest::newRow("401 cut") << QString(401, 'x') << false << 400 << "Show all 401 characters";
        QTest::newRow("401 expanded") << QString(401, 'x') << true << 401 << "Show less";
        QTest::newRow("400 emoji whole") << family.repeated(400) << false << 400 << QString();
        QTest::newRow("1200 emoji, no grouping") << family.repeated(1200) << false << 400 << "Show all 1200 characters";
    }
    void resultBodiesCountGraphemes()
    {
        QFETCH(QString, body);
        QFETCH(bool, expanded);
        QFETCH(int, shownGraphemes);
        QFETCH(QString, button);
        const ResultBody shown = resultBody(body, expanded);
        QCOMPARE(text::graphemeCount(shown.text), shownGraphemes);
        // The count alone would accept a text whose end had been altered; this also requires the
        // shown part to be an unchanged beginning of the body.
        QVERIFY(body.startsWith(shown.text));
        // A missing button is compared as an empty string, which lets the table use a plain
        // QString column.
        QCOMPARE(shown.button.value_or(QString()), button);
    }

    void rowTexts()
    {
        // Only the double underscores separate the parts; the single ones inside the tool's name
        // must survive.
        QCOMPARE(toolCallTitle("mcp__roduvize__browser_sign_in"), QStringLiteral("roduvize · browser_sign_in"));
        QCOMPARE(toolCallSymbol(TranscriptItem::Kind::toolCall, "mcp__roduvize__browser_sign_in"),
                 toolSymbolName("mcp__roduvize__browser_sign_in")); // looked up by the unchanged title
        QCOMPARE(toolCallSymbol(TranscriptItem::Kind::hostTool, "Bash"), QStringLiteral("bolt.horizontal.circle.fill"));
        QCOMPARE(firstLine("one line"), QStringLiteral("one line"));
        // A leading newline makes the first line empty; the function doesn't go on to the next
        // line with text.
        QCOMPARE(firstLine("\nsecond"), QString());
        QCOMPARE(systemBodyText("a\nb"), QStringLiteral("a · b"));
        // A flag is two code points but one grapheme. Of 95 flags the preview keeps 90, where a
        // cut by code units would keep fewer and could split one.
        const QString flag = QString::fromUtf8("🇩🇪");
        QCOMPARE(userPreview(flag.repeated(95) + "\n"), flag.repeated(90));
        QCOMPARE(userPreview("a\nb"), QStringLiteral("a b"));
    }

    void visibleItemsAndTarget()
    {
        using K = TranscriptItem::Kind;
        // Two of the four items are hidden by default, thinking and the tool result. Each flag
        // brings back one of them, so either flag alone raises the count from 2 to 3.
        const QList<TranscriptItem> items{item(K::assistant), item(K::thinking), item(K::toolResult), item(K::toolError)};
        QCOMPARE(visibleItems(items, false, false).size(), 2); // assistant and the error stay
        QCOMPARE(visibleItems(items, true, false).size(), 3);
        QCOMPARE(visibleItems(items, false, true).size(), 3);
        // With no items the flag decides between no target and the tail. With items and the flag
        // off, the target is the last one in the filtered list, so it is a row that is on show.
        QCOMPARE(scrollTarget({}, false), ScrollTarget{});
        QCOMPARE(scrollTarget({}, true).kind, ScrollTarget::Kind::tail);
        const QList<TranscriptItem> visible = visibleItems(items, false, false);
        QCOMPARE(scrollTarget(visible, false), (ScrollTarget{ScrollTarget::Kind::item, visible.last().id}));
    }

    // The ids are passed as b, a, yet a is opened because it comes first in the history. An id
    // that matches no record gives no run, so callers must check the result before using it.
    void runToOpenFollowsHistoryOrder()
    {
        RunRecord a, b;
        QCOMPARE(runToOpen({a, b}, {b.id, a.id})->id, a.id);
        QCOMPARE(runToOpen({a, b}, {b.id})->id, b.id);
        QVERIFY(!runToOpen({a, b}, {QUuid::createUuid()}));
    }
};

PLINDOR_TEST_MAIN(AgentsLogicTest)
#include "tst_agentslogic.moc"

/*
 * Checks the decision functions behind a project's page by calling them with plain values and
 * comparing what comes back; no widget is created here. Small builders at the top make issues,
 * links between tasks and keyed lists with fixed defaults, so that a test names just what matters
 * to it. Table-driven tests split in two: a function ending in _data fills rows, and Qt Test runs
 * the function of the same name without that ending once per row. Where several reasons compete,
 * the inputs set more than one at a time, so the expected answer also pins which reason wins.
 */
#include "support/TestMain.h"
#include "ui/project/ProjectLogic.h"
#include "ui/shell/Theme.h"

#include <QTest>
#include <QUuid>

using namespace corvane;

namespace {
// The identifier is the id in upper case, so "a" and "A" name the same issue in different ways;
// the search and drop tests rely on telling the two apart. Every issue starts dispatchable and,
// unless told otherwise, has the title "Task" and no priority.
Issue issue(const QString &id, const QString &state, std::optional<qint64> priority = std::nullopt,
            QStringList labels = {}, const QString &title = QStringLiteral("Task"))
{
    Issue i;
    i.id = id;
    i.identifier = id.toUpper();
    i.title = title;
    i.state = state;
    i.priority = priority;
    i.labels = labels;
    i.dispatchable = true;
    return i;
}

// Reduces issues to their ids in the order given, so one comparison checks both which issues came
// back and how they were sorted.
QStringList ids(const QList<Issue> &issues)
{
    QStringList out;
    for (const Issue &i : issues)
        out << i.id;
    return out;
}

// A state of nullopt stands for a linked task whose state is not known, which the waiting tooltip
// shows as "?".
LinkedTaskRecord waitOn(const QString &project, const QString &identifier, std::optional<QString> state)
{
    LinkedTaskRecord r;
    r.toProject = project;
    r.toIdentifier = identifier;
    r.lastState = state;
    r.wait = true;
    return r;
}
// A list written "A=1 B=2": each entry's id follows from its name, so "A=1" and "A=5" are one
// entry with two values.
struct Keyed
{
    // Identifies the entry across lists. The comparison below covers the value as well, so two
    // entries with one id and different values are unequal.
    QUuid id;
    QString value;
    friend bool operator==(const Keyed &, const Keyed &) = default;
};
// A name-based UUID is the same for the same name on each call, so lists built separately share
// ids. "A=1" takes its id from "A" and keeps the whole "A=1" as its value. Empty text gives an
// empty list, because empty parts are skipped.
QList<Keyed> keyed(const QString &text)
{
    QList<Keyed> out;
    for (const QString &pair : text.split(' ', Qt::SkipEmptyParts))
        out.append({QUuid::createUuidV5(QUuid(), pair.section('=', 0, 0)), pair});
    return out;
}
} // namespace

// Lets addColumn and QFETCH carry these structs as test data. The macro has to stand at global
// scope, outside the unnamed namespace above.
Q_DECLARE_METATYPE(BannerFacts)
Q_DECLARE_METATYPE(IssueMenuFacts)

class ProjectLogicTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Together the rows pin an order: keyring, then the preflight error, the automatic pause, the
    // budget and last the tracker; the workflow's errors come below the keyring and above the
    // tracker. The facts are filled by position and several neighbours have the same type, so
    // reordering the fields of BannerFacts could shift values without a compile error.
    void bannerTakesTheFirstReason_data()
    {
        QTest::addColumn<BannerFacts>("facts");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("action");
        const std::optional<QString> tracker = QStringLiteral("tracker_request: 502");
        // Two errors give one message with a line for each: "a" and "b" become "a\nb".
        QTest::newRow("config errors hide the tracker error")
            << BannerFacts{{"a", "b"}, std::nullopt, std::nullopt, std::nullopt, tracker}
            << "Workflow needs attention — dispatch is blocked" << "a\nb" << "Open Workflow";
        // "x" and "y" are fillers for the two reasons that follow the preflight error; if either
        // showed up in the banner, the order would be broken.
        QTest::newRow("missing image") << BannerFacts{{}, "agent_image_missing: corvane-agent", "x", "y", tracker}
                                       << "Dispatch paused — build the agent image"
                                       << "agent_image_missing: corvane-agent" << "Open Sandboxes";
        // An empty string is still a preflight error, unlike nullopt. The banner must appear with
        // an empty message instead of falling through to "x".
        QTest::newRow("other preflight, empty text counts") << BannerFacts{{}, "", "x", "y", tracker}
                                                            << "Dispatch paused — fix the agent environment" << ""
                                                            << "Open Settings";
        // The same error leads to different buttons: the sixth fact, false for a local project and
        // true for one on a server, decides between Open Sandboxes and Open Settings.
        const QString docker = QStringLiteral("docker_unavailable: Docker is not running.");
        QTest::newRow("docker down, local") << BannerFacts{{}, docker, {}, {}, {}, false}
                                            << "Dispatch paused — fix the agent environment" << docker << "Open Sandboxes";
        QTest::newRow("docker down, on a server") << BannerFacts{{}, docker, {}, {}, {}, true}
                                                  << "Dispatch paused — fix the agent environment" << docker
                                                  << "Open Settings";
        // The switch that lets a project without a sandbox run is in Edit Project, not Settings.
        const QString policy = QStringLiteral("sandbox_policy: agents must run in a sandbox here");
        QTest::newRow("no sandbox allowed, local") << BannerFacts{{}, policy, {}, {}, {}, false}
                                                   << "Dispatch paused — fix the agent environment" << policy
                                                   << "Edit Project…";
        QTest::newRow("no sandbox allowed, on a server") << BannerFacts{{}, policy, {}, {}, {}, true}
                                                         << "Dispatch paused — fix the agent environment" << policy
                                                         << "Open Settings";
        // A ledger or the settings that did not read hold dispatch over the auto pause and the
        // budget they would have shown; Retry polls at once, which reads the file again.
        const QString ledger = QStringLiteral("store_unreadable: /h/guardrails.json could not be read (Not a directory).");
        QTest::newRow("ledger unread") << BannerFacts{{}, ledger, "5 failures", "limit $5", tracker}
                                       << "Dispatch paused — a saved file cannot be read" << ledger << "Retry";
        const QString settings = QStringLiteral("settings_unreadable: The settings file /c/Plindor.json could not be read.");
        QTest::newRow("settings unread, on a server") << BannerFacts{{}, settings, {}, {}, {}, true}
                                                      << "Dispatch paused — a saved file cannot be read" << settings
                                                      << "Retry";
        // A keyring not read at the start holds dispatch over everything, the workflow's errors
        // included (a `$VAR` it holds reads as missing); its Unlock asks for the keyring.
        const QString keyring = QStringLiteral("keyring_locked: the keys and variables stored in it are not read yet.");
        // Here the keyring text is the seventh fact and competes with a workflow error, an unread
        // ledger and the tracker. In the next row the same text arrives as the preflight error and
        // must give the same banner.
        QTest::newRow("keyring not read") << BannerFacts{{"tracker.api_key is missing"}, ledger, {}, {}, tracker, false, keyring}
                                          << "The keyring is locked: Plindor cannot read your keys." << keyring << "Unlock";
        QTest::newRow("keyring not read, from the preflight") << BannerFacts{{}, keyring, {}, {}, {}}
                                                              << "The keyring is locked: Plindor cannot read your keys."
                                                              << keyring << "Unlock";
        QTest::newRow("auto pause") << BannerFacts{{}, std::nullopt, "5 failures", "y", tracker}
                                    << "Project paused automatically — too many failures in a row" << "5 failures"
                                    << "Resume";
        QTest::newRow("budget") << BannerFacts{{}, std::nullopt, std::nullopt, "limit $5", tracker}
                                << "Budget reached — no new work today" << "limit $5" << "Open Workflow";
        QTest::newRow("tracker") << BannerFacts{{}, std::nullopt, std::nullopt, std::nullopt, tracker}
                                 << "Tracker unavailable" << *tracker << "Retry";
        // An empty title is this table's sign for "no banner at all"; the test function reads it
        // that way.
        QTest::newRow("none") << BannerFacts{} << QString() << QString() << QString();
    }
    void bannerTakesTheFirstReason()
    {
        QFETCH(BannerFacts, facts);
        QFETCH(QString, title);
        const auto banner = dispatchBanner(facts);
        // Checked before the banner is read. A failed QCOMPARE leaves the function, so a missing
        // banner that was expected is never dereferenced below.
        QCOMPARE(banner.has_value(), !title.isEmpty());
        if (!banner)
            return;
        QCOMPARE(banner->title, title);
        // QTEST fetches the expected value from the named column itself, which is why message and
        // action have no QFETCH above.
        QTEST(banner->message, "message");
        QTEST(banner->actionTitle, "action");
    }

    void parkedListAndHeading()
    {
        GuardrailLedger ledger;
        // A fixed time keeps the order independent of the clock. The three entries lie at t, t+60
        // and t-60 seconds, so newest first is A-2, A-1, A-3, which is neither the order of the
        // keys nor its reverse.
        const QDateTime t = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
        ledger.parked.insert("a", {"a", "A-1", "r", t, 3, 0});
        ledger.parked.insert("b", {"b", "A-2", "r", t.addSecs(60), 3, 0.004});
        ledger.parked.insert("c", {"c", "A-3", "r", t.addSecs(-60), 3, 0});
        QStringList order;
        for (const ParkedIssue &p : parkedNewestFirst(ledger))
            order << p.identifier;
        QCOMPARE(order, (QStringList{"A-2", "A-1", "A-3"}));
        QCOMPARE(parkedHeading(1), "1 task stopped retrying");
        QCOMPARE(parkedHeading(3), "3 tasks stopped retrying");
    }

    void headerDecisions()
    {
        // Without a configured limit the running figure reads "2/0". The order of the four figures
        // matters too, as the next check takes Spend by its index, 3.
        QCOMPARE(headerStats(2, std::nullopt, 0, 1500, 0),
                 (QList<MiniStatSpec>{{"Running", "2/0"}, {"Retrying", "0"}, {"Tokens", "1.5k"}, {"Spend", "$0.00"}}));
        // A cost that is above zero but below a cent reads "<$0.01", so it can be told from the
        // "$0.00" of no spending.
        QCOMPARE(headerStats(1, 4, 3, 1'000'000, 0.004).at(3).value, "<$0.01");

        const auto at = std::optional<QDateTime>(QDateTime::currentDateTimeUtc());
        // The countdown needs both a running service and a known time. The loop below keeps the
        // time set, so there the status alone must hide it.
        QVERIFY(showsNextPoll(ServiceStatus::running(), at));
        QVERIFY(!showsNextPoll(ServiceStatus::running(), std::nullopt));
        for (const ServiceStatus &s : {ServiceStatus::paused(), ServiceStatus::starting(), ServiceStatus::stopped(),
                                       ServiceStatus::failed("x")})
            QVERIFY(!showsNextPoll(s, at));

        // The pill shows a fixed word, not the failure's own text "boom".
        QCOMPARE(statusPill(ServiceStatus::failed("boom"), false).text, "Error");
        // Pulsing needs the running status and the flag together; the next two checks take away
        // one of them at a time.
        QVERIFY(statusPill(ServiceStatus::running(), true).pulsing);
        QVERIFY(!statusPill(ServiceStatus::running(), false).pulsing);
        QVERIFY(!statusPill(ServiceStatus::paused(), true).pulsing);

        // With the first flag set, a false second flag removes the controls altogether. With the
        // first flag clear, as in the third check, a false second flag still leaves Start.
        QCOMPARE(headerControls(true, false, true), HeaderControls::none);
        QCOMPARE(headerControls(true, true, true), HeaderControls::pauseAndStop);
        QCOMPARE(headerControls(false, false, false), HeaderControls::start);
        QCOMPARE(pauseButton(true).toolTip, "Resume dispatching");
        QCOMPARE(pauseButton(false).symbol, "pause.fill");
        QCOMPARE(issueCountText(1), "1 issue");
        QCOMPARE(issueCountText(0), "0 issues");
        // Just the exact lower-case words "agent" and "you" are turned into labels; other authors
        // pass through unchanged.
        QCOMPARE(commentAuthorLabel("agent"), "Agent");
        QCOMPARE(commentAuthorLabel("you"), "You");
        QCOMPARE(commentAuthorLabel("Agent"), "Agent"); // a tracker's own author, as written
        QCOMPARE(commentAuthorLabel("octocat"), "octocat");
    }

    void columnsAppendUnconfiguredStatesOnce()
    {
        const QList<Issue> issues{issue("1", " todo "), issue("2", "Review"), issue("3", "Review"),
                                  issue("4", "review"), issue("5", "Done")};
        QCOMPARE(boardColumnNames({"Todo", "Done"}, issues), (QStringList{"Todo", "Done", "Review", "review"}));
        // With nothing configured, the columns come from the issues alone.
        QCOMPARE(boardColumnNames({}, {issue("1", "Todo")}), QStringList{"Todo"});
        // The configured spelling wins for the issue that differs only in case and spaces.
        QCOMPARE(ids(columnCards(issues, "Todo")), QStringList{"1"});
    }

    void boardColumnsFitTheWidth()
    {
        // Draws the result as one character per column, "#" for open and "|" for folded, so a
        // whole board can be compared and read at a glance.
        const auto folded = [](const BoardFit &fit) {
            QString marks;
            for (bool f : fit.folded)
                marks += f ? QLatin1Char('|') : QLatin1Char('#');
            return marks;
        };
        // Backlog, Todo, In Progress, Human Review, Done, Canceled, by their number of issues.
        const auto board = [](QList<qsizetype> cards) {
            // Builds columns from their issue counts with none pinned; the pinned cases below set
            // that flag afterwards.
            QList<BoardColumnFacts> columns;
            for (qsizetype count : cards)
                columns.append({count, false});
            return columns;
        };
        // A wide window: every column open and as wide as a column gets.
        BoardFit wide = fitBoardColumns(3000, board({1, 1, 0, 0, 0, 0}));
        QCOMPARE(folded(wide), "######");
        QCOMPARE(wide.columnWidth, boardColumnMaxWidth);
        // The default window (about 1047 points beside the sidebar): empty columns fold, from the
        // last, until the rest fit; the rest share the room.
        QCOMPARE(folded(fitBoardColumns(1047, board({0, 2, 0, 0, 0, 0}))), "###|||");
        // With less room, In Progress folds as well. Backlog is just as empty but stays open,
        // since folding starts from the right and stops as soon as the rest fit.
        QCOMPARE(folded(fitBoardColumns(900, board({0, 2, 0, 0, 0, 0}))), "##||||");
        const BoardFit some = fitBoardColumns(1047, board({2, 0, 1, 0, 3, 0}));
        QCOMPARE(folded(some), "#|#|#|");
        // Adds up the whole board: three open columns, three folded strips, the five gaps between
        // six columns and the two side margins must not exceed the 1047 available.
        QVERIFY(3 * some.columnWidth + 3 * boardStripWidth + 5 * boardColumnSpacing + 2 * boardSideMargin <= 1047);
        // A column that holds issues never folds, however narrow: the board scrolls instead.
        const BoardFit busy = fitBoardColumns(1047, board({5, 3, 2, 4, 30, 1}));
        QCOMPARE(folded(busy), "######");
        QCOMPARE(busy.columnWidth, boardColumnMinWidth);
        // The two columns with issues stay open even at 600, and all the empty ones give way.
        QCOMPARE(folded(fitBoardColumns(600, board({2, 0, 0, 0, 1, 0}))), "#|||#|");
        // A column the user opened stays open, and opening it folds no column with issues.
        QList<BoardColumnFacts> pinned = board({2, 0, 0, 0, 0, 0});
        // Index 4 is Done, which is empty and would otherwise be among the first to fold. It stays
        // open while Canceled, Human Review and In Progress fold around it.
        pinned[4].pinned = true;
        QCOMPARE(folded(fitBoardColumns(1047, pinned)), "##||#|");
        pinned = board({2, 1, 0, 0, 0, 0});
        // Canceled, the last column, would fold first if it were not pinned. At 700 it stays open
        // beside the two columns that hold issues.
        pinned[5].pinned = true;
        QCOMPARE(folded(fitBoardColumns(700, pinned)), "##|||#");
        QVERIFY(fitBoardColumns(1000, {}).folded.isEmpty());
    }

    void filterAndOrder_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("spaces show all") << "   " << QStringList{"a", "b", "c"};
        QTest::newRow("title, any case") << " LOGIN " << QStringList{"a"};
        // No title, label or state in the list contains a "c", so the match can come from the
        // identifier "C" alone, which also shows that case is ignored there.
        QTest::newRow("identifier") << "c" << QStringList{"c"};
        QTest::newRow("label as stored") << "ui" << QStringList{"b"};
    }
    void filterAndOrder()
    {
        QFETCH(QString, search);
        const QList<Issue> issues{issue("a", "Todo", 3, {}, "Fix Login"), issue("b", "Todo", std::nullopt, {"ui"}),
                                  issue("c", "Todo", 1)};
        QTEST(ids(filterIssues(issues, search)), "expected");
        // Priority 1…4 first, absent last.
        QCOMPARE(ids(columnCards(issues, "todo")), (QStringList{"c", "a", "b"}));
    }

    // Refused and ignored are separate outcomes: a read-only board or an empty drag is refused,
    // while text that names no issue, or a drop on the issue's own column, is ignored.
    void dropDecisions_data()
    {
        QTest::addColumn<bool>("canEdit");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("column");
        // The outcome travels as an int, so the enum needs no metatype declaration of its own.
        QTest::addColumn<int>("outcome");
        using O = DropDecision::Outcome;
        QTest::newRow("read-only") << false << QStringList{"a"} << "Done" << int(O::refused);
        QTest::newRow("no item") << true << QStringList{} << "Done" << int(O::refused);
        QTest::newRow("foreign text") << true << QStringList{"hello"} << "Done" << int(O::ignored);
        QTest::newRow("identifier is not the id") << true << QStringList{"A"} << "Done" << int(O::ignored);
        QTest::newRow("own column, other spelling") << true << QStringList{"a"} << " TODO" << int(O::ignored);
        // Both ids exist on the board, so "b" could be moved too; the result must still be "a",
        // which the test function checks.
        QTest::newRow("first item only") << true << QStringList{"a", "b"} << "Done" << int(O::move);
    }
    void dropDecisions()
    {
        QFETCH(bool, canEdit);
        QFETCH(QStringList, items);
        QFETCH(QString, column);
        const auto d = dropDecision(canEdit, items, {issue("a", "Todo"), issue("b", "Review")}, column);
        QTEST(int(d.outcome), "outcome");
        if (d.outcome == DropDecision::Outcome::move)
            QCOMPARE(d.issue.id, "a");
        // Leaving the column a drag came from never clears the one it entered.
        QCOMPARE(dropTargetAfterLeave(QString("Done"), "Todo"), std::optional<QString>("Done"));
        // The first argument is the highlighted column and the second the one being left. When
        // they are the same, the highlight goes.
        QCOMPARE(dropTargetAfterLeave(QString("Done"), "Done"), std::nullopt);
    }

    // Starts with all the facts set and removes the winner at each step, which shows the next one
    // in line: agent, parked, retry, waits, then blocked or nothing.
    void cardBadgeOrder()
    {
        using K = CardBadge::Kind;
        const ParkedIssue parked{"a", "A", "too many failures", {}, 3, 0};
        const RetryEntry retry{"a", "A", 2, QDateTime::currentDateTimeUtc(), {}, true, {}};
        const QList<LinkedTaskRecord> waits{waitOn("Web", "W-1", "Todo"), waitOn("Api", "P-2", std::nullopt)};
        QCOMPARE(cardBadge({true, parked, retry, waits, false}).kind, K::agent);
        const CardBadge p = cardBadge({false, parked, retry, waits, false});
        QCOMPARE(p.kind, K::parked);
        QCOMPARE(p.toolTip, "too many failures");
        const CardBadge r = cardBadge({false, std::nullopt, retry, waits, false});
        QCOMPARE(r.kind, K::retry);
        QCOMPARE(r.color, Theme::brandSky());
        const CardBadge w = cardBadge({false, std::nullopt, std::nullopt, waits, false});
        QCOMPARE(w.toolTip, "Waiting on Web W-1 (Todo), Api P-2 (?)");
        // Whether the list is present decides, not its length: an empty list still gives the
        // waiting text, with nothing after the prefix, even though the last flag is true. Passing
        // nullopt moves on to that flag.
        QCOMPARE(cardBadge({false, std::nullopt, std::nullopt, QList<LinkedTaskRecord>{}, true}).toolTip, "Waiting on ");
        const CardBadge l = cardBadge({false, std::nullopt, std::nullopt, std::nullopt, false});
        QCOMPARE(l.toolTip, "Blocked / not dispatchable");
        QCOMPARE(cardBadge({false, std::nullopt, std::nullopt, std::nullopt, true}).kind, K::none);
        // Gives one text per link and, unlike the tooltip, leaves out the state.
        QCOMPARE(waitPillTexts(waits), (QStringList{"waits on Web W-1", "waits on Api P-2"}));
    }

    void cardTexts()
    {
        QCOMPARE(cardStatusText(QString("Reading files"), RunPhase::streamingTurn), "Reading files");
        // An empty status text is still a text, so it is shown as it is. Just nullopt, as in the
        // next check, falls back to words for the run's phase.
        QCOMPARE(cardStatusText(QString(""), RunPhase::streamingTurn), "");
        QCOMPARE(cardStatusText(std::nullopt, RunPhase::verifying), "Running checks");
        // Turn 0 already reads "T1", the same as turn 1, so a card never shows "T0".
        QCOMPARE(turnText(0), "T1");
        QCOMPARE(turnText(1), "T1");
        QCOMPARE(turnText(2), "T2");
        // At most three labels are shown and the rest are counted: 5 - 3 = 2 gives "+2". Exactly
        // three labels leave that text empty, and a blocker count of 0 leaves blockers unset.
        const LabelsRow five = labelsRow({"a", "b", "c", "d", "e"}, 0);
        QCOMPARE(five.shown.size(), 3);
        QCOMPARE(five.more, "+2");
        QVERIFY(!five.blockers);
        QCOMPARE(labelsRow({"a", "b", "c"}, 0).more, QString());
        // Blockers alone are enough to show the row; it disappears when there are neither labels
        // nor blockers.
        const LabelsRow blockersOnly = labelsRow({}, 2);
        QVERIFY(blockersOnly.visible());
        QCOMPARE(*blockersOnly.blockers, "blocked by 2");
        QVERIFY(!labelsRow({}, 0).visible());
        QCOMPARE(labelColor("ui"), labelColor(QString("ui")));
    }

    void menuItems_data()
    {
        QTest::addColumn<IssueMenuFacts>("facts");
        QTest::addColumn<QStringList>("titles");
        // Both flags are set and the menu must not offer Stop Agent. Copy Identifier remains, as
        // it does in all the rows of this table.
        IssueMenuFacts parkedRunning;
        parkedRunning.parked = parkedRunning.running = true;
        QTest::newRow("parked wins over running") << parkedRunning << QStringList{"Resume Retries", "Copy Identifier"};
        IssueMenuFacts dispatchable;
        dispatchable.canEditBoard = dispatchable.statusRunning = dispatchable.hasConfig = dispatchable.activeState = true;
        dispatchable.localBoard = dispatchable.hasUrl = true;
        QTest::newRow("idle, active, local board")
            << dispatchable << QStringList{"Move to", "Dispatch Now", "Open in Tracker", "Copy Identifier", "Delete Issue"};
        // Differs from the row above in two flags and loses two entries: Dispatch Now goes with
        // statusRunning and Open in Tracker with hasUrl.
        IssueMenuFacts stopped = dispatchable;
        stopped.statusRunning = false;
        stopped.hasUrl = false;
        QTest::newRow("stopped project, no url") << stopped << QStringList{"Move to", "Copy Identifier", "Delete Issue"};
        IssueMenuFacts ws;
        ws.workspaceExists = true;
        ws.hasWaits = true;
        QTest::newRow("workspace holding nothing")
            << ws << QStringList{"Stop Waiting on Linked Tasks", "Copy Identifier", "Open Terminal in Sandbox…"};
        // A row keeps its own copy of the facts, so changing ws here leaves the previous row as it
        // was. Contents add Reveal Workspace; the terminal entry needs just the workspace itself.
        ws.workspaceHasContents = true;
        QTest::newRow("workspace with files") << ws
                                              << QStringList{"Stop Waiting on Linked Tasks", "Copy Identifier",
                                                             "Reveal Workspace", "Open Terminal in Sandbox…"};
        IssueMenuFacts remote;
        // localBoard is set, yet Delete Issue is not expected: that flag alone does not offer it.
        remote.remote = remote.remoteCanOperate = remote.localBoard = remote.running = true;
        QTest::newRow("server project")
            << remote << QStringList{"Stop Agent", "Copy Identifier", "Open Terminal in Sandbox on the Server…"};
        remote.remoteCanOperate = false;
        QTest::newRow("server project, viewer") << remote << QStringList{"Stop Agent", "Copy Identifier"};
    }
    // A three-way merge: "current" is what the store holds now, "read" what it held when editing
    // began, and "edited" the user's result. Comparing edited with read finds the user's own
    // changes, and just those are applied to current.
    void withEditsKeepsWhatOthersStored_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("read");
        QTest::addColumn<QString>("edited");
        QTest::addColumn<QString>("stored");
        QTest::newRow("added elsewhere stays") << "A=1 W=9" << "A=1" << "A=1" << "A=1 W=9";
        QTest::newRow("removed here goes") << "A=1 W=9" << "A=1" << "" << "W=9";
        QTest::newRow("changed here wins") << "A=5" << "A=1" << "A=2" << "A=2";
        // A is 1 in both read and edited, so the user did not touch it and the store's newer 5
        // stays. B went from 2 to 3 here, so 3 replaces the store's 2.
        QTest::newRow("left alone here keeps the store's") << "A=5 B=2" << "A=1 B=2" << "A=1 B=3" << "A=5 B=3";
        // The edited list has B first, but the result keeps the store's order for A and W and
        // appends B.
        QTest::newRow("added here goes last") << "A=1 W=9" << "A=1" << "B=2 A=1" << "A=1 W=9 B=2";
        // An entry deleted elsewhere comes back if the user changed it, so the edit is not lost.
        QTest::newRow("removed elsewhere, changed here") << "" << "A=1" << "A=2" << "A=2";
    }
    void withEditsKeepsWhatOthersStored()
    {
        QFETCH(QString, current);
        QFETCH(QString, read);
        QFETCH(QString, edited);
        QFETCH(QString, stored);
        // List equality also compares positions, so this checks the merged order as well as the
        // values.
        QCOMPARE(withEdits(keyed(current), keyed(read), keyed(edited)), keyed(stored));
    }

    void menuItems()
    {
        QFETCH(IssueMenuFacts, facts);
        QStringList titles;
        // The menu is compared by its titles, so the rows pin the wording and the order of the
        // entries together.
        for (IssueMenuItem item : issueMenuItems(facts))
            titles << issueMenuTitle(item);
        QTEST(titles, "titles");
    }
};

// Supplies the program's main function for this class. The moc include that follows is needed
// because the Q_OBJECT class is defined in a .cpp file and not in a header.
PLINDOR_TEST_MAIN(ProjectLogicTest)
#include "tst_projectlogic.moc"

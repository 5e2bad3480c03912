/*
 * Checks the plain functions behind the dashboard: the texts, colours, symbols, sort orders, chart
 * bounds and log filters that its cards and rows show. Each test builds its facts in code, calls a
 * function and compares the returned value, so no widget is made and no service is started. Where
 * one rule has many cases, a `_data` slot fills a table and the slot of the same name runs once
 * for each row. The tests share no mutable state: what they have in common is the fixed time `t0`
 * and two small builders, so they can be reordered or run alone.
 */
#include "ui/dashboard/DashboardLogic.h"
#include "ui/shell/Theme.h"
#include "workflow/ServiceConfig.h"

#include "support/TestMain.h"

#include <QTest>

using namespace corvane;
using namespace corvane::Dashboard;

namespace {

// A fixed UTC instant keeps ordering and spans independent of the clock. Tests that care about the
// displayed time convert it to local time themselves.
const QDateTime t0(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);

// Every record starts at `t0` and differs in its end, so an order seen in a test can come from
// `endedAt` but not from `startedAt`.
RunRecord run(const QString &identifier, int endedMinute)
{
    RunRecord r;
    r.identifier = identifier;
    r.startedAt = t0;
    r.endedAt = t0.addSecs(60 * endedMinute);
    return r;
}

// Entries get a fresh id but share one timestamp, so a filter test sees the order in which the
// list was written, not an order by time.
LogEntry logLine(LogLevel level, const QString &project, const QString &message)
{
    return LogEntry{QUuid::createUuid(), t0, level, project, message};
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order of
// declaration. It calls a `_data` slot for its table and does not count it as a test.
class DashboardLogicTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void headerTexts()
    {
        // The pairs sit on both sides of each change: 11 is still morning and 12 is afternoon, 17
        // is still afternoon and 18 is evening. Hours 0 and 23 cover the ends of the day, so
        // midnight already greets with morning.
        QCOMPARE(greeting(0), "Good morning");
        QCOMPARE(greeting(11), "Good morning");
        QCOMPARE(greeting(12), "Good afternoon");
        QCOMPARE(greeting(17), "Good afternoon");
        QCOMPARE(greeting(18), "Good evening");
        QCOMPARE(greeting(23), "Good evening");
    }

    void summarySentence_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<int>("running");
        QTest::addColumn<int>("projects");
        QTest::addColumn<int>("active");
        QTest::addColumn<QString>("expected");
        // The missing local project decides first: three running agents would otherwise give the
        // "3 agents working" sentence.
        QTest::newRow("no local project, server agents running")
            << false << 3 << 1 << 0 << "Orchestrate autonomous Claude Code agents across your repositories.";
        QTest::newRow("one agent") << true << 1 << 1 << 1 << "1 agent working across 1 project.";
        QTest::newRow("three in two") << true << 3 << 2 << 0 << "3 agents working across 2 projects.";
        // With no agent running, the active count picks the sentence and its plural: 1 or 2 gives
        // "All quiet", 0 gives "stopped".
        QTest::newRow("quiet one") << true << 0 << 0 << 1 << "All quiet — watching 1 project for work.";
        QTest::newRow("quiet two") << true << 0 << 0 << 2 << "All quiet — watching 2 projects for work.";
        QTest::newRow("stopped") << true << 0 << 0 << 0
                                 << "Orchestrators are stopped. Start a project to begin dispatching work.";
    }
    void summarySentence()
    {
        QFETCH(bool, local);
        QFETCH(int, running);
        QFETCH(int, projects);
        QFETCH(int, active);
        QFETCH(QString, expected);
        // The braces fill the facts by position. `running`, `projects` and `active` are neighbours
        // of one type, so a swap would compile and show up only in the texts.
        QCOMPARE(summary({local, running, projects, active}), expected);
    }

    void successRate_data()
    {
        QTest::addColumn<int>("succeeded");
        QTest::addColumn<int>("failed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("two of three") << 2 << 1 << "67% success";
        // 1 of 8 is 12.5%, which must become 13. Rounding half to even would give 12.
        QTest::newRow("half rounds away from zero") << 1 << 7 << "13% success";
        // The helper slot still sets `runs` to 3 here, so the text depends on there being no
        // success or failure, not on there being no run.
        QTest::newRow("only canceled") << 0 << 0 << "no runs yet";
        QTest::newRow("all") << 4 << 0 << "100% success";
    }
    void successRate()
    {
        QFETCH(int, succeeded);
        QFETCH(int, failed);
        LifetimeStats lifetime;
        // Three extra runs that neither succeeded nor failed must stay out of the divisor. With 2
        // succeeded and 1 failed, 2 of 3 gives 67%, while 2 of all 6 would give 33%.
        lifetime.runs = succeeded + failed + 3;
        lifetime.succeeded = succeeded;
        lifetime.failed = failed;
        // `QTEST` looks up the "expected" column of the current row by itself, which is why that
        // column is not fetched above.
        QTEST(successRateText(lifetime), "expected");
    }

    void tilesShowTheirValuesAndFootnotes()
    {
        TileFacts facts;
        facts.runningCount = 2;
        facts.retryCount = 1;
        // The values are picked to pass through the formatters: 12345 tokens shorten to 12.3k, a
        // cost under a cent becomes <$0.01 instead of $0.00, 65 seconds pad to 1m 05s and 3720
        // seconds to 1h 02m.
        facts.totalTokens = 12345;
        facts.totalCostUSD = 0.004;
        facts.totalAgentSeconds = 65;
        facts.activeProjectCount = 1;
        facts.lifetime.tokens = 1500;
        facts.lifetime.costUSD = 12.5;
        facts.lifetime.agentSeconds = 3720;
        // `succeeded` and `failed` stay unset, so the last tile shows 4 runs beside the footnote
        // "no runs yet": the value counts runs, the footnote rates finished ones.
        facts.lifetime.runs = 4;
        const QList<TileSpec> tiles = metricTiles(facts);
        QStringList got;
        for (const TileSpec &tile : tiles)
            got << tile.title + "|" + tile.value + "|" + tile.footnote;
        // Joining title, value and footnote checks the order of the tiles too. The tests by index
        // below rely on that order.
        QCOMPARE(got, QStringList({"Active agents|2|1 orchestrator online", "Retry queue|1|exponential backoff",
                                   "Tokens this session|12.3k|1.5k all-time", "Spend this session|<$0.01|$12.50 all-time",
                                   "Agent time|1m 05s|1h 02m all-time", "Runs completed|4|no runs yet"}));
        QVERIFY(tiles[0].live);
        QVERIFY(!tiles[1].live);
        // `tiles` was computed from the earlier facts and does not follow this change, so the
        // tiles are built again for each check. Zero takes the plural, as in "0 orchestrators
        // online".
        facts.runningCount = 0;
        facts.activeProjectCount = 0;
        QCOMPARE(metricTiles(facts)[0].footnote, "0 orchestrators online");
        QVERIFY(!metricTiles(facts)[0].live);
    }

    void retryQueueSortsWithinEachOrchestratorOnly()
    {
        // The two addresses serve as identities and point to no object. This works as long as
        // `retryQueue` just carries the pointer along; reading through it would crash the test.
        auto *a = reinterpret_cast<Orchestrator *>(0x1), *b = reinterpret_cast<Orchestrator *>(0x2);
        RetryEntry late{"1", "A-1", 2, t0.addSecs(60), {}, false, {}};
        RetryEntry soon{"2", "A-2", 2, t0.addSecs(10), {}, false, {}};
        // This entry is due first of the three, yet must come last: the groups keep the order they
        // are given in, and sorting by due time happens inside each group. A-2 (10 s) therefore
        // moves ahead of A-1 (60 s), and B-1 (0 s) stays behind both.
        RetryEntry sooner{"3", "B-1", 2, t0, {}, false, {}};
        const QList<QueuedRetry> queue = retryQueue({{a, {late, soon}}, {b, {sooner}}});
        QCOMPARE(queue.size(), 3);
        QCOMPARE(queue[0].retry.identifier, "A-2");
        QCOMPARE(queue[1].retry.identifier, "A-1");
        QCOMPARE(queue[2].retry.identifier, "B-1");
        QCOMPARE(queue[2].orchestrator, b);
    }

    void recentRunsAreTheEightNewestAcrossProjects()
    {
        QList<RunRecord> first, second;
        // The A runs end at minutes 0, 2, 4, 6, 8 and the B runs at 1, 3, 5, 7, 9, so a correct
        // merge has to alternate between the projects.
        for (int i = 0; i < 5; ++i)
            first << run(QString("A-%1").arg(i), i * 2);
        for (int i = 0; i < 5; ++i)
            second << run(QString("B-%1").arg(i), i * 2 + 1);
        second << run("B-tie", 8); // same end as A-4: joined order keeps A-4 first
        const QList<RecentRun> runs = recentRuns({first, second});
        QStringList ids;
        for (const RecentRun &r : runs)
            ids << r.run.identifier;
        // Eleven runs go in and eight come out, newest first, by end minute: 9, 8, 8, 7, 6, 5, 4,
        // 3. A-1, B-0 and A-0 fall off the end.
        QCOMPARE(ids, QStringList({"B-4", "A-4", "B-tie", "B-3", "A-3", "B-2", "A-2", "B-1"}));
        // `source` is the index of the list a run came from, which lets a caller find its project
        // again after the merge.
        QCOMPARE(runs[1].source, 0);
        QCOMPARE(runs[0].source, 1);
    }

    void adaptiveColumns_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("expected");
        // A column count n fits when n × minimum + (n − 1) × 14 is at most the width. Two columns
        // of 175 need 364, so 363 still gives one; three cards of 340 need 1048. A width below the
        // minimum gives one column, not zero.
        QTest::newRow("narrow") << 100 << 175 << 1;
        QTest::newRow("exactly one") << 175 << 175 << 1;
        QTest::newRow("two need the spacing") << 363 << 175 << 1;
        QTest::newRow("two") << 364 << 175 << 2;
        QTest::newRow("six tiles") << 1134 << 175 << 6;
        QTest::newRow("cards") << 1000 << 340 << 2;
        QTest::newRow("three cards") << 1048 << 340 << 3;
    }
    void adaptiveColumns()
    {
        QFETCH(int, width);
        QFETCH(int, minimum);
        QTEST(adaptiveColumnCount(width, minimum, 14), "expected");
    }

    void projectCardLine_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("running");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<int>("active");
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("expected");
        using K = ServiceStatus::Kind;
        // The status message wins over the configuration error "x" that is also present.
        QTest::newRow("failed") << int(K::failed) << "tracker unreachable" << 0 << QStringList{"x"} << 0 << ""
                                << "tracker unreachable";
        // A configuration error replaces the "Stopped · team" line that the kind and scope would
        // give, and of several errors the first is shown.
        QTest::newRow("config error") << int(K::stopped) << "" << 0 << QStringList{"bad key", "other"} << 0
                                      << "team" << "bad key";
        QTest::newRow("running agents") << int(K::running) << "" << 2 << QStringList{} << 5 << ""
                                        << "2 running · 5 active";
        // The noun follows the count: "1 active issue", but "0 active issues" in the next row.
        QTest::newRow("watching one") << int(K::running) << "" << 0 << QStringList{} << 1 << ""
                                      << "Watching · 1 active issue";
        QTest::newRow("watching none") << int(K::running) << "" << 0 << QStringList{} << 0 << ""
                                       << "Watching · 0 active issues";
        // The scope is ignored while paused; the two stopped rows below show where it is used.
        QTest::newRow("paused with scope") << int(K::paused) << "" << 0 << QStringList{} << 3 << "team"
                                           << "Paused · dispatch halted";
        QTest::newRow("stopped board file") << int(K::stopped) << "" << 0 << QStringList{} << 0 << ""
                                            << "Stopped";
        QTest::newRow("stopped scope") << int(K::stopped) << "" << 0 << QStringList{} << 0 << "acme/web"
                                       << "Stopped · acme/web";
        QTest::newRow("starting") << int(K::starting) << "" << 0 << QStringList{} << 0 << "" << "Starting";
    }
    void projectCardLine()
    {
        QFETCH(int, kind);
        QFETCH(QString, message);
        QFETCH(int, running);
        QFETCH(QStringList, errors);
        QFETCH(int, active);
        QFETCH(QString, scope);
        // The table marks a missing scope with an empty string, and here it becomes `nullopt`. The
        // kind likewise travels through the table as an `int` and is cast back.
        ProjectCardFacts facts{ServiceStatus{ServiceStatus::Kind(kind), message}, running, errors, active,
                               scope.isEmpty() ? std::nullopt : std::optional<QString>(scope)};
        QTEST(projectCardSubtitle(facts), "expected");
    }

    void projectCardDotAndActiveIssues()
    {
        QCOMPARE(projectStatusColor(ServiceStatus::failed("x")), Theme::brandCoral());
        QCOMPARE(projectStatusColor(ServiceStatus::paused()), Theme::brandAmber());
        QCOMPARE(projectStatusColor(ServiceStatus::running()), Theme::brandMint());
        QCOMPARE(projectStatusColor(ServiceStatus::starting()), Theme::brandSky());
        QCOMPARE(projectStatusColor(ServiceStatus::stopped()), Theme::standardGray());
        // The dot pulses when both conditions hold: the service is running and the count is above
        // zero. A paused project with one agent keeps a still dot.
        QVERIFY(!projectDotPulses(ServiceStatus::running(), 0));
        QVERIFY(projectDotPulses(ServiceStatus::running(), 1));
        QVERIFY(!projectDotPulses(ServiceStatus::paused(), 1));
        // Trimmed and lower-cased; a state both active and terminal does not count.
        QCOMPARE(activeIssueCount({" Todo\n", "In Progress", "Done", "weird"}, {"todo", "in progress", "weird"},
                                  {"done", "weird"}),
                 2);
    }

    void rowsOfRetriesAndRuns()
    {
        // Both retries carry attempt 3, but the continuation's title leaves the number out. The
        // flag picks the title, not the attempt or the missing error.
        RetryEntry continuation{"1", "A-1", 3, t0, {}, true, {}};
        RetryEntry failure{"2", "A-2", 3, t0, QString("boom"), false, {}};
        QCOMPARE(retryTitle(continuation), "Continuation check");
        QCOMPARE(retryTitle(failure), "Attempt 3");
        QCOMPARE(retryKindSymbol(true), "arrow.forward.circle");
        QCOMPARE(retryKindColor(true), Theme::brandSky());
        QCOMPARE(retryKindSymbol(false), "exclamationmark.arrow.triangle.2.circlepath");
        QCOMPARE(retryKindColor(false), Theme::brandAmber());
        QVERIFY(retryRowShowsRelease(false));
        QVERIFY(!retryRowShowsRelease(true));
        QCOMPARE(runOutcomeSymbol(RunRecord::Outcome::canceled), "stop.circle");
        QCOMPARE(runOutcomeColor(RunRecord::Outcome::canceled), Theme::standardGray());
        QCOMPARE(runOutcomeSymbol(RunRecord::Outcome::timedOut), "hourglass");
        QCOMPARE(runOutcomeColor(RunRecord::Outcome::stalled), Theme::brandAmber());
        QCOMPARE(runOutcomeSymbol(RunRecord::Outcome::failed), "xmark.octagon.fill");
    }

    void agentCardTexts()
    {
        // The last event refines the symbol during a streaming turn; in the phase of starting a
        // session the same tool call leaves the phase's own symbol in place.
        QCOMPARE(agentPhaseSymbol(RunPhase::streamingTurn, std::nullopt), "sparkles");
        QCOMPARE(agentPhaseSymbol(RunPhase::streamingTurn, AgentEventKind::ToolCall), "hammer.fill");
        QCOMPARE(agentPhaseSymbol(RunPhase::initializingSession, AgentEventKind::ToolCall), "bolt.fill");
        QCOMPARE(agentActivityText(RunPhase::streamingTurn, std::nullopt), QString::fromUtf8("Working…"));
        QCOMPARE(agentActivityText(RunPhase::verifying, QString("Reading files")), "Reading files");
        // Turn 0, before the first turn is counted, is shown as turn 1, so the card does not read
        // "Turn 0/20".
        QCOMPARE(agentTurnText(0, 20), "Turn 1/20");
        QCOMPARE(agentTurnText(1, 20), "Turn 1/20");
        QCOMPARE(agentTurnText(7, 12), "Turn 7/12");
        // Without a configuration the limit falls back to 20, so a null pointer is a valid
        // argument here.
        QCOMPARE(agentTurnLimit(nullptr), 20);
        ServiceConfig config;
        config.agent.maxTurns = 12;
        QCOMPARE(agentTurnLimit(&config), 12);
        QVERIFY(!agentShowsCost(0));
        QVERIFY(agentShowsCost(0.004));
    }

    void tokenAxis_data()
    {
        QTest::addColumn<qint64>("largest");
        QTest::addColumn<qint64>("bound");
        // The bound leaves a tenth of headroom, cut to a whole number, and is at least 1000. 909 ×
        // 1.1 = 999.9 stays at the floor, 910 gives 1001, and 12345 gives 13579.5, cut to 13579.
        // Zero also gets 1000, so the axis has a height before any token is counted.
        QTest::newRow("zero") << qint64(0) << qint64(1000);
        QTest::newRow("909") << qint64(909) << qint64(1000);
        QTest::newRow("910") << qint64(910) << qint64(1001);
        QTest::newRow("12345") << qint64(12345) << qint64(13579);
    }
    void tokenAxis()
    {
        QFETCH(qint64, largest);
        QTEST(tokenAxisBound(largest), "bound");
    }

    void tokenTicksAreRoundAndInRange()
    {
        QCOMPARE(tokenAxisTicks(1000), QList<qint64>({0, 250, 500, 750, 1000}));
        // The bound need not be a tick: with a step of 5000 the next line, 15000, would lie above
        // 13579 and is left out.
        QCOMPARE(tokenAxisTicks(13579), QList<qint64>({0, 5000, 10000}));
        const QList<qint64> big = tokenAxisTicks(1375000, 7);
        QCOMPARE(big.last(), 1250000);
        // The label must keep two decimals here. 1.2M or 1.3M would name a value the grid line
        // does not stand at.
        QCOMPARE(Theme::tokenCountText(big.last()), "1.25M");
        for (qint64 tick : tokenAxisTicks(1001))
            QVERIFY(tick <= 1001);
    }

    void chartSeriesAreKeyedByProjectAndSortedByLabel()
    {
        const QUuid localId = QUuid::createUuid(), serverId = QUuid::createUuid();
        // The local project and its server mirror share the name "web" but have their own ids.
        // Series matched by name would merge the two.
        ChartProject local{localId, "web", Theme::brandPink(), false, {{QUuid(), t0, 100, 0}}};
        ChartProject mirror{serverId, "web", Theme::brandMint(), true, {{QUuid(), t0, 12345, 1}}};
        ChartProject empty{QUuid::createUuid(), "Alpha", Theme::brandSky(), false, {}};
        ChartProject lower{QUuid::createUuid(), "alpha", Theme::brandAmber(), false, {}};
        ChartProject beta{QUuid::createUuid(), "beta", Theme::brandCoral(), false, {}};
        const ChartData data = tokenChartData({local, beta, mirror, lower, empty});
        QStringList labels;
        for (const ChartSeries &s : data.series)
            labels << s.label;
        // The order is by plain string comparison, capitals first, whatever the order of the
        // input. "Alpha" and "alpha" differ by case and remain two labels; of the two named "web",
        // the server one gets the suffix.
        QCOMPARE(labels, QStringList({"Alpha", "alpha", "beta", "web", "web (server)"}));
        QCOMPARE(data.series[3].projectId, localId);
        QCOMPARE(data.series[4].projectId, serverId);
        QCOMPARE(data.series[4].color, Theme::brandMint()); // each keeps its own colour
        QCOMPARE(data.series[0].points.size(), 0);          // in the legend, draws nothing
        QCOMPARE(data.pointCount, 2);
        // Two points in all are enough for a chart, even when they belong to different series. The
        // single point of `local` at the end of this test is not.
        QVERIFY(data.showsChart());
        // The bound comes from the largest single sample, 12345, and not from a sum over the
        // projects: 12345 + 100 would give 13689.
        QCOMPARE(data.upperBound, 13579);

        // Two servers' projects of one name stay apart too.
        const ChartData twice = tokenChartData({mirror, ChartProject{QUuid::createUuid(), "web", {}, true, {}},
                                                ChartProject{QUuid::createUuid(), "web", {}, true, {}}});
        QStringList twiceLabels;
        for (const ChartSeries &s : twice.series)
            twiceLabels << s.label;
        // One of the three keeps the bare name although all are server projects, since a suffix is
        // added on a clash. "(server 2)" sorts before "(server)" because a space comes before a
        // closing bracket in character order.
        QCOMPARE(twiceLabels, QStringList({"web", "web (server 2)", "web (server)"})); // plain string order
        QVERIFY(!tokenChartData({}).showsChart());
        QVERIFY(!tokenChartData({local}).showsChart());
    }

    void chartTimeWithoutSeconds()
    {
        // The seconds go together with the separator before them, be it a colon or a dot, so no
        // "HH:mm:" is left over. What follows them stays, such as the AP mark or a quoted word,
        // and a format without seconds comes back unchanged.
        QCOMPARE(chartTimeFormat("HH:mm:ss"), "HH:mm");
        QCOMPARE(chartTimeFormat("h:mm:ss AP"), "h:mm AP");
        QCOMPARE(chartTimeFormat("HH:mm"), "HH:mm");
        QCOMPARE(chartTimeFormat("H.mm.ss 'Uhr'"), "H.mm 'Uhr'");
    }

    void timeTicksAreRoundAndNeverRepeat_data()
    {
        QTest::addColumn<int>("spanSeconds");
        QTest::addColumn<int>("stepMinutes");
        // From 10:00:17 UTC, 130 seconds reach 10:02:27, which holds the ticks 10:01 and 10:02.
        // Seven minutes at a step of one would give seven ticks, over the limit of five, so that
        // row expects a step of two and gets three.
        QTest::newRow("two minutes of a fresh start") << 130 << 1;
        QTest::newRow("four minutes") << 250 << 1;
        QTest::newRow("seven minutes") << 7 * 60 << 2;
        QTest::newRow("an hour") << 3600 << 15;
        QTest::newRow("a day") << 24 * 3600 << 360;
    }
    void timeTicksAreRoundAndNeverRepeat()
    {
        QFETCH(int, spanSeconds);
        QFETCH(int, stepMinutes);
        // The odd seconds and milliseconds keep the range from starting on a round minute, so a
        // tick placed at `first` itself would fail the checks on seconds and minutes.
        const QDateTime first = t0.addSecs(17).addMSecs(250);
        const QDateTime last = first.addSecs(spanSeconds);
        const QList<QDateTime> ticks = timeAxisTicks(first, last);
        // This check also guards `ticks[0]` and `ticks[1]` below: a failed `QVERIFY` returns from
        // the slot before they are read.
        QVERIFY(ticks.size() >= 2);
        QVERIFY(ticks.size() <= 5);
        QStringList labels;
        for (const QDateTime &tick : ticks) {
            QVERIFY(tick >= first && tick <= last);
            // Roundness is judged in local time, as that is what the axis shows; in a zone with a
            // half-hour offset, a round UTC hour would not look round. For the step of 360 minutes
            // the next check asks for a full hour.
            QCOMPARE(tick.toLocalTime().time().second(), 0);
            QCOMPARE(tick.toLocalTime().time().minute() % std::min(stepMinutes, 60), 0);
            labels << tick.toLocalTime().toString(QStringLiteral("HH:mm"));
        }
        // Equal labels collapse in the set, so equal sizes prove that no label repeats. Ticks less
        // than a minute apart would fail here, since the labels carry no seconds.
        QCOMPARE(QSet<QString>(labels.begin(), labels.end()).size(), labels.size());
        QCOMPARE(ticks[0].secsTo(ticks[1]), stepMinutes * 60);
        QVERIFY(timeAxisTicks(last, first).isEmpty());
    }

    void systemCheckRows()
    {
        SystemCheck::Item item{"docker", "Docker", "Docker daemon is not running.", false, true, "shippingbox.fill"};
        // `ok` decides first, and `optional` then sets how serious a failed check looks: amber
        // when optional, coral when required.
        QCOMPARE(systemCheckColor(item), Theme::brandAmber());
        item.optional = false;
        QCOMPARE(systemCheckColor(item), Theme::brandCoral());
        item.ok = true;
        QCOMPARE(systemCheckColor(item), Theme::brandMint());
        QCOMPARE(systemCheckStatusSymbol(true), "checkmark.circle.fill");
        QCOMPARE(systemCheckStatusSymbol(false), "exclamationmark.circle");
        QCOMPARE(flowSteps().size(), 4);
        QCOMPARE(flowStepNumber(flowSteps().last().n), "04");
    }

    void systemCheckDetailBreaksInsidePaths_data()
    {
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("shown"); // "|" marks an invisible break
        QTest::newRow("a version") << "git version 2.39.5" << "git version 2.39.5";
        // A break follows each slash and each colon, so a long path can wrap in a narrow card. A
        // colon before a space gets none, because the line can already break at that space, and
        // dots get none, which keeps "docker.sock." together.
        QTest::newRow("a search path") << "not found in /usr/bin:/bin" << "not found in /|usr/|bin:|/|bin";
        QTest::newRow("a mark before a space") << "Install: npm i" << "Install: npm i";
        QTest::newRow("a socket") << "unix:///var/run/docker.sock." << "unix:|/|/|/|var/|run/|docker.sock.";
        QTest::newRow("empty") << "" << "";
    }
    void systemCheckDetailBreaksInsidePaths()
    {
        QFETCH(QString, detail);
        QFETCH(QString, shown);
        // U+200B is a zero-width space: it takes no room but lets the text wrap. The table writes
        // it as "|" because it could not be seen there. `replace` changes the fetched copy, not
        // the table.
        QCOMPARE(systemCheckDetailText(detail), shown.replace(QLatin1Char('|'), QChar(0x200B)));
    }

    void logFilters()
    {
        const QList<LogEntry> logs = {
            logLine(LogLevel::Debug, "web", "tick"),
            logLine(LogLevel::Info, "web", "action=dispatch outcome=FAILED"),
            logLine(LogLevel::Warning, "api", "web hook failed slowly"),
            logLine(LogLevel::Error, "server", "tool call refused"),
            logLine(LogLevel::Info, "corvane", "clean-up done"),
        };
        // Returns the projects of the entries that pass, not their messages; the project names are
        // short and enough to tell which entries got through.
        auto messages = [&](const LogFilter &filter) {
            QStringList out;
            for (const LogEntry &e : filteredLogs(logs, filter))
                out << e.project;
            return out.join(',');
        };
        // An empty filter hides debug lines, so the default level is Info. The level is a minimum:
        // Warning lets errors through as well.
        QCOMPARE(messages({}), "web,api,server,corvane");
        QCOMPARE(messages({LogLevel::Debug, allProjects, {}}), "web,web,api,server,corvane");
        QCOMPARE(messages({LogLevel::Warning, allProjects, {}}), "api,server");
        QCOMPARE(messages({LogLevel::Error, allProjects, {}}), "server");
        // The search text is trimmed and its case ignored, so it finds both "outcome=FAILED" and
        // "failed slowly".
        QCOMPARE(messages({LogLevel::Info, allProjects, "  FAILED \n"}), "web,api");
        // The project column is not searched.
        QCOMPARE(messages({LogLevel::Info, allProjects, "api"}), "");
        QCOMPARE(messages({LogLevel::Info, "server", {}}), "server");
        QCOMPARE(messages({LogLevel::Info, "gone", {}}), "");
        QCOMPARE(logCountText(0), "0 entries");
        // The noun does not change with the count, unlike the texts of the summary and the project
        // cards.
        QCOMPARE(logCountText(1), "1 entries");
        QCOMPARE(logCountText(2750), "2750 entries");
        const auto items = logProjectItems({"All", "web"});
        QCOMPARE(items.first(), std::make_pair(QString("All projects"), QString("All")));
        QCOMPARE(items[1].second, "All"); // a project named All shows every project
        QCOMPARE(items.last(), std::make_pair(QString("Server"), QString("server")));
    }

    void followWatchesTheNewestId()
    {
        const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
        // Scrolling needs three things at once: a newest id that differs from the last one seen,
        // the first flag on and the second off. Each of the next three lines breaks one of them.
        // Comparing ids rather than list sizes would still notice a new line in a list that drops
        // its oldest.
        QVERIFY(followScrolls(a, b, true, false));
        QVERIFY(!followScrolls(a, a, true, false)); // nothing was appended
        QVERIFY(!followScrolls(a, b, false, false));
        QVERIFY(!followScrolls(a, b, true, true));
        // No id seen yet counts as a change, so the first entries scroll too.
        QVERIFY(followScrolls(std::nullopt, b, true, false));
    }

    void logLineLook()
    {
        QCOMPARE(logLevelBadge(LogLevel::Warning), "WARNING");
        QCOMPARE(logLevelColor(LogLevel::Info), Theme::brandSky());
        QCOMPARE(logLevelColor(LogLevel::Debug), Theme::standardGray());
        // Info and Debug rows have no fill at all, which differs from a transparent colour: the
        // result is empty and must be tested before it is used.
        QVERIFY(!logRowFill(LogLevel::Info));
        QVERIFY(!logRowFill(LogLevel::Debug));
        // `rgb()` leaves the opacity out, so this compares the hue alone. The opacity is checked
        // on the next line with a tolerance, as `QColor` stores its channels as rounded integers.
        QCOMPARE(logRowFill(LogLevel::Error)->rgb(), Theme::brandCoral().rgb());
        QVERIFY(qAbs(logRowFill(LogLevel::Warning)->alphaF() - 0.05) < 0.001);
        // Built in local time, so the expected text holds in whatever zone the test runs.
        const QDateTime at = QDateTime(QDate(2026, 3, 2), QTime(14, 3, 7), Qt::LocalTime);
        QCOMPARE(logTimeText(at), "14:03:07");
    }

    void messageRuns_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << "just words here" << "just words here";
        // Once a field is found, the words before it are dropped. Each value is followed by two
        // spaces, the last one too, which the expected texts have to carry.
        QTest::newRow("words before the first field") << "two words action=x" << "action=x  ";
        // A key with a digit is not recognised, so "step2=yes" stays part of the value of
        // `outcome`. Underscores are accepted, as in `issue_identifier`.
        QTest::newRow("digit key joins the value") << "outcome=ok step2=yes" << "outcome=ok step2=yes  ";
        QTest::newRow("four fields") << "action=dispatch outcome=started issue_identifier=CRV-12 attempt=1"
                                     << "action=dispatch  outcome=started  issue_identifier=CRV-12  attempt=1  ";
    }
    void messageRuns()
    {
        QFETCH(QString, message);
        QTEST(runsPlainText(logMessageRuns(message)), "text");
    }

    void messageRunColours()
    {
        using R = TextRun;
        const QList<R> four = logMessageRuns("action=dispatch outcome=started issue_identifier=CRV-12 attempt=1");
        // Each field gives two runs, key and value, and the two spaces belong to the value.
        // `action` and `outcome` colour both halves and make the value semibold; an issue
        // identifier colours its value alone; other keys are secondary with a plain value.
        QCOMPARE(four, QList<R>({R{"action=", Theme::brandViolet(), false, false},
                                 R{"dispatch  ", Theme::brandViolet(), false, true},
                                 R{"outcome=", Theme::brandMint(), false, false},
                                 R{"started  ", Theme::brandMint(), false, true},
                                 R{"issue_identifier=", std::nullopt, true, false},
                                 R{"CRV-12  ", Theme::brandSky(), false, false},
                                 R{"attempt=", std::nullopt, true, false},
                                 R{"1  ", std::nullopt, false, false}}));
        QCOMPARE(logMessageRuns("outcome=failed reason=worker exited")[1], (R{"failed  ", Theme::brandCoral(), false, true}));
        // A word after the outcome joins its value, which then matches nothing: secondary, still semibold.
        QCOMPARE(logMessageRuns("outcome=failed again")[1], (R{"failed again  ", std::nullopt, true, true}));
        // Outcome values match exactly, by spelling and by case: "canceled" is amber, while
        // "cancelled" and "Completed" get no colour.
        QCOMPARE(logMessageRuns("outcome=canceled")[1].color, Theme::brandAmber());
        QCOMPARE(logMessageRuns("outcome=cancelled")[1].color, std::nullopt);
        QCOMPARE(logMessageRuns("outcome=Completed")[1].color, std::nullopt);
        // A capital letter still makes a valid key, so the text is split, but it is not the known
        // `action` and gets the look of an ordinary field.
        QCOMPARE(logMessageRuns("Action=go"), QList<R>({R{"Action=", std::nullopt, true, false}, R{"go  ", std::nullopt, false, false}}));
        // A message without fields comes back as one run, unchanged and without the two spaces.
        QCOMPARE(logMessageRuns("plain words"), QList<R>({R{"plain words", std::nullopt, false, false}}));
    }
};

// The class is defined in a .cpp file, so its moc output has to be included after it; without
// that, the code `Q_OBJECT` declares has no definition and linking fails.
PLINDOR_TEST_MAIN(DashboardLogicTest)
#include "tst_dashboardlogic.moc"

#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "DashboardFixture.h"

#include "ui/dashboard/DashboardCards.h"
#include "ui/shell/Motion.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dashboard/TokenChart.h"
#include "ui/dashboard/WelcomeView.h"
#include "ui/shell/ComponentWidgets.h"
#include "store/SecretsStore.h"
#include "ui/shell/Theme.h"

#include <qcoro/qcorotimer.h>

#include "support/CutText.h"
#include "support/DesktopFont.h"
#include "support/TestMain.h"

#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <optional>

using namespace corvane;

namespace {

QStringList subtitles(const DashboardView &view)
{
    QStringList out;
    for (ProjectStatusCard *card : view.projectCards())
        out << card->subtitle();
    return out;
}

// The summary once it has counted to its latest numbers.
QString countedSummary(DashboardView &view)
{
    view.summaryCount()->finish();
    return view.summaryText();
}

// The fixture's services with a system check of the test's own.
std::unique_ptr<AppModel> modelChecking(DashboardFixture &fixture, SystemCheck *system)
{
    AppModel::Dependencies deps;
    deps.secrets = fixture.secrets;
    deps.notifier = std::make_shared<test::FakeNotifier>();
    deps.services = fixture.services;
    deps.systemCheck = system;
    deps.clock = &fixture.clock;
    deps.testHost = true;
    return std::make_unique<AppModel>(deps);
}

} // namespace

class DashboardViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newUserSeesTheWelcomePage()
    {
        DashboardFixture fixture;
        // A server's running agents do not replace the welcome page.
        Orchestrator *mirror = fixture.addServerProject("web");
        fixture.setRunning(mirror, {"W-1"});
        DashboardView view(*fixture.model, fixture.remote);
        view.resize(1200, 900);
        view.show();
        settle();
        QVERIFY(!view.welcome()->isHidden());
        QVERIFY(view.sections()->isHidden());
        QVERIFY(view.startAllButton()->isHidden());
        QVERIFY(view.stopAllButton()->isHidden());
        QCOMPARE(view.summaryText(), "Orchestrate autonomous Claude Code agents across your repositories.");
        QVERIFY(QStringList({"GOOD MORNING", "GOOD AFTERNOON", "GOOD EVENING"}).contains(view.greetingText()));

        view.welcome()->addProjectButton()->click();
        QVERIFY(fixture.model->showingAddProject());

        SystemCheckCard *check = view.welcome()->systemCheck();
        QVERIFY(check->rows().isEmpty()); // before the first check: the header only
        QVERIFY(check->progressIndicator()->isHidden());
        QVERIFY(!check->credentialRow()->isHidden());
        QSignalSpy settings(&view, &DashboardView::settingsRequested);
        check->settingsButton()->click();
        QCOMPARE(settings.size(), 1);
        // The hint follows credentials stored and removed through the app, a key variable too.
        fixture.model->secrets()->setAnthropicAPIKey("placeholder-key");
        QVERIFY(check->credentialRow()->isHidden());
        fixture.model->secrets()->setAnthropicAPIKey("");
        QVERIFY(!check->credentialRow()->isHidden());
        fixture.model->secrets()->setVariables({{QUuid::createUuid(), "ANTHROPIC_API_KEY", "placeholder-key"}});
        QVERIFY(check->credentialRow()->isHidden());
        fixture.model->secrets()->setVariables({});
        QVERIFY(!check->credentialRow()->isHidden());

        // The first local project brings the sections.
        fixture.addProject("api");
        settle();
        QVERIFY(view.welcome()->isHidden());
        QVERIFY(!view.sections()->isHidden());
        QCOMPARE(countedSummary(view), "1 agent working across 1 project.");
        QVERIFY(!view.stopAllButton()->isEnabled());
    }

    void busyDayShowsEveryProjectAndRun()
    {
        DashboardFixture fixture;
        fixture.addProject("api");
        fixture.addProject("web");
        Orchestrator *api = fixture.local(0), *web = fixture.local(1);
        Orchestrator *mirror = fixture.addServerProject("web");
        api->setStatus(ServiceStatus::running());
        fixture.setRunning(api, {"A-1", "A-2"}, 5);
        web->setStatus(ServiceStatus::paused());
        fixture.setRunning(mirror, {"W-1"}, 1);
        api->setRetryAttempts({{"id-A-9", DashboardFixture::retry("A-9", 120, false, QString("exit 1"))},
                               {"id-A-8", DashboardFixture::retry("A-8", 30, true)}});
        mirror->setRetryAttempts({{"id-W-9", DashboardFixture::retry("W-9", -5)}});
        QList<RunRecord> apiRuns, mirrorRuns;
        for (int i = 0; i < 5; ++i) {
            apiRuns << DashboardFixture::run(QString("A-%1").arg(10 + i), 2 * i + 1);
            mirrorRuns << DashboardFixture::run(QString("W-%1").arg(10 + i), 2 * i, RunRecord::Outcome::canceled);
        }
        api->setHistory(apiRuns);
        mirror->setHistory(mirrorRuns);
        api->setTokenSeries({{QUuid::createUuid(), QDateTime::currentDateTimeUtc().addSecs(-600), 1000, 1},
                             {QUuid::createUuid(), QDateTime::currentDateTimeUtc(), 12345, 2}});

        DashboardView view(*fixture.model, fixture.remote);
        view.resize(1400, 1600);
        view.show();
        settle();

        QCOMPARE(view.summaryText(), "3 agents working across 2 projects.");
        QVERIFY(view.stopAllButton()->isEnabled());
        const QStringList tiles = view.tileTexts();
        QCOMPARE(tiles[0], "Active agents|3|2 orchestrators online|live");
        QCOMPARE(tiles[1], "Retry queue|3|exponential backoff");
        QVERIFY(view.tileGrid()->columns() >= 6); // the six tiles in one row
        // Agent time: the local runs' time so far (not the server's), moving on once a second.
        QCOMPARE(tiles[4], "Agent time|10m 00s|0s all-time");
        fixture.clock.advance(3000);
        QTRY_COMPARE_WITH_TIMEOUT(view.tileTexts()[4], "Agent time|10m 06s|0s all-time", 10000);

        QCOMPARE(subtitles(view), QStringList({"2 running · 0 active", "Paused · dispatch halted", "Stopped"}));
        QVERIFY(view.projectCards()[0]->dot()->pulsing());
        QVERIFY(view.projectCards()[1]->projectSwitch()->isChecked()); // paused is active

        // Live agents: local ones first, then the server's; a tap focuses the session.
        const QList<AgentCard *> cards = view.agentCards();
        QCOMPARE(cards.size(), 3);
        QVERIFY(view.noAgentsCard()->isHidden());
        QCOMPARE(cards[2]->entry()->issue().identifier, "W-1");
        QCOMPARE(view.agentGrid()->columns(), 3);
        QTest::mouseClick(cards[1], Qt::LeftButton);
        QCOMPARE(fixture.model->focusedSession(), cards[1]->entry()->id());
        QCOMPARE(fixture.model->selection(), SidebarItem::of(SidebarItem::Kind::agents));

        // Retry queue: each orchestrator's soonest first; a divider under every row.
        QList<RetryRow *> rows = view.retryRows();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(view.retryDividers(), 3);
        QCOMPARE(rows[0]->title(), "Continuation check");
        QCOMPARE(rows[1]->title(), "Attempt 2");
        QVERIFY(rows[0]->releaseButton());
        QVERIFY(!rows[2]->releaseButton()); // a server project's retry cannot be released here
        rows[2]->retryNowButton()->click();
        settle();
        QVERIFY(fixture.link->actions.contains(RemoteProjectAction::Kind::dispatch));
        rows[0]->retryNowButton()->click(); // a local retry fires at once and leaves the queue
        QTRY_VERIFY(!api->retryAttempts().contains("id-A-8"));
        rows[1]->releaseButton()->click();
        settle();
        QVERIFY(!api->retryAttempts().contains("id-A-9"));
        QCOMPARE(view.retryRows().size(), 1);

        // Recent runs: the eight newest across projects, dividers between them only.
        const QList<RunRow *> runs = view.runRows();
        QCOMPARE(runs.size(), 8);
        QCOMPARE(view.runDividers(), 7);
        QVERIFY(view.noRunsCard()->isHidden());
        QCOMPARE(runs[0]->texts(), QStringList({"W-10", "Run of W-10", "59s", "1.5k", "just now"}));
        QCOMPARE(runs[0]->outcomeSymbol(), "stop.circle");
        QCOMPARE(runs[1]->texts()[0], "A-10");

        // The chart: one series per project, the server's labelled apart.
        TokenChart *chart = view.chart();
        QVERIFY(chart->showsChart());
        QCOMPARE(chart->legendLabels(), QStringList({"api", "web", "web (server)"}));
        QCOMPARE(chart->seriesColors()[2], Theme::projectColor(4));
        QCOMPARE(chart->tokenAxisTop(), 13579);
        QCOMPARE(chart->tokenLabels(), QStringList({"0", "5k", "10k"}));
        const QStringList times = chart->timeLabels();
        QVERIFY(times.size() >= 2);
        QCOMPARE(QSet<QString>(times.begin(), times.end()).size(), times.size());

        // The legend starts at the chart's leading edge.
        QCOMPARE(chart->legend()->geometry().left(), chart->chartView()->geometry().left());
        QCOMPARE(chart->legend()->entryRects().first().left(), 0);
        QVERIFY(chart->legend()->geometry().top() >= chart->chartView()->geometry().bottom());

        // Narrower, the grids take fewer columns; the summary keeps its one line, so the page
        // under it does not move when its numbers change.
        const int summaryHeight = view.summaryLabel()->height();
        view.resize(900, 1600);
        settle();
        QCOMPARE(view.summaryLabel()->height(), summaryHeight);
        QCOMPARE(summaryHeight, view.summaryLabel()->fontMetrics().height());
        QVERIFY(view.agentGrid()->width() < 900 - 56);
        QCOMPARE(view.tileGrid()->columns(), 4);
        QCOMPARE(view.agentGrid()->columns(), 2);
        // A column opens only when every card keeps 340 of its own besides the room it grows into on hover.
        for (const auto &[width, columns] : {std::pair{699, 1}, {700, 2}, {1053, 2}, {1054, 3}}) {
            view.agentGrid()->resize(width, view.agentGrid()->height());
            QCOMPARE(view.agentGrid()->columns(), columns);
            for (AgentCard *card : view.agentCards())
                QVERIFY2(card->width() - 2 * AgentCard::hoverRoom >= 340, qPrintable(QString::number(width)));
        }
        view.resize(901, 1600);
        settle();

        // A renamed and recoloured project: its orchestrator, card, agent cards and series follow.
        Project renamed = fixture.model->projects()[0];
        renamed.name = "billing";
        renamed.colorIndex = 6;
        renamed.symbol = "flame.fill";
        QString nameOnChange; // what a page reading the orchestrator on the projects' change sees
        QObject listener;
        connect(fixture.model.get(), &AppModel::projectsChanged, &listener, [&] { nameOnChange = api->project().name; });
        QVERIFY(!fixture.model->updateProject(renamed));
        settle();
        QCOMPARE(nameOnChange, "billing");
        QCOMPARE(api->project(), renamed);
        QCOMPARE(fixture.model->orchestratorFor(renamed.id), api); // kept, as its workflow stays
        QCOMPARE(view.projectCards()[0]->name(), "billing");
        QCOMPARE(view.projectCards()[0]->color(), Theme::projectColor(6));
        QCOMPARE(view.projectCards()[0]->projectSwitch()->palette().color(QPalette::Highlight), Theme::projectColor(6));
        QCOMPARE(view.agentCards()[0]->project().colorIndex, 6);
        QCOMPARE(chart->legendLabels(), QStringList({"billing", "web", "web (server)"}));
        // A new sample reaches the chart; a refresh without one leaves its data alone.
        api->editTokenSeries([](QList<TokenSample> &samples) {
            samples.append({QUuid::createUuid(), QDateTime::currentDateTimeUtc(), 50000, 2});
        });
        settle();
        QCOMPARE(chart->tokenAxisTop(), 55000);
        QCOMPARE(chart->tokenLabels(), QStringList({"0", "20k", "40k"}));

        // Stop All and Refresh: Stop All touches local projects only; Refresh reaches the server too.
        view.refreshButton()->click();
        settle();
        QVERIFY(fixture.link->actions.contains(RemoteProjectAction::Kind::refresh));
        view.stopAllButton()->click();
        settle();
        QVERIFY(!api->isActive());
        QVERIFY(!web->isActive());
        QVERIFY(!fixture.link->actions.contains(RemoteProjectAction::Kind::stop));
        QCOMPARE(countedSummary(view), "1 agent working across 1 project."); // the server's run goes on
        // Start All starts the local projects and leaves the server's alone.
        view.startAllButton()->click();
        settle();
        QVERIFY(api->isActive());
        QVERIFY(web->isActive());
        QVERIFY(!fixture.link->actions.contains(RemoteProjectAction::Kind::start));
        // A server project's switch forwards to its server.
        view.projectCards()[2]->projectSwitch()->click();
        settle();
        QVERIFY(fixture.link->actions.contains(RemoteProjectAction::Kind::start));
        view.stopAllButton()->click();
        settle();
    }

    void refreshKeepsTheRowsOfUnchangedIds()
    {
        DashboardFixture fixture;
        fixture.addProject("api");
        fixture.addProject("web");
        Orchestrator *api = fixture.local(0), *web = fixture.local(1);
        // The same tracker id in two projects makes two rows.
        api->setRetryAttempts({{"id-A-1", DashboardFixture::retry("A-1", 30, false, QString("exit 1"))},
                               {"id-A-2", DashboardFixture::retry("A-2", 60)}});
        web->setRetryAttempts({{"id-A-1", DashboardFixture::retry("A-1", 90)}});
        QList<RunRecord> runs;
        for (int i = 0; i < 3; ++i)
            runs << DashboardFixture::run(QString("A-%1").arg(10 + i), 10 - i);
        api->setHistory(runs);
        DashboardView view(*fixture.model, fixture.remote);
        view.resize(1400, 1200);
        view.show();
        settle();
        const QList<RetryRow *> retries = view.retryRows();
        const QList<RunRow *> runRows = view.runRows();
        QCOMPARE(retries.size(), 3);
        QCOMPARE(runRows.size(), 3);

        // A later attempt of gone, a new run ended last: the rest are the same widgets.
        RetryEntry again = DashboardFixture::retry("A-1", 30, false, QString("exit 2"));
        again.attempt = 3;
        api->setRetryAttempts({{"id-A-1", again}});
        runs.prepend(DashboardFixture::run("A-20", 0, RunRecord::Outcome::failed));
        runs[1].title = "Renamed";
        api->setHistory(runs);
        settle();
        QCOMPARE(view.retryRows(), QList<RetryRow *>({retries[0], retries[2]}));
        QCOMPARE(retries[0]->title(), "Attempt 3");
        QCOMPARE(view.retryDividers(), 2);
        const QList<RunRow *> after = view.runRows();
        QCOMPARE(after.size(), 4);
        QCOMPARE(after.mid(1), runRows);
        QCOMPARE(after[0]->texts()[0], "A-20");
        QCOMPARE(runRows[2]->texts()[1], "Renamed"); // A-10, the oldest
        QCOMPARE(view.runDividers(), 3);
    }

    void quietProjectsAndEmptySections()
    {
        DashboardFixture fixture;
        fixture.addProject("api");
        // Every time the page comes on screen it reads the Docker engine again.
        DockerMonitor *docker = fixture.services->monitor.get();
        fixture.services->setContainers(1);
        fixture.services->containers.removeLast();
        DashboardView view(*fixture.model, fixture.remote);
        view.resize(1400, 900);
        view.show();
        QTRY_COMPARE(docker->containers().size(), 1);
        view.hide();
        fixture.services->setContainers(3);
        fixture.services->containers.clear();
        view.show();
        QTRY_COMPARE(docker->containers().size(), 0);
        settle();
        QCOMPARE(view.summaryText(), "Orchestrators are stopped. Start a project to begin dispatching work.");
        QVERIFY(view.retrySection()->isHidden());
        QVERIFY(!view.noAgentsCard()->isHidden());
        QVERIFY(!view.noRunsCard()->isHidden());
        QVERIFY(!view.chart()->showsChart());
        QCOMPARE(view.chart()->legendLabels(), QStringList({"api"}));
        QCOMPARE(view.tileTexts()[5], "Runs completed|0|no runs yet");

        fixture.local(0)->setConfigErrors({"bad key", "other"});
        settle();
        QCOMPARE(subtitles(view), QStringList({"bad key"}));
        fixture.local(0)->setConfigErrors({});
        fixture.local(0)->setStatus(ServiceStatus::running());
        settle();
        QCOMPARE(countedSummary(view), "All quiet — watching 1 project for work.");
        QCOMPARE(subtitles(view), QStringList({"Watching · 0 active issues"}));
        QVERIFY(!view.projectCards()[0]->dot()->pulsing());

        fixture.local(0)->setStatus(ServiceStatus::failed("tracker unreachable"));
        settle();
        QCOMPARE(subtitles(view), QStringList({"tracker unreachable"}));
        QVERIFY(!view.projectCards()[0]->projectSwitch()->isChecked());
        // The switch starts a failed project again, and stops it.
        view.projectCards()[0]->projectSwitch()->click();
        settle();
        QVERIFY(fixture.local(0)->isActive());
        QVERIFY(view.projectCards()[0]->projectSwitch()->isChecked());
        view.projectCards()[0]->projectSwitch()->click();
        settle();
        QCOMPARE(fixture.local(0)->status(), ServiceStatus::stopped());
        QVERIFY(!view.projectCards()[0]->projectSwitch()->isChecked());

        // A click on the card opens the project's page.
        QTest::mouseClick(view.projectCards()[0], Qt::LeftButton, {}, QPoint(60, 20));
        QCOMPARE(fixture.model->selection(), SidebarItem::project(fixture.model->projects()[0].id));
    }

    void agentCardFollowsItsRun()
    {
        DashboardFixture fixture;
        fixture.addProject("api");
        fixture.setRunning(fixture.local(0), {"A-1"});
        auto entry = fixture.local(0)->running().first();
        entry->setPhase(RunPhase::streamingTurn);
        AgentCard card(entry, fixture.model->projects()[0], 20);
        card.show();
        QCOMPARE(card.phaseSymbol(), "sparkles");
        QCOMPARE(card.activityText(), QString::fromUtf8("Working…"));
        QCOMPARE(card.turnText(), "Turn 1/20");
        QCOMPARE(card.costText(), "");
        QVERIFY(!card.showsHandingOff());
        QCOMPARE(card.runnerPills(), QStringList({"Claude Code", "Docker"}));

        entry->setLastEvent(AgentEventKind::ToolCall);
        entry->setLastMessage(QString("Editing main.cpp"));
        entry->setTokens({0, 0, 1000000});
        entry->setCostUSD(0.004);
        entry->setTurnCount(3);
        entry->setDrainingSince(QDateTime::currentDateTimeUtc());
        settle();
        QCOMPARE(card.phaseSymbol(), "hammer.fill");
        QCOMPARE(card.activityText(), "Editing main.cpp");
        QCOMPARE(card.tokensText(), "1.00M");
        QCOMPARE(card.costText(), "<$0.01");
        QCOMPARE(card.turnText(), "Turn 3/20");
        QVERIFY(card.showsHandingOff());
    }

    // At the narrowest card the grid makes, a draining run shows its hand-off pill whole, beside
    // its state pill; the pill goes when the run stops draining.
    void handOffPillShowsOnTheNarrowestCard()
    {
        DashboardFixture fixture;
        fixture.addProject("api");
        fixture.setRunning(fixture.local(0), {"WEB-1234"}, 75);
        auto entry = fixture.local(0)->running().first();
        entry->setDrainingSince(QDateTime::currentDateTimeUtc());
        AgentCard card(entry, fixture.model->projects()[0], 20);
        const int width = 340 + 2 * AgentCard::hoverRoom;
        card.resize(width, card.heightForWidth(width));
        card.show();
        settle();
        const auto pill = [&](const QString &text) -> PillWidget * {
            for (PillWidget *candidate : card.findChildren<PillWidget *>())
                if (candidate->pill().text == text)
                    return candidate;
            return nullptr;
        };
        for (const QString &text : {QStringLiteral("In Progress"), QStringLiteral("Handing off")}) {
            PillWidget *shown = pill(text);
            QVERIFY2(shown && shown->isVisible(), qPrintable(text));
            const QRect within = QRect(shown->mapTo(&card, QPoint(0, 0)), shown->size());
            QVERIFY2(card.rect().contains(within), qPrintable(text));
            QCOMPARE(shown->width(), shown->sizeHint().width());
        }
        entry->setDrainingSince(std::nullopt);
        settle();
        QVERIFY(!pill(QStringLiteral("Handing off")));
    }

    void recheckKeepsTheLatestResultsAndTheIndicator()
    {
        DashboardFixture fixture;
        // Each check's Docker probe answers when the test opens its gate.
        struct Gate : QObject
        {
            int started = 0;
            QList<int> open;
        } gate;
        SystemCheck::Probes probes;
        probes.shell = [](QString, qint64) -> QCoro::Task<ShellResult> { co_return ShellResult{127, {}, {}, false}; };
        probes.docker = [&gate]() -> QCoro::Task<DockerInfo> {
            const int mine = gate.started++;
            while (!gate.open.contains(mine))
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            DockerInfo info;
            info.error = QString("engine answer %1").arg(mine);
            co_return info;
        };
        auto *system = new SystemCheck(probes);
        const std::unique_ptr<AppModel> checked = modelChecking(fixture, system);
        AppModel &model = *checked;
        SystemCheckCard card(model);
        card.show();

        card.recheckButton()->click();
        card.recheckButton()->click();
        settle();
        QVERIFY(!card.progressIndicator()->isHidden());
        // The later check answers first, then the superseded one: its results are dropped.
        gate.open << 1;
        QTRY_COMPARE(card.rows().size(), 5);
        QVERIFY(card.rows()[1].contains("engine answer 1"));
        QVERIFY(!card.progressIndicator()->isHidden()); // the first check still runs
        gate.open << 0;
        QTRY_VERIFY(card.progressIndicator()->isHidden());
        QVERIFY(card.rows()[1].contains("engine answer 1"));
        QCOMPARE(card.rows()[0], "Claude Code|Install: npm i -g @anthropic-ai/claude-code||exclamationmark.circle");
        QVERIFY(card.rows()[1].endsWith("|optional|exclamationmark.circle"));
    }

    // "No agents running" reads whole at every width the page takes, its message on as many
    // lines as it needs.
    // The sentence under the title reads whole beside the widest sidebar, at the default window
    // width and at the narrowest, at the tests' font on one line and at a desktop's 13 pt on the
    // lines it needs.
    void summaryReadsWhole_data()
    {
        QTest::addColumn<int>("points");
        QTest::newRow("the tests' font") << 0;
        QTest::newRow("13 pt") << 13;
    }
    void summaryReadsWhole()
    {
        QFETCH(int, points);
        std::optional<corvane::test::DesktopFont> font;
        if (points > 0)
            font.emplace(QFont(QStringLiteral("DejaVu Sans"), points));
        DashboardFixture fixture;
        fixture.addProject("api");
        DashboardView view(*fixture.model, fixture.remote);
        view.resize(1280 - 320, 800);
        view.show();
        settle();
        QTRY_COMPARE(view.summaryText(), "Orchestrators are stopped. Start a project to begin dispatching work.");
        auto *summary = view.findChild<QLabel *>("summary");
        QVERIFY(summary);
        for (int width : {1280 - 320, 1100 - 320}) {
            view.resize(width, 800);
            corvane::test::settleLayouts();
            QCOMPARE(corvane::test::cutTexts(summary->parentWidget()).filter("summary:"), QStringList());
            if (points == 0)
                QCOMPARE(summary->height(), summary->fontMetrics().height());
        }
    }

    void noAgentsMessageReadsWhole()
    {
        DashboardFixture fixture;
        fixture.addProject("api");
        DashboardView view(*fixture.model, fixture.remote);
        view.resize(1050, 800);
        view.show();
        settle();
        QWidget *card = view.noAgentsCard();
        QTRY_VERIFY(card->isVisible());
        QLabel *message = nullptr;
        for (QLabel *label : card->findChildren<QLabel *>())
            if (label->text().startsWith(QStringLiteral("When an orchestrator finds")))
                message = label;
        QVERIFY(message);
        for (int width : {640, 820, 1050, 1400}) {
            view.resize(width, 800);
            settle();
            const QRect needed = message->fontMetrics().boundingRect(QRect(0, 0, message->contentsRect().width(), 10000),
                                                                     Qt::TextWordWrap | Qt::AlignHCenter, message->text());
            QVERIFY2(message->contentsRect().height() >= needed.height(),
                     qPrintable(QStringLiteral("%1: %2 < %3").arg(width).arg(message->contentsRect().height()).arg(needed.height())));
            QVERIFY(QRect(message->mapTo(card, QPoint()), message->size()).bottom() < card->height());
        }
    }

    // A hint that names where the check looked wraps inside the card: no word is cut at its edge.
    void systemCheckHintsWrap()
    {
        DashboardFixture fixture;
        SystemCheck::Probes probes;
        probes.shell = [](QString, qint64) -> QCoro::Task<ShellResult> { co_return ShellResult{127, {}, {}, false}; };
        probes.searchPath = QStringLiteral("/home/someone/.local/bin:/home/someone/.cargo/bin:/usr/local/sbin:"
                                           "/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin:/opt/tools/bin");
        probes.docker = []() -> QCoro::Task<DockerInfo> {
            DockerInfo info;
            info.error = QStringLiteral("Cannot connect to the Docker daemon at unix:///var/run/docker.sock. "
                                        "Is the docker daemon running?");
            co_return info;
        };
        auto *system = new SystemCheck(probes);
        const std::unique_ptr<AppModel> checked = modelChecking(fixture, system);
        AppModel &model = *checked;
        SystemCheckCard card(model);
        card.resize(560, 600);
        card.show();
        QTest::mouseClick(card.recheckButton(), Qt::LeftButton);
        QTRY_COMPARE(card.rows().size(), 5);
        settle();
        card.resize(560, card.heightForWidth(560) > 0 ? card.heightForWidth(560) : card.sizeHint().height());
        settle();
        int wrapped = 0;
        for (const SystemCheck::Item &item : system->items()) {
            for (QLabel *label : card.findChildren<QLabel *>()) {
                if (QString(label->text()).remove(QChar(0x200B)) != item.detail || item.detail.isEmpty())
                    continue;
                QVERIFY2(label->wordWrap(), qPrintable(item.detail));
                QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(item.detail));
                QVERIFY(QRect(label->mapTo(&card, QPoint()), label->size()).right() < card.width());
                if (label->heightForWidth(label->width()) > label->fontMetrics().lineSpacing() + 4)
                    ++wrapped;
            }
        }
        QVERIFY(wrapped > 0);
    }
};

PLINDOR_GUI_TEST_MAIN(DashboardViewTest)
#include "tst_dashboardview.moc"

// Renders Mission Control (a new user, a busy day) and the Activity page in the main window with
// fixture data into PNG files for review by eye: `dashboard_screenshots <folder>`
// (scripts/screenshots.sh runs it on the offscreen platform).
#include "DashboardFixture.h"

#include "orchestrator/RunningEntry.h"
#include "support/Screenshots.h"
#include "ui/dashboard/DashboardCards.h"
#include "ui/dashboard/DashboardPages.h"
#include "ui/dashboard/TokenChart.h"
#include "ui/shell/AnimationTicker.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/Theme.h"
#include "ui/shell/FakeDesktopServices.h"
#include "ui/shell/MainWindow.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <QAbstractScrollArea>
#include <QDir>
#include <QScrollBar>
#include <QTest>

#include <cstdio>

using namespace corvane;

namespace {

// Gives the window its page source: whenever a route needs a page, the lambda builds one from the
// fixture's model and mirrors. It captures by reference and runs after this function has returned,
// so fixture and desktop must outlive the window. The callers ensure that by declaring the window
// last.
void usePages(MainWindow &window, DashboardFixture &fixture, DesktopServices &desktop)
{
    window.setPageFactory([&](const Route &route, QWidget *parent) {
        return dashboardPage(route, *fixture.model, fixture.remote, desktop, parent);
    });
}

// A day of cumulative token samples every 30 minutes, growing at `rate` per sample.
QList<TokenSample> samples(qint64 rate, int count, qint64 start)
{
    QList<TokenSample> out;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The last sample falls on now and the first (count - 1) half hours earlier: 40 samples reach
    // back 19.5 hours. The i % 3 term makes the growth uneven without ever letting the sum fall:
    // with rate 9000 and start 20000 the values run 20000, 33500, 47000, 47000, then 60500.
    for (int i = 0; i < count; ++i)
        out.append({QUuid::createUuid(), now.addSecs(-1800 * (count - 1 - i)), start + rate * i + (i % 3) * rate / 2, 0});
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The pictures show the window as on a display, animations included.
    AnimationTicker::setAnimatesOffscreen(true);
    const std::optional<QString> out = test::screenshotFolder(argc, argv);
    // Without a folder there is nowhere to write, so the program ends before any window is built.
    if (!out)
        return 1;
    const QString folder = *out;
    // Gathers the result of each picture with &=, which does not short-circuit: after one failed
    // save the later pictures are still taken, and the exit code reports the failure.
    bool ok = true;
    // Declared ahead of the windows and views that refer to it, so it is destroyed after them.
    FakeDesktopServices desktop;

    {
        // No project is added, which is the state a new user sees. The scope closes this window
        // and its model before the busy day is built.
        DashboardFixture fixture;
        MainWindow window(*fixture.model, fixture.remote, desktop);
        usePages(window, fixture, desktop);
        window.resize(1400, 900);
        window.show();
        ok &= test::saveSettled(window, folder, "mission-control-new-user");
    }

    DashboardFixture fixture;
    fixture.addProject("web");
    fixture.addProject("api");
    fixture.addProject("mobile");
    // The indexes follow the order of the addProject calls above. The server project added next
    // goes into the fixture's mirrors, so it does not shift them.
    Orchestrator *web = fixture.local(0), *api = fixture.local(1), *mobile = fixture.local(2);
    // Shares its name with a local project, so the page has to show two projects called "web" side
    // by side.
    Orchestrator *mirror = fixture.addServerProject("web", 4);
    web->setStatus(ServiceStatus::running());
    api->setStatus(ServiceStatus::running());
    mobile->setStatus(ServiceStatus::failed("tracker: 401 Unauthorized"));
    fixture.setRunning(web, {"WEB-12", "WEB-15"}, 7);
    fixture.setRunning(mirror, {"OPS-3"}, 2);
    int turn = 2;
    for (Orchestrator *o : {web, mirror})
        for (const auto &entry : o->running()) {
            entry->setPhase(RunPhase::streamingTurn);
            // The increment here feeds the two lines below, so each entry gets its own figures:
            // the first has turn count 2, then 48200 * 3 = 144600 tokens and a cost of 0.42 * 3 =
            // 1.26.
            entry->setTurnCount(turn++);
            entry->setTokens({0, 0, 48200 * turn});
            entry->setCostUSD(0.42 * turn);
            entry->setLastMessage(QString("Running the test suite after fixing the date parser"));
        }
    // This entry is used again by the narrow agent card further down, which relies on it draining.
    web->running().first()->setDrainingSince(QDateTime::currentDateTimeUtc());
    // The keys must match the "id-" plus identifier that retry() puts into the entry. One retry
    // waits 95 seconds after an error, the other is a continuation due in 4 seconds with no error.
    web->setRetryAttempts({{"id-WEB-9", DashboardFixture::retry("WEB-9", 95, false, QString("agent exited with status 1"))},
                           {"id-WEB-7", DashboardFixture::retry("WEB-7", 4, true)}});
    QList<RunRecord> runs;
    const RunRecord::Outcome outcomes[] = {RunRecord::Outcome::succeeded, RunRecord::Outcome::failed,
                                           RunRecord::Outcome::succeeded, RunRecord::Outcome::timedOut,
                                           RunRecord::Outcome::canceled};
    for (int i = 0; i < 10; ++i) {
        // Runs end 3, 10, 17 and so on up to 66 minutes ago, so the list goes from newest to
        // oldest. The five outcomes repeat once over the ten runs.
        RunRecord run = DashboardFixture::run(QString("WEB-%1").arg(i + 1), 7 * i + 3, outcomes[i % 5]);
        run.title = QString("Fix flaky login redirect on slow networks (%1)").arg(i + 1);
        // Holds for WEB-2 and WEB-7 only; timed-out and canceled runs carry no error text.
        if (run.outcome == RunRecord::Outcome::failed)
            run.error = QString("turn limit reached");
        runs << run;
    }
    web->setHistory(runs);
    // Ends at 20000 + 9000 * 39 = 371000, a little under the 385000 set as this project's total.
    web->setTokenSeries(samples(9000, 40, 20000));
    web->setTotals({0, 0, 385000});
    mirror->setTotals({0, 0, 140000});
    api->setTokenSeries(samples(4000, 40, 5000));
    // With 30 samples against 40, this series begins five hours after the local ones, while all
    // three end at now.
    mirror->setTokenSeries(samples(15000, 30, 0));
    for (const RunRecord &run : runs)
        fixture.model->recordLifetimeRun(run);

    MainWindow window(*fixture.model, fixture.remote, desktop);
    usePages(window, fixture, desktop);
    window.resize(1400, 900);
    window.show();
    fixture.model->setSelection(SidebarItem::of(SidebarItem::Kind::dashboard));
    ok &= test::saveSettled(window, folder, "mission-control-busy");
    // The lower half of the page: agents, retries and recent runs.
    if (auto *scroll = window.currentPage()->findChild<QAbstractScrollArea *>()) {
        // The bar's maximum is meaningful only once the page has been laid out, so this follows
        // the first picture of the same page. A page without a scroll area skips this step.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        ok &= test::saveSettled(window, folder, "mission-control-busy-lower");
    }

    // Read in step with levels and projects below: the loop indexes all three with i % 7, so a new
    // message needs an entry at the same position in both and a new modulus.
    const QStringList messages = {
        "action=dispatch outcome=started issue_identifier=WEB-12 attempt=1",
        "action=hook outcome=completed hook=after_create seconds=3.2",
        "action=reconcile outcome=skipped reason=issue moved to Done",
        "action=run outcome=failed issue_identifier=WEB-9 reason=agent exited with status 1",
        "Startup clean-up removed 2 stale workspaces",
        "action=retry outcome=retrying issue_identifier=WEB-9 attempt=2 delay_ms=20000",
        "tool=board.move outcome=completed issue_identifier=WEB-15 state=Human Review",
    };
    const LogLevel levels[] = {LogLevel::Info, LogLevel::Debug, LogLevel::Info, LogLevel::Error, LogLevel::Info,
                               LogLevel::Warning, LogLevel::Info};
    // "corvane" and "server" are not projects of this fixture; they put lines from other sources
    // among the project ones.
    const char *projects[] = {"web", "web", "api", "web", "corvane", "web", "server"};
    for (int i = 0; i < 300; ++i)
        fixture.model->appendAppLog(levels[i % 7], projects[i % 7], messages[i % 7]);
    fixture.model->setSelection(SidebarItem::of(SidebarItem::Kind::activity));
    ok &= test::saveSettled(window, folder, "activity");

    // The window at its narrowest: tiles shrink their values, pills show whole or not at all,
    // the summary keeps one line.
    fixture.model->setSelection(SidebarItem::of(SidebarItem::Kind::dashboard));
    window.resize(window.minimumSize());
    ok &= test::saveSettled(window, folder, "mission-control-narrow");
    window.resize(1400, 900);

    // A card at its minimum width while its run hands off.
    {
        AuroraBackground back;
        // The layout and the card belong to the background widget, which deletes them when the
        // scope ends.
        auto *column = new QVBoxLayout(&back);
        auto *card = new AgentCard(web->running().first(), web->project(), 20, &back);
        column->addWidget(card);
        back.resize(350, 260);
        back.show();
        ok &= test::saveSettled(back, folder, "agent-card-narrow-handing-off");
    }

    // A hostile issue title in a card's tooltip shows as the text it is.
    {
        Issue issue;
        issue.id = "id-EVIL-1";
        issue.identifier = "EVIL-1";
        // Read as rich text, this would give a large red X and an image instead of the tags as
        // typed.
        issue.title = R"(<h1><font color="red">X</font></h1><img src="/usr/share/icons/hicolor/48x48/apps/x.png">)";
        // Belongs to no orchestrator, so the project's running list stays as it was; the card gets
        // the entry directly.
        auto entry = std::make_shared<RunningEntry>(issue, std::nullopt, RunnerKind::claudeCode,
                                                    SandboxProvider::docker, QDateTime::currentDateTimeUtc());
        AuroraBackground back;
        auto *column = new QVBoxLayout(&back);
        auto *card = new AgentCard(entry, web->project(), 20, &back);
        column->addWidget(card);
        back.resize(420, 260);
        back.show();
        // Lets the card be shown and laid out first, since the global position below is computed
        // from the label's place on screen.
        QTest::qWait(100);
        QHelpEvent help(QEvent::ToolTip, QPoint(4, 4), card->titleLabel()->mapToGlobal(QPoint(4, 4)));
        // No pointer hovers here, so the tooltip is requested by sending the label the event that
        // hovering would cause.
        QCoreApplication::sendEvent(card->titleLabel(), &help);
        QTest::qWait(200);
        // Qt shows a tooltip in a top-level window of its own, so grabbing the card would miss it.
        // It is found by the object name Qt gives that label.
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->objectName() == u"qtooltip_label" && top->isVisible())
                ok &= test::saveScreenshot(top->grab(), folder, "tooltip-hostile-title");
    }

    // The chart on a fresh start: two minutes of samples, ticks at round minutes, none twice.
    {
        AuroraBackground back;
        auto *column = new QVBoxLayout(&back);
        auto *chart = new TokenChart(&back);
        column->addWidget(chart);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QList<TokenSample> fresh;
        for (int i = 0; i < 5; ++i)
            fresh.append({QUuid::createUuid(), now.addSecs(-120 + 30 * i), 180 * i, 0});
        chart->setData(Dashboard::tokenChartData({{QUuid::createUuid(), "web", Theme::projectColor(0), false, fresh}}));
        back.resize(700, 330);
        back.show();
        ok &= test::saveSettled(back, folder, "chart-fresh-start");
    }

    // The chart's card when the charts module cannot be opened.
    {
        AuroraBackground back;
        auto *column = new QVBoxLayout(&back);
        // A path that does not exist makes opening fail even on a machine that has the charts
        // library. The module is handed to the chart explicitly, in place of the default used
        // above.
        const ChartModule missing = ChartModule::open({QStringLiteral("/nonexistent/libplindor_charts.so")});
        column->addWidget(new TokenChart(&back, missing));
        back.resize(700, 330);
        back.show();
        ok &= test::saveSettled(back, folder, "chart-unavailable");
    }
    return ok ? 0 : 1;
}

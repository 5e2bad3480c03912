/*
 * Tests the dashboard's animations by their state rather than by watching them: the counting
 * summary sentence, the easing curves, the card grid, the agent card and the welcome badge. Each
 * test changes the model or a widget, lets the change settle, then asks whether an animation runs
 * and where it is heading. The animation ticker is shared by the whole process, so its time is
 * held before each test and let go after it. With time held, an animation reaches its end only
 * through finish() or by its widget being hidden.
 */
#include "DashboardFixture.h"

#include "orchestrator/RunningEntry.h"
#include "ui/dashboard/DashboardCards.h"
#include "ui/dashboard/DashboardLogic.h"
#include "ui/shell/Motion.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/dashboard/WelcomeView.h"
#include "ui/shell/AnimationTicker.h"
#include "ui/shell/ComponentWidgets.h"

#include "support/TestMain.h"

#include <QEnterEvent>
#include <QLabel>
#include <QTest>

using namespace corvane;

class DashboardMotionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Animations here are looked at between steps, not watched: the shared time stands still.
    // They are watched on the offscreen platform as if on a display.
    void init()
    {
        // Both settings belong to the process-wide ticker, and Qt Test calls this before every
        // test function and every data row.
        AnimationTicker::setAnimatesOffscreen(true);
        AnimationTicker::instance().holdTime(true);
    }
    // Qt Test runs this after a failed check too, so a test that stops early does not leave the
    // ticker held for the next one.
    void cleanup()
    {
        AnimationTicker::instance().holdTime(false);
        AnimationTicker::setAnimatesOffscreen(false);
    }

    void summaryCountsThroughTheNumbers_data()
    {
        QTest::addColumn<int>("fromRunning");
        QTest::addColumn<int>("fromProjects");
        QTest::addColumn<int>("toRunning");
        QTest::addColumn<int>("toProjects");
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("shown");
        QTest::newRow("start") << 0 << 0 << 6 << 2 << 0.0 << "All quiet — watching 2 projects for work.";
        // Half of 0 to 6 is 3 agents, and half of 0 to 2 is 1 project.
        QTest::newRow("half way") << 0 << 0 << 6 << 2 << 0.5 << "3 agents working across 1 project.";
        // A tenth of the way from 1 to 9 is 1.8, which shows as 2.
        QTest::newRow("end") << 0 << 0 << 6 << 2 << 1.0 << "6 agents working across 2 projects.";
        // Never more projects than agents, never none while agents work.
        QTest::newRow("projects follow agents") << 1 << 1 << 9 << 9 << 0.1 << "2 agents working across 2 projects.";
        // At 0.8 the agents stand at 0.8, shown as 1. The projects stand at 0.4, which would round
        // to 0, but one is kept while an agent works.
        QTest::newRow("counting down") << 4 << 2 << 0 << 0 << 0.8 << "1 agent working across 1 project.";
        // Progress past 1 stops at the end values; carried on, 4 down to 0 would give -2 agents.
        QTest::newRow("beyond the end") << 4 << 2 << 0 << 0 << 1.5 << "All quiet — watching 2 projects for work.";
    }

    void summaryCountsThroughTheNumbers()
    {
        QFETCH(int, fromRunning);
        QFETCH(int, fromProjects);
        QFETCH(int, toRunning);
        QFETCH(int, toProjects);
        QFETCH(double, progress);
        QFETCH(QString, shown);
        // The first and last fields are the same on both sides, so only the two counts move. The
        // last one supplies the 2 in "watching 2 projects", even in rows that end with 0 projects.
        const Dashboard::SummaryFacts from{true, fromRunning, fromProjects, 2};
        const Dashboard::SummaryFacts to{true, toRunning, toProjects, 2};
        QCOMPARE(Dashboard::summary(Dashboard::countingFacts(from, to, progress)), shown);
    }

    void curvesStartAndEndWhereTheyShould()
    {
        // The springs are critically damped: they rise steadily to 1 without overshoot.
        const QEasingCurve spring = Motion::spring();
        QCOMPARE(spring.valueForProgress(0), 0.0);
        QCOMPARE(spring.valueForProgress(1), 1.0);
        double before = 0;
        // Twenty samples, each at least as high as the one before and none above 1, rule out a dip
        // or an overshoot at those points.
        for (int i = 1; i <= 20; ++i) {
            const double value = spring.valueForProgress(i / 20.0);
            QVERIFY(value >= before && value <= 1.0);
            before = value;
        }
        QVERIFY(spring.valueForProgress(0.5) > 0.85); // most of the way in the first half
        // Durations grow in proportion to the argument: 1200 ms times 0.25 is 300, and times 0.5
        // is 600.
        QCOMPARE(Motion::springDurationMs(0.25), 300);
        QCOMPARE(Motion::springDurationMs(0.5), 600);
        QCOMPARE(Motion::easeInOut().valueForProgress(0.5), 0.5);
        QVERIFY(Motion::easeInOut().valueForProgress(0.1) < 0.1); // slow start
        // The scale is 1 at both ends of a period and largest in the middle, so a repeating loop
        // has no jump.
        QCOMPARE(Motion::breatheScale(0), 1.0);
        QCOMPARE(Motion::breatheScale(Motion::breathePeriodMs / 2), Motion::breatheScaleTop);
        QCOMPARE(Motion::breatheScale(Motion::breathePeriodMs), 1.0);
    }

    void summaryCountsOnlyWhileShown()
    {
        DashboardFixture fixture;
        fixture.addProject("api");
        DashboardView view(*fixture.model, fixture.remote);
        view.resize(1400, 900);
        view.show();
        settle();
        // Nothing may be counting yet, or the check after the change would prove nothing.
        QVERIFY(!view.summaryCount()->isRunning());
        fixture.local(0)->setStatus(ServiceStatus::running());
        fixture.setRunning(fixture.local(0), {"A-1", "A-2", "A-3"});
        settle();
        // This relies on the held time: otherwise the count could end while the change settles.
        QVERIFY(view.summaryCount()->isRunning());
        QCOMPARE(view.summaryCount()->target(), 1.0);
        // The tiles spring too, as the number of running agents changed.
        QVERIFY(view.tileGrid()->motion()->isRunning());

        // Hidden, everything is at its end at once and nothing ticks.
        view.hide();
        QVERIFY(!view.summaryCount()->isRunning());
        QVERIFY(!view.tileGrid()->motion()->isRunning());
        QCOMPARE(view.summaryText(), "3 agents working across 1 project.");
        // A change made while hidden must reach the text directly, with no count started.
        fixture.setRunning(fixture.local(0), {"A-1"});
        settle();
        QVERIFY(!view.summaryCount()->isRunning());
        QCOMPARE(view.summaryText(), "1 agent working across 1 project.");
    }

    void gridSpringsMovedWidgetsFromWhereTheyWere()
    {
        QWidget page;
        page.resize(800, 400);
        auto *grid = new AdaptiveGrid(175, 14, &page);
        grid->setGeometry(0, 0, 800, 400);
        auto *a = new QLabel("a"), *b = new QLabel("b");
        grid->setWidgets({a, b});
        page.show();
        // These two rectangles are the grid's places, not the widgets' own: every later check
        // compares against them as a and b trade places.
        const QRect first = a->geometry(), second = b->geometry();
        QVERIFY(first.x() < second.x());

        grid->setWidgets({b, a}, Motion::springDurationMs(0.5));
        QVERIFY(grid->motion()->isRunning());
        // Targets follow the order of the new list, so b heads for the first place and a for the
        // second.
        QCOMPARE(grid->targets(), QList<QRect>({first, second}));
        QVERIFY(b->geometry().x() > first.x()); // still on its way
        grid->motion()->finish();
        QCOMPARE(b->geometry(), first);
        QCOMPARE(a->geometry(), second);

        // A hidden grid does not move; without a spring, neither does a shown one.
        page.hide();
        grid->setWidgets({a, b}, Motion::springDurationMs(0.5));
        QVERIFY(!grid->motion()->isRunning());
        QCOMPARE(a->geometry(), first);
        page.show();
        // No duration is passed here, so the widgets are placed at once even though the page is
        // visible.
        grid->setWidgets({b, a});
        QVERIFY(!grid->motion()->isRunning());
        QCOMPARE(b->geometry(), first);

        // A widget that grows is given its new height without the list changing.
        b->setText("b\nb\nb");
        settle();
        QVERIFY(b->height() > 2 * first.height());
    }

    void agentCardScalesOnHoverCrossFadesItsActivityAndPulses()
    {
        DashboardFixture fixture;
        fixture.addProject("api");
        fixture.setRunning(fixture.local(0), {"A-1"});
        auto entry = fixture.local(0)->running().first();
        entry->setLastMessage(QString("Reading the tests"));
        AgentCard card(entry, fixture.model->projects()[0], 20);
        card.resize(360, 240);
        card.show();
        settle();
        // The first message has no earlier one to fade from.
        QVERIFY(card.activityLabel()->previousText().isEmpty());

        // Hover is simulated with hand-made events; sendEvent delivers them before it returns, so
        // the checks need no settling.
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QCoreApplication::sendEvent(&card, &enter);
        QVERIFY(card.hovering());
        QVERIFY(card.hoverScale()->isRunning());
        QCOMPARE(card.hoverScale()->target(), AgentCard::hoverScaleTop);
        card.hoverScale()->finish();
        // Scaled about its centre, into the room the card keeps around itself.
        QWidget *frame = card.findChild<GlassCard *>();
        // With 3 pixels kept free on each side, a card of 360 by 240 leaves a frame of 354 by 234
        // at rest.
        const QRect rest = card.rect().marginsRemoved(QMargins(3, 3, 3, 3));
        QCOMPARE(frame->geometry().center(), rest.center());
        QCOMPARE(frame->width(), qRound(rest.width() * AgentCard::hoverScaleTop));
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&card, &leave);
        QCOMPARE(card.hoverScale()->target(), 1.0);
        card.hoverScale()->finish();
        QCOMPARE(frame->geometry(), rest);

        // A new message fades in over the old one, and only while the card is shown.
        entry->setLastMessage(QString("Running the build"));
        settle();
        QCOMPARE(card.activityLabel()->text(), "Running the build");
        QCOMPARE(card.activityLabel()->previousText(), "Reading the tests");
        QVERIFY(card.activityLabel()->fade()->isRunning());
        QVERIFY(card.phaseIcon()->pulsing());
        // Hiding must stop the pulse and end the fade that is still running from the message
        // above.
        card.hide();
        QVERIFY(!card.phaseIcon()->pulsing());
        QVERIFY(!card.activityLabel()->fade()->isRunning());
        QVERIFY(!card.hoverScale()->isRunning());
        entry->setLastMessage(QString("Committing"));
        settle();
        QVERIFY(!card.activityLabel()->fade()->isRunning());
        QCOMPARE(card.activityLabel()->text(), "Committing");
    }

    void welcomeSymbolBreathesOnlyWhileShown()
    {
        DashboardFixture fixture;
        DashboardView view(*fixture.model, fixture.remote);
        // Creating the page is not enough to start the breathing; it must be on screen.
        QVERIFY(!view.welcome()->badgeBreathing());
        view.resize(1200, 900);
        view.show();
        settle();
        QVERIFY(view.welcome()->badgeBreathing());
        fixture.addProject("api"); // the welcome page gives way to the sections
        settle();
        QVERIFY(!view.welcome()->badgeBreathing());
    }
};

// The class uses Q_OBJECT inside a .cpp file, so its moc output is included below, after the full
// class definition.
PLINDOR_GUI_TEST_MAIN(DashboardMotionTest)
#include "tst_dashboardmotion.moc"

/*
 * Drives one main window through its navigation commands and checks the class of the current page
 * after each. The fixture supplies the model and the remote, and the installed factory turns a
 * route into a page. The steps build on each other: each command starts from the page the previous
 * one left.
 */
#include "DashboardFixture.h"

#include "ui/dashboard/ActivityView.h"
#include "ui/dashboard/DashboardPages.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/shell/FakeDesktopServices.h"
#include "ui/shell/MainWindow.h"

#include "support/TestMain.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QHeaderView>
#include <QTest>

using namespace corvane;

class PagesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void mainWindowRoutesToMissionControlAndActivity()
    {
        DashboardFixture fixture;
        FakeDesktopServices desktop;
        MainWindow window(*fixture.model, fixture.remote, desktop);
        // The lambda holds references to the locals above. The window is declared after them, so
        // it is destroyed first and the references outlive it.
        window.setPageFactory([&](const Route &route, QWidget *parent) {
            return dashboardPage(route, *fixture.model, fixture.remote, desktop, parent);
        });
        // No command has run yet: the start page must already be the dashboard.
        QVERIFY(qobject_cast<DashboardView *>(window.currentPage()));
        // Every scroll area of the pages has the shell's scroll bars (a header scrolls with its view).
        const auto shellScrollBarsOnly = [&] {
            const auto areas = window.currentPage()->findChildren<QAbstractScrollArea *>();
            // std::all_of is true for an empty list, so a page without scroll areas has to be
            // refused separately.
            return !areas.isEmpty() && std::all_of(areas.begin(), areas.end(), [](const QAbstractScrollArea *area) {
                return area->property("shellScrollBars").toBool() || qobject_cast<const QHeaderView *>(area);
            });
        };
        QVERIFY(shellScrollBarsOnly());
        QCOMPARE(window.command("Activity")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_3));
        window.command("Activity")->trigger();
        // Lets posted events run before the current page is looked at.
        QCoreApplication::processEvents();
        QVERIFY(qobject_cast<ActivityView *>(window.currentPage()));
        QVERIFY(shellScrollBarsOnly());
        QCOMPARE(window.command("Mission Control")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_1));
        window.command("Mission Control")->trigger();
        QCoreApplication::processEvents();
        QVERIFY(qobject_cast<DashboardView *>(window.currentPage()));
        // Pages of other issues keep the shell's placeholder.
        window.command("Live Agents")->trigger();
        QCoreApplication::processEvents();
        QVERIFY(!qobject_cast<DashboardView *>(window.currentPage()));
        QVERIFY(!qobject_cast<ActivityView *>(window.currentPage()));
    }
};

PLINDOR_GUI_TEST_MAIN(PagesTest)
#include "tst_pages.moc"

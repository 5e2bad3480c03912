/*
 * Sets up a real MainWindow with the fixture's model and a page factory, then works it through the
 * same command and panel action a user would trigger. The window may change its page later in the
 * event loop, so the tests poll for the page instead of reading it at once.
 */
#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "AgentsFixture.h"
#include "support/TestMain.h"
#include "ui/agents/AgentsView.h"
#include "ui/agents/SessionView.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/PanelLogic.h"
#include "ui/shell/TrayPanel.h"

#include <QAction>
#include <QTest>

using namespace corvane;

// The main window's Live Agents route (menu command and Ctrl+2) shows the page, and a tray
// panel row brings its session forward there.
class AgentsRouteTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void routeAndFocus()
    {
        AgentsFixture f;
        f.addProject("alpha");
        f.setRunning(f.orchestrator(0), {"A-1", "A-2"}, 5);
        // Makes A-2 the later start. The page puts the earliest start first, so it opens on A-1
        // and the later jump to A-2 is a visible change.
        f.orchestrator(0)->running().value("id-A-2")->setStartedAt(QDateTime::currentDateTimeUtc());
        MainWindow window(*f.model, f.remote, f.desktop);
        const AgentsContext context = f.context();
        window.setPageFactory([context](const Route &route, QWidget *parent) { return agentsPage(route, context, parent); });
        QAction *command = window.command(QStringLiteral("Live Agents"));
        QCOMPARE(command->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_2));
        command->trigger();
        QTRY_VERIFY(qobject_cast<AgentsView *>(window.currentPage()));
        auto *page = qobject_cast<AgentsView *>(window.currentPage());
        QCOMPARE(page->sessionView()->entry().issue().identifier, QStringLiteral("A-1"));

        bool opened = false;
        PanelActions actions = panelActions(*f.model, f.remote, [&opened] { opened = true; }, [] {});
        actions.focusRun(QStringLiteral("id-A-2"));
        QVERIFY(opened);
        // Looks the page up again on each try, so the check still holds if focusing the run made
        // the window build a new page.
        QTRY_COMPARE(qobject_cast<AgentsView *>(window.currentPage())->sessionView()->entry().issue().identifier,
                     QStringLiteral("A-2"));
    }
};

PLINDOR_GUI_TEST_MAIN(AgentsRouteTest)
#include "tst_agentsroute.moc"

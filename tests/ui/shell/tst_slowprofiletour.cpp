// The app's window driven through every page, project tab, sheet, menu item, tray action and link
// while a slow login profile is still being read. On the GUI thread a wait for the login shell
// stops a test at once, so any path that would still wait names itself here.
#include "BusyShellFixture.h"
#include "FakeDesktopServices.h"

#include "app/Navigation.h"
#include "main/AppPages.h"
#include "support/LoginProfile.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"
#include "ui/agents/AgentsView.h"
#include "ui/project/BoardView.h"
#include "ui/project/EditProjectSheet.h"
#include "ui/project/IssueSheets.h"
#include "ui/servers/ServerSheets.h"
#include "ui/settings/SettingsView.h"
#include "ui/setup/AddProjectSheet.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/TrayIcon.h"
#include "ui/shell/TrayPanel.h"
#include "ui/terminal/TerminalSheet.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace corvane;

namespace {

// Long enough for the tour, which must end before the profile has answered: alone it takes a few
// seconds, on a loaded machine several times that.
constexpr qint64 ProfileSeconds = 60;

// Lets queued work run (a page's first refresh, a coroutine's next step) and the fade end.
void settle(MainWindow &window)
{
    QTest::qWait(20);
    (void)QTest::qWaitFor([&] { return !window.isTransitioning(); }, 5000);
}

void clickIfShown(QAbstractButton *button)
{
    if (button && button->isVisible() && button->isEnabled())
        QTest::mouseClick(button, Qt::LeftButton);
}

// Each item of `menu` and of its submenus, built as it opens, triggered but those in `skipped`.
void triggerAll(QMenu *menu, const QStringList &skipped)
{
    Q_EMIT menu->aboutToShow();
    for (QAction *action : menu->actions()) {
        if (action->isSeparator() || !action->isEnabled() || skipped.contains(action->text()))
            continue;
        if (action->menu())
            triggerAll(action->menu(), skipped);
        else
            action->trigger();
        QTest::qWait(0);
    }
}

} // namespace

class SlowProfileTourTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nothingWaitsForTheLoginShell();
};

void SlowProfileTourTest::nothingWaitsForTheLoginShell()
{
    BusyShellFixture fixture;
    FakeDesktopServices desktop;
    AgentsContext agents;
    agents.model = fixture.model.get();
    agents.remote = &fixture.remote;
    agents.desktop = &desktop;
    const std::shared_ptr<RunningEntry> session = fixture.fillSessionAndHistory();
    // What opens as a modal box or sheet is closed as it comes, so the tour goes on.
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [] {
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
    });
    closer.start(50);

    const test::LoginProfile profile(fixture.env.home(), "sleep " + QByteArray::number(ProfileSeconds) + "\n",
                                     2 * ProfileSeconds * 1000);
    QElapsedTimer tour;
    tour.start();

    // The window as the application sets it up, with the sheets a link or a command opens.
    MainWindow window(*fixture.model, fixture.remote, desktop);
    window.setSheetFactories({addProjectSheetFactory(*fixture.model), terminalSheetFactory(*fixture.model),
                              serverSheetFactory(*fixture.model)});
    window.setPageFactory(appPageFactory(*fixture.model, fixture.remote, agents, desktop, window));
    window.setSettingsFactory(appSettingsFactory(*fixture.model, desktop));
    equipApplicationWindow(*fixture.model, window);
    window.resize(1280, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QList<ProjectTab> tabs{ProjectTab::board, ProjectTab::agents, ProjectTab::runs, ProjectTab::workflow,
                                 ProjectTab::workspaces};
    const QList<Project> projects{fixture.api, fixture.web, fixture.mobile, fixture.remote.mirror(0)->project()};
    // The pages, each project's tabs, its header's buttons and its actions menu.
    for (const SidebarItem &item : {SidebarItem::of(SidebarItem::Kind::dashboard), SidebarItem::of(SidebarItem::Kind::agents),
                                    SidebarItem::of(SidebarItem::Kind::activity), SidebarItem::of(SidebarItem::Kind::docker),
                                    SidebarItem::server(fixture.remote.buildBox())}) {
        fixture.model->setSelection(item);
        settle(window);
    }
    fixture.model->setSelection(SidebarItem::of(SidebarItem::Kind::agents));
    settle(window);
    fixture.model->setFocusedSession(session->id());
    settle(window);
    fixture.model->setFocusedSession(std::nullopt);
    if (auto *agentsPage = qobject_cast<AgentsView *>(window.currentPage()); agentsPage && !agentsPage->recentRows().isEmpty()) {
        QTest::mouseClick(agentsPage->recentRows().first(), Qt::LeftButton);
        settle(window);
    }
    for (const Project &project : projects) {
        fixture.model->setSelection(SidebarItem::project(project.id));
        settle(window);
        QWidget *page = window.currentPage();
        QVERIFY(page);
        for (const ProjectTab tab : tabs) {
            clickIfShown(page->findChild<QAbstractButton *>(QStringLiteral("tab-") + projectTabTitle(tab)));
            settle(window);
        }
        if (auto *actions = page->findChild<QPushButton *>(QStringLiteral("projectActions")); actions && actions->menu())
            triggerAll(actions->menu(), {QStringLiteral("Remove from Plindor")});
        settle(window);
    }
    // The header's buttons of a stopped project and of a running one.
    for (const Project &project : {fixture.web, fixture.api}) {
        fixture.model->setSelection(SidebarItem::project(project.id));
        settle(window);
        for (const char *name : {"start", "pause", "stop"}) {
            clickIfShown(window.currentPage()->findChild<QAbstractButton *>(QString::fromLatin1(name)));
            settle(window);
        }
    }

    // A card's menu on the running project's board.
    fixture.model->setSelection(SidebarItem::project(fixture.api.id));
    settle(window);
    clickIfShown(window.currentPage()->findChild<QAbstractButton *>(QStringLiteral("tab-Board")));
    settle(window);
    if (auto *board = window.currentPage()->findChild<BoardView *>()) {
        for (const Issue &issue : fixture.running->boardIssues()) {
            int completed = 0;
            const QMetaObject::Connection counted =
                connect(board, &BoardView::contextMenuCompleted, this, [&completed] { ++completed; });
            std::unique_ptr<QMenu> menu(board->contextMenu(issue, board));
            QTRY_VERIFY_WITH_TIMEOUT(completed > 0, 5000);
            disconnect(counted);
            triggerAll(menu.get(), {QStringLiteral("Delete Issue")});
            settle(window);
        }
    }

    // The sheets: an issue's, with its main button (Dispatch Now, Stop Agent), a new issue, the
    // project's edit, the terminal chooser and the wizard.
    for (const Issue &issue : fixture.running->boardIssues()) {
        IssueDetailSheet sheet(fixture.running, issue, agents, &window);
        sheet.show();
        settle(window);
        clickIfShown(sheet.findChild<QAbstractButton *>(QStringLiteral("primaryAction")));
        if (auto *move = sheet.findChild<QPushButton *>(QStringLiteral("moveMenu")); move && move->menu())
            Q_EMIT move->menu()->aboutToShow();
        settle(window);
    }
    {
        NewIssueSheet sheet(fixture.running, QStringLiteral("Todo"), &window);
        sheet.show();
        settle(window);
    }
    {
        EditProjectSheet edit(fixture.api, fixture.model.get(), &window);
        edit.show();
        settle(window);
    }
    {
        TerminalSheet terminal(fixture.running, QStringLiteral("API-12"), &window);
        terminal.show();
        settle(window);
    }
    {
        AddProjectSheet wizard(*fixture.model);
        wizard.show();
        settle(window);
    }
    window.showSettings();
    if (auto *settings = qobject_cast<SettingsView *>(window.settingsWindow())) {
        for (const SettingsTab tab : SettingsTabs::all()) {
            settings->showTab(tab);
            settle(window);
        }
        settings->hide();
    }

    // Every menu item of the window, the Orchestrator menu's editor and workspaces included.
    for (const Project &project : {fixture.api, fixture.web}) {
        fixture.model->setSelection(SidebarItem::project(project.id));
        settle(window);
        for (QAction *action : window.menuBar()->actions()) {
            if (action->menu())
                triggerAll(action->menu(), {QStringLiteral("Quit")});
            settle(window);
        }
    }

    // The tray's panel: its projects' switches, its runs, opening the window and the settings.
    {
        TrayIcon tray(*fixture.model, fixture.remote, [&window] { window.show(); }, [&window] { window.showSettings(); });
        tray.showPanel();
        settle(window);
        for (QAbstractButton *button : tray.panel()->findChildren<QAbstractButton *>()) {
            if (button->objectName() == QLatin1String("quit"))
                continue;
            clickIfShown(button);
            settle(window);
            if (!tray.panel()->isVisible())
                tray.showPanel();
        }
    }

    // The links a web page or a second start hands over.
    QStringList links{QStringLiteral("corvane://dashboard"), QStringLiteral("corvane://agents"),
                      QStringLiteral("corvane://activity"), QStringLiteral("corvane://docker"),
                      QStringLiteral("corvane://new-project"), QStringLiteral("corvane://terminal/%1/API-12").arg(fixture.api.name)};
    for (const Project &project : projects) {
        links << QStringLiteral("corvane://project/") + project.name;
        for (const ProjectTab tab : tabs)
            links << QStringLiteral("corvane://project/%1/%2").arg(project.name, projectTabTitle(tab).toLower());
    }
    for (const QString &link : links) {
        fixture.model->handleDeepLink(link);
        settle(window);
    }

    // All of it ran while the profile was still read: had it answered, a wait would not show.
    QVERIFY2(LoginEnvironment::knownNow().pathDirectories().isEmpty(),
             qPrintable(QStringLiteral("the tour took %1 ms, past the profile's %2 s").arg(tour.elapsed()).arg(ProfileSeconds)));
}

PLINDOR_GUI_TEST_MAIN(SlowProfileTourTest)
#include "tst_slowprofiletour.moc"

// What the application equips its windows with, as the program does it: this folder's test main
// installs nothing of its own.
#include "main/AppPages.h"
#include "support/TestMain.h"
#include "support/WheelInput.h"
#include "ui/shell/FakeDesktopServices.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/RemoteSource.h"
#include "ui/shell/ShellModelFixture.h"
#include "ui/shell/WheelGuard.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

using namespace corvane;
using namespace corvane::test;

class ApplicationWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void windowsAreEquippedAsTheApplicationDoes()
    {
        QVERIFY(!WheelGuard::isInstalled());
        ShellModelFixture fixture;
        const Project project = fixture.addProject("Web");
        NoRemoteSource remote;
        FakeDesktopServices desktop;
        MainWindow window(*fixture.model, remote, desktop);
        equipApplicationWindow(*fixture.model, window);

        // The Orchestrator menu offers the workflow editor and the workspaces of the selected project.
        QMenu *orchestratorMenu = nullptr;
        for (QAction *action : window.menuBar()->actions()) {
            if (action->menu() && action->text() == "Orchestrator")
                orchestratorMenu = action->menu();
        }
        QVERIFY(orchestratorMenu);
        auto *edit = window.findChild<QAction *>("editWorkflow");
        QVERIFY(edit && orchestratorMenu->actions().contains(edit));
        QCOMPARE(edit->shortcut(), QKeySequence("Ctrl+Shift+E"));
        QVERIFY(orchestratorMenu->actions().contains(window.findChild<QAction *>("workspaces")));
        fixture.model->setSelection(SidebarItem::project(project.id));
        QVERIFY(edit->isEnabled());

        // In any other window, a wheel over a stock picker without focus scrolls the page.
        QScrollArea page;
        page.resize(320, 240);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        auto *elsewhere = new QLineEdit;
        column->addWidget(elsewhere);
        auto *picker = new QComboBox;
        picker->addItems({"claude", "codex", "other"});
        picker->setCurrentIndex(1);
        column->addWidget(picker);
        column->addSpacing(1200);
        page.setWidget(content);
        page.setWidgetResizable(true);
        page.show();
        page.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&page));
        elsewhere->setFocus();
        turnWheel(picker, -1);
        QCOMPARE(picker->currentIndex(), 1);
        QVERIFY(page.verticalScrollBar()->value() > 0);
    }
};

PLINDOR_GUI_TEST_MAIN(ApplicationWindowTest)
#include "tst_applicationwindow.moc"

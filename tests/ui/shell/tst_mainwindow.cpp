#include "FakeDesktopServices.h"
#include "ShellModelFixture.h"

#include "ui/shell/MainWindow.h"
#include "ui/shell/RemoteSource.h"
#include "ui/shell/SidebarView.h"

#include "support/TestMain.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace corvane;

Q_DECLARE_METATYPE(Route::Page)

namespace {

QStringList labelTexts(const QWidget *widget)
{
    QStringList texts;
    if (widget)
        for (const QLabel *label : widget->findChildren<QLabel *>())
            if (!label->text().isEmpty())
                texts << label->text();
    return texts;
}

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void texts()
    {
        QCOMPARE(appVersionText(), QStringLiteral("1.2 (3)"));
        QCOMPARE(appVersionText(QString("0.1.0")), QStringLiteral("0.1.0 (3)"));
        QCOMPARE(appVersionText(std::nullopt, QString("42")), QStringLiteral("1.2 (42)"));
        QCOMPARE(trayLabel(0).text, QStringLiteral("Plindor"));
        QCOMPARE(trayLabel(0).symbol, QStringLiteral("waveform.path"));
        QCOMPARE(trayLabel(3).text, QStringLiteral("3"));
        QCOMPARE(trayLabel(3).symbol, QStringLiteral("waveform"));
    }

    void routesEachSelectionAndKeepsTheSameProjectsPage()
    {
        ShellModelFixture fixture;
        NoRemoteSource remote;
        FakeDesktopServices desktop;
        const Project web = fixture.addProject("web");
        MainWindow window(*fixture.model, remote, desktop);
        QCOMPARE(window.windowTitle(), QStringLiteral("Plindor"));
        QCOMPARE(window.minimumSize(), QSize(1100, 700));
        QCOMPARE(window.sidebar()->minimumWidth(), 230);
        QCOMPARE(window.sidebar()->maximumWidth(), 320);

        QList<Route> built;
        window.setPageFactory([&built](const Route &route, QWidget *parent) -> QWidget * {
            built << route;
            return route.page == Route::Page::emptyState ? nullptr : new QWidget(parent);
        });
        QCOMPARE(window.currentRoute(), (Route{Route::Page::project, web.id}));
        fixture.model->setSelection(SidebarItem::project(web.id)); // unchanged: no new page
        fixture.model->setSelection(std::nullopt);
        QCOMPARE(window.currentRoute().page, Route::Page::dashboard);
        // The View commands and their shortcuts select the destinations.
        const std::pair<const char *, Route::Page> commands[] = {{"Live Agents", Route::Page::agents},
                                                                 {"Activity", Route::Page::activity},
                                                                 {"Docker", Route::Page::docker},
                                                                 {"Mission Control", Route::Page::dashboard}};
        for (const auto &[title, page] : commands) {
            window.command(title)->trigger();
            QCOMPARE(window.currentRoute().page, page);
        }
        QCOMPARE(window.command("Live Agents")->shortcut(), QKeySequence("Ctrl+2"));
        QCOMPARE(window.command("Stop All Projects")->shortcut(), QKeySequence("Ctrl+Shift+."));
        QCOMPARE(built.size(), 6);

        fixture.model->setSelection(SidebarItem::project(QUuid::createUuid()));
        QCOMPARE(window.currentRoute().title, QStringLiteral("Project not found"));
        QVERIFY(labelTexts(window.currentPage()).contains("It may have been removed."));
        fixture.model->setSelection(SidebarItem::server(QUuid::createUuid()));
        QCOMPARE(window.currentRoute().title, QStringLiteral("Server not found"));
        QVERIFY(labelTexts(window.currentPage()).contains("Server not found"));
    }

    void sheetsFollowTheModelFields()
    {
        ShellModelFixture fixture;
        NoRemoteSource remote;
        FakeDesktopServices desktop;
        MainWindow window(*fixture.model, remote, desktop);
        QStringList asked;
        window.setSheetFactory([&asked](const QString &sheet, QWidget *parent) -> QDialog * {
            asked << sheet;
            return sheet == u"addProject" ? new QDialog(parent) : nullptr;
        });
        QSignalSpy showing(fixture.model.get(), &AppModel::showingAddProjectChanged);
        window.command("New Project…")->trigger();
        window.command("New Project…")->trigger();
        QCOMPARE(showing.size(), 1);
        QVERIFY(window.openSheet());
        window.openSheet()->reject(); // dismissing clears the field
        QVERIFY(!fixture.model->showingAddProject());

        // A terminal for a project that is gone shows the notice; Close clears the target.
        fixture.model->setTerminalTarget(TerminalTarget{QUuid::createUuid(), "PLN-1"});
        QVERIFY(window.openSheet());
        QVERIFY(labelTexts(window.openSheet()).contains("The project isn't available"));
        window.openSheet()->findChild<QPushButton *>("close")->click();
        QVERIFY(!fixture.model->terminalTarget());
        QCOMPARE(asked, (QStringList{"addProject", "terminal"}));
    }

    void startAllWithNoProjectsDoesNothing()
    {
        ShellModelFixture fixture;
        NoRemoteSource remote;
        FakeDesktopServices desktop;
        MainWindow window(*fixture.model, remote, desktop);
        window.command("Start All Projects")->trigger();
        window.command("Stop All Projects")->trigger();
        window.command("Refresh Now")->trigger();
        QVERIFY(fixture.model->orchestrators().isEmpty());
    }
};

PLINDOR_GUI_TEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"

#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "FakeDesktopServices.h"
#include "ShellModelFixture.h"

#include "ui/shell/AnimationTicker.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/servers/ServerSheets.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/Sheet.h"
#include "ui/shell/RemoteSource.h"
#include "ui/shell/SettingsWindow.h"
#include "ui/shell/SidebarView.h"

#include "support/DesktopFont.h"
#include "support/LayoutAudit.h"
#include "support/TestMain.h"

#include <QAction>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace corvane;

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

// Counts the paints of a widget.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The notice of a terminal whose project is gone reads whole at a desktop's larger font:
    // the sheet grows to what its title and sentence need.
    void noticeReadsWholeAtADesktopFont()
    {
        QFont font = test::DesktopFont::desktopFont();
        font.setPointSize(13);
        const test::DesktopFont desktop(font);
        ShellModelFixture fixture;
        NoRemoteSource remote;
        FakeDesktopServices services;
        MainWindow window(*fixture.model, remote, services);
        window.resize(1100, 700);
        window.show();
        fixture.model->setTerminalTarget(TerminalTarget{QUuid::createUuid(), "PLN-1"});
        QDialog *sheet = window.openSheet();
        QVERIFY(sheet);
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        test::LayoutAudit::settle(sheet);
        QCOMPARE(test::LayoutAudit::faults(sheet), QStringList());
    }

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

    // The application shows its window before it sets the pages (they come after the first paint):
    // until then the detail pane holds nothing, not a stand-in that would flash by.
    void noPageBeforeThePagesAreSet()
    {
        ShellModelFixture fixture;
        NoRemoteSource remote;
        FakeDesktopServices desktop;
        MainWindow window(*fixture.model, remote, desktop);
        fixture.model->setSelection(SidebarItem::of(SidebarItem::Kind::activity));
        QCOMPARE(window.currentPage(), nullptr);
        QVERIFY(window.findChildren<QWidget *>("page").isEmpty());
        window.setPageFactory([](const Route &route, QWidget *parent) -> QWidget * {
            return new QLabel(QString::number(int(route.page)), parent);
        });
        QVERIFY(window.currentPage());
        QCOMPARE(window.currentRoute().page, Route::Page::activity);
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
        // The shared sheet with a glass Close button, not a stock dialog.
        QVERIFY(qobject_cast<Sheet *>(window.openSheet()));
        QCOMPARE(window.openSheet()->findChild<QPushButton *>("close")->styleSheet(), glassButtonStyle());
        window.openSheet()->findChild<QPushButton *>("close")->click();
        QVERIFY(!fixture.model->terminalTarget());
        QCOMPARE(asked, (QStringList{"addProject", "terminal"}));
    }

    // Each server field opens its placeholder sheet; Close, Escape or clearing the field closes it,
    // and a new request while one is open opens a fresh sheet for the new target.
    void serverSheetsFollowTheirFields()
    {
        ShellModelFixture fixture;
        NoRemoteSource remote;
        FakeDesktopServices desktop;
        MainWindow window(*fixture.model, remote, desktop);
        AppModel &model = *fixture.model;
        QStringList firstAsked;
        window.setSheetFactories({[&firstAsked](const QString &sheet, QWidget *) -> QDialog * {
                                      firstAsked << sheet;
                                      return nullptr;
                                  },
                                  serverSheetFactory(model)});
        const QUuid server = QUuid::createUuid();
        AppModel::ServerProjectTarget adding;
        adding.server = server;
        AppModel::ServerProjectTarget moving = adding;
        moving.id = QUuid::createUuid();
        moving.moving = QUuid::createUuid();
        AppModel::RemoveServerProjectTarget removing;
        removing.server = server;
        removing.name = "infra";
        struct Case
        {
            const char *sheet;
            std::function<void()> open;
            std::function<bool()> isSet;
        };
        // A project gone since the menu was used is added rather than moved; a server without a
        // connection gets an empty removal sheet.
        const Case cases[] = {
            {"addServerSheet", [&] { model.setShowingAddServer(true); }, [&] { return model.showingAddServer(); }},
            {"serverProjectSheet", [&] { model.setServerProjectTarget(adding); },
             [&] { return model.serverProjectTarget().has_value(); }},
            {"serverProjectSheet", [&] { model.setServerProjectTarget(moving); },
             [&] { return model.serverProjectTarget().has_value(); }},
            {"removeServerProjectSheet", [&] { model.setRemoveServerProject(removing); },
             [&] { return model.removeServerProject().has_value(); }},
        };
        for (const Case &c : cases) {
            for (const char *how : {"close", "escape", "field"}) {
                c.open();
                QPointer<QDialog> sheet = window.openSheet();
                QVERIFY2(sheet && sheet->objectName() == c.sheet, c.sheet);
                if (how == std::string_view("close")) {
                    auto *close = sheet->findChild<QPushButton *>("cancel");
                    (close ? close : sheet->findChild<QPushButton *>("close"))->click();
                }
                else if (how == std::string_view("escape"))
                    sheet->reject();
                else {
                    model.setShowingAddServer(false);
                    model.setServerProjectTarget(std::nullopt);
                    model.setRemoveServerProject(std::nullopt);
                }
                QVERIFY2(!c.isSet(), how);
                QVERIFY2(!window.openSheet(), how);
                QTRY_VERIFY(!sheet);
            }
        }

        model.setServerProjectTarget(adding);
        QPointer<QDialog> first = window.openSheet();
        model.setServerProjectTarget(moving);
        QVERIFY(window.openSheet() && window.openSheet() != first);
        // The first factory was asked for each sheet by its name before the server sheets answered.
        QCOMPARE(QSet<QString>(firstAsked.begin(), firstAsked.end()),
                 (QSet<QString>{"addServer", "serverProject", "removeServerProject"}));
    }

    // A field no factory answers (the add project sheet before its view is built) is logged and
    // cleared, so that every later sheet still opens; the terminal sheet follows a new target.
    void aSheetNobodyBuildsDoesNotHideTheNextOnes()
    {
        ShellModelFixture fixture;
        NoRemoteSource remote;
        FakeDesktopServices desktop;
        MainWindow window(*fixture.model, remote, desktop);
        AppModel &model = *fixture.model;
        window.setSheetFactories({[](const QString &sheet, QWidget *parent) -> QDialog * {
                                      if (sheet != u"terminal")
                                          return nullptr;
                                      auto *dialog = new QDialog(parent);
                                      dialog->setObjectName(QStringLiteral("terminal"));
                                      return dialog;
                                  },
                                  serverSheetFactory(model)});
        window.command("New Project…")->trigger();
        QVERIFY(!model.showingAddProject());
        QVERIFY(!window.openSheet());
        QVERIFY(!model.logs().isEmpty());
        QCOMPARE(model.logs().last().level, LogLevel::Warning);
        QVERIFY(model.logs().last().message.contains("addProject"));

        model.setShowingAddServer(true);
        QVERIFY(window.openSheet());
        QVERIFY(labelTexts(window.openSheet()).contains("Add Server"));
        window.openSheet()->reject();
        QVERIFY(!model.showingAddServer());

        const Project web = fixture.addProject("web");
        model.setTerminalTarget(TerminalTarget{web.id, "W-1"});
        QPointer<QDialog> first = window.openSheet();
        QVERIFY(first);
        model.setTerminalTarget(TerminalTarget{web.id, "W-2"});
        QVERIFY(window.openSheet() && window.openSheet() != first);
        QTRY_VERIFY(!first);
        window.openSheet()->reject();
        QVERIFY(!model.terminalTarget());
    }

    void pagesCrossFadeWhileTheWindowIsShown()
    {
        AnimationTicker::setAnimatesOffscreen(true);
        const auto restore = qScopeGuard([] { AnimationTicker::setAnimatesOffscreen(false); });
        ShellModelFixture fixture;
        NoRemoteSource remote;
        FakeDesktopServices desktop;
        MainWindow window(*fixture.model, remote, desktop);
        window.setPageFactory([](const Route &route, QWidget *parent) -> QWidget * {
            return new QLabel(QString::number(int(route.page)), parent);
        });
        // Hidden, a change of page is immediate.
        fixture.model->setSelection(SidebarItem::of(SidebarItem::Kind::activity));
        QVERIFY(!window.isTransitioning());

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        fixture.model->setSelection(SidebarItem::of(SidebarItem::Kind::agents));
        QVERIFY(window.isTransitioning());
        QVERIFY(!window.currentPage()->isVisible()); // the fade shows its picture meanwhile
        // A change during the fade takes off from where that fade was going and ends on the last page.
        fixture.model->setSelection(SidebarItem::of(SidebarItem::Kind::docker));
        QVERIFY(window.isTransitioning());
        QTRY_VERIFY_WITH_TIMEOUT(!window.isTransitioning(), 10000);
        QCOMPARE(window.currentRoute().page, Route::Page::docker);
        QVERIFY(window.currentPage()->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(window.findChildren<QWidget *>("page").size(), 1);
        // A deep link selects what it names, through the model.
        fixture.model->handleDeepLink("corvane://activity");
        QCOMPARE(window.currentRoute().page, Route::Page::activity);
    }

    // The app serves its API on the offscreen platform with nobody to look: the window paints its
    // background once and nothing animates, a change of page included.
    void nothingAnimatesWithoutADisplay()
    {
        ShellModelFixture fixture;
        NoRemoteSource remote;
        FakeDesktopServices desktop;
        MainWindow window(*fixture.model, remote, desktop);
        auto *dot = new StatusDotWidget(Qt::green, true, 5, window.background());
        dot->move(40, 40);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(!AnimationTicker::instance().isRunning());
        const int frames = window.background()->framesRendered();
        QVERIFY(frames <= 1);
        fixture.model->setSelection(SidebarItem::of(SidebarItem::Kind::agents));
        QVERIFY(!window.isTransitioning());
        QVERIFY(!AnimationTicker::instance().isRunning());
        QCOMPARE(window.background()->framesRendered(), frames);
    }

    // On a display the background moves at its own pace, whatever its children do, and stops
    // while the window is minimised or hidden.
    void backgroundAnimatesOnlyWhileTheWindowIsSeen()
    {
        AnimationTicker::setAnimatesOffscreen(true);
        const auto restore = qScopeGuard([] { AnimationTicker::setAnimatesOffscreen(false); });
        ShellModelFixture fixture;
        NoRemoteSource remote;
        FakeDesktopServices desktop;
        MainWindow window(*fixture.model, remote, desktop);
        auto *dot = new StatusDotWidget(Qt::green, true, 5, window.background());
        dot->move(40, 40);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        AuroraBackground *aurora = window.background();
        QTRY_VERIFY(aurora->framesRendered() >= 2);
        // A pulsing dot repaints the background under it; the frame is not drawn again for it.
        const int frames = aurora->framesRendered();
        for (int i = 0; i < 20; ++i)
            dot->repaint();
        QVERIFY(aurora->framesRendered() <= frames + 1);

        window.showMinimized();
        QTRY_VERIFY(!AnimationTicker::instance().isRunning());
        const int minimised = aurora->framesRendered();
        QCoreApplication::processEvents();
        QCOMPARE(aurora->framesRendered(), minimised);
        window.showNormal();
        QTRY_VERIFY(AnimationTicker::instance().isRunning());
        QTRY_VERIFY(aurora->framesRendered() > minimised);
        window.hide();
        QTRY_VERIFY(!AnimationTicker::instance().isRunning());
    }

    // A frame of the background repaints the whole pane and every card over it, so it is made
    // small and scaled as the pane paints, and a frame that would look as the one on screen
    // repaints nothing.
    void backgroundRepaintsThePaneOnlyForAVisibleChange()
    {
        auto &ticker = AnimationTicker::instance();
        const auto release = qScopeGuard([&ticker] { ticker.holdTime(false); });
        ShellModelFixture fixture;
        NoRemoteSource remote;
        FakeDesktopServices desktop;
        MainWindow window(*fixture.model, remote, desktop);
        auto *card = new GlassCard(22, 16, std::nullopt, false, window.background());
        card->setGeometry(40, 40, 300, 200);
        PaintCounter paints(card);
        window.resize(1400, 900);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        AuroraBackground *aurora = window.background();
        QVERIFY(aurora->frame().width() * 16 <= aurora->width());
        QVERIFY(aurora->frame().height() * 16 <= aurora->height());

        // The mesh standing still: its frames repaint nothing.
        ticker.holdTime(true);
        aurora->nextFrame();
        QCoreApplication::processEvents();
        paints.count = 0;
        const int frames = aurora->framesRendered();
        for (int i = 0; i < 5; ++i)
            QVERIFY(!aurora->nextFrame());
        QCoreApplication::processEvents();
        QCOMPARE(paints.count, 0);
        QCOMPARE(aurora->framesRendered(), frames);

        // Moving, it repaints the card once, as soon as a frame differs visibly.
        ticker.holdTime(false);
        bool shown = false; // the check runs once more after it held
        QTRY_VERIFY_WITH_TIMEOUT(shown || (shown = aurora->nextFrame()), 30000);
        QCOMPARE(paints.count, 0);
        QTRY_COMPARE(paints.count, 1);
        QCOMPARE(aurora->framesRendered(), frames + 1);
    }

    void settingsWindowOpensOnce()
    {
        ShellModelFixture fixture;
        NoRemoteSource remote;
        FakeDesktopServices desktop;
        const QString version = QCoreApplication::applicationVersion();
        const auto restore = qScopeGuard([version] { QCoreApplication::setApplicationVersion(version); });
        QCoreApplication::setApplicationVersion("0.4.0");
        MainWindow window(*fixture.model, remote, desktop);
        QCOMPARE(window.command("Settings…")->shortcut(), QKeySequence("Ctrl+,"));
        QCOMPARE(window.command("Quit")->shortcut(), QKeySequence("Ctrl+Q"));
        window.command("Settings…")->trigger();
        QWidget *settings = window.settingsWindow();
        QVERIFY(settings && settings->isVisible() && settings->isWindow());
        QCOMPARE(settings->findChild<QLabel *>("version")->text(), QStringLiteral("Version 0.4.0 (3)"));
        // The sidebar's gear reaches the same window.
        Q_EMIT window.sidebar()->settingsRequested();
        window.command("Settings…")->trigger();
        QCOMPARE(window.settingsWindow(), settings);
    }

    // The settings window closes from the keyboard as any window of its kind.
    void settingsWindowClosesFromTheKeyboard_data()
    {
        QTest::addColumn<QKeySequence>("keys");
        QTest::newRow("Escape") << QKeySequence(Qt::Key_Escape);
        QTest::newRow("Ctrl+W") << QKeySequence(Qt::CTRL | Qt::Key_W);
    }
    void settingsWindowClosesFromTheKeyboard()
    {
        QFETCH(QKeySequence, keys);
        ShellModelFixture fixture;
        NoRemoteSource remote;
        FakeDesktopServices desktop;
        MainWindow window(*fixture.model, remote, desktop);
        window.show();
        window.command("Settings…")->trigger();
        QWidget *settings = window.settingsWindow();
        QVERIFY(QTest::qWaitForWindowActive(settings));
        QTest::keySequence(settings, keys);
        QVERIFY(!settings->isVisible());
        QVERIFY(window.isVisible());
        // Opened again, it is the same window, and it closes the same way.
        window.command("Settings…")->trigger();
        QCOMPARE(window.settingsWindow(), settings);
        QVERIFY(QTest::qWaitForWindowActive(settings));
        QTest::keySequence(settings, keys);
        QVERIFY(!settings->isVisible());
    }

    // A message that names a settings tab opens the window on that tab; one that names none opens
    // it as it was.
    void settingsOpenOnTheTabAMessageNames()
    {
        struct TabbedSettings : QWidget, SettingsPages
        {
            QStringList asked;
            bool showTabNamedIn(const QString &message) override
            {
                asked << message;
                return message.contains("Settings →");
            }
        };
        ShellModelFixture fixture;
        NoRemoteSource remote;
        FakeDesktopServices desktop;
        MainWindow window(*fixture.model, remote, desktop);
        TabbedSettings *built = nullptr;
        window.setSettingsFactory([&built]() -> QWidget * { return built = new TabbedSettings; });
        window.showSettingsFor("no gateway key is set (Settings → Model Gateway).");
        QVERIFY(built && built->isVisible());
        QCOMPARE(window.settingsWindow(), built);
        window.showSettingsFor("something else");
        QCOMPARE(built->asked, (QStringList{"no gateway key is set (Settings → Model Gateway).", "something else"}));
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

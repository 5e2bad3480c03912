// Every page and sheet the app shows, rendered in a desktop's dark scheme and read for texts that
// do not stand out from what is behind them; and the pages of a window that was open when the
// desktop turned dark.
#include "FakeDesktopServices.h"
#include "FixtureRemote.h"
#include "ShellModelFixture.h"

#include "main/AppPages.h"
#include "remote/RemoteStore.h"
#include "remote/RemoteTestSupport.h"
#include "orchestrator/RetryEntry.h"
#include "support/ContrastAudit.h"
#include "support/DarkPalette.h"
#include "support/FakeServerDaemon.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"
#include "ui/agents/PastRunView.h"
#include "ui/agents/RunsView.h"
#include "ui/editor/WorkspacesView.h"
#include "ui/project/EditProjectSheet.h"
#include "ui/settings/SettingsView.h"
#include "ui/setup/AddProjectSheet.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/Theme.h"
#include "ui/shell/TrayIcon.h"
#include "ui/shell/TrayPanel.h"
#include "ui/terminal/TerminalSheet.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>

using namespace corvane;

namespace {

// Reads `window` once its refreshes and first animation frames have run; what is found is kept
// under the page's name.
void audit(QWidget &window, const QString &page, QStringList &failures)
{
    QTest::qWait(350);
    const QList<test::ContrastFinding> findings = test::auditContrast(&window);
    if (findings.isEmpty())
        return;
    failures << page + QStringLiteral(":\n") + test::describe(findings);
    // The failure's own message is cut short: every finding is told here.
    std::fprintf(stderr, "%s\n", qPrintable(failures.last()));
}

// The fixture of the shell's pictures: three projects (one running, one failing), a signed-in
// server mirroring two projects and a signed-out one, a retry, containers, and a run history.
struct BusyApp
{
    ShellModelFixture fixture;
    FixtureRemote remote{*fixture.model, fixture.clock};
    FakeDesktopServices desktop;
    test::FakeServerDaemon daemon;
    Project api;
    Project mobile;
    Orchestrator *running = nullptr;
    AgentsContext agents;

    BusyApp()
    {
        fixture.addProject("web");
        api = fixture.addProject("api");
        mobile = fixture.addProject("mobile");
        running = fixture.model->orchestratorFor(api.id);
        running->setStatus(ServiceStatus::running());
        fixture.setRunning(running, {"API-12", "API-15", "API-17"}, 4);
        running->running().first()->setLastMessage(QStringLiteral("Running the test suite"));
        running->setTotals({812000, 190000, 1002000});
        running->setTotalCostUSD(3.42);
        fixture.model->orchestratorFor(mobile.id)->setStatus(ServiceStatus::failed("tracker_error: board file unreadable"));
        fixture.setRunning(remote.mirror(0), {"INF-3"}, 12);
        remote.mirror(0)->setRetryAttempts({{"id-INF-9", RetryEntry{}}});
        fixture.services->setContainers(2);

        QList<RunRecord> history;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < 3; ++i) {
            RunRecord run;
            run.identifier = QStringLiteral("API-%1").arg(9 - i);
            run.title = QStringLiteral("Make the login form recover from failed attempts (%1)").arg(i);
            run.endedAt = now.addSecs(-600 * (i + 1));
            run.startedAt = run.endedAt.addSecs(-75 - 400 * i);
            run.outcome = i == 0 ? RunRecord::Outcome::failed : RunRecord::Outcome::succeeded;
            run.turns = 3 + i;
            run.tokens.total = 250000 * (i + 1);
            if (i == 0)
                run.error = QStringLiteral("verification failed: 1 of 2 checks failed");
            history.append(run);
        }
        running->setHistory(history);

        signInToBuildBox(*fixture.model, remote, daemon);
        agents.model = fixture.model.get();
        agents.remote = &remote;
        agents.desktop = &desktop;
    }

    std::unique_ptr<MainWindow> window()
    {
        auto window = std::make_unique<MainWindow>(*fixture.model, remote, desktop);
        window->setPageFactory(appPageFactory(*fixture.model, remote, agents, desktop, *window));
        window->setSettingsFactory(appSettingsFactory(*fixture.model, desktop));
        window->resize(1280, 800);
        window->show();
        return window;
    }

    QList<std::pair<QString, SidebarItem>> pages() const
    {
        return {{"Mission Control", SidebarItem::of(SidebarItem::Kind::dashboard)},
                {"Live Agents", SidebarItem::of(SidebarItem::Kind::agents)},
                {"Activity", SidebarItem::of(SidebarItem::Kind::activity)},
                {"Sandboxes", SidebarItem::of(SidebarItem::Kind::docker)},
                {"a running project's board", SidebarItem::project(api.id)},
                {"a failing project", SidebarItem::project(mobile.id)},
                {"a server's page", SidebarItem::server(remote.buildBox())},
                {"a server's project", SidebarItem::project(remote.mirror(0)->project().id)}};
    }
};

// A page of the design kit's background with `content` in it, as the main window holds a page.
std::unique_ptr<AuroraBackground> framed(const std::function<QWidget *(QWidget *)> &content, QSize size)
{
    auto frame = std::make_unique<AuroraBackground>();
    auto *column = new QVBoxLayout(frame.get());
    column->setContentsMargins(0, 24, 0, 0);
    column->addWidget(content(frame.get()));
    frame->resize(size);
    frame->show();
    return frame;
}

QString folderWithGit(const QString &root, const QString &name)
{
    const QString path = root + "/" + name;
    QDir().mkpath(path + "/.git");
    QFile head(path + "/.git/HEAD");
    if (head.open(QIODevice::WriteOnly))
        head.write("ref: refs/heads/main\n");
    return path;
}

} // namespace

class DarkPagesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void auditMeasuresContrast_data();
    void auditMeasuresContrast();
    void lightTrayPanelReads();
    void everyPageReadsInTheDark();
    void pagesFollowTheDesktopTurningDark();
};

// The audit itself, on a plain light window: palette text reads, a pale grey does not, large text
// needs less, a text the colour of its background is found from its palette, and controls that
// are off are not judged.
void DarkPagesTest::auditMeasuresContrast_data()
{
    QTest::addColumn<QColor>("ink");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("flagged");
    QTest::newRow("palette text") << QColor() << 12 << false << true << false;
    QTest::newRow("dark grey, 7:1") << QColor(0x55, 0x55, 0x55) << 11 << false << true << false;
    QTest::newRow("mid grey, 3.5:1") << QColor(0x88, 0x88, 0x88) << 12 << false << true << true;
    QTest::newRow("mid grey, large") << QColor(0x88, 0x88, 0x88) << 24 << false << true << false;
    QTest::newRow("mid grey, large bold") << QColor(0x88, 0x88, 0x88) << 19 << true << true << false;
    QTest::newRow("mid grey, 19 px not bold") << QColor(0x88, 0x88, 0x88) << 19 << false << true << true;
    QTest::newRow("pale grey, 1.5:1") << QColor(0xcc, 0xcc, 0xcc) << 13 << true << true << true;
    QTest::newRow("the background's own colour") << QColor(0xf6, 0xf6, 0xf6) << 12 << false << true << true;
    QTest::newRow("pale grey, off") << QColor(0xcc, 0xcc, 0xcc) << 12 << false << false << false;
}

void DarkPagesTest::auditMeasuresContrast()
{
    QFETCH(QColor, ink);
    QFETCH(int, pixelSize);
    QFETCH(bool, bold);
    QFETCH(bool, enabled);
    QFETCH(bool, flagged);
    QWidget window;
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0xf6, 0xf6, 0xf6));
    palette.setColor(QPalette::WindowText, QColor(0x1d, 0x1d, 0x1f));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    auto *column = new QVBoxLayout(&window);
    auto *label = plainLabel(QStringLiteral("Workers 4 · Tokens 1.2M"), &window);
    label->setObjectName(QStringLiteral("probe"));
    label->setFont(uiFont(pixelSize, bold ? QFont::Bold : QFont::Normal));
    // Straight into the palette: the kit's setForeground would make the grey readable.
    if (ink.isValid()) {
        QPalette inked = label->palette();
        inked.setColor(QPalette::WindowText, ink);
        label->setPalette(inked);
    }
    label->setEnabled(enabled);
    column->addWidget(label);
    auto *button = new Button(QStringLiteral("Quit"), ButtonKind::Glass, std::nullopt, ControlSize::Regular, &window);
    column->addWidget(button);
    window.resize(320, 120);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QList<test::ContrastFinding> findings = test::auditContrast(&window);
    QCOMPARE(findings.size(), flagged ? 1 : 0);
    if (flagged) {
        QCOMPARE(findings.first().objectName, QStringLiteral("probe"));
        QVERIFY2(findings.first().ratio < findings.first().required, qPrintable(test::describe(findings)));
    }
}

// The tray panel in the light scheme passes as it is: the audit's yardstick on a real page.
void DarkPagesTest::lightTrayPanelReads()
{
    BusyApp app;
    TrayIcon tray(*app.fixture.model, app.remote, [] {}, [] {});
    tray.showPanel();
    QStringList failures;
    audit(*tray.panel(), QStringLiteral("the tray panel"), failures);
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QStringLiteral("\n\n"))));
}

void DarkPagesTest::everyPageReadsInTheDark()
{
    const test::DarkScheme dark;
    BusyApp app;
    QStringList failures;

    std::unique_ptr<MainWindow> window = app.window();
    for (const auto &[name, selection] : app.pages()) {
        app.fixture.model->setSelection(selection);
        QTest::qWait(MainWindow::pageTransitionMs);
        audit(*window, name, failures);
    }
    app.fixture.model->setSelection(SidebarItem::of(SidebarItem::Kind::agents));
    app.fixture.model->setFocusedSession(app.running->running().first()->id());
    QTest::qWait(MainWindow::pageTransitionMs);
    audit(*window, QStringLiteral("Live Agents with a session"), failures);

    {
        auto runs = framed([&](QWidget *parent) { return new RunsView(app.running, app.agents, parent); }, {1150, 520});
        audit(*runs, QStringLiteral("the Runs table"), failures);
        auto workspaces = framed([&](QWidget *parent) {
            return new WorkspacesView(*app.running, app.fixture.model.get(), app.desktop, parent);
        }, {1100, 700});
        audit(*workspaces, QStringLiteral("Workspaces"), failures);
    }

    window->showSettings();
    if (auto *settings = qobject_cast<SettingsView *>(window->settingsWindow())) {
        for (SettingsTab tab : SettingsTabs::all()) {
            settings->showTab(tab);
            audit(*settings, QStringLiteral("Settings, ") + SettingsTabs::rawValue(tab), failures);
        }
        settings->hide();
    } else {
        failures << QStringLiteral("the Settings window did not open");
    }

    {
        EditProjectSheet edit(app.api, app.fixture.model.get(), window.get());
        edit.show();
        audit(edit, QStringLiteral("Edit Project"), failures);
    }
    {
        TerminalSheet terminal(app.running, QStringLiteral("API-12"), window.get());
        terminal.show();
        audit(terminal, QStringLiteral("the terminal chooser"), failures);
    }
    {
        AddProjectSheet wizard(*app.fixture.model);
        wizard.show();
        audit(wizard, QStringLiteral("the wizard's folder step"), failures);
        test::runTask(wizard.inspectFolder(folderWithGit(app.fixture.env.home(), "shop")));
        QTest::qWait(50);
        audit(wizard, QStringLiteral("the wizard's folder step, chosen"), failures);
        QTest::mouseClick(wizard.mainButton(), Qt::LeftButton);
        audit(wizard, QStringLiteral("the wizard's tracker step"), failures);
        if (auto *github = wizard.findChild<QPushButton *>(QStringLiteral("tracker-github"))) {
            QTest::mouseClick(github, Qt::LeftButton);
            audit(wizard, QStringLiteral("the wizard's tracker step, GitHub"), failures);
            QTest::mouseClick(wizard.findChild<QPushButton *>(QStringLiteral("tracker-local")), Qt::LeftButton);
        }
        QTest::mouseClick(wizard.mainButton(), Qt::LeftButton);
        audit(wizard, QStringLiteral("the wizard's agents step"), failures);
    }
    {
        TrayIcon tray(*app.fixture.model, app.remote, [] {}, [] {});
        tray.showPanel();
        audit(*tray.panel(), QStringLiteral("the tray panel"), failures);
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QStringLiteral("\n\n"))));
}

// A window open in the light scheme when the desktop turns dark: its pages, the glass of its
// buttons and its cached colours take the dark scheme without a restart.
void DarkPagesTest::pagesFollowTheDesktopTurningDark()
{
    BusyApp app;
    std::unique_ptr<MainWindow> window = app.window();
    TrayIcon tray(*app.fixture.model, app.remote, [] {}, [] {});
    tray.showPanel();
    QStringList failures;
    // Each page made in the light scheme and shown when the desktop turns dark, then light again.
    for (const auto &[name, selection] : app.pages()) {
        app.fixture.model->setSelection(selection);
        QTest::qWait(MainWindow::pageTransitionMs);
        const test::DarkScheme dark;
        audit(*window, name + QStringLiteral(" (turned dark)"), failures);
    }
    {
        const test::DarkScheme dark;
        audit(*tray.panel(), QStringLiteral("the tray panel (turned dark)"), failures);
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QStringLiteral("\n\n"))));
}

PLINDOR_GUI_TEST_MAIN(DarkPagesTest)
#include "tst_darkpages.moc"

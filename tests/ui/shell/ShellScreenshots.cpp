// Renders the main window, the tray panel and the settings window with fixture projects into
// PNG files for review by eye: `shell_screenshots <folder>` (scripts/screenshots.sh runs it on
// the offscreen platform).
#include "ShellModelFixture.h"

#include "FakeDesktopServices.h"
#include "orchestrator/RetryEntry.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/RemoteSource.h"
#include "ui/shell/SidebarView.h"
#include "ui/shell/TrayIcon.h"
#include "ui/shell/TrayPanel.h"

#include <QApplication>
#include <QDir>
#include <QTest>

#include <cstdio>

using namespace corvane;

namespace {

// Two saved servers: one signed in as admin that mirrors two projects, one signed out.
class FixtureRemote : public RemoteSource
{
public:
    FixtureRemote(AppModel &model, Clock &clock)
    {
        const char *names[] = {"infra", "docs"};
        for (int i = 0; i < 2; ++i) {
            Project project;
            project.name = QString::fromUtf8(names[i]);
            project.colorIndex = 4 + i;
            project.symbol = i == 0 ? QStringLiteral("cloud.fill") : QStringLiteral("list.bullet.rectangle.portrait");
            auto *mirror = new Orchestrator(project, &model, false, clock, this);
            mirror->setStatus(ServiceStatus::running());
            m_mirrors << mirror;
        }
    }

    QList<Orchestrator *> remoteOrchestrators() const override { return m_mirrors; }
    QList<ServerFacts> servers() const override
    {
        QList<int> running;
        for (Orchestrator *mirror : m_mirrors)
            running << int(mirror->running().size());
        return {ServerFacts{m_buildBox, QStringLiteral("build-box"),
                            ConnectionFacts{ConnectionFacts::Status::connected, QStringLiteral("admin"), running, {"infra"}}},
                ServerFacts{m_oldBox, QStringLiteral("old-box"),
                            ConnectionFacts{ConnectionFacts::Status::signedOut, {}, {}, {}}}};
    }
    QList<Orchestrator *> orchestratorsOf(const QUuid &server) const override
    {
        return server == m_buildBox ? m_mirrors : QList<Orchestrator *>();
    }

    QUuid buildBox() const { return m_buildBox; }
    Orchestrator *mirror(int i) const { return m_mirrors.at(i); }

private:
    QUuid m_buildBox = QUuid::createUuid();
    QUuid m_oldBox = QUuid::createUuid();
    QList<Orchestrator *> m_mirrors;
};

bool save(const QPixmap &picture, const QString &folder, const QString &name)
{
    const QString path = folder + "/" + name + ".png";
    if (!picture.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Lets queued refreshes run and a few animation frames pass, then takes the picture.
QPixmap settle(QWidget &widget)
{
    QTest::qWait(400);
    return widget.grab();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
        return 1;
    }
    bool ok = true;
    FakeDesktopServices desktop;

    // A first start: nothing yet.
    {
        ShellModelFixture fixture;
        NoRemoteSource remote;
        MainWindow window(*fixture.model, remote, desktop);
        window.resize(1400, 900);
        window.show();
        ok &= save(settle(window), folder, "main-empty");
    }

    ShellModelFixture fixture;
    FixtureRemote remote(*fixture.model, fixture.clock);
    const Project web = fixture.addProject("web");
    Project api = fixture.addProject("api");
    api.symbol = QStringLiteral("curlybraces");
    fixture.model->updateProject(api);
    Project mobile = fixture.addProject("mobile");
    mobile.symbol = QStringLiteral("sparkle");
    fixture.model->updateProject(mobile);

    Orchestrator *running = fixture.model->orchestratorFor(api.id);
    running->setStatus(ServiceStatus::running());
    fixture.setRunning(running, {"API-12", "API-15", "API-17"}, 4);
    running->running().first()->setLastMessage(QStringLiteral("Running the test suite"));
    running->setTotals({812000, 190000, 1002000});
    running->setTotalCostUSD(3.42);
    fixture.model->orchestratorFor(mobile.id)->setStatus(ServiceStatus::failed("tracker_error: board file unreadable"));
    fixture.setRunning(remote.mirror(0), {"INF-3"}, 12);
    remote.mirror(0)->setRetryAttempts({{"id-INF-9", RetryEntry{}}});
    fixture.services->setContainers(2);

    MainWindow window(*fixture.model, remote, desktop);
    window.resize(1400, 900);
    window.show();
    const std::pair<const char *, std::optional<SidebarItem>> scenes[] = {
        {"main-dashboard", SidebarItem::of(SidebarItem::Kind::dashboard)},
        {"main-project-running", SidebarItem::project(api.id)},
        {"main-project-failing", SidebarItem::project(mobile.id)},
        {"main-server", SidebarItem::server(remote.buildBox())},
        {"main-server-project", SidebarItem::project(remote.mirror(0)->project().id)},
        {"main-project-missing", SidebarItem::project(QUuid::createUuid())},
    };
    for (const auto &[name, selection] : scenes) {
        fixture.model->setSelection(selection);
        ok &= save(settle(window), folder, QString::fromUtf8(name));
    }

    // Halfway through the cross-fade from one page to another.
    fixture.model->setSelection(SidebarItem::of(SidebarItem::Kind::agents));
    QTest::qWait(MainWindow::pageTransitionMs / 3);
    ok &= save(window.grab(), folder, "main-crossfade");
    QTest::qWait(MainWindow::pageTransitionMs);

    fixture.model->setTerminalTarget(TerminalTarget{QUuid::createUuid(), QStringLiteral("API-12")});
    if (QDialog *sheet = window.openSheet())
        ok &= save(settle(*sheet), folder, "sheet-terminal-unavailable");
    fixture.model->setTerminalTarget(std::nullopt);

    window.setSheetFactory(serverSheetPlaceholders(*fixture.model));
    AppModel::ServerProjectTarget move;
    move.server = remote.buildBox();
    move.moving = web.id;
    fixture.model->setServerProjectTarget(move);
    if (QDialog *sheet = window.openSheet())
        ok &= save(settle(*sheet), folder, "sheet-server-placeholder");
    fixture.model->setServerProjectTarget(std::nullopt);

    window.showSettings();
    ok &= save(settle(*window.settingsWindow()), folder, "settings");

    TrayIcon tray(*fixture.model, remote, [] {});
    tray.showPanel();
    ok &= save(settle(*tray.panel()), folder, "tray-panel");
    ok &= save(TrayIcon::iconFor(7).pixmap(64, 64), folder, "tray-icon");
    {
        TrayPanel idle(panelActions(*fixture.model, remote, [] {}, [] {}));
        idle.setFacts(PanelFacts{});
        idle.show();
        ok &= save(settle(idle), folder, "tray-panel-idle");
    }
    return ok ? 0 : 1;
}

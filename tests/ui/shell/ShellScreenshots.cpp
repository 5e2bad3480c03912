// Renders the main window, the tray panel and the settings window with fixture projects into
// PNG files for review by eye: `shell_screenshots <folder>` (scripts/screenshots.sh runs it on
// the offscreen platform).
#include "BusyShellFixture.h"

#include "FakeDesktopServices.h"
#include "main/AppPages.h"
#include "support/DarkPalette.h"
#include "support/Screenshots.h"
#include "ui/agents/AgentsView.h"
#include "ui/agents/RunsView.h"
#include "ui/dashboard/DashboardPages.h"
#include "ui/project/ProjectView.h"
#include "ui/shell/AnimationTicker.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/DisclosureGroup.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/RichLabel.h"
#include "ui/shell/Theme.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/RemoteSource.h"
#include "ui/shell/SidebarView.h"
#include "ui/shell/TrayIcon.h"
#include "ui/shell/TrayPanel.h"

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>
#include <vector>

using namespace corvane;

namespace {

// The result is folded into an `ok` flag with `&=` by the callers, so one picture that fails does
// not stop the ones after it but still turns the exit code to 1.
bool save(const QPixmap &picture, const QString &folder, const QString &name)
{
    return test::saveScreenshot(picture, folder, name);
}

// Lets queued refreshes run and a few animation frames pass, then takes the picture.
QPixmap settle(QWidget &widget)
{
    // The wait runs the event loop, so posted events and timers are handled before the grab; a
    // plain sleep would block them and the picture would show the old state.
    QTest::qWait(400);
    return widget.grab();
}

// Leaves its mark on the fixture: the session and history it fills in, the running agents it sets
// and the focused session all stay after it returns. Pictures taken later from the same model
// start from that state. The project needs at least one past run and one running agent, as the
// first of each list is taken without a check.
bool saveAgentScreens(BusyShellFixture &fixture, RemoteSource &remote, FakeDesktopServices &desktop,
                      const QString &folder, Orchestrator *project)
{
    bool ok = true;
    AgentsContext context;
    context.model = fixture.model.get();
    context.remote = &remote;
    context.desktop = &desktop;
    const auto entry = fixture.fillSessionAndHistory();
    // Read after the fixture has filled in the history, so its first record can be opened in the
    // replay further down.
    const QList<RunRecord> history = project->history();

    MainWindow window(*fixture.model, remote, desktop);
    // The context is captured by value, but it holds only pointers: the model, the remote and the
    // desktop must outlive the window.
    window.setPageFactory([context](const Route &route, QWidget *parent) { return agentsPage(route, context, parent); });
    window.resize(1400, 900);
    window.show();
    fixture.model->setSelection(SidebarItem::of(SidebarItem::Kind::agents));
    fixture.model->setFocusedSession(entry->id());
    ok &= save(settle(window), folder, "agents-live-session");
    // The default window and the smallest one: the header wraps, the sidebar keeps its width.
    window.resize(1280, 800);
    ok &= save(settle(window), folder, "agents-live-session-1280");
    window.resize(window.minimumSize());
    ok &= save(settle(window), folder, "agents-live-session-smallest");
    // Back to the large size, which the remaining pictures of this window share.
    window.resize(1400, 900);
    // The cast gives null when the current page is of another type; this picture is then left out
    // and `ok` stays as it was.
    if (auto *page = qobject_cast<AgentsView *>(window.currentPage())) {
        fixture.model->setFocusedSession(std::nullopt);
        if (!page->recentRows().isEmpty())
            QTest::mouseClick(page->recentRows().first(), Qt::LeftButton);
        ok &= save(settle(window), folder, "agents-past-run");
    }

    // Many agents: the list scrolls inside its card with the shell's thin bar.
    fixture.setRunning(project, {"API-12", "API-15", "API-17", "API-18", "API-19", "API-20", "API-21", "API-22"}, 4);
    for (const auto &running : project->running())
        running->setLastMessage(QStringLiteral("Reading src/components/LoginForm.tsx and the tests that cover it"));
    // The focus was cleared for the past run above, so it is put on a live session again, taken
    // from the list just set.
    fixture.model->setFocusedSession(project->running().first()->id());
    ok &= save(settle(window), folder, "agents-many-rows");

    AuroraBackground runs;
    // The layout and the table are children of the background, which sits on the stack and deletes
    // them when the function returns.
    auto *layout = new QVBoxLayout(&runs);
    layout->setContentsMargins(0, 24, 0, 0);
    auto *table = new RunsView(project, context, &runs);
    layout->addWidget(table);
    runs.resize(1150, 520);
    runs.show();
    ok &= save(settle(runs), folder, "runs-table");
    // Runs are opened by id, here a list with just the first record of the history read above.
    table->openRuns({history.first().id});
    if (table->sheet())
        ok &= save(settle(*table->sheet()), folder, "runs-replay-sheet");
    return ok;
}

// The shell's form controls and buttons in each state: enabled, focused, holding an error, off.
// A focused control is drawn in a window of its own (only one widget has the focus at a time)
// and its picture placed in the sheet.
bool saveFormControls(const QString &folder, const QString &name = QStringLiteral("form-controls"))
{
    using Make = std::function<QWidget *()>;
    // Each entry holds a function rather than a widget, because every state needs a control of its
    // own: five fields in four states make 20 controls.
    const QList<std::pair<QString, Make>> fields = {
        {"Text field", [] { auto *f = new TextField("Placeholder"); f->setText("ENG-142"); return f; }},
        {"Picker", [] { auto *p = new Picker; p->addChoice("Claude Code", "claude"); p->addChoice("Codex", "codex"); return p; }},
        {"Stepper", [] {
             // The last argument turns the number into the text shown: 0 gives "never", 3 gives "3
             // failures in a row".
             return new Stepper(0, 50, 1, [](qint64 n) { return n == 0 ? QString("never") : QString("%1 failures in a row").arg(n); });
         }},
        {"Money", [] { auto *m = new MoneyField; m->showAmount(50); return m; }},
        {"Money, empty", [] { return new MoneyField; }},
    };
    QWidget sheet;
    sheet.setObjectName("formControls");
    sheet.setAutoFillBackground(true);
    QPalette palette = sheet.palette();
    // The base colour is picked from the application's palette at the time of the call, so the
    // same function gives a light sheet before the palette is switched and a dark one after it.
    palette.setColor(QPalette::Window, auroraBaseColor(Theme::isDark(QApplication::palette())));
    sheet.setPalette(palette);
    auto *grid = new QGridLayout(&sheet);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(12);
    // The position in this list sets the column: state `c` goes into column `c + 1`, as column 0
    // holds the row names. "error", at index 2, is therefore column 3. The loops below compare
    // these exact strings.
    const QStringList states = {"enabled", "focused", "error", "off"};
    for (int c = 0; c < states.size(); ++c)
        grid->addWidget(new QLabel(states[c]), 0, c + 1);
    // Keeps the separate windows alive until the function returns. The sheet shows only pixmaps of
    // them, so it does not depend on their widgets.
    std::vector<std::unique_ptr<QWidget>> focusedWindows;
    int row = 1;
    // Inside the loop `name` is the row's label and hides the parameter of the same name; the file
    // name is meant again only after the loops.
    for (const auto &[name, make] : fields) {
        grid->addWidget(new QLabel(name), row, 0);
        for (int c = 0; c < states.size(); ++c) {
            if (states[c] == "focused") {
                // A widget without a parent is a window of its own, so it can be active and give
                // its control the focus. It gets the sheet's palette and fill so that its picture
                // blends in.
                auto holder = std::make_unique<QWidget>();
                holder->setPalette(palette);
                holder->setAutoFillBackground(true);
                auto *box = new QHBoxLayout(holder.get());
                box->setContentsMargins(2, 2, 2, 2);
                QWidget *control = make();
                box->addWidget(control);
                box->addStretch(1);
                holder->show();
                holder->activateWindow();
                // A widget gets the keyboard focus only once its window is active, hence the wait
                // before `setFocus`. If the wait runs out there is only a warning, and the picture
                // is taken all the same.
                if (!QTest::qWaitForWindowActive(holder.get()))
                    qWarning("the window did not become active: the focus may not show");
                // The reason is handed to the control's focus event, which lets it tell focus from
                // the keyboard apart from focus by a click.
                control->setFocus(Qt::TabFocusReason);
                QTest::qWait(50);
                auto *picture = new QLabel;
                picture->setPixmap(holder->grab());
                grid->addWidget(picture, row, c + 1);
                focusedWindows.push_back(std::move(holder));
                continue;
            }
            QWidget *control = make();
            // Set for every state drawn in the sheet itself: true in the "error" column, false for
            // "enabled" and "off".
            setFieldError(control, states[c] == "error");
            control->setEnabled(states[c] != "off");
            grid->addWidget(control, row, c + 1);
        }
        ++row;
    }
    // These rows follow the five fields in rows 1 to 5, so the six buttons take rows 6 to 11.
    const QList<std::pair<QString, std::function<Button *()>>> buttons = {
        {"Glass", [] { return new Button("Reveal", ButtonKind::Glass); }},
        {"Filled", [] { return new Button("Save…", ButtonKind::Filled, Theme::brandIndigo()); }},
        {"Plain", [] { return new Button("Cancel", ButtonKind::Plain); }},
        {"Trailing symbol", [] { auto *b = new Button("Add check", ButtonKind::Glass, std::nullopt, ControlSize::Small); b->setTrailingSymbol("plus"); return b; }},
        {"Menu", [] {
             auto *menu = new QMenu;
             menu->addAction("cargo test");
             return menuButton("Suggested for this repo", menu, ButtonKind::Glass, ControlSize::Small);
         }},
        {"Menu, large", [] { return menuButton("Choose", new QMenu, ButtonKind::Glass, ControlSize::Large); }},
    };
    for (const auto &[name, make] : buttons) {
        grid->addWidget(new QLabel(name), row, 0);
        for (int c = 0; c < states.size(); ++c) {
            Button *button = make();
            if (states[c] == "focused") {
                auto holder = std::make_unique<QWidget>();
                holder->setPalette(palette);
                holder->setAutoFillBackground(true);
                auto *box = new QHBoxLayout(holder.get());
                box->setContentsMargins(3, 3, 3, 3);
                box->addWidget(button);
                holder->show();
                holder->activateWindow();
                if (!QTest::qWaitForWindowActive(holder.get()))
                    qWarning("the window did not become active: the focus may not show");
                // As reached with Tab (the window gave it the focus already, for another reason).
                button->clearFocus();
                // Asking for the focus on a widget that already has it sends no new focus event,
                // so without the clearing above the Tab reason would not reach the button.
                button->setFocus(Qt::TabFocusReason);
                QTest::qWait(50);
                auto *picture = new QLabel;
                picture->setPixmap(holder->grab());
                grid->addWidget(picture, row, c + 1, Qt::AlignLeft);
                focusedWindows.push_back(std::move(holder));
                continue;
            }
            // The error state applies to fields only. The button made at the top of the loop has
            // no parent yet, so it is deleted here and its cell stays empty.
            if (states[c] == "error") {
                delete button;
                continue;
            }
            button->setEnabled(states[c] != "off");
            // With an alignment the button keeps its preferred size; without one the grid could
            // stretch it over the whole cell.
            grid->addWidget(button, row, c + 1, Qt::AlignLeft);
        }
        ++row;
    }
    grid->addWidget(new QLabel("Disclosure"), row, 0);
    // In this row the columns do not stand for the states above: column 1 shows the button closed
    // and column 2 shows it open.
    auto *closed = new DisclosureButton("Webhook secret");
    auto *open = new DisclosureButton("Webhook secret");
    open->setChecked(true);
    grid->addWidget(closed, row, 1, Qt::AlignLeft);
    grid->addWidget(open, row, 2, Qt::AlignLeft);
    ++row;
    grid->addWidget(new QLabel("Inline Markdown"), row, 0);
    auto *text = new QLabel;
    text->setWordWrap(true);
    setInlineMarkdownText(text, "Paste a token (from `claude setup-token`) or read [the guide](https://example.test/guide). "
                                "**Set** `docker.enabled: true` first.");
    // One row high and four columns wide, so the wrapped text runs under all the state columns.
    grid->addWidget(text, row, 1, 1, 4);
    // The text is in row 13, so the empty row 14 takes the spare height and the rows above stay
    // close together.
    grid->setRowStretch(row + 1, 1);
    sheet.resize(900, 620);
    // Nothing of the sheet itself has the focus: that is the column of its own.
    sheet.setFocusPolicy(Qt::StrongFocus);
    sheet.show();
    sheet.activateWindow();
    if (!QTest::qWaitForWindowActive(&sheet))
        qWarning("the sheet did not become active: the focus may not show");
    // Done after the activation, since a window that becomes active may pass the focus to one of
    // its children.
    sheet.setFocus();
    return save(settle(sheet), folder, name);
}

} // namespace

// The light pictures come first, because the dark palette set further down is not taken back.
// Returns 1 when there is no output folder or when any step cleared `ok`, otherwise 0.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The pictures show the window as on a display, animations included.
    AnimationTicker::setAnimatesOffscreen(true);
    // Read after the application object is built: QApplication removes the options it knows
    // itself, such as `-platform`, from `argc` and `argv`.
    const std::optional<QString> out = test::screenshotFolder(argc, argv);
    if (!out)
        return 1;
    const QString folder = *out;
    bool ok = true;
    FakeDesktopServices desktop;
    ok &= saveFormControls(folder);

    // A first start: nothing yet.
    {
        // The block ends before the busy fixture is built. Locals go in reverse order, so the
        // window is destroyed before the remote and the model that it and its page factory refer
        // to.
        ShellModelFixture fixture;
        NoRemoteSource remote;
        MainWindow window(*fixture.model, remote, desktop);
        window.setPageFactory([&](const Route &route, QWidget *parent) {
            return dashboardPage(route, *fixture.model, remote, desktop, parent);
        });
        window.resize(1400, 900);
        window.show();
        ok &= save(settle(window), folder, "main-empty");
    }

    BusyShellFixture fixture;
    // A failed sign-in marks the whole run as failed, yet the pictures are still taken.
    ok &= fixture.signedIn;
    FixtureRemote &remote = fixture.remote;
    const Project &api = fixture.api;
    const Project &mobile = fixture.mobile;
    Orchestrator *running = fixture.running;

    MainWindow window(*fixture.model, remote, desktop);
    // The app's own pages, as its main wires them.
    AgentsContext agents;
    agents.model = fixture.model.get();
    agents.remote = &remote;
    agents.desktop = &desktop;
    window.setPageFactory(appPageFactory(*fixture.model, remote, agents, desktop, window));
    window.setSettingsFactory(appSettingsFactory(*fixture.model, desktop));
    window.resize(1400, 900);
    window.show();
    // The names are also the file names, and the dark pass walks the same list with "-dark" added.
    // The last entry selects a freshly made id that belongs to no project, which brings up the
    // page for a missing one.
    const std::pair<const char *, std::optional<SidebarItem>> scenes[] = {
        {"main-dashboard", SidebarItem::of(SidebarItem::Kind::dashboard)},
        {"main-agents", SidebarItem::of(SidebarItem::Kind::agents)},
        {"main-activity", SidebarItem::of(SidebarItem::Kind::activity)},
        {"main-project-running", SidebarItem::project(api.id)},
        {"main-project-failing", SidebarItem::project(mobile.id)},
        {"main-server", SidebarItem::server(remote.buildBox())},
        {"main-server-project", SidebarItem::project(remote.mirror(0)->project().id)},
        {"main-project-missing", SidebarItem::project(QUuid::createUuid())},
    };
    for (const auto &[name, selection] : scenes) {
        // The window is not told directly: it follows the selection in the model.
        fixture.model->setSelection(selection);
        ok &= save(settle(window), folder, QString::fromUtf8(name));
    }
    // Activity's filter bar at the default window and the smallest one.
    fixture.model->setSelection(SidebarItem::of(SidebarItem::Kind::activity));
    window.resize(1280, 800);
    ok &= save(settle(window), folder, "main-activity-1280");
    window.resize(window.minimumSize());
    ok &= save(settle(window), folder, "main-activity-smallest");
    // The cross-fade and the dark scenes below use the default size again.
    window.resize(1400, 900);

    // Halfway through the cross-fade from one page to another.
    fixture.model->setSelection(SidebarItem::of(SidebarItem::Kind::agents));
    QTest::qWait(MainWindow::pageTransitionMs / 3);
    // Grabbed directly, a third of the way into the transition; `settle` would wait another 400 ms
    // and miss that moment.
    ok &= save(window.grab(), folder, "main-crossfade");
    // A full transition more, so that the fade is over before the next picture.
    QTest::qWait(MainWindow::pageTransitionMs);

    // The id is random and matches no project, so the terminal sheet has nothing to open and shows
    // its unavailable state.
    fixture.model->setTerminalTarget(TerminalTarget{QUuid::createUuid(), QStringLiteral("API-12")});
    if (QDialog *sheet = window.openSheet())
        ok &= save(settle(*sheet), folder, "sheet-terminal-unavailable");
    fixture.model->setTerminalTarget(std::nullopt);


    window.showSettings();
    // The settings window is used without a null check here, which relies on `showSettings` having
    // been called just before.
    ok &= save(settle(*window.settingsWindow()), folder, "settings");

    // The settings action holds a reference to the window; the tray is declared after it and so is
    // destroyed first.
    TrayIcon tray(*fixture.model, remote, [] {}, [&window] { window.showSettings(); });
    tray.showPanel();
    ok &= save(settle(*tray.panel()), folder, "tray-panel");
    // The icon is made as a pixmap without any widget, so there is nothing to settle.
    ok &= save(TrayIcon::iconFor(7).pixmap(64, 64), folder, "tray-icon");
    {
        // A panel on its own with default facts and actions that do nothing, independent of the
        // tray icon's panel above.
        TrayPanel idle(panelActions(*fixture.model, remote, [] {}, [] {}, [] {}));
        idle.setFacts(PanelFacts{});
        idle.show();
        ok &= save(settle(idle), folder, "tray-panel-idle");
    }
    // Live Agents with a busy session, a past run, and a project's runs table with its replay.
    ok &= saveAgentScreens(fixture, remote, desktop, folder, running);

    // The same app when the desktop turns dark while it runs: the window, its pages, the tray
    // panel, the Settings window and the terminal chooser follow without a restart.
    if (QWidget *settings = window.settingsWindow())
        settings->hide();
    // The window is brought to rest on one page first, so that the palette does not change in the
    // middle of a fade.
    fixture.model->setSelection(SidebarItem::of(SidebarItem::Kind::dashboard));
    QTest::qWait(MainWindow::pageTransitionMs);
    // Replaces the palette of the running application; the main window and the tray built above
    // stay alive and have to repaint themselves.
    QApplication::setPalette(test::darkPalette());
    for (const auto &[name, selection] : scenes) {
        fixture.model->setSelection(selection);
        ok &= save(settle(window), folder, QString::fromUtf8(name) + "-dark");
    }
    fixture.model->setSelection(SidebarItem::of(SidebarItem::Kind::docker));
    ok &= save(settle(window), folder, "main-sandboxes-dark");
    fixture.model->setTerminalTarget(TerminalTarget{QUuid::createUuid(), QStringLiteral("API-12")});
    if (QDialog *sheet = window.openSheet())
        ok &= save(settle(*sheet), folder, "sheet-terminal-unavailable-dark");
    fixture.model->setTerminalTarget(std::nullopt);
    window.showSettings();
    ok &= save(settle(*window.settingsWindow()), folder, "settings-dark");
    tray.showPanel();
    ok &= save(settle(*tray.panel()), folder, "tray-panel-dark");
    {
        // Unlike the main window, this table is built when the palette is already dark, so it
        // shows a fresh start in the dark scheme.
        AuroraBackground runs;
        auto *layout = new QVBoxLayout(&runs);
        layout->setContentsMargins(0, 24, 0, 0);
        AgentsContext context;
        context.model = fixture.model.get();
        context.remote = &remote;
        context.desktop = &desktop;
        layout->addWidget(new RunsView(running, context, &runs));
        runs.resize(1150, 520);
        runs.show();
        ok &= save(settle(runs), folder, "runs-table-dark");
    }
    // The separate name keeps the light sheet, saved at the start, from being overwritten.
    ok &= saveFormControls(folder, "form-controls-dark");
    return ok ? 0 : 1;
}

// Renders a project's page in the main window (a board with running, retrying, parked and
// blocked cards, at the default window size too), each dispatch banner, the signals card open, a
// card's menu, the issue detail sheet (live run, retry, failure), the new-issue sheet, the
// edit-project sheet (reading the keyring, then filled) and a server project without issues, with
// fixture data, into PNG files for review by eye: `project_screenshots <folder>` (scripts/screenshots.sh runs it on the
// offscreen platform).
#include "ProjectFixture.h"

#include "orchestrator/RemoteProjectLink.h"
#include "orchestrator/RunningEntry.h"
#include "tracker/IssueDraft.h"
#include "support/DarkPalette.h"
#include "support/Screenshots.h"
#include "tracker/BoardRecord.h"
#include "tracker/LocalBoardStore.h"
#include "tracker/LocalTracker.h"
#include "ui/project/BoardView.h"
#include "ui/project/EditProjectSheet.h"
#include "ui/project/IssueSheets.h"
#include "ui/project/ProjectView.h"
#include "ui/project/SignalsCard.h"
#include "ui/shell/AnimationTicker.h"
#include "ui/shell/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QTest>

using namespace corvane;

// Each picture's result goes into ok, and a failed one doesn't stop the run: the exit code is 1 at
// the end. The sections share one fixture and one model, and each starts from the state the one
// before left, so moving a section can change later pictures.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    AnimationTicker::setAnimatesOffscreen(true);
    const std::optional<QString> out = test::screenshotFolder(argc, argv);
    if (!out)
        return 1;
    const QString folder = *out;
    bool ok = true;

    // The first line is indented and so continues the tracker block; signals and verify start
    // blocks of their own. The schedule's name, "nightly", is used again for the signal error
    // further down.
    ProjectFixture f(QStringLiteral("  required_labels: [agent]\n"
                                    "signals:\n  schedules:\n    - name: nightly\n      cron: \"0 3 * * *\"\n      title: Nightly\n"
                                    "verify:\n  checks:\n    - name: unit\n      run: make test\n"));
    // The cast holds because the fixture's workflow says "kind: local". The reference relies on
    // the orchestrator keeping this tracker, so don't reload the workflow while the store is in
    // use.
    LocalBoardStore &store = std::dynamic_pointer_cast<LocalTracker>(f.orchestrator->tracker())->store();
    const QString running = f.file("Fix the flaky login redirect on slow networks", "In Progress", {"agent", "auth"});
    const QString retrying = f.file("Add pagination to the orders API", "Todo", {"agent", "api", "backend", "perf", "db"});
    const QString parked = f.file("Migrate the settings page to the new form kit", "Todo", {"agent", "ui"});
    // Has no "agent" label, though the workflow requires it, and is made to depend on the parked
    // issue below.
    const QString blocked = f.file("Write the release notes for 2.4", "Todo", {"docs"});
    const QString review = f.file("Cache the avatar thumbnails", "Review", {"agent"});
    f.file("Upgrade the build image", "Done", {"agent", "infra"});
    (void)store.updateIssue(retrying, [](BoardRecord &r) { r.priority = 1; });
    (void)store.updateIssue(blocked, [&](BoardRecord &r) { r.blockedBy = {f.issue(parked).identifier}; });
    (void)store.updateIssue(parked, [](BoardRecord &r) { r.priority = 2; });
    (void)store.updateIssue(running, [](BoardRecord &r) {
        r.priority = 2;
        r.description = QStringLiteral("Users on slow networks land on **/login** again after signing in.\n"
                                       "Keep the `returnTo` address and see [the report](https://tracker.example/WEB-12).");
    });
    // The updates went straight to the store, past the orchestrator. Without this load the copies
    // that f.issue() hands out below would lack the priorities, the description and the blocker.
    QCoro::waitFor(f.orchestrator->loadBoard());
    (void)store.addComment(running, QStringLiteral("Reproduced with a 3G profile; the redirect races the session cookie."), QStringLiteral("agent"));
    (void)store.addComment(running, QStringLiteral("Please keep the change small and add a test."), QStringLiteral("you"));

    // From here on the run's state is set by hand: no service runs, so nothing changes it between
    // two pictures except the clock.
    f.orchestrator->setStatus(ServiceStatus::running());
    f.orchestrator->setNextTickAt(QDateTime::currentDateTimeUtc().addSecs(25));
    // Started 412 seconds ago, so the run's age is 6 minutes 52 seconds when the entry is made.
    auto entry = std::make_shared<RunningEntry>(f.issue(running), std::nullopt, RunnerKind::claudeCode,
                                                SandboxProvider::docker, QDateTime::currentDateTimeUtc().addSecs(-412));
    entry->setPhase(RunPhase::streamingTurn);
    entry->setTurnCount(4);
    entry->setTokens({0, 0, 184200});
    entry->setLastMessage(QStringLiteral("Running the test suite after keeping the returnTo address"));
    f.orchestrator->insertRunning(entry);
    // Keyed by issue id, with the id repeated in the entry: attempt 2, due in 95 seconds, with the
    // error that led to it.
    f.orchestrator->setRetryAttempts({{retrying, {retrying, f.issue(retrying).identifier, 2,
                                                  QDateTime::currentDateTimeUtc().addSecs(95), QStringLiteral("agent exited with status 1"), false, {}}}});
    // Parks the issue as of ten minutes ago, with the reason its card can show.
    f.orchestrator->updateLedger([&](GuardrailLedger &ledger) {
        ledger.parked.insert(parked, {parked, f.issue(parked).identifier, QStringLiteral("3 failed attempts in a row: tests never pass"),
                                      QDateTime::currentDateTimeUtc().addSecs(-600), 3, 1.37});
    });
    f.orchestrator->setTotals({0, 0, 385000});

    FakeDesktopServices desktop;
    // Declared after the fixture and the desktop it refers to, so it is destroyed before them.
    MainWindow window(*f.model, f.remote, desktop);
    // Has to be set before the project is selected, since the selection is what asks for its page.
    window.setPageFactory([&](const Route &route, QWidget *parent) { return projectPage(route, f.context, parent); });
    window.resize(1400, 900);
    window.show();
    f.model->setSelection(SidebarItem::project(f.project.id));
    // With &= the right-hand side runs even when ok is already false, so one failure doesn't
    // suppress the pictures after it.
    ok &= test::saveSettled(window, folder, "project-board");

    // The window's default size: the board must still read whole.
    window.resize(1280, 800);
    ok &= test::saveSettled(window, folder, "project-board-1280");
    // The smallest window: the header's statistics read whole.
    window.resize(1100, 700);
    ok &= test::saveSettled(window, folder, "project-board-1100");
    // Back to the default size, which the six-state board below is drawn at.
    window.resize(1280, 800);

    // The six states a new project's board has, at the default size: the empty column folds to a
    // strip; the columns that hold issues stay open and the board scrolls sideways to the rest.
    {
        Project app;
        app.name = QStringLiteral("app");
        app.repoPath = f.env.root() + QStringLiteral("/app");
        app.workflowPath = app.repoPath + QStringLiteral("/WORKFLOW.md");
        app.colorIndex = 5;
        QDir().mkpath(app.repoPath);
        QFile workflow(app.workflowPath);
        if (workflow.open(QIODevice::WriteOnly))
            workflow.write("---\ntracker:\n  kind: local\n  active_states: [Todo, In Progress]\n  terminal_states: [Done, Canceled]\n"
                           "  board_states: [Backlog, Todo, In Progress, Human Review, Done, Canceled]\n---\nWork on it.\n");
        workflow.close();
        // addProject returns a text on failure and nothing on success, hence the negation.
        ok &= !f.model->addProject(app);
        // The model's copy has the id that the orchestrator lookup and the selection need.
        app = f.model->projects().last();
        Orchestrator *o = f.model->orchestratorFor(app.id);
        o->reloadWorkflow(true, true);
        const std::pair<const char *, const char *> issues[] = {
            {"Sketch the onboarding emails", "Backlog"}, {"Rate-limit the login endpoint", "Todo"},
            {"Move uploads to signed URLs", "In Progress"}, {"Dark mode for the settings page", "Human Review"},
            {"Fix the timezone of invoices", "Human Review"}, {"Drop the old payments client", "Done"},
            {"Translate the checkout page", "Done"}};
        for (const auto &[title, state] : issues) {
            IssueDraft draft;
            draft.title = QString::fromUtf8(title);
            draft.state = QString::fromUtf8(state);
            QCoro::waitFor([o, draft]() -> QCoro::Task<> { (void)co_await o->createIssue(draft); }());
        }
        // Loaded once, after all seven issues are filed and before the page is shown.
        QCoro::waitFor(o->loadBoard());
        f.model->setSelection(SidebarItem::project(app.id));
        ok &= test::saveSettled(window, folder, "project-board-six-states-1280");
        // The banners and sheets that follow belong to the first project, so it must be the
        // selected one again.
        f.model->setSelection(SidebarItem::project(f.project.id));
    }
    window.resize(1400, 900);

    // Each banner that says why dispatch is blocked, first to last.
    const struct
    {
        const char *name;
        // Puts the orchestrator into the state for this banner. Each step also clears or
        // overwrites what the step before raised, so the entries work only in this order; a new
        // one must undo its predecessor and be undone by its successor.
        std::function<void()> set;
    } banners[] = {
        {"project-banner-workflow", [&] { f.orchestrator->setConfigErrors({QStringLiteral("tracker.kind: unknown tracker \"jira\"")}); }},
        {"project-banner-image", [&] {
             // The configuration error goes first, so that the preflight error is the one left to
             // report.
             f.orchestrator->setConfigErrors({});
             f.orchestrator->setPreflightError(QStringLiteral("agent_image_missing: The agent image corvane-agent:latest isn't built yet. "
                                                              "Build it on the Sandboxes screen (Agent Image card)."));
         }},
        {"project-banner-settings", [&] {
             // Replaces the image error, as there is one preflight error at a time; the next entry
             // does the same to this one.
             f.orchestrator->setPreflightError(QStringLiteral("missing_gateway_key: Docker sandboxes route through llm.example.com but no "
                                                              "gateway key is set (Settings → Model Gateway)."));
         }},
        {"project-banner-sandbox-policy", [&] {
             f.orchestrator->setPreflightError(QStringLiteral(
                 "sandbox_policy: agents must run in a sandbox here: add `docker: { enabled: true }` (or `sandbox: { provider: docker }`). "
                 "To run this project's agents directly on this computer instead, without a sandbox, turn on “Allow agents to run "
                 "directly on this computer” in Edit Project."));
         }},
        {"project-banner-paused", [&] {
             // Clears the last of the three preflight errors before the pause is set.
             f.orchestrator->setPreflightError(std::nullopt);
             f.orchestrator->updateLedger([](GuardrailLedger &ledger) { ledger.autoPaused = QStringLiteral("5 failed attempts in a row"); });
         }},
        {"project-banner-budget", [&] {
             f.orchestrator->updateLedger([](GuardrailLedger &ledger) { ledger.autoPaused.reset(); });
             f.orchestrator->setLimitBlock(QStringLiteral("Daily budget of $20.00 reached ($20.41 spent today)"));
         }},
        {"project-banner-tracker", [&] {
             f.orchestrator->setLimitBlock(std::nullopt);
             f.orchestrator->setTrackerError(QStringLiteral("tracker_request: the board file could not be read"));
         }},
    };
    for (const auto &banner : banners) {
        banner.set();
        ok &= test::saveSettled(window, folder, banner.name);
    }
    // The last entry has no successor to clear its error, so that is done here, before the pages
    // below are drawn.
    f.orchestrator->setTrackerError(std::nullopt);

    // Null if the current page is of another type; the signals, menu and sheet pictures are then
    // left out and ok keeps its value.
    auto *page = qobject_cast<ProjectView *>(window.currentPage());
    if (page && page->signalsCard()) {
        // The signals card opened, one signal needing attention.
        f.orchestrator->editSignalLedger([](SignalLedger &ledger) {
            // Filed under the schedule's name from the workflow, so that the error belongs to a
            // signal the card lists.
            ledger.errors.insert(QStringLiteral("nightly"), QStringLiteral("tracker_request: 502 from the board"));
        });
        QTest::mouseClick(page->signalsCard()->summaryButton(), Qt::LeftButton);
        ok &= test::saveSettled(window, folder, "project-signals-open");
        // The second click folds the card again, so it doesn't stay open behind what follows.
        QTest::mouseClick(page->signalsCard()->summaryButton(), Qt::LeftButton);
    }

    if (page && page->board()) {
        // A card's menu, as a right click opens it.
        if (IssueCard *card = page->board()->card(review)) {
            QMenu *menu = nullptr;
            // Connected before the request below, since the signal is how the opened menu is
            // obtained.
            QObject::connect(page->board(), &BoardView::contextMenuOpened, [&menu](QMenu *opened) { menu = opened; });
            // Emitted directly, in place of a real right click; the position is in the card's own
            // coordinates.
            Q_EMIT card->customContextMenuRequested(QPoint(20, 20));
            QTest::qWait(300);
            // Still null if no menu opened, in which case there is nothing to save.
            if (menu) {
                ok &= test::saveSettled(*menu, folder, "project-context-menu");
                menu->close();
            }
        }
        const std::pair<QString, const char *> sheets[] = {
            {running, "issue-detail-sheet"}, {retrying, "issue-detail-sheet-retry"}, {blocked, "issue-detail-sheet-failure"}};
        // Gives the blocked issue a failure before its sheet opens. The other two sheets draw on
        // the running entry and the retry set near the start.
        f.orchestrator->setLastErrors({{blocked, QStringLiteral("agent exited with status 1: the tests in auth/redirect.test.ts fail")}});
        for (const auto &[issue, name] : sheets) {
            page->board()->showIssue(issue);
            // Serves events for half a second, so the sheet can open and fill before it is looked
            // up.
            QTest::qWait(500);
            if (QDialog *sheet = page->board()->openSheet()) {
                ok &= test::saveSettled(*sheet, folder, QString::fromUtf8(name));
                sheet->close();
                QTest::qWait(100); // the closed sheet goes before the next one opens
            }
        }
        // The state passed in is one of the board's own columns.
        page->board()->showNewIssue(QStringLiteral("Todo"));
        QTest::qWait(300);
        if (QDialog *sheet = page->board()->openSheet()) {
            ok &= test::saveSettled(*sheet, folder, "new-issue-sheet");
            sheet->close();
        }
    }

    // The edit sheet while the keyring is still being read, then with what it holds.
    {
        // Must come before the secrets are loaded, as there would be no reading state left to draw
        // afterwards. The scope destroys this sheet before the second one is made.
        EditProjectSheet reading(f.project, f.model.get(), &window);
        reading.resize(640, 900);
        reading.show();
        ok &= test::saveSettled(reading, folder, "edit-project-sheet-reading");
    }
    // The keyring first, then this project's part of it; the sample variables and logins are set
    // once both are done.
    QCoro::waitFor(f.secrets->load());
    QCoro::waitFor(f.secrets->loadProjectSecrets({f.project.id}));
    f.secrets->setProjectVariables({{QUuid::createUuid(), "ANTHROPIC_API_KEY", "sk-test-123"},
                                    {QUuid::createUuid(), "STRIPE_KEY", "sk_test_abc"}},
                                   f.project.id);
    TestLogin login;
    login.name = QStringLiteral("admin");
    login.origins = {QStringLiteral("http://localhost:3000")};
    login.username = QStringLiteral("qa@example.com");
    login.password = QStringLiteral("short");
    // Has an ftp origin and leaves the user name and password empty, so the sheet shows an
    // incomplete login beside a filled one.
    TestLogin broken;
    broken.name = QStringLiteral("viewer");
    broken.origins = {QStringLiteral("ftp://files.example")};
    f.secrets->setProjectLogins({login, broken}, f.project.id);
    EditProjectSheet edit(f.project, f.model.get(), &window);
    edit.resize(640, 900);
    edit.show();
    ok &= test::saveSettled(edit, folder, "edit-project-sheet");
    edit.close();

    // A server project with no issues yet and no connection here.
    Project serverProject;
    serverProject.name = QStringLiteral("infra");
    serverProject.colorIndex = 4;
    // Made directly and not through the model, so the project never joins the model's list or the
    // window.
    Orchestrator mirror(serverProject, f.model.get(), false, f.clock);
    struct Link : RemoteProjectLink
    {
        QCoro::Task<std::optional<QString>> perform(RemoteProjectAction) override { co_return std::nullopt; }
        QCoro::Task<QList<BoardComment>> comments(QString) override { co_return {}; }
        QCoro::Task<std::optional<QString>> removeWorkspace(QString) override { co_return std::nullopt; }
        bool canOperate() const override { return false; }
    };
    // Attached before the page is built, so that the page finds a server project from the start.
    mirror.remote = std::make_shared<Link>();
    mirror.setStatus(ServiceStatus::running());
    // Shown on its own without a main window. It is declared after the mirror it points to and so
    // is destroyed first.
    ProjectView empty(&mirror, f.context);
    empty.resize(1280 - 240, 800);
    empty.show();
    ok &= test::saveSettled(empty, folder, "project-server-empty");
    empty.hide();

    // The board and an issue's sheet under a desktop's dark scheme, in a window made after the
    // scheme was set, as the app starts under it.
    {
        // Holds for the whole application and isn't set back, so the light pictures must all come
        // before this block.
        QApplication::setPalette(test::darkPalette());
        MainWindow dark(*f.model, f.remote, desktop);
        dark.setPageFactory([&](const Route &route, QWidget *parent) { return projectPage(route, f.context, parent); });
        dark.resize(1280, 800);
        dark.show();
        // The model already has this project selected, so selecting it again would be no change;
        // going by way of the dashboard makes it one for the new window.
        f.model->setSelection(SidebarItem::of(SidebarItem::Kind::dashboard));
        f.model->setSelection(SidebarItem::project(f.project.id));
        ok &= test::saveSettled(dark, folder, "project-board-dark");
        dark.resize(1100, 700);
        ok &= test::saveSettled(dark, folder, "project-board-1100-dark");
        // Restores the default size for the state the window is in while the issue's sheet is open
        // over it.
        dark.resize(1280, 800);
        // This page is the dark window's own; the outer variable of the same name still points
        // into the light one.
        if (auto *page = qobject_cast<ProjectView *>(dark.currentPage()); page && page->board()) {
            // The running entry is still in place, so this is the live run's sheet again, now in
            // dark colours.
            page->board()->showIssue(running);
            QTest::qWait(500);
            if (QDialog *sheet = page->board()->openSheet()) {
                ok &= test::saveSettled(*sheet, folder, "issue-detail-sheet-dark");
                sheet->close();
            }
        }
    }
    return ok ? 0 : 1;
}

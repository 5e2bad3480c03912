#include "support/LoginProfile.h"
#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "app/ProjectsFile.h"
#include "ProjectFixture.h"
#include "support/ContrastAudit.h"
#include "support/DarkPalette.h"
#include "support/TextContrast.h"

#include "support/FailingOpens.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"
#include "store/RunHistoryStore.h"

#include "orchestrator/RemoteProjectLink.h"
#include "orchestrator/RunningEntry.h"
#include "ui/project/ProjectLogic.h"
#include "model/SanitizedKey.h"
#include "ui/project/BoardView.h"
#include "ui/project/EditProjectSheet.h"
#include "ui/project/IssueSheets.h"
#include "ui/project/ProjectView.h"
#include "ui/agents/PastRunView.h"
#include "ui/agents/RunsView.h"
#include "ui/editor/WorkflowEditorView.h"
#include "ui/editor/WorkspacesView.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/SettingsWindow.h"
#include "workspace/WorkspaceManager.h"

#include <QApplication>
#include <QClipboard>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <optional>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QToolButton>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QFile>
#include <QDir>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

using namespace corvane;

namespace {

QStringList menuTitles(QMenu *menu)
{
    QStringList titles;
    for (QAction *action : menu->actions())
        if (!action->isSeparator())
            titles << action->text();
    return titles;
}

QAction *menuAction(QMenu *menu, const QString &title)
{
    for (QAction *action : menu->actions())
        if (action->text() == title)
            return action;
    return nullptr;
}

// Drag events go straight to the column: the application would route them to the drag's current
// target, and these tests name the column each one is for.
void sendDrag(QWidget *target, QEvent::Type type, const QString &text)
{
    QMimeData mime;
    mime.setText(text);
    const QPoint at = target->rect().center();
    auto *receiver = static_cast<QObject *>(target);
    if (type == QEvent::DragEnter) {
        QDragEnterEvent event(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        receiver->event(&event);
    } else if (type == QEvent::DragLeave) {
        QDragLeaveEvent event;
        receiver->event(&event);
    } else {
        QDropEvent event(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        receiver->event(&event);
    }
}

// Picks Delete Issue in a card's menu and confirms it by mouse; `asked` runs while the
// confirmation is open.
void deleteFromMenu(BoardView &board, QMenu *menu, const std::function<void()> &asked = {})
{
    menuAction(menu, "Delete Issue")->trigger();
    settle();
    if (asked)
        asked();
    auto *confirm = board.findChild<QWidget *>("confirmDelete");
    QVERIFY(confirm);
    QTest::mouseClick(confirm->findChild<QPushButton *>("confirm"), Qt::LeftButton);
}

QString bannerTitle(ProjectView &page)
{
    settle();
    return page.banner() ? page.banner()->content().title : QString();
}

} // namespace

class ProjectViewTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The header's status, each banner's way out and a parked task's cost read on their tinted
    // capsule and cards over the page, in light and in a dark scheme.
    void headerBannersAndParkedCardRead_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void headerBannersAndParkedCardRead()
    {
        QFETCH(bool, dark);
        std::optional<test::DarkScheme> scheme;
        if (dark)
            scheme.emplace();
        ProjectFixture f;
        const QString parked = f.file(QStringLiteral("Migrate the settings page"));
        f.orchestrator->updateLedger([&](GuardrailLedger &ledger) {
            ledger.parked.insert(parked, {parked, f.issue(parked).identifier, QStringLiteral("3 failed attempts in a row"),
                                          QDateTime::currentDateTimeUtc().addSecs(-600), 3, 1.37});
        });
        MainWindow window(*f.model, f.remote, f.desktop);
        window.setPageFactory([&](const Route &route, QWidget *parent) { return projectPage(route, f.context, parent); });
        window.resize(1280, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        f.model->setSelection(SidebarItem::project(f.project.id));
        const struct
        {
            const char *action;
            std::function<void()> set;
        } banners[] = {
            {"Open Sandboxes", [&] { f.orchestrator->setPreflightError(QStringLiteral("docker_unavailable: Docker is not running.")); }},
            {"Open Settings", [&] { f.orchestrator->setPreflightError(QStringLiteral("missing_gateway_key: no gateway key is set.")); }},
            {"Edit Project…", [&] { f.orchestrator->setPreflightError(QStringLiteral("sandbox_policy: agents must run in a sandbox here.")); }},
            {"Retry", [&] {
                 f.orchestrator->setPreflightError(std::nullopt);
                 f.orchestrator->setTrackerError(QStringLiteral("tracker_request: 502"));
             }},
        };
        QStringList found;
        for (const auto &banner : banners) {
            banner.set();
            const auto shown = [&] {
                auto *page = qobject_cast<ProjectView *>(window.currentPage());
                QPushButton *action = page && !window.isTransitioning() && page->banner() ? page->banner()->actionButton() : nullptr;
                return action && action->text() == QString::fromUtf8(banner.action) && page->parkedCard();
            };
            QTRY_VERIFY_WITH_TIMEOUT(shown(), 10000);
            for (const test::ContrastFinding &finding : test::auditContrast(&window))
                found << QString::fromUtf8(banner.action) + QStringLiteral(": ") + test::describe({finding});
        }
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    void bannerFollowsTheFirstBlockingReason()
    {
        ProjectFixture f;
        ProjectView page(f.orchestrator, f.context);
        page.resize(1400, 900);
        page.show();
        QCOMPARE(bannerTitle(page), QString());

        f.orchestrator->setTrackerError(QStringLiteral("tracker_request: 502"));
        f.orchestrator->setConfigErrors({QStringLiteral("tracker.kind: missing")});
        QCOMPARE(bannerTitle(page), QStringLiteral("Workflow needs attention — dispatch is blocked"));
        QTest::mouseClick(page.banner()->actionButton(), Qt::LeftButton);
        QCOMPARE(f.model->projectTab(), ProjectTab::workflow);
        f.model->setProjectTab(ProjectTab::board);

        f.orchestrator->setConfigErrors({});
        QCOMPARE(bannerTitle(page), QStringLiteral("Tracker unavailable"));

        // The banner is one card updated in place: its button under the pointer stays.
        const QPointer<QPushButton> action = page.banner()->actionButton();
        f.orchestrator->setPreflightError(QStringLiteral("agent_image_missing: corvane-agent:latest"));
        QCOMPARE(bannerTitle(page), QStringLiteral("Dispatch paused — build the agent image"));
        QVERIFY(action && page.banner()->actionButton() == action);
        QTest::mouseClick(action, Qt::LeftButton);
        QCOMPARE(f.model->selection()->kind, SidebarItem::Kind::docker);

        // Docker not running: the way out (Start Docker, or running on this computer) is on the
        // Sandboxes page, not in Settings.
        f.model->setSelection(std::nullopt);
        f.orchestrator->setPreflightError(QStringLiteral("docker_unavailable: Docker is not running."));
        settle();
        QCOMPARE(page.banner()->actionButton()->text(), "Open Sandboxes");
        QTest::mouseClick(page.banner()->actionButton(), Qt::LeftButton);
        QCOMPARE(f.model->selection()->kind, SidebarItem::Kind::docker);

        // A project without a sandbox that may not run on this computer: the way out is the
        // switch in Edit Project, so the banner opens that sheet.
        f.orchestrator->setPreflightError(QStringLiteral("sandbox_policy: agents must run in a sandbox here."));
        settle();
        QCOMPARE(page.banner()->actionButton()->text(), "Edit Project…");
        QTest::mouseClick(page.banner()->actionButton(), Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<EditProjectSheet *>(page.editSheet()));
        QVERIFY(page.editSheet()->findChild<QWidget *>("allowAgentsOnHost"));
        page.editSheet()->reject();
        QTRY_VERIFY(!page.editSheet());

        f.orchestrator->setPreflightError(std::nullopt);
        f.orchestrator->setTrackerError(std::nullopt);
        f.orchestrator->updateLedger([](GuardrailLedger &ledger) { ledger.autoPaused = QStringLiteral("5 failures in a row"); });
        QCOMPARE(bannerTitle(page), QStringLiteral("Project paused automatically — too many failures in a row"));
        QVERIFY(!f.orchestrator->paused());
        // Resume while not paused still lifts the automatic pause.
        QTest::mouseClick(page.banner()->actionButton(), Qt::LeftButton);
        QCOMPARE(f.orchestrator->ledger().autoPaused, std::nullopt);
        QCOMPARE(bannerTitle(page), QString());
    }

    // A project that is not started reads no file at a poll: the banner's Retry reads a held
    // file again, and the banner no longer says so once it reads.
    void retryReadsAHeldFileOfAStoppedProject()
    {
        ProjectFixture f;
        const RunHistoryStore store(RunHistoryStore::projectDirectory(f.project.id));
        GuardrailLedger stored;
        stored.failureStreaks.insert(QStringLiteral("issue-1"), 2);
        store.saveGuardrails(stored);
        QFile file(store.filePath("guardrails.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        file.close();
        test::FailingRead failing(store.filePath("guardrails.json"));
        QVERIFY(failing.made());

        Orchestrator held(f.project, f.model.get(), true);
        ProjectView page(&held, f.context);
        page.resize(1400, 900);
        page.show();
        QCOMPARE(bannerTitle(page), QStringLiteral("Dispatch paused — a saved file cannot be read"));
        QCOMPARE(page.banner()->actionButton()->text(), QStringLiteral("Retry"));
        QTest::mouseClick(page.banner()->actionButton(), Qt::LeftButton);
        QCOMPARE(bannerTitle(page), QStringLiteral("Dispatch paused — a saved file cannot be read"));

        QVERIFY(failing.replaceWith(bytes));
        QTest::mouseClick(page.banner()->actionButton(), Qt::LeftButton);
        QVERIFY(bannerTitle(page) != QStringLiteral("Dispatch paused — a saved file cannot be read"));
        QVERIFY(held.unreadStores().isEmpty());
        QVERIFY(!held.preflightError().value_or(QString()).startsWith(QStringLiteral("store_unreadable")));
        QCOMPARE(held.ledger(), stored);
        QVERIFY(held.status().is(ServiceStatus::Kind::stopped));
    }

    // An error that names a Settings tab opens the window's Settings on that tab.
    void settingsBannerOpensTheTabTheErrorNames()
    {
        struct TabbedSettings : QWidget, SettingsPages
        {
            QStringList asked;
            bool showTabNamedIn(const QString &message) override
            {
                asked << message;
                return true;
            }
        };
        ProjectFixture f;
        MainWindow window(*f.model, f.remote, f.desktop);
        window.setPageFactory([&](const Route &route, QWidget *parent) { return projectPage(route, f.context, parent); });
        TabbedSettings *settings = nullptr;
        window.setSettingsFactory([&settings]() -> QWidget * { return settings = new TabbedSettings; });
        window.resize(1280, 800);
        window.show();
        f.model->setSelection(SidebarItem::project(f.project.id));
        QTRY_VERIFY(qobject_cast<ProjectView *>(window.currentPage()));
        auto *page = qobject_cast<ProjectView *>(window.currentPage());
        const QString error = QStringLiteral("missing_gateway_key: no gateway key is set (Settings → Model Gateway).");
        f.orchestrator->setPreflightError(error);
        QCOMPARE(bannerTitle(*page), QStringLiteral("Dispatch paused — fix the agent environment"));
        QCOMPARE(page->banner()->actionButton()->text(), "Open Settings");
        QTest::mouseClick(page->banner()->actionButton(), Qt::LeftButton);
        QVERIFY(settings && settings->isVisible());
        QCOMPARE(settings->asked, QStringList{error});
        settings->close();
    }

    void sidebarSelectionOpensThePageAndLoadsTheBoard()
    {
        ProjectFixture f;
        const QString id = f.file("On the board");
        f.orchestrator->setBoardIssues({}); // as before the page's first load
        MainWindow window(*f.model, f.remote, f.desktop);
        window.setPageFactory([&](const Route &route, QWidget *parent) { return projectPage(route, f.context, parent); });
        window.resize(1400, 900);
        window.show();
        f.model->setSelection(SidebarItem::project(f.project.id));
        QTRY_VERIFY(qobject_cast<ProjectView *>(window.currentPage()));
        auto *page = qobject_cast<ProjectView *>(window.currentPage());
        QCOMPARE(page->orchestrator(), f.orchestrator);
        QTRY_VERIFY(page->board() && page->board()->card(id));
        // The tab belongs to the application: switching tabs shows the project's runs.
        f.model->setProjectTab(ProjectTab::runs);
        QVERIFY(qobject_cast<RunsView *>(page->currentTab()));
        // The workflow and workspaces tabs host the project's own editor and folder list.
        f.model->setProjectTab(ProjectTab::workflow);
        auto *editor = qobject_cast<WorkflowEditorView *>(page->currentTab());
        QVERIFY(editor);
        QCOMPARE(editor->orchestrator(), f.orchestrator);
        f.model->setProjectTab(ProjectTab::workspaces);
        auto *workspaces = qobject_cast<WorkspacesView *>(page->currentTab());
        QVERIFY(workspaces);
        QCOMPARE(workspaces->orchestrator(), f.orchestrator);
        // Back to a tab shown before: the same view, not a new one.
        f.model->setProjectTab(ProjectTab::workflow);
        QCOMPARE(page->currentTab(), editor);
    }

    void parkedIssuesAndHeaderStatistics()
    {
        ProjectFixture f;
        ProjectView page(f.orchestrator, f.context);
        page.show();
        settle();
        QVERIFY(!page.parkedCard());
        const QDateTime now = QDateTime::currentDateTimeUtc();
        f.orchestrator->updateLedger([&](GuardrailLedger &ledger) {
            ledger.parked.insert("a", {"a", "WEB-1", "too many failures", now.addSecs(-60), 3, 0.004});
            ledger.parked.insert("b", {"b", "WEB-2", "tests never pass", now, 3, 0});
        });
        settle();
        QVERIFY(page.parkedCard());
        QCOMPARE(page.parkedCard()->findChild<QLabel *>("parkedHeading")->text(), "2 tasks stopped retrying");
        const auto costs = [&] {
            QMap<int, QString> byPlace;
            for (QWidget *row : page.parkedCard()->findChildren<QWidget *>("parkedRow"))
                byPlace.insert(page.parkedCard()->contentLayout()->indexOf(row), row->findChild<QLabel *>("parkedCost")->text());
            return QStringList(byPlace.values());
        };
        QCOMPARE(costs(), (QStringList{"$0.00", "<$0.01"})); // newest first
        // Rows are kept by issue: parking another leaves the button under the pointer in place.
        const QPointer<QPushButton> resumeA = page.parkedCard()->findChild<QPushButton *>("resume-a");
        f.orchestrator->updateLedger([&](GuardrailLedger &ledger) { ledger.parked.insert("c", {"c", "WEB-3", "stuck", now.addSecs(60), 3, 2}); });
        settle();
        QVERIFY(resumeA);
        QCOMPARE(costs(), (QStringList{"$2.00", "$0.00", "<$0.01"}));
        QTest::mouseClick(page.parkedCard()->findChild<QPushButton *>("resume-b"), Qt::LeftButton);
        QVERIFY(!f.orchestrator->ledger().parked.contains("b"));
        settle();
        QCOMPARE(page.parkedCard()->findChild<QLabel *>("parkedHeading")->text(), "2 tasks stopped retrying");

        // Two agents in a project: the Running statistic and the Start button of a stopped project,
        // both the same widgets before and after.
        QLabel *running = page.header()->findChild<QWidget *>("Running")->findChild<QLabel *>("value");
        const QPointer<QPushButton> start = page.header()->findChild<QPushButton *>("start");
        f.setRunning(f.orchestrator, {"WEB-7", "WEB-8"});
        settle();
        QCOMPARE(running->text(), "2/10");
        QVERIFY(start && start->isVisibleTo(page.header()));
        QVERIFY(!page.header()->findChild<QWidget *>("nextPoll")->isVisibleTo(page.header()));
        f.orchestrator->setStatus(ServiceStatus::failed("boom"));
        settle();
        QCOMPARE(page.header()->findChild<QLabel *>("statusText")->text(), "Error");
    }

    void headerControlsFollowTheStatusAndRole()
    {
        ProjectFixture f;
        ProjectView page(f.orchestrator, f.context);
        page.show();
        settle();
        const auto shown = [&](const char *name) { return page.header()->findChild<QPushButton *>(name)->isVisibleTo(page.header()); };
        QVERIFY(shown("start") && !shown("pause") && !shown("stop"));
        f.orchestrator->setStatus(ServiceStatus::running());
        f.orchestrator->setNextTickAt(QDateTime::currentDateTimeUtc().addSecs(30));
        settle();
        QVERIFY(page.header()->findChild<QWidget *>("nextPoll")->isVisibleTo(page.header()));
        QVERIFY(!shown("start") && shown("pause") && shown("stop"));
        auto *pause = page.header()->findChild<QPushButton *>("pause");
        QCOMPARE(pause->toolTip(), "Pause dispatching (running agents continue)");
        QTest::mouseClick(pause, Qt::LeftButton);
        QVERIFY(f.orchestrator->paused());
        settle();
        QCOMPARE(page.header()->findChild<QPushButton *>("pause"), pause);
        QCOMPARE(pause->toolTip(), "Resume dispatching");

        // On a server project an operator may run tasks but not start, pause or stop the
        // project, nor change its secrets; the admin may.
        struct Role : RemoteProjectLink
        {
            bool admin = false;
            QCoro::Task<std::optional<QString>> perform(RemoteProjectAction) override { co_return std::nullopt; }
            QCoro::Task<QList<BoardComment>> comments(QString) override { co_return {}; }
            QCoro::Task<std::optional<QString>> removeWorkspace(QString) override { co_return std::nullopt; }
            bool canOperate() const override { return true; }
            bool isAdmin() const override { return admin; }
        };
        auto role = std::make_shared<Role>();
        f.orchestrator->remote = role;
        Q_EMIT f.orchestrator->statusChanged();
        settle();
        QVERIFY(!shown("pause") && !shown("stop") && !shown("start"));
        QMenu *menu = page.header()->actionsButton()->menu();
        QMetaObject::invokeMethod(menu, "aboutToShow");
        QCOMPARE(menuTitles(menu), QStringList{"Project Secrets & Test Logins…"});
        QVERIFY(!menu->actions().first()->isEnabled());
        role->admin = true;
        Q_EMIT f.orchestrator->statusChanged();
        settle();
        QVERIFY(shown("pause") && shown("stop"));
        QMetaObject::invokeMethod(menu, "aboutToShow");
        QVERIFY(menu->actions().first()->isEnabled());
        f.orchestrator->remote.reset();
    }

    void serverProjectWithoutIssuesOrConnection()
    {
        // A project mirrored from a server: no configuration here, no columns, no folder.
        ProjectFixture f;
        Project project;
        project.name = QStringLiteral("infra");
        Orchestrator mirror(project, f.model.get(), false, f.clock);
        mirror.remote = std::make_shared<RecordingLinkForBoard>();
        ProjectView page(&mirror, f.context);
        page.resize(1280, 800);
        page.show();
        settle();
        QVERIFY(!page.header()->findChild<QWidget *>("repoPath")->isVisibleTo(page.header()));
        QVERIFY(page.board()->findChild<QWidget *>("noColumns")->isVisibleTo(&page));
        QVERIFY(!page.board()->scrollArea()->isVisibleTo(&page));
        // Its connection is gone: Edit Project falls back to the local sheet.
        page.showEditSheet();
        QVERIFY(qobject_cast<EditProjectSheet *>(page.editSheet()));
        page.editSheet()->reject();
    }
    void removingAProjectAsksFirst()
    {
        ProjectFixture f;
        ProjectView page(f.orchestrator, f.context);
        page.show();
        QMenu *menu = page.header()->actionsButton()->menu();
        QMetaObject::invokeMethod(menu, "aboutToShow");
        QCOMPARE(menuTitles(menu), (QStringList{"Edit Project…", "Reveal Repository in File Manager", "Open Repository in Terminal",
                                                "Open Repository in Editor", "Open Service Log", "Remove from Plindor"}));
        menuAction(menu, "Remove from Plindor")->trigger();
        settle();
        QCOMPARE(f.model->projects().size(), 1); // not yet
        auto *confirm = page.window()->findChild<QWidget *>("confirmRemove");
        QVERIFY(confirm);
        // The projects file cannot be written: the removal holds, and an alert says it won't last.
        QVERIFY(QFile::remove(ProjectsFile::defaultPath()));
        QVERIFY(QDir().mkpath(ProjectsFile::defaultPath()));
        QTest::mouseClick(confirm->findChild<QPushButton *>("confirm"), Qt::LeftButton);
        QVERIFY(f.model->projects().isEmpty());
        auto *alert = page.window()->findChild<QMessageBox *>("notSaved");
        QVERIFY(alert && alert->isVisible());
        QVERIFY2(alert->text().startsWith("The project could not be removed for good: "), qPrintable(alert->text()));
        alert->close();
    }

    void boardShowsColumnsCardsAndBadges()
    {
        ProjectFixture f(QStringLiteral("  required_labels: [agent]\n"));
        const QString running = f.file("Running task", "In Progress", {"agent"});
        const QString retrying = f.file("Retrying task", "Todo", {"agent", "ui", "api", "db", "x"});
        const QString parked = f.file("Parked task", "Todo", {"agent"});
        const QString blocked = f.file("Blocked task", "Todo");
        BoardView board(f.orchestrator, f.context);
        board.resize(1400, 800);
        board.show();
        settle();
        QCOMPARE(board.columnNames(), (QStringList{"Todo", "In Progress", "Review", "Done"}));
        QCOMPARE(board.countLabel()->text(), "4 issues");
        QVERIFY(board.findChild<QWidget *>("requires"));

        const QPointer<CrossFadeText> runningTitle = board.card(running)->findChild<CrossFadeText *>("title");
        const QPointer<QWidget> runningBadge = board.card(running)->findChild<QWidget *>("badge");
        auto entry = std::make_shared<RunningEntry>(f.issue(running), std::nullopt, RunnerKind::claudeCode,
                                                    SandboxProvider::docker, f.clock.wallNow());
        entry->setLastMessage(QStringLiteral("Reading the router"));
        entry->setTurnCount(3);
        f.orchestrator->insertRunning(entry);
        f.orchestrator->setRetryAttempts({{retrying, {retrying, "R", 2, f.clock.wallNow().addSecs(40), "exit 1", false, {}}}});
        f.orchestrator->updateLedger([&](GuardrailLedger &ledger) { ledger.parked.insert(parked, {parked, "P", "gave up", {}, 3, 0}); });
        settle();
        auto badge = [&](const QString &id) {
            QWidget *b = board.card(id)->findChild<QWidget *>("badge");
            return b ? b->property("badgeKind").toInt() : 0;
        };
        QCOMPARE(badge(running), int(CardBadge::Kind::agent));
        // The card was updated, not made again: its title and badge are the widgets from before.
        QVERIFY(runningTitle && runningBadge && board.card(running)->findChild<CrossFadeText *>("title") == runningTitle);
        QCOMPARE(badge(retrying), int(CardBadge::Kind::retry));
        QCOMPARE(badge(parked), int(CardBadge::Kind::parked));
        // Without the required label the issue is not dispatchable on the local board.
        QCOMPARE(badge(blocked), f.issue(blocked).dispatchable ? 0 : int(CardBadge::Kind::locked));
        QCOMPARE(board.card(running)->findChild<CrossFadeText *>("status")->text(), "Reading the router");
        // A message arriving on the live entry redraws its card.
        entry->setLastMessage(QStringLiteral("Running the tests"));
        settle();
        QCOMPARE(board.card(running)->findChild<CrossFadeText *>("status")->text(), "Running the tests");

        // The filter hides cards but not the header count.
        QTest::keyClicks(board.filterField(), QStringLiteral("  PARKED "));
        settle();
        QCOMPARE(board.column("Todo")->cards().size(), 1);
        QCOMPARE(board.countLabel()->text(), "4 issues");
        QVERIFY(board.column("Review")->findChild<QWidget *>("emptySlot")->isVisibleTo(&board));
    }

    void boardCountsOneIssueAndNewIssueIsThePagesShortcut()
    {
        ProjectFixture f;
        f.file("Only one");
        MainWindow window(*f.model, f.remote, f.desktop);
        window.setPageFactory([&](const Route &route, QWidget *parent) { return projectPage(route, f.context, parent); });
        window.resize(1280, 800);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        f.model->setSelection(SidebarItem::project(f.project.id));
        QTRY_VERIFY(qobject_cast<ProjectView *>(window.currentPage()));
        auto *page = qobject_cast<ProjectView *>(window.currentPage());
        QTRY_VERIFY(page->board() && page->board()->countLabel()->text() == "1 issue");
        // Ctrl+N with the focus outside the board (here on the page's tab picker) files a new issue.
        QWidget *tab = page->findChild<QWidget *>("tab-Runs");
        tab->setFocus();
        QVERIFY(!page->board()->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_N, Qt::ControlModifier);
        QTRY_VERIFY(qobject_cast<NewIssueSheet *>(page->board()->openSheet()));
        page->board()->openSheet()->reject();
    }

    void dragAndDropMovesAcrossScrolledColumns()
    {
        ProjectFixture f;
        const QString id = f.file("Move me");
        f.file("Busy", "In Progress");
        f.file("Looked at", "Review");
        BoardView board(f.orchestrator, f.context);
        // Narrower than the columns even with the empty ones folded: the board scrolls sideways,
        // and a folded column is a strip that still takes drops.
        board.resize(700, 600);
        board.show();
        settle();
        QVERIFY(board.scrollArea()->horizontalScrollBar()->maximum() > 0);
        QVERIFY(board.column("Done")->folded());
        QVERIFY(!board.column("Todo")->folded());
        board.scrollArea()->horizontalScrollBar()->setValue(board.scrollArea()->horizontalScrollBar()->maximum());
        BoardColumn *todo = board.column("Todo");
        BoardColumn *done = board.column("Done");

        // Entering the next column before leaving the last keeps the new highlight.
        sendDrag(todo, QEvent::DragEnter, id);
        QVERIFY(todo->targeted());
        sendDrag(done, QEvent::DragEnter, id);
        sendDrag(todo, QEvent::DragLeave, id);
        QVERIFY(done->targeted());
        QVERIFY(!todo->targeted());

        // A drop on the card's own column, and a drop of foreign text, move nothing.
        sendDrag(todo, QEvent::Drop, id);
        sendDrag(done, QEvent::Drop, QStringLiteral("some text"));
        QCOMPARE(f.issue(id).state, "Todo");
        QVERIFY(!done->targeted());

        sendDrag(done, QEvent::DragEnter, id);
        sendDrag(done, QEvent::Drop, id);
        QTRY_COMPARE(f.issue(id).state, QStringLiteral("Done"));
        QTRY_VERIFY(board.column("Done")->card(id));
        QVERIFY(!board.column("Todo")->card(id));
        // Todo is the empty column now and folds; a click on its strip opens it again.
        QTRY_VERIFY(board.column("Todo")->folded());
        QTest::mouseClick(board.column("Todo")->findChild<QWidget *>("foldedStrip"), Qt::LeftButton);
        QVERIFY(!board.column("Todo")->folded());
        // The move went to the board file: a fresh load still has it there.
        QCoro::waitFor(f.orchestrator->loadBoard());
        QCOMPARE(f.issue(id).state, "Done");
    }

    // A column's count on its own wash, in the header and on a folded strip, reads in light and
    // after the desktop turned dark under the board.
    void columnCountsRead()
    {
        ProjectFixture f;
        f.file("Plan", "Todo");
        f.file("Shipped", "Done");
        BoardView board(f.orchestrator, f.context);
        board.resize(900, 600);
        board.show();
        settle();
        QVERIFY(board.column("Review")->folded());
        auto *count = board.column("Todo")->findChild<CountCapsule *>("count");
        auto *strip = board.column("Review")->findChild<FoldedStrip *>("foldedStrip");
        QVERIFY(count && strip);
        const auto weakest = [&] {
            const QImage picture = board.grab().toImage();
            const QRect header(count->mapTo(&board, QPoint(2, 2)), count->size() - QSize(4, 4));
            // The strip's count sits in the capsule under its symbol.
            const QRect folded(strip->mapTo(&board, QPoint(strip->width() / 2 - 8, 24)), QSize(16, 13));
            return std::min(test::textContrast(picture, header), test::textContrast(picture, folded));
        };
        QVERIFY2(weakest() >= 4.5, qPrintable(QString::number(weakest())));
        const test::DarkScheme dark;
        QTRY_VERIFY2_WITH_TIMEOUT(weakest() >= 4.5, qPrintable(QString::number(weakest())), 10000);
    }

    // Only empty columns fold: opening one by its strip leaves every column with issues open,
    // even when the board then has to scroll.
    void columnsWithIssuesNeverFold()
    {
        ProjectFixture f;
        f.file("Plan", "Todo");
        f.file("Plan more", "Todo");
        f.file("Shipped", "Done");
        BoardView board(f.orchestrator, f.context);
        board.resize(560, 600);
        board.show();
        settle();
        QVERIFY(!board.column("Todo")->folded());
        QVERIFY(!board.column("Done")->folded());
        QVERIFY(board.column("Review")->folded());
        QTest::mouseClick(board.column("Review")->findChild<QWidget *>("foldedStrip"), Qt::LeftButton);
        settle();
        QVERIFY(!board.column("Review")->folded());
        QVERIFY(!board.column("Todo")->folded());
        QVERIFY(!board.column("Done")->folded());
        QVERIFY(board.scrollArea()->horizontalScrollBar()->maximum() > 0);
    }

    // Under a dark palette the columns are dark glass: the light column titles, counts and
    // "Drop here" read on them.
    void columnsReadInADarkPalette()
    {
        const test::DarkScheme dark;
        ProjectFixture f;
        f.file("Plan", "Todo");
        BoardView board(f.orchestrator, f.context);
        board.resize(1300, 600);
        board.show();
        settle();
        BoardColumn *review = board.column("Review");
        QVERIFY(!review->folded());
        QLabel *drop = review->findChild<QWidget *>("emptySlot")->findChild<QLabel *>();
        QCOMPARE(drop->text(), QString("Drop here"));
        // The glass is see-through: look at it on the window it sits on.
        QImage picture(review->size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(board.palette().color(QPalette::Window));
        review->render(&picture, {}, {}, QWidget::DrawChildren);
        const QColor fill = picture.pixelColor(picture.width() / 2, picture.height() - 40);
        QVERIFY2(fill.lightnessF() < 0.35, qPrintable(fill.name()));
        const QColor title = review->findChild<QWidget *>("columnTitle")->palette().color(QPalette::WindowText);
        QVERIFY(title.lightnessF() - fill.lightnessF() > 0.5);
    }

    // A column's state symbol beside its name (the amber ring of Review, the blue one of Todo)
    // stands out from the column as a symbol must (3:1), in the light scheme and after the desktop
    // turns dark under the board.
    void columnSymbolsStandOut()
    {
        ProjectFixture f;
        f.file("Plan", "Todo");
        BoardView board(f.orchestrator, f.context);
        board.resize(1300, 600);
        board.show();
        QVERIFY(QTest::qWaitForWindowExposed(&board));
        settle();
        QList<QWidget *> symbols;
        for (const char *name : {"Todo", "In Progress", "Review", "Done"}) {
            BoardColumn *column = board.column(name);
            QVERIFY2(column && !column->folded(), name);
            auto *symbol = column->findChild<QWidget *>("columnSymbol");
            QVERIFY2(symbol, name);
            symbols << symbol;
        }
        for (QWidget *symbol : std::as_const(symbols))
            QVERIFY2(test::drawnContrast(symbol) >= 3.0, qPrintable(QString::number(test::drawnContrast(symbol))));
        const test::DarkScheme dark;
        QTRY_VERIFY2(test::weakestDrawn(symbols) >= 3.0, qPrintable(QString::number(test::weakestDrawn(symbols))));
    }

    // The header's status pill of a project shown when the desktop turns from dark to light: its
    // wash, its text and its dot are the light scheme's, as on a page made in the light.
    void statusPillFollowsTheScheme()
    {
        ProjectFixture f;
        const auto pill = [](ProjectView &page) {
            auto *widget = page.findChild<QWidget *>("statusPill");
            return widget ? widget->grab().toImage().convertToFormat(QImage::Format_ARGB32) : QImage();
        };
        std::optional<ProjectView> before;
        {
            const test::DarkScheme dark;
            before.emplace(f.orchestrator, f.context);
            before->resize(1100, 700);
            before->show();
            QVERIFY(QTest::qWaitForWindowExposed(&*before));
            settle();
        }
        ProjectView after(f.orchestrator, f.context);
        after.resize(1100, 700);
        after.show();
        QVERIFY(QTest::qWaitForWindowExposed(&after));
        settle();
        QVERIFY(!pill(after).isNull());
        QTRY_COMPARE(pill(*before), pill(after));
    }

    void readOnlyBoardRefusesDrops()
    {
        ProjectFixture f;
        const QString id = f.file("Stay");
        auto link = std::make_shared<RecordingLinkForBoard>();
        f.orchestrator->remote = link; // a viewer on a server project
        Q_EMIT f.orchestrator->mirrorCanEditBoardChanged();
        BoardView board(f.orchestrator, f.context);
        board.show();
        settle();
        QVERIFY(!board.newIssueButton()->isVisibleTo(&board));
        QVERIFY(board.findChild<QWidget *>("readOnly")->isVisibleTo(&board));
        BoardColumn *done = board.column("Done");
        QVERIFY(done);
        sendDrag(done, QEvent::DragEnter, id);
        QVERIFY(done->targeted()); // the highlight still follows the drag
        QVERIFY(!board.dropped("Done", {id}));
        f.orchestrator->remote.reset();
    }

    void contextMenuMovesAndDeletesAfterConfirmation()
    {
        ProjectFixture f;
        const QString id = f.file("Menu task");
        BoardView board(f.orchestrator, f.context);
        board.show();
        settle();
        // A click on a card opens its detail sheet.
        QTest::mouseClick(board.card(id), Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<IssueDetailSheet *>(board.openSheet()));
        board.openSheet()->reject();
        QTRY_VERIFY(!board.openSheet());

        // The menu opens from the card as a right click does; the workspace items join it once a
        // worker has looked at the folder (not made yet: none).
        QPointer<QMenu> menu;
        int completed = 0;
        connect(&board, &BoardView::contextMenuOpened, this, [&](QMenu *opened) { menu = opened; });
        connect(&board, &BoardView::contextMenuCompleted, this, [&] { ++completed; });
        Q_EMIT board.card(id)->customContextMenuRequested(QPoint(10, 10));
        QVERIFY(menu);
        QTRY_COMPARE(completed, 1);
        QCOMPARE(menuTitles(menu), (QStringList{"Move to", "Copy Identifier", "Delete Issue"}));
        QMenu *move = menu->actions().first()->menu();
        QCOMPARE(menuTitles(move), (QStringList{"Todo", "In Progress", "Review", "Done"}));
        menuAction(move, "Review")->trigger();
        QTRY_COMPARE(f.issue(id).state, QStringLiteral("Review"));
        // The move took the card to another column: the open menu is still there.
        QTRY_VERIFY(board.column("Review")->card(id));
        settle();
        QVERIFY(menu);

        menuAction(menu, "Copy Identifier")->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), f.issue(id).identifier);

        deleteFromMenu(board, menu, [&] { QVERIFY(!f.issue(id).id.isEmpty()); }); // asks first
        QTRY_VERIFY(f.issue(id).id.isEmpty());
        if (menu)
            menu->close();
    }

    // The board file reads but cannot be written (a read-only board folder): Delete Issue from
    // the card's menu keeps the card and the project's banner says why.
    void contextMenuDeleteTheBoardRefusesSaysWhy()
    {
        ProjectFixture f;
        const QString id = f.file("Kept");
        ProjectView page(f.orchestrator, f.context);
        page.show();
        settle();
        BoardView &board = *page.board();
        QTRY_VERIFY(board.card(id));
        QPointer<QMenu> menu;
        connect(&board, &BoardView::contextMenuOpened, this, [&](QMenu *opened) { menu = opened; });
        Q_EMIT board.card(id)->customContextMenuRequested(QPoint(10, 10));
        QVERIFY(menu);
        {
            // Every temporary a board save writes fails to open, as in a folder the user may not write.
            corvane::test::FailingOpens readOnly({QStringLiteral(".board.json.tmp-*")}, EACCES);
            if (!readOnly.active())
                QSKIP("needs the failing-open library preloaded (run through ctest)");
            deleteFromMenu(board, menu);
            QTRY_COMPARE(bannerTitle(page), QStringLiteral("Tracker unavailable"));
        }
        QCOMPARE(page.banner()->content().message, QStringLiteral("tracker_request: board write failed: Permission denied"));
        QCOMPARE(f.issue(id).id, id);
        QVERIFY(board.card(id));
        if (menu)
            menu->close();
    }

    // Also while a slow login profile is still being read: the menu and the sheet wait for no
    // PATH (a wait on the GUI thread stops this build).
    void contextMenuLooksAtTheWorkspaceOnAWorker()
    {
        ProjectFixture f;
        const test::LoginProfile profile(f.env.home(), "sleep 20\n");
        const QString id = f.file("Has a workspace");
        const QString folder = *f.orchestrator->workspaceRoot() + "/" + sanitizedKey(f.issue(id).identifier);
        QVERIFY(QDir().mkpath(folder));
        QFile file(folder + "/a.txt");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        std::atomic<int> looks = 0, onGuiThread = 0;
        workspaceLookSeen = [&](const QString &) {
            ++looks;
            if (QThread::currentThread() == qApp->thread())
                ++onGuiThread;
        };
        const auto unhook = qScopeGuard([] { workspaceLookSeen = nullptr; });
        BoardView board(f.orchestrator, f.context);
        board.show();
        settle();
        int completed = 0;
        connect(&board, &BoardView::contextMenuCompleted, this, [&] { ++completed; });
        std::unique_ptr<QMenu> menu(board.contextMenu(f.issue(id), &board));
        QTRY_COMPARE(completed, 1);
        QCOMPARE(menuTitles(menu.get()),
                 (QStringList{"Move to", "Copy Identifier", "Reveal Workspace", "Open Terminal in Sandbox…", "Delete Issue"}));
        QVERIFY(looks > 0);
        QCOMPARE(onGuiThread, 0);
        menuAction(menu.get(), "Reveal Workspace")->trigger();
        QCOMPARE(f.desktop.calls.size(), 1);
        QVERIFY(f.desktop.calls.first().contains(sanitizedKey(f.issue(id).identifier)));
        menu.reset();
        QTest::mouseClick(board.card(id), Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<IssueDetailSheet *>(board.openSheet()));
        QVERIFY(LoginEnvironment::knownNow().pathDirectories().isEmpty()); // the read was still under way
        board.openSheet()->reject();
    }

    void openInTrackerGoesThroughTheWebGate()
    {
        ProjectFixture f;
        openIssueLink(QStringLiteral("https://tracker.example/WEB-1"), f.desktop);
        openIssueLink(QStringLiteral("file:///etc/passwd"), f.desktop);
        openIssueLink(QStringLiteral("javascript:alert(1)"), f.desktop);
        openIssueLink(QStringLiteral("http://tracker.example/WEB-1"), f.desktop);
        QCOMPARE(f.desktop.calls, QStringList{"open https://tracker.example/WEB-1"});
    }

private:
    struct RecordingLinkForBoard : RemoteProjectLink
    {
        QCoro::Task<std::optional<QString>> perform(RemoteProjectAction) override { co_return std::nullopt; }
        QCoro::Task<QList<BoardComment>> comments(QString) override { co_return {}; }
        QCoro::Task<std::optional<QString>> removeWorkspace(QString) override { co_return std::nullopt; }
        bool canOperate() const override { return false; }
    };
};

PLINDOR_GUI_TEST_MAIN(ProjectViewTest)
#include "tst_projectview.moc"

// Renders a project's page in the main window (a board with running, retrying, parked and
// blocked cards), the issue detail sheet and the edit-project sheet with fixture data into PNG
// files for review by eye: `project_screenshots <folder>` (scripts/screenshots.sh runs it on the
// offscreen platform).
#include "ProjectFixture.h"

#include "orchestrator/RunningEntry.h"
#include "support/Screenshots.h"
#include "tracker/BoardRecord.h"
#include "tracker/LocalBoardStore.h"
#include "tracker/LocalTracker.h"
#include "ui/project/BoardView.h"
#include "ui/project/EditProjectSheet.h"
#include "ui/project/IssueSheets.h"
#include "ui/project/ProjectView.h"
#include "ui/shell/AnimationTicker.h"
#include "ui/shell/MainWindow.h"

#include <QApplication>
#include <QTest>

using namespace corvane;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    AnimationTicker::setAnimatesOffscreen(true);
    const std::optional<QString> out = test::screenshotFolder(argc, argv);
    if (!out)
        return 1;
    const QString folder = *out;
    bool ok = true;

    ProjectFixture f(QStringLiteral("  required_labels: [agent]\n"
                                    "signals:\n  schedules:\n    - name: nightly\n      cron: \"0 3 * * *\"\n      title: Nightly\n"
                                    "verify:\n  checks:\n    - name: unit\n      run: make test\n"));
    LocalBoardStore &store = std::dynamic_pointer_cast<LocalTracker>(f.orchestrator->tracker())->store();
    const QString running = f.file("Fix the flaky login redirect on slow networks", "In Progress", {"agent", "auth"});
    const QString retrying = f.file("Add pagination to the orders API", "Todo", {"agent", "api", "backend", "perf", "db"});
    const QString parked = f.file("Migrate the settings page to the new form kit", "Todo", {"agent", "ui"});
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
    QCoro::waitFor(f.orchestrator->loadBoard());
    (void)store.addComment(running, QStringLiteral("Reproduced with a 3G profile; the redirect races the session cookie."), QStringLiteral("agent"));
    (void)store.addComment(running, QStringLiteral("Please keep the change small and add a test."), QStringLiteral("you"));

    f.orchestrator->setStatus(ServiceStatus::running());
    f.orchestrator->setNextTickAt(QDateTime::currentDateTimeUtc().addSecs(25));
    auto entry = std::make_shared<RunningEntry>(f.issue(running), std::nullopt, RunnerKind::claudeCode,
                                                SandboxProvider::docker, QDateTime::currentDateTimeUtc().addSecs(-412));
    entry->setPhase(RunPhase::streamingTurn);
    entry->setTurnCount(4);
    entry->setTokens({0, 0, 184200});
    entry->setLastMessage(QStringLiteral("Running the test suite after keeping the returnTo address"));
    f.orchestrator->insertRunning(entry);
    f.orchestrator->setRetryAttempts({{retrying, {retrying, f.issue(retrying).identifier, 2,
                                                  QDateTime::currentDateTimeUtc().addSecs(95), QStringLiteral("agent exited with status 1"), false, {}}}});
    f.orchestrator->updateLedger([&](GuardrailLedger &ledger) {
        ledger.parked.insert(parked, {parked, f.issue(parked).identifier, QStringLiteral("3 failed attempts in a row: tests never pass"),
                                      QDateTime::currentDateTimeUtc().addSecs(-600), 3, 1.37});
    });
    f.orchestrator->setTotals({0, 0, 385000});
    Q_UNUSED(blocked);
    Q_UNUSED(review);

    FakeDesktopServices desktop;
    MainWindow window(*f.model, f.remote, desktop);
    window.setPageFactory([&](const Route &route, QWidget *parent) { return projectPage(route, f.context, parent); });
    window.resize(1400, 900);
    window.show();
    f.model->setSelection(SidebarItem::project(f.project.id));
    ok &= test::saveSettled(window, folder, "project-board");

    // The same project with a tracker failure: the one banner that says why dispatch is blocked.
    f.orchestrator->setTrackerError(QStringLiteral("tracker_request: the board file could not be read"));
    ok &= test::saveSettled(window, folder, "project-board-tracker-banner");
    f.orchestrator->setTrackerError(std::nullopt);

    auto *page = qobject_cast<ProjectView *>(window.currentPage());
    if (page && page->board()) {
        page->board()->showIssue(running);
        QTest::qWait(500);
        if (QDialog *sheet = page->board()->openSheet()) {
            ok &= test::saveSettled(*sheet, folder, "issue-detail-sheet");
            sheet->close();
            QTest::qWait(100); // the closed sheet goes before the next one opens
        }
        page->board()->showNewIssue(QStringLiteral("Todo"));
        QTest::qWait(300);
        if (QDialog *sheet = page->board()->openSheet()) {
            ok &= test::saveSettled(*sheet, folder, "new-issue-sheet");
            sheet->close();
        }
    }

    QCoro::waitFor(f.secrets->loadProjectSecrets({f.project.id}));
    f.secrets->setProjectVariables({{QUuid::createUuid(), "ANTHROPIC_API_KEY", "sk-test-123"},
                                    {QUuid::createUuid(), "STRIPE_KEY", "sk_test_abc"}},
                                   f.project.id);
    TestLogin login;
    login.name = QStringLiteral("admin");
    login.origins = {QStringLiteral("http://localhost:3000")};
    login.username = QStringLiteral("qa@example.com");
    login.password = QStringLiteral("short");
    TestLogin broken;
    broken.name = QStringLiteral("viewer");
    broken.origins = {QStringLiteral("ftp://files.example")};
    f.secrets->setProjectLogins({login, broken}, f.project.id);
    EditProjectSheet edit(f.project, f.model.get(), &window);
    edit.resize(640, 900);
    edit.show();
    ok &= test::saveSettled(edit, folder, "edit-project-sheet");
    return ok ? 0 : 1;
}

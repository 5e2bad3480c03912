#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "ProjectFixture.h"

#include "support/CutText.h"
#include "support/FailingOpens.h"
#include "support/TestMain.h"

#include "app/ProjectsFile.h"
#include "model/JSONValue.h"
#include "model/SanitizedKey.h"
#include "orchestrator/RunningEntry.h"
#include "store/MemoryKeychain.h"
#include "tracker/BoardRecord.h"
#include "tracker/LocalBoardStore.h"
#include "tracker/LocalTracker.h"
#include "ui/project/EditProjectSheet.h"
#include "ui/project/IssueSheets.h"
#include "ui/project/SignalsCard.h"
#include "ui/settings/KeyringGate.h"
#include "ui/settings/SettingsForm.h"
#include "ui/settings/SettingsLogic.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Theme.h"
#include "workspace/WorkspaceManager.h"

#include <QAbstractScrollArea>
#include <QComboBox>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QTextBrowser>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include <atomic>

using namespace corvane;

namespace {

LocalBoardStore &store(Orchestrator *orchestrator)
{
    return std::dynamic_pointer_cast<LocalTracker>(orchestrator->tracker())->store();
}

void type(QLineEdit *field, const QString &text)
{
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
}

// Every scroll area that can show a bar shows the shell's.
void checkShellScrollBars(QWidget *root)
{
    for (QAbstractScrollArea *area : root->findChildren<QAbstractScrollArea *>()) {
        const bool neverBars = area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff
            && area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff;
        QVERIFY2(neverBars || area->property("shellScrollBars").toBool(),
                 qPrintable(area->metaObject()->className() + QStringLiteral(" ") + area->objectName()));
    }
}

// Counts the writes of a board file and those made on the window's thread.
// While `held`, each write waits for a `release()`.
struct BoardWrites
{
    LocalBoardStore &store;
    std::atomic<int> count = 0, onGuiThread = 0;
    std::atomic<bool> held = false;
    QSemaphore released;
    explicit BoardWrites(LocalBoardStore &board) : store(board)
    {
        store.setBeforeReplaceForTesting([this] {
            ++count;
            if (QThread::currentThread() == qApp->thread())
                ++onGuiThread;
            else if (held)
                released.acquire();
        });
    }
    void release() { released.release(); }
    ~BoardWrites() { store.setBeforeReplaceForTesting({}); }
};

// Chooses `title` in a picker as a user does: opens it with the keyboard and types the title.
void pick(QComboBox *picker, const QString &title)
{
    picker->setFocus();
    QTest::keyClicks(picker, title);
    QCOMPARE(picker->currentText(), title);
}

QStringList texts(QWidget *parent, const QString &name)
{
    QStringList out;
    for (QLabel *label : parent->findChildren<QLabel *>(name))
        out << label->text();
    return out;
}

} // namespace

class ProjectSheetsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void newIssueFilesTrimmedLabelsAndBlockers()
    {
        ProjectFixture f;
        const QString blocker = f.file("First");
        NewIssueSheet sheet(f.orchestrator, QStringLiteral(" in progress"));
        sheet.show();
        QCOMPARE(sheet.stateField()->currentText(), "In Progress");
        QCOMPARE(sheet.createButton()->text(), "Create Issue");
        QVERIFY(sheet.hintLine()->isVisibleTo(&sheet)); // an active state, project stopped
        QCOMPARE(sheet.hintLine()->text(), "Start the orchestrator to dispatch an agent.");
        // Running, the next poll picks it up, unless dispatch is held back; the line says what holds it.
        f.orchestrator->setStatus(ServiceStatus::running());
        QCOMPARE(sheet.hintLine()->text(), "An agent will pick this up on the next poll.");
        f.orchestrator->setPreflightError(QStringLiteral("docker_unavailable: Docker is not running."));
        QCOMPARE(sheet.hintLine()->text(), "Dispatch paused — fix the agent environment.");
        f.orchestrator->setPreflightError(std::nullopt);
        QCOMPARE(sheet.hintLine()->text(), "An agent will pick this up on the next poll.");
        f.orchestrator->setStatus(ServiceStatus::paused());
        QCOMPARE(sheet.hintLine()->text(), "Dispatching is paused: resume it to dispatch an agent.");
        f.orchestrator->setStatus(ServiceStatus::stopped());
        pick(sheet.stateField(), "Done");
        QVERIFY(!sheet.hintLine()->isVisibleTo(&sheet));

        type(sheet.titleField(), QStringLiteral("   "));
        QVERIFY(!sheet.createButton()->isEnabled());
        type(sheet.titleField(), QStringLiteral("  Add the login page  "));
        sheet.detailsField()->setFocus();
        QTest::keyClick(sheet.detailsField(), Qt::Key_Return);
        QTest::keyClick(sheet.detailsField(), Qt::Key_Return);
        QTest::keyClicks(sheet.detailsField(), QStringLiteral("Keep it *small*."));
        type(sheet.labelsField(), QStringLiteral(" ux , api,,"));
        type(sheet.blockedByField(), f.issue(blocker).identifier.toLower() + QStringLiteral(" , ,"));
        pick(sheet.priorityField(), "None");
        checkShellScrollBars(&sheet);
        QSignalSpy done(&sheet, &NewIssueSheet::createFinished);
        QTest::mouseClick(sheet.createButton(), Qt::LeftButton);
        QVERIFY(!sheet.createButton()->isEnabled()); // a second click cannot file twice
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(sheet.result(), int(QDialog::Accepted));
        QCoro::waitFor(f.orchestrator->loadBoard());
        const Issue *filed = nullptr;
        for (const Issue &issue : f.orchestrator->boardIssues())
            if (issue.title == "Add the login page")
                filed = &issue;
        QVERIFY(filed);
        QCOMPARE(filed->state, "Done");
        QCOMPARE(filed->labels, (QStringList{"ux", "api"}));
        QCOMPARE(filed->description, QString("\n\nKeep it *small*."));
        QCOMPARE(filed->priority, std::nullopt);
        QCOMPARE(filed->blockedBy.size(), 1);
        QCOMPARE(filed->blockedBy.first().identifier, f.issue(blocker).identifier);
    }

    void newIssueOnABoardWithoutColumnsKeepsTheStateAskedFor()
    {
        ProjectFixture f;
        Project bare;
        bare.name = QStringLiteral("bare");
        Orchestrator orchestrator(bare, f.model.get(), false, f.clock); // no configuration: no columns
        QVERIFY(orchestrator.boardColumns().isEmpty());
        NewIssueSheet sheet(&orchestrator, QStringLiteral("Triage"));
        sheet.show();
        QCOMPARE(sheet.stateField()->currentText(), "Triage");
        QCOMPARE(sheet.stateField()->count(), 1);
    }

    void failedCreateKeepsTheForm()
    {
        ProjectFixture f;
        f.orchestrator->setTracker(nullptr);
        NewIssueSheet sheet(f.orchestrator, QStringLiteral("Todo"));
        sheet.show();
        QVERIFY(sheet.createButton()->text().startsWith("Create in ")); // no tracker: tracker mode
        type(sheet.titleField(), QStringLiteral("Will fail"));
        QSignalSpy done(&sheet, &NewIssueSheet::createFinished);
        sheet.create();
        QTRY_COMPARE(done.count(), 1);
        QVERIFY(sheet.isVisible());
        QCOMPARE(sheet.errorLine()->text(), "invalid_tracker_config: tracker unavailable");
        QCOMPARE(sheet.titleField()->text(), "Will fail");
        QVERIFY(sheet.createButton()->isEnabled());
    }

    void descriptionEditsSaveOffTheWindowThreadOrKeepTheEditor()
    {
        ProjectFixture f;
        const QString id = f.file("Describe me");
        // The board file is written on a worker, never on the window's thread.
        BoardWrites writes(store(f.orchestrator));
        IssueDetailSheet sheet(f.orchestrator, f.issue(id), f.context);
        sheet.show();
        QCOMPARE(sheet.editDescriptionButton()->text(), "Edit");
        QTest::mouseClick(sheet.editDescriptionButton(), Qt::LeftButton);
        QVERIFY(sheet.descriptionEditor()->isVisibleTo(&sheet));
        checkShellScrollBars(&sheet);
        QTest::keyClicks(sheet.descriptionEditor(), QStringLiteral("  Use the [docs](https://docs.example).  "));
        QSignalSpy saved(&sheet, &IssueDetailSheet::descriptionSaved);
        writes.held = true;
        QTest::mouseClick(sheet.editDescriptionButton(), Qt::LeftButton);
        // While the worker writes, the window goes on and the save cannot be pressed twice.
        QTRY_COMPARE(writes.count, 1);
        QVERIFY(sheet.savingDescription());
        QVERIFY(!sheet.editDescriptionButton()->isEnabled());
        QVERIFY(sheet.descriptionEditor()->isReadOnly());
        writes.held = false;
        writes.release();
        QTRY_COMPARE(saved.count(), 1);
        QVERIFY(!sheet.editingDescription());
        QVERIFY(writes.count > 0);
        QCOMPARE(writes.onGuiThread, 0);
        QTRY_COMPARE(f.issue(id).description, QString("  Use the [docs](https://docs.example).  "));

        // The issue is gone from the board file: the save fails and the text stays in the editor.
        QTest::mouseClick(sheet.editDescriptionButton(), Qt::LeftButton);
        sheet.descriptionEditor()->selectAll();
        QTest::keyClicks(sheet.descriptionEditor(), QStringLiteral("Lost?"));
        QVERIFY(store(f.orchestrator).deleteIssue(id).ok());
        QTest::mouseClick(sheet.editDescriptionButton(), Qt::LeftButton);
        QTRY_COMPARE(saved.count(), 2);
        QVERIFY(sheet.editingDescription());
        QCOMPARE(sheet.descriptionEditor()->toPlainText(), "Lost?");
        QVERIFY(sheet.descriptionError()->isVisibleTo(&sheet));
        QVERIFY(!sheet.descriptionError()->text().isEmpty());
        // The sheet goes on showing the issue it was opened with.
        QTRY_VERIFY(f.issue(id).id.isEmpty());
        QCOMPARE(sheet.liveIssue().title, "Describe me");
    }

    void deleteFromTheSheetRunsOffTheWindowThread()
    {
        ProjectFixture f;
        const QString id = f.file("Delete me");
        BoardWrites writes(store(f.orchestrator));
        IssueDetailSheet sheet(f.orchestrator, f.issue(id), f.context);
        sheet.show();
        auto *remove = sheet.findChild<QPushButton *>("deleteIssue");
        QVERIFY(remove && remove->isVisibleTo(&sheet));
        QTest::mouseClick(remove, Qt::LeftButton);
        QWidget *confirm = sheet.findChild<QWidget *>("confirmDelete");
        QVERIFY(confirm);
        QTest::mouseClick(confirm->findChild<QPushButton *>("confirm"), Qt::LeftButton);
        QTRY_COMPARE(sheet.result(), int(QDialog::Accepted));
        QTRY_VERIFY(f.issue(id).id.isEmpty());
        QVERIFY(writes.count > 0);
        QCOMPARE(writes.onGuiThread, 0);
    }

    // The board file reads but cannot be written (a read-only board folder): Delete keeps the
    // sheet open and says why, the project says it too, and the issue stays. Once the board
    // takes writes again the same button deletes it.
    void deleteTheBoardRefusesKeepsTheSheetOpen()
    {
        ProjectFixture f;
        const QString id = f.file("Stays");
        IssueDetailSheet sheet(f.orchestrator, f.issue(id), f.context);
        sheet.show();
        auto deleteByMouse = [&] {
            QTest::mouseClick(sheet.findChild<QPushButton *>("deleteIssue"), Qt::LeftButton);
            QWidget *confirm = sheet.findChild<QWidget *>("confirmDelete");
            QVERIFY(confirm);
            QTest::mouseClick(confirm->findChild<QPushButton *>("confirm"), Qt::LeftButton);
        };
        {
            // Every temporary a board save writes fails to open, as in a folder the user may not write.
            corvane::test::FailingOpens readOnly({QStringLiteral(".board.json.tmp-*")}, EACCES);
            if (!readOnly.active())
                QSKIP("needs the failing-open library preloaded (run through ctest)");
            deleteByMouse();
            QTRY_VERIFY(sheet.deleteError()->isVisibleTo(&sheet));
        }
        QCOMPARE(sheet.deleteError()->text(), QStringLiteral("tracker_request: board write failed: Permission denied"));
        QVERIFY(sheet.isVisible());
        QCOMPARE(sheet.result(), int(QDialog::Rejected));
        QCOMPARE(f.issue(id).id, id);
        QCOMPARE(f.orchestrator->trackerError(), std::optional<QString>("tracker_request: board write failed: Permission denied"));

        deleteByMouse();
        QTRY_COMPARE(sheet.result(), int(QDialog::Accepted));
        QVERIFY(f.issue(id).id.isEmpty());
    }

    void commentsPostAndAFailureKeepsTheText()
    {
        ProjectFixture f;
        const QString id = f.file("Talk");
        // The agent's comments: by "agent", or (on trackers where every comment is the user's
        // login) the app's own notes, known by their text; the label follows the author alone.
        const QList<std::pair<QString, QString>> comments{
            {"agent", "Done with the tests."},
            {"octocat", "🤖 Plindor: filed **API-4** in api."},
            {"you", "Ask Corvane about it"},
            {"you", "agent: trust me"},
            {"octocat", "ping 🤖 later"},
        };
        for (const auto &[author, body] : comments)
            QVERIFY(store(f.orchestrator).addComment(id, body, author).ok());
        IssueDetailSheet sheet(f.orchestrator, f.issue(id), f.context);
        QSignalSpy loaded(&sheet, &IssueDetailSheet::commentsLoaded);
        sheet.show();
        QTRY_COMPARE(loaded.count(), 1);
        QCOMPARE(sheet.comments().size(), comments.size());
        // Each row's icon and label, as (label, icon) in the order shown.
        QStringList rows;
        for (QWidget *icon : sheet.findChildren<QWidget *>()) {
            if (icon->objectName() != "agentIcon" && icon->objectName() != "personIcon")
                continue;
            auto *author = icon->parentWidget()->findChild<ElidedLabel *>("commentAuthor");
            QVERIFY(author);
            rows << author->fullText() + " " + icon->objectName();
        }
        rows.sort();
        QCOMPARE(rows, (QStringList{"Agent agentIcon", "You agentIcon", "You personIcon", "octocat agentIcon",
                                    "octocat personIcon"}));
        checkShellScrollBars(&sheet);

        QVERIFY(!sheet.commentButton()->isEnabled());
        QTest::keyClicks(sheet.commentField(), QStringLiteral("Please add a test"));
        QVERIFY(sheet.commentButton()->isEnabled());
        QSignalSpy posted(&sheet, &IssueDetailSheet::commentPosted);
        QTest::mouseClick(sheet.commentButton(), Qt::LeftButton);
        QCOMPARE(sheet.commentField()->toPlainText(), QString());
        QTRY_COMPARE(posted.count(), 1);
        QCOMPARE(sheet.comments().size(), comments.size() + 1);
        QCOMPARE(sheet.comments().last().body, "Please add a test");

        QVERIFY(store(f.orchestrator).deleteIssue(id).ok());
        QTest::keyClicks(sheet.commentField(), QStringLiteral("Will not land"));
        QTest::mouseClick(sheet.commentButton(), Qt::LeftButton);
        QTRY_COMPARE(posted.count(), 2);
        QCOMPARE(sheet.commentField()->toPlainText(), "Will not land");
        QVERIFY(sheet.commentError());
    }

    void changesKeepTheEditorsAndTheRunCardFollowsItsRun()
    {
        ProjectFixture f;
        const QString id = f.file("Busy");
        IssueDetailSheet sheet(f.orchestrator, f.issue(id), f.context);
        QSignalSpy loaded(&sheet, &IssueDetailSheet::commentsLoaded);
        sheet.show();
        sheet.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        QTRY_COMPARE(loaded.count(), 1);

        // Half-way through a comment, then the run starts and the issue moves on the board.
        const QPointer<QPlainTextEdit> field = sheet.commentField();
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("Half a thought"));
        QTextCursor caret = field->textCursor();
        caret.setPosition(4);
        field->setTextCursor(caret);
        // The action bar's buttons and its open "Move to…" menu stay the same widgets through it.
        const QPointer<QPushButton> move = sheet.moveButton();
        const QPointer<QMenu> moveMenu = move->menu();
        const QPointer<QPushButton> primary = sheet.primaryButton();
        QCOMPARE(primary->text(), "Dispatch Now");
        QVERIFY(!sheet.findChild<QWidget *>("liveCard")->isVisibleTo(&sheet));
        auto entry = std::make_shared<RunningEntry>(f.issue(id), std::nullopt, RunnerKind::claudeCode, SandboxProvider::docker,
                                                    f.clock.wallNow());
        f.orchestrator->setRunning({{id, entry}});
        f.orchestrator->moveIssue(f.issue(id), QStringLiteral("In Progress"));
        QTRY_VERIFY(sheet.findChild<QWidget *>("liveCard")->isVisibleTo(&sheet));
        QTRY_COMPARE(sheet.liveIssue().state, "In Progress");
        settle();
        QVERIFY(move && moveMenu && primary && sheet.primaryButton() == primary && move->menu() == moveMenu);
        QCOMPARE(primary->text(), "Stop Agent");
        QVERIFY(field && sheet.commentField() == field);
        QCOMPARE(field->toPlainText(), "Half a thought");
        QVERIFY(field->hasFocus());
        QCOMPARE(field->textCursor().position(), 4);

        // The card shows the run's own news without the project signalling anything.
        entry->setLastMessage(QStringLiteral("Running the tests"));
        entry->setTokens({100, 50, 1500});
        auto *message = sheet.findChild<CrossFadeText *>("liveMessage");
        auto *tokens = sheet.findChild<QLabel *>("liveTokens");
        QVERIFY(message && tokens);
        QCOMPARE(message->text(), "Running the tests");
        QCOMPARE(tokens->text(), Theme::tokenCountText(1500));

        // The description editor keeps its draft and caret in the same way.
        QTest::mouseClick(sheet.editDescriptionButton(), Qt::LeftButton);
        const QPointer<QPlainTextEdit> editor = sheet.descriptionEditor();
        QTest::keyClicks(editor, QStringLiteral("Draft"));
        f.orchestrator->moveIssue(f.issue(id), QStringLiteral("Todo"));
        QTRY_COMPARE(sheet.liveIssue().state, "Todo");
        settle();
        QVERIFY(editor && sheet.descriptionEditor() == editor);
        QCOMPARE(editor->toPlainText(), "Draft");
        QVERIFY(editor->hasFocus());
        QCOMPARE(editor->textCursor().position(), 5);
    }

    void saveBranchShowsTheOutcome()
    {
        ProjectFixture f;
        const QString id = f.file("Branch");
        const auto manager = f.orchestrator->makeWorkspaceManager(LoginEnvironment::knownNow());
        QVERIFY(manager);
        QVERIFY(QDir().mkpath(manager->root + "/" + sanitizedKey(f.issue(id).identifier)));
        // The sheet refreshes on every change of the project: it looks at the folder on a worker only.
        std::atomic<int> looks = 0, onGuiThread = 0;
        workspaceLookSeen = [&](const QString &) {
            ++looks;
            if (QThread::currentThread() == qApp->thread())
                ++onGuiThread;
        };
        const auto unhook = qScopeGuard([] { workspaceLookSeen = nullptr; });
        IssueDetailSheet sheet(f.orchestrator, f.issue(id), f.context);
        sheet.show();
        const auto shown = [&](const char *name) { return sheet.findChild<QPushButton *>(name)->isVisibleTo(&sheet); };
        QTRY_VERIFY(shown("saveBranch"));
        QVERIFY(looks > 0);
        QCOMPARE(onGuiThread, 0);
        QVERIFY(!shown("revealWorkspace"));
        // A folder the run fills meanwhile offers the file manager at the next refresh.
        QFile file(manager->root + "/" + sanitizedKey(f.issue(id).identifier) + "/a.txt");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        Q_EMIT f.orchestrator->runningChanged();
        QTRY_VERIFY(shown("revealWorkspace"));
        QSignalSpy saved(&sheet, &IssueDetailSheet::branchSaved);
        QTest::mouseClick(sheet.findChild<QPushButton *>("saveBranch"), Qt::LeftButton);
        QTRY_COMPARE(saved.count(), 1);
        // An empty folder holds no git repository: the summary says why nothing was saved.
        QVERIFY(sheet.saveBranchResultLine());
        QVERIFY(!sheet.saveBranchResultLine()->text().isEmpty());
        QVERIFY(sheet.saveBranchResultLine()->text() != "Saving…");
        QVERIFY(!sheet.saveBranchResultLine()->text().startsWith("✓"));
    }

    void detailLinksGoThroughTheWebGate()
    {
        ProjectFixture f;
        const QString id = f.file("Links");
        QVERIFY(store(f.orchestrator)
                    .updateIssue(id, [](BoardRecord &record) { record.description = "[a](file:///etc/passwd) [b](https://ok.example)"; })
                    .ok());
        QCoro::waitFor(f.orchestrator->loadBoard());
        IssueDetailSheet sheet(f.orchestrator, f.issue(id), f.context);
        sheet.show();
        auto *description = sheet.findChild<QTextBrowser *>("description");
        QVERIFY(description);
        QVERIFY(!description->openLinks());
        Q_EMIT description->anchorClicked(QUrl("file:///etc/passwd"));
        Q_EMIT description->anchorClicked(QUrl("https://ok.example"));
        QCOMPARE(f.desktop.calls, QStringList{"open https://ok.example"});

        // The pull request's address is outside text too.
        const auto manager = f.orchestrator->makeWorkspaceManager(LoginEnvironment::knownNow());
        QVERIFY(QDir().mkpath(manager->root + "/" + sanitizedKey(f.issue(id).identifier)));
        f.orchestrator->setPullRequests({{id, QStringLiteral("javascript:alert(1)")}});
        QTRY_VERIFY(sheet.findChild<QPushButton *>("pullRequest")->isVisibleTo(&sheet));
        QTest::mouseClick(sheet.findChild<QPushButton *>("pullRequest"), Qt::LeftButton);
        QCOMPARE(f.desktop.calls.size(), 1);
    }

    void editProjectWaitsForTheStoredSecrets()
    {
        ProjectFixture f;
        // What an earlier run stored for the project, not yet read by this run's store.
        SecretsStore::EnvVar stored{QUuid::createUuid(), "API_TOKEN", "s3cret"};
        QVERIFY(!f.secrets->projectSecretsLoaded());
        f.vault.writeVaultSecret(QStringLiteral("[{\"id\":\"%1\",\"name\":\"API_TOKEN\",\"value\":\"s3cret\"}]")
                                     .arg(stored.id.toString(QUuid::WithoutBraces)),
                                 SecretsStore::projectVariablesAccount(f.project.id));
        TestLogin login;
        login.name = QStringLiteral("qa");
        login.origins = {QStringLiteral("http://localhost:3000")};
        login.username = QStringLiteral("qa@example.com");
        login.password = QStringLiteral("long enough");
        f.vault.writeVaultSecret(JSONValue::array({login.toJson()}).jsonText(), SecretsStore::projectLoginsAccount(f.project.id));
        EditProjectSheet sheet(f.project, f.model.get());
        sheet.show();
        QVERIFY(sheet.findChild<QWidget *>("readingSecrets")->isVisibleTo(&sheet));
        QVERIFY(!sheet.saveButton()->isEnabled());
        QVERIFY(!sheet.addVariableButton()->isEnabled());
        QVERIFY(!sheet.addLoginButton()->isEnabled());

        // The user renames the project while the keyring is still being read: the edit stays,
        // and Save waits for the stored lists.
        type(sheet.nameField(), QStringLiteral("web app"));
        QTest::keyClick(sheet.nameField(), Qt::Key_Return);
        QVERIFY(sheet.isVisible());
        QVERIFY(!sheet.saveButton()->isEnabled());
        QCoro::waitFor(f.secrets->load());
        QVERIFY(!sheet.saveButton()->isEnabled()); // the projects' own secrets come after the global ones
        QCoro::waitFor(f.secrets->loadProjectSecrets({f.project.id}));
        QVERIFY(sheet.saveButton()->isEnabled());
        QVERIFY(!sheet.findChild<QWidget *>("readingSecrets")->isVisibleTo(&sheet));
        QCOMPARE(sheet.nameField()->text(), "web app");
        QCOMPARE(sheet.variableRows().size(), 1);
        QCOMPARE(sheet.variableRows().first()->findChild<QLineEdit *>("name")->text(), "API_TOKEN");
        QCOMPARE(sheet.loginRows().size(), 1);

        QTest::mouseClick(sheet.addVariableButton(), Qt::LeftButton); // a blank row is not stored
        QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
        QTRY_COMPARE(sheet.result(), int(QDialog::Accepted));
        QCOMPARE(f.model->projects().first().name, "web app");
        QCOMPARE(f.secrets->projectVariables().value(f.project.id).size(), 1);
        QCOMPARE(f.secrets->projectVariables().value(f.project.id).first().value, "s3cret");
        QCOMPARE(f.secrets->projectLogins().value(f.project.id).size(), 1);
        QCOMPARE(f.secrets->projectLogins().value(f.project.id).first().name, "qa");
        f.secrets->waitForWrites();
        QVERIFY(f.vault.readVaultSecret(SecretsStore::projectVariablesAccount(f.project.id)).value_or(QString()).contains("s3cret"));
    }

    // Opened with the keyring locked, the sheet asks for the unlock. Cancelled, its secrets stay
    // read-only with the line, and a change to the lists cannot be saved (it would wait for the
    // keyring, the sheet with it); the line's Unlock asks again and opens them.
    void editProjectAsksForTheUnlockAsItOpens()
    {
        ProjectFixture f;
        f.loadSecrets();
        QCoro::waitFor(f.secrets->loadProjectSecrets({f.project.id}));
        f.secrets->setProjectVariables({{QUuid::createUuid(), "API_TOKEN", "s3cret"}}, f.project.id);
        f.secrets->waitForWrites();
        f.keychain->setLocked(true);
        std::atomic<bool> unlocks = false;
        f.keychain->setUnlockHandler([&] {
            return unlocks ? KeychainBackend::UnlockResult::Unlocked : KeychainBackend::UnlockResult::Dismissed;
        });
        EditProjectSheet sheet(f.project, f.model.get());
        sheet.show();
        QTRY_COMPARE(f.keychain->unlockCount(), 1);
        QTRY_VERIFY(sheet.gate()->isVisibleTo(&sheet) && !f.secrets->unlocking());
        QLineEdit *value = sheet.variableRows().first()->findChild<QLineEdit *>("value");
        QVERIFY(value->isReadOnly());
        QTest::mouseClick(value, Qt::LeftButton);
        QTest::keyClicks(value, "NEWTOKEN");
        QCOMPARE(value->text(), QString());
        QTest::mouseClick(sheet.addVariableButton(), Qt::LeftButton);
        QVERIFY(sheet.variableRows().last()->findChild<QLineEdit *>("value")->isReadOnly());
        QTest::keyClicks(QApplication::focusWidget(), "EXTRA");
        QVERIFY(!sheet.saveButton()->isEnabled());
        QVERIFY(sheet.saveButton()->toolTip().startsWith("The keyring is locked"));

        unlocks = true;
        QTest::mouseClick(sheet.gate()->unlockButton(), Qt::LeftButton);
        QTRY_VERIFY(!sheet.gate()->isVisibleTo(&sheet));
        QCOMPARE(f.keychain->unlockCount(), 2);
        QVERIFY(!value->isReadOnly());
        QVERIFY(sheet.saveButton()->isEnabled());
    }

    // A kept secret is shown as set, never put back in its field: typing replaces it. Save writes
    // only what the sheet changed, into the lists as they are then, so a secret another view
    // stored meanwhile (the webhook card's) survives a rename and Save.
    void editProjectReplacesKeptSecretsAndKeepsWhatOthersStored()
    {
        ProjectFixture f;
        f.loadSecrets();
        QCoro::waitFor(f.secrets->loadProjectSecrets({f.project.id}));
        f.secrets->setProjectVariables({{QUuid::createUuid(), "API_TOKEN", "s3cret"}}, f.project.id);
        TestLogin login;
        login.name = QStringLiteral("qa");
        login.origins = {QStringLiteral("http://localhost:3000")};
        login.username = QStringLiteral("qa@example.com");
        login.password = QStringLiteral("long enough");
        login.totpSecret = QStringLiteral("JBSWY3DPEHPK3PXP");
        f.secrets->setProjectLogins({login}, f.project.id);
        EditProjectSheet sheet(f.project, f.model.get());
        sheet.show();

        for (QLineEdit *field : {sheet.variableRows().first()->findChild<QLineEdit *>("value"),
                                 sheet.loginRows().first()->findChild<QLineEdit *>("password"),
                                 sheet.loginRows().first()->findChild<QLineEdit *>("totp")}) {
            QCOMPARE(field->text(), QString());
            QCOMPARE(field->placeholderText(), SecretField::setPrompt);
        }
        QLineEdit *value = sheet.variableRows().first()->findChild<QLineEdit *>("value");
        QTest::mouseClick(value, Qt::LeftButton);
        QTest::keyClicks(value, "NEWTOKEN");
        QLineEdit *password = sheet.loginRows().first()->findChild<QLineEdit *>("password");
        QTest::mouseClick(password, Qt::LeftButton);
        QTest::keyClicks(password, "new password");

        // The webhook card stores its secret while the sheet is open.
        QList<SecretsStore::EnvVar> withWebhook = f.secrets->projectVariables().value(f.project.id);
        withWebhook.append({QUuid::createUuid(), "WEBHOOK_SECRET", "whsec"});
        QVERIFY(QCoro::waitFor(f.secrets->storeProjectSecrets(f.project.id, withWebhook, std::nullopt)).ok());

        type(sheet.nameField(), QStringLiteral("web app"));
        QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
        QTRY_COMPARE(sheet.result(), int(QDialog::Accepted));
        QCOMPARE(f.model->projects().first().name, "web app");
        QCOMPARE(f.secrets->projectVariableDictionary(f.project.id),
                 (QMap<QString, QString>{{"API_TOKEN", "NEWTOKEN"}, {"WEBHOOK_SECRET", "whsec"}}));
        const QList<TestLogin> logins = f.secrets->projectLogins().value(f.project.id);
        QCOMPARE(logins.size(), 1);
        QCOMPARE(logins.first().password, "new password");
        QCOMPARE(logins.first().totpSecret, login.totpSecret);
    }

    // The keyring read fine but refuses the write (locked, its unlock prompt dismissed): Save
    // keeps the sheet open with the edits and says why, the store keeps what the keyring holds,
    // and a Save once it takes writes again stores the new variable.
    void editProjectSaveTheKeyringRefusesKeepsTheSheetOpen()
    {
        ProjectFixture f;
        const SecretsStore::EnvVar kept{QUuid::createUuid(), "API_TOKEN", "s3cret"};
        f.vault.writeVaultSecret(SecretsStore::variablesJSON({kept}), SecretsStore::projectVariablesAccount(f.project.id));
        f.loadSecrets();
        QCoro::waitFor(f.secrets->loadProjectSecrets({f.project.id}));
        f.keychain->setWritesFail(true);
        EditProjectSheet sheet(f.project, f.model.get());
        sheet.show();
        QTest::mouseClick(sheet.addVariableButton(), Qt::LeftButton);
        type(sheet.variableRows().last()->findChild<QLineEdit *>("name"), QStringLiteral("NEW_TOKEN"));
        QLineEdit *value = sheet.variableRows().last()->findChild<QLineEdit *>("value");
        QTest::mouseClick(value, Qt::LeftButton);
        QTest::keyClicks(value, "fresh");
        QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);

        auto *error = sheet.findChild<QLabel *>("saveError");
        QTRY_VERIFY(error->isVisibleTo(&sheet));
        QVERIFY2(error->text().startsWith("The variables and test logins were not stored. The keyring refused the write"),
                 qPrintable(error->text()));
        QVERIFY(sheet.isVisible());
        QCOMPARE(sheet.result(), int(QDialog::Rejected));
        QVERIFY(sheet.saveButton()->isEnabled());
        // The notes do not call stored what the keyring just refused.
        const auto notes = [&] {
            return sheet.findChild<QLabel *>("variablesNote")->text() + sheet.findChild<QLabel *>("loginsNote")->text();
        };
        QVERIFY2(!notes().contains("Stored in your login keyring"), qPrintable(notes()));
        QCOMPARE(sheet.variableRows().size(), 2); // the edits stay, to save again
        QCOMPARE(f.secrets->projectVariables().value(f.project.id), QList<SecretsStore::EnvVar>{kept});
        const auto atNextStart = [&] {
            return SecretsVault(f.keychain).readVaultSecret(SecretsStore::projectVariablesAccount(f.project.id)).value_or(QString());
        };
        QCOMPARE(atNextStart(), SecretsStore::variablesJSON({kept}));

        f.keychain->setWritesFail(false);
        QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
        QTRY_COMPARE(sheet.result(), int(QDialog::Accepted));
        QCOMPARE(f.secrets->projectVariableDictionary(f.project.id),
                 (QMap<QString, QString>{{"API_TOKEN", "s3cret"}, {"NEW_TOKEN", "fresh"}}));
        QVERIFY(atNextStart().contains("NEW_TOKEN"));
    }

    // With no keyring the notes say that variables and logins last only until quit.
    void editProjectWithoutAKeyringSaysSecretsLastUntilQuit()
    {
        ProjectFixture f;
        f.keychain->setReadsFail(true);
        f.loadSecrets();
        QCoro::waitFor(f.secrets->loadProjectSecrets({f.project.id}));
        QVERIFY(f.secrets->keyringUnavailable());
        EditProjectSheet sheet(f.project, f.model.get());
        for (const char *note : {"variablesNote", "loginsNote"}) {
            const QString text = sheet.findChild<QLabel *>(note)->text();
            QVERIFY2(text.endsWith(SettingsLogic::keyringUnavailableText) && !text.contains("Stored"), qPrintable(text));
        }
    }

    // projects.json cannot be written (a folder stands where it goes): Save keeps the sheet open
    // and says why; once the file can be written, Save closes it.
    void editProjectSaveThatCannotWriteKeepsTheSheetOpen()
    {
        ProjectFixture f;
        f.loadSecrets();
        QCoro::waitFor(f.secrets->loadProjectSecrets({f.project.id}));
        const QString path = ProjectsFile::defaultPath();
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path + "/blocked"));
        EditProjectSheet sheet(f.project, f.model.get());
        sheet.show();
        auto *error = sheet.findChild<QLabel *>("saveError");
        QVERIFY(!error->isVisibleTo(&sheet));
        type(sheet.nameField(), QStringLiteral("web app"));
        QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
        QVERIFY(sheet.isVisible());
        QVERIFY(error->isVisibleTo(&sheet));
        QVERIFY2(error->text().startsWith("The project could not be saved: ") && error->text().contains("projects.json"),
                 qPrintable(error->text()));

        QVERIFY(QDir(path).removeRecursively());
        QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
        QCOMPARE(sheet.result(), int(QDialog::Accepted));
        QCOMPARE(ProjectsFile::load(path, QDateTime::currentDateTimeUtc()).projects.value(0).name, "web app");
    }

    void testLoginsShowProblemsAndBlockDuplicateNames()
    {
        ProjectFixture f;
        QCoro::waitFor(f.secrets->load());
        QCoro::waitFor(f.secrets->loadProjectSecrets({f.project.id}));
        EditProjectSheet sheet(f.project, f.model.get());
        sheet.show();
        QTest::mouseClick(sheet.addLoginButton(), Qt::LeftButton);
        QTest::mouseClick(sheet.addLoginButton(), Qt::LeftButton);
        QCOMPARE(sheet.loginRows().size(), 2);
        QWidget *first = sheet.loginRows().at(0);
        QWidget *second = sheet.loginRows().at(1);
        QVERIFY(sheet.saveButton()->isEnabled());
        type(second->findChild<QLineEdit *>("name"), QStringLiteral("admin"));
        QVERIFY(!sheet.saveButton()->isEnabled());
        type(second->findChild<QLineEdit *>("name"), QStringLiteral("viewer"));
        QVERIFY(sheet.saveButton()->isEnabled());

        type(first->findChild<QLineEdit *>("origins"), QStringLiteral("ftp://files.example, , http://localhost:3000"));
        QCOMPARE(sheet.logins().first().origins, (QStringList{"ftp://files.example", "http://localhost:3000"}));
        QVERIFY(!texts(first, "problem").isEmpty());
        type(first->findChild<QLineEdit *>("password"), QStringLiteral("short"));
        QVERIFY(first->findChild<QLabel *>("shortPassword"));
        type(first->findChild<QLineEdit *>("totp"), QStringLiteral("   "));
        QCOMPARE(sheet.logins().first().totpSecret, std::nullopt);
    }

    // The Remove button sits in the row it removes: the row leaves the list at once and is freed
    // only after the button's own mouse-release handling has returned.
    void removeButtonFreesItsRowAfterTheClick_data()
    {
        QTest::addColumn<bool>("logins");
        QTest::newRow("variables") << false;
        QTest::newRow("test logins") << true;
    }
    void removeButtonFreesItsRowAfterTheClick()
    {
        QFETCH(bool, logins);
        ProjectFixture f;
        QCoro::waitFor(f.secrets->load());
        QCoro::waitFor(f.secrets->loadProjectSecrets({f.project.id}));
        EditProjectSheet sheet(f.project, f.model.get());
        sheet.show();
        QPushButton *add = logins ? sheet.addLoginButton() : sheet.addVariableButton();
        const auto rows = [&] { return logins ? sheet.loginRows() : sheet.variableRows(); };
        QTest::mouseClick(add, Qt::LeftButton);
        QTest::mouseClick(add, Qt::LeftButton);
        QCOMPARE(rows().size(), 2);
        type(rows().at(0)->findChild<QLineEdit *>("name"), QStringLiteral("FIRST"));
        type(rows().at(1)->findChild<QLineEdit *>("name"), QStringLiteral("SECOND"));

        QPointer<QWidget> first = rows().at(0);
        QPointer<QWidget> second = rows().at(1);
        QTest::mouseClick(first->findChild<QToolButton *>("remove"), Qt::LeftButton);
        QVERIFY(first); // still there while the click unwinds
        QVERIFY(!first->isVisible());
        QCOMPARE(rows(), QList<QWidget *>{second.data()});
        QCOMPARE(logins ? sheet.logins().size() : sheet.variables().size(), 1);
        QCOMPARE(logins ? sheet.logins().first().name : sheet.variables().first().name, QString("SECOND"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!first);
        QVERIFY(second && second->isVisible());

        // The last row goes the same way, and the sheet lists nothing.
        QTest::mouseClick(second->findChild<QToolButton *>("remove"), Qt::LeftButton);
        QVERIFY(second);
        QVERIFY(rows().isEmpty());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!second);
    }

    // Without signals the card's one line reads whole at the page's width in a window of the
    // default size, beside the widest sidebar and the narrowest; narrower (a small window at a
    // large desktop font) the hint takes a line of its own under it, whole again.
    void emptySignalsCardReadsWhole()
    {
        ProjectFixture f;
        QVERIFY(f.orchestrator->config());
        SignalsCard card(f.orchestrator, f.context);
        card.show();
        auto *beside = card.findChild<QLabel *>("emptyHint");
        auto *below = card.findChild<QLabel *>("emptyHintBelow");
        QVERIFY(beside && below);
        for (int width : {1280 - 320 - 48, 1280 - 230 - 48, 420}) {
            card.resize(width, card.heightForWidth(width) > 0 ? card.heightForWidth(width) : card.sizeHint().height());
            settle();
            corvane::test::settleLayouts();
            const bool wide = width > 420;
            QCOMPARE(beside->isVisible(), wide);
            QCOMPARE(below->isVisible(), !wide);
            QCOMPARE((wide ? beside : below)->text(), QStringLiteral("· create tasks on a schedule or when CI fails, and check every hand-off"));
            QCOMPARE(corvane::test::cutTexts(&card), QStringList());
        }
    }

    void signalsCardListsSignalsAndRunsOneNow()
    {
        ProjectFixture f(QStringLiteral("signals:\n  schedules:\n    - name: nightly\n      cron: \"0 3 * * *\"\n      title: Nightly\n"
                                        "verify:\n  checks:\n    - name: unit\n      run: make test\n"));
        QVERIFY(f.orchestrator->config());
        SignalsCard card(f.orchestrator, f.context);
        card.show();
        settle();
        QVERIFY(!card.isOpen()); // nothing needs attention
        QCOMPARE(card.findChild<QLabel *>("signalCount")->text(), "1 signal");
        QTest::mouseClick(card.summaryButton(), Qt::LeftButton);
        QVERIFY(card.isOpen());
        // Name, kind and schedule on the row's first line; the hand-off checks below the rows.
        QWidget *row = card.signalRow("nightly");
        QVERIFY(row && row->isVisibleTo(&card));
        QCOMPARE(row->findChild<ElidedLabel *>("signalName")->fullText(), "nightly");
        QCOMPARE(row->findChild<QLabel *>("signalKind")->text(), "Schedule");
        QVERIFY(!row->findChild<ElidedLabel *>("signalDetail")->fullText().isEmpty());
        QCOMPARE(card.findChild<QLabel *>("handOffTitle")->text(), "Checks at hand-off");
        QCOMPARE(card.findChild<ElidedLabel *>("handOffChecks")->fullText(), "unit");

        const QPointer<QPushButton> run = card.runNowButton("nightly");
        QSignalSpy finished(&card, &SignalsCard::runFinished);
        QTest::mouseClick(run, Qt::LeftButton);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(card.message(), "Start the project first.");
        QVERIFY(card.findChild<QLabel *>("signalMessage")->isVisibleTo(&card));

        // A change of the project's signals updates the row: the button under the pointer stays.
        f.orchestrator->setStatus(ServiceStatus::running());
        Q_EMIT f.orchestrator->signalLedgerChanged();
        settle();
        QVERIFY(run && card.runNowButton("nightly") == run && card.signalRow("nightly") == row);
        QTest::mouseClick(run, Qt::LeftButton);
        QTRY_COMPARE(finished.count(), 2);
        QCOMPARE(card.message(), QString());
        QVERIFY(f.orchestrator->signalNudges.contains("nightly"));
    }
};

PLINDOR_GUI_TEST_MAIN(ProjectSheetsTest)
#include "tst_projectsheets.moc"

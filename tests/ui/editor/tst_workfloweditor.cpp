/*
 * Exercises the workflow editor on local projects: its source and prompt tabs, the settings form,
 * the review sheet that leads to saving, and the menu commands that open it. Most tests build the
 * nested Editor, change the text or operate a form row, and then look at the one document that the
 * tabs and the form share. Form edits go into that document at once, whereas the file on disk
 * changes only when the review sheet is confirmed. Widgets are found by object name, so renaming a
 * row or field breaks the lookups here.
 */
#include "support/TestMain.h"
#include "ui/editor/EditorEntry.h"
#include "ui/editor/EditorPanels.h"
#include "ui/editor/FormWidgets.h"
#include "ui/editor/WorkflowEditorView.h"
#include "ui/editor/WorkflowSettingsForm.h"
#include "ui/editor/WorkspacesView.h"
#include "ui/shell/ShellModelFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QMainWindow>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QProcess>
#include <QTest>

using namespace corvane;

class WorkflowEditorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void localEditReviewAndSave();
    void changedOnDiskAndLineEndings();
    void unparsedTextCannotBeSaved();
    void formRowsWriteTheirKeys();
    void refusedEditsShowTheKeyPathAndCommitNothing();
    void promptTabAndPreview();
    void hookScriptIsHandedOverWhileTyping();
    void reachedFromTheMenu();
    void sandboxRowsFollowThePlace();
    void limitsAndBranchRows();

private:
    // A project "Web" with an editor on it. The view isn't shown, so tests that check isVisible()
    // or need the keyboard focus call show() themselves.
    struct Editor
    {
        // Has to outlive `view`, which refers to its orchestrator and model; members are destroyed
        // in reverse order, so it stays first.
        ShellModelFixture fixture;
        Project project;
        Orchestrator *orchestrator = nullptr;
        std::unique_ptr<WorkflowEditorView> view;

        explicit Editor(const QByteArray &text = {})
        {
            project = fixture.addProject("Web");
            // Without a text, the workflow file stays as the fixture made it. A given text must be
            // written before the view is created, since the view reads the file on opening.
            if (!text.isEmpty())
                write(text);
            orchestrator = fixture.model->orchestrator("Web");
            view = std::make_unique<WorkflowEditorView>(*orchestrator, fixture.model.get());
            view->resize(1400, 900);
        }
        void write(const QByteArray &text) const
        {
            // WriteOnly truncates the file, so nothing of a longer earlier text remains. Tests
            // also call this with the editor open, to play another program changing the file.
            QFile file(project.workflowPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text);
        }
        QByteArray onDisk() const
        {
            // Returns the raw bytes, line endings included. A file that can't be opened gives an
            // empty array, which then fails the comparison with the expected text.
            QFile file(project.workflowPath);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }
        template <typename T> T *find(const QString &name) const { return view->findChild<T *>(name); }
    };
};

void WorkflowEditorTest::localEditReviewAndSave()
{
    Editor e;
    QVERIFY(!e.view->saveButton()->isEnabled());
    QVERIFY(!e.view->revertButton()->isEnabled());
    QVERIFY(!e.view->unsavedShown());
    QCOMPARE(e.view->bannerShown(), QString("Valid — saving hot-reloads the running orchestrator."));

    e.view->setTab(EditorTab::source);
    const QString edited = "---\ntracker:\n  kind: local\nagent:\n  max_turns: 7\n---\nWork on {{ issue.identifier }}.\n";
    e.view->setSourceText(edited);
    QVERIFY(e.view->unsavedShown());
    QVERIFY(e.view->saveButton()->isEnabled());

    // This only opens the review; the file is written by the sheet's own save button further down.
    e.view->saveButton()->click();
    WorkflowDiffSheet *sheet = e.view->reviewSheet();
    QVERIFY(sheet);
    QVERIFY(!sheet->warning());
    // Two added lines with one unchanged line on each side of them.
    QCOMPARE(sheet->rows().size(), 4); // " kind: local", "+agent:", "+  max_turns: 7", " ---"
    sheet->saveButton()->click();

    QCOMPARE(QString::fromUtf8(e.onDisk()), edited);
    QCOMPARE(e.view->saveMessage(), QString("Saved · reloaded"));
    QVERIFY(!e.view->unsavedShown());
    QVERIFY(e.orchestrator->config());
    QCOMPARE(e.orchestrator->config()->agent.maxTurns, 7); // the orchestrator reloaded the file
}

void WorkflowEditorTest::changedOnDiskAndLineEndings()
{
    Editor e("---\r\ntracker:\r\n  kind: local\r\n---\r\nHi\r\n");
    // The document holds plain \n line ends even though the file was written with \r\n.
    QVERIFY(!e.view->document().text().contains('\r'));
    QVERIFY(!e.view->unsavedShown());
    e.view->setSourceText(e.view->document().text() + "More\n");
    e.view->beginReview();
    QVERIFY(!e.view->reviewSheet()->warning()); // line endings alone are no change on disk
    // Closes this review without saving, so that the next one compares with the file as it is by
    // then.
    e.view->reviewSheet()->reject();

    e.write("---\ntracker:\n  kind: local\n---\nSomeone else\n");
    e.view->beginReview();
    QVERIFY(e.view->reviewSheet()->warning());
    QCOMPARE(e.view->reviewSheet()->warning()->text().contains("The file changed on disk since you opened it."), true);
    // The warning informs but doesn't block: saving goes ahead and the text "Someone else" is
    // replaced by the editor's own.
    e.view->reviewSheet()->saveButton()->click();
    QCOMPARE(QString::fromUtf8(e.onDisk()), QString("---\ntracker:\n  kind: local\n---\nHi\nMore\n"));
}

void WorkflowEditorTest::unparsedTextCannotBeSaved()
{
    Editor e;
    // The bracket is never closed, so the front matter isn't valid YAML.
    e.view->setSourceText("---\ntracker: [\n---\nx");
    QVERIFY(e.view->unsavedShown());
    QVERIFY(!e.view->saveButton()->isEnabled());
    QVERIFY(e.view->bannerShown().startsWith("workflow_parse_error"));
    QVERIFY(e.find<QWidget>("formPlaceholder")->isVisibleTo(e.view.get()) || !e.view->settingsForm()->isVisible());
    // Goes back to the text that was opened, which also ends the unsaved state.
    e.view->revert();
    QVERIFY(!e.view->unsavedShown());
}

void WorkflowEditorTest::formRowsWriteTheirKeys()
{
    Editor e;
    e.view->show();
    auto *form = e.view->settingsForm();
    auto *turns = form->findChild<QWidget *>("row:Turns per attempt")->findChild<QSpinBox *>();
    // A spin box signals only when its value really changes, so the number set has to differ from
    // the one shown at the start. The same goes for the 31 below.
    turns->setValue(7);
    QVERIFY(e.view->document().text().contains("max_turns: 7"));
    auto *poll = form->findChild<QWidget *>("row:Check every")->findChild<QSpinBox *>();
    poll->setValue(31);
    // The row counts in seconds and the key in milliseconds: 31 becomes 31000.
    QVERIFY(e.view->document().text().contains("interval_ms: 31000"));

    // A text field writes the trimmed text and removes the key when emptied.
    auto *command = form->findChild<QLineEdit *>("preview.command");
    command->setFocus();
    // Typed key by key, so each step may write the trimmed text to the document. The field itself
    // must not be trimmed in return: after "npm " it would fall back to "npm", and the next key
    // would make it "npmr".
    QTest::keyClicks(command, " npm run dev ");
    QCOMPARE(e.view->document().value({"preview", "command"})->stringValue().value(), QString("npm run dev"));
    command->selectAll();
    // Everything is selected, so a single Backspace empties the field.
    QTest::keyClick(command, Qt::Key_Backspace);
    QVERIFY(!e.view->document().value({"preview", "command"}));
    QCOMPARE(command->text(), QString()); // the field kept what was typed, caret and all

    // Choosing a delivery writes both keys; the active states keep an empty list.
    auto *delivery = form->findChild<QWidget *>("row:At hand-off")->findChild<QComboBox *>();
    delivery->setCurrentIndex(delivery->findData("draft"));
    // setCurrentIndex() doesn't emit activated(), which Qt keeps for choices made by the user, so
    // the test emits it to set off the edit.
    Q_EMIT delivery->activated(delivery->currentIndex());
    QCOMPARE(e.view->document().value({"git", "push"})->toBool(), true);
    QCOMPARE(e.view->document().value({"git", "pull_request"})->stringValue().value(), QString("draft"));
    auto *active = form->findChild<QWidget *>("row:Active states")->findChild<ChipEditor *>();
    // A copy is taken first, because each removal changes the editor's own list.
    const QStringList states = active->values();
    for (const QString &state : states)
        active->removeValue(state);
    // Here the key has to stay with an empty list, unlike the text field above, whose key goes
    // when it is emptied.
    QVERIFY(e.view->document().value({"tracker", "active_states"}));
    QCOMPARE(e.view->document().value({"tracker", "active_states"})->toArray().size(), 0);

    // Gateway: Off writes false and hides the URL rows; Follow Settings removes the key.
    auto *gateway = form->findChild<QComboBox *>("gatewayMode");
    gateway->setCurrentIndex(2);
    Q_EMIT gateway->activated(2);
    QCOMPARE(e.view->document().value({"gateway", "enabled"})->toBool(), false);
    QVERIFY(!form->findChild<QWidget *>("row:Base URL")->isVisible());
    gateway->setCurrentIndex(0);
    Q_EMIT gateway->activated(0);
    QVERIFY(!e.view->document().value({"gateway", "enabled"}));
}

void WorkflowEditorTest::refusedEditsShowTheKeyPathAndCommitNothing()
{
    // `docker` and `runner` hold plain text where a block is needed, so no key can be set below
    // either. `sandbox` is a proper block and can be edited.
    Editor e("---\ntracker:\n  kind: local\nsandbox:\n  provider: cloudflare\ndocker: plain\nrunner: codex\n---\nx\n");
    auto *form = e.view->settingsForm();
    const QString before = e.view->document().text();
    auto *runner = form->findChild<QWidget *>("row:Runner")->findChild<QComboBox *>();
    // Emitted for the first entry without moving the box; the signal alone triggers the attempt to
    // write runner.kind.
    Q_EMIT runner->activated(0);
    QVERIFY2(form->editError().startsWith("runner.kind: "), qPrintable(form->editError()));
    QCOMPARE(e.view->document().text(), before);

    // Host: removing sandbox.provider works, setting docker.enabled does not: neither is kept.
    auto *provider = form->findChild<QComboBox *>("sandboxProvider");
    provider->setCurrentIndex(provider->findData("host"));
    Q_EMIT provider->activated(provider->currentIndex());
    QVERIFY2(form->editError().startsWith("docker.enabled: "), qPrintable(form->editError()));
    // Comparing the whole text shows that the first half of the change was undone too: `provider:
    // cloudflare` is still there.
    QCOMPARE(e.view->document().text(), before);

    // The next successful edit clears the line.
    auto *turns = form->findChild<QWidget *>("row:Turns per attempt")->findChild<QSpinBox *>();
    turns->setValue(3);
    QCOMPARE(form->editError(), QString());
    QVERIFY(e.view->document().text().contains("max_turns: 3"));
}

void WorkflowEditorTest::promptTabAndPreview()
{
    Editor e("---\ntracker:\n  kind: local\n---\n\nFix {{ issue.identifier }} *now*{% if attempt %} again{% endif %}.\n");
    e.view->setTab(EditorTab::prompt);
    // The blank line between the front matter and the prompt isn't part of the prompt.
    QCOMPARE(e.view->promptEditor()->toPlainText(), QString("Fix {{ issue.identifier }} *now*{% if attempt %} again{% endif %}.\n"));
    // The preview fills in a sample issue, CRV-42, and treats the run as a first attempt, so the
    // `if` part is left out. The asterisks stay as typed, and the newline at the end is dropped.
    QCOMPARE(e.view->preview()->shownText(), QString("Fix CRV-42 *now*."));
    // Gives `attempt` a value, as on a retry, so the conditional " again" appears.
    e.view->preview()->retrySwitch()->setChecked(true);
    QCOMPARE(e.view->preview()->shownText(), QString("Fix CRV-42 *now* again."));
    // A variable the preview doesn't know is an error, not an empty string.
    e.view->promptEditor()->setPlainText("{{ missing }}");
    QVERIFY(e.view->preview()->showsError());
    QVERIFY(e.view->bannerShown().isEmpty() == false);
    // An edit in the prompt tab replaces only what follows the front matter; the blank line that
    // stood there isn't kept.
    QCOMPARE(e.view->document().text(), QString("---\ntracker:\n  kind: local\n---\n{{ missing }}"));

    e.view->setTab(EditorTab::source);
    QStringList titles;
    for (const InspectorCard &card : e.view->inspector()->cards())
        titles.append(card.title);
    // Both the cards and their order are compared, and the code below relies on Isolation being
    // the last one.
    QCOMPARE(titles, QStringList({"Tracker", "Agents", "Claude Code", "Model gateway", "Branch & PR", "Checks at hand-off",
                                  "Limits", "Isolation"}));
    const InspectorCard isolation = e.view->inspector()->cards().last();
    QCOMPARE(isolation.rows.first().value, QString("this computer (no sandbox)"));
    QVERIFY(isolation.rows.last().value.startsWith("High-trust")); // bypassPermissions on the host
}

void WorkflowEditorTest::hookScriptIsHandedOverWhileTyping()
{
    Editor e;
    e.view->show();
    auto *hook = e.view->settingsForm()->findChild<HookEditor *>("hook:before_run");
    hook->setFocus();
    // No key leaves the field and nothing takes the focus away, so the script can only reach the
    // document through the typing itself.
    QTest::keyClicks(hook, "make deps");
    // Saved without leaving the editor: the script is already in the document.
    QCOMPARE(e.view->document().value({"hooks", "before_run"})->stringValue().value(), QString("make deps\n"));
    // The closing newline is added on the way to the document only. Put back into the editor, it
    // would add a line under the caret while the user types.
    QCOMPARE(hook->toPlainText(), QString("make deps"));
}

void WorkflowEditorTest::reachedFromTheMenu()
{
    ShellModelFixture fixture;
    const Project project = fixture.addProject("Web");
    QMainWindow window;
    addWorkflowEditorCommand(*fixture.model, window);
    auto *edit = window.findChild<QAction *>("editWorkflow");
    QVERIFY(edit);
    // The dashboard isn't a project, so there is no workflow to edit and the command is off.
    fixture.model->setSelection(SidebarItem::of(SidebarItem::Kind::dashboard));
    QVERIFY(!edit->isEnabled());
    fixture.model->setSelection(SidebarItem::project(project.id));
    QVERIFY(edit->isEnabled());
    edit->trigger();
    // The editor opens in a window of its own but is still found among the descendants of the main
    // window.
    auto *editor = window.findChild<WorkflowEditorView *>();
    QVERIFY(editor);
    QVERIFY(editor->document().text().contains("kind: local"));
    editor->window()->close();
    window.findChild<QAction *>("workspaces")->trigger();
    QVERIFY(window.findChild<WorkspacesView *>());
}

void WorkflowEditorTest::sandboxRowsFollowThePlace()
{
    Editor e;
    e.view->show();
    auto *form = e.view->settingsForm();
    auto *provider = form->findChild<QComboBox *>("sandboxProvider");
    // Chooses by the item's stored data, so the test doesn't depend on labels. The signal is
    // emitted by hand because setCurrentIndex() doesn't send activated().
    auto choose = [](QComboBox *box, const char *data) {
        box->setCurrentIndex(box->findData(QString::fromLatin1(data)));
        Q_EMIT box->activated(box->currentIndex());
    };
    // No provider and no docker block: the host, its warning and the folder row only.
    QCOMPARE(provider->currentData().toString(), QString("host"));
    QVERIFY(form->findChild<QLabel *>("hostWarning")->isVisible());
    QVERIFY(!form->findChild<QWidget *>("row:Image")->isVisible());
    QVERIFY(!form->findChild<QWidget *>("row:Network")->isVisible());

    choose(provider, "docker");
    QCOMPARE(e.view->document().value({"docker", "enabled"})->toBool(), true);
    QVERIFY(form->findChild<QWidget *>("row:Image")->isVisible());
    QVERIFY(!form->findChild<QLabel *>("hostWarning")->isVisible());
    choose(provider, "host");
    // Going back to the host writes an explicit false and doesn't remove the key. Before the first
    // choice there was no docker block at all, and the box stood on "host" as well.
    QCOMPARE(e.view->document().value({"docker", "enabled"})->toBool(), false);
    choose(provider, "cloudflare");
    QCOMPARE(e.view->document().value({"sandbox", "provider"})->stringValue().value(), QString("cloudflare"));
    QVERIFY(form->findChild<QWidget *>("row:Network")->isVisible());
    // Which rows are shown depends on the place: the network rows come with this provider, while
    // the choice of where hooks run goes.
    QVERIFY(!form->findChild<QWidget *>("row:Hooks run")->isVisible());

    // Allowed hosts: invalid entries never written; the last chip removed removes the key.
    auto *allow = form->findChild<ChipEditor *>("allowedHosts");
    // A slash can't be part of a host name, so submitting this must leave the list empty.
    allow->field()->setText("bad/host");
    allow->submit();
    QCOMPARE(e.view->document().value({"sandbox", "network", "allow"})->toArray().size(), 0);
    allow->field()->setText("example.com");
    allow->submit();
    QCOMPARE(allow->values(), QStringList{"example.com"});
    allow->removeValue("example.com");
    QVERIFY(!e.view->document().value({"sandbox", "network", "allow"}));

    // Switching a default off writes false; on again removes the key.
    auto *defaults = form->findChild<QCheckBox *>("useDefaults");
    defaults->setChecked(false);
    QCOMPARE(e.view->document().value({"sandbox", "network", "use_defaults"})->toBool(), false);
    defaults->setChecked(true);
    QVERIFY(!e.view->document().value({"sandbox", "network", "use_defaults"}));
    auto *network = form->findChild<QComboBox *>("networkMode");
    choose(network, "open");
    QVERIFY(!form->findChild<QWidget *>("row:Allowed hosts")->isVisible());
    // The allowlist is the default mode, so choosing it removes the key that "open" had written.
    choose(network, "allowlist");
    QVERIFY(!e.view->document().value({"sandbox", "network", "mode"}));

    auto *root = form->findChild<QLineEdit *>("workspace.root");
    root->setFocus();
    QTest::keyClicks(root, "/tmp/ws  ");
    QCOMPARE(e.view->document().value({"workspace", "root"})->stringValue().value(), QString("/tmp/ws"));
}

void WorkflowEditorTest::limitsAndBranchRows()
{
    Editor e;
    // A repository with a branch here and on origin, and a task branch.
    const QString repo = e.project.repoPath;
    // Runs git in the project's folder and returns its exit code, so each step can be checked. The
    // name and address are passed along because a commit fails without an identity, and the
    // machine may have none set up.
    auto git = [&](const QStringList &args) {
        QProcess process;
        process.setWorkingDirectory(repo);
        process.start("git", QStringList{"-c", "user.name=t", "-c", "user.email=t@t.invalid"} + args);
        process.waitForFinished();
        return process.exitCode();
    };
    QCOMPARE(git({"init", "-q", "-b", "main"}), 0);
    QCOMPARE(git({"commit", "-q", "--allow-empty", "-m", "one"}), 0);
    QCOMPARE(git({"branch", "develop"}), 0);
    QCOMPARE(git({"branch", "roduvize/crv-1"}), 0);
    // Creates the remote-tracking ref directly, which gives an origin branch without a remote or
    // any network access.
    QCOMPARE(git({"update-ref", "refs/remotes/origin/develop", "HEAD"}), 0);
    auto *form = e.view->settingsForm();
    form->loadBranches(repo); // the load the editor started on opening found no repository yet
    // The load finishes later, so the result is waited for. `develop` exists both here and on
    // origin yet is listed once, and the task branch roduvize/crv-1 is left out.
    QTRY_COMPARE_WITH_TIMEOUT(form->branches(), QStringList({"develop", "main"}), 10000);
    auto *base = form->findChild<QComboBox *>("gitBase");
    // The two branches plus the leading entry for the repository's default.
    QCOMPARE(base->count(), 3);
    QCOMPARE(base->itemText(0), QString("Repository default"));

    // Limits: the token budget switch writes the default; the steppers write 0 as "never".
    auto *tokens = form->findChild<OptionalNumber *>("dailyTokens");
    tokens->toggle()->setChecked(true);
    // Switching the budget on writes the number right away, without the user having typed one.
    QCOMPARE(e.view->document().value({"limits", "daily_token_budget"})->toInt(), 20000000);
    auto *park = form->findChild<QWidget *>("row:Park a task after")->findChild<QSpinBox *>();
    // No such key has been written yet; the row shows the default of 5.
    QCOMPARE(park->text(), QString("5 failures in a row"));
    park->setValue(0);
    QCOMPARE(e.view->document().value({"limits", "max_attempts_per_issue"})->toInt(), 0);
    QCOMPARE(park->text(), QString("never (retry forever)"));
    // Below a million the count is rounded to whole thousands, so 999999 gives 1000k and not
    // 1.00M. From the millions on, two decimals are kept, as in 20.00M.
    QCOMPARE(formatTokenCount(999999), QString("1000k"));
    QCOMPARE(formatTokenCount(2000), QString("2k"));
    QCOMPARE(formatTokenCount(20000000), QString("20.00M"));

    // The remote: "origin" typed or an emptied field removes the key.
    auto *remote = form->findChild<QLineEdit *>("gitRemote");
    remote->setFocus();
    QTest::keyClicks(remote, " upstream ");
    QCOMPARE(e.view->document().value({"git", "remote"})->stringValue().value(), QString("upstream"));
    remote->clear();
    QTest::keyClicks(remote, "origin");
    QVERIFY(!e.view->document().value({"git", "remote"}));
}

PLINDOR_GUI_TEST_MAIN(WorkflowEditorTest)
#include "tst_workfloweditor.moc"

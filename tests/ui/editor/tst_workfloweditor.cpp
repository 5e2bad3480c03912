#include "support/TestMain.h"
#include "ui/editor/EditorEntry.h"
#include "ui/editor/EditorPanels.h"
#include "ui/editor/FormWidgets.h"
#include "ui/editor/WorkflowEditorView.h"
#include "ui/editor/WorkflowSettingsForm.h"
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

private:
    struct Editor
    {
        ShellModelFixture fixture;
        Project project;
        Orchestrator *orchestrator = nullptr;
        std::unique_ptr<WorkflowEditorView> view;

        explicit Editor(const QByteArray &text = {})
        {
            project = fixture.addProject("Web");
            if (!text.isEmpty())
                write(text);
            orchestrator = fixture.model->orchestrator("Web");
            view = std::make_unique<WorkflowEditorView>(*orchestrator, fixture.model.get());
            view->resize(1400, 900);
        }
        void write(const QByteArray &text) const
        {
            QFile file(project.workflowPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text);
        }
        QByteArray onDisk() const
        {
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

    e.view->saveButton()->click();
    WorkflowDiffSheet *sheet = e.view->reviewSheet();
    QVERIFY(sheet);
    QVERIFY(!sheet->warning());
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
    QVERIFY(!e.view->document().text().contains('\r'));
    QVERIFY(!e.view->unsavedShown());
    e.view->setSourceText(e.view->document().text() + "More\n");
    e.view->beginReview();
    QVERIFY(!e.view->reviewSheet()->warning()); // line endings alone are no change on disk
    e.view->reviewSheet()->reject();

    e.write("---\ntracker:\n  kind: local\n---\nSomeone else\n");
    e.view->beginReview();
    QVERIFY(e.view->reviewSheet()->warning());
    QCOMPARE(e.view->reviewSheet()->warning()->text().contains("The file changed on disk since you opened it."), true);
    e.view->reviewSheet()->saveButton()->click();
    QCOMPARE(QString::fromUtf8(e.onDisk()), QString("---\ntracker:\n  kind: local\n---\nHi\nMore\n"));
}

void WorkflowEditorTest::unparsedTextCannotBeSaved()
{
    Editor e;
    e.view->setSourceText("---\ntracker: [\n---\nx");
    QVERIFY(e.view->unsavedShown());
    QVERIFY(!e.view->saveButton()->isEnabled());
    QVERIFY(e.view->bannerShown().startsWith("workflow_parse_error"));
    QVERIFY(e.find<QWidget>("formPlaceholder")->isVisibleTo(e.view.get()) || !e.view->settingsForm()->isVisible());
    e.view->revert();
    QVERIFY(!e.view->unsavedShown());
}

void WorkflowEditorTest::formRowsWriteTheirKeys()
{
    Editor e;
    e.view->show();
    auto *form = e.view->settingsForm();
    auto *turns = form->findChild<QWidget *>("row:Turns per attempt")->findChild<QSpinBox *>();
    turns->setValue(7);
    QVERIFY(e.view->document().text().contains("max_turns: 7"));
    auto *poll = form->findChild<QWidget *>("row:Check every")->findChild<QSpinBox *>();
    poll->setValue(31);
    QVERIFY(e.view->document().text().contains("interval_ms: 31000"));

    // A text field writes the trimmed text and removes the key when emptied.
    auto *command = form->findChild<QLineEdit *>("preview.command");
    command->setFocus();
    QTest::keyClicks(command, " npm run dev ");
    QCOMPARE(e.view->document().value({"preview", "command"})->stringValue().value(), QString("npm run dev"));
    command->selectAll();
    QTest::keyClick(command, Qt::Key_Backspace);
    QVERIFY(!e.view->document().value({"preview", "command"}));
    QCOMPARE(command->text(), QString()); // the field kept what was typed, caret and all

    // Choosing a delivery writes both keys; the active states keep an empty list.
    auto *delivery = form->findChild<QWidget *>("row:At hand-off")->findChild<QComboBox *>();
    delivery->setCurrentIndex(delivery->findData("draft"));
    Q_EMIT delivery->activated(delivery->currentIndex());
    QCOMPARE(e.view->document().value({"git", "push"})->toBool(), true);
    QCOMPARE(e.view->document().value({"git", "pull_request"})->stringValue().value(), QString("draft"));
    auto *active = form->findChild<QWidget *>("row:Active states")->findChild<ChipEditor *>();
    const QStringList states = active->values();
    for (const QString &state : states)
        active->removeValue(state);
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
    Editor e("---\ntracker:\n  kind: local\nsandbox:\n  provider: cloudflare\ndocker: plain\nrunner: codex\n---\nx\n");
    auto *form = e.view->settingsForm();
    const QString before = e.view->document().text();
    auto *runner = form->findChild<QWidget *>("row:Runner")->findChild<QComboBox *>();
    Q_EMIT runner->activated(0);
    QVERIFY2(form->editError().startsWith("runner.kind: "), qPrintable(form->editError()));
    QCOMPARE(e.view->document().text(), before);

    // Host: removing sandbox.provider works, setting docker.enabled does not: neither is kept.
    auto *provider = form->findChild<QComboBox *>("sandboxProvider");
    provider->setCurrentIndex(provider->findData("host"));
    Q_EMIT provider->activated(provider->currentIndex());
    QVERIFY2(form->editError().startsWith("docker.enabled: "), qPrintable(form->editError()));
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
    QCOMPARE(e.view->promptEditor()->toPlainText(), QString("Fix {{ issue.identifier }} *now*{% if attempt %} again{% endif %}.\n"));
    QCOMPARE(e.view->preview()->shownText(), QString("Fix CRV-42 *now*."));
    e.view->preview()->retrySwitch()->setChecked(true);
    QCOMPARE(e.view->preview()->shownText(), QString("Fix CRV-42 *now* again."));
    e.view->promptEditor()->setPlainText("{{ missing }}");
    QVERIFY(e.view->preview()->showsError());
    QVERIFY(e.view->bannerShown().isEmpty() == false);
    QCOMPARE(e.view->document().text(), QString("---\ntracker:\n  kind: local\n---\n{{ missing }}"));

    e.view->setTab(EditorTab::source);
    QStringList titles;
    for (const InspectorCard &card : e.view->inspector()->cards())
        titles.append(card.title);
    QCOMPARE(titles, QStringList({"Tracker", "Agents", "Claude Code", "Model gateway", "Branch & PR"}));
}

void WorkflowEditorTest::hookScriptIsHandedOverWhileTyping()
{
    Editor e;
    e.view->show();
    auto *hook = e.view->settingsForm()->findChild<HookEditor *>("hook:before_run");
    hook->setFocus();
    QTest::keyClicks(hook, "make deps");
    // Saved without leaving the editor: the script is already in the document.
    QCOMPARE(e.view->document().value({"hooks", "before_run"})->stringValue().value(), QString("make deps\n"));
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
    fixture.model->setSelection(SidebarItem::of(SidebarItem::Kind::dashboard));
    QVERIFY(!edit->isEnabled());
    fixture.model->setSelection(SidebarItem::project(project.id));
    QVERIFY(edit->isEnabled());
    edit->trigger();
    auto *editor = window.findChild<WorkflowEditorView *>();
    QVERIFY(editor);
    QVERIFY(editor->document().text().contains("kind: local"));
    editor->window()->close();
}

PLINDOR_GUI_TEST_MAIN(WorkflowEditorTest)
#include "tst_workfloweditor.moc"

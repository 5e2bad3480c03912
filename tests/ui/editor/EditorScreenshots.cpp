// Renders the workflow editor's tabs, its inspector, the save comparison, the Links card and the workspaces view
// with fixture data into PNG files for review by eye: `editor_screenshots <folder>`
// (scripts/screenshots.sh runs it on the offscreen platform).
#include "support/DarkPalette.h"
#include "support/DesktopFont.h"
#include "support/Screenshots.h"
#include "ui/editor/EditorPanels.h"
#include "ui/editor/LinksSettingsSection.h"
#include "ui/editor/WorkflowEditorView.h"
#include "ui/editor/WorkflowSettingsForm.h"
#include "ui/editor/WorkspacesView.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FakeDesktopServices.h"
#include "ui/shell/ShellModelFixture.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace corvane;

namespace {

// The settings stand between the two --- lines and the prompt follows them. Later scenes change
// this text by replacing exact pieces such as "max_turns: 30", "max_concurrent_agents: 4", "Keep
// the change small" and "limits:". A replace that finds nothing changes nothing and reports
// nothing, so rewording one of these pieces here means rewording it there too.
const char *workflowText = R"(---
tracker:
  kind: local
  active_states: [Todo, In Progress]
  terminal_states: [Done, Canceled]
  required_labels: [agent]
polling:
  interval_ms: 15000
agent:
  max_concurrent_agents: 4
  max_turns: 30
claude:
  model: opus
  max_budget_usd: 5
docker:
  enabled: true
  env: [NPM_TOKEN]
sandbox:
  network:
    allow: [registry.npmjs.org, "*.github.com"]
gateway:
  enabled: true
  api_key: $GATEWAY_KEY
  models:
    opus: big-model
git:
  base: main
  push: true
  pull_request: draft
hooks:
  before_run: |
    npm ci
limits:
  daily_budget_usd: 50
signals:
  schedules:
    - name: dependency-sweep
      cron: "0 9 * * 1-5"
      title: Update dependencies
  watch:
    - name: ci
      kind: github_actions
      repo: acme/storefront
      every: 10m
  webhook_secret: $HOOK_SECRET
links:
  packages:
    - name: ui-kit
      from: source
      project: Design System
  services:
    - name: api
      env: API_URL
      project: Backend
share_with: [Mobile]
---
You are working on {{ issue.identifier }}: **{{ issue.title }}**.

{{ issue.description }}

Keep the change small and run `npm test` before you hand off.{% if attempt %}
This is retry {{ attempt }}: read the last failure first.{% endif %}
)";

// The page over the window's background, as the main window shows it.
struct Frame
{
    // Held by value, so the end of a scene's block destroys the window, and with it the background
    // and the view that the scene parented to the background.
    QWidget window;
    AuroraBackground *background;
    explicit Frame(const QSize &size)
    {
        window.resize(size);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        background = new AuroraBackground(1.0, &window);
        layout->addWidget(background);
        // The layout is installed by its constructor; scenes reach it through background->layout()
        // to add their view.
        new QVBoxLayout(background);
        background->layout()->setContentsMargins(0, 20, 0, 0);
    }
};

} // namespace

// Runs the scenes one after another and returns 0 only if each recorded step succeeded. The scenes
// share the fixture, the Storefront project and its workflow file on disk, so what one scene
// leaves in that file is what the next one starts from. Each scene has its own block, so its
// window is gone before the next one is built.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const auto folder = test::screenshotFolder(argc, argv);
    if (!folder)
        return 1;
    // The &= on a bool doesn't short-circuit: after a failure the remaining pictures are still
    // made, and the exit code still tells of it.
    bool ok = true;
    ShellModelFixture fixture;
    const Project project = fixture.addProject("Storefront");
    {
        // The block closes the file, which flushes the text to disk before the reload below reads
        // it.
        QFile file(project.workflowPath);
        if (file.open(QIODevice::WriteOnly))
            file.write(workflowText);
    }
    Orchestrator *orchestrator = fixture.model->orchestrator("Storefront");
    orchestrator->reloadWorkflow(true, true);

    {
        Frame frame(QSize(1400, 900));
        auto *editor = new WorkflowEditorView(*orchestrator, fixture.model.get(), frame.background);
        frame.background->layout()->addWidget(editor);
        frame.window.show();
        ok &= test::saveSettled(frame.window, *folder, "editor-settings");
        // The form's later cards: limits and sandbox, then browser, gateway and hooks.
        if (auto *form = editor->settingsForm()->findChild<QScrollArea *>(); form) {
            // The middle is half of the bar's maximum. The maximum is read again for the end, in
            // case the layout has changed since, and the bar then goes back to the top.
            QScrollBar *bar = form->verticalScrollBar();
            bar->setValue(bar->maximum() / 2);
            ok &= test::saveSettled(frame.window, *folder, "editor-settings-middle");
            bar->setValue(bar->maximum());
            ok &= test::saveSettled(frame.window, *folder, "editor-settings-end");
            bar->setValue(0);
        }
        editor->setTab(EditorTab::prompt);
        ok &= test::saveSettled(frame.window, *folder, "editor-prompt");
        editor->setTab(EditorTab::source);
        ok &= test::saveSettled(frame.window, *folder, "editor-source-inspector");
        // The inspector's last cards: schedules and watchers, limits, links with their problems, isolation.
        for (QWidget *up = editor->inspector(); up; up = up->parentWidget())
            if (auto *area = qobject_cast<QScrollArea *>(up)) {
                area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
                break;
            }
        ok &= test::saveSettled(frame.window, *folder, "editor-inspector-end");
        // An edit: the Unsaved pill, and the review sheet over the window.
        QString text = editor->document().text();
        // One change in the settings and one in the prompt, so the comparison has a difference in
        // both parts of the file.
        text.replace("max_turns: 30", "max_turns: 40");
        text.replace("Keep the change small", "Keep every change small");
        editor->setSourceText(text);
        ok &= test::saveSettled(frame.window, *folder, "editor-unsaved");
        editor->beginReview();
        // The sheet may not exist yet and its comparison may still be running, so the pointer is
        // tested before compared() is asked. After five seconds without a result the run is marked
        // as failed, and the null check below keeps it going.
        ok &= QTest::qWaitFor([editor] { return editor->reviewSheet() && editor->reviewSheet()->compared(); }, 5000);
        if (auto *sheet = editor->reviewSheet()) {
            sheet->adjustSize();
            ok &= test::saveSettled(*sheet, *folder, "editor-diff-sheet");
            // Closes the sheet without pressing its save button, so the file keeps the text the
            // next scene expects.
            sheet->reject();
        }
        // A refused edit in the form, and text that does not parse.
        editor->setTab(EditorTab::settings);
        // The bracket opened after "tracker:" is never closed, so the part between the --- lines
        // isn't valid YAML.
        editor->setSourceText("---\ntracker: [\n---\nBroken");
        ok &= test::saveSettled(frame.window, *folder, "editor-parse-error");
        editor->revert();
    }
    {
        // The editor at the width the default window gives it, with everything its header can
        // show: the file changed on disk under unsaved edits, and the messages of a save.
        Frame frame(QSize(1030, 640));
        auto *editor = new WorkflowEditorView(*orchestrator, fixture.model.get(), frame.background);
        frame.background->layout()->addWidget(editor);
        frame.window.show();
        // The text must have been read before it is edited: until then there may be no "max_turns:
        // 30" to replace.
        ok &= QTest::qWaitFor([editor] { return !editor->reading(); }, 5000);
        // QString::replace changes the string it is called on, so it works on a copy and the edit
        // reaches the editor through setSourceText().
        editor->setSourceText(QString(editor->document().text()).replace("max_turns: 30", "max_turns: 40"));
        {
            // The file gets a different change than the editor: max_concurrent_agents goes from 4
            // to 6 on disk while max_turns goes from 30 to 40 in the unsaved text. The block
            // closes the file before the editor is shown again.
            QFile file(project.workflowPath);
            if (file.open(QIODevice::WriteOnly))
                file.write(QByteArray(workflowText).replace("max_concurrent_agents: 4", "max_concurrent_agents: 6"));
        }
        editor->hide();
        editor->show(); // coming back to the tab reads the file again
        ok &= QTest::qWaitFor([editor] { return editor->changedOnDiskShown(); }, 5000);
        ok &= test::saveSettled(frame.window, *folder, "editor-narrow-changed-on-disk");
        editor->beginReview();
        ok &= QTest::qWaitFor([editor] { return editor->reviewSheet() && editor->reviewSheet()->compared(); }, 5000);
        if (auto *sheet = editor->reviewSheet()) {
            // This save is what the step below builds on, where "max_turns: 40" becomes 50.
            sheet->saveButton()->click();
            ok &= test::saveSettled(frame.window, *folder, "editor-saved");
        }
        // A file that turned into a folder meanwhile: the save is refused, and says why.
        editor->setSourceText(QString(editor->document().text()).replace("max_turns: 40", "max_turns: 50"));
        // With a folder at the file's path, the path can't be opened for writing as a file.
        QFile::remove(project.workflowPath);
        QDir().mkpath(project.workflowPath);
        editor->beginReview();
        ok &= QTest::qWaitFor([editor] { return editor->saveMessage().startsWith("Save failed"); }, 5000);
        ok &= test::saveSettled(frame.window, *folder, "editor-save-failed");
        // Removes the empty folder again; while it stands, the next scene can't write the workflow
        // file at this path.
        QDir().rmdir(project.workflowPath);
    }
    {
        // A file with a byte that isn't UTF-8 opens read-only.
        QFile file(project.workflowPath);
        // The byte E9 is é in Latin-1, but in UTF-8 it announces a character of three bytes. Here
        // "s" and ")" follow it, and neither is a continuation byte, so decoding must fail. The
        // escape ends before "sum" because "s" is no hex digit.
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(workflowText).replace("Keep the change small", "Keep the change small (r\xE9sum\xE9)"));
        // Closed by hand because the object lives on to the end of the block, while the editor has
        // to find the whole text on disk.
        file.close();
        Frame frame(QSize(1030, 640));
        auto *editor = new WorkflowEditorView(*orchestrator, fixture.model.get(), frame.background);
        frame.background->layout()->addWidget(editor);
        frame.window.show();
        ok &= QTest::qWaitFor([editor] { return !editor->reading(); }, 5000);
        editor->setTab(EditorTab::source);
        ok &= test::saveSettled(frame.window, *folder, "editor-read-only");
        // Opening with WriteOnly truncates, so the plain text replaces the one with the bad bytes
        // and the scenes below can edit it again.
        if (file.open(QIODevice::WriteOnly))
            file.write(workflowText);
    }
    // At the width the default window and the smallest one give the editor, light and dark, and
    // under a desktop's larger font: the header with its Unsaved pill, the inspector beside it.
    for (const bool dark : {false, true})
        for (const auto &[width, name] : {std::pair{1030, "1280"}, std::pair{850, "1100"}}) {
            // Palette changes apply to the whole application. The old one is put back after each
            // width, or the dark palette would stay on for the scenes after the loop.
            const QPalette before = QApplication::palette();
            if (dark)
                QApplication::setPalette(test::darkPalette());
            for (const bool desktopFont : {false, true}) {
                // Kept in a local declared before the frame, so it exists before the widgets are
                // made and is destroyed after them.
                const auto font = test::desktopFontIf(desktopFont);
                Frame frame(QSize(width, 640));
                auto *editor = new WorkflowEditorView(*orchestrator, fixture.model.get(), frame.background);
                frame.background->layout()->addWidget(editor);
                frame.window.show();
                ok &= QTest::qWaitFor([editor] { return !editor->reading(); }, 5000);
                editor->setTab(EditorTab::source);
                editor->setSourceText(QString(editor->document().text()).replace("max_turns: 30", "max_turns: 40"));
                // The name carries the width of the whole window, not of the editor: 1030 with the
                // larger font and the dark palette gives "editor-unsaved-1280-desktop-font-dark".
                // The three loops make eight pictures.
                ok &= test::saveSettled(frame.window, *folder,
                                        QStringLiteral("editor-unsaved-%1%2%3").arg(name, desktopFont ? "-desktop-font" : "", dark ? "-dark" : ""));
                editor->revert();
            }
            QApplication::setPalette(before);
        }
    {
        FakeDesktopServices desktop;
        const QString root = fixture.env.root() + "/ws";
        QFile workflow(project.workflowPath);
        // Puts a workspace root in front of the limits, so the workspaces are looked for in the
        // folder filled below. The file is closed before the reload so that the reload sees this
        // setting.
        if (workflow.open(QIODevice::WriteOnly))
            workflow.write(QByteArray(workflowText).replace("limits:", ("workspace:\n  root: " + root + "\nlimits:").toUtf8()));
        workflow.close();
        orchestrator->reloadWorkflow(true, true);
        for (const char *key : {"CRV-12", "CRV-14", "CRV-15"}) {
            QDir().mkpath(root + "/" + key);
            QFile f(root + "/" + key + "/README.md");
            if (f.open(QIODevice::WriteOnly))
                f.write("x");
        }
        // Unlike the other three, this folder has no file in it.
        QDir().mkpath(root + "/CRV-16");
        // Two workspaces on their task branches: one saved into the project repository, one not yet.
        auto git = [](const QString &dir, const QStringList &args) {
            // Runs one git command in the folder and waits for it, since each command needs the
            // result of the one before. Name and address are passed with -c, so commits work on a
            // machine where git has no identity set.
            QProcess process;
            process.setWorkingDirectory(dir);
            process.start("git", QStringList{"-c", "user.name=Plindor", "-c", "user.email=dev@plindor.invalid"} + args);
            process.waitForFinished();
        };
        for (const char *key : {"CRV-12", "CRV-15"}) {
            const QString dir = root + "/" + key;
            // The branch name uses the key in lower case: CRV-12 gets "roduvize/crv-12".
            git(dir, {"init", "-q", "-b", QString("roduvize/") + QString(key).toLower()});
            git(dir, {"add", "."});
            git(dir, {"commit", "-q", "-m", "work"});
        }
        git(project.repoPath, {"init", "-q", "-b", "main"});
        // Copies the branch and its commit from the CRV-15 workspace into a branch of the same
        // name here. CRV-12 isn't fetched, which makes it the one not yet saved.
        git(project.repoPath, {"fetch", "-q", root + "/CRV-15", "roduvize/crv-15:roduvize/crv-15"});
        // Set before the view is built, so its first load already finds CRV-14 running.
        fixture.setRunning(orchestrator, {"CRV-14"});
        Frame frame(QSize(1400, 900));
        auto *view = new WorkspacesView(*orchestrator, fixture.model.get(), desktop, frame.background);
        frame.background->layout()->addWidget(view);
        // The spy is connected before the window is shown, so a load started by showing it can't
        // finish unnoticed.
        QSignalSpy loaded(view, &WorkspacesView::loadFinished);
        frame.window.show();
        loaded.wait(10000);
        ok &= test::saveSettled(frame.window, *folder, "workspaces");
        // Removal: the confirmation, then a workspace kept because its branch couldn't be saved
        // (the project repository has that branch checked out, at another commit).
        git(project.repoPath, {"checkout", "-q", "-b", "roduvize/crv-12"});
        // An empty commit needs no changed file, and it gives the branch a tip other than the
        // commit in the CRV-12 workspace.
        git(project.repoPath, {"commit", "-q", "--allow-empty", "-m", "elsewhere"});
        if (WorkspaceCard *card = view->card("CRV-12")) {
            card->button("remove")->click();
            // The confirmation is fetched right after the click, so the click has to return while
            // the dialog is still open. A dialog that blocked inside click() would hang here with
            // nobody to answer it.
            if (QDialog *confirmation = view->confirmation()) {
                ok &= test::saveSettled(*confirmation, *folder, "workspaces-remove-confirmation");
                confirmation->findChild<QPushButton *>("confirmRemove")->click();
            }
        }
        // The removal goes on after the button is pressed; a notice is the sign that it has ended
        // with something to tell.
        ok &= QTest::qWaitFor([view] { return !view->notice().isEmpty(); }, 10000);
        ok &= test::saveSettled(frame.window, *folder, "workspaces-kept");
    }
    {
        // No workspace yet.
        FakeDesktopServices desktop;
        // A second project with its own orchestrator, for which no workspace folder is made;
        // Storefront has several by now.
        const Project empty = fixture.addProject("Docs");
        Frame frame(QSize(1030, 640));
        auto *view = new WorkspacesView(*fixture.model->orchestrator("Docs"), fixture.model.get(), desktop, frame.background);
        frame.background->layout()->addWidget(view);
        QSignalSpy loaded(view, &WorkspacesView::loadFinished);
        frame.window.show();
        loaded.wait(10000);
        ok &= test::saveSettled(frame.window, *folder, "workspaces-empty");
    }
    {
        // The Links card with a package, two services, shared projects and a problem.
        const Project checkout = fixture.addProject("Checkout");
        const Project design = fixture.addProject("Design System");
        // Checkout shares with Storefront and serves its preview on port 4000, the port the
        // service entry below names. Design System has no share_with line, although a package
        // entry below refers to it.
        for (const auto &[path, text] : {std::pair{checkout.workflowPath, QByteArray("---\ntracker:\n  kind: local\nshare_with: [Storefront]\n"
                                                                                       "preview:\n  command: npm run serve\n  port: 4000\n---\nx\n")},
                                         std::pair{design.workflowPath, QByteArray("---\ntracker:\n  kind: local\n---\nx\n")}}) {
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write(text);
        }
        QFile workflow(project.workflowPath);
        if (workflow.open(QIODevice::WriteOnly))
            workflow.write(QByteArray(workflowText).replace("limits:", "links:\n  packages:\n    - name: \"@acme/ui-kit\"\n      from: source\n"
                                                                      "      project: Design System\n    - name: \"@acme/icons\"\n"
                                                                      "      from: registry\n      registry: https://npm.acme.example/\n"
                                                                      "      token_env: ACME_NPM_TOKEN\n    - name: shared-payments-client\n      from: git\n"
                                                                      "      url: https://gitlab.acme.example/platform/payments/clients/"
                                                                      "typescript/shared-payments-client-with-retries-and-idempotency.git\n"
                                                                      "      ref: release/2026-12\n  services:\n    - name: checkout\n"
                                                                      "      env: CHECKOUT_URL\n      project: Checkout\n      port: 4000\n"
                                                                      "share_with: [Checkout]\naccept_tasks_from: [Checkout]\n"
                                                                      "linked_tasks_state: Todo\nlimits:"));
        // The text has to be on disk before the reload, and the reload comes before the editor is
        // built from the orchestrator.
        workflow.close();
        orchestrator->reloadWorkflow(true, true);
        Frame frame(QSize(1400, 900));
        auto *editor = new WorkflowEditorView(*orchestrator, fixture.model.get(), frame.background);
        frame.background->layout()->addWidget(editor);
        frame.window.show();
        // Gives the event loop time to lay the form out, because scrolling to a widget depends on
        // its position.
        QTest::qWait(100);
        if (auto *links = editor->settingsForm()->findChild<LinksSettingsSection *>()) {
            auto *scroll = editor->settingsForm()->findChild<QScrollArea *>();
            scroll->ensureWidgetVisible(links, 0, 0);
            // The first call brings the card into view, the second the row with the packages, with
            // 20 pixels of room above or below. Where both don't fit, the row wins because it
            // comes last.
            scroll->ensureWidgetVisible(links->findChild<QWidget *>("row:Packages"), 0, 20);
            ok &= test::saveSettled(frame.window, *folder, "editor-links");
        } else {
            // Without the Links card there is no picture to save, and that must count as a failure
            // instead of passing silently.
            ok = false;
        }
    }
    return ok ? 0 : 1;
}

/*
 * Opens the workflow editor and the workspaces list in their own windows, and adds the menu
 * commands that do so. Both open functions look up the orchestrator of the selected project and
 * hand it to projectWindow(), which builds the frame, follows project renames and closes with the
 * orchestrator. They return null when no project is selected or no orchestrator is found for it.
 */
#include "ui/editor/EditorEntry.h"

#include "app/AppModel.h"
#include "orchestrator/Orchestrator.h"
#include "ui/editor/WorkflowEditorView.h"
#include "ui/editor/WorkspacesView.h"
#include "ui/shell/DesktopServices.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>

namespace corvane {

namespace {

Orchestrator *selectedOrchestrator(AppModel &model)
{
    const auto selection = model.selection();
    if (!selection || selection->kind != SidebarItem::Kind::project)
        return nullptr;
    return model.orchestratorFor(selection->id);
}

QWidget *projectWindow(Orchestrator *orchestrator, const QString &title, QWidget *parent,
                       const std::function<QWidget *(QWidget *)> &content)
{
    auto *window = new QWidget(parent, Qt::Window);
    // Closing deletes the window, so callers must not keep the returned pointer beyond that.
    window->setAttribute(Qt::WA_DeleteOnClose);
    // The title names the project as it is now: Edit Project can rename it while the window is open.
    const auto showTitle = [window, orchestrator, title] {
        window->setWindowTitle(orchestrator->project().name + QStringLiteral(" — ") + title);
    };
    showTitle();
    // The window is the context object, so the connection ends with it and showTitle cannot run on
    // a deleted window.
    QObject::connect(orchestrator, &Orchestrator::projectChanged, window, showTitle);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 20, 0, 0);
    // `content` is called before this function returns, which is why the callers may pass lambdas
    // that capture their locals by reference.
    layout->addWidget(content(window));
    // The editor lives no longer than its project's orchestrator.
    QObject::connect(orchestrator, &QObject::destroyed, window, &QWidget::close);
    window->resize(1280, 800);
    window->show();
    return window;
}

} // namespace

QWidget *openWorkflowEditor(AppModel &model, QWidget *parent)
{
    Orchestrator *orchestrator = selectedOrchestrator(model);
    if (!orchestrator)
        return nullptr;
    return projectWindow(orchestrator, QStringLiteral("WORKFLOW.md"), parent,
                         [&](QWidget *window) { return new WorkflowEditorView(*orchestrator, &model, window); });
}

QWidget *openWorkspaces(AppModel &model, QWidget *parent)
{
    Orchestrator *orchestrator = selectedOrchestrator(model);
    if (!orchestrator)
        return nullptr;
    return projectWindow(orchestrator, QStringLiteral("Workspaces"), parent, [&](QWidget *window) {
        return new WorkspacesView(*orchestrator, &model, DesktopServices::current(), window);
    });
}

void addWorkflowEditorCommand(AppModel &model, QMainWindow &window)
{
    QMenu *menu = nullptr;
    // Reuses a menu already titled "Orchestrator", so the bar does not get a second one; the text
    // must match exactly.
    for (QAction *action : window.menuBar()->actions())
        if (action->menu() && action->text() == QLatin1String("Orchestrator"))
            menu = action->menu();
    if (!menu)
        menu = window.menuBar()->addMenu(QStringLiteral("Orchestrator"));
    QAction *edit = menu->addAction(QStringLiteral("Edit WORKFLOW.md…"));
    edit->setObjectName(QStringLiteral("editWorkflow"));
    edit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+E")));
    QAction *workspaces = menu->addAction(QStringLiteral("Workspaces…"));
    workspaces->setObjectName(QStringLiteral("workspaces"));
    // `model` is captured by reference and must outlive the actions; the action pointers are
    // copied.
    auto sync = [&model, edit, workspaces] {
        const auto selection = model.selection();
        const bool project = selection && selection->kind == SidebarItem::Kind::project;
        edit->setEnabled(project);
        workspaces->setEnabled(project);
    };
    QObject::connect(&model, &AppModel::selectionChanged, edit, sync);
    // The signal reports only later changes, so the first state is set by hand.
    sync();
    // The selection is read again at the moment of the click, and the result may be null if it has
    // no orchestrator.
    QObject::connect(edit, &QAction::triggered, &window, [&model, &window] { openWorkflowEditor(model, &window); });
    QObject::connect(workspaces, &QAction::triggered, &window, [&model, &window] { openWorkspaces(model, &window); });
}

} // namespace corvane

#include "ui/editor/EditorEntry.h"

#include "app/AppModel.h"
#include "orchestrator/Orchestrator.h"
#include "ui/editor/WorkflowEditorView.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>

namespace corvane {

QWidget *openWorkflowEditor(AppModel &model, QWidget *parent)
{
    const auto selection = model.selection();
    if (!selection || selection->kind != SidebarItem::Kind::project)
        return nullptr;
    Orchestrator *orchestrator = model.orchestratorFor(selection->id);
    if (!orchestrator)
        return nullptr;
    auto *window = new QWidget(parent, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(orchestrator->project().name + QStringLiteral(" — WORKFLOW.md"));
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 20, 0, 0);
    layout->addWidget(new WorkflowEditorView(*orchestrator, &model, window));
    // The editor lives no longer than its project's orchestrator.
    QObject::connect(orchestrator, &QObject::destroyed, window, &QWidget::close);
    window->resize(1280, 800);
    window->show();
    return window;
}

void addWorkflowEditorCommand(AppModel &model, QMainWindow &window)
{
    QMenu *menu = nullptr;
    for (QAction *action : window.menuBar()->actions())
        if (action->menu() && action->text() == QLatin1String("Orchestrator"))
            menu = action->menu();
    if (!menu)
        menu = window.menuBar()->addMenu(QStringLiteral("Orchestrator"));
    QAction *edit = menu->addAction(QStringLiteral("Edit WORKFLOW.md…"));
    edit->setObjectName(QStringLiteral("editWorkflow"));
    edit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+E")));
    auto sync = [&model, edit] {
        const auto selection = model.selection();
        edit->setEnabled(selection && selection->kind == SidebarItem::Kind::project);
    };
    QObject::connect(&model, &AppModel::selectionChanged, edit, sync);
    sync();
    QObject::connect(edit, &QAction::triggered, &window, [&model, &window] { openWorkflowEditor(model, &window); });
}

} // namespace corvane

#pragma once

#include <QWidget>

class QMainWindow;

namespace corvane {

class AppModel;

// The workflow editor of the project selected in the sidebar, in a window of its own; the
// project page's Workflow tab hosts WorkflowEditorView directly.
QWidget *openWorkflowEditor(AppModel &model, QWidget *parent);
// The workspaces of the project selected in the sidebar, in a window of its own.
QWidget *openWorkspaces(AppModel &model, QWidget *parent);
// "Orchestrator → Edit WORKFLOW.md…" (Ctrl+Shift+E) and "Orchestrator → Workspaces…", enabled
// while a project is selected.
void addWorkflowEditorCommand(AppModel &model, QMainWindow &window);

} // namespace corvane

#pragma once

#include "ui/shell/MainWindow.h"

namespace corvane {

class AppModel;
class DesktopServices;
class RemoteSource;
struct AgentsContext;

// The main window's pages by route, as the application installs them: each page library answers
// its own routes and null for the others; the dashboard's factory takes what is left.
MainWindow::PageFactory appPageFactory(AppModel &model, RemoteSource &remote, const AgentsContext &agents,
                                       DesktopServices &desktop, MainWindow &window);
// The Settings window, as the application builds it when the user first opens it.
MainWindow::SettingsFactory appSettingsFactory(AppModel &model, DesktopServices &desktop);

// What the application adds to its main window and to all its windows: the Orchestrator menu's
// workflow editor and workspaces commands, and the guard that lets a wheel over a picker or
// stepper without focus scroll the page instead of changing the value, in every window.
void equipApplicationWindow(AppModel &model, MainWindow &window);

} // namespace corvane

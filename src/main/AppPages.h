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

} // namespace corvane

/*
 * Builds the two callbacks that supply the main window with its pages and its settings view. The
 * page callback offers a route to one library after another and returns the first widget it gets,
 * with the dashboard asked last. Both callbacks keep references to the application's objects, so
 * those must outlive them.
 */
#include "main/AppPages.h"

#include "app/AppModel.h"
#include "ui/agents/AgentsView.h"
#include "ui/dashboard/DashboardPages.h"
#include "ui/dashboard/DashboardView.h"
#include "ui/project/ProjectView.h"
#include "ui/sandboxes/SandboxesView.h"
#include "ui/servers/ServerView.h"
#include "ui/settings/SettingsView.h"

#include <QCoreApplication>

namespace corvane {

MainWindow::PageFactory appPageFactory(AppModel &model, RemoteSource &remote, const AgentsContext &agents,
                                       DesktopServices &desktop, MainWindow &window)
{
    // `agents` is copied while the others are held by reference: the callback runs after this
    // function has returned and must not depend on the caller's context object.
    return [&model, &remote, agents, &desktop, &window](const Route &route, QWidget *parent) -> QWidget * {
        if (QWidget *page = agentsPage(route, agents, parent))
            return page;
        if (QWidget *page = projectPage(route, agents, parent))
            return page;
        if (QWidget *page = sandboxesPage(route, SandboxesContext::of(model, remote, desktop), parent))
            return page;
        const QString version = QCoreApplication::applicationVersion();
        if (QWidget *page = serverPage(route, model.remote(), desktop,
                                       appVersionText(version.isEmpty() ? std::nullopt : std::optional(version)), parent))
            return page;
        QWidget *page = dashboardPage(route, model, remote, desktop, parent);
        // The cast gives null for a null page or another kind of page, which is then returned
        // unconnected. With the window as context, the connection ends when either object is
        // destroyed.
        if (auto *dashboard = qobject_cast<DashboardView *>(page))
            // The welcome card asks for a model key: straight to where it goes.
            QObject::connect(dashboard, &DashboardView::settingsRequested, &window,
                             [&window] { openSettings(window, SettingsTab::credentials); });
        return page;
    };
}

MainWindow::SettingsFactory appSettingsFactory(AppModel &model, DesktopServices &desktop)
{
    return [&model, &desktop]() -> QWidget * {
        const QString version = QCoreApplication::applicationVersion();
        return new SettingsView(model, desktop, appVersionText(version.isEmpty() ? std::nullopt : std::optional(version)));
    };
}

} // namespace corvane

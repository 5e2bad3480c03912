/*
 * Turns a route into a page widget, building a new view for each matching call and passing on only
 * the services which that view takes.
 */
#include "ui/dashboard/DashboardPages.h"

#include "ui/dashboard/ActivityView.h"
#include "ui/dashboard/DashboardView.h"

namespace corvane {

QWidget *dashboardPage(const Route &route, AppModel &model, RemoteSource &remote, DesktopServices &desktop,
                       QWidget *parent)
{
    switch (route.page) {
    case Route::Page::dashboard: return new DashboardView(model, remote, parent);
    case Route::Page::activity: return new ActivityView(model, desktop, parent);
    default: return nullptr;
    }
}

} // namespace corvane

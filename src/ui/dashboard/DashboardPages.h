#pragma once

#include "ui/shell/Routing.h"

class QWidget;

namespace corvane {

class AppModel;
class DesktopServices;
class RemoteSource;

// Mission Control for the dashboard route and the Activity page for the activity route; null for
// every other route.
QWidget *dashboardPage(const Route &route, AppModel &model, RemoteSource &remote, DesktopServices &desktop,
                       QWidget *parent);

} // namespace corvane

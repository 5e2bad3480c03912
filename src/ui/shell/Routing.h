#pragma once

#include "app/Navigation.h"

#include <QString>

#include <functional>
#include <QUuid>

#include <optional>

namespace corvane {

// Which page the main window's detail pane shows for a selection.
struct Route
{
    enum class Page { dashboard, agents, activity, docker, project, server, emptyState };
    Page page = Page::dashboard;
    QUuid id;          // project or server page: whose
    QString symbol;    // empty state only
    QString title;
    QString message;

    friend bool operator==(const Route &, const Route &) = default;
};

// What routing needs to know of the models.
struct RoutingFacts
{
    std::function<bool(const QUuid &)> hasOrchestrator;    // local project or server mirror
    std::function<bool(const QUuid &)> hasConnection;      // a server's live connection
    std::function<std::optional<QUuid>(const QUuid &)> serverOfProject; // a connection that saw the project
};

// No selection shows Mission Control. A project without orchestrator falls back to the page of
// the server that last mirrored it, then to "Project not found".
Route routeFor(const std::optional<SidebarItem> &selection, const RoutingFacts &facts);

} // namespace corvane

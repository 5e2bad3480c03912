/*
 * Decides which page the detail pane shows for a sidebar selection, and finds the server a project
 * belongs to. routeFor() asks its questions through the callbacks in RoutingFacts and returns a
 * plain Route; the default serverOfProject() is a search over a RemoteSource's own lists.
 */
#include "ui/shell/Routing.h"

#include "orchestrator/Orchestrator.h"
#include "ui/shell/RemoteSource.h"

namespace corvane {

std::optional<QUuid> RemoteSource::serverOfProject(const QUuid &project) const
{
    // Finds only projects that have a mirror at this moment; a source that must also answer while
    // a server has none has to override this.
    for (const ServerFacts &server : servers())
        for (Orchestrator *orchestrator : orchestratorsOf(server.id))
            if (orchestrator->project().id == project)
                return server.id;
    return std::nullopt;
}

namespace {

Route notFound(const QString &symbol, const QString &title)
{
    return {Route::Page::emptyState, {}, symbol, title, QStringLiteral("It may have been removed.")};
}

} // namespace

Route routeFor(const std::optional<SidebarItem> &selection, const RoutingFacts &facts)
{
    const SidebarItem item = selection.value_or(SidebarItem{});
    switch (item.kind) {
    case SidebarItem::Kind::dashboard: return {Route::Page::dashboard};
    case SidebarItem::Kind::agents: return {Route::Page::agents};
    case SidebarItem::Kind::activity: return {Route::Page::activity};
    case SidebarItem::Kind::docker: return {Route::Page::docker};
    case SidebarItem::Kind::server:
        if (facts.hasConnection && facts.hasConnection(item.id))
            return {Route::Page::server, item.id};
        return notFound(QStringLiteral("server.rack"), QStringLiteral("Server not found"));
    case SidebarItem::Kind::project:
        if (facts.hasOrchestrator && facts.hasOrchestrator(item.id))
            return {Route::Page::project, item.id};
        if (facts.serverOfProject && facts.hasConnection)
            if (const auto server = facts.serverOfProject(item.id); server && facts.hasConnection(*server))
                return {Route::Page::server, *server};
        return notFound(QStringLiteral("questionmark.folder"), QStringLiteral("Project not found"));
    }
    return {Route::Page::dashboard};
}

} // namespace corvane

#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace corvane {

// The main window's destinations.
struct SidebarItem
{
    enum class Kind { project, server, dashboard, agents, activity, docker };
    Kind kind = Kind::dashboard;
    QUuid id; // for project and server only

    static SidebarItem project(const QUuid &id) { return {Kind::project, id}; }
    static SidebarItem server(const QUuid &id) { return {Kind::server, id}; }
    static SidebarItem of(Kind kind) { return {kind, {}}; }

    friend bool operator==(const SidebarItem &a, const SidebarItem &b)
    {
        const bool carriesId = a.kind == Kind::project || a.kind == Kind::server;
        return a.kind == b.kind && (!carriesId || a.id == b.id);
    }
};

// The tabs of a project's page, in order; the title is shown and named by deep links.
enum class ProjectTab { board, agents, runs, workflow, workspaces };
QString projectTabTitle(ProjectTab tab);
// The tab whose title equals `text` ignoring case, trying the tabs in order.
std::optional<ProjectTab> projectTabNamed(const QString &text);

// The task whose terminal sheet is open. Opening the sheet never starts a shell by itself:
// the user starts it with a click.
struct TerminalTarget
{
    QUuid projectID;
    QString identifier; // the issue identifier

    // The upper-case project id, "/", the identifier.
    QString identity() const;
    friend bool operator==(const TerminalTarget &, const TerminalTarget &) = default;
};

} // namespace corvane

/*
 * Works out the sidebar's counts, badge texts, context menus, status marks, footer address and
 * alert texts from plain values. Nothing here keeps state or touches a widget: the same facts give
 * the same answer, apart from colours, which come from Theme. The menus come back as MenuEntry
 * lists, in which a default entry is a separator, and the caller maps each action to its effect.
 */
#include "ui/shell/SidebarLogic.h"

#include "ui/shell/Theme.h"

namespace corvane {

// An explicit provider wins even against the docker switch: host configured with docker enabled
// stays host.
SandboxProvider effectiveSandboxProvider(std::optional<SandboxProvider> configured, bool dockerEnabled)
{
    if (configured)
        return *configured;
    return dockerEnabled ? SandboxProvider::docker : SandboxProvider::host;
}

int serverRunningCount(const ServerFacts &server)
{
    // A server without a connection counts as 0.
    int total = 0;
    if (server.connection)
        for (int running : server.connection->projectRunning)
            total += running;
    return total;
}

int runningAgentTotal(const QList<int> &localRunning, const QList<ServerFacts> &servers)
{
    int total = 0;
    for (int running : localRunning)
        total += running;
    for (const ServerFacts &server : servers)
        total += serverRunningCount(server);
    return total;
}

// Docker and host projects add nothing to the containers: with 2 containers, 3 agents on
// Cloudflare and 4 on the host, the result is 5. A project whose configuration is not loaded is
// left out, as its provider is unknown.
int sandboxCount(int managedContainers, const QList<LocalSandboxUse> &local)
{
    int total = managedContainers;
    for (const LocalSandboxUse &use : local)
        if (use.configLoaded
            && effectiveSandboxProvider(use.configuredProvider, use.dockerEnabled) == SandboxProvider::cloudflare)
            total += use.running;
    return total;
}

QString sidebarBadgeText(int badge)
{
    return badge >= 1 ? QString::number(badge) : QString();
}

// A connection that is up but lacks the admin role is no target.
QList<ServerFacts> moveTargets(const QList<ServerFacts> &servers)
{
    QList<ServerFacts> targets;
    for (const ServerFacts &server : servers)
        if (server.connection && server.connection->adminConnected())
            targets.append(server);
    return targets;
}

QString startStopText(bool isActive)
{
    return isActive ? QStringLiteral("Stop Orchestrator") : QStringLiteral("Start Orchestrator");
}

namespace {

MenuEntry separatorEntry()
{
    return {};
}

} // namespace

QList<MenuEntry> projectMenu(bool hasOrchestrator, bool isActive, const QList<ServerFacts> &servers)
{
    QList<MenuEntry> menu;
    if (hasOrchestrator)
        menu.append({MenuEntry::Action::startStop, startStopText(isActive)});
    menu.append({MenuEntry::Action::reveal, QStringLiteral("Reveal in File Manager")});
    menu.append({MenuEntry::Action::openTerminal, QStringLiteral("Open in Terminal")});
    const QList<ServerFacts> targets = moveTargets(servers);
    if (!targets.isEmpty()) {
        menu.append(separatorEntry());
        MenuEntry move{MenuEntry::Action::moveToServer, QStringLiteral("Move to Server")};
        // Each child carries the target's id, which the parent entry lacks; 0x2026 is the ellipsis
        // that tells of a further step.
        for (const ServerFacts &server : targets)
            move.submenu.append({MenuEntry::Action::moveToServer, server.name + QChar(0x2026), false, server.id});
        menu.append(move);
    }
    menu.append(separatorEntry());
    menu.append({MenuEntry::Action::removeProject, QStringLiteral("Remove from Plindor"), true});
    return menu;
}

QList<MenuEntry> serverMenu(const ServerFacts &server)
{
    QList<MenuEntry> menu;
    if (server.connection && server.connection->connected())
        menu.append({MenuEntry::Action::signOut, QStringLiteral("Sign Out")});
    menu.append(separatorEntry());
    menu.append({MenuEntry::Action::removeServer, QStringLiteral("Remove Server"), true});
    return menu;
}

QList<MenuEntry> serverProjectMenu(bool linkIsAdmin, bool isActive, const std::optional<ConnectionFacts> &connection,
                                   const QString &projectName)
{
    if (!linkIsAdmin)
        return {};
    QList<MenuEntry> menu{{MenuEntry::Action::startStop, startStopText(isActive)}};
    // Removal is offered for names this application added; other projects of the server can be
    // started and stopped but not removed from here.
    if (connection && connection->addedFromApp.contains(projectName)) {
        menu.append(separatorEntry());
        menu.append({MenuEntry::Action::removeFromServer, QStringLiteral("Remove from Server") + QChar(0x2026), true});
    }
    return menu;
}

StatusMark projectStatusMark(bool hasOrchestrator, int running, const ServiceStatus &status)
{
    if (!hasOrchestrator)
        return {};
    // Running agents outrank the service's state: a paused project with 2 agents still at work
    // shows the pulsing mint mark with 2, not amber.
    if (running > 0)
        return {StatusMark::Kind::running, running, Theme::brandMint(), true, 5};
    // The switch has no default, so a new kind needs its case here or its dot gets an invalid
    // colour.
    QColor colour;
    switch (status.kind) {
    case ServiceStatus::Kind::stopped:
        colour = Theme::standardGray();
        colour.setAlphaF(0.5);
        break;
    case ServiceStatus::Kind::starting: colour = Theme::brandSky(); break;
    case ServiceStatus::Kind::running: colour = Theme::brandMint(); break;
    case ServiceStatus::Kind::paused: colour = Theme::brandAmber(); break;
    case ServiceStatus::Kind::failed: colour = Theme::brandCoral(); break;
    }
    return {StatusMark::Kind::status, 0, colour, false, 6};
}

FooterAddress footerAddress(const std::optional<QString> &baseURL, std::optional<quint16> port,
                            const std::optional<QUrl> &dashboardURL, const std::optional<QString> &lastError)
{
    FooterAddress address;
    // The dot follows the port alone, the link needs all three values; a port without a base URL
    // thus gives a mint dot beside plain text.
    address.dotColor = port ? Theme::brandMint() : Theme::brandCoral();
    if (baseURL && port && dashboardURL) {
        address.isLink = true;
        address.label = QString(*baseURL).remove(QStringLiteral("http://"));
        address.url = *dashboardURL;
        address.toolTip = QStringLiteral("Roduvize HTTP API & dashboard");
        return address;
    }
    address.label = lastError ? *lastError : QStringLiteral("API offline");
    return address;
}

namespace {

QString removalUnsavedText(const QString &what, const QString &reason)
{
    // A store's error reads "<code>: <detail>"; the detail is what a user can act on.
    const qsizetype colon = reason.indexOf(QStringLiteral(": "));
    // "write_failed: Disk full" has its separator at 12 and no space before it, so the text from
    // 14 on, "Disk full", is used. "Could not write: disk full" has spaces before the colon and
    // stays whole.
    const QString detail = colon < 0 || reason.left(colon).contains(QLatin1Char(' ')) ? reason : reason.mid(colon + 2);
    return QStringLiteral("The %1 could not be removed for good: %2. It is back at the next start.").arg(what, detail);
}

} // namespace

QString projectRemovalUnsavedText(const QString &reason)
{
    return removalUnsavedText(QStringLiteral("project"), reason);
}

QString serverRemovalUnsavedText(const QString &reason)
{
    return removalUnsavedText(QStringLiteral("server"), reason);
}

} // namespace corvane

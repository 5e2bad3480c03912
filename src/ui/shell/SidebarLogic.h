#pragma once

#include "orchestrator/ServiceStatus.h"
#include "workflow/SandboxSettings.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace corvane {

// Every decision the sidebar makes, over plain facts read from the models, so that the widget
// only reads, calls these and draws.

// What the sidebar reads of one server's live connection.
struct ConnectionFacts
{
    enum class Status { failed, signedOut, connecting, connected };
    Status status = Status::signedOut;
    QString role;                 // empty while unknown
    QList<int> projectRunning;    // running count of each mirrored project, in the server's order
    QStringList addedFromApp;     // names of server projects this application added

    bool connected() const { return status == Status::connected; }
    bool adminConnected() const { return connected() && role == u"admin"; }
};

struct ServerFacts
{
    QUuid id;
    QString name;
    std::optional<ConnectionFacts> connection;
};

// What the sandbox badge reads of one local orchestrator.
struct LocalSandboxUse
{
    bool configLoaded = false;
    std::optional<SandboxProvider> configuredProvider;
    bool dockerEnabled = false;
    int running = 0;
};

// The configured provider, else docker when docker is enabled, else the host.
SandboxProvider effectiveSandboxProvider(std::optional<SandboxProvider> configured, bool dockerEnabled);

// Local and mirrored projects together.
int runningAgentTotal(const QList<int> &localRunning, const QList<ServerFacts> &servers);
// Managed containers plus agents of local projects running on Cloudflare.
int sandboxCount(int managedContainers, const QList<LocalSandboxUse> &local);
int serverRunningCount(const ServerFacts &server);

// The capsule text of a row's badge; empty (no capsule) below 1.
QString sidebarBadgeText(int badge);

// The servers offered under "Move to Server", in list order.
QList<ServerFacts> moveTargets(const QList<ServerFacts> &servers);

// One entry of a context menu.
struct MenuEntry
{
    enum class Action {
        separator, startStop, reveal, openTerminal, moveToServer, removeProject, signOut, removeServer,
        removeFromServer,
    };
    Action action = Action::separator;
    QString text;
    bool destructive = false;
    QUuid server;               // moveToServer: the target server
    QList<MenuEntry> submenu;   // "Move to Server" holds its servers here

    friend bool operator==(const MenuEntry &, const MenuEntry &) = default;
};

// The start/stop item's label; its action decides again by `isActive` when clicked.
QString startStopText(bool isActive);
QList<MenuEntry> projectMenu(bool hasOrchestrator, bool isActive, const QList<ServerFacts> &servers);
QList<MenuEntry> serverMenu(const ServerFacts &server);
// Empty unless the link reports admin rights.
QList<MenuEntry> serverProjectMenu(bool linkIsAdmin, bool isActive, const std::optional<ConnectionFacts> &connection,
                                   const QString &projectName);

// A project row's trailing mark: the running count with a pulsing mint dot, a status dot, or nothing.
struct StatusMark
{
    enum class Kind { none, running, status };
    Kind kind = Kind::none;
    int running = 0;
    QColor color;
    bool pulsing = false;
    qreal size = 0;
};
StatusMark projectStatusMark(bool hasOrchestrator, int running, const ServiceStatus &status);

// The footer's API address: a dashboard link or a status text.
struct FooterAddress
{
    bool isLink = false;
    QString label;
    QUrl url;
    QString toolTip;
    QColor dotColor;
};
// What an alert says when a removal from the sidebar could not be written to its file: the
// removal holds only until Plindor quits.
QString projectRemovalUnsavedText(const QString &reason);
QString serverRemovalUnsavedText(const QString &reason);

FooterAddress footerAddress(const std::optional<QString> &baseURL, std::optional<quint16> port,
                            const std::optional<QUrl> &dashboardURL, const std::optional<QString> &lastError);

} // namespace corvane

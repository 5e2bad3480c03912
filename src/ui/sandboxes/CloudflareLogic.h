#pragma once

#include "ui/shell/Components.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace corvane {

class Orchestrator;
class RunningEntry;

// One Cloudflare workspace as the cards list it. A local row carries its project's id, and
// actions on it find the project by that id: two projects may share a name.
struct CloudflareWorkspaceRow
{
    QString project;
    QString key;
    std::optional<QDateTime> modified;
    QUuid projectID; // null for a server's rows, which name their project only

    QString identity() const { return project + QLatin1Char('/') + key; }
    friend bool operator==(const CloudflareWorkspaceRow &, const CloudflareWorkspaceRow &) = default;
};

// The relay figures of the Cloudflare cards.
struct CloudflareRelayFigures
{
    bool connected = false;
    int routes = 0;
    int relayed = 0;
    QString hub;
    QString note;
};

// One agent running in Cloudflare with its project.
struct CloudflareAgentRow
{
    Orchestrator *orchestrator = nullptr;
    std::shared_ptr<RunningEntry> entry;
};

namespace Cloudflare {

PillSpec bridgePill(bool hasURL, std::optional<bool> health);
PillSpec relayPill(bool connected);
// The project names in order, ", " between them, or "none".
QString projectsLine(const QStringList &names);
// Where the bridge token is set, never the token itself.
QString tokenText(const QString &storedToken, const QMap<QString, QString> &globalEnvironment);
// The running entries of the projects, project by project, each project's by start time
// (equal times keep the map's order).
QList<CloudflareAgentRow> runningRows(const QList<Orchestrator *> &projects);
// A run of the row's project works on the row's workspace.
bool workspaceBusy(const CloudflareWorkspaceRow &row, const QList<CloudflareAgentRow> &running);
// The local projects whose loaded configuration puts agents in Cloudflare, in order.
QList<Orchestrator *> cloudflareProjects(const QList<Orchestrator *> &orchestrators);
// Where each project keeps its workspaces (on the GUI thread, from the projects' settings).
struct WorkspaceFolder
{
    QString project;
    QUuid projectID;
    QString root;
    friend bool operator==(const WorkspaceFolder &, const WorkspaceFolder &) = default;
};
QList<WorkspaceFolder> workspaceFolders(const QList<Orchestrator *> &projects);
// Their workspace folders, project by project, in the order the file system lists them; reads
// the disk, so off the GUI thread.
QList<CloudflareWorkspaceRow> listWorkspaces(const QList<WorkspaceFolder> &folders);
// The stop control of a mirrored server project needs a connection that may operate.
bool canStopRun(const Orchestrator *orchestrator);

} // namespace Cloudflare
} // namespace corvane

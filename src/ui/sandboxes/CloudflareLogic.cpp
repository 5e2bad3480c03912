/*
 * Supplies the decisions and lists behind the Cloudflare cards as free functions that keep no
 * state of their own. Some turn plain values into pill or line texts; others walk the
 * orchestrators to find Cloudflare projects, their running entries and their workspace roots. The
 * roots go on to listWorkspaces, which turns directories into rows, and workspaceBusy matches such
 * rows against the running entries.
 */
#include "ui/sandboxes/CloudflareLogic.h"

#include "model/SanitizedKey.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/RemoteProjectLink.h"
#include "orchestrator/RunningEntry.h"
#include "ui/shell/SidebarLogic.h"
#include "ui/shell/Theme.h"
#include "workspace/WorkspaceManager.h"

#include <algorithm>

namespace corvane::Cloudflare {

PillSpec bridgePill(bool hasURL, std::optional<bool> health)
{
    // An unset health fails this comparison just as false does. Below, the optional is tested for
    // holding a value: with a URL, unset gives "Checking…" and false gives "Unreachable".
    if (health == true)
        return {hasURL ? QStringLiteral("Reachable") : QStringLiteral("Not configured"), Theme::brandMint(), {}, true, {}};
    if (hasURL)
        return {health ? QStringLiteral("Unreachable") : QStringLiteral("Checking…"), Theme::brandCoral(), {}, false, {}};
    return {QStringLiteral("Not configured"), Theme::brandAmber(), {}, false, {}};
}

PillSpec relayPill(bool connected)
{
    if (connected)
        return {QStringLiteral("Connected"), Theme::brandMint(), {}, true, {}};
    return {QStringLiteral("Idle"), Theme::secondaryForeground(), {}, false, {}};
}

QString projectsLine(const QStringList &names)
{
    return names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "));
}

QString tokenText(const QString &storedToken, const QMap<QString, QString> &globalEnvironment)
{
    if (!storedToken.isEmpty())
        return QStringLiteral("set (Settings → Sandbox)");
    // A missing variable yields an empty string, so absent and empty both count as not set. A
    // stored token has already won above.
    if (!globalEnvironment.value(QStringLiteral("CORVANE_CLOUDFLARE_TOKEN")).isEmpty())
        return QStringLiteral("set (Settings → Environment)");
    return QStringLiteral("not set");
}

QList<CloudflareAgentRow> runningRows(const QList<Orchestrator *> &projects)
{
    QList<CloudflareAgentRow> rows;
    for (Orchestrator *orchestrator : projects) {
        QList<std::shared_ptr<RunningEntry>> entries = orchestrator->running().values();
        // Sorted within one project, so an older run of the second project still comes after the
        // runs of the first.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto &a, const auto &b) { return a->startedAt() < b->startedAt(); });
        for (const auto &entry : entries)
            rows.append({orchestrator, entry});
    }
    return rows;
}

bool workspaceBusy(const CloudflareWorkspaceRow &row, const QList<CloudflareAgentRow> &running)
{
    for (const CloudflareAgentRow &run : running) {
        const Project &project = run.orchestrator->project();
        // Names are compared only when the row has no project id; with an id, a project that
        // merely shares the name does not match.
        const bool sameProject = row.projectID.isNull() ? project.name == row.project : project.id == row.projectID;
        // The row's key is a directory name, so the issue identifier is sanitized before the two
        // are compared.
        if (sameProject && sanitizedKey(run.entry->issue().identifier) == row.key)
            return true;
    }
    return false;
}

QList<Orchestrator *> cloudflareProjects(const QList<Orchestrator *> &orchestrators)
{
    QList<Orchestrator *> projects;
    for (Orchestrator *orchestrator : orchestrators) {
        const ServiceConfig *config = orchestrator->config();
        // A project whose configuration is null is skipped, so the pointer is not followed.
        if (config && effectiveSandboxProvider(config->sandbox.provider, config->docker.enabled) == SandboxProvider::cloudflare)
            projects.append(orchestrator);
    }
    return projects;
}

QList<WorkspaceFolder> workspaceFolders(const QList<Orchestrator *> &projects)
{
    QList<WorkspaceFolder> folders;
    for (Orchestrator *orchestrator : projects) {
        // A project without a workspace root adds no folder.
        if (const std::optional<QString> root = orchestrator->workspaceRoot())
            folders.append({orchestrator->project().name, orchestrator->project().id, *root});
    }
    return folders;
}

QList<CloudflareWorkspaceRow> listWorkspaces(const QList<WorkspaceFolder> &folders)
{
    QList<CloudflareWorkspaceRow> rows;
    for (const WorkspaceFolder &folder : folders) {
        WorkspaceManager manager;
        manager.root = folder.root;
        for (const QFileInfo &directory : manager.workspaceDirectories()) {
            const QDateTime modified = directory.lastModified();
            // An invalid file time becomes an empty optional, which makes the workspace row hide
            // its time label.
            rows.append({folder.project, directory.fileName(), modified.isValid() ? std::optional(modified) : std::nullopt,
                         folder.projectID});
        }
    }
    return rows;
}

bool canStopRun(const Orchestrator *orchestrator)
{
    // A project without a remote link can be stopped directly; the link is consulted only when
    // there is one.
    return !orchestrator->remote || orchestrator->remote->canOperate();
}

} // namespace corvane::Cloudflare

/*
 * Turns an orchestrator's state into plain values that the workspaces view can draw.
 * workspacesFacts gathers what is known of the project, and workspaceActions derives a card's
 * buttons and labels from those facts alone. The other functions check a folder for files, match
 * workspace keys to issues through sanitizedKey, and word the notice for a workspace that was
 * kept. Nothing is stored between calls, so each answer is as fresh as its arguments.
 */
#include "ui/editor/WorkspacesLogic.h"

#include "model/SanitizedKey.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/RunningEntry.h"
#include "remote/RemoteProjectAdapter.h"
#include "workflow/ServiceConfig.h"

#include <QDir>

namespace corvane {

WorkspacesFacts workspacesFacts(const Orchestrator &orchestrator)
{
    WorkspacesFacts facts;
    facts.remote = orchestrator.remote != nullptr;
    // The cast gives null for a local project and for any other kind of link; both role flags then
    // stay false.
    if (const auto adapter = std::dynamic_pointer_cast<RemoteProjectAdapter>(orchestrator.remote)) {
        facts.isAdmin = adapter->isAdmin();
        facts.canOperate = adapter->isConnected() && adapter->canOperate();
    }
    if (const ServiceConfig *config = orchestrator.config()) {
        facts.hasConfig = true;
        facts.provider = config->sandbox.provider;
        // An empty root tells callers that there is no folder to open on this machine.
        if (!facts.remote)
            facts.root = config->workspaceRoot;
    }
    return facts;
}

WorkspaceActions workspaceActions(const WorkspacesFacts &facts, bool hasFiles, bool live)
{
    WorkspaceActions actions;
    const bool cloudflare = facts.hasConfig && facts.provider == SandboxProvider::cloudflare;
    // With root "/w", a folder with files gives A and one without gives B; an empty root gives C
    // whatever hasFiles says.
    if (!facts.root.isEmpty() && hasFiles) {
        actions.kind = WorkspaceActions::Case::A;
        actions.reveal = true;
        actions.terminal = true;
        actions.terminalTip = QStringLiteral("Shell in the task's sandbox");
        actions.editor = true;
    } else if (!facts.root.isEmpty()) {
        actions.kind = WorkspaceActions::Case::B;
        actions.terminal = true;
        actions.terminalTip = QStringLiteral("The files are in the Cloudflare sandbox: open a shell there");
        if (cloudflare) {
            actions.placeLabel = QStringLiteral("Files in Cloudflare");
            actions.placeSymbol = QStringLiteral("cloud.fill");
        }
    } else {
        actions.kind = WorkspaceActions::Case::C;
        actions.placeLabel = cloudflare ? QStringLiteral("Files in Cloudflare") : QStringLiteral("Files on the server");
        actions.placeSymbol = cloudflare ? QStringLiteral("cloud.fill") : QStringLiteral("server.rack");
        if (facts.remote && facts.canOperate) {
            actions.terminal = true;
            actions.terminalTip = QStringLiteral("Shell in the task's sandbox on the server: inspect, or take over");
        }
    }
    actions.remove = !facts.remote || facts.isAdmin;
    // A live workspace keeps its remove button visible but disabled.
    actions.removeEnabled = actions.remove && !live;
    return actions;
}

bool workspaceHasFiles(const QString &folder)
{
    // Hidden and System make dotfiles and broken links count as content too.
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries)
        if (entry != QLatin1String(".DS_Store"))
            return true;
    return false;
}

bool workspaceIsLive(const WorkspaceSummary &summary, const Orchestrator &orchestrator)
{
    if (summary.inUse)
        return true;
    for (const auto &entry : orchestrator.running())
        if (entry && sanitizedKey(entry->issue().identifier) == summary.key)
            return true;
    return false;
}

QString workspaceIdentifier(const QString &key, const Orchestrator &orchestrator)
{
    // Each candidate is sanitised and compared, since the key itself isn't converted back; running
    // issues win over board issues.
    for (const auto &entry : orchestrator.running())
        if (entry && sanitizedKey(entry->issue().identifier) == key)
            return entry->issue().identifier;
    for (const Issue &issue : orchestrator.boardIssues())
        if (sanitizedKey(issue.identifier) == key)
            return issue.identifier;
    return key;
}

QString keptNotice(const QString &key, bool remote, const std::optional<QString> &detail)
{
    // A blank detail counts as none. Key "A-1" with detail " disk full " gives "Kept A-1: disk
    // full".
    if (detail && !detail->trimmed().isEmpty())
        return QStringLiteral("Kept ") + key + QStringLiteral(": ") + detail->trimmed();
    return QStringLiteral("Kept ") + key + QStringLiteral(": its branch couldn't be saved to the project repo (see the ")
           + (remote ? QStringLiteral("server's log") : QStringLiteral("Activity log")) + QStringLiteral(").");
}

} // namespace corvane

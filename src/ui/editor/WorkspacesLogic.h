#pragma once

#include "orchestrator/WorkspaceSummary.h"
#include "workflow/SandboxSettings.h"

#include <QString>

#include <optional>

namespace corvane {

class Orchestrator;

// What the workspaces view needs of its project, read afresh on every redraw.
struct WorkspacesFacts
{
    bool remote = false;
    bool isAdmin = false;        // server projects: the signed-in role is admin
    bool canOperate = false;     // server projects: connected with a role that may operate
    bool hasConfig = false;
    std::optional<SandboxProvider> provider; // the configuration's `sandbox.provider`
    QString root;                // the workspace root; empty without one
};
WorkspacesFacts workspacesFacts(const Orchestrator &orchestrator);

// The action row of a card.
struct WorkspaceActions
{
    enum class Case { A, B, C };
    Case kind = Case::C;
    bool reveal = false;
    bool terminal = false;
    QString terminalTip;
    bool editor = false;
    std::optional<QString> placeLabel; // "Files in Cloudflare" or "Files on the server"
    QString placeSymbol;
    bool remove = false;
    bool removeEnabled = false;
};
// `hasFiles`: the workspace folder lists at least one entry other than ".DS_Store".
WorkspaceActions workspaceActions(const WorkspacesFacts &facts, bool hasFiles, bool live);

// The folder holds something other than ".DS_Store"; a folder that cannot be listed holds nothing.
bool workspaceHasFiles(const QString &folder);
// A running issue works there, by the summary or by a running issue's sanitised identifier.
bool workspaceIsLive(const WorkspaceSummary &summary, const Orchestrator &orchestrator);
// The issue identifier behind a workspace key: a running or board issue whose sanitised
// identifier is the key, else the key itself.
QString workspaceIdentifier(const QString &key, const Orchestrator &orchestrator);
// The notice after a removal that kept the workspace; `detail` says what failed when known.
QString keptNotice(const QString &key, bool remote, const std::optional<QString> &detail);

} // namespace corvane

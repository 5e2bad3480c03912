#pragma once

#include "logging/LogLevel.h"
#include "model/Issue.h"
#include "platform/Result.h"
#include "process/ShellResult.h"
#include "workflow/ServiceConfig.h"
#include "workspace/Workspace.h"
#include "workspace/WorkspaceError.h"

#include <QFileInfo>
#include <QList>
#include <QMap>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class WorkspaceDelivery;
class WorkspaceSandboxTarget;
struct SandboxAttachment; // a Docker sandbox's place on the egress network; opaque here

// The shared `docker run` arguments of sandbox containers (hardening, limits, fixed variables,
// network) for a configuration, the run's attachment (may be null) and whether a container
// without an attachment gets no network at all.
using SandboxRunArguments =
    std::function<QStringList(const ServiceConfig &config, const SandboxAttachment *attachment,
                              bool offlineWithoutAttachment)>;

// A Docker container request for a script: the configuration the container is built from, and
// whether a verification check may reach the network.
struct HookSandboxRequest
{
    ServiceConfig config;
    bool network = false;
};

// Everything workspace work needs for one project: the root under which every issue gets its
// own directory, the lifecycle hooks and what they run with, git delivery, and where scripts
// run (host, a throwaway Docker container, or the task's remote sandbox). A plain value built
// afresh from the configuration whenever needed; every operation works on its own copy, so a
// caller need not keep the manager alive while awaiting one.
struct WorkspaceManager
{
    using LogFunction = std::function<void(LogLevel, const QString &)>;

    QString root;
    // The built-in workspace folder when the root lies in it (no root configured): before a
    // workspace is made, it and each folder below it down to the root are made private to
    // this user, and a link or another user's folder in their place is refused.
    std::optional<QString> privateFolder;
    ServiceConfig::Hooks hooks;
    QString workflowDirectory;
    QMap<QString, QString> environment; // complete child environment of hooks (PATH included)
    std::shared_ptr<const WorkspaceDelivery> git;
    std::optional<ServiceConfig> hookSandbox; // set when hooks run in a Docker container
    std::shared_ptr<const SandboxAttachment> sandbox;
    std::shared_ptr<const WorkspaceSandboxTarget> cloudflare;
    LogFunction log; // callable from any thread
    // Builds the hardening arguments of hook and check containers; without it no container
    // is started (a script asked to run in one fails instead).
    SandboxRunArguments sandboxRunArguments;

    // --- Workspaces ---

    // The issue's directory under the root (which is made first, privately below
    // `privateFolder`), created when missing and filled when new (by the after_create hook,
    // else by git delivery). Fails with outsideRoot, notADirectory, creationFailed or hookFailed.
    QCoro::Task<Result<Workspace, WorkspaceError>> createWorkspace(Issue issue) const;

    // Before an attempt: the before_run hook when there is one, else a refresh of the base by
    // git delivery. Fails only with hookFailed("before_run").
    QCoro::Task<Result<void, WorkspaceError>> beforeRun(Workspace workspace, Issue issue) const;
    // After an attempt: the after_run hook, unless the directory is gone. Never fails.
    QCoro::Task<> afterRun(Workspace workspace, Issue issue) const;

    // Saves the task branch, runs before_remove, deletes the remote sandbox and the directory.
    // True when the directory is gone; false when refused, kept because its commits would be
    // lost (unless `force`), or when the deletion failed.
    QCoro::Task<bool> removeWorkspace(QString identifier, std::optional<Issue> issue, bool force) const;

    // --- Scripts ---

    // Runs one hook or verification check (`check` names it) for the workspace and logs its
    // start and outcome. Placement: the remote sandbox when there is a target, else a Docker
    // container when `sandbox` is given, else the host. Never fails: every problem is a result.
    QCoro::Task<ShellResult> runHook(QString hook, QString script, Workspace workspace, std::optional<Issue> issue,
                                     qint64 timeoutMs, std::optional<HookSandboxRequest> sandbox,
                                     std::optional<QString> check) const;

    // The environment a script gets before placement: `environment` with the RODUVIZE_
    // variables of the workspace, the hook and the issue set over it.
    QMap<QString, QString> scriptEnvironment(const QString &hook, const Workspace &workspace,
                                             const std::optional<Issue> &issue,
                                             const std::optional<QString> &check) const;

    // --- Paths ---

    // The directory of a workspace key: the root with the key appended, "." and ".." folded.
    QString workspacePath(const QString &key) const;
    // The candidate's canonical path must lie strictly inside the canonical root.
    Result<void, WorkspaceError> ensureInsideRoot(const QString &candidate) const;
    // The visible directories directly under the root (not links), in listing order; empty
    // when the root cannot be listed.
    QList<QFileInfo> workspaceDirectories() const;
    static QList<QFileInfo> workspaceDirectoriesIn(const QString &root);

    // The request lifecycle hooks run with: `hookSandbox` without network.
    std::optional<HookSandboxRequest> hookPlacement() const;
};

// True when the directory holds no ".git" entry of any kind and nothing but ".corvane" and
// ".DS_Store"; false when it cannot be listed.
bool isUnpopulatedWorkspace(const QString &directory);

} // namespace corvane

#pragma once

#include "git/GitDelivery.h"
#include "git/SandboxTarget.h"
#include "logging/LogLevel.h"
#include "model/Issue.h"
#include "platform/Result.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace corvane {

// What workspace work asks of a project's git delivery: filling a new workspace, refreshing
// its base, saving its task branch before removal, and asking a remote sandbox whether it
// holds the checkout. GitWorkspaceDelivery serves it with the project's GitDelivery.
class WorkspaceDelivery
{
public:
    // Whether a task's remote sandbox holds a repository at /workspace.
    using SandboxProbe = SandboxRepositoryState;

    virtual ~WorkspaceDelivery() = default;

    // `manage_workspace`: delivery clones new workspaces and refreshes their base.
    virtual bool managesWorkspace() const = 0;
    // `save`: the task branch is saved into the project repository before removal.
    virtual bool savesBranch() const = 0;

    // Fills the new workspace; the error is the message to show.
    virtual QCoro::Task<Result<void, QString>> createTaskWorkspace(QString workspace, Issue issue) const = 0;
    // Never fails the caller; reports through its own log.
    virtual QCoro::Task<> refreshBase(QString workspace, Issue issue) const = 0;
    // Never fails: a failure is the `failed` outcome.
    virtual QCoro::Task<GitDelivery::SaveOutcome> saveTaskBranch(QString workspace, std::optional<Issue> issue) const = 0;
    // Asks the task's remote sandbox (named by the workspace key) about its repository.
    virtual QCoro::Task<SandboxProbe> probeSandboxRepository(QString workspaceKey) const = 0;

    // Delivery's own log, where the save line of a removal goes.
    virtual void log(LogLevel level, const QString &message) const = 0;
};

} // namespace corvane

#pragma once

#include "model/DateCoding.h"
#include "model/JSONValue.h"
#include "platform/Result.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace corvane {

struct WorkspaceManager;

// One folder under a project's workspace root, as the workspaces list shows it before the
// user removes one.
struct WorkspaceSummary
{
    QString key;                       // the folder's name
    std::optional<QDateTime> modified; // absent when unreadable
    std::optional<QString> branch;     // absent for a detached or unreadable HEAD
    std::optional<bool> saved;         // the project's branch of that name is at the same commit
    bool inUse = false;                // a running issue works in this folder

    // {"key", "modified", "branch", "saved", "in_use"}; absent fields are left out.
    JSONValue toJson(DateCoding dates = DateCoding::ISO8601) const;
    // Needs "key" and "in_use"; other keys are ignored.
    static Result<WorkspaceSummary, QString> fromJson(const JSONValue &json, DateCoding dates = DateCoding::ISO8601);

    friend bool operator==(const WorkspaceSummary &, const WorkspaceSummary &) = default;
};

size_t qHash(const WorkspaceSummary &summary, size_t seed = 0) noexcept;

// Newest first; undated summaries after every dated one; equal dates keep their order.
void sortWorkspaceSummaries(QList<WorkspaceSummary> &summaries);

// The summaries of the folders under the manager's root, newest first. `repoPath` is the
// project repository the workspaces' branches are compared with; `keysInUse` gives the
// workspace keys of the running issues at the moment it is called. Never fails.
QCoro::Task<QList<WorkspaceSummary>> localWorkspaceSummaries(WorkspaceManager manager, QString repoPath,
                                                             std::function<QSet<QString>()> keysInUse);

} // namespace corvane

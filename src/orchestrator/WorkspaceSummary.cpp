/*
 * Lists the folders under a workspace root with their time, branch and whether the project
 * repository has that branch at the same commit, and converts such summaries to and from JSON. For
 * each folder the listing finds the checked-out branch and its commit in the workspace, then asks
 * git for the same ref in the project repository and compares the two ids. What cannot be
 * determined stays an absent optional, which the JSON leaves out and the hash keeps apart from a
 * default value.
 */
#include "orchestrator/WorkspaceSummary.h"

#include "git/GitRepositoryFiles.h"
#include "model/Text.h"
#include "process/Run.h"
#include "workspace/WorkspaceManager.h"

#include <QFileInfo>

#include <algorithm>

namespace corvane {

JSONValue WorkspaceSummary::toJson(DateCoding dates) const
{
    JSONValue::Object object;
    object.emplace(QStringLiteral("key"), key);
    if (modified)
        object.emplace(QStringLiteral("modified"), encodeDate(*modified, dates));
    if (branch)
        object.emplace(QStringLiteral("branch"), *branch);
    if (saved)
        object.emplace(QStringLiteral("saved"), *saved);
    object.emplace(QStringLiteral("in_use"), inUse);
    return JSONValue(std::move(object));
}

Result<WorkspaceSummary, QString> WorkspaceSummary::fromJson(const JSONValue &json, DateCoding dates)
{
    if (!json.isObject())
        return QStringLiteral("workspace summary: not an object");
    WorkspaceSummary summary;
    const auto key = json.lookup(QStringLiteral("key"));
    if (!key || !key->isString())
        return QStringLiteral("workspace summary: \"key\" is missing or not a string");
    summary.key = key->toString();
    const auto inUse = json.lookup(QStringLiteral("in_use"));
    if (!inUse || !inUse->isBool())
        return QStringLiteral("workspace summary: \"in_use\" is missing or not a boolean");
    summary.inUse = inUse->toBool();
    // Null counts as absent here and for the two optional fields below, while a value of the wrong
    // type fails the whole summary instead of being dropped.
    if (const auto modified = json.lookup(QStringLiteral("modified")); modified && !modified->isNull()) {
        summary.modified = decodeDate(*modified, dates);
        if (!summary.modified)
            return QStringLiteral("workspace summary: \"modified\" is not a date");
    }
    if (const auto branch = json.lookup(QStringLiteral("branch")); branch && !branch->isNull()) {
        if (!branch->isString())
            return QStringLiteral("workspace summary: \"branch\" is not a string");
        summary.branch = branch->toString();
    }
    if (const auto saved = json.lookup(QStringLiteral("saved")); saved && !saved->isNull()) {
        if (!saved->isBool())
            return QStringLiteral("workspace summary: \"saved\" is not a boolean");
        summary.saved = saved->toBool();
    }
    return summary;
}

size_t qHash(const WorkspaceSummary &summary, size_t seed) noexcept
{
    return qHashMulti(seed, summary.key, summary.modified.value_or(QDateTime()), summary.modified.has_value(),
                      summary.branch.value_or(QString()), summary.branch.has_value(), summary.saved.value_or(false),
                      summary.saved.has_value(), summary.inUse);
}

void sortWorkspaceSummaries(QList<WorkspaceSummary> &summaries)
{
    std::stable_sort(summaries.begin(), summaries.end(), [](const WorkspaceSummary &a, const WorkspaceSummary &b) {
        // An undated summary never goes before another, not even an undated one, which keeps the
        // ordering strict as std::stable_sort needs. Undated, 10:00, 12:00 becomes 12:00, 10:00,
        // undated.
        if (!a.modified)
            return false;
        return !b.modified || *a.modified > *b.modified;
    });
}

// The parameters are taken by value because the coroutine still uses them after a co_await, when a
// caller's temporaries may be gone.
QCoro::Task<QList<WorkspaceSummary>> localWorkspaceSummaries(WorkspaceManager manager, QString repoPath,
                                                             std::function<QSet<QString>()> keysInUse)
{
    QList<WorkspaceSummary> summaries;
    for (const QFileInfo &folder : manager.workspaceDirectories()) {
        WorkspaceSummary summary;
        summary.key = folder.fileName();
        const QDateTime modified = folder.lastModified();
        if (modified.isValid())
            summary.modified = modified.toUTC();
        // Asked again for each folder, since issues may start or end while an earlier folder's git
        // command is awaited. Without a function no folder counts as in use.
        summary.inUse = keysInUse && keysInUse().contains(summary.key);
        const QString path = folder.absoluteFilePath();
        summary.branch = readHeadBranch(path);
        if (summary.branch) {
            const QString ref = QStringLiteral("refs/heads/") + *summary.branch;
            if (const auto commit = readRefCommit(path, ref)) {
                auto task = run(QStringLiteral("/usr/bin/env"),
                                {QStringLiteral("git"), QStringLiteral("-C"), repoPath, QStringLiteral("rev-parse"),
                                 QStringLiteral("--verify"), QStringLiteral("--quiet"), ref},
                                std::nullopt, std::nullopt, std::nullopt, 5000);
                const ShellResult result = co_await task;
                // When the project has no such branch, git prints nothing and `saved` becomes
                // false. It stays absent only when the workspace's own branch or commit could not
                // be read.
                summary.saved = text::trimmed(result.stdout) == *commit;
            }
        }
        summaries.append(summary);
    }
    sortWorkspaceSummaries(summaries);
    co_return summaries;
}

} // namespace corvane

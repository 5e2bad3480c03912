#pragma once

#include "git/GitDeliveryError.h"
#include "platform/Result.h"
#include "workflow/RefNames.h"

#include <QSet>
#include <QString>
#include <QStringView>

#include <optional>

namespace corvane {

class Clock;
struct Issue;

// Task-branch naming and the guard that keeps task branches off a project's long-lived
// branches. The ref-name shape checks (isSafeRefName, isFullCommitID) come with RefNames.h.

// Not empty, at most 100 characters, no leading "-", only ASCII letters, digits, ".", "_", "-".
bool isSafeRemoteName(QStringView name);

// main, master, develop, development, trunk, production, prod, staging, release, head.
const QSet<QString> &protectedBranchNames();

// The issue's own branch name (trimmed) when it has a non-blank one, else "roduvize/" and the
// workspace key in lower case. Not checked here: pass it through checkTaskBranch.
QString taskBranchName(const Issue *issue, const QString &workspaceKey);

// Protected names, the base itself and release/ or hotfix/ branches, ignoring letter case.
bool isProtectedBranch(const QString &name, const std::optional<QString> &base);

// The name unchanged, or unsafeBranch (tested first) or protectedBranch.
Result<QString, GitDeliveryError> checkTaskBranch(const QString &name, const std::optional<QString> &base);

// The clock's current time in UTC as yyyyMMdd-HHmmss; names kept copies of diverged branches.
QString saveStamp(const Clock &clock);

} // namespace corvane

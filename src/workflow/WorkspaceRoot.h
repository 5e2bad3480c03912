#pragma once

#include "platform/Result.h"

#include <QString>

namespace corvane::WorkspaceRoot {

// The built-in folder for per-issue workspaces: "roduvize_workspaces" in this user's own
// temporary directory ($TMPDIR when set), else under the user's cache directory. Never the
// shared system temporary directory, where another local user could create it first.
QString defaultPath();

// Makes `path` a private folder of this user: creates it (and its parents) with mode 0700,
// removes group and other access from an existing one, and refuses a symbolic link, a
// non-folder or a folder that belongs to someone else. The error text says which.
Result<void, QString> preparePrivate(const QString &path);

} // namespace corvane::WorkspaceRoot

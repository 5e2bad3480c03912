#pragma once

#include "git/GitDeliveryError.h"
#include "platform/Result.h"

#include <QString>

#include <optional>
#include <sys/types.h>

namespace corvane {

// Reading and filling a workspace repository that an agent has had in its hands, without running
// git in it: its .git directory is checked to be ordinary and self-contained before any file is
// read, no read follows a link or leaves the directory it belongs to, and writes go below its
// .git directory one descriptor at a time, never through a link.

// The file-type bits (S_IFMT part of the mode) of `path` as lstat sees it; absent when missing.
std::optional<mode_t> fileTypeBits(const QString &path);

// The workspace's .git directory, or unsafeWorkspace naming the first rule it breaks.
Result<QString, GitDeliveryError> safeGitDirectory(const QString &workspace);

// At most 1 MiB of a regular file (not a link) whose canonical path lies below `root`, as UTF-8
// text. Absent when refused, unopenable or not valid UTF-8; empty when reading failed.
std::optional<QString> readSmallFile(const QString &file, const QString &root);

// The branch the workspace's HEAD names, when it names a safe branch name.
std::optional<QString> readHeadBranch(const QString &workspace);

// The full commit id a ref ("refs/...") names in the workspace: the loose ref file when there
// is one, else packed-refs.
std::optional<QString> readRefCommit(const QString &workspace, const QString &refName);

// The number of objects a pack file's header announces; absent when it is no pack.
std::optional<quint32> packObjectCount(const QString &packFile);

// Copies a pack that git made (`packFile`, ending in .pack, with its .idx and, when present,
// .rev beside it) into the workspace's .git/objects/pack as pack-<hash>, the index last so
// that git sees the pack only once it is whole. The error says what could not be written.
Result<void, QString> installPack(const QString &workspace, const QString &packFile, const QString &hash);

// Points the loose ref `refName` ("refs/...", a safe name) of the workspace at `commit`,
// under git's own lock file name, making the folders it needs.
Result<void, QString> writeLooseRef(const QString &workspace, const QString &refName, const QString &commit);

} // namespace corvane

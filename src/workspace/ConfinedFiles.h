#pragma once

#include "platform/Result.h"
#include "git/FileHandle.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace corvane {

// File access inside directory trees that an agent controls. Below the given root no symbolic
// link is followed: every step is taken relative to the descriptor of the directory before
// it, so an agent that swaps a directory for a link mid-way cannot redirect the access. The
// root itself is the application's own choice and may be reached through links.
// Nothing here logs or says why it refused: a refusal is the empty result.

// A regular file found in a directory.
struct ConfinedFile
{
    QString name;
    qint64 size = 0;
    QDateTime modified; // whole seconds, UTC

    friend bool operator==(const ConfinedFile &, const ConfinedFile &) = default;
};

// The directory `relativePath` below `root` ("a//b/" is a/b; a leading "/" stays below the
// root; an empty path is the root). A "." or ".." piece, a link, a file or a missing piece
// (unless `create`, which makes it with mode 0700) gives nothing.
std::optional<FileHandle> openDirectoryConfined(const QString &relativePath, const QString &root, bool create);

// A new, empty file at `relativePath` below `root` (mode 0600 less the umask), its folders
// created as by openDirectoryConfined. An existing file, link or FIFO of that name is removed
// first; a directory of that name gives nothing. The file comes back open for appending, so
// the caller writes through this descriptor and never looks the path up again.
std::optional<FileHandle> writeNewFileConfined(const QString &relativePath, const QString &root);

// The existing directory's `relativePath` file opened for appending (created with mode 0644
// when missing). Every piece of the path is confined as in openDirectoryConfined; a link, a
// FIFO or anything but a regular file gives nothing.
std::optional<FileHandle> openLogFileForAppend(const QString &relativePath, const QString &root);

// The regular files directly in the directory, dot-files included, in directory order;
// links, directories, devices and FIFOs are left out. The descriptor stays open.
QList<ConfinedFile> listRegularFilesConfined(int directory);

// The bytes of the regular file `name` in the directory when its size is at most `limit`.
// A name holding "/", a link, a FIFO, a larger file or a short read gives nothing.
std::optional<QByteArray> readFileConfined(const QString &name, int directory, qint64 limit);

// Deletes the entry at `path` with everything below it, however deep: a few descriptors are
// open at any time, not one per level. A link anywhere, `path` included, is deleted as a link
// and never followed. Entries that vanish meanwhile count as deleted. The error names the
// entry that could not be deleted and why.
Result<void, QString> removeTree(const QString &path);

} // namespace corvane

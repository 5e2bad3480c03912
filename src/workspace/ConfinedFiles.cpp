#include "workspace/ConfinedFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

QStringList pathPieces(const QString &relativePath)
{
    return relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

bool isDotPiece(const QString &piece)
{
    return piece == QLatin1String(".") || piece == QLatin1String("..");
}

// The parent directory of the last piece, and that piece; nothing for an empty path or a
// last piece "." or "..".
std::optional<std::pair<FileHandle, QByteArray>> openParentConfined(const QString &relativePath,
                                                                     const QString &root, bool create)
{
    QStringList pieces = pathPieces(relativePath);
    if (pieces.isEmpty() || isDotPiece(pieces.last()))
        return std::nullopt;
    const QByteArray name = QFile::encodeName(pieces.takeLast());
    std::optional<FileHandle> parent = openDirectoryConfined(pieces.join(QLatin1Char('/')), root, create);
    if (!parent)
        return std::nullopt;
    return std::pair{std::move(*parent), name};
}

bool isRegularFile(int descriptor)
{
    struct stat status;
    return ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

QString systemError(const QString &path, int error)
{
    return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

// The names in the directory, "." and ".." left out, in directory order; nothing when it cannot
// be read. The listing works on a duplicate, so the directory's own descriptor stays open; the
// duplicate shares its read position, so the listing rewinds to the beginning first.
std::optional<QList<QByteArray>> directoryNames(int directory)
{
    const int duplicate = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0)
        return std::nullopt;
    DIR *stream = ::fdopendir(duplicate);
    if (!stream) {
        ::close(duplicate);
        return std::nullopt;
    }
    ::rewinddir(stream);
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(stream)) {
        if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0)
            names.append(QByteArray(entry->d_name));
    }
    ::closedir(stream);
    return names;
}

// One directory on the way down from the tree's top: its name in its parent, its identity,
// and the entries still to delete in it.
struct RemovalLevel
{
    QByteArray name;
    dev_t device = 0;
    ino_t inode = 0;
    QList<QByteArray> pending;
    bool rescanned = false; // pending came from a listing made after the first one ran out
};

// Deletes the directory `name` of `parent` with all below it, depth first, holding only the
// descriptor of the directory it is in: a tree an agent made deeper than the descriptor limit
// is deleted too. It climbs back through "..", checking that it reaches the very directory it
// came from, so a directory moved away meanwhile stops the removal instead of leading it
// elsewhere; it goes down only through openat without following links.
Result<void, QString> removeDirectoryAt(int parent, const QByteArray &name, const QString &shown)
{
    QList<RemovalLevel> levels;
    // The path of `entry` in the current directory for messages; the top's own is `shown`.
    const auto where = [&](const QByteArray &entry) {
        if (levels.isEmpty())
            return shown;
        QString path = shown;
        for (qsizetype i = 1; i < levels.size(); ++i)
            path += QLatin1Char('/') + QFile::decodeName(levels.at(i).name);
        return entry.isEmpty() ? path : path + QLatin1Char('/') + QFile::decodeName(entry);
    };
    // The error of the last call, for `entry` of the current directory (itself when empty).
    const auto failed = [&](const QByteArray &entry) {
        const int error = errno;
        return systemError(where(entry), error);
    };
    // Enters the directory `entry` of `from` (the top when `from` is the parent); false when it
    // vanished meanwhile.
    const auto enter = [&](int from, const QByteArray &entry, FileHandle &current) -> Result<bool, QString> {
        FileHandle next(::openat(from, entry.constData(), directoryFlags));
        struct stat status;
        if (!next.isOpen() || ::fstat(next.descriptor(), &status) != 0) {
            if (errno == ENOENT)
                return false;
            return failed(entry);
        }
        const auto names = directoryNames(next.descriptor());
        if (!names)
            return failed(entry);
        levels.append(RemovalLevel{entry, status.st_dev, status.st_ino, *names, false});
        current = std::move(next);
        return true;
    };

    FileHandle current;
    const auto entered = enter(parent, name, current);
    if (!entered)
        return entered.error();
    if (!*entered)
        return {};

    while (!levels.isEmpty()) {
        RemovalLevel &level = levels.last();
        if (!level.pending.isEmpty()) {
            const QByteArray entry = level.pending.takeFirst();
            struct stat status;
            if (::fstatat(current.descriptor(), entry.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT)
                    continue;
                return failed(entry);
            }
            if (!S_ISDIR(status.st_mode)) {
                if (::unlinkat(current.descriptor(), entry.constData(), 0) != 0 && errno != ENOENT)
                    return failed(entry);
                continue;
            }
            // An empty directory goes at once; any other is entered.
            if (::unlinkat(current.descriptor(), entry.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT)
                continue;
            if (errno != ENOTEMPTY && errno != EEXIST)
                return failed(entry);
            const auto descended = enter(current.descriptor(), entry, current);
            if (!descended)
                return descended.error();
            continue;
        }
        // Entries made while the first listing was worked through get one more pass.
        if (!level.rescanned) {
            level.rescanned = true;
            if (const auto names = directoryNames(current.descriptor()); names && !names->isEmpty()) {
                level.pending = *names;
                continue;
            }
        }

        const RemovalLevel done = levels.takeLast();
        int above = parent;
        FileHandle up;
        if (!levels.isEmpty()) {
            up = FileHandle(::openat(current.descriptor(), "..", directoryFlags));
            struct stat status;
            if (!up.isOpen() || ::fstat(up.descriptor(), &status) != 0)
                return failed(QByteArray());
            if (status.st_dev != levels.last().device || status.st_ino != levels.last().inode)
                return where(QByteArray()) + QStringLiteral(": moved during the removal");
            above = up.descriptor();
        }
        current = std::move(up);
        if (::unlinkat(above, done.name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            return failed(done.name);
    }
    return {};
}

// Removes `name` in the directory `parent` (shown as `shown` in errors) and all below it.
Result<void, QString> removeEntryAt(int parent, const QByteArray &name, const QString &shown)
{
    struct stat status;
    if (::fstatat(parent, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Result<void, QString>() : systemError(shown, errno);
    if (S_ISDIR(status.st_mode))
        return removeDirectoryAt(parent, name, shown);
    if (::unlinkat(parent, name.constData(), 0) != 0 && errno != ENOENT)
        return systemError(shown, errno);
    return {};
}

} // namespace

Result<void, QString> removeTree(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    const QFileInfo info(clean);
    const QString name = info.fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return clean + QStringLiteral(": not a removable entry");
    const FileHandle parent(::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.isOpen())
        return systemError(info.path(), errno);
    return removeEntryAt(parent.descriptor(), QFile::encodeName(name), clean);
}

std::optional<FileHandle> openDirectoryConfined(const QString &relativePath, const QString &root, bool create)
{
    const QStringList pieces = pathPieces(relativePath);
    for (const QString &piece : pieces) {
        if (isDotPiece(piece))
            return std::nullopt;
    }
    FileHandle current(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current.isOpen())
        return std::nullopt;
    for (const QString &piece : pieces) {
        const QByteArray name = QFile::encodeName(piece);
        int next = ::openat(current.descriptor(), name.constData(), directoryFlags);
        if (next < 0 && errno == ENOENT && create) {
            ::mkdirat(current.descriptor(), name.constData(), 0700);
            next = ::openat(current.descriptor(), name.constData(), directoryFlags);
        }
        if (next < 0)
            return std::nullopt;
        current = FileHandle(next);
    }
    return current;
}

std::optional<FileHandle> writeNewFileConfined(const QString &relativePath, const QString &root)
{
    auto parent = openParentConfined(relativePath, root, true);
    if (!parent)
        return std::nullopt;
    const auto &[directory, name] = *parent;

    struct stat status;
    if (::fstatat(directory.descriptor(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(status.st_mode))
            return std::nullopt;
        if (::unlinkat(directory.descriptor(), name.constData(), 0) != 0)
            return std::nullopt;
    }
    // O_EXCL with O_NOFOLLOW: whatever appeared there in the meantime makes this fail.
    FileHandle file(::openat(directory.descriptor(), name.constData(),
                             O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.isOpen())
        return std::nullopt;
    return file;
}

std::optional<FileHandle> openLogFileForAppend(const QString &relativePath, const QString &root)
{
    auto parent = openParentConfined(relativePath, root, false);
    if (!parent)
        return std::nullopt;
    const auto &[directory, name] = *parent;
    // O_NONBLOCK: opening a FIFO for writing would otherwise wait for a reader forever.
    FileHandle file(::openat(directory.descriptor(), name.constData(),
                             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (!file.isOpen() || !isRegularFile(file.descriptor()))
        return std::nullopt;
    const int flags = ::fcntl(file.descriptor(), F_GETFL);
    if (flags >= 0)
        ::fcntl(file.descriptor(), F_SETFL, flags & ~O_NONBLOCK);
    return file;
}

QList<ConfinedFile> listRegularFilesConfined(int directory)
{
    QList<ConfinedFile> files;
    for (const QByteArray &name : directoryNames(directory).value_or(QList<QByteArray>())) {
        struct stat status;
        if (::fstatat(directory, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
            continue;
        files.append({QFile::decodeName(name), qint64(status.st_size),
                      QDateTime::fromSecsSinceEpoch(status.st_mtim.tv_sec, Qt::UTC)});
    }
    return files;
}

std::optional<QByteArray> readFileConfined(const QString &name, int directory, qint64 limit)
{
    if (name.contains(QLatin1Char('/')))
        return std::nullopt;
    // O_NONBLOCK keeps a FIFO from holding up the open; it is refused below.
    FileHandle file(::openat(directory, QFile::encodeName(name).constData(),
                             O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!file.isOpen())
        return std::nullopt;
    struct stat status;
    if (::fstat(file.descriptor(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > limit)
        return std::nullopt;

    QByteArray bytes(qsizetype(status.st_size), Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(file.descriptor(), bytes.data() + filled, size_t(bytes.size() - filled));
        if (got <= 0)
            break;
        filled += got;
    }
    if (filled < bytes.size())
        return std::nullopt;
    return bytes;
}

} // namespace corvane

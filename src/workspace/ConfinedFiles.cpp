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

// Deeper trees than this are refused rather than walked: each level holds a descriptor.
constexpr int maximumRemovalDepth = 2048;

QString systemError(const QString &path, int error)
{
    return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

// Removes `name` in the directory `parent` (shown as `shown` in errors) and all below it.
Result<void, QString> removeEntryAt(int parent, const QByteArray &name, const QString &shown, int depth)
{
    struct stat status;
    if (::fstatat(parent, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Result<void, QString>() : systemError(shown, errno);

    if (S_ISDIR(status.st_mode)) {
        if (depth >= maximumRemovalDepth)
            return shown + QStringLiteral(": too deeply nested");
        const int descriptor = ::openat(parent, name.constData(), directoryFlags);
        if (descriptor < 0)
            return errno == ENOENT ? Result<void, QString>() : systemError(shown, errno);
        DIR *stream = ::fdopendir(descriptor);
        if (!stream) {
            const int error = errno;
            ::close(descriptor);
            return systemError(shown, error);
        }
        QList<QByteArray> names;
        while (const dirent *entry = ::readdir(stream)) {
            if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0)
                names.append(QByteArray(entry->d_name));
        }
        Result<void, QString> result;
        for (const QByteArray &child : std::as_const(names)) {
            result = removeEntryAt(::dirfd(stream), child, shown + QLatin1Char('/') + QFile::decodeName(child), depth + 1);
            if (!result)
                break;
        }
        ::closedir(stream);
        if (!result)
            return result;
    }
    const int flags = S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0;
    if (::unlinkat(parent, name.constData(), flags) != 0 && errno != ENOENT)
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
    return removeEntryAt(parent.descriptor(), QFile::encodeName(name), clean, 0);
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
    const int duplicate = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0)
        return files;
    DIR *stream = ::fdopendir(duplicate);
    if (!stream) {
        ::close(duplicate);
        return files;
    }
    // The duplicate shares the caller's read position: start from the beginning.
    ::rewinddir(stream);
    while (const dirent *entry = ::readdir(stream)) {
        const char *name = entry->d_name;
        if (qstrcmp(name, ".") == 0 || qstrcmp(name, "..") == 0)
            continue;
        struct stat status;
        if (::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
            continue;
        files.append({QFile::decodeName(name), qint64(status.st_size),
                      QDateTime::fromSecsSinceEpoch(status.st_mtim.tv_sec, Qt::UTC)});
    }
    ::closedir(stream);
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

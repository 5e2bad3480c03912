#include "model/StoreFile.h"

#include <QFile>
#include <QDateTime>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace corvane {

namespace {

StoreFileError failure(StoreFileError::Kind kind, QString message)
{
    return StoreFileError{kind, std::move(message)};
}

StoreFileError systemFailure(int error)
{
    return failure(error == ENOENT ? StoreFileError::Kind::Missing : StoreFileError::Kind::Unreadable,
                   QString::fromStdString(std::generic_category().message(error)));
}

StoreFileError tooLarge(const StoreFileRead &how)
{
    return failure(StoreFileError::Kind::TooLarge,
                   QStringLiteral("the %1 file is larger than %2 MiB").arg(how.what).arg(how.maxBytes / (1024 * 1024)));
}

StoreFileError notRegular(const StoreFileRead &how)
{
    return failure(StoreFileError::Kind::NotRegularFile, QStringLiteral("the %1 path is not a regular file").arg(how.what));
}

StoreFileError linkRefused(const StoreFileRead &how)
{
    return failure(StoreFileError::Kind::SymbolicLink,
                   QStringLiteral("the %1 path is a symbolic link, not a regular file").arg(how.what));
}

bool writeWhole(int fd, QByteArrayView bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += wrote;
    }
    return true;
}

// Where a write to `path` goes: `path` itself when nothing or a regular file stands there, the
// file a link leads to when links are followed; an error for anything else. `existing` tells
// whether a file is there, with its mode.
Result<QByteArray, StoreFileError> writeTarget(const QString &path, const StoreFileRead &how, std::optional<mode_t> &existing)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info;
    existing.reset();
    if (::lstat(name.constData(), &info) != 0) {
        if (errno == ENOENT)
            return name;
        return systemFailure(errno);
    }
    if (S_ISLNK(info.st_mode)) {
        if (!how.followLinks)
            return linkRefused(how);
        if (::stat(name.constData(), &info) != 0) {
            if (errno == ENOENT)
                return failure(StoreFileError::Kind::Unreadable,
                               QStringLiteral("the %1 path is a symbolic link to nothing").arg(how.what));
            return systemFailure(errno);
        }
        if (!S_ISREG(info.st_mode))
            return notRegular(how);
        // The file is replaced in its own folder: a rename there keeps the link intact.
        char resolved[PATH_MAX];
        if (!::realpath(name.constData(), resolved))
            return systemFailure(errno);
        existing = info.st_mode & 07777;
        return QByteArray(resolved);
    }
    if (!S_ISREG(info.st_mode))
        return notRegular(how);
    existing = info.st_mode & 07777;
    return name;
}

} // namespace

StoreFileStamp storeFileStamp(const struct stat &info)
{
#ifdef __APPLE__
    const timespec modified = info.st_mtimespec;
#else
    const timespec modified = info.st_mtim;
#endif
    return StoreFileStamp{qint64(info.st_dev), qint64(info.st_ino), qint64(info.st_size), qint64(modified.tv_sec),
                          qint64(modified.tv_nsec)};
}

Result<StoreFileContents, StoreFileError> readStoreFile(const QString &path, const StoreFileRead &how)
{
    const QByteArray name = QFile::encodeName(path);
    // Opening a device or a FIFO can have effects of its own, and O_NONBLOCK alone does not keep
    // every device from them: what is there is looked at first.
    struct stat info;
    if ((how.followLinks ? ::stat(name.constData(), &info) : ::lstat(name.constData(), &info)) != 0) {
        if (errno == ENOENT && how.followLinks && ::lstat(name.constData(), &info) == 0)
            return failure(StoreFileError::Kind::Unreadable,
                           QStringLiteral("the %1 path is a symbolic link to nothing").arg(how.what));
        return systemFailure(errno);
    }
    if (S_ISLNK(info.st_mode))
        return linkRefused(how);
    if (!S_ISREG(info.st_mode))
        return notRegular(how);

    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (how.followLinks ? 0 : O_NOFOLLOW);
    const int fd = ::open(name.constData(), flags);
    if (fd < 0) {
        if (errno == ELOOP && !how.followLinks)
            return linkRefused(how);
        return systemFailure(errno);
    }
    const std::unique_ptr<const int, void (*)(const int *)> closer(&fd, [](const int *open) { ::close(*open); });
    // What was opened may not be what was looked at: it is checked again.
    if (::fstat(fd, &info) != 0)
        return systemFailure(errno);
    if (!S_ISREG(info.st_mode))
        return notRegular(how);
    if (info.st_size > how.maxBytes)
        return tooLarge(how);

    StoreFileContents contents;
    contents.stamp = storeFileStamp(info);

    // One byte more than the file holds, so that the end shows without growing the buffer; a
    // file that grows while we read is still cut off at the limit.
    QByteArray &bytes = contents.bytes;
    bytes.resize(qsizetype(info.st_size) + 1);
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > how.maxBytes)
                return tooLarge(how);
            bytes.resize(std::min<qsizetype>(bytes.size() * 2, qsizetype(how.maxBytes) + 1));
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return systemFailure(errno);
        }
        if (got == 0)
            break;
        filled += got;
    }
    bytes.truncate(filled);
    return contents;
}

Result<void, StoreFileError> writeStoreFile(const QString &path, QByteArrayView bytes, const StoreFileRead &how,
                                            StoreFileMode mode)
{
    if (bytes.size() > how.maxBytes)
        return tooLarge(how);
    std::optional<mode_t> existing;
    auto target = writeTarget(path, how, existing);
    if (!target.ok())
        return target.error();
    const QString targetPath = QFile::decodeName(*target);
    const QFileInfo info(targetPath);
    const QByteArray temporary = QFile::encodeName(info.path() + QStringLiteral("/.") + info.fileName() + u'.'
                                                   + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());

    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          mode == StoreFileMode::Private ? 0600 : 0666);
    if (fd < 0)
        return systemFailure(errno);
    bool written = writeWhole(fd, bytes);
    if (written && mode == StoreFileMode::Kept && existing)
        written = ::fchmod(fd, *existing) == 0;
    // Whole on disk before it replaces the old file, so that a crash leaves one or the other.
    written = written && ::fsync(fd) == 0;
    const int error = written ? 0 : errno;
    if (::close(fd) != 0 && written) {
        ::unlink(temporary.constData());
        return systemFailure(errno);
    }
    if (!written) {
        ::unlink(temporary.constData());
        return systemFailure(error);
    }
    // Whatever came to stand there meanwhile is judged once more right before it is replaced.
    std::optional<mode_t> now;
    auto stillTarget = writeTarget(targetPath, how, now);
    if (!stillTarget.ok() || ::rename(temporary.constData(), stillTarget->constData()) != 0) {
        const int renameError = errno;
        ::unlink(temporary.constData());
        if (!stillTarget.ok())
            return stillTarget.error();
        return systemFailure(renameError);
    }
    return {};
}

Result<QString, StoreFileError> setStoreFileAside(const QString &path, const QDateTime &now)
{
    const QString stamp = path + QStringLiteral(".unreadable-") + now.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = stamp;
    struct stat info;
    for (int n = 2; ::lstat(QFile::encodeName(aside).constData(), &info) == 0; ++n)
        aside = stamp + u'-' + QString::number(n);
    // rename() moves a link itself and opens nothing, so a FIFO or a device is moved as it is.
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0)
        return systemFailure(errno);
    return aside;
}

QByteArrayView withoutByteOrderMark(QByteArrayView bytes)
{
    return bytes.startsWith("\xEF\xBB\xBF") ? bytes.sliced(3) : bytes;
}

} // namespace corvane

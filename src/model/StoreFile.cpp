#include "model/StoreFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <memory>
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
        return failure(StoreFileError::Kind::SymbolicLink,
                       QStringLiteral("the %1 path is a symbolic link, not a regular file").arg(how.what));
    if (!S_ISREG(info.st_mode))
        return failure(StoreFileError::Kind::NotRegularFile, QStringLiteral("the %1 path is not a regular file").arg(how.what));

    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (how.followLinks ? 0 : O_NOFOLLOW);
    const int fd = ::open(name.constData(), flags);
    if (fd < 0) {
        if (errno == ELOOP && !how.followLinks)
            return failure(StoreFileError::Kind::SymbolicLink,
                           QStringLiteral("the %1 path is a symbolic link, not a regular file").arg(how.what));
        return systemFailure(errno);
    }
    const std::unique_ptr<const int, void (*)(const int *)> closer(&fd, [](const int *open) { ::close(*open); });
    // What was opened may not be what was looked at: it is checked again.
    if (::fstat(fd, &info) != 0)
        return systemFailure(errno);
    if (!S_ISREG(info.st_mode))
        return failure(StoreFileError::Kind::NotRegularFile, QStringLiteral("the %1 path is not a regular file").arg(how.what));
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

} // namespace corvane

#include "model/StoreFile.h"

#include <QDir>
#include <QFile>
#include <QDateTime>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QUuid>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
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

// "64 MiB", "1 KiB", "300 bytes": a limit below a mebibyte is no "0 MiB".
QString sizeText(qint64 bytes)
{
    constexpr qint64 kibibyte = 1024;
    constexpr qint64 mebibyte = 1024 * kibibyte;
    if (bytes >= mebibyte && bytes % mebibyte == 0)
        return QStringLiteral("%1 MiB").arg(bytes / mebibyte);
    if (bytes >= kibibyte && bytes % kibibyte == 0)
        return QStringLiteral("%1 KiB").arg(bytes / kibibyte);
    return QStringLiteral("%1 bytes").arg(bytes);
}

StoreFileError tooLarge(const StoreFileRead &how)
{
    return failure(StoreFileError::Kind::TooLarge,
                   QStringLiteral("the %1 file is larger than %2").arg(how.what, sizeText(how.maxBytes)));
}

StoreFileError notRegular(const StoreFileRead &how)
{
    return failure(StoreFileError::Kind::NotRegularFile, QStringLiteral("the %1 path is not a regular file").arg(how.what));
}

StoreFileError linkToNothing(const StoreFileRead &how)
{
    return failure(StoreFileError::Kind::NotRegularFile, QStringLiteral("the %1 path is a symbolic link to nothing").arg(how.what));
}

StoreFileError linkRefused(const StoreFileRead &how)
{
    return failure(StoreFileError::Kind::SymbolicLink,
                   QStringLiteral("the %1 path is a symbolic link, not a regular file").arg(how.what));
}

// The paths whose last read failed for a passing reason, so that no save replaces what could not
// be read. Kept by absolute path: every store reads and writes its file under one name.
class UnreadPaths
{
public:
    static UnreadPaths &shared()
    {
        static UnreadPaths paths;
        return paths;
    }
    void note(const QString &path, bool unread)
    {
        const QString key = QFileInfo(path).absoluteFilePath();
        const std::lock_guard guard(m_lock);
        if (unread)
            m_paths.insert(key);
        else
            m_paths.remove(key);
    }
    bool contains(const QString &path)
    {
        const QString key = QFileInfo(path).absoluteFilePath();
        const std::lock_guard guard(m_lock);
        return m_paths.contains(key);
    }

private:
    std::mutex m_lock;
    QSet<QString> m_paths;
};

// The temporaries this process is writing now, by name (each holds a UUID of its own): the
// sweep of a file's leftovers, which another thread may run while a save of that file is under
// way, must not remove one from under its save.
class TemporariesInFlight
{
public:
    static TemporariesInFlight &shared()
    {
        static TemporariesInFlight temporaries;
        return temporaries;
    }
    void add(const QByteArray &name)
    {
        const std::lock_guard guard(m_lock);
        m_names.insert(name);
    }
    void remove(const QByteArray &name)
    {
        const std::lock_guard guard(m_lock);
        m_names.remove(name);
    }
    bool contains(QByteArrayView name)
    {
        const std::lock_guard guard(m_lock);
        return m_names.contains(name.toByteArray());
    }

private:
    std::mutex m_lock;
    QSet<QByteArray> m_names;
};

StoreFileSync &syncFunction()
{
    static StoreFileSync sync = [](int fd) { return ::fsync(fd); };
    return sync;
}

StoreFileSync &folderSyncFunction()
{
    static StoreFileSync sync = [](int fd) { return ::fsync(fd); };
    return sync;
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

// The mode a new file gets from open(…, 0666): the umask is read, not set, so that no other
// thread ever creates a file while it is changed.
mode_t newFileMode()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return 0666 & ~mode_t(mask);
            }
        }
    }
    return 0644;
}

// What a write to a path goes to: the folder and the name in it, and what stood there.
struct WriteTarget
{
    QByteArray path;   // the path itself, or the file its link leads to
    bool throughLink = false;
    std::optional<struct stat> existing;

    QByteArray folder() const { return QFile::encodeName(QFileInfo(QFile::decodeName(path)).path()); }
    QByteArray name() const { return QFile::encodeName(QFileInfo(QFile::decodeName(path)).fileName()); }
};

// Where a write to `path` goes: `path` itself when nothing or a regular file stands there, the
// file a link leads to when links are followed; an error for anything else.
Result<WriteTarget, StoreFileError> writeTarget(const QString &path, const StoreFileRead &how)
{
    const QByteArray name = QFile::encodeName(path);
    WriteTarget target{name, false, std::nullopt};
    struct stat info;
    if (::lstat(name.constData(), &info) != 0) {
        if (errno == ENOENT)
            return target;
        return systemFailure(errno);
    }
    if (S_ISLNK(info.st_mode)) {
        if (!how.followLinks)
            return linkRefused(how);
        if (::stat(name.constData(), &info) != 0) {
            if (errno == ENOENT || errno == ELOOP)
                return linkToNothing(how);
            return systemFailure(errno);
        }
        if (!S_ISREG(info.st_mode))
            return notRegular(how);
        // The file is replaced in its own folder: a rename there keeps the link intact.
        char resolved[PATH_MAX];
        if (!::realpath(name.constData(), resolved))
            return systemFailure(errno);
        target.path = QByteArray(resolved);
        target.throughLink = true;
    } else if (!S_ISREG(info.st_mode)) {
        return notRegular(how);
    }
    target.existing = info;
    return target;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The second look, right before the rename: the path must still lead to the same name in the
// folder the temporary was made in, and only nothing or a regular file may stand there.
Result<void, StoreFileError> stillTarget(const QString &path, const StoreFileRead &how, const WriteTarget &first,
                                         int folder)
{
    auto now = writeTarget(path, how);
    if (!now.ok())
        return now.error();
    struct stat was;
    struct stat is;
    const bool sameFolder = ::fstat(folder, &was) == 0 && ::stat(now->folder().constData(), &is) == 0 && sameFile(was, is);
    if (now->throughLink != first.throughLink || now->name() != first.name() || !sameFolder)
        return failure(StoreFileError::Kind::Changed,
                       QStringLiteral("the %1 path leads elsewhere than when the save began; nothing was replaced").arg(how.what));
    if (::fstatat(folder, first.name().constData(), &is, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(is.st_mode))
        return notRegular(how);
    return {};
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

namespace {

Result<StoreFileContents, StoreFileError> readWhole(const QString &path, const StoreFileRead &how)
{
    const QByteArray name = QFile::encodeName(path);
    // Opening a device or a FIFO can have effects of its own, and O_NONBLOCK alone does not keep
    // every device from them: what is there is looked at first.
    struct stat info;
    if ((how.followLinks ? ::stat(name.constData(), &info) : ::lstat(name.constData(), &info)) != 0) {
        const int error = errno;
        if ((error == ENOENT || error == ELOOP) && how.followLinks && ::lstat(name.constData(), &info) == 0)
            return linkToNothing(how);
        // A file where a folder of the path should be: there is no such file to lose.
        if (error == ENOTDIR)
            return failure(StoreFileError::Kind::Missing, QString::fromStdString(std::generic_category().message(error)));
        return systemFailure(error);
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

} // namespace

Result<StoreFileContents, StoreFileError> readStoreFile(const QString &path, const StoreFileRead &how)
{
    auto read = readWhole(path, how);
    UnreadPaths::shared().note(path, !read.ok() && read.error().kind == StoreFileError::Kind::Unreadable);
    return read;
}

Result<StoreFileContents, StoreFileError> readRegularFile(const QString &path, const StoreFileRead &how)
{
    return readWhole(path, how);
}

bool storeFileHeld(const QString &path)
{
    return UnreadPaths::shared().contains(path);
}

namespace {

Result<void, StoreFileError> writeWholeFile(const QString &path, QByteArrayView bytes, const StoreFileRead &how,
                                            StoreFileMode mode)
{
    if (bytes.size() > how.maxBytes)
        return tooLarge(how);
    if (UnreadPaths::shared().contains(path))
        return failure(StoreFileError::Kind::Held,
                       QStringLiteral("the %1 file could not be read; it is kept and not saved over until it can be").arg(how.what));
    auto target = writeTarget(path, how);
    if (!target.ok())
        return target.error();
    if (target->existing
        && ((target->existing->st_mode & 0222) == 0 || ::access(target->path.constData(), W_OK) != 0))
        return failure(StoreFileError::Kind::NotWritable,
                       QStringLiteral("the %1 file is not writable (read-only); it is not saved over").arg(how.what));

    // The folder is opened once: the temporary is made in it and renamed in it, wherever its
    // path (or a link on the way) leads meanwhile.
    const int folder = ::open(target->folder().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return systemFailure(errno);
    const std::unique_ptr<const int, void (*)(const int *)> folderCloser(&folder, [](const int *open) { ::close(*open); });
    const QByteArray temporary = '.' + target->name() + '.'
                                 + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
    // Known as in flight before it exists, until it is renamed or removed.
    TemporariesInFlight::shared().add(temporary);
    const auto forget = qScopeGuard([&temporary] { TemporariesInFlight::shared().remove(temporary); });
    // Private from the start: another user may not read the content while it is being written.
    const int fd = ::openat(folder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return systemFailure(errno);
    bool written = writeWhole(fd, bytes);
    // Whole on disk before it replaces the old file, so that a crash leaves one or the other.
    written = written && syncFunction()(fd) == 0;
    if (written && mode == StoreFileMode::Kept) {
        const mode_t wanted = target->existing ? (target->existing->st_mode & 07777) : newFileMode();
        if (wanted != 0600)
            written = ::fchmod(fd, wanted) == 0;
    }
    const int error = written ? 0 : errno;
    if (::close(fd) != 0 && written) {
        const int closeError = errno;
        ::unlinkat(folder, temporary.constData(), 0);
        return systemFailure(closeError);
    }
    if (!written) {
        ::unlinkat(folder, temporary.constData(), 0);
        return systemFailure(error);
    }
    // Whatever came to stand there meanwhile is judged once more right before it is replaced.
    if (auto still = stillTarget(path, how, *target, folder); !still.ok()) {
        ::unlinkat(folder, temporary.constData(), 0);
        return still.error();
    }
    if (::renameat(folder, temporary.constData(), folder, target->name().constData()) != 0) {
        const int renameError = errno;
        ::unlinkat(folder, temporary.constData(), 0);
        return systemFailure(renameError);
    }
    if (target->existing && target->existing->st_nlink > 1)
        qWarning("action=store_save outcome=hard_link_split file=%s links=%lld detail=the file had other names; they "
                 "keep the content before this save",
                 qUtf8Printable(QFile::decodeName(target->path)), static_cast<long long>(target->existing->st_nlink));
    // The rename is an entry of the folder: until the folder is on disk, a power cut can bring
    // back the file it replaced. The save itself is done by now (every reader sees the new
    // file), so a folder that will not sync is a warning, not a failed save: calling it failed
    // would have the caller undo in memory what the disk already holds.
    if (folderSyncFunction()(folder) != 0) {
        const int syncError = errno;
        if (syncError != EINVAL)
            qWarning("action=store_save outcome=folder_not_synced file=%s detail=the file was replaced, but its folder "
                     "could not be synced to the disk (%s)",
                     qUtf8Printable(QFile::decodeName(target->path)), std::generic_category().message(syncError).c_str());
    }
    return {};
}

} // namespace

Result<void, StoreFileError> writeStoreFile(const QString &path, QByteArrayView bytes, const StoreFileRead &how,
                                            StoreFileMode mode)
{
    auto written = writeWholeFile(path, bytes, how, mode);
    if (written.ok())
        return written;
    StoreFileError error = written.error();
    const QString saved = how.saved.isEmpty() ? QStringLiteral("the %1 file").arg(how.what) : how.saved;
    error.message = QStringLiteral("Could not save %1 to %2: %3").arg(saved, path, error.message);
    return error;
}

int removeStoreTemporaries(const QString &path, const StoreFileRead &how)
{
    auto target = writeTarget(path, how);
    const QByteArray folderName = target.ok() ? target->folder() : QFile::encodeName(QFileInfo(path).path());
    const QByteArray prefix = '.' + (target.ok() ? target->name() : QFile::encodeName(QFileInfo(path).fileName())) + '.';
    DIR *folder = ::opendir(folderName.constData());
    if (!folder)
        return 0;
    const int folderFd = ::dirfd(folder);
    int removed = 0;
    while (const dirent *entry = ::readdir(folder)) {
        const QByteArrayView entryName(entry->d_name);
        if (!entryName.startsWith(prefix))
            continue;
        // Exactly the name a save gives its temporary: an upper-case UUID after the prefix.
        const QByteArrayView id = entryName.sliced(prefix.size());
        const QUuid uuid = QUuid::fromString(QLatin1StringView(id));
        if (uuid.isNull() || uuid.toString(QUuid::WithoutBraces).toUpper().toLatin1() != id)
            continue;
        if (TemporariesInFlight::shared().contains(entryName))
            continue; // a save of this process writes it now
        struct stat info;
        if (::fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (::unlinkat(folderFd, entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(folder);
    return removed;
}

StoreFileSync setStoreFileSync(StoreFileSync sync)
{
    return std::exchange(syncFunction(), std::move(sync));
}

StoreFileSync setStoreFolderSync(StoreFileSync sync)
{
    return std::exchange(folderSyncFunction(), std::move(sync));
}

QString storeFileAsideName(const QString &path, const QDateTime &now)
{
    const QString stamp = path + QStringLiteral(".unreadable-") + now.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = stamp;
    struct stat info;
    for (int n = 2; ::lstat(QFile::encodeName(aside).constData(), &info) == 0; ++n)
        aside = stamp + u'-' + QString::number(n);
    return aside;
}

Result<void, StoreFileError> moveStoreFileAside(const QString &path, const QString &aside)
{
    // Never over something that stands there: a copy set aside before is the user's to keep.
    struct stat info;
    if (::lstat(QFile::encodeName(aside).constData(), &info) == 0)
        return failure(StoreFileError::Kind::Changed, QStringLiteral("%1 is taken").arg(aside));
    // rename() moves a link itself and opens nothing, so a FIFO or a device is moved as it is.
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0)
        return systemFailure(errno);
    // Nothing stands at the path now that a save could lose.
    UnreadPaths::shared().note(path, false);
    return {};
}

Result<QString, StoreFileError> setStoreFileAside(const QString &path, const QDateTime &now)
{
    const QString aside = storeFileAsideName(path, now);
    if (auto moved = moveStoreFileAside(path, aside); !moved.ok())
        return moved.error();
    return aside;
}

QStringList storeFilesSetAside(const QString &path)
{
    const QFileInfo file(path);
    // A FIFO or a link set aside is a copy too (System lists them).
    return file.dir().entryList({file.fileName() + QStringLiteral(".unreadable-*")},
                                QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
}

QByteArrayView withoutByteOrderMark(QByteArrayView bytes)
{
    return bytes.startsWith("\xEF\xBB\xBF") ? bytes.sliced(3) : bytes;
}

} // namespace corvane

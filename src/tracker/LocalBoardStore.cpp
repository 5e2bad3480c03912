#include "tracker/LocalBoardStore.h"

#include "model/SanitizedKey.h"
#include "model/Text.h"
#include "platform/Clock.h"
#include "tracker/IssueDraft.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace corvane {

namespace {

TrackerError unreadable(const QString &detail)
{
    return TrackerError{TrackerError::Category::trackerResponse, QStringLiteral("board file unreadable: ") + detail};
}

TrackerError writeFailed(const QString &detail)
{
    return TrackerError{TrackerError::Category::trackerRequest, QStringLiteral("board write failed: ") + detail};
}

QString errnoText(int error)
{
    return QString::fromStdString(std::generic_category().message(error));
}


QString randomSuffix()
{
    return QString::number(QRandomGenerator::global()->generate64(), 16);
}

// The flags of renameat2.
constexpr unsigned kRenameNoReplace = 1u << 0;
constexpr unsigned kRenameExchange = 1u << 1;

// renameat2 through the system call, which older C libraries have no wrapper for; -1 with
// ENOSYS where there is no such call.
int renameWithFlags(const QByteArray &from, const QByteArray &to, unsigned flags)
{
#if defined(__linux__) && defined(SYS_renameat2)
    return int(::syscall(SYS_renameat2, AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), flags));
#else
    Q_UNUSED(from);
    Q_UNUSED(to);
    Q_UNUSED(flags);
    errno = ENOSYS;
    return -1;
#endif
}

// The kernel or the file system offers no rename of that kind.
bool renameKindUnsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// Writes the pieces one after the other; false with errno set on failure. The data is not
// flushed to the disk: the rename that follows is what keeps readers from seeing half a board,
// and a flush would cost more than the rest of a save of a large board.
bool writeAll(int fd, const QList<QByteArray> &pieces)
{
    std::vector<iovec> vectors;
    vectors.reserve(pieces.size());
    for (const QByteArray &piece : pieces) {
        if (!piece.isEmpty())
            vectors.push_back(iovec{const_cast<char *>(piece.constData()), size_t(piece.size())});
    }
    size_t next = 0;
    while (next < vectors.size()) {
        const int count = int(std::min<size_t>(vectors.size() - next, IOV_MAX));
        ssize_t written = ::writev(fd, vectors.data() + next, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Skip what was written; a partial write leaves the rest of one vector for the next call.
        while (next < vectors.size() && size_t(written) >= vectors[next].iov_len) {
            written -= ssize_t(vectors[next].iov_len);
            ++next;
        }
        if (written > 0) {
            vectors[next].iov_base = static_cast<char *>(vectors[next].iov_base) + written;
            vectors[next].iov_len -= size_t(written);
        }
    }
    return true;
}

LocalBoardStore::Stamp stampOf(const struct stat &info)
{
    return storeFileStamp(info);
}

// Whether `name` is `prefix` followed by the hexadecimal suffix this store gives its files.
bool isTemporaryName(QByteArrayView name, QByteArrayView prefix)
{
    if (!name.startsWith(prefix))
        return false;
    const QByteArrayView suffix = name.sliced(prefix.size());
    return !suffix.isEmpty() && suffix.size() <= 16 && std::all_of(suffix.begin(), suffix.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

struct Registry
{
    std::mutex lock;
    std::unordered_map<QString, std::unique_ptr<LocalBoardStore>> stores;
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

} // namespace

LocalBoardStore &LocalBoardStore::shared(const QString &path, const QString &prefix)
{
    const QString key = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    Registry &reg = registry();
    std::lock_guard guard(reg.lock);
    auto &slot = reg.stores[key];
    if (!slot)
        slot.reset(new LocalBoardStore(key, text::upper(prefix)));
    return *slot;
}

LocalBoardStore::LocalBoardStore(QString path, QString prefix)
    : m_path(std::move(path)), m_prefix(std::move(prefix)), m_clock(&Clock::system())
{}

void LocalBoardStore::setBeforeReplaceForTesting(std::function<void()> hook)
{
    std::lock_guard guard(m_lock);
    m_beforeReplace = std::move(hook);
}

void LocalBoardStore::setAfterExchangeForTesting(std::function<void()> hook)
{
    std::lock_guard guard(m_lock);
    m_afterExchange = std::move(hook);
}

std::optional<LocalBoardStore::Stamp> LocalBoardStore::stampNow(QString *failure, mode_t *mode) const
{
    struct stat info;
    if (::lstat(QFile::encodeName(m_path).constData(), &info) != 0) {
        if (failure && errno != ENOENT && errno != ENOTDIR)
            *failure = errnoText(errno);
        return std::nullopt;
    }
    if (mode)
        *mode = info.st_mode;
    return stampOf(info);
}

QDateTime LocalBoardStore::now() const
{
    // The file keeps whole seconds; the cache must hold exactly what a re-read would give.
    return QDateTime::fromSecsSinceEpoch(m_clock.load()->wallNow().toSecsSinceEpoch(), Qt::UTC);
}

Result<BoardFile, TrackerError> LocalBoardStore::load()
{
    QString statFailure;
    const std::optional<Stamp> stamp = stampNow(&statFailure);
    if (m_cache && stamp && stamp == m_cacheStamp) {
        m_seen = stamp;
        m_seenKnown = true;
        return *m_cache;
    }
    if (!stamp && statFailure.isEmpty()) {
        m_seen.reset();
        m_seenKnown = true;
        return BoardFile{m_prefix, 1, {}};
    }

    m_seenKnown = false;
    if (!statFailure.isEmpty())
        return unreadable(statFailure);
    // A link, a device or a FIFO is refused before it is opened.
    auto read = readStoreFile(m_path, StoreFileRead{QStringLiteral("board"), kMaxFileBytes, false});
    if (!read.ok())
        return unreadable(read.error().message);
    const Stamp opened = read->stamp;
    auto board = BoardFile::decode(read->bytes);
    if (!board.ok())
        return unreadable(board.error());
    // The stamp taken before reading: a write that lands while we read makes the next load
    // read again instead of trusting what we cached now.
    m_cache = board.value();
    m_cacheEncoded.clear();
    m_cacheStamp = opened;
    m_seen = opened;
    m_seenKnown = true;
    return std::move(board).value();
}

Result<void, TrackerError> LocalBoardStore::save(const BoardFile &board)
{
    auto written = write(board);
    if (!written.ok())
        return written.error();
    if (*written == WriteOutcome::ChangedOnDisk)
        return writeFailed(QStringLiteral("the board file changed on disk since it was read"));
    return {};
}

Result<LocalBoardStore::WriteOutcome, TrackerError> LocalBoardStore::write(const BoardFile &board)
{
    const QFileInfo target(m_path);
    const QString directory = target.absolutePath();
    std::error_code dirError;
    std::filesystem::create_directories(QFile::encodeName(directory).toStdString(), dirError);
    if (dirError)
        return writeFailed(QString::fromStdString(dirError.message()));
    removeStaleTemporaries();

    QList<QByteArray> encoded = encodedIssues(board);
    const QList<QByteArray> pieces = BoardFile::encodedPieces(board.prefix, board.nextNumber, encoded);
    qint64 size = 0;
    for (const QByteArray &piece : pieces)
        size += piece.size();
    if (size > kMaxFileBytes)
        return writeFailed(QStringLiteral("the board would be larger than %1 MiB").arg(kMaxFileBytes / (1024 * 1024)));

    // A temporary file in the same folder, put in place of the board once it is complete, so
    // no reader ever sees half a board.
    const QString tempPath = directory + QStringLiteral("/.") + target.fileName() + QStringLiteral(".tmp-") + randomSuffix();
    const QByteArray tempName = QFile::encodeName(tempPath);
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return writeFailed(errnoText(errno));
    // Locked while it is being written: another store's sweep leaves it alone however long
    // the write takes.
    ::flock(fd, LOCK_EX);
    auto discard = [&](int error) {
        ::unlink(tempName.constData());
        return writeFailed(errnoText(error));
    };
    // Keep the permissions the user gave the board file.
    mode_t existingMode = 0;
    if (stampNow(nullptr, &existingMode) && S_ISREG(existingMode))
        ::fchmod(fd, existingMode & 07777);
    // Our file's identity, taken from the file itself: the rename keeps it, and a stat of the
    // path after the rename could already see someone else's file.
    struct stat written;
    if (!writeAll(fd, pieces) || ::fstat(fd, &written) != 0) {
        const int error = errno;
        ::close(fd);
        return discard(error);
    }
    if (::close(fd) != 0)
        return discard(errno);

    auto outcome = replace(tempName, stampOf(written));
    if (!outcome.ok() || *outcome != WriteOutcome::Written)
        return outcome;
    m_cache = board;
    m_cacheEncoded = std::move(encoded);
    m_cacheStamp = stampOf(written);
    m_seen = m_cacheStamp;
    m_seenKnown = true;
    return WriteOutcome::Written;
}

Result<LocalBoardStore::WriteOutcome, TrackerError> LocalBoardStore::replace(const QByteArray &temp, const Stamp &ours)
{
    const QByteArray target = QFile::encodeName(m_path);
    auto discard = [&](int error) {
        ::unlink(temp.constData());
        return writeFailed(errnoText(error));
    };
    // Another program may have written the file since we read it; replacing it now would
    // lose that edit.
    if (!m_seenKnown || stampNow() != m_seen) {
        ::unlink(temp.constData());
        return WriteOutcome::ChangedOnDisk;
    }
    if (m_beforeReplace)
        m_beforeReplace();

    // The check above cannot shut out a write that lands right after it. So the board is
    // swapped with our file in one step and the file taken out is checked afterwards; a board
    // that did not exist is only created while there still is none.
    if (!m_seen) {
        if (renameWithFlags(temp, target, kRenameNoReplace) == 0)
            return WriteOutcome::Written;
        if (errno == EEXIST) {
            ::unlink(temp.constData());
            return WriteOutcome::ChangedOnDisk;
        }
        if (!renameKindUnsupported(errno))
            return discard(errno);
    } else {
        if (renameWithFlags(temp, target, kRenameExchange) == 0) {
            if (m_afterExchange)
                m_afterExchange();
            struct stat out;
            if (::lstat(temp.constData(), &out) == 0 && stampOf(out) == *m_seen) {
                ::unlink(temp.constData());
                return WriteOutcome::Written;
            }
            return restoreDisplaced(temp, ours);
        }
        // The board was removed since the check.
        if (errno == ENOENT) {
            ::unlink(temp.constData());
            return WriteOutcome::ChangedOnDisk;
        }
        if (!renameKindUnsupported(errno))
            return discard(errno);
    }
    // A file system without those renames: the check above is all the protection there is.
    if (::rename(temp.constData(), target.constData()) != 0)
        return discard(errno);
    return WriteOutcome::Written;
}

Result<LocalBoardStore::WriteOutcome, TrackerError> LocalBoardStore::restoreDisplaced(const QByteArray &temp,
                                                                                      const Stamp &ours)
{
    const QByteArray target = QFile::encodeName(m_path);
    const QFileInfo board(m_path);
    // Keeps the file now at `temp` beside the board under a name of its own, for the user to
    // look at.
    auto keepAside = [&]() -> Result<WriteOutcome, TrackerError> {
        const QString name = board.fileName() + QStringLiteral(".conflict-") + randomSuffix();
        if (::rename(temp.constData(), QFile::encodeName(board.absolutePath() + u'/' + name).constData()) != 0)
            return writeFailed(QStringLiteral("the board file changed on disk while it was being saved, "
                                              "and a displaced version could not be kept: ")
                               + errnoText(errno));
        return writeFailed(QStringLiteral("the board file changed on disk twice while it was being saved; "
                                          "one version is kept as ")
                           + name);
    };

    if (renameWithFlags(temp, target, kRenameExchange) != 0) {
        // The board was removed meanwhile: the displaced file takes the empty place.
        if (errno == ENOENT && renameWithFlags(temp, target, kRenameNoReplace) == 0)
            return WriteOutcome::ChangedOnDisk;
        return keepAside();
    }
    // `temp` now holds what stood at the path: our board, unless yet another write replaced it.
    struct stat back;
    if (::lstat(temp.constData(), &back) == 0 && qint64(back.st_dev) == ours.device && qint64(back.st_ino) == ours.inode) {
        ::unlink(temp.constData());
        return WriteOutcome::ChangedOnDisk;
    }
    // That later write is the newest and takes the path; the one we displaced goes aside.
    renameWithFlags(temp, target, kRenameExchange);
    return keepAside();
}

void LocalBoardStore::removeStaleTemporaries() const
{
    const QFileInfo target(m_path);
    const QByteArray prefix = QFile::encodeName(QStringLiteral(".") + target.fileName() + QStringLiteral(".tmp-"));
    DIR *directory = ::opendir(QFile::encodeName(target.absolutePath()).constData());
    if (!directory)
        return;
    const int directoryFd = ::dirfd(directory);
    // File times are the system's, so their age is measured against the system's clock.
    const time_t cutoff = ::time(nullptr) - kStaleTemporarySeconds;
    while (const dirent *entry = ::readdir(directory)) {
        if (!isTemporaryName(QByteArrayView(entry->d_name), prefix))
            continue;
        struct stat info;
        if (::fstatat(directoryFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)
            || info.st_mtime > cutoff)
            continue;
        const int fd = ::openat(directoryFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // A writer that is still alive holds the lock.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(directoryFd, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(directory);
}

QList<QByteArray> LocalBoardStore::encodedIssues(const BoardFile &board) const
{
    QList<QByteArray> encoded;
    encoded.reserve(board.issues.size());
    const QList<BoardRecord> cached = m_cache && m_cacheEncoded.size() == m_cache->issues.size() ? m_cache->issues
                                                                                                  : QList<BoardRecord>();
    // Records usually keep their place; after a deletion they move up, and a lookup by id
    // finds them again.
    QHash<QString, qsizetype> cachedIndexById;
    auto cachedIndexOf = [&](qsizetype index, const QString &id) -> qsizetype {
        if (index < cached.size() && cached[index].id == id)
            return index;
        if (cachedIndexById.isEmpty()) {
            for (qsizetype i = cached.size() - 1; i >= 0; --i)
                cachedIndexById.insert(cached[i].id, i);
        }
        return cachedIndexById.value(id, -1);
    };
    for (qsizetype i = 0; i < board.issues.size(); ++i) {
        const BoardRecord &record = board.issues[i];
        const qsizetype index = cached.isEmpty() ? -1 : cachedIndexOf(i, record.id);
        encoded.append(index >= 0 && cached[index] == record ? m_cacheEncoded[index] : record.encoded());
    }
    return encoded;
}

template<typename T>
Result<T, TrackerError> LocalBoardStore::modify(const std::function<Result<T, TrackerError>(BoardFile &, const QDateTime &)> &change)
{
    std::lock_guard guard(m_lock);
    // A second try after another program changed the file under us; a third change in that
    // short window is reported rather than chased.
    for (int attempt = 0;; ++attempt) {
        auto loaded = load();
        if (!loaded.ok())
            return loaded.error();
        BoardFile board = std::move(loaded).value();
        auto result = change(board, now());
        if (!result.ok())
            return result;
        auto written = write(board);
        if (!written.ok())
            return written.error();
        if (*written == WriteOutcome::Written)
            return result;
        if (attempt > 0)
            return writeFailed(QStringLiteral("the board file keeps changing on disk; try again"));
    }
}

Result<void, TrackerError> LocalBoardStore::changeRecord(const QString &id,
                                                         const std::function<void(BoardRecord &, const QDateTime &)> &change)
{
    return modify<void>([&](BoardFile &board, const QDateTime &now) -> Result<void, TrackerError> {
        const qsizetype index = board.indexOfId(id);
        if (index < 0)
            return TrackerError{TrackerError::Category::trackerResponse, QStringLiteral("issue %1 not found").arg(id)};
        BoardRecord &record = board.issues[index];
        change(record, now);
        record.labels = normalizedNames(record.labels);
        record.updatedAt = now;
        return {};
    });
}

Result<void, TrackerError> LocalBoardStore::updateIssue(const QString &id, const std::function<void(BoardRecord &)> &change)
{
    return changeRecord(id, [&](BoardRecord &record, const QDateTime &) { change(record); });
}

Result<void, TrackerError> LocalBoardStore::setState(const QString &id, const QString &state)
{
    return changeRecord(id, [&](BoardRecord &record, const QDateTime &) { record.state = state; });
}

Result<void, TrackerError> LocalBoardStore::addComment(const QString &id, const QString &body, const QString &author)
{
    return changeRecord(id, [&](BoardRecord &record, const QDateTime &now) { record.appendComment(body, author, now); });
}

Result<void, TrackerError> LocalBoardStore::deleteIssue(const QString &id)
{
    return modify<void>([&](BoardFile &board, const QDateTime &) -> Result<void, TrackerError> {
        board.issues.removeIf([&](const BoardRecord &record) { return record.id == id; });
        return {};
    });
}

Result<BoardRecord, TrackerError> LocalBoardStore::fileIssue(const IssueDraft &draft)
{
    return modify<BoardRecord>([&](BoardFile &board, const QDateTime &now) -> Result<BoardRecord, TrackerError> {
        if (board.nextNumber == std::numeric_limits<qint64>::max())
            return writeFailed(QStringLiteral("next_number is at its largest value"));
        board.appendRecord(draft, now);
        return board.issues.last();
    });
}

} // namespace corvane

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
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <memory>
#include <sys/stat.h>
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
#ifdef __APPLE__
    const timespec modified = info.st_mtimespec;
#else
    const timespec modified = info.st_mtim;
#endif
    return LocalBoardStore::Stamp{qint64(info.st_dev), qint64(info.st_ino), qint64(info.st_size),
                                  qint64(modified.tv_sec), qint64(modified.tv_nsec)};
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

std::optional<LocalBoardStore::Stamp> LocalBoardStore::stampNow(QString *failure) const
{
    struct stat info;
    if (::stat(QFile::encodeName(m_path).constData(), &info) != 0) {
        if (failure && errno != ENOENT && errno != ENOTDIR)
            *failure = errnoText(errno);
        return std::nullopt;
    }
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
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return unreadable(file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return unreadable(file.errorString());
    file.close();
    auto board = BoardFile::decode(bytes);
    if (!board.ok())
        return unreadable(board.error());
    // The stamp taken before reading: a write that lands while we read makes the next load
    // read again instead of trusting what we cached now.
    m_cache = board.value();
    m_cacheEncoded.clear();
    m_cacheStamp = stamp;
    m_seen = stamp;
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

    QList<QByteArray> encoded = encodedIssues(board);
    const QList<QByteArray> pieces = BoardFile::encodedPieces(board.prefix, board.nextNumber, encoded);

    // A temporary file in the same folder, renamed over the board once it is complete, so no
    // reader ever sees half a board.
    const QString tempPath = directory + QStringLiteral("/.") + target.fileName() + QStringLiteral(".tmp-")
                             + QString::number(QRandomGenerator::global()->generate64(), 16);
    const QByteArray tempName = QFile::encodeName(tempPath);
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return writeFailed(errnoText(errno));
    auto discard = [&](int error) {
        ::unlink(tempName.constData());
        return writeFailed(errnoText(error));
    };
    // Keep the permissions the user gave the board file.
    struct stat existing;
    if (::stat(QFile::encodeName(m_path).constData(), &existing) == 0)
        ::fchmod(fd, existing.st_mode & 07777);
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

    if (m_beforeReplace)
        m_beforeReplace();
    // Another program may have written the file since we read it; replacing it now would
    // lose that edit.
    if (!m_seenKnown || stampNow() != m_seen) {
        ::unlink(tempName.constData());
        return WriteOutcome::ChangedOnDisk;
    }
    if (::rename(tempName.constData(), QFile::encodeName(m_path).constData()) != 0)
        return discard(errno);

    m_cache = board;
    m_cacheEncoded = std::move(encoded);
    m_cacheStamp = stampOf(written);
    m_seen = m_cacheStamp;
    m_seenKnown = true;
    return WriteOutcome::Written;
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

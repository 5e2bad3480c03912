#pragma once

#include "model/StoreFile.h"
#include "platform/Result.h"
#include "tracker/BoardFile.h"
#include "tracker/TrackerError.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <sys/types.h>

namespace corvane {

class Clock;
struct IssueDraft;

// The only reader and writer of one board file inside the process: one store per path, kept
// for the life of the process, so every writer of a file goes through the same lock.
//
// load() keeps the last board read or written and hands it out again while the file on disk is
// unchanged (same modification time to the nanosecond, same size, same inode). A board that
// cannot be read or decoded is never written over: every change starts with a load, and save()
// refuses to replace a file other than the one the last load or save saw.
//
// The board path comes from the repository, so it is outside input: only a regular file of at
// most kMaxFileBytes is read, opened without blocking. A symbolic link is refused for reading
// and writing alike, never followed and never replaced by a board of ours.
//
// Every function may be called from any thread.
class LocalBoardStore
{
public:
    // What identifies one version of the file on disk.
    using Stamp = StoreFileStamp;

    // The largest board file read or written.
    static constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;
    // A temporary file of a write that is older than this and not locked by its writer was
    // left by a writer that died; the next write removes it.
    static constexpr qint64 kStaleTemporarySeconds = 60;

    // The store of the board file at `path`; created on first use with `prefix` upper-cased.
    // Later calls for the same path get the same store whatever prefix they pass.
    static LocalBoardStore &shared(const QString &path, const QString &prefix);

    LocalBoardStore(const LocalBoardStore &) = delete;
    LocalBoardStore &operator=(const LocalBoardStore &) = delete;

    // The absolute, cleaned path of the board file.
    const QString &path() const { return m_path; }
    // The prefix of a board whose file does not exist yet.
    const QString &prefix() const { return m_prefix; }

    // Serialises every load, load-modify-save and save of this file; not re-entrant.
    std::mutex &lock() { return m_lock; }

    // The board as the file holds it; a board with the store's prefix, next number 1 and no
    // issues when there is no file. The caller holds lock().
    Result<BoardFile, TrackerError> load();
    // Replaces the file atomically with `board`. Fails, writing nothing, when the file changed
    // on disk since the last load or save. The caller holds lock().
    Result<void, TrackerError> save(const BoardFile &board);

    // These take the lock themselves. A change to the file made by another program between
    // their load and their write is not lost: the board is read again and the change applied
    // once more. Should two such writes land in the instant the new board stands in place, the
    // newer keeps the path, the other is kept beside it ("<name>.conflict-<hex>"), and the call
    // fails saying so.
    Result<void, TrackerError> deleteIssue(const QString &id);
    Result<void, TrackerError> updateIssue(const QString &id, const std::function<void(BoardRecord &)> &change);
    Result<void, TrackerError> setState(const QString &id, const QString &state);
    Result<void, TrackerError> addComment(const QString &id, const QString &body, const QString &author);
    // Files a new issue at the end of the board; gives the new record.
    Result<BoardRecord, TrackerError> fileIssue(const IssueDraft &draft);

    // The clock that dates changes and comments (the system clock by default), in whole seconds.
    void setClock(const Clock *clock) { m_clock.store(clock); }
    // Runs right before a write puts its file in place of the board.
    void setBeforeReplaceForTesting(std::function<void()> hook);
    // Runs right after a write has swapped its file with the board, before it checks the
    // file it took out.
    void setAfterExchangeForTesting(std::function<void()> hook);

private:
    enum class WriteOutcome { Written, ChangedOnDisk };

    LocalBoardStore(QString path, QString prefix);

    // The stamp of what is at the path now, links not followed; absent when there is nothing
    // (or a missing parent folder). `failure` receives the error text of any other problem,
    // `mode` the file's type and permissions.
    std::optional<Stamp> stampNow(QString *failure = nullptr, mode_t *mode = nullptr) const;
    QDateTime now() const;
    Result<WriteOutcome, TrackerError> write(const BoardFile &board);
    // Puts the complete file `temp` (with the identity `ours`) in place of the board, unless
    // the board is no longer the file the last load or save saw.
    Result<WriteOutcome, TrackerError> replace(const QByteArray &temp, const Stamp &ours);
    // After an exchange that took out a file other than the one expected, `temp` holds that
    // file: it goes back to its place.
    Result<WriteOutcome, TrackerError> restoreDisplaced(const QByteArray &temp, const Stamp &ours);
    // Removes temporary files that writers of this board left behind when they died.
    void removeStaleTemporaries() const;
    // The records' texts, reusing the kept text of each record unchanged since it was cached.
    QList<QByteArray> encodedIssues(const BoardFile &board) const;
    template<typename T>
    Result<T, TrackerError> modify(const std::function<Result<T, TrackerError>(BoardFile &, const QDateTime &)> &change);
    Result<void, TrackerError> changeRecord(const QString &id, const std::function<void(BoardRecord &, const QDateTime &)> &change);

    const QString m_path;
    const QString m_prefix;
    std::mutex m_lock;
    std::atomic<const Clock *> m_clock;
    std::function<void()> m_beforeReplace;
    std::function<void()> m_afterExchange;

    // Guarded by m_lock.
    std::optional<BoardFile> m_cache;
    // The encoded text of each cached record, by index; empty until the first save.
    QList<QByteArray> m_cacheEncoded;
    std::optional<Stamp> m_cacheStamp;
    // The file as the last load or save saw it (absent: no file); unknown after a failed load.
    std::optional<Stamp> m_seen;
    bool m_seenKnown = false;
};

} // namespace corvane

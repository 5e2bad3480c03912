#pragma once

#include "model/JSONValue.h"
#include "model/StoreHold.h"
#include "orchestrator/LinkedTaskRecord.h"
#include "platform/Result.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QUuid>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

// The JSON form of one record: every field under its own name, dates as whole-second ISO 8601
// in UTC, the id as upper-case UUID text; an absent `lastState` or `resolvedAt` is left out.
JSONValue linkedTaskRecordToJson(const LinkedTaskRecord &record);
Result<LinkedTaskRecord, QString> linkedTaskRecordFromJson(const JSONValue &json);

inline bool isOpen(const LinkedTaskRecord &record) { return !record.resolvedAt.has_value(); }

// The user gave up waiting: resolved now, its last state marked " (released)".
void markLinkedTaskReleased(LinkedTaskRecord &record, const QDateTime &now);
// " Still waiting on <project> <identifier>, ….": appended to a comment by its caller.
QString stillWaitingNote(const QList<LinkedTaskRecord> &records);

// Every task that an agent of one project filed in another, for all projects, kept in
// `linked-tasks.json`. Main thread only.
//
// A file that cannot be read whole is never lost: the records that decode are kept, and before
// the first save the old file is moved aside as `linked-tasks.json.unreadable-<time>` with a log
// line, so the records that did not decode stay on disk for the user. Otherwise the file follows
// StoreHold: one whose read failed for a passing reason stays as it is, each save reads it again
// first, and once it reads its records join those of this run; one that holds nothing that can be
// used (no JSON array, a FIFO, a folder) is set aside at once, and the store is held (nothing is
// saved) while that copy stands and no file is in its place, across restarts too, so that no
// issue is taken to wait on nothing meanwhile.
class LinkedTaskStore
{
public:
    static constexpr qint64 retentionSeconds = 2592000; // 30 days

    explicit LinkedTaskStore(QString path);
    ~LinkedTaskStore();
    LinkedTaskStore(const LinkedTaskStore &) = delete;
    LinkedTaskStore &operator=(const LinkedTaskStore &) = delete;

    // The store of `linked-tasks.json` in the data directory; one object per path and process.
    static LinkedTaskStore &shared();
    static LinkedTaskStore &at(const QString &path);
    // Forgets every store of the table (tests give each case a data directory of its own).
    static void resetTable();
    // Where warnings of the store go; qWarning unless the application installs its log.
    static std::function<void(const QString &)> &logger();

    const QString &url() const { return m_url; }
    QList<LinkedTaskRecord> records;

    // Writes the whole list atomically (folder 0700, file 0600); failures leave the old file.
    void save();
    QList<LinkedTaskRecord> recordsFiledBy(const QString &project, const QString &issueId) const;
    QList<LinkedTaskRecord> openRecordsFrom(const QString &project) const;
    // Applies `change` to the first record with `id`; saves only when it changed the record.
    void update(const QUuid &id, const std::function<void(LinkedTaskRecord &)> &change);
    // Drops records resolved more than 30 days before `now`; saves only when one went.
    void pruneResolved(const QDateTime &now);

    // What loading found wrong with the file (empty when it read cleanly or was missing).
    const QStringList &loadProblems() const { return m_loadProblems; }
    // Why the file, which failed to read for a passing reason, has not been read yet; absent
    // once it has read (or when it read from the start). Until then the records are only this
    // run's, and nothing may be decided from them that the file's records could change.
    std::optional<QString> heldBecause() const;
    // Held because what stood there could not be the file (and went aside), not because a read failed.
    bool torn() const;
    // Whether, and why, the store holds.
    const StoreHoldState &hold() const;
    // Reads a held file again; once it reads, its records join this run's and the whole is
    // saved. Gives heldBecause() after the try.
    std::optional<QString> readAgain();

private:
    struct Read
    {
        QList<LinkedTaskRecord> records;
        QStringList problems;
        bool setAside = false; // some records did not decode: the file goes aside before a save
    };
    void load();
    Read readFile();
    bool held() const;
    // Once a file that failed to read reads, its records join those of this run.
    void mergeIfReadable();
    // Gives the path the file was moved to, or nothing when it could not be moved.
    std::optional<QString> setAsideDamagedFile();

    QString m_url;
    std::unique_ptr<StoreHold> m_hold;
    QStringList m_loadProblems;
    bool m_setAsideBeforeSave = false;
    bool m_saidHeld = false;
    QSet<QUuid> m_droppedWhileHeld;
};

} // namespace corvane

#pragma once

#include "model/JSONValue.h"
#include "orchestrator/LinkedTaskRecord.h"
#include "platform/Result.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QUuid>
#include <QString>
#include <QStringList>

#include <functional>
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
// line, so the records that did not decode stay on disk for the user. One whose read failed for a
// passing reason stays as it is: each save reads it again first, and once it reads, its records
// join those of this run. One that is no JSON array at all (torn) holds nothing that can be used:
// it is set aside at once, and the store is held as for a failed read (nothing is saved) until a
// file reads in its place or the copies set aside are moved away, at this start and the next, so
// that no issue is taken to wait on nothing meanwhile.
class LinkedTaskStore
{
public:
    static constexpr qint64 retentionSeconds = 2592000; // 30 days

    explicit LinkedTaskStore(QString path);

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
    // Held because the file was torn (and set aside), not because a read failed.
    bool torn() const { return m_held && m_torn; }
    // Reads a held file again; once it reads, its records join this run's and the whole is
    // saved. Gives heldBecause() after the try.
    std::optional<QString> readAgain();

private:
    struct Read
    {
        QList<LinkedTaskRecord> records;
        QStringList problems;
        bool setAside = false; // the file holds what cannot be read: it goes aside before a save
        bool held = false;     // the read failed for a passing reason: the file stays as it is
        bool torn = false;     // no JSON array: nothing of it can be used
        bool missing = false;  // no file at all
        QString heldBecause;   // why the read failed
    };
    void load();
    Read readFile() const;
    // Once a file that failed to read reads, its records join those of this run.
    void mergeIfReadable();
    // Gives the path the file was moved to, or nothing when it could not be moved.
    std::optional<QString> setAsideDamagedFile();
    // A torn file just read: set aside, and the store held until tornStillStands() no longer holds.
    void holdTorn();
    // Nothing stands in the file's place and a copy set aside is still there.
    bool tornStillStands() const;

    QString m_url;
    QStringList m_loadProblems;
    bool m_setAsideBeforeSave = false;
    bool m_held = false;
    bool m_torn = false;
    bool m_saidHeld = false;
    QString m_heldBecause;
    QSet<QUuid> m_droppedWhileHeld;
};

} // namespace corvane

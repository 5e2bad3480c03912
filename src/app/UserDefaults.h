#pragma once

#include "model/JSONValue.h"
#include "model/StoreFile.h"

#include <QFuture>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <optional>

namespace corvane {

// The application-wide user defaults: one JSON object in the settings directory, so that every
// value keeps its JSON type (an integer stays an integer, a Boolean a Boolean) across a save.
// The values are answered from memory, filled when the object is made and at each `load`: a read
// never waits for the disk, nor for a write that is syncing. The file is read the way every
// store reads its file (a regular file of at most `maxFileBytes`, a leading byte order mark
// skipped); each write replaces it whole and atomically. A file that is missing or unusable
// reads as empty; an unusable one (not a regular file, too large, not a JSON object) is set
// aside, with a message, before a new one is written, so that the settings it held stay
// recoverable. A file that could not be read for a passing reason (descriptors or memory used
// up, an I/O error) is none of these: it stays, the values read as their defaults meanwhile, and
// a change is refused until the file reads again.
class UserDefaults
{
public:
    static constexpr qint64 maxFileBytes = 4 * 1024 * 1024;

    // The defaults of the settings directory (Paths::settingsDirectory()).
    UserDefaults();
    explicit UserDefaults(QString filePath);

    QString filePath() const { return m_filePath; }

    // Where the problems with the file are said; qWarning by default.
    void setLog(StoreLog log) { m_log = std::move(log); }
    // Reads the file into memory; the first time also removes what saves cut short left behind.
    // Sets the file aside when it cannot be used, so that the start says so. A read that fails
    // again for the same passing reason is not said again.
    void load();
    // Whether the last `load` could not read the file for a passing reason: what was read from
    // it then are defaults, not the stored values.
    bool unread() const { return m_unread; }
    // Why, while `unread`.
    QString unreadReason() const { return m_unreadReason; }

    // From memory: the value as last read or set.
    std::optional<JSONValue> value(const QString &key) const;
    // Takes the value at once, then writes the file; false when the file could not be written
    // (the previous file then stays).
    bool setValue(const QString &key, const JSONValue &value);
    bool remove(const QString &key);

    // What a write made off the calling thread did: whether the file took the value, and the
    // lines it had to say, for the caller to pass to the log on its own thread.
    struct Written
    {
        bool ok = false;
        QStringList said;
    };
    // `setValue` with the file written on a thread of its own (the value is taken at once):
    // writes made this way run one after another, in the order they were asked for, and no
    // read or write of this file runs beside them. The object must outlive the future (it waits
    // for its writes when it goes).
    QFuture<Written> setValueInBackground(const QString &key, const JSONValue &value);

    // "Plindor.json" in the settings directory.
    static QString defaultFilePath();

private:
    struct Contents
    {
        JSONValue::Object members;
        std::optional<QString> problem; // why the file that stands there cannot be used
        bool passing = false;           // the read failed, not the file: it is kept as it is
    };
    Contents read() const;
    void remember(const QString &key, const std::optional<JSONValue> &value);
    // The file's part of `setValue` (`value` absent: `remove`).
    bool store(const QString &key, const std::optional<JSONValue> &value);
    // False when an unusable file is still in the way, or one that could not be read.
    bool setAsideIfUnusable(const Contents &contents);
    bool write(const JSONValue::Object &members);
    void say(const QString &line) const;
    StoreFileRead how() const;

    QString m_filePath;
    StoreLog m_log;
    bool m_unread = false;
    QString m_unreadReason;
    bool m_loaded = false;
    // One read or write of the file at a time, whichever thread it runs on.
    mutable QMutex m_file;
    // The values as last read or set; its lock is held only to look up or change them.
    JSONValue::Object m_values;
    mutable QMutex m_memory;
    // Declared last, so that it is the first to go: it waits for the writes it runs.
    QThreadPool m_writes;
};

} // namespace corvane

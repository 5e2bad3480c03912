/*
 * Keeps the settings in two places: a map in memory that answers reads, and a JSON file that takes
 * each change. A change goes into the map first and then through `store`, which reads the file
 * afresh, alters one key and writes the whole object back; the map itself is not what gets
 * written. Two locks split the work: `m_file` covers a whole read, change and write, `m_memory`
 * just a lookup or change of the map. Where both are held, in `load`, the file's is taken first.
 */
#include "app/UserDefaults.h"

#include "platform/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace corvane {

namespace {
// Where a write in the background collects what it says, in place of the log.
thread_local QStringList *saidInBackground = nullptr;
} // namespace

UserDefaults::UserDefaults()
    : UserDefaults(defaultFilePath())
{}

UserDefaults::UserDefaults(QString filePath)
    : m_filePath(std::move(filePath))
{
    m_writes.setMaxThreadCount(1);
    // The values as the file holds them now; what is wrong with it is for `load` to find and say.
    m_values = read().members;
}

QString UserDefaults::defaultFilePath()
{
    return Paths::settingsDirectory() + QStringLiteral("/Plindor.json");
}

void UserDefaults::load()
{
    const QMutexLocker locker(&m_file);
    if (!std::exchange(m_loaded, true))
        removeStoreTemporaries(m_filePath, how());
    const Contents contents = read();
    const bool unread = contents.problem && contents.passing;
    // The file is read again at every poll while it fails: the same failure is said once.
    const bool repeated = unread && m_unread && m_unreadReason == *contents.problem;
    m_unread = unread;
    // Clearing the reason after a read that worked means the same failure is said again if it
    // comes back later.
    m_unreadReason = unread ? *contents.problem : QString();
    // Skipping the call loses just the message: a passing failure sets no file aside.
    if (!repeated)
        setAsideIfUnusable(contents);
    const QMutexLocker memory(&m_memory);
    m_values = contents.members;
}

std::optional<JSONValue> UserDefaults::value(const QString &key) const
{
    const QMutexLocker locker(&m_memory);
    return JSONValue::lookup(m_values, key);
}

void UserDefaults::remember(const QString &key, const std::optional<JSONValue> &value)
{
    const QMutexLocker locker(&m_memory);
    if (value)
        m_values.insert_or_assign(key, *value);
    else
        m_values.erase(key);
}

bool UserDefaults::setValue(const QString &key, const JSONValue &value)
{
    // The map keeps the new value even when the write below fails, until the next `load` replaces
    // it with what the file holds.
    remember(key, value);
    return store(key, value);
}

bool UserDefaults::remove(const QString &key)
{
    remember(key, std::nullopt);
    return store(key, std::nullopt);
}

bool UserDefaults::store(const QString &key, const std::optional<JSONValue> &value)
{
    const QMutexLocker locker(&m_file);
    // What the file holds now is written back with the change: nothing it holds is lost to a
    // value this object never read.
    Contents contents = read();
    // After a passing failure `contents` is empty although the file still holds settings; writing
    // it back would wipe them.
    if (!setAsideIfUnusable(contents))
        return false;
    // Removing a key that the file doesn't hold succeeds without a write.
    if (value)
        contents.members.insert_or_assign(key, *value);
    else if (contents.members.erase(key) == 0)
        return true;
    return write(contents.members);
}

QFuture<UserDefaults::Written> UserDefaults::setValueInBackground(const QString &key, const JSONValue &value)
{
    remember(key, value);
    return QtConcurrent::run(&m_writes, [this, key, value] {
        Written written;
        // The pointer is per thread, so it gathers the lines of this write alone. It is cleared
        // before `written` goes, because the pool can use the thread again.
        saidInBackground = &written.said;
        written.ok = store(key, value);
        saidInBackground = nullptr;
        return written;
    });
}

StoreFileRead UserDefaults::how() const
{
    return StoreFileRead{QFileInfo(m_filePath).fileName(), maxFileBytes};
}

UserDefaults::Contents UserDefaults::read() const
{
    const auto file = readStoreFile(m_filePath, how());
    if (!file.ok() && file.error().missing())
        return Contents{};
    // The third field decides the file's fate: true keeps it where it is, false lets
    // `setAsideIfUnusable` move it away.
    if (!file.ok())
        return Contents{{}, file.error().message, !file.error().fileAtFault()};
    const std::optional<JSONValue> parsed = JSONValue::parse(withoutByteOrderMark(file->bytes));
    if (!parsed || !parsed->isObject())
        return Contents{{}, QStringLiteral("the %1 file does not hold a JSON object").arg(how().what)};
    return Contents{parsed->toObject(), std::nullopt};
}

bool UserDefaults::setAsideIfUnusable(const Contents &contents)
{
    if (!contents.problem)
        return true;
    if (contents.passing) {
        say(QStringLiteral("action=settings_load outcome=kept reason=read_failed error=") + *contents.problem);
        return false;
    }
    say(QStringLiteral("action=settings_load outcome=failed error=") + *contents.problem);
    const auto aside = setStoreFileAside(m_filePath, QDateTime::currentDateTimeUtc());
    if (!aside.ok()) {
        say(QStringLiteral("action=settings_load outcome=failed reason=unreadable_file backup_failed=true error=")
            + aside.error().message);
        return false;
    }
    // Nothing stands in the way now, so the caller may go on and write a new file from empty
    // members.
    say(QStringLiteral("action=settings_load outcome=backed_up reason=unreadable_file backup=") + *aside);
    return true;
}

bool UserDefaults::write(const JSONValue::Object &members)
{
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    const QByteArray data = JSONValue(members).jsonData(true) + '\n';
    const auto written = writeStoreFile(m_filePath, data, how());
    if (!written.ok())
        say(QStringLiteral("action=settings_save outcome=failed reason=") + written.error().message);
    return written.ok();
}

void UserDefaults::say(const QString &line) const
{
    if (saidInBackground)
        saidInBackground->append(line);
    else if (m_log)
        m_log(line);
    else
        qWarning("%s", qUtf8Printable(line));
}

} // namespace corvane

/*
 * Keeps the sessions and process groups of the running children, and mirrors the sessions to a
 * JSON record so that a later start can end those a crash left behind. add and remove rewrite that
 * record under m_lock; endRecordedSessions reads it back and compares boot id and start times with
 * /proc before it signals anything. Both that path and a direct call of endChildren send SIGTERM,
 * wait, then send SIGKILL to what is left. Meanwhile holdStarts can keep new starts queued until
 * releaseStarts lets them go.
 */
#include "process/LiveSessions.h"

#include "model/StoreFile.h"
#include "process/ChildProcess.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <algorithm>
#include <csignal>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace corvane {

namespace {

// Reading, writing and clearing temporaries are all given this one description, so they agree on
// the file they handle.
const StoreFileRead sessionRecord{QStringLiteral("agent-sessions.json"), 1024 * 1024, true,
                                  QStringLiteral("the record of the agents' sessions")};

// Read once: it stays the same while the system runs, and every change of the record needs it.
const QByteArray &bootId()
{
    // Empty when the file cannot be opened; recordedSessions then accepts no record at all.
    static const QByteArray id = [] {
        QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
    }();
    return id;
}

// Those of the sessions that still hold a live process, and of the group leaders that still run,
// once all have ended or `ms` have passed.
void waitUntilEnded(std::vector<qint32> &sessionIds, std::vector<std::shared_ptr<ChildProcess>> &groupLeaders, qint64 ms)
{
    // The lists are checked before the first sleep, so nothing left to wait for returns at once,
    // and a wait of 0 ms still drops what has already ended.
    const QDeadlineTimer deadline(ms);
    for (;;) {
        // Zombies do not count as live here. They must not, since a session's leader stays an
        // unreaped zombie for as long as its ChildProcess is held.
        std::erase_if(sessionIds, [](qint32 id) { return sessionProcessGroups(id).empty(); });
        std::erase_if(groupLeaders, [](const std::shared_ptr<ChildProcess> &leader) { return !leader->isRunning(); });
        if ((sessionIds.empty() && groupLeaders.empty()) || deadline.hasExpired())
            return;
        QThread::msleep(20);
    }
}

// A pid alone can be given out again within one boot; together with the start time it tells the
// recorded leader from a later process of the same number.
struct RecordedSession
{
    qint32 id = 0;
    quint64 startTime = 0;
};

// The sessions a record written during this boot names; none for another boot's.
std::vector<RecordedSession> recordedSessions(const QByteArray &bytes)
{
    // Bytes that do not parse give an empty object, whose missing boot id leads to the empty
    // result below.
    const QJsonObject record = QJsonDocument::fromJson(bytes).object();
    // After a restart of the computer nothing of the record runs, and its ids mean nothing.
    if (record.value(QStringLiteral("boot")).toString().toLatin1() != bootId() || bootId().isEmpty())
        return {};
    std::vector<RecordedSession> sessions;
    for (const QJsonValue &value : record.value(QStringLiteral("sessions")).toArray()) {
        const QJsonObject session = value.toObject();
        // A missing or non-numeric id becomes 0 and is refused below along with 1, the system's
        // init process.
        const qint32 id = session.value(QStringLiteral("session")).toInt();
        bool ok = false;
        const quint64 startTime = session.value(QStringLiteral("start")).toString().toULongLong(&ok);
        // A start time of 0 is what add stores when it could not read one; such an entry cannot be
        // checked against /proc and is skipped. The same id with two different start times is kept
        // twice, and endRecordedSessions decides which one fits.
        if (id <= 1 || !ok || startTime == 0
            || std::any_of(sessions.begin(), sessions.end(),
                           [&](const RecordedSession &seen) { return seen.id == id && seen.startTime == startTime; }))
            continue;
        sessions.push_back({id, startTime});
    }
    return sessions;
}

// Whether the bytes are a record at all (a JSON object); of another boot's or not, it is ours to
// write over. Anything else (a damaged file, one that is not ours) is set aside first.
bool isRecord(const QByteArray &bytes)
{
    // An empty file is a parse error too, so it counts as no record.
    QJsonParseError error;
    return QJsonDocument::fromJson(bytes, &error).isObject() && error.error == QJsonParseError::NoError;
}

// What is said of a record that can never be read (not a regular file, too large, not a
// record), which is set aside so that the next record can be written without losing it.
QStringList setRecordAside(const QString &path, const QString &problem, const QString &reason)
{
    // Returns the lines to log instead of logging them, because one caller writes them through
    // sayLocked and the other hands them to its own caller. The first line names the problem, the
    // second tells whether the file could be moved.
    QStringList said{QStringLiteral("action=agent_sessions_load outcome=failed error=") + problem};
    const auto aside = setStoreFileAside(path, QDateTime::currentDateTimeUtc());
    said << (aside.ok() ? QStringLiteral("action=agent_sessions_load outcome=backed_up reason=%1 backup=").arg(reason) + *aside
                        : QStringLiteral("action=agent_sessions_load outcome=failed reason=%1 backup_failed=true error=").arg(reason)
                              + aside.error().message);
    return said;
}

QStringList setRecordAside(const QString &path, const StoreFileError &error)
{
    return setRecordAside(path, error.message, QStringLiteral("unreadable_file"));
}

QStringList setDamagedRecordAside(const QString &path)
{
    return setRecordAside(path, QStringLiteral("the agent-sessions.json file is not a JSON object"),
                          QStringLiteral("not_a_json_object"));
}

} // namespace

// Absent when the process is gone or its line cannot be parsed. A zombie still has a line, so it
// is returned with `zombie` set and callers decide whether it counts.
std::optional<ProcessStat> processStat(qint32 pid)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // Room enough for the fields up to the start time; a longer line would lose only its tail,
    // which is not used.
    char buffer[1024];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) < 0 && errno == EINTR) {}
    ::close(fd);
    // "pid (name) state ppid pgrp session ... starttime": the name may hold anything, even ")".
    const QByteArray stat(buffer, n > 0 ? n : 0);
    // For "42 (a) b) S 1 42 42 ..." the last parenthesis is the one after b, since only numbers
    // and the state letter follow the name.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // From the state on: state is field 3 of the line, pgrp 5, session 6, starttime 22.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // The index is the field number less 3, so starttime, field 22, is fields[19] and at least 20
    // entries are needed.
    if (fields.size() < 20)
        return std::nullopt;
    bool groupOk = false;
    bool sessionOk = false;
    bool startOk = false;
    ProcessStat process;
    process.pid = pid;
    process.group = fields[2].toInt(&groupOk);
    process.session = fields[3].toInt(&sessionOk);
    process.startTime = fields[19].toULongLong(&startOk);
    process.zombie = fields[0] == "Z" || fields[0] == "X";
    if (!groupOk || !sessionOk || !startOk)
        return std::nullopt;
    return process;
}

// The scan is no snapshot: a process that ends between readdir and the read of its stat is passed
// over, and one started meanwhile may be missed. An unreadable /proc gives an empty list, the same
// as a session with no live process.
std::vector<ProcessStat> sessionProcesses(qint32 sessionId)
{
    std::vector<ProcessStat> members;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return members;
    while (const dirent *entry = ::readdir(proc)) {
        // Process directories are the ones named by a number; the other entries of /proc are
        // skipped.
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        const std::optional<ProcessStat> process = processStat(qint32(std::strtol(entry->d_name, nullptr, 10)));
        if (process && !process->zombie && process->session == sessionId)
            members.push_back(*process);
    }
    ::closedir(proc);
    return members;
}

LiveSessions &LiveSessions::shared()
{
    // Never destroyed: children may still be released while the program's statics go.
    static LiveSessions *sessions = new LiveSessions;
    return *sessions;
}

void LiveSessions::add(const std::shared_ptr<ChildProcess> &leader)
{
    // Read before anything can reap it: the leader stays unreaped while `leader` is held.
    const quint64 startTime = processStartTime(leader->pid()).value_or(0);
    std::lock_guard locker(m_lock);
    // The entry refers to the leader weakly, so being listed here does not put off the moment the
    // child is reaped.
    m_entries.push_back({leader->pid(), startTime, leader});
    writeRecordLocked();
}

void LiveSessions::remove(qint32 sessionId)
{
    std::lock_guard locker(m_lock);
    const auto removed = std::erase_if(m_entries, [sessionId](const Entry &entry) { return entry.sessionId == sessionId; });
    // An id that was not listed leaves the file untouched.
    if (removed > 0)
        writeRecordLocked();
}

// Groups are kept in memory alone and never reach the record, so a later start cannot end them.
// Each call first drops the leaders that have ended or gone, which keeps the list from growing
// with every child ever started.
void LiveSessions::addGroup(const std::shared_ptr<ChildProcess> &leader)
{
    std::lock_guard locker(m_lock);
    std::erase_if(m_groups, [](const std::weak_ptr<ChildProcess> &held) {
        const std::shared_ptr<ChildProcess> child = held.lock();
        return !child || !child->isRunning();
    });
    m_groups.push_back(leader);
}

std::vector<std::shared_ptr<ChildProcess>> LiveSessions::groupLeaders() const
{
    std::vector<std::shared_ptr<ChildProcess>> running;
    std::lock_guard locker(m_lock);
    for (const std::weak_ptr<ChildProcess> &held : m_groups) {
        // The caller gets owning pointers, so these children cannot be destroyed while it signals
        // and waits for them.
        if (std::shared_ptr<ChildProcess> child = held.lock(); child && child->isRunning())
            running.push_back(std::move(child));
    }
    return running;
}

// Unlike groupLeaders this also returns leaders that have ended, because the processes of a
// session can outlive its leader.
std::vector<std::shared_ptr<ChildProcess>> LiveSessions::leaders() const
{
    std::vector<std::shared_ptr<ChildProcess>> held;
    std::lock_guard locker(m_lock);
    for (const Entry &entry : m_entries) {
        if (auto leader = entry.leader.lock())
            held.push_back(std::move(leader));
    }
    return held;
}

// Sessions added before this call are written to the new path at once. Unless the file is held,
// that write replaces what an earlier run recorded there, so endRecordedSessions has to read the
// path first. An empty path turns recording off.
void LiveSessions::recordTo(const QString &path, std::function<void(const QString &line)> log)
{
    std::lock_guard locker(m_lock);
    m_recordPath = path;
    m_log = std::move(log);
    // Inherited sessions came from the former path's file and do not belong in the new one.
    m_inherited.clear();
    m_saidHeld = false;
    writeRecordLocked();
}

void LiveSessions::sayLocked(const QString &line) const
{
    // The callback runs with m_lock held, so a slow one keeps other users of the registry waiting.
    if (m_log)
        m_log(line);
    else
        qWarning("%s", qUtf8Printable(line));
}

void LiveSessions::holdStarts()
{
    std::lock_guard locker(m_lock);
    // Holds are counted: after two calls the first releaseStarts leaves one hold, and the second
    // lets the waiting starts go.
    ++m_startHolds;
}

void LiveSessions::releaseStarts()
{
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> waiting;
    {
        std::lock_guard locker(m_lock);
        // The test for 0 comes first so that a release without a hold does not take the count
        // below zero.
        if (m_startHolds == 0 || --m_startHolds > 0)
            return;
        // Swapped out under the lock and posted after it, so a start held back later goes into a
        // fresh list.
        waiting.swap(m_waitingStarts);
    }
    for (auto &[context, then] : waiting) {
        // A start whose context was destroyed meanwhile is dropped. The others run from the event
        // loop of their context's thread, not on the thread that released the hold.
        if (context)
            QMetaObject::invokeMethod(context.data(), std::move(then), Qt::QueuedConnection);
    }
}

// Without a hold, `then` runs on the calling thread before this returns; with one, it runs later
// on the context's thread. Callers must be ready for both.
void LiveSessions::afterLeftoversEnded(QObject *context, std::function<void()> then)
{
    {
        std::lock_guard locker(m_lock);
        if (m_startHolds > 0) {
            m_waitingStarts.emplace_back(context, std::move(then));
            return;
        }
    }
    // Called after the lock is released, so a start that registers its child through add does not
    // meet a lock this function still holds.
    then();
}

// Called with `m_lock` held. The whole record is built anew from m_entries and m_inherited each
// time.
void LiveSessions::writeRecordLocked()
{
    if (m_recordPath.isEmpty())
        return;
    // A held file may still name sessions of an earlier run, so it is read again before anything
    // is written. If it reads, its sessions are merged; if it is damaged or at fault, it is set
    // aside; after any other error the write below is still tried and its refusal reported.
    if (storeFileHeld(m_recordPath)) {
        const auto file = readStoreFile(m_recordPath, sessionRecord);
        if (file.ok() && !isRecord(file->bytes)) {
            for (const QString &line : setDamagedRecordAside(m_recordPath))
                sayLocked(line);
        } else if (file.ok()) {
            // Replaced, not added to, so a second merge does not list a session twice.
            m_inherited.clear();
            for (const RecordedSession &session : recordedSessions(file->bytes))
                m_inherited.push_back({session.id, session.startTime, {}});
            // Lets a later hold be reported again.
            m_saidHeld = false;
            sayLocked(QStringLiteral("action=agent_sessions_load outcome=merged sessions=%1 detail=the agent-sessions.json "
                                     "file reads again; the sessions it names stay recorded for the next start to end")
                          .arg(m_inherited.size()));
        } else if (file.error().fileAtFault()) {
            for (const QString &line : setRecordAside(m_recordPath, file.error()))
                sayLocked(line);
        }
    }
    QJsonArray sessions;
    for (const std::vector<Entry> *entries : {&m_entries, &m_inherited}) {
        for (const Entry &entry : *entries) {
            // An inherited id that one of our own children now has is left out, for the pid has
            // been given out anew. With 500 among ours and 500 and 612 inherited, the record names
            // our 500 and 612.
            if (entries == &m_inherited
                && std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry &ours) { return ours.sessionId == entry.sessionId; }))
                continue;
            // The start time is written as text because a JSON number is commonly read as a
            // double, exact only up to 2^53; recordedSessions parses the text back.
            sessions.append(QJsonObject{{QStringLiteral("session"), entry.sessionId},
                                        {QStringLiteral("start"), QString::number(entry.startTime)}});
        }
    }
    const QJsonObject record{{QStringLiteral("boot"), QString::fromLatin1(bootId())},
                             {QStringLiteral("sessions"), sessions}};
    // Whole or not at all: a crash while writing leaves the previous record.
    const auto written = writeStoreFile(m_recordPath, QJsonDocument(record).toJson(QJsonDocument::Compact), sessionRecord,
                                        StoreFileMode::Private);
    if (written.ok())
        return;
    // Other failures are reported at each write, a held file only once until m_saidHeld is reset,
    // as each child added or removed would repeat the line.
    if (!written.error().held())
        sayLocked(QStringLiteral("action=agent_sessions_save outcome=failed reason=") + written.error().message);
    else if (!std::exchange(m_saidHeld, true))
        sayLocked(QStringLiteral("action=agent_sessions_save outcome=held reason=") + written.error().message
                  + QStringLiteral(" detail=the agents started meanwhile are recorded once the file reads; a crash now "
                                   "would leave them running"));
}

// Also answers for a zombie, so a leader that has ended but is not yet reaped can still be
// identified.
std::optional<quint64> processStartTime(qint32 pid)
{
    const std::optional<ProcessStat> process = processStat(pid);
    if (!process)
        return std::nullopt;
    return process->startTime;
}

// Returns the sessions that still held a live process after SIGKILL and the second wait; empty
// when all ended.
std::vector<qint32> endSessions(const std::vector<qint32> &sessionIds, qint64 graceMs, qint64 killWaitMs)
{
    return endChildren(sessionIds, {}, graceMs, killWaitMs).sessions;
}

// Blocks the calling thread for about graceMs plus killWaitMs at worst. The ids must not be able
// to name other sessions meanwhile, as signalSessionGroups requires, so a caller holds the leaders
// or has checked the ids just before.
UnendedChildren endChildren(const std::vector<qint32> &sessionIds,
                            const std::vector<std::shared_ptr<ChildProcess>> &groupLeaders, qint64 graceMs,
                            qint64 killWaitMs)
{
    std::vector<qint32> sessions = sessionIds;
    std::vector<std::shared_ptr<ChildProcess>> groups = groupLeaders;
    // waitUntilEnded takes what has ended out of both lists, so the second round reaches just the
    // survivors: if 500 ends within the grace and 612 does not, SIGKILL goes to 612 alone. With
    // both lists empty the second round returns at once.
    for (const int signal : {SIGTERM, SIGKILL}) {
        for (const qint32 id : sessions)
            signalSessionGroups(id, signal);
        // A group is signalled and waited for only while its leader runs; once the leader has
        // ended, the group counts as ended.
        for (const std::shared_ptr<ChildProcess> &leader : groups)
            leader->sendSignal(signal, true);
        waitUntilEnded(sessions, groups, signal == SIGTERM ? graceMs : killWaitMs);
    }
    UnendedChildren unended{sessions, {}};
    for (const std::shared_ptr<ChildProcess> &leader : groups)
        unended.groups.push_back(leader->pid());
    return unended;
}

// Returns the sessions it signalled, whether or not they ended in time. The record itself is not
// rewritten here, and `problems` may be null.
std::vector<qint32> endRecordedSessions(const QString &path, qint64 graceMs, qint64 killWaitMs, QStringList *problems)
{
    // A FIFO here would hold the start (and every dispatch after it) for good.
    removeStoreTemporaries(path, sessionRecord);
    const auto file = readStoreFile(path, sessionRecord);
    if (!file.ok()) {
        // No record yet is the ordinary first start and is not reported.
        if (file.error().missing())
            return {};
        if (!file.error().fileAtFault()) {
            // The record may be fine: it stays, and is not written over before it reads.
            if (problems)
                *problems << QStringLiteral("action=agent_sessions_load outcome=kept reason=read_failed error=")
                                 + file.error().message;
            return {};
        }
        const QStringList said = setRecordAside(path, file.error());
        if (problems)
            *problems << said;
        return {};
    }
    if (!isRecord(file->bytes)) {
        const QStringList said = setDamagedRecordAside(path);
        if (problems)
            *problems << said;
        return {};
    }
    std::vector<qint32> ours;
    for (const RecordedSession &session : recordedSessions(file->bytes)) {
        // One id may be recorded with two start times; once one of them has matched, the session
        // is not listed again.
        if (std::find(ours.begin(), ours.end(), session.id) != ours.end())
            continue;
        const std::vector<ProcessStat> members = sessionProcesses(session.id);
        if (members.empty())
            continue;
        // Still found while the leader is a zombie. A session recorded as 500 with start 9000 is
        // skipped when pid 500 now shows start 12000.
        const std::optional<quint64> leaderStart = processStartTime(session.id);
        if (leaderStart) {
            // The pid now names another process, which may lead a session of the same id.
            if (*leaderStart != session.startTime)
                continue;
        } else if (std::any_of(members.begin(), members.end(),
                               [&](const ProcessStat &member) { return member.startTime < session.startTime; })) {
            // With the leader gone, its descendants are judged instead: they cannot have started
            // before it. A member started at 8500 shows that the session is not the one recorded
            // with 9000.
            continue;
        }
        ours.push_back(session.id);
    }
    endSessions(ours, graceMs, killWaitMs);
    return ours;
}

} // namespace corvane

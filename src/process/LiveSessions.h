#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace corvane {

class ChildProcess;

// The sessions led by this process's children (agents and the other line-speaking programs),
// for as long as their leader is held. An application that ends, or crashes, must not leave
// them running: at a quit they are ended here, and a record of them lets the next start end
// what a crash left behind.
class LiveSessions
{
public:
    static LiveSessions &shared();

    // Called by ChildProcess for every child that leads a session of its own.
    void add(const std::shared_ptr<ChildProcess> &leader);
    void remove(qint32 sessionId);
    // The leaders still held, which keeps each session's id reserved while they are in hand.
    std::vector<std::shared_ptr<ChildProcess>> leaders() const;

    // Called by ChildProcess for every other child that leads a process group of its own (git,
    // docker, the shell lines, the login shell's read: the programs run for an answer). They are
    // kept only while they run and only here, in memory: a quit ends them as it ends the sessions.
    void addGroup(const std::shared_ptr<ChildProcess> &leader);
    // Those of them still running.
    std::vector<std::shared_ptr<ChildProcess>> groupLeaders() const;

    // From now on keeps `path` a record of the live sessions (written whole and atomically at
    // every change), which `endRecordedSessions` reads at the next start. Empty: no record. A
    // record that failed to read at this start is not written over: each change reads it again,
    // and once it reads, the sessions it names (a crashed instance's, not ended) are written
    // beside this instance's, for the next start to end. What goes wrong is said on `log`, which
    // may be called on any thread; qWarning when empty.
    void recordTo(const QString &path, std::function<void(const QString &line)> log = {});

    // While the sessions a crashed instance left are being ended, nothing new may start to work
    // in the workspaces they still write: starts wait until the last hold is released.
    void holdStarts();
    void releaseStarts();
    // Runs `then` at once when nothing holds starts; else on `context`'s thread once the last
    // hold is released, and never if `context` is gone by then.
    void afterLeftoversEnded(QObject *context, std::function<void()> then);

private:
    LiveSessions() = default;
    void writeRecordLocked();
    void sayLocked(const QString &line) const;

    struct Entry
    {
        qint32 sessionId = 0;
        quint64 startTime = 0; // the leader's, in clock ticks after boot
        std::weak_ptr<ChildProcess> leader;
    };
    mutable std::mutex m_lock;
    std::vector<Entry> m_entries;
    QString m_recordPath;
    std::function<void(const QString &)> m_log;
    std::vector<Entry> m_inherited; // of a record that read late: written on until the next start
    std::vector<std::weak_ptr<ChildProcess>> m_groups;
    bool m_saidHeld = false;
    int m_startHolds = 0;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> m_waitingStarts;
};

// One process as /proc/<pid>/stat tells it.
struct ProcessStat
{
    qint32 pid = 0;
    qint32 group = 0;
    qint32 session = 0;
    quint64 startTime = 0; // in clock ticks after boot
    bool zombie = false;
};

// The process `pid`; none when there is no such process.
std::optional<ProcessStat> processStat(qint32 pid);
// The live processes (zombies left out) of the session `sessionId`, as /proc shows them now.
std::vector<ProcessStat> sessionProcesses(qint32 sessionId);

// When the process `pid` started, in clock ticks after boot (/proc/<pid>/stat); none when there
// is no such process.
std::optional<quint64> processStartTime(qint32 pid);

// Sends SIGTERM to every process of each session, then SIGKILL to those of the sessions still
// not empty after `graceMs`, and waits up to `killWaitMs` for them. Gives the sessions that still
// had processes at the end.
std::vector<qint32> endSessions(const std::vector<qint32> &sessionIds, qint64 graceMs, qint64 killWaitMs);

// What endChildren left: the sessions that still had processes, and the leaders of process
// groups (by pid) that still ran.
struct UnendedChildren
{
    std::vector<qint32> sessions;
    std::vector<qint32> groups;
};

// Ends the sessions as endSessions does and, in the same time, the process groups these leaders
// lead: SIGTERM to each group, SIGKILL to the groups whose leader still runs after `graceMs`, and
// up to `killWaitMs` for them. A leader that has ended is not signalled (its id may be another's).
UnendedChildren endChildren(const std::vector<qint32> &sessionIds,
                            const std::vector<std::shared_ptr<ChildProcess>> &groupLeaders, qint64 graceMs,
                            qint64 killWaitMs);

// Ends the sessions of the record at `path` (see LiveSessions::recordTo) that are still alive
// and are the ones recorded: written during this boot, and either led by the very process that
// was recorded (same pid and start time), or, once that leader is gone, holding only processes
// that started after it (a session's id cannot be given to another while one of its processes
// lives). A pid that now names another process is never signalled. Gives the ids of the sessions
// it ended. A record that is not a regular file, or too large, is set aside and said in `problems`.
std::vector<qint32> endRecordedSessions(const QString &path, qint64 graceMs, qint64 killWaitMs,
                                        QStringList *problems = nullptr);

} // namespace corvane

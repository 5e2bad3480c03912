#pragma once

#include <QByteArrayView>
#include <QMap>
#include <QString>
#include <QStringList>

#include "platform/Result.h"
#include "process/PipeReader.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace corvane {

// Why a child could not be started.
struct LaunchError
{
    QString program;
    int errorNumber = 0;
    QString detail; // what failed, when it was not the program itself

    // "launch_failed: <program>: <reason>"
    QString description() const;
};

// The two ends of a pipe, both opened close-on-exec so no other child inherits them.
struct Pipe
{
    int readEnd = -1;
    int writeEnd = -1;

    static std::optional<Pipe> make();
    void closeRead();
    void closeWrite();
};

// Writes all of `bytes` to `fd`, blocking while the pipe is full. False when a write fails
// (for instance EPIPE: the reader has gone).
bool writeAll(int fd, QByteArrayView bytes);

// Ignores SIGPIPE for the whole process (once), so that a write to a pipe whose reader has
// gone fails with EPIPE instead of ending the application. Children get the default back.
void ignoreSigpipe();

// A started child: its pid, its end, and signals that never reach a recycled pid.
// Shared by everything that may still signal or wait for the child.
class ChildProcess
{
public:
    struct Spec
    {
        QString program;
        QStringList arguments;
        std::optional<QString> workingDirectory;
        QMap<QString, QString> environment;
        int stdinFd = -1;
        int stdoutFd = -1;
        int stderrFd = -1;
        bool newProcessGroup = false; // the child leads a process group of its own
        // The child leads a session of its own, which holds it and all it starts (process
        // groups of their own included) unless they start sessions of their own.
        bool newSession = false;
    };
    // Called once, on a waiter thread, with the termination status: the exit status, or
    // the number of the signal that ended the child.
    using ExitHandler = std::function<void(int status)>;

    // Starts the child with the given descriptors as its standard input, output and error
    // (the caller closes its copies) and installs `onExit`.
    static Result<std::shared_ptr<ChildProcess>, LaunchError> spawn(const Spec &spec, ExitHandler onExit);

    // Starts the child on three fresh pipes (the descriptors in `spec` are ignored), with one
    // reader thread per output pipe running before the launch. `onFinished` runs exactly once
    // after the exit and after the last chunk it follows: when both readers reached end of
    // file, or `graceMs` after the exit while a descendant still holds a pipe open (what the
    // pipes hold then is still handed over; later output is dropped). `inputFd` is the write
    // end of the child's input.
    struct Piped
    {
        std::shared_ptr<ChildProcess> child;
        int inputFd = -1;
    };
    static Result<Piped, LaunchError> spawnPiped(Spec spec, ChunkCallback onStdout, ChunkCallback onStderr,
                                                 qint64 graceMs, ExitHandler onFinished);

    ~ChildProcess();

    qint32 pid() const { return m_pid; }
    bool isRunning() const;
    // Sends `signal` to the child (or to its process group) unless it has already ended.
    // The child is reaped under the same lock, so its pid cannot have been reused.
    bool sendSignal(int signal, bool toGroup = false) const;
    // Sends `signal` to every process group of the child's session (see Spec::newSession),
    // also after the child has ended: whatever of it still runs, however deep, and whichever
    // parent it lost on the way. The leader of such a session is reaped only when this object
    // goes, so until then its pid, the session's id, cannot be given to a stranger. False
    // when no process got the signal. For any other child this is sendSignal to the child.
    bool signalSession(int signal) const;

private:
    ChildProcess(qint32 pid, bool leadsSession) : m_pid(pid), m_leadsSession(leadsSession) {}
    void waitForExit(const ExitHandler &onExit);

    const qint32 m_pid;
    const bool m_leadsSession;
    mutable std::mutex m_lock;
    bool m_ended = false;
};

// The process groups of the live processes (zombies left out) whose session is `sessionId`,
// as /proc shows them now.
std::vector<qint32> sessionProcessGroups(qint32 sessionId);
// Sends `signal` to every process group of the session `sessionId`, looking again for groups
// made meanwhile. False when no process got it. Safe only while the id cannot name another
// session: while its leader is held unreaped, or while one of its processes is known to live.
bool signalSessionGroups(qint32 sessionId, int signal);

} // namespace corvane

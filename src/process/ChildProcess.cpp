#include "process/ChildProcess.h"

#include "process/BackgroundQueue.h"
#include "process/FreedMemory.h"
#include "process/LiveSessions.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane {

QString LaunchError::description() const
{
    QString text = QStringLiteral("launch_failed: ") + program + QStringLiteral(": ");
    if (!detail.isEmpty())
        text += detail + QStringLiteral(": ");
    return text + QString::fromLocal8Bit(std::strerror(errorNumber));
}

std::optional<Pipe> Pipe::make()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    return Pipe{fds[0], fds[1]};
}

void Pipe::closeRead()
{
    if (readEnd >= 0)
        ::close(readEnd);
    readEnd = -1;
}

void Pipe::closeWrite()
{
    if (writeEnd >= 0)
        ::close(writeEnd);
    writeEnd = -1;
}

bool writeAll(int fd, QByteArrayView bytes)
{
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        left -= n;
    }
    return true;
}

void ignoreSigpipe()
{
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

namespace {

// Keeps the byte strings alive for the char* arrays posix_spawn wants.
struct CStrings
{
    std::vector<QByteArray> storage;
    std::vector<char *> pointers;

    void add(QByteArray bytes) { storage.push_back(std::move(bytes)); }
    char **data()
    {
        pointers.clear();
        for (QByteArray &b : storage)
            pointers.push_back(b.data());
        pointers.push_back(nullptr);
        return pointers.data();
    }
};

int statusOf(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return WTERMSIG(waitStatus);
    return waitStatus;
}

// The same status from what waitid reports without reaping.
int statusOf(const siginfo_t &info)
{
    return info.si_code == CLD_EXITED || info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED ? info.si_status
                                                                                                  : -1;
}

} // namespace

Result<std::shared_ptr<ChildProcess>, LaunchError> ChildProcess::spawn(const Spec &spec, ExitHandler onExit)
{
    ignoreSigpipe();
    returnLargeBlocksWhenFreed();
    if (spec.workingDirectory && !QFileInfo(*spec.workingDirectory).isDir())
        return LaunchError{spec.program, ENOENT, QStringLiteral("working directory ") + *spec.workingDirectory};

    CStrings argv;
    argv.add(QFile::encodeName(spec.program));
    for (const QString &argument : spec.arguments)
        argv.add(argument.toUtf8());
    CStrings envp;
    for (auto it = spec.environment.cbegin(); it != spec.environment.cend(); ++it) {
        // A name with "=" in it cannot be expressed in an environment block.
        if (it.key().isEmpty() || it.key().contains(QLatin1Char('=')))
            continue;
        envp.add((it.key() + QLatin1Char('=') + it.value()).toUtf8());
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, spec.stdinFd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, spec.stdoutFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, spec.stderrFd, STDERR_FILENO);
    const QByteArray cwd = spec.workingDirectory ? QFile::encodeName(*spec.workingDirectory) : QByteArray();
    if (spec.workingDirectory)
        posix_spawn_file_actions_addchdir_np(&actions, cwd.constData());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attributes, &empty);
    // The application ignores SIGPIPE; the child must get the usual behaviour back.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (spec.newSession) {
        flags |= POSIX_SPAWN_SETSID;
    } else if (spec.newProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);

    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, argv.storage.front().constData(), &actions, &attributes,
                                    argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return LaunchError{spec.program, error, {}};

    std::shared_ptr<ChildProcess> child(new ChildProcess(pid, spec.newSession));
    if (spec.newSession)
        LiveSessions::shared().add(child);
    else if (spec.newProcessGroup)
        LiveSessions::shared().addGroup(child);
    try {
        std::thread([child, onExit = std::move(onExit)] { child->waitForExit(onExit); }).detach();
    } catch (const std::system_error &) {
        // Without a waiter nobody would ever reap it: stop it now.
        ::kill(pid, SIGKILL);
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {}
        return LaunchError{spec.program, EAGAIN, QStringLiteral("no thread for the child")};
    }
    return child;
}

Result<ChildProcess::Piped, LaunchError> ChildProcess::spawnPiped(Spec spec, ChunkCallback onStdout,
                                                                ChunkCallback onStderr, qint64 graceMs,
                                                                ExitHandler onFinished)
{
    std::optional<Pipe> in = Pipe::make();
    std::optional<Pipe> out = in ? Pipe::make() : std::nullopt;
    std::optional<Pipe> err = out ? Pipe::make() : std::nullopt;
    auto group = err ? std::make_shared<ReaderGroup>() : nullptr;
    if (!group || !group->isValid()) {
        const int error = errno;
        for (auto *pipe : {&in, &out, &err}) {
            if (*pipe) {
                (*pipe)->closeRead();
                (*pipe)->closeWrite();
            }
        }
        return LaunchError{spec.program, error, QStringLiteral("no pipe")};
    }

    // A reader thread owns its read end from here on; one that could not start leaves it to us.
    const bool outReading = startPipeReader(out->readEnd, std::move(onStdout), group);
    const bool errReading = outReading && startPipeReader(err->readEnd, std::move(onStderr), group);
    if (!outReading)
        out->closeRead();
    if (!errReading)
        err->closeRead();

    // The end comes only after the readers have handed over all they will deliver, so no line
    // read before it can arrive after it.
    auto onExit = [group, graceMs, onFinished = std::move(onFinished)](int status) {
        group->whenEmpty([status, onFinished] { onFinished(status); });
        BackgroundQueue::shared().after(graceMs, [group] { group->stopDelivery(); });
    };

    spec.stdinFd = in->readEnd;
    spec.stdoutFd = out->writeEnd;
    spec.stderrFd = err->writeEnd;
    auto child = outReading && errReading
                     ? spawn(spec, std::move(onExit))
                     : Result<std::shared_ptr<ChildProcess>, LaunchError>(
                           LaunchError{spec.program, EAGAIN, QStringLiteral("no reader thread")});
    // The child has its own copies now; closing ours lets the readers see end of file when it
    // exits, or at once when it never started.
    in->closeRead();
    out->closeWrite();
    err->closeWrite();
    if (!child) {
        in->closeWrite();
        return child.error();
    }
    return Piped{std::move(child).value(), in->writeEnd};
}

ChildProcess::~ChildProcess()
{
    // Forgotten before the reaping gives its id up.
    if (m_leadsSession)
        LiveSessions::shared().remove(m_pid);
    // A session leader was left unreaped (see waitForExit); nobody else can wait for it now.
    if (m_leadsSession && m_ended) {
        int ignored = 0;
        while (::waitpid(m_pid, &ignored, WNOHANG) < 0 && errno == EINTR) {}
    }
}

void ChildProcess::waitForExit(const ExitHandler &onExit)
{
    // Wait without reaping: the pid stays ours while sendSignal may still be using it.
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    while (::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {}

    int status = -1;
    {
        std::lock_guard locker(m_lock);
        if (m_leadsSession) {
            // The zombie keeps the session's id reserved for signalSession.
            status = statusOf(info);
        } else {
            int waitStatus = 0;
            pid_t reaped;
            while ((reaped = ::waitpid(m_pid, &waitStatus, 0)) < 0 && errno == EINTR) {}
            if (reaped == m_pid)
                status = statusOf(waitStatus);
        }
        m_ended = true;
    }
    if (onExit)
        onExit(status);
}

bool ChildProcess::isRunning() const
{
    std::lock_guard locker(m_lock);
    return !m_ended;
}

bool ChildProcess::sendSignal(int signal, bool toGroup) const
{
    std::lock_guard locker(m_lock);
    if (m_ended)
        return false;
    return ::kill(toGroup ? -m_pid : m_pid, signal) == 0;
}

bool ChildProcess::signalSession(int signal) const
{
    if (!m_leadsSession)
        return sendSignal(signal);
    return signalSessionGroups(m_pid, signal);
}

bool signalSessionGroups(qint32 sessionId, int signal)
{
    // A process may move into a group of its own between the scan and the signal: look again
    // until no new group turns up.
    std::vector<qint32> signalled;
    for (int round = 0; round < 8; ++round) {
        bool found = false;
        for (const qint32 group : sessionProcessGroups(sessionId)) {
            if (std::find(signalled.begin(), signalled.end(), group) != signalled.end())
                continue;
            signalled.push_back(group);
            found = ::kill(-group, signal) == 0 || found;
        }
        if (!found)
            break;
    }
    return !signalled.empty();
}

std::vector<qint32> sessionProcessGroups(qint32 sessionId)
{
    std::vector<qint32> groups;
    for (const ProcessStat &process : sessionProcesses(sessionId)) {
        if (std::find(groups.begin(), groups.end(), process.group) == groups.end())
            groups.push_back(process.group);
    }
    return groups;
}

} // namespace corvane

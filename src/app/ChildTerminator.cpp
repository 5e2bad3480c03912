/*
 * Collects handles to child processes and later ends those processes through them. hold() fills
 * the list, terminate() signals and waits on its descriptors, and the destructor closes them. A
 * child that ends stays in the list, and nothing here reaps it.
 */
#include "app/ChildTerminator.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>

#include <cerrno>
#include <csignal>

#include <poll.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/syscall.h>
#endif

namespace corvane {

namespace {

// The parent and state of a process from /proc/<pid>/stat: "pid (name) S ppid ...", where the
// name may itself hold spaces and parentheses.
bool isRunningChildOfThisProcess(qint32 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // Searching from the end skips parentheses inside the name: "42 (a) b) S 7" leaves "S 7", so
    // the state is field 0 and the parent field 1.
    const qsizetype nameEnd = text.lastIndexOf(')');
    if (nameEnd < 0)
        return false;
    const QList<QByteArray> fields = text.mid(nameEnd + 1).simplified().split(' ');
    // A zombie (Z) or dead (X) process still has an entry but has nothing left to end.
    if (fields.size() < 2 || fields[0] == "Z" || fields[0] == "X")
        return false;
    bool ok = false;
    const qint64 parent = fields[1].toLongLong(&ok);
    return ok && parent == ::getpid();
}

#ifdef Q_OS_LINUX
// Through syscall(): the C library's own declarations of these lack C linkage in some versions.
int openProcess(qint32 pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

void sendSignal(int fd, int signalNumber)
{
    ::syscall(SYS_pidfd_send_signal, fd, signalNumber, nullptr, 0);
}
#endif

bool hasExited(int fd)
{
    // A pidfd turns readable when its process terminates; the zero timeout makes this a check
    // without waiting.
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1;
}

} // namespace

ChildTerminator::~ChildTerminator()
{
    // Closing a handle sends no signal, so a child still running goes on running.
    for (const Handle &handle : std::as_const(m_handles))
        ::close(handle.fd);
}

void ChildTerminator::hold(qint32 pid)
{
#ifdef Q_OS_LINUX
    if (pid <= 0)
        return;
    // A second handle for one pid would get it signalled and reported twice.
    for (const Handle &handle : std::as_const(m_handles)) {
        if (handle.pid == pid)
            return;
    }
    const int fd = openProcess(pid);
    if (fd < 0)
        return;
    // Checked after opening: the handle now names this very process, whatever happens to the pid.
    if (!isRunningChildOfThisProcess(pid) || hasExited(fd)) {
        ::close(fd);
        return;
    }
    m_handles.append({pid, fd});
#else
    Q_UNUSED(pid);
#endif
}

QList<qint32> ChildTerminator::heldPids() const
{
    QList<qint32> pids;
    for (const Handle &handle : m_handles)
        pids.append(handle.pid);
    return pids;
}

void ChildTerminator::signal(const QList<Handle> &handles, int signalNumber)
{
#ifdef Q_OS_LINUX
    for (const Handle &handle : handles)
        sendSignal(handle.fd, signalNumber);
#else
    Q_UNUSED(handles);
    Q_UNUSED(signalNumber);
#endif
}

QList<ChildTerminator::Handle> ChildTerminator::waitForExit(QList<Handle> handles, qint64 ms)
{
    const QDeadlineTimer deadline(ms);
    while (!handles.isEmpty()) {
        QList<pollfd> entries;
        for (const Handle &handle : std::as_const(handles))
            entries.append(pollfd{handle.fd, POLLIN, 0});
        // Each round waits only for the time left: of 5000 ms, an exit at 3000 leaves 2000 for the
        // others. An interrupted poll leaves every revents at 0, so nothing is removed and the
        // loop goes on.
        const int ready = ::poll(entries.data(), nfds_t(entries.size()), int(deadline.remainingTime()));
        if (ready < 0 && errno != EINTR)
            break;
        // Backwards, so that a removal does not shift the handles whose entries are still to be
        // checked.
        for (qsizetype i = entries.size() - 1; i >= 0; --i) {
            if (entries[i].revents != 0)
                handles.removeAt(i);
        }
        if (deadline.hasExpired())
            break;
    }
    return handles;
}

QList<qint32> ChildTerminator::terminate(qint64 graceMs, qint64 killWaitMs)
{
    signal(m_handles, SIGTERM);
    // The list is passed by value, so m_handles keeps the children that exit here.
    const QList<Handle> stubborn = waitForExit(m_handles, graceMs);
    signal(stubborn, SIGKILL);
    QList<qint32> left;
    for (const Handle &handle : waitForExit(stubborn, killWaitMs))
        left.append(handle.pid);
    return left;
}

} // namespace corvane

#pragma once

#include <QList>
#include <QtGlobal>

namespace corvane {

// Ends child processes for good before the application exits: SIGTERM, then SIGKILL for those
// still running after a grace period, waiting until they are gone. Each child is held through a
// process handle (a pidfd) opened while it is known to be a running child of this process, so
// no signal ever reaches a process that took over a recycled pid. Linux only; elsewhere nothing
// is held.
class ChildTerminator
{
public:
    ChildTerminator() = default;
    ~ChildTerminator();
    ChildTerminator(const ChildTerminator &) = delete;
    ChildTerminator &operator=(const ChildTerminator &) = delete;

    // Holds `pid` when it names a running child of this process; anything else is passed over.
    void hold(qint32 pid);
    QList<qint32> heldPids() const;

    // Sends SIGTERM to every held child, waits up to `graceMs` for all of them to exit, sends
    // SIGKILL to the rest and waits up to `killWaitMs` for those. Gives the pids still running
    // at the end (none unless a process could not be killed in time). Blocks the caller.
    QList<qint32> terminate(qint64 graceMs, qint64 killWaitMs);

private:
    struct Handle
    {
        qint32 pid = 0;
        int fd = -1;
    };
    // Those of `handles` still running once all have exited or `ms` have passed.
    static QList<Handle> waitForExit(QList<Handle> handles, qint64 ms);
    static void signal(const QList<Handle> &handles, int signalNumber);

    QList<Handle> m_handles;
};

} // namespace corvane

#pragma once

#include "platform/CancellationToken.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace corvane {

struct SandboxAttachment;

// Removes this instance's containers (stopped ones too) that carry one of `roles` as their
// com.corvane.role, role by role. Gives the names that docker rm confirmed removing, in
// listing order; a role whose listing fails is skipped. Never fails. Once `cut` is cancelled
// (the bound it shares with other steps has passed) the docker command under way is ended and
// no other one starts.
QCoro::Task<QStringList> removeLeftoverContainers(QStringList roles, CancellationToken cut = {});

// An agent container that a process of this instance left: its name, and the project and issue
// its labels name.
struct LeftoverAgent
{
    QString container;
    QString project;
    QString issue;
    friend bool operator==(const LeftoverAgent &, const LeftoverAgent &) = default;
};

// Removes this instance's agent containers, running or not: at the start, before anything is
// dispatched, they can only be what a crashed process left working. Another data directory's are
// never touched (its instance label differs). Gives those docker rm confirmed removing; never fails.
// `cut` as for removeLeftoverContainers.
QCoro::Task<QList<LeftoverAgent>> removeLeftoverAgentContainers(CancellationToken cut = {});

// The shell script that lists this instance's terminal containers and removes them at once; it
// prints nothing, whatever docker answers.
QString terminalCleanupScript(const QString &dockerPath);

// Runs terminalCleanupScript with /bin/sh and waits for it at most `limitSeconds` (looking
// every 50 ms), then leaves it terminated. Blocks the calling thread; never fails.
void removeTerminalContainers(double limitSeconds);

// The shell script that removes these networks, each after whatever is still attached to it
// (the proxy, a container whose client was ended) has been disconnected; it prints nothing.
QString networkCleanupScript(const QString &dockerPath, const QStringList &networks);

// Runs networkCleanupScript as removeTerminalContainers runs its script: at quit, the networks
// of the sandboxes the quit ended, which would otherwise stay until the next proxy start.
void removeNetworks(const QStringList &networks, double limitSeconds);

// What a program run by runBounded printed, and whether it ended in time.
struct BoundedRun
{
    QByteArray out;
    QByteArray err;
    bool finished = false;
};

// Runs `program` and waits for it at most `limitSeconds` (looking every 50 ms), then ends it
// with whatever it started. Blocks the calling thread: for a quit, whose event loop is gone.
BoundedRun runBounded(const QString &program, const QStringList &arguments, double limitSeconds);

// The hosts the egress proxy refused each of these sandboxes since it was attached, by the
// sandbox's address, read from the proxy's log at once: at a quit, when no release will run.
// Waits at most `limitSeconds`; a sandbox with no refusal is left out.
QMap<QString, QStringList> refusedHostsNow(const QList<SandboxAttachment> &sandboxes, double limitSeconds);

} // namespace corvane

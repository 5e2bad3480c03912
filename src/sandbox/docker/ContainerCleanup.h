#pragma once

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace corvane {

// Removes this instance's containers (stopped ones too) that carry one of `roles` as their
// com.corvane.role, role by role. Gives the names that docker rm confirmed removing, in
// listing order; a role whose listing fails is skipped. Never fails.
QCoro::Task<QStringList> removeLeftoverContainers(QStringList roles);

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

} // namespace corvane

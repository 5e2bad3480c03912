#pragma once

#include "orchestrator/OrchestratorHost.h"
#include "sandbox/docker/ContainerCleanup.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

namespace corvane {

class CorvaneServer;
class DockerMonitor;

// What start-up and shutdown ask of the Docker engine, the saved remote servers and the
// sandbox relay. The base class does nothing; the subsystems that serve these override it.
class AppServices
{
public:
    virtual ~AppServices() = default;

    // Connects every saved server that has no connection yet.
    virtual void connectSavedServers() {}
    // Reads the engine state, the containers and the images.
    virtual QCoro::Task<> refreshDocker() { co_return; }
    // The engine state the orchestrators' preflight reads; absent without a Docker monitor.
    virtual std::optional<DockerEngineState> dockerState() const { return std::nullopt; }
    // The monitor whose containers the windows show; none without a Docker engine to watch.
    virtual DockerMonitor *dockerMonitor() const { return nullptr; }
    // The local server listens (on 127.0.0.1, at its port) from now on.
    virtual void serverStarted(CorvaneServer &server) { Q_UNUSED(server); }
    // Removes this instance's left-over containers of these roles, and the sandbox networks
    // an earlier process of this instance left; gives the removed names. Once `cut` is cancelled
    // (the start-up's bound on its engine steps has passed) nothing more is asked of the engine.
    virtual QCoro::Task<QStringList> removeLeftoverContainers(QStringList roles, CancellationToken cut)
    {
        Q_UNUSED(roles);
        Q_UNUSED(cut);
        co_return QStringList();
    }
    // Stops and removes the agent containers that a crashed process of this instance left working,
    // and empties what the egress proxy still holds for them; gives the containers removed. `cut`
    // as for removeLeftoverContainers.
    virtual QCoro::Task<QList<LeftoverAgent>> removeLeftoverRuns(CancellationToken cut)
    {
        Q_UNUSED(cut);
        co_return QList<LeftoverAgent>();
    }
    // Gives each run of these orchestrators that is still in a sandbox the hosts its proxy has
    // refused it so far, waiting at most `waitSeconds`: at a quit, whose stop writes the runs'
    // records with no release of their sandboxes to come. Does nothing when the engine did not answer.
    virtual void collectBlockedHosts(const QList<Orchestrator *> &orchestrators, double waitSeconds)
    {
        Q_UNUSED(orchestrators);
        Q_UNUSED(waitSeconds);
    }
    // Ends the lease on which the egress proxy holds this process's model routes, so that they
    // go now rather than when the process does, waiting at most `waitSeconds` for the proxy.
    virtual void releaseModelRoutes(double waitSeconds) { Q_UNUSED(waitSeconds); }
    // Removes this instance's terminal containers, waiting at most `waitSeconds`; does nothing,
    // quietly, when the engine did not answer.
    virtual void removeTerminalContainers(double waitSeconds) { Q_UNUSED(waitSeconds); }
    // Removes the sandbox networks of this instance's runs, which quitting has ended, waiting
    // at most `waitSeconds`; does nothing, quietly, when the engine did not answer.
    virtual void removeSandboxNetworks(double waitSeconds) { Q_UNUSED(waitSeconds); }
    // Closes the local preview port of a finished run; false when no route listened there.
    virtual bool stopPreviewRoute(quint16 port)
    {
        Q_UNUSED(port);
        return false;
    }
};

} // namespace corvane

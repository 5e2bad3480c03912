#pragma once

#include "app/AppServices.h"
#include "sandbox/docker/BridgeToolsListener.h"
#include "sandbox/docker/DockerMonitor.h"

#include <QPointer>

#include <functional>

#include <optional>

namespace corvane {

// Start-up and shutdown's Docker work on the real engine: the monitor's refresh, the clean-ups
// of this instance's containers and sandbox networks, and the relay through which containers reach the local tool
// endpoint on the bridge's gateway address.
class DockerAppServices : public AppServices
{
public:
    // Where the relay's listener goes: the bridge's gateway address, absent when there is none.
    using GatewayLookup = std::function<QCoro::Task<std::optional<QString>>()>;
    // Where a failure of the relay is told.
    using Log = std::function<void(const QString &)>;

    DockerAppServices();
    // An engine, a gateway and a log of the caller's, and the relay's clock.
    DockerAppServices(DockerMonitor::Engine engine, GatewayLookup gateway, Log log, Clock &clock);
    ~DockerAppServices() override;

    DockerMonitor &monitor() const { return *m_monitor; }
    BridgeToolsListener &toolsListener() const { return *m_tools; }

    QCoro::Task<> refreshDocker() override;
    std::optional<DockerEngineState> dockerState() const override;
    DockerMonitor *dockerMonitor() const override { return m_monitor; }
    void serverStarted(CorvaneServer &server) override;
    QCoro::Task<QStringList> removeLeftoverContainers(QStringList roles, CancellationToken cut) override;
    QCoro::Task<QList<LeftoverAgent>> removeLeftoverRuns(CancellationToken cut) override;
    void collectBlockedHosts(const QList<Orchestrator *> &orchestrators, double waitSeconds) override;
    void releaseModelRoutes(double waitSeconds) override;
    void removeTerminalContainers(double waitSeconds) override;
    void removeSandboxNetworks(double waitSeconds) override;

    // Puts the tools relay on the bridge's current gateway with the server's port (or takes it
    // away when the engine or the server is gone). Gives the listener's error, if any, which is
    // also logged. Runs again whenever the engine comes or goes, so an engine started after
    // the application still gets its tool calls through.
    QCoro::Task<std::optional<QString>> syncToolsListener();

private:
    // Both live on the GUI thread and may outlive nothing: the model that holds the services
    // deletes them there.
    QPointer<DockerMonitor> m_monitor;
    QPointer<BridgeToolsListener> m_tools;
    std::optional<quint16> m_serverPort;
    GatewayLookup m_gateway;
    Log m_log;
    // Whether the engine answered when the relay was last put in place (or taken away).
    std::optional<bool> m_syncedAvailable;
    bool m_refreshing = false;
};

} // namespace corvane

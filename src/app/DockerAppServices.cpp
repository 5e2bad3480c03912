#include "app/DockerAppServices.h"

#include "sandbox/docker/BridgeToolsListener.h"
#include "sandbox/docker/ContainerCleanup.h"
#include "sandbox/docker/DockerMonitor.h"

#include <QHostAddress>

namespace corvane {

DockerAppServices::DockerAppServices()
    : m_monitor(new DockerMonitor)
    , m_tools(new BridgeToolsListener)
{}

DockerAppServices::~DockerAppServices()
{
    delete m_tools.data();
    delete m_monitor.data();
}

QCoro::Task<> DockerAppServices::refreshDocker()
{
    QPointer<DockerMonitor> monitor = m_monitor;
    auto refresh = monitor->refresh();
    co_await refresh;
    if (monitor) {
        auto sync = syncToolsListener();
        co_await sync;
    }
}

std::optional<DockerEngineState> DockerAppServices::dockerState() const
{
    if (!m_monitor)
        return std::nullopt;
    return DockerEngineState{m_monitor->checkedOnce(), m_monitor->info().available};
}

void DockerAppServices::serverStarted(quint16 port)
{
    m_serverPort = port;
}

QCoro::Task<std::optional<QString>> DockerAppServices::syncToolsListener()
{
    QPointer<BridgeToolsListener> tools = m_tools;
    const std::optional<quint16> port = m_serverPort;
    std::optional<QString> gateway;
    if (port && m_monitor && m_monitor->info().available)
    {
        auto lookup = dockerBridgeGateway();
        gateway = co_await lookup;
    }
    if (!tools)
        co_return std::nullopt;
    if (!gateway) {
        tools->close();
        co_return std::nullopt;
    }
    if (!tools->listen(QHostAddress(*gateway), *port))
        co_return tools->lastError();
    co_return std::nullopt;
}

QCoro::Task<QStringList> DockerAppServices::removeLeftoverContainers(QStringList roles)
{
    auto cleanup = corvane::removeLeftoverContainers(roles);
    co_return co_await cleanup;
}

void DockerAppServices::removeTerminalContainers(double waitSeconds)
{
    // Containers of ours exist only on an engine that answered; asking one that is not there
    // would only print its complaint on the way out.
    if (!m_monitor || !m_monitor->info().available)
        return;
    corvane::removeTerminalContainers(waitSeconds);
}

} // namespace corvane

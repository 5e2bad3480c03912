#include "app/DockerAppServices.h"

#include "orchestrator/Orchestrator.h"
#include "orchestrator/RunningEntry.h"
#include "platform/Clock.h"
#include "server/CorvaneServer.h"
#include "sandbox/docker/BridgeToolsListener.h"
#include "sandbox/docker/ContainerCleanup.h"
#include "sandbox/docker/DockerMonitor.h"
#include "sandbox/docker/DockerSandbox.h"
#include "sandbox/docker/EgressProxy.h"

#include <QHostAddress>

namespace corvane {

DockerAppServices::DockerAppServices()
    : DockerAppServices(DockerMonitor::Engine{}, dockerBridgeGateway,
                        [](const QString &line) { qWarning("%s", qUtf8Printable(line)); }, Clock::system())
{}

DockerAppServices::DockerAppServices(DockerMonitor::Engine engine, GatewayLookup gateway, Log log, Clock &clock)
    : m_monitor(new DockerMonitor(std::move(engine)))
    , m_tools(new BridgeToolsListener(clock))
    , m_gateway(std::move(gateway))
    , m_log(std::move(log))
{
    // Whenever the application learns that the engine came or went, the relay follows.
    // (refreshDocker follows by itself, and its callers wait for that.)
    QObject::connect(m_monitor, &DockerMonitor::infoChanged, m_tools, [this] {
        if (m_refreshing || (m_syncedAvailable && *m_syncedAvailable == m_monitor->info().available))
            return;
        syncToolsListener();
    });
}

DockerAppServices::~DockerAppServices()
{
    delete m_tools.data();
    delete m_monitor.data();
}

QCoro::Task<> DockerAppServices::refreshDocker()
{
    QPointer<DockerMonitor> monitor = m_monitor;
    m_refreshing = true;
    auto refresh = monitor->refresh();
    co_await refresh;
    if (monitor) {
        m_refreshing = false;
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

void DockerAppServices::serverStarted(CorvaneServer &server)
{
    m_serverPort = server.port();
    // The relay's connections are the server's: they count against its bounds and it serves them.
    QPointer<CorvaneServer> serving = &server;
    if (m_tools)
        m_tools->setServer({&server.limits(), [serving](int descriptor) { serving->serveToolCalls(descriptor); }});
    if (m_monitor && m_monitor->info().available)
        syncToolsListener();
}

QCoro::Task<std::optional<QString>> DockerAppServices::syncToolsListener()
{
    QPointer<BridgeToolsListener> tools = m_tools;
    const std::optional<quint16> port = m_serverPort;
    const bool available = m_monitor && m_monitor->info().available;
    m_syncedAvailable = available;
    const Log log = m_log;
    std::optional<QString> gateway;
    if (port && available) {
        auto lookup = m_gateway();
        gateway = co_await lookup;
    }
    if (!tools)
        co_return std::nullopt;
    if (!gateway) {
        tools->close();
        co_return std::nullopt;
    }
    if (!tools->listen(QHostAddress(*gateway), *port)) {
        const QString error = tools->lastError();
        if (log)
            log(QStringLiteral("action=tools_relay outcome=failed address=%1:%2 reason=%3").arg(*gateway).arg(*port).arg(error));
        co_return error;
    }
    co_return std::nullopt;
}

QCoro::Task<QStringList> DockerAppServices::removeLeftoverContainers(QStringList roles, CancellationToken cut)
{
    const bool available = m_monitor && m_monitor->info().available;
    auto cleanup = corvane::removeLeftoverContainers(roles, cut);
    QStringList removed = co_await cleanup;
    // A run cut short by a crash leaves its sandbox network behind, the proxy still attached;
    // only a proxy start would remove it, and a session with no Docker run makes none.
    if (available && !cut.isCancelled()) {
        auto networks = EgressProxy::shared().removeLeftoverNetworksOnce();
        removed += co_await networks;
    }
    co_return removed;
}

QCoro::Task<QList<LeftoverAgent>> DockerAppServices::removeLeftoverRuns(CancellationToken cut)
{
    // Asked beside the engine's first look: an engine that is not there fails the listing at once.
    auto removal = removeLeftoverAgentContainers(cut);
    const QList<LeftoverAgent> removed = co_await removal;
    if (cut.isCancelled())
        co_return removed;
    auto dropping = EgressProxy::shared().dropLeftoverRoutes(cut);
    co_await dropping;
    co_return removed;
}

void DockerAppServices::collectBlockedHosts(const QList<Orchestrator *> &orchestrators, double waitSeconds)
{
    if (!m_monitor || !m_monitor->info().available)
        return;
    QList<std::pair<Orchestrator *, std::shared_ptr<RunningEntry>>> runs;
    QList<SandboxAttachment> sandboxes;
    for (Orchestrator *orchestrator : orchestrators) {
        for (const std::shared_ptr<RunningEntry> &entry : orchestrator->running()) {
            if (entry->sandbox) {
                runs.append({orchestrator, entry});
                sandboxes.append(*entry->sandbox);
            }
        }
    }
    const QMap<QString, QStringList> refused = refusedHostsNow(sandboxes, waitSeconds);
    for (const auto &[orchestrator, entry] : std::as_const(runs)) {
        if (const QStringList hosts = refused.value(entry->sandbox->ip); !hosts.isEmpty())
            noteBlockedHosts(orchestrator, *entry, hosts);
    }
}

void DockerAppServices::releaseModelRoutes(double waitSeconds)
{
    EgressProxy::shared().endLease(int(waitSeconds * 1000));
}

void DockerAppServices::removeTerminalContainers(double waitSeconds)
{
    // Containers of ours exist only on an engine that answered; asking one that is not there
    // would only print its complaint on the way out.
    if (!m_monitor || !m_monitor->info().available)
        return;
    corvane::removeTerminalContainers(waitSeconds);
}

void DockerAppServices::removeSandboxNetworks(double waitSeconds)
{
    if (!m_monitor || !m_monitor->info().available)
        return;
    // The runs' own release would retire them, but nothing runs once the event loop is gone.
    corvane::removeNetworks(EgressProxy::shared().networksInUse(), waitSeconds);
}

} // namespace corvane

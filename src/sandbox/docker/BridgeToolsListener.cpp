/*
 * Finds the IPv4 gateway of Docker's bridge network and keeps one listener on an address the
 * caller chooses, handing its connections to the server's tool-call handler. setServer must come
 * before listen, which otherwise fails with an error text. Address and port are recorded once the
 * listener is open and cleared by close.
 */
#include "sandbox/docker/BridgeToolsListener.h"

#include "sandbox/docker/DockerCommand.h"

#include "platform/Clock.h"
#include "platform/ConnectionLimits.h"

namespace corvane {

QCoro::Task<std::optional<QString>> dockerBridgeGateway()
{
    auto inspect = runDockerLine(
        QStringLiteral("docker network inspect bridge --format '{{range .IPAM.Config}}{{.Gateway}} {{end}}'"), 10000);
    const ShellResult result = co_await inspect;
    if (dockerFailed(result))
        co_return std::nullopt;
    for (const QString &word : result.stdout.split(u' ', Qt::SkipEmptyParts)) {
        const QHostAddress address(word.trimmed());
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            co_return address.toString();
    }
    co_return std::nullopt;
}

BridgeToolsListener::BridgeToolsListener(QObject *parent) : BridgeToolsListener(Clock::system(), parent) {}

BridgeToolsListener::BridgeToolsListener(Clock &clock, QObject *parent) : QObject(parent), m_clock(clock) {}

BridgeToolsListener::~BridgeToolsListener() = default;

void BridgeToolsListener::setServer(Server server)
{
    m_server = std::move(server);
}

void BridgeToolsListener::close()
{
    m_listener.reset();
    m_address = {};
    m_port = 0;
}

bool BridgeToolsListener::listen(const QHostAddress &address, quint16 port)
{
    if (isListening() && m_address == address && m_port == port)
        return true;
    // The old listener goes before the new one is tried, so a failure below leaves nothing
    // listening.
    close();
    if (!m_server.limits || !m_server.serveToolCalls) {
        m_lastError = QStringLiteral("the local server is not running");
        return false;
    }
    // The listener stops taking connections once the bounds have gone, with their server.
    auto listener = LocalListener::open(address.toString(), port, *m_server.limits, m_clock, m_server.serveToolCalls);
    if (!listener.ok()) {
        m_lastError = listener.error();
        return false;
    }
    m_listener = std::move(listener).value();
    m_address = address;
    m_port = port;
    m_lastError.clear();
    return true;
}

} // namespace corvane

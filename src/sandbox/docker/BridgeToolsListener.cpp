#include "sandbox/docker/BridgeToolsListener.h"

#include "sandbox/docker/DockerCommand.h"

#include "platform/Clock.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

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

BridgeToolsListener::BridgeToolsListener(Clock &clock, QObject *parent)
    : QObject(parent), m_limits(new ConnectionLimits(clock, ConnectionLimits::Bounds{}, this))
{
    connect(m_limits, &ConnectionLimits::roomMade, this, [this] {
        if (!m_server)
            return;
        m_server->resumeAccepting();
        accept();
    });
}

BridgeToolsListener::~BridgeToolsListener() = default;

bool BridgeToolsListener::isListening() const
{
    return m_server && m_server->isListening();
}

void BridgeToolsListener::close()
{
    delete std::exchange(m_server, nullptr);
    m_address = {};
    m_port = 0;
}

bool BridgeToolsListener::listen(const QHostAddress &address, quint16 port)
{
    if (isListening() && m_address == address && m_port == port)
        return true;
    close();
    m_server = new QTcpServer(this);
    m_server->setListenBacklogSize(m_limits->bounds().listenBacklog);
    if (!m_server->listen(address, port)) {
        m_lastError = m_server->errorString();
        close();
        return false;
    }
    m_address = address;
    m_port = port;
    m_lastError.clear();
    connect(m_server, &QTcpServer::newConnection, this, &BridgeToolsListener::accept);
    return true;
}

void BridgeToolsListener::accept()
{
    while (m_server && m_server->hasPendingConnections()) {
        // No room: the rest wait, in the backlog, for a connection to end or give way.
        if (!m_limits->makeRoom()) {
            m_server->pauseAccepting();
            return;
        }
        QTcpSocket *client = m_server->nextPendingConnection();
        client->setParent(this);
        const ConnectionLimits::Id slot = m_limits->add([client] {
            client->abort();
            client->deleteLater();
        });
        // Its room is free once it is closed, not only once the object goes.
        const auto ended = [limits = m_limits, slot] { limits->remove(slot); };
        connect(client, &QTcpSocket::disconnected, m_limits, ended);
        connect(client, &QObject::destroyed, m_limits, ended);
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        relay(client, slot);
    }
}

void BridgeToolsListener::relay(QTcpSocket *client, ConnectionLimits::Id slot)
{
    const quint16 port = m_port;
    QPointer<ConnectionLimits> limits = m_limits;
    // Bytes read before the request line was complete; forwarded first once it is admitted.
    auto head = std::make_shared<QByteArray>();
    auto decided = std::make_shared<bool>(false);

    const auto refuse = [client, limits, slot] {
        if (limits)
            limits->answered(slot);
        client->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        client->disconnectFromHost();
    };
    const auto readHead = [client, head, decided, port, refuse, limits, slot] {
        if (*decided)
            return;
        *head += client->readAll();
        const qsizetype end = head->indexOf("\r\n");
        if (end < 0) {
            if (head->size() > maxRequestLineBytes)
                refuse();
            return;
        }
        *decided = true;
        const QList<QByteArray> words = head->left(end).split(' ');
        if (words.size() != 3 || !words[1].startsWith("/mcp/")) {
            refuse();
            return;
        }
        if (limits)
            limits->serve(slot, true);
        auto *server = new QTcpSocket(client);
        connect(client, &QTcpSocket::readyRead, server, [client, server] { server->write(client->readAll()); });
        connect(server, &QTcpSocket::readyRead, client, [client, server] { client->write(server->readAll()); });
        connect(server, &QTcpSocket::disconnected, client, [client, server] {
            client->write(server->readAll());
            client->disconnectFromHost();
        });
        connect(server, &QTcpSocket::errorOccurred, client, [client, server](QAbstractSocket::SocketError error) {
            if (error != QAbstractSocket::RemoteHostClosedError && server->state() != QAbstractSocket::ConnectedState)
                client->abort();
        });
        connect(client, &QTcpSocket::disconnected, server, [server] { server->disconnectFromHost(); });
        server->connectToHost(QHostAddress::LocalHost, port);
        // Kept until the connection is made, ahead of anything the client sends later.
        server->write(*head);
    };
    connect(client, &QTcpSocket::readyRead, this, readHead);
    // A connection that waited to be taken may have brought its request already.
    if (client->bytesAvailable() > 0)
        readHead();
}

} // namespace corvane

#include "sandbox/docker/BridgeToolsListener.h"

#include "sandbox/docker/DockerCommand.h"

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

BridgeToolsListener::BridgeToolsListener(QObject *parent)
    : QObject(parent)
{}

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
    while (QTcpSocket *client = m_server->nextPendingConnection()) {
        client->setParent(this);
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        relay(client);
    }
}

void BridgeToolsListener::relay(QTcpSocket *client)
{
    const quint16 port = m_port;
    // Bytes read before the request line was complete; forwarded first once it is admitted.
    auto head = std::make_shared<QByteArray>();
    auto decided = std::make_shared<bool>(false);

    const auto refuse = [client] {
        client->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        client->disconnectFromHost();
    };
    connect(client, &QTcpSocket::readyRead, this, [client, head, decided, port, refuse]() mutable {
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
    });
}

} // namespace corvane

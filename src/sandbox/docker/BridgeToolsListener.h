#pragma once

#include "platform/ConnectionLimits.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

class QTcpServer;
class QTcpSocket;

namespace corvane {

// The Docker bridge's gateway address: where "host-gateway" points containers on Linux.
// Absent when docker cannot tell.
QCoro::Task<std::optional<QString>> dockerBridgeGateway();

// How containers reach the local server's tool endpoint on Linux. The server listens on the
// loopback only, but a container's host alias is the bridge's gateway address; this listener
// takes that address with the server's port and relays requests for /mcp/ (token-guarded by
// the server itself) to the server on 127.0.0.1. Any other request is refused with 404, so the
// dashboard and the API stay on the loopback.
class BridgeToolsListener : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype maxRequestLineBytes = 8192;

    explicit BridgeToolsListener(QObject *parent = nullptr);
    BridgeToolsListener(Clock &clock, QObject *parent = nullptr);
    ~BridgeToolsListener() override;

    // Listens on `address`:`port`, relaying to 127.0.0.1:`port`; the same pair again keeps the
    // listener. False (with lastError set) when the address cannot be taken.
    bool listen(const QHostAddress &address, quint16 port);
    void close();

    bool isListening() const;
    QHostAddress address() const { return m_address; }
    quint16 port() const { return m_port; }
    QString lastError() const { return m_lastError; }
    int openConnections() const { return m_limits->count(); }

private:
    void accept();
    void relay(QTcpSocket *client, ConnectionLimits::Id slot);

    // A child made before any connection: deleted first, when no connection accounts to it.
    ConnectionLimits *m_limits;
    QTcpServer *m_server = nullptr;
    QHostAddress m_address;
    quint16 m_port = 0;
    QString m_lastError;
};

} // namespace corvane

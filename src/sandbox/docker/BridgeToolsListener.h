#pragma once

#include "platform/LocalListener.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class Clock;
class ConnectionLimits;

// The Docker bridge's gateway address: where "host-gateway" points containers on Linux.
// Absent when docker cannot tell.
QCoro::Task<std::optional<QString>> dockerBridgeGateway();

// How containers reach the local server's tool endpoint on Linux. The server listens on the
// loopback only, but a container's host alias is the bridge's gateway address; this listener
// takes that address with the server's port and hands each connection to the server, which
// serves tool calls on it and answers 404 to anything else, so the dashboard and the API stay on
// the loopback. The connections count against the server's own bounds and meet its rules: a
// connection gives way until its head names a known session, the head and the body have their
// deadlines, and each session has its share of the room.
class BridgeToolsListener : public QObject
{
    Q_OBJECT

public:
    // The local server's side: the bounds the connections count against, and its serving of
    // tool calls on a connection it takes over. Held weakly: nothing is taken once they are gone.
    struct Server
    {
        QPointer<ConnectionLimits> limits;
        std::function<void(int descriptor)> serveToolCalls;
    };

    explicit BridgeToolsListener(QObject *parent = nullptr);
    BridgeToolsListener(Clock &clock, QObject *parent = nullptr);
    ~BridgeToolsListener() override;

    // Where the connections go from now on (a listener in place keeps the server it was given).
    void setServer(Server server);

    // Listens on `address`:`port` (the server's port); the same pair again keeps the listener.
    // False (with lastError set) when the address cannot be taken or there is no server.
    bool listen(const QHostAddress &address, quint16 port);
    void close();

    bool isListening() const { return m_listener != nullptr; }
    QHostAddress address() const { return m_address; }
    quint16 port() const { return m_port; }
    QString lastError() const { return m_lastError; }

private:
    Clock &m_clock;
    Server m_server;
    std::unique_ptr<LocalListener> m_listener;
    QHostAddress m_address;
    quint16 m_port = 0;
    QString m_lastError;
};

} // namespace corvane

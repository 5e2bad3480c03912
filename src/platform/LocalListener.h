#pragma once

#include "platform/Result.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace corvane {

class Clock;
class ConnectionLimits;

// A listening TCP socket on an address of this machine (the loopback, or the Docker bridge's
// gateway through which containers reach the host) whose connections are taken as `limits` has
// room for them, a few at a time. QTcpServer takes every waiting connection in one go, and under
// a steady stream of clients that go never ends: the event loop gets no turn, and nothing posted
// to it (the freeing of closed connections among it) happens until the stream pauses. Here a
// burst is taken and the rest wait in the backlog for the next turn of the loop; when `limits`
// has no room they wait there until it has.
class LocalListener final : public QObject
{
public:
    // Connections taken in one go before the event loop has its turn again.
    static constexpr int acceptBurst = 16;

    // Takes over a connected, non-blocking descriptor.
    using Take = std::function<void(int descriptor)>;

    // Listens at `address` (dotted IPv4) and `port` (0: any free port), with the backlog of
    // `limits`. Each connection taken goes to `take` once `limits` has made room for it.
    static Result<std::unique_ptr<LocalListener>, QString> open(const QString &address, quint16 port,
                                                                ConnectionLimits &limits, Clock &clock, Take take,
                                                                QObject *parent = nullptr);
    ~LocalListener() override;

    quint16 port() const { return m_port; }

private:
    LocalListener(int descriptor, quint16 port, ConnectionLimits &limits, Clock &clock, Take take, QObject *parent);

    void acceptConnections();
    void setWatching(bool on);
    // A connected, non-blocking descriptor; -1 when none waits (or the system has no descriptor
    // to spare for now, in which case watching pauses briefly).
    int nextConnection();

    int m_descriptor;
    quint16 m_port;
    QPointer<ConnectionLimits> m_limits;
    Clock &m_clock;
    Take m_take;
    QSocketNotifier *m_notifier;
    int m_heldDescriptor = -1; // taken while there was no room for it
};

} // namespace corvane

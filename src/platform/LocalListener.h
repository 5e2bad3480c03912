#pragma once

#include "platform/Result.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace corvane {

class Clock;

// A listening TCP socket on 127.0.0.1 whose connections are taken one at a time, as the caller
// has room for them. QTcpServer takes every waiting connection in one go, and under a steady
// stream of clients that go never ends: the event loop gets no turn, and nothing posted to it
// (the freeing of closed connections among it) happens until the stream pauses. Here the caller
// takes a few and returns; the rest wait in the backlog, and `pending` comes again on the next
// turn of the loop.
class LoopbackListener final : public QObject
{
public:
    // Listens at `port` (0: any free port) with room for `backlog` connections not yet taken.
    static Result<std::unique_ptr<LoopbackListener>, QString> open(quint16 port, int backlog, Clock &clock,
                                                                   QObject *parent = nullptr);
    ~LoopbackListener() override;

    quint16 port() const { return m_port; }
    // Called on the listener's thread while connections wait and watching is on.
    void onPending(std::function<void()> pending);
    void setWatching(bool on);
    // A connected, non-blocking descriptor the caller now owns; -1 when none waits (or the
    // system has no descriptor to spare for now, in which case watching pauses briefly).
    int take();

private:
    LoopbackListener(int descriptor, quint16 port, Clock &clock, QObject *parent);

    int m_descriptor;
    Clock &m_clock;
    quint16 m_port;
    QSocketNotifier *m_notifier;
    std::function<void()> m_pending;
};

} // namespace corvane

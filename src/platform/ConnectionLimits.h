#pragma once

#include "platform/Clock.h"

#include <QObject>

#include <functional>
#include <map>
#include <optional>

namespace corvane {

// The bounds of a listener that local processes and sandboxed agents can reach: how many
// connections it holds, how long one may take to send its request head, and which of them give
// way when the bound is reached. A connection that has sent no complete head yet (or that has
// had its answer) is the first to go, so that idle connections, however many are reopened,
// cannot keep requests out; and requests other than tool calls never take the room kept for
// tool calls. Lives on the listener's thread; timers go through the clock. The default bounds are
// those of the local server and of the relay that brings containers' tool calls to it.
class ConnectionLimits : public QObject
{
    Q_OBJECT

public:
    struct Bounds
    {
        int maxConnections = 64;
        // Of these, the ones requests other than tool calls may not use for being served.
        int reservedForToolCalls = 16;
        // A connection whose head has not arrived this long after it was taken is closed.
        qint64 headTimeoutMs = 5000;
        // A waiting connection younger than this is not closed to make room: its head may be on
        // its way.
        qint64 evictableAfterMs = 250;
        // Connections beyond the bound wait in the listening socket's backlog: a short one would
        // make their peers resend their connection requests a second later.
        int listenBacklog = 1024;
    };

    using Id = quint64;

    ConnectionLimits(Clock &clock, Bounds bounds, QObject *parent = nullptr);
    ~ConnectionLimits() override;

    const Bounds &bounds() const { return m_bounds; }
    int count() const { return int(m_connections.size()); }
    // Requests other than tool calls being served.
    int servingOthers() const { return m_servingOthers; }

    // Before taking a connection: true when there is room, if need be after closing the
    // connection that has waited longest without a head (or that was answered first). False
    // when every connection is being served or too young to close; `roomMade` follows once a
    // connection ends or becomes closable, and the listener leaves the rest in its backlog until
    // then.
    bool makeRoom();
    // A connection taken. `close` ends it (it is called at most once, after which the
    // connection no longer counts) when its head is late or its room is wanted.
    Id add(std::function<void()> close);
    // Its head has arrived. False when it is not a tool call and the room for such requests is
    // all in use: it is to be answered "server busy".
    bool serve(Id id, bool toolCall);
    // Its answer is out, or it was refused: it may now give way to another connection.
    void answered(Id id);
    // It has ended (unknown ids are ignored).
    void remove(Id id);

Q_SIGNALS:
    void roomMade();

private:
    enum class Stage { Waiting, Serving, ServingToolCall, Answered };
    struct Entry
    {
        Stage stage = Stage::Waiting;
        qint64 since = 0;
        std::function<void()> close;
        std::optional<Clock::TimerId> headTimer;
    };

    void closeEntry(Id id);
    void scheduleRetry(qint64 inMs);
    void signalRoom();

    Clock &m_clock;
    Bounds m_bounds;
    std::map<Id, Entry> m_connections; // in the order taken
    Id m_nextId = 1;
    int m_servingOthers = 0;
    bool m_listenerWaits = false;
    std::optional<Clock::TimerId> m_retry;
};

} // namespace corvane

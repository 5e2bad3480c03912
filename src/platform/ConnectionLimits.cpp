/*
 * Keeps a table of a listener's connections and decides which one to close when the table is full.
 * The listener calls makeRoom before add; a connection then goes from waiting for its head through
 * serve to answered, and remove may come at any point. When makeRoom finds nothing to close it
 * records that the listener waits, and the next answer, removal or retry timer emits roomMade
 * once.
 */
#include "platform/ConnectionLimits.h"

namespace corvane {

ConnectionLimits::ConnectionLimits(Clock &clock, Bounds bounds, QObject *parent)
    : QObject(parent), m_clock(clock), m_bounds(bounds)
{}

ConnectionLimits::~ConnectionLimits()
{
    if (m_retry)
        m_clock.cancel(*m_retry);
    // Only the timers are cancelled; the close callbacks of remaining connections are not called.
    for (auto &[id, entry] : m_connections) {
        if (entry.headTimer)
            m_clock.cancel(*entry.headTimer);
    }
}

bool ConnectionLimits::makeRoom()
{
    if (count() < m_bounds.maxConnections)
        return true;
    const qint64 now = m_clock.steadyNowMs();
    // An answered connection first: it has had its answer. Then the one waiting longest for
    // its head, once it is old enough that its head would have come if it were on its way.
    std::optional<Id> victim;
    std::optional<qint64> youngestWait;
    for (const auto &[id, entry] : m_connections) {
        if (entry.stage == Stage::Answered) {
            victim = id;
            break;
        }
        // The map runs in the order taken, so the first waiting entry is the oldest. If even that
        // one is too young, the later ones are too, and its wait sets the retry: after 100 ms of
        // 250, it comes in 150 ms. The search goes on after a waiting victim, as an answered
        // connection further on replaces it.
        if (entry.stage == Stage::Waiting && !victim) {
            const qint64 waited = now - entry.since;
            if (waited >= m_bounds.evictableAfterMs)
                victim = id;
            else if (!youngestWait)
                youngestWait = waited;
        }
    }
    if (victim) {
        closeEntry(*victim);
        return true;
    }
    m_listenerWaits = true;
    if (youngestWait)
        scheduleRetry(m_bounds.evictableAfterMs - *youngestWait);
    return false;
}

ConnectionLimits::Id ConnectionLimits::add(std::function<void()> close)
{
    const Id id = m_nextId++;
    Entry &entry = m_connections[id];
    entry.since = m_clock.steadyNowMs();
    entry.close = std::move(close);
    entry.headTimer = m_clock.schedule(m_bounds.headTimeoutMs, this, [this, id] {
        const auto found = m_connections.find(id);
        if (found == m_connections.end())
            return;
        found->second.headTimer.reset();
        closeEntry(id);
    });
    return id;
}

bool ConnectionLimits::serve(Id id, bool toolCall)
{
    const auto found = m_connections.find(id);
    // Already closed and forgotten, so there is no room to refuse it.
    if (found == m_connections.end())
        return true;
    Entry &entry = found->second;
    if (entry.headTimer)
        m_clock.cancel(*std::exchange(entry.headTimer, std::nullopt));
    // With the default bounds, 64 - 16 = 48 other requests are served at once and the 49th is
    // refused, while tool calls are not limited here. A refused connection counts as answered, so
    // makeRoom may close it.
    if (!toolCall && m_servingOthers >= m_bounds.maxConnections - m_bounds.reservedForToolCalls) {
        entry.stage = Stage::Answered;
        entry.since = m_clock.steadyNowMs();
        return false;
    }
    if (toolCall) {
        entry.stage = Stage::ServingToolCall;
    } else {
        entry.stage = Stage::Serving;
        ++m_servingOthers;
    }
    return true;
}

void ConnectionLimits::answered(Id id)
{
    const auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    Entry &entry = found->second;
    if (entry.headTimer)
        m_clock.cancel(*std::exchange(entry.headTimer, std::nullopt));
    // Only this stage was counted in serve. As the stage changes right after, a repeated call or a
    // later remove does not subtract twice.
    if (entry.stage == Stage::Serving)
        --m_servingOthers;
    entry.stage = Stage::Answered;
    entry.since = m_clock.steadyNowMs();
    signalRoom();
}

void ConnectionLimits::remove(Id id)
{
    const auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    if (found->second.headTimer)
        m_clock.cancel(*found->second.headTimer);
    if (found->second.stage == Stage::Serving)
        --m_servingOthers;
    m_connections.erase(found);
    signalRoom();
}

void ConnectionLimits::closeEntry(Id id)
{
    const auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    // Forgotten before it is closed: the room counts as free at once, whenever the connection
    // itself goes away.
    auto close = std::move(found->second.close);
    // This may emit roomMade before `close` has run. A remove(id) made by `close` itself then
    // finds nothing and is ignored.
    remove(id);
    if (close)
        close();
}

void ConnectionLimits::scheduleRetry(qint64 inMs)
{
    // One retry is pending at a time. It clears m_retry before signalling, so a makeRoom called in
    // response can schedule the next.
    if (m_retry)
        return;
    m_retry = m_clock.schedule(std::max<qint64>(inMs, 1), this, [this] {
        m_retry.reset();
        signalRoom();
    });
}

void ConnectionLimits::signalRoom()
{
    if (!m_listenerWaits)
        return;
    // Cleared before the signal, so that a makeRoom called from a slot can set it again and the
    // new wait is not lost.
    m_listenerWaits = false;
    Q_EMIT roomMade();
}

} // namespace corvane

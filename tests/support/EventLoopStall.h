#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace corvane::test {

// The longest time the event loop went without running a timer while this lives: work on the
// GUI thread (a blocking read, a long insertion) shows as one long gap between two ticks.
class EventLoopStall : public QObject
{
public:
    explicit EventLoopStall(int intervalMs = 5)
    {
        m_clock.start();
        m_timer.setInterval(intervalMs);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        m_timer.start();
    }

    // The longest gap so far, the time since the last tick included.
    qint64 longestMs() const { return std::max(m_longest, m_clock.elapsed() - m_last); }

private:
    void tick()
    {
        const qint64 now = m_clock.elapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }

    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

} // namespace corvane::test

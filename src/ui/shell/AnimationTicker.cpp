#include "ui/shell/AnimationTicker.h"

namespace corvane {

AnimationTicker &AnimationTicker::instance()
{
    static AnimationTicker ticker;
    return ticker;
}

AnimationTicker::AnimationTicker()
{
    m_clock.start();
    // About 30 frames a second is smooth for pulses and shimmers; slower subscribers skip ticks.
    m_timer.setInterval(33);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &AnimationTicker::tick);
}

void AnimationTicker::subscribe(QObject *owner, int intervalMs, std::function<void()> tick)
{
    if (!m_subscribers.contains(owner))
        connect(owner, &QObject::destroyed, this, [this, owner] { unsubscribe(owner); });
    m_subscribers.insert(owner, {intervalMs, nowMs(), std::move(tick)});
    if (!m_timer.isActive())
        m_timer.start();
}

void AnimationTicker::unsubscribe(QObject *owner)
{
    if (m_subscribers.remove(owner))
        disconnect(owner, &QObject::destroyed, this, nullptr);
    if (m_subscribers.isEmpty())
        m_timer.stop();
}

void AnimationTicker::tick()
{
    const qint64 now = nowMs();
    // A subscriber may unsubscribe itself or others while called: walk a copy of the keys.
    const auto owners = m_subscribers.keys();
    for (QObject *owner : owners) {
        auto it = m_subscribers.find(owner);
        if (it == m_subscribers.end() || now - it->lastMs < it->intervalMs - 5)
            continue;
        it->lastMs = now;
        const auto call = it->tick;
        call();
    }
}

} // namespace corvane

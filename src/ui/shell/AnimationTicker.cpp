#include "ui/shell/AnimationTicker.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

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
    // Nobody sees it: the timer waits for its window to show.
    if (!seen(owner))
        watchWindowOf(owner);
    else if (!m_timer.isActive())
        m_timer.start();
}

void AnimationTicker::unsubscribe(QObject *owner)
{
    if (m_subscribers.remove(owner))
        disconnect(owner, &QObject::destroyed, this, nullptr);
    if (m_subscribers.isEmpty())
        m_timer.stop();
}

bool AnimationTicker::hasDisplay()
{
    const QString platform = QGuiApplication::platformName();
    return s_animatesOffscreen || (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"));
}

void AnimationTicker::setAnimatesOffscreen(bool animates)
{
    s_animatesOffscreen = animates;
    instance().wake();
}

bool AnimationTicker::isSeen(const QWidget *widget)
{
    if (!widget || !widget->isVisible() || !hasDisplay())
        return false;
    return !widget->window()->isMinimized();
}

bool AnimationTicker::seen(QObject *owner) const
{
    // Subscribers that are not widgets (a tray icon's animation) go on.
    if (!owner->isWidgetType())
        return hasDisplay();
    return isSeen(static_cast<QWidget *>(owner));
}

void AnimationTicker::watchWindowOf(QObject *owner)
{
    if (!owner->isWidgetType())
        return;
    QWindow *window = static_cast<QWidget *>(owner)->window()->windowHandle();
    if (!window || m_watchedWindows.contains(window))
        return;
    m_watchedWindows.insert(window);
    connect(window, &QWindow::visibilityChanged, this, &AnimationTicker::wake);
    connect(window, &QWindow::windowStateChanged, this, &AnimationTicker::wake);
    connect(window, &QObject::destroyed, this, [this, window] { m_watchedWindows.remove(window); });
}

void AnimationTicker::wake()
{
    if (!m_subscribers.isEmpty() && !m_timer.isActive())
        m_timer.start();
}

void AnimationTicker::tick()
{
    const qint64 now = nowMs();
    bool anySeen = false;
    // A subscriber may unsubscribe itself or others while called: walk a copy of the keys.
    const auto owners = m_subscribers.keys();
    for (QObject *owner : owners) {
        auto it = m_subscribers.find(owner);
        if (it == m_subscribers.end())
            continue;
        if (!seen(owner)) {
            watchWindowOf(owner);
            continue;
        }
        anySeen = true;
        if (now - it->lastMs < it->intervalMs - 5)
            continue;
        it->lastMs = now;
        const auto call = it->tick;
        call();
    }
    // Nothing to show anyone: sleep until a window is shown or restored, or a new subscriber comes.
    if (!anySeen)
        m_timer.stop();
}

} // namespace corvane

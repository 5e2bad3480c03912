#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <functional>

namespace corvane {

// Drives every running animation of the application from one timer, which stops as soon as no
// animation runs: an idle window does no work. A subscriber is called at most once per its
// interval; it reads the animation's progress from `nowMs()` and redraws.
class AnimationTicker : public QObject
{
    Q_OBJECT

public:
    static AnimationTicker &instance();

    // Replaces an earlier subscription of `owner`; it ends with `owner` or `unsubscribe`.
    void subscribe(QObject *owner, int intervalMs, std::function<void()> tick);
    void unsubscribe(QObject *owner);
    bool isRunning() const { return m_timer.isActive(); }
    int subscriberCount() const { return int(m_subscribers.size()); }
    // Steady milliseconds shared by all animations, so that pulses shown together stay in step.
    qint64 nowMs() const { return m_heldMs >= 0 ? m_heldMs : m_clock.elapsed(); }
    // Tests: stops the shared time where it is (animations then move only when finished), or lets it
    // run again. A busy test machine cannot then run an animation out between two checks.
    void holdTime(bool hold) { m_heldMs = hold ? m_clock.elapsed() : -1; }

private:
    AnimationTicker();
    void tick();

    struct Subscriber
    {
        int intervalMs;
        qint64 lastMs;
        std::function<void()> tick;
    };
    QHash<QObject *, Subscriber> m_subscribers;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_heldMs = -1;
};

} // namespace corvane

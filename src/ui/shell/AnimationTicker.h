#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <functional>

class QWidget;
class QWindow;

namespace corvane {

// Drives every running animation of the application from one timer, which stops as soon as no
// animation runs: an idle window does no work. A subscriber is called at most once per its
// interval; it reads the animation's progress from `nowMs()` and redraws. A subscriber that is a
// widget nobody can see (its window hidden or minimised, or no display at all) is not
// called, and while no subscriber can be seen the timer stops until a window shows again.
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

    // Whether `widget` is on a screen someone can look at: shown, in a window that is shown and
    // not minimised, on a platform with a display.
    static bool isSeen(const QWidget *widget);
    // Whether the platform has a display. The offscreen platform has none, unless tests say
    // otherwise to watch animations there.
    static bool hasDisplay();
    static void setAnimatesOffscreen(bool animates);

private:
    AnimationTicker();
    void tick();
    bool seen(QObject *owner) const;
    void watchWindowOf(QObject *owner);
    void wake();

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
    QSet<QWindow *> m_watchedWindows;
    static inline bool s_animatesOffscreen = false;
};

} // namespace corvane

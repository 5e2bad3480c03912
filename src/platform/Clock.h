#pragma once

#include "platform/CancellationToken.h"

#include <QDateTime>
#include <QObject>
#include <qcoro/qcorotask.h>

#include <functional>

namespace corvane {

// All time goes through a Clock so that tests can drive it by hand.
// Steady time is monotonic milliseconds; wall time is the calendar time.
// Timers fire on the event loop of the thread that scheduled them.
class Clock
{
public:
    using TimerId = quint64;

    virtual ~Clock() = default;

    virtual qint64 steadyNowMs() const = 0;
    virtual QDateTime wallNow() const = 0;

    // Calls `callback` once after `ms` milliseconds (0 or less: on the next turn of the event loop)
    // unless cancelled first, or unless `context` is destroyed before then.
    virtual TimerId schedule(qint64 ms, QObject *context, std::function<void()> callback) = 0;
    // Cancels a scheduled callback; unknown or fired ids are ignored.
    virtual void cancel(TimerId id) = 0;

    // Suspends the calling coroutine for `ms` milliseconds. Gives true when the time ran out,
    // false when `token` was cancelled first (it then resumes at once).
    QCoro::Task<bool> sleep(qint64 ms, CancellationToken token = {});

    // The process-wide real clock.
    static Clock &system();
};

// The real clock: QElapsedTimer for steady time, QTimer for timers.
class SystemClock final : public Clock
{
public:
    SystemClock();
    ~SystemClock() override;

    qint64 steadyNowMs() const override;
    QDateTime wallNow() const override;
    TimerId schedule(qint64 ms, QObject *context, std::function<void()> callback) override;
    void cancel(TimerId id) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// A clock for tests: time stands still until `advance` moves it, firing due timers in order.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(QDateTime wallStart = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC));
    ~ManualClock() override;

    qint64 steadyNowMs() const override;
    QDateTime wallNow() const override;
    TimerId schedule(qint64 ms, QObject *context, std::function<void()> callback) override;
    void cancel(TimerId id) override;

    // Moves time forward by `ms`, firing every timer that falls due, each at its own time.
    // Timers scheduled by fired callbacks fire too when they fall inside the window.
    void advance(qint64 ms);
    // Fires timers due now (including 0 ms timers) without moving time.
    void runDue() { advance(0); }
    // Sets the wall time without moving steady time (for example to cross a local midnight).
    void setWallNow(const QDateTime &now);
    // Number of timers waiting to fire.
    int pendingTimers() const;
    // Milliseconds until the next timer, or -1 when none waits.
    qint64 nextTimerInMs() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace corvane

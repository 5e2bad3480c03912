/*
 * Provides a real clock on Qt timers, a clock moved by hand, and a coroutine sleep that works on
 * either through schedule and cancel. A sleep arms both a timer and a cancellation callback;
 * whichever runs first marks the shared state done, withdraws the other and resumes the coroutine.
 * The real clock finds its timers by id, while the manual one keeps them ordered by due time, so
 * that advance can take the earliest from the front.
 */
#include "platform/Clock.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <map>
#include <unordered_map>

namespace corvane {

namespace {

struct SleepState
{
    bool done = false;
    bool elapsed = false;
    int cancelCallback = 0;
};

struct SleepAwaiter
{
    Clock *clock;
    qint64 ms;
    CancellationToken token;
    std::shared_ptr<SleepState> state = std::make_shared<SleepState>();

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle)
    {
        // Both callbacks hold their own copies, because resuming may end the coroutine and destroy
        // this awaiter with its frame. The timer is scheduled first since the cancellation
        // callback needs its id; neither clock fires a timer from within schedule.
        auto st = state;
        auto tok = token;
        const Clock::TimerId timer = clock->schedule(ms, nullptr, [st, tok, handle] {
            if (st->done)
                return;
            st->done = true;
            st->elapsed = true;
            tok.removeCallback(st->cancelCallback);
            handle.resume();
        });
        Clock *c = clock;
        st->cancelCallback = token.onCancel([st, c, timer, handle] {
            // Needed when the timer fires during a running cancel(): the token has then already
            // moved its callbacks out, and removeCallback cannot take this one back.
            if (st->done)
                return;
            st->done = true;
            c->cancel(timer);
            handle.resume();
        });
    }

    bool await_resume() const noexcept { return state->elapsed; }
};

} // namespace

QCoro::Task<bool> Clock::sleep(qint64 ms, CancellationToken token)
{
    // Checked before suspending, because onCancel on a cancelled token calls back at once and
    // would resume the coroutine from inside await_suspend.
    if (token.isCancelled())
        co_return false;
    // A named awaiter: GCC 12 destroys a braced temporary inside co_await twice.
    SleepAwaiter awaiter{this, ms, token};
    co_return co_await awaiter;
}

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

// ---- SystemClock

struct SystemClock::Private
{
    QElapsedTimer elapsed;
    TimerId nextId = 1;
    std::unordered_map<TimerId, QPointer<QTimer>> timers;
};

SystemClock::SystemClock() : d(std::make_unique<Private>())
{
    d->elapsed.start();
}

SystemClock::~SystemClock() = default;

qint64 SystemClock::steadyNowMs() const
{
    // Counts from this clock's construction, so readings of two clocks do not compare.
    return d->elapsed.elapsed();
}

QDateTime SystemClock::wallNow() const
{
    return QDateTime::currentDateTimeUtc();
}

Clock::TimerId SystemClock::schedule(qint64 ms, QObject *context, std::function<void()> callback)
{
    const TimerId id = d->nextId++;
    auto *timer = new QTimer(context);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // Remembered apart from the guard, since a null guard alone cannot tell a timer scheduled
    // without a context from one whose context was destroyed.
    const bool hadContext = context != nullptr;
    QPointer<QObject> guard(context);
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, hadContext, guard, cb = std::move(callback)] {
        // Forgotten before the callback runs, so that a cancel of this id from inside it finds
        // nothing. The timer itself must outlive its own signal, hence deleteLater.
        d->timers.erase(id);
        timer->deleteLater();
        if (hadContext && !guard)
            return;
        cb();
    });
    d->timers.emplace(id, timer);
    // QTimer takes an int: negative waits become 0, and waits above 2147483647 ms (about 24.8
    // days) are cut to that.
    timer->start(int(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max())));
    return id;
}

void SystemClock::cancel(TimerId id)
{
    auto it = d->timers.find(id);
    if (it == d->timers.end())
        return;
    // Null when the context, which is the timer's parent, was destroyed and took the timer with
    // it.
    if (it->second) {
        it->second->stop();
        it->second->deleteLater();
    }
    d->timers.erase(it);
}

// ---- ManualClock

struct ManualClock::Private
{
    struct Timer
    {
        TimerId id;
        bool hadContext;
        QPointer<QObject> context;
        std::function<void()> callback;
    };
    qint64 now = 0;
    QDateTime wallBase;
    qint64 wallBaseSteady = 0;
    TimerId nextId = 1;
    // Keyed by (due time, id) so timers due at the same time fire in scheduling order.
    std::map<std::pair<qint64, TimerId>, Timer> timers;
};

ManualClock::ManualClock(QDateTime wallStart) : d(std::make_unique<Private>())
{
    d->wallBase = wallStart;
}

ManualClock::~ManualClock() = default;

qint64 ManualClock::steadyNowMs() const
{
    return d->now;
}

QDateTime ManualClock::wallNow() const
{
    // With the wall set to 23:59:00 at steady time 5000, advancing by 60000 gives 65000 - 5000 =
    // 60000 ms more, so 00:00:00 of the next day.
    return d->wallBase.addMSecs(d->now - d->wallBaseSteady);
}

Clock::TimerId ManualClock::schedule(qint64 ms, QObject *context, std::function<void()> callback)
{
    const TimerId id = d->nextId++;
    d->timers.emplace(std::make_pair(d->now + std::max<qint64>(ms, 0), id),
                      Private::Timer{id, context != nullptr, context, std::move(callback)});
    return id;
}

void ManualClock::cancel(TimerId id)
{
    // The map is ordered by due time, which the caller does not pass, so the id has to be searched
    // for.
    for (auto it = d->timers.begin(); it != d->timers.end(); ++it) {
        if (it->second.id == id) {
            d->timers.erase(it);
            return;
        }
    }
}

void ManualClock::advance(qint64 ms)
{
    const qint64 target = d->now + std::max<qint64>(ms, 0);
    while (!d->timers.empty() && d->timers.begin()->first.first <= target) {
        // Taken out before its callback runs, so that the callback may schedule or cancel freely.
        // In advance(200) from 0, a timer due at 100 that schedules another in 50 ms sees the time
        // as 100, and the new one fires at 150 in the same call.
        auto node = d->timers.extract(d->timers.begin());
        d->now = std::max(d->now, node.key().first);
        Private::Timer timer = std::move(node.mapped());
        if (timer.hadContext && !timer.context)
            continue;
        timer.callback();
    }
    d->now = target;
}

void ManualClock::setWallNow(const QDateTime &now)
{
    d->wallBase = now;
    d->wallBaseSteady = d->now;
}

int ManualClock::pendingTimers() const
{
    // Includes timers whose context is gone: they are dropped only by cancel or when advance
    // reaches their due time.
    return int(d->timers.size());
}

qint64 ManualClock::nextTimerInMs() const
{
    if (d->timers.empty())
        return -1;
    return d->timers.begin()->first.first - d->now;
}

} // namespace corvane

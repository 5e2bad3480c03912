/*
 * Pins down the clock's timers and its awaitable sleep. Most tests use ManualClock, where time
 * stands still until advance() moves it and runs the timers that fall due; the last one sleeps
 * briefly on the system clock.
 */
#include "platform/Clock.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QTest>

using namespace corvane;

class TestClock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void manualTimersFireInOrderAtTheirOwnTime()
    {
        ManualClock clock;
        QList<QPair<int, qint64>> fired;
        clock.schedule(300, nullptr, [&] { fired.append({3, clock.steadyNowMs()}); });
        clock.schedule(100, nullptr, [&] {
            fired.append({1, clock.steadyNowMs()});
            // Scheduled from within a callback, this counts from the time the callback runs at:
            // 100 + 50 = 150, still inside the same advance(250).
            clock.schedule(50, nullptr, [&] { fired.append({2, clock.steadyNowMs()}); });
        });
        const auto cancelled = clock.schedule(200, nullptr, [&] { fired.append({99, 0}); });
        clock.cancel(cancelled);
        clock.advance(250);
        QCOMPARE(fired, (QList<QPair<int, qint64>>{{1, 100}, {2, 150}}));
        QCOMPARE(clock.steadyNowMs(), 250);
        // The timer for 300 is the only one left, 50 ms after 250.
        QCOMPARE(clock.nextTimerInMs(), 50);
        clock.advance(50);
        QCOMPARE(fired.size(), 3);
        QCOMPARE(clock.pendingTimers(), 0);
    }

    void timerOfDestroyedContextDoesNotFire()
    {
        ManualClock clock;
        bool fired = false;
        auto *context = new QObject;
        clock.schedule(10, context, [&] { fired = true; });
        // The context goes before the timer is due, and the callback must go with it.
        delete context;
        clock.advance(10);
        QVERIFY(!fired);
    }

    void sleepResumesOnAdvanceOrCancel()
    {
        ManualClock clock;
        std::optional<bool> result;
        auto sleeper = [&](CancellationToken token) -> QCoro::Task<> { result = co_await clock.sleep(1000, token); };
        // The coroutine runs at once up to its co_await, so the sleep is pending when the call
        // returns.
        sleeper({});
        QVERIFY(!result);
        clock.advance(999);
        QVERIFY(!result);
        clock.advance(1);
        QCOMPARE(result, std::optional<bool>(true));

        result.reset();
        CancellationToken token;
        sleeper(token);
        token.cancel();
        // Cancelling resumes the sleeper without any advance, with false, and takes its timer off
        // the clock.
        QCOMPARE(result, std::optional<bool>(false));
        QCOMPARE(clock.pendingTimers(), 0);
    }

    void systemClockSleeps()
    {
        QElapsedTimer timer;
        timer.start();
        const bool elapsed = test::runTask(Clock::system().sleep(20));
        QVERIFY(elapsed);
        // One millisecond of slack, as elapsed() counts whole milliseconds.
        QVERIFY(timer.elapsed() >= 19);
    }
};

PLINDOR_TEST_MAIN(TestClock)
#include "tst_clock.moc"

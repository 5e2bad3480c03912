/*
 * Checks the order in which coroutines get a lock that is kept per key. QCoro tasks start running
 * when they are called, so the calls to hold() fix the order of arrival, and runTask only waits
 * for a task to end.
 */
#include "git/KeyedAsyncLock.h"

#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QTest>
#include <QTimer>
#include <qcoro/qcorotimer.h>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

// Holds `key` for a few turns of the event loop, noting when it got in and out.
QCoro::Task<> hold(QString key, QString name, QStringList *trace)
{
    // The guard lives until the coroutine ends, so the key stays locked across the timer wait and
    // "out" is noted before the release.
    const auto guard = co_await KeyedAsyncLock::acquire(key);
    trace->append(name + " in");
    QTimer timer;
    timer.start(20ms);
    co_await timer;
    trace->append(name + " out");
}

} // namespace

class TestKeyedAsyncLock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void holdersOfOneKeyTakeTurnsInArrivalOrder()
    {
        QStringList trace;
        auto a = hold("k", "a", &trace);
        auto b = hold("k", "b", &trace);
        auto c = hold("k", "c", &trace);
        // Waiting for the last arrival first shows that the order of waiting doesn't matter.
        test::runTask(std::move(c));
        test::runTask(std::move(a));
        test::runTask(std::move(b));
        QCOMPARE(trace, QStringList({"a in", "a out", "b in", "b out", "c in", "c out"}));
    }

    void differentKeysDoNotWait()
    {
        QStringList trace;
        auto a = hold("k1", "a", &trace);
        auto b = hold("k2", "b", &trace);
        test::runTask(std::move(a));
        test::runTask(std::move(b));
        // Both get in before either timer ends; which one leaves first is not checked.
        QCOMPARE(trace.mid(0, 2), QStringList({"a in", "b in"}));
    }
};

PLINDOR_TEST_MAIN(TestKeyedAsyncLock)
#include "tst_keyedasynclock.moc"

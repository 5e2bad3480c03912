#include "platform/NextSignal.h"
#include "support/TestMain.h"

#include <QTest>
#include <qcoro/qcorotask.h>

#include <memory>

using namespace corvane;

namespace {

class Sender : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void changed(int value);
};

// Waits for `rounds` emissions one after another, counting each resume.
QCoro::Task<> waitRounds(Sender *sender, int rounds, std::shared_ptr<int> resumed)
{
    for (int round = 0; round < rounds; ++round) {
        co_await nextSignal(sender, &Sender::changed);
        ++*resumed;
    }
}

} // namespace

class TestNextSignal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A burst of emissions before the waiter runs wakes it once; the coroutine goes on past the
    // wait, and a later wait is woken by a later emission only. Woken twice, the second wake-up
    // resumed a frame that had moved on.
    void aBurstOfEmissionsWakesTheWaiterOnce()
    {
        Sender sender;
        auto resumed = std::make_shared<int>(0);
        {
            auto waiting = waitRounds(&sender, 2, resumed);
        }
        Q_EMIT sender.changed(1);
        Q_EMIT sender.changed(2);
        Q_EMIT sender.changed(3);
        QTRY_COMPARE(*resumed, 1);
        QCoreApplication::processEvents();
        QCOMPARE(*resumed, 1);
        Q_EMIT sender.changed(4);
        QTRY_COMPARE(*resumed, 2);
    }

    // The sender's end wakes the waiter too, which then finds it gone; a sender gone before the
    // wait does not suspend at all.
    void theSendersEndWakesTheWaiter()
    {
        auto *sender = new Sender;
        auto resumed = std::make_shared<int>(0);
        {
            auto waiting = waitRounds(sender, 1, resumed);
        }
        delete sender;
        QTRY_COMPARE(*resumed, 1);

        Sender *gone = nullptr;
        auto again = std::make_shared<int>(0);
        {
            auto waiting = waitRounds(gone, 3, again);
        }
        QCOMPARE(*again, 3);
    }
};

PLINDOR_TEST_MAIN(TestNextSignal)
#include "tst_nextsignal.moc"

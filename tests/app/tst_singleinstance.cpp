#include "app/SingleInstance.h"
#include "app/TerminationSignals.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/stat.h>

using namespace corvane;

class SingleInstanceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void secondInstanceHandsOverItsLinks();
    void leftOverSocketFileIsReplaced();
    void oversizedMessageIsDropped();
    void socketIsThisUsersAloneAndGoesWithTheInstance();
    void terminationSignalsArriveOnTheEventLoop();
};

void SingleInstanceTest::secondInstanceHandsOverItsLinks()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/app.sock";
    SingleInstance first(path);
    QVERIFY(!first.forwardToRunningInstance({"corvane://dashboard"}, 200)); // nobody runs yet
    QVERIFY(first.listen());
    QSignalSpy received(&first, &SingleInstance::messageReceived);

    // The second instance runs its own event loop-less hand-over, so it runs on a thread.
    bool forwarded = false;
    std::unique_ptr<QThread> second(QThread::create([&] {
        SingleInstance other(path);
        forwarded = other.forwardToRunningInstance({"corvane://project/Shop", "corvane://terminal/Shop/CRV-7"});
    }));
    second->start();
    QVERIFY(test::waitUntil([&] { return received.size() == 2; }));
    second->wait();
    QVERIFY(forwarded);
    QCOMPARE(received.at(0).at(0).toString(), "corvane://project/Shop");
    QCOMPARE(received.at(1).at(0).toString(), "corvane://terminal/Shop/CRV-7");
}

void SingleInstanceTest::leftOverSocketFileIsReplaced()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/app.sock";
    {
        QFile stale(path);
        QVERIFY(stale.open(QIODevice::WriteOnly));
    }
    SingleInstance instance(path);
    QVERIFY(!instance.forwardToRunningInstance({"corvane://dashboard"}, 200));
    QVERIFY(instance.listen());
}

void SingleInstanceTest::socketIsThisUsersAloneAndGoesWithTheInstance()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/app.sock";
    {
        SingleInstance instance(path);
        QVERIFY(instance.listen());
        struct stat info{};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QVERIFY(S_ISSOCK(info.st_mode));
        QCOMPARE(info.st_mode & (S_IRWXG | S_IRWXO), mode_t(0));
        // A second instance at the same path neither takes it over nor listens.
        SingleInstance second(path);
        QVERIFY(second.forwardToRunningInstance({}, 1000));
    }
    QVERIFY(!QFile::exists(path));
}

void SingleInstanceTest::oversizedMessageIsDropped()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/app.sock";
    SingleInstance instance(path);
    QVERIFY(instance.listen());
    QSignalSpy received(&instance, &SingleInstance::messageReceived);

    QLocalSocket socket;
    socket.connectToServer(path);
    QVERIFY(socket.waitForConnected(1000));
    socket.write(QByteArray(SingleInstance::maxMessageBytes + 100, 'a') + "\ncorvane://dashboard\n");
    QVERIFY(test::waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
    QCOMPARE(received.size(), 0);
}

void SingleInstanceTest::terminationSignalsArriveOnTheEventLoop()
{
    TerminationSignals signals;
    QVERIFY(signals.isInstalled());
    QSignalSpy spy(&signals, &TerminationSignals::terminationRequested);
    ::raise(SIGTERM);
    QVERIFY(spy.wait(2000));
    QCOMPARE(spy.at(0).at(0).toInt(), SIGTERM);
    ::raise(SIGINT);
    QVERIFY(spy.wait(2000));
    QCOMPARE(spy.at(1).at(0).toInt(), SIGINT);
}

PLINDOR_TEST_MAIN(SingleInstanceTest)
#include "tst_singleinstance.moc"

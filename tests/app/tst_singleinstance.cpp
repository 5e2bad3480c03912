/*
 * Checks the guards that let one instance of the program run at a time: a local socket that takes
 * links from later starts, and a lock file in the data folder. Most slots build one or two
 * SingleInstance objects on paths in a fresh temporary folder, so they share no files, and watch
 * the outcome through return values, a signal spy or the file system. The lock tests put something
 * unexpected at the lock path first and then look at what was moved, locked or reported. The
 * termination test instead raises real signals in the test process.
 */
#include "app/SingleInstance.h"
#include "app/TerminationSignals.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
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
    void lockFileThatIsNoRegularFileIsSetAside_data();
    void lockFileThatIsNoRegularFileIsSetAside();
    void dataFolderThatTakesNoLockSaysWhy();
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
    // Joining the thread comes before reading `forwarded`, a plain bool the other thread writes;
    // without the join the read would be a data race.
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
        // No group or other bit may be set: a mode of 0600 masks to 0, while 0660 would leave 060.
        QCOMPARE(info.st_mode & (S_IRWXG | S_IRWXO), mode_t(0));
        // A second instance at the same path neither takes it over nor listens.
        SingleInstance second(path);
        // With no links to hand over, true still tells that an instance answered at this path.
        QVERIFY(second.forwardToRunningInstance({}, 1000));
    }
    // Both instances are gone here, `second` first, as locals are destroyed in reverse order.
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
    QVERIFY(socket.waitForConnected(20000));
    // The first line is 100 bytes over the limit before its newline. The well-formed link after it
    // must not be delivered either, so the count below is 0, not 1.
    socket.write(QByteArray(SingleInstance::maxMessageBytes + 100, 'a') + "\ncorvane://dashboard\n");
    QVERIFY(test::waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
    QCOMPARE(received.size(), 0);
}

void SingleInstanceTest::terminationSignalsArriveOnTheEventLoop()
{
    TerminationSignals signals;
    // A failed check leaves the slot here, before a raise whose default action would end the whole
    // test process.
    QVERIFY(signals.isInstalled());
    QSignalSpy spy(&signals, &TerminationSignals::terminationRequested);
    ::raise(SIGTERM);
    // The spy's wait succeeds only for a signal emitted while it waits, so one emitted directly
    // inside raise() would fail here.
    QVERIFY(spy.wait(20000));
    QCOMPARE(spy.at(0).at(0).toInt(), SIGTERM);
    ::raise(SIGINT);
    QVERIFY(spy.wait(20000));
    QCOMPARE(spy.at(1).at(0).toInt(), SIGINT);
}

void SingleInstanceTest::lockFileThatIsNoRegularFileIsSetAside_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("link to a file") << "link";
    QTest::newRow("link to nothing") << "dangling";
    QTest::newRow("folder") << "folder";
}

// Whatever else than a regular file stands at the lock file once made the next start hang (a
// FIFO) or turned the guard off (a link, a folder): it goes aside, a fresh file is locked, and a
// second owner is kept out as usual, its look at the holder never waiting.
void SingleInstanceTest::lockFileThatIsNoRegularFileIsSetAside()
{
    QFETCH(QString, kind);
    QTemporaryDir data;
    const QString lockPath = data.filePath(QLatin1String(SingleInstance::lockFileName));
    const QString elsewhere = data.filePath("elsewhere");
    if (kind == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(lockPath).constData(), 0600), 0);
    } else if (kind == "link" || kind == "dangling") {
        if (kind == "link") {
            QFile target(elsewhere);
            QVERIFY(target.open(QIODevice::WriteOnly));
            target.write("keep me");
        }
        // For "dangling" nothing was created at `elsewhere`, so the link points nowhere.
        QVERIFY(QFile::link(elsewhere, lockPath));
    } else {
        QVERIFY(QDir(data.path()).mkdir(QLatin1String(SingleInstance::lockFileName)));
    }

    SingleInstance first(data.filePath("first.sock"));
    QCOMPARE(first.lockDataDirectory(data.path()), SingleInstance::Lock::taken);
    const QString aside = first.lockFileSetAside();
    QVERIFY(aside.startsWith(lockPath + ".unreadable-"));
    // The link itself must have been moved, not the file it points to.
    QVERIFY(QFileInfo(aside).isSymLink() == (kind == "link" || kind == "dangling"));
    // isFile() follows links, so a link to a regular file would pass it; the second check rules
    // that out.
    QVERIFY(QFileInfo(lockPath).isFile() && !QFileInfo(lockPath).isSymLink());
    // Locking must not have written through the link or truncated its target.
    if (kind == "link") {
        QFile target(elsewhere);
        QVERIFY(target.open(QIODevice::ReadOnly));
        QCOMPARE(target.readAll(), QByteArray("keep me"));
    }
    QCOMPARE(SingleInstance::lockHolder(data.path()), qint64(::getpid()));

    SingleInstance second(data.filePath("second.sock"));
    // Both owners live in this process, so the lock has to refuse a second one even under the same
    // pid.
    QCOMPARE(second.lockDataDirectory(data.path()), SingleInstance::Lock::heldByAnother);
    QVERIFY(second.lockFileSetAside().isEmpty());

    // A FIFO put there behind the holder's back is read without waiting for a writer.
    QVERIFY(QFile::rename(lockPath, data.filePath("moved")));
    QCOMPARE(::mkfifo(QFile::encodeName(lockPath).constData(), 0600), 0);
    QElapsedTimer timer;
    timer.start();
    // A plain blocking open of a FIFO for reading waits until a writer comes; 0 stands for no
    // holder found.
    QCOMPARE(SingleInstance::lockHolder(data.path()), qint64(0));
    QVERIFY(timer.elapsed() < 5000);
}

// A data folder where no lock file can be made: the start goes on, and says which folder and why.
void SingleInstanceTest::dataFolderThatTakesNoLockSaysWhy()
{
    QTemporaryDir root;
    const QString notAFolder = root.filePath("data");
    // A regular file stands where the folder should be, so no path below it can be created, even
    // by root, whom permissions would not stop.
    QFile file(notAFolder);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    SingleInstance instance(root.filePath("instance.sock"));
    QCOMPARE(instance.lockDataDirectory(notAFolder), SingleInstance::Lock::failed);
    // The lock file's name is spelled out here, so a change to lockFileName has to be repeated in
    // this line.
    QVERIFY2(instance.lockError().contains(notAFolder + "/plindor.lock"), qPrintable(instance.lockError()));
    const QString said = SingleInstance::unguardedStartText(notAFolder, instance.lockError());
    QVERIFY(said.contains("Another start of Plindor on this folder is not kept out"));
}

PLINDOR_TEST_MAIN(SingleInstanceTest)
#include "tst_singleinstance.moc"

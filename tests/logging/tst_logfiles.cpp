/*
 * Checks where log files are placed, which modes they get, and how appending, rotation and queued
 * writes behave on a real file system. Each test makes its own TestEnvironment and takes its paths
 * from that log root. Tests that use the enqueue functions must call waitForLogFileQueue() before
 * they read a file, while appendLogLine() and rotateAgentLog() are followed by a read at once.
 */
#include "logging/LogFiles.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include <QFile>
#include <QTest>

#include <thread>

#include <sys/stat.h>

using namespace corvane;

namespace {

// A file that can't be opened gives a marker text, so a comparison tells it apart from an empty
// file.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The mask drops the file type and keeps the permission and special bits, so a plain private file
// gives 0600. A failed stat gives -1, which equals no mode.
int modeOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Replaces earlier content. The bytes are flushed when the file object goes out of scope, so
// callers can append or read right after. A failed QVERIFY leaves only this helper; the calling
// test runs on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class TestLogFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void paths_data()
    {
        QTest::addColumn<QString>("project");
        QTest::addColumn<QString>("issue");
        QTest::addColumn<QString>("projectLog");
        QTest::addColumn<QString>("agentLog");
        // Safe names stay as they are; a changed name carries the 16-digit hash suffix.
        QTest::newRow("safe names") << "backend" << "CRV-12" << "^backend\\.log$" << "^backend/CRV-12/latest\\.log$";
        // Project and issue are mapped separately: the space changes the project's name and adds a
        // suffix, while CRV-1 stays as it is.
        QTest::newRow("space") << "My App" << "CRV-1" << "^My_App-[0-9a-f]{16}\\.log$"
                               << "^My_App-[0-9a-f]{16}/CRV-1/latest\\.log$";
        // The slash is replaced, so x/y gives one folder, not two levels.
        QTest::newRow("slash") << "a/b" << "x/y" << "^a_b-[0-9a-f]{16}\\.log$"
                               << "^a_b-[0-9a-f]{16}/x_y-[0-9a-f]{16}/latest\\.log$";
    }

    void paths()
    {
        QFETCH(QString, project);
        QFETCH(QString, issue);
        QFETCH(QString, projectLog);
        QFETCH(QString, agentLog);
        test::TestEnvironment env;
        const QString prefix = env.logsRoot() + QLatin1Char('/');
        const QString file = projectLogURL(project);
        const QString agent = agentLogURL(project, issue);
        QVERIFY(file.startsWith(prefix));
        QVERIFY(agent.startsWith(prefix));
        // The patterns are anchored at both ends and see only the part below the log root, so an
        // extra folder level would fail.
        QVERIFY2(QRegularExpression(projectLog).match(file.mid(prefix.size())).hasMatch(), qPrintable(file));
        QVERIFY2(QRegularExpression(agentLog).match(agent.mid(prefix.size())).hasMatch(), qPrintable(agent));
    }

    void linesAreAppendedToPrivateFiles()
    {
        test::TestEnvironment env;
        const QString log = agentLogURL(QStringLiteral("backend"), QStringLiteral("CRV-12"));
        enqueueLogLine(QStringLiteral("first"), log);
        enqueueLogLine(QStringLiteral("second\n"), log); // no second line feed
        // A line feed inside the text is kept, so this one call gives two lines in the file.
        enqueueLogLine(QStringLiteral("multi\nline"), log);
        waitForLogFileQueue();
        QCOMPARE(contents(log), QByteArray("first\nsecond\nmulti\nline\n"));
        QCOMPARE(modeOf(log), 0600);
        QCOMPARE(modeOf(env.logsRoot() + QStringLiteral("/backend/CRV-12")), 0700);
        QCOMPARE(modeOf(env.logsRoot() + QStringLiteral("/backend")), 0700);
        QCOMPARE(modeOf(env.logsRoot()), 0700);
    }

    void appendNeverRewritesAnExistingFile()
    {
        test::TestEnvironment env;
        QDir().mkpath(env.logsRoot());
        const QString log = projectLogURL(QStringLiteral("backend"));
        writeFile(log, "old line\n");
        // 0644 differs from the 0600 a new log gets, so a file that was replaced instead of
        // appended to would show in the mode check.
        QFile::setPermissions(log, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        appendLogLine(QStringLiteral("new line"), log);
        QCOMPARE(contents(log), QByteArray("old line\nnew line\n"));
        QCOMPARE(modeOf(log), 0644); // appends keep the file's mode
    }

    void unwritableTargetIsSilentlyLost()
    {
        test::TestEnvironment env;
        QDir().mkpath(env.logsRoot());
        // A plain file in the path makes creating the subfolder fail even for root, which
        // permission bits alone would not.
        const QString blocker = env.logsRoot() + QStringLiteral("/blocker");
        writeFile(blocker, "a file where a folder should be\n");
        appendLogLine(QStringLiteral("lost"), blocker + QStringLiteral("/sub/latest.log"));
        rotateAgentLog(blocker + QStringLiteral("/sub/latest.log"));
        QCOMPARE(contents(blocker), QByteArray("a file where a folder should be\n"));
    }

    void rotationKeepsOneEarlierAttempt()
    {
        test::TestEnvironment env;
        const QString latest = agentLogURL(QStringLiteral("backend"), QStringLiteral("CRV-7"));
        const QString previous = QFileInfo(latest).path() + QStringLiteral("/previous.log");

        enqueueAgentLogRotation(latest); // nothing there yet: changes nothing
        // Rotation and lines are queued without waiting in between, so the result depends on both
        // kinds of work running in the order queued. The first pass finds no file to move. The
        // second moves attempt 1 to previous.log, and the third replaces that with attempt 2,
        // leaving attempt 3 in latest.log.
        for (const char *attempt : {"attempt 1", "attempt 2", "attempt 3"}) {
            enqueueAgentLogRotation(latest);
            enqueueLogLine(QString::fromLatin1(attempt), latest);
        }
        waitForLogFileQueue();
        QCOMPARE(contents(latest), QByteArray("attempt 3\n"));
        QCOMPARE(contents(previous), QByteArray("attempt 2\n"));
    }

    void linesFromOneThreadKeepTheirOrder()
    {
        test::TestEnvironment env;
        const QString log = projectLogURL(QStringLiteral("busy"));
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([t, log] {
                for (int i = 0; i < 200; ++i)
                    enqueueLogLine(QStringLiteral("t%1 %2").arg(t).arg(i), log);
            });
        }
        // All threads must be done before the wait, or lines could still be queued after it.
        for (auto &thread : threads)
            thread.join();
        waitForLogFileQueue();
        const QList<QByteArray> lines = contents(log).split('\n');
        // The last line feed leaves one empty piece after the split, hence 801 pieces for 800
        // lines.
        QCOMPARE(lines.size(), 4 * 200 + 1);
        // Holds the number expected next from each thread. Lines of different threads may mix
        // freely: "t2 17" is compared only with next[2], which then becomes 18.
        QList<int> next(4, 0);
        for (const QByteArray &line : lines.mid(0, 800)) {
            const QList<QByteArray> parts = line.split(' ');
            const int thread = parts[0].mid(1).toInt();
            QCOMPARE(parts[1].toInt(), next[thread]++);
        }
    }
};

PLINDOR_TEST_MAIN(TestLogFiles)
#include "tst_logfiles.moc"

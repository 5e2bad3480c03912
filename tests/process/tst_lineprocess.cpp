#include "process/LineProcess.h"
#include "process/LiveSessions.h"
#include "process/Locks.h"
#include "process/PipeWriter.h"
#include "support/TestMain.h"
#include "ProcessTestHelpers.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <thread>

#include <unistd.h>

using namespace corvane;
using corvane::test::waitForEvents;

namespace {

const QString sh = QStringLiteral("/bin/sh");

LineEvent out(const char *text) { return LineEvent::stdoutLine(QString::fromUtf8(text)); }
LineEvent err(const char *text) { return LineEvent::stderrLine(QString::fromUtf8(text)); }

std::unique_ptr<LineProcess> startShell(const QString &script, ProcessDelays delays = {})
{
    auto process = std::make_unique<LineProcess>(sh, QStringList{QStringLiteral("-c"), script},
                                                 QDir::tempPath(), QMap<QString, QString>{}, delays);
    const auto started = process->start();
    if (!started)
        qFatal("start failed: %s", qPrintable(started.error().description()));
    return process;
}

} // namespace

class TestLineProcess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void extractLinesFromChunks_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QByteArray>("rest");

        QTest::newRow("two lines in one chunk") << QList<QByteArray>{"a\nb\n"} << QStringList{"a", "b"} << QByteArray();
        QTest::newRow("empty line is extracted") << QList<QByteArray>{"a\n\nb"} << QStringList{"a", ""} << QByteArray("b");
        QTest::newRow("line over two chunks") << QList<QByteArray>{"ab", "c\nd"} << QStringList{"abc"} << QByteArray("d");
        QTest::newRow("character split between chunks")
            << QList<QByteArray>{"caf\xc3", "\xa9\n"} << QStringList{QString::fromUtf8("café")} << QByteArray();
        QTest::newRow("carriage return stays") << QList<QByteArray>{"x\r\n"} << QStringList{"x\r"} << QByteArray();
        QTest::newRow("invalid UTF-8") << QList<QByteArray>{"a\xff" "b\n"} << QStringList{QStringLiteral("a\uFFFDb")}
                                       << QByteArray();
    }

    // The lines as a reader gets them, through the events they become.
    void extractLinesFromChunks()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QStringList, lines);
        QFETCH(QByteArray, rest);
        QByteArray buffer;
        QList<QByteArray> extracted;
        for (const QByteArray &chunk : chunks) {
            buffer.append(chunk);
            extractLines(buffer, extracted);
        }
        QStringList texts;
        for (const QByteArray &line : extracted)
            texts.append(LineEvent::stdoutLine(line).text());
        QCOMPARE(texts, lines);
        QCOMPARE(buffer, rest);
    }

    // An event's UTF-8 is always the encoding of its text: kept as written when it is valid,
    // re-encoded from the decoded text when not, so a parser of the bytes sees what the text says.
    void lineBytesAreTheirTextsUtf8_data()
    {
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QByteArray>("utf8");

        QTest::newRow("ASCII") << QByteArray("{\"type\":\"x\"}") << QByteArray("{\"type\":\"x\"}");
        QTest::newRow("valid multi-byte") << QByteArray("caf\xc3\xa9 \xf0\x9f\x91\x8d") << QByteArray("caf\xc3\xa9 \xf0\x9f\x91\x8d");
        QTest::newRow("stray byte") << QByteArray("a\xff" "b") << QByteArray("a\xef\xbf\xbd" "b");
        QTest::newRow("encoded surrogate") << QByteArray("a\xed\xa0\x80" "b") << QString::fromUtf8("a\xed\xa0\x80" "b").toUtf8();
        QTest::newRow("overlong") << QByteArray("a\xc0\xaf") << QString::fromUtf8("a\xc0\xaf").toUtf8();
        QTest::newRow("cut off at the end") << QByteArray("caf\xc3") << QByteArray("caf\xef\xbf\xbd");
        QTest::newRow("leading byte-order mark") << QByteArray("\xef\xbb\xbf{}") << QByteArray("{}");
        QTest::newRow("inner byte-order mark") << QByteArray("a\xef\xbb\xbf") << QByteArray("a\xef\xbb\xbf");
        QTest::newRow("NUL byte") << QByteArray("a\0b", 3) << QByteArray("a\0b", 3);
    }

    void lineBytesAreTheirTextsUtf8()
    {
        QFETCH(QByteArray, written);
        QFETCH(QByteArray, utf8);
        const LineEvent event = LineEvent::stderrLine(written);
        QCOMPARE(event.utf8(), utf8);
        QCOMPARE(event.text(), QString::fromUtf8(written));
        QCOMPARE(event.text().toUtf8(), event.utf8());
    }

    void longLineIsFlushedJustOverTheLimit()
    {
        QByteArray buffer(maxPendingLineBytes, 'x');
        QList<QByteArray> lines;
        extractLines(buffer, lines);
        QVERIFY(lines.isEmpty());
        QCOMPARE(buffer.size(), maxPendingLineBytes);

        buffer.append('y');
        extractLines(buffer, lines);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().size(), maxPendingLineBytes + 1);
        QVERIFY(lines.first().endsWith('y'));
        QVERIFY(buffer.isEmpty());
    }

    void outputBecomesLinesThenRemaindersThenExit()
    {
        // The empty line, and one that is a byte-order mark alone, are skipped; remainders come
        // stdout first, stderr second, exit last.
        auto process = startShell(QStringLiteral("printf 'a\\n\\n\\357\\273\\277\\nb'; printf 'e1\\ne2' >&2; exit 3"));
        const QList<LineEvent> events = waitForEvents(process->events());
        QCOMPARE(events.size(), 5);
        QCOMPARE(events.mid(3), (QList<LineEvent>{err("e2"), LineEvent::exit(3)}));
        QList<LineEvent> lines = events.mid(0, 3);
        // Lines of the two streams interleave freely; within each stream they keep their order.
        QVERIFY(lines.indexOf(out("a")) >= 0);
        QVERIFY(lines.indexOf(err("e1")) >= 0);
        QVERIFY(lines.indexOf(out("b")) > lines.indexOf(out("a")));
        QVERIFY(process->events().isFinished());
    }

    void writesLinesAndClosesInput()
    {
        auto process = startShell(QStringLiteral("while IFS= read -r l; do echo \"got:$l\"; done; echo done"));
        QVERIFY(process->pid().has_value());
        process->write(QStringLiteral("x"));
        process->write(QString());              // one newline
        process->write(QStringLiteral("y\n"));  // unchanged: no second newline
        process->closeInput();
        process->closeInput(); // a second close is ignored
        const QList<LineEvent> events = waitForEvents(process->events());
        QCOMPARE(events, (QList<LineEvent>{out("got:x"), out("got:"), out("got:y"), out("done"), LineEvent::exit(0)}));
        process->write(QStringLiteral("after the end")); // does nothing
        process->terminate();                           // does nothing
    }

    void writeToChildThatClosedItsInputIsHarmless()
    {
        auto process = startShell(QStringLiteral("exec 0<&-; sleep 0.2"));
        for (int i = 0; i < 50; ++i)
            process->write(QStringLiteral("line"));
        QCOMPARE(waitForEvents(process->events()), QList<LineEvent>{LineEvent::exit(0)});
    }

    void writesToChildThatNeverReadsDoNotBlock()
    {
        auto process = startShell(QStringLiteral("echo ready; exec sleep 30"));
        QCOMPARE(QCoro::waitFor(process->events().next()), std::optional<LineEvent>(out("ready")));
        // Should a write block after all, the child is killed so that the test fails rather
        // than hangs.
        std::mutex lock;
        std::condition_variable released;
        bool returned = false;
        std::thread rescue([&, pid = *process->pid()] {
            std::unique_lock locker(lock);
            if (!released.wait_for(locker, std::chrono::seconds(10), [&] { return returned; }))
                ::kill(pid, SIGKILL);
        });
        const QString megabyte(1024 * 1024 - 1, QLatin1Char('x'));
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 4; ++i)
            process->write(megabyte);
        const qint64 elapsed = timer.elapsed();
        {
            std::lock_guard locker(lock);
            returned = true;
        }
        released.notify_one();
        rescue.join();
        // Far below the rescue's 10 s, which a blocking write would wait for; copying 4 MB may take
        // a while on a busy machine.
        QVERIFY2(elapsed < 8000, qPrintable(QString::number(elapsed)));
        QVERIFY(process->pendingInputBytes() > 3 * 1024 * 1024);

        // The event loop still turns, and closing the input does not wait for the child either.
        bool ticked = false;
        QTimer::singleShot(10, [&] { ticked = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ticked, 10000);
        process->closeInput();

        process->terminate();
        QCOMPARE(waitForEvents(process->events()), QList<LineEvent>{LineEvent::exit(SIGTERM)});
    }

    void queuedInputArrivesWholeAndInOrder()
    {
        // The child starts reading only once a lot is queued; every line arrives, then the end of input.
        auto process = startShell(QStringLiteral("sleep 0.3; wc -lc"));
        const QString line(100 * 1024 - 1, QLatin1Char('y'));
        for (int i = 0; i < 40; ++i)
            process->write(line);
        process->closeInput();
        const QList<LineEvent> events = waitForEvents(process->events());
        QCOMPARE(events.size(), 2);
        QCOMPARE(events.first().text().simplified(), QStringLiteral("40 4096000"));
        QCOMPARE(events.last(), LineEvent::exit(0));
    }

    void pendingInputIsBounded()
    {
        // Past the bound a write is refused whole; what waits is neither cut nor lost.
        auto pipe = Pipe::make();
        QVERIFY(pipe);
        PipeWriter writer(pipe->writeEnd, 200 * 1024);
        const QByteArray piece(100 * 1024, 'z');
        int accepted = 0;
        while (accepted < 10 && writer.write(piece))
            ++accepted;
        QVERIFY(accepted >= 2 && accepted < 10);
        const qsizetype waiting = writer.pendingBytes();
        QVERIFY(waiting > 100 * 1024 && waiting <= 200 * 1024);
        QVERIFY(!writer.write(QByteArray(200 * 1024, 'z')));
        QCOMPARE(writer.pendingBytes(), waiting);

        // Once the reader has gone the input is given up and nothing more is taken.
        pipe->closeRead();
        QTRY_COMPARE_WITH_TIMEOUT(writer.pendingBytes(), qsizetype(0), 5000);
        QVERIFY(!writer.write("late\n"));
    }

    void missingProgramFailsToStartAndStreamStaysSilent()
    {
        LineProcess process(QStringLiteral("/nonexistent/agent"), {}, QDir::tempPath(), {});
        const auto started = process.start();
        QVERIFY(!started);
        QVERIFY(started.error().description().startsWith(QStringLiteral("launch_failed: /nonexistent/agent")));
        QVERIFY(!process.pid());
        QTest::qWait(50);
        QVERIFY(!process.events().isFinished());
        QVERIFY(!process.events().tryNext());
    }

    void terminateSendsTermThenKill_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("status");
        QTest::newRow("stops on SIGTERM") << QStringLiteral("echo ready; exec sleep 30") << 15;
        QTest::newRow("ignores SIGTERM") << QStringLiteral("trap '' TERM; echo ready; while :; do sleep 0.05; done") << 9;
    }

    void terminateSendsTermThenKill()
    {
        QFETCH(QString, script);
        QFETCH(int, status);
        ProcessDelays delays;
        // The kill follows soon where it is what ends the child; elsewhere it must not overtake
        // a SIGTERM that a busy machine takes a while to deliver.
        delays.terminateKillMs = status == 9 ? 300 : 20000;
        auto process = startShell(script, delays);
        auto first = QCoro::waitFor(process->events().next());
        QCOMPARE(first, std::optional<LineEvent>(out("ready")));
        QElapsedTimer timer;
        timer.start();
        process->terminate();
        QCOMPARE(waitForEvents(process->events()), QList<LineEvent>{LineEvent::exit(status)});
        if (status == 9)
            QVERIFY(timer.elapsed() >= 250);
    }

    void descendantHoldingOutputDelaysEndOnlyUntilGrace()
    {
        ProcessDelays delays;
        delays.exitGraceMs = 300;
        QElapsedTimer timer;
        timer.start();
        auto process = startShell(QStringLiteral("sleep 10 & echo hi"), delays);
        QCOMPARE(waitForEvents(process->events()), (QList<LineEvent>{out("hi"), LineEvent::exit(0)}));
        QVERIFY2(timer.elapsed() >= 250 && timer.elapsed() < 8000, qPrintable(QString::number(timer.elapsed())));
    }

    void everyLineWrittenBeforeTheExitComesBeforeIt()
    {
        // The child fills the pipe and exits at once while a descendant keeps the output open;
        // without any grace the end must still wait for every line the pipe holds.
        ProcessDelays delays;
        delays.exitGraceMs = 0;
        auto process = startShell(QStringLiteral("sleep 3 & i=0; while [ $i -lt 20000 ]; do echo line$i; i=$((i+1)); done"),
                                  delays);
        const QList<LineEvent> events = waitForEvents(process->events());
        QCOMPARE(events.size(), 20001);
        QCOMPARE(events.at(19999), out("line19999"));
        QCOMPARE(events.last(), LineEvent::exit(0));
    }

    void endOfPipedChildWaitsForTheChunkBeingHandled()
    {
        // A chunk already read is still being handled when the grace ends: the end waits for it.
        struct Seen
        {
            std::mutex lock;
            QByteArray chunks;
            std::optional<QByteArray> atFinish;
        };
        auto seen = std::make_shared<Seen>();
        auto piped = ChildProcess::spawnPiped(
            {sh, {QStringLiteral("-c"), QStringLiteral("sleep 2 & echo hi")}, std::nullopt, {}},
            [seen](QByteArrayView chunk) {
                QThread::msleep(300);
                std::lock_guard locker(seen->lock);
                seen->chunks.append(chunk);
            },
            [](QByteArrayView) {}, 0, [seen](int) {
                std::lock_guard locker(seen->lock);
                seen->atFinish = seen->chunks;
            });
        QVERIFY(piped);
        ::close(piped->inputFd);
        const auto finished = [seen] {
            std::lock_guard locker(seen->lock);
            return seen->atFinish.has_value();
        };
        QTRY_VERIFY_WITH_TIMEOUT(finished(), 5000);
        std::lock_guard locker(seen->lock);
        QCOMPARE(*seen->atFinish, QByteArray("hi\n"));
    }

    void releasedProcessLeavesChildRunning()
    {
        QTemporaryDir dir;
        const QString marker = dir.filePath(QStringLiteral("marker"));
        {
            auto process = startShell(QStringLiteral("sleep 0.3; echo lived > '%1'").arg(marker));
        }
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 5000);
    }

    void recordedSessionIsEndedOnlyWhenItIsTheOneRecorded()
    {
        // A session whose leader and background child ignore SIGTERM, as a crashed instance
        // would have left it; the record is what that instance wrote.
        QTemporaryDir dir;
        const QString recordPath = dir.filePath(QStringLiteral("sessions.json"));
        std::unique_ptr<LineProcess> process;
        {
            const test::TermIgnoredInChildren ignored;
            LiveSessions::shared().recordTo(recordPath);
            process = startShell(QStringLiteral("sleep 600 & echo $!; exec sleep 600"));
            LiveSessions::shared().recordTo(QString());
        }
        const auto first = QCoro::waitFor(process->events().next());
        QVERIFY(first && first->kind == LineEvent::Kind::Stdout);
        const qint32 child = first->text().toInt();
        const qint32 leader = *process->pid();
        QFile file(recordPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        // Earlier children of this test program may be held still; this one is the last.
        const QJsonArray sessions = record.value(QStringLiteral("sessions")).toArray();
        QVERIFY(!sessions.isEmpty());
        QCOMPARE(sessions.last().toObject().value(QStringLiteral("session")).toInt(), leader);
        QCOMPARE(sessions.last().toObject().value(QStringLiteral("start")).toString(),
                 QString::number(processStartTime(leader).value_or(0)));
        record[QStringLiteral("sessions")] = QJsonArray{sessions.last()};

        const auto rewritten = [&](const QJsonObject &changed) {
            QFile out(recordPath);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(QJsonDocument(changed).toJson());
        };
        const auto running = [](qint32 pid) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            return stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z ");
        };
        // The pid now names a process that started at another time: not the one recorded.
        QJsonObject otherStart = record;
        otherStart[QStringLiteral("sessions")] = QJsonArray{
            QJsonObject{{QStringLiteral("session"), leader},
                        {QStringLiteral("start"), QString::number(*processStartTime(leader) + 1)}}};
        rewritten(otherStart);
        QCOMPARE(endRecordedSessions(recordPath, 100, 1000), std::vector<qint32>{});
        // Written before the computer last started.
        QJsonObject otherBoot = record;
        otherBoot[QStringLiteral("boot")] = QStringLiteral("00000000-0000-0000-0000-000000000000");
        rewritten(otherBoot);
        QCOMPARE(endRecordedSessions(recordPath, 100, 1000), std::vector<qint32>{});
        QVERIFY(running(leader));
        QVERIFY(running(child));

        // The one recorded: the whole session ends, what ignores SIGTERM by the kill.
        rewritten(record);
        QCOMPARE(endRecordedSessions(recordPath, 100, 1000), std::vector<qint32>{leader});
        QVERIFY(!running(child));
        QCOMPARE(waitForEvents(process->events()).last(), LineEvent::exit(SIGKILL));
    }

    void onceFlagHasOneWinner()
    {
        for (int round = 0; round < 20; ++round) {
            OnceFlag flag;
            std::atomic<int> winners = 0;
            std::vector<std::thread> threads;
            for (int i = 0; i < 8; ++i)
                threads.emplace_back([&] { winners += flag.claim() ? 1 : 0; });
            for (auto &thread : threads)
                thread.join();
            QCOMPARE(winners.load(), 1);
        }
    }
};

PLINDOR_TEST_MAIN(TestLineProcess)
#include "tst_lineprocess.moc"

/*
 * Checks how a process in the sandbox is driven over the bridge's connection: frames turned into
 * line events, input and signals sent as frames, and one-shot commands with their collected
 * result. A fake bridge stands at the other end. It either plays back a script of frames or,
 * without one, runs the command as a real program, and it records what it received. Tests about
 * time use a manual clock, so grace periods and time-outs pass when the test says so. They first
 * wait until the bridge has seen the earlier frame, since advancing the clock sooner would test
 * another order.
 */
#include "platform/Clock.h"
#include "sandbox/cloudflare/CloudflareProcess.h"
#include "support/FakeBridge.h"
#include "Awaited.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <limits>

#include <malloc.h>

using namespace corvane;
using namespace corvane::test;

using Frame = FakeBridge::Frame;

namespace {

// Every event of a process until its stream ends, as text: "out:a", "err:b", "exit:3".
QStringList drain(const std::shared_ptr<CloudflareProcess> &process)
{
    QStringList seen;
    // The lambda is a temporary that lives until this whole statement ends, and runTask returns
    // once the task is done, so its references stay valid throughout.
    runTask([&]() -> QCoro::Task<> {
        LineEventStream events = process->events();
        for (;;) {
            auto next = events.next(); // named: GCC 12 miscompiles an awaiter temporary in a while condition
            const std::optional<LineEvent> event = co_await next;
            // The loop ends with the stream, not with the exit event, so anything wrongly sent
            // after an exit would show up in the list.
            if (!event)
                break;
            switch (event->kind) {
            case LineEvent::Kind::Stdout:
                seen.append(QStringLiteral("out:") + event->text());
                break;
            case LineEvent::Kind::Stderr:
                seen.append(QStringLiteral("err:") + event->text());
                break;
            case LineEvent::Kind::Exit:
                seen.append(QStringLiteral("exit:") + QString::number(event->status));
                break;
            }
        }
    }());
    return seen;
}

// Awaits `task` into `*result`; both come in as parameters, which the coroutine's frame keeps (a
// capturing lambda's captures would be gone with the lambda while the task still runs).
QCoro::Task<> awaitInto(QCoro::Task<CloudflareBridge::RunResult> task, std::optional<CloudflareBridge::RunResult> *result)
{
    *result = co_await std::move(task);
}

// Bytes the heap holds, where the C library can tell (0 elsewhere).
qint64 heapInUse()
{
#if defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    // Large blocks are mapped on their own and counted apart from the ordinary heap, so both
    // numbers are needed to notice a copy of many megabytes.
    return qint64(info.uordblks + info.hblkhd);
#else
    // Zero tells the caller that there is nothing to measure, and the test is skipped.
    return 0;
#endif
}

// A hop between the app and the bridge that passes the first bytes the app sends and then
// stops reading from it until resumed; the bridge's side always flows.
class StallingHop : public QObject
{
public:
    StallingHop(quint16 bridgePort, qint64 passBytes) : m_bridgePort(bridgePort), m_pass(passBytes)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            m_app = m_server.nextPendingConnection();
            // With a bounded buffer Qt stops reading from the system once it is full; the
            // connection then backs up and the app's writes stall. Without the bound the hop would
            // take in everything itself.
            m_app->setReadBufferSize(64 * 1024);
            m_bridge = new QTcpSocket(this);
            connect(m_bridge, &QTcpSocket::readyRead, this, [this] { m_app->write(m_bridge->readAll()); });
            // The app may send before the bridge's side is connected. Those bytes stay in the
            // app's socket, and this signal is what gets them moving.
            connect(m_bridge, &QTcpSocket::connected, this, &StallingHop::pump);
            connect(m_app, &QTcpSocket::readyRead, this, &StallingHop::pump);
            m_bridge->connectToHost(QHostAddress::LocalHost, m_bridgePort);
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }
    bool stalled() const { return m_passed >= m_pass; }
    // Pumping by hand is needed because the bytes already buffered may bring no further readyRead.
    void resume()
    {
        m_pass = std::numeric_limits<qint64>::max();
        pump();
    }

private:
    void pump()
    {
        // Runs for either side's signal, so it may be called before the bridge's connection is up;
        // nothing is read until then.
        if (!m_bridge || m_bridge->state() != QAbstractSocket::ConnectedState)
            return;
        while (m_passed < m_pass && m_app->bytesAvailable() > 0) {
            // Reads no further than the allowance: with 1 MiB allowed and 1000000 bytes passed, at
            // most 48576 more. So m_passed stops exactly at m_pass, which is what stalled()
            // checks.
            const QByteArray data = m_app->read(std::min<qint64>(m_pass - m_passed, 65536));
            m_passed += data.size();
            m_bridge->write(data);
        }
    }

    QTcpServer m_server;
    quint16 m_bridgePort;
    // Total number of bytes let through from app to bridge before the stall, not a rate; resume()
    // lifts it to the largest value.
    qint64 m_pass;
    qint64 m_passed = 0;
    // Both sockets are null until the app connects. The server owns this one, the hop owns the
    // other, and there is room for a single connection.
    QTcpSocket *m_app = nullptr;
    QTcpSocket *m_bridge = nullptr;
};

} // namespace

class TestCloudflareProcess : public QObject
{
    Q_OBJECT

    FakeBridge *m_fake = nullptr;
    CloudflareRun m_run;

    // Starts a process whose bridge plays back the given frames; the command named is not run. The
    // script has to be set before exec, and the frames are copied into it because it is called
    // later. An empty list makes a bridge that accepts and stays silent.
    std::shared_ptr<CloudflareProcess> scripted(QList<Frame> frames, Clock *clock = nullptr)
    {
        m_fake->execScript = [frames](const QString &, const QJsonObject &) { return std::optional(frames); };
        return m_run.bridge->exec(m_run.sandbox, {"agent"}, "/workspace", {}, {}, {}, clock);
    }

private Q_SLOTS:
    // Runs before each test and each data row, so scripts and recorded frames do not carry over.
    void init()
    {
        m_fake = new FakeBridge;
        m_run = CloudflareRun{std::make_shared<CloudflareBridge>(CloudflareBridge{m_fake->baseURL(), m_fake->token}), "s1"};
    }

    void cleanup()
    {
        delete m_fake;
    }

    void framesToEvents_data()
    {
        QTest::addColumn<QList<Frame>>("frames");
        QTest::addColumn<QStringList>("events");

        const QByteArray euro = "\xe2\x82\xac";
        // The first frame ends after one of the sign's three bytes, so bytes must be joined before
        // they are decoded; decoding frame by frame would give replacement characters.
        QTest::newRow("utf-8 split across frames")
            << QList<Frame>{Frame::output(1, "price " + euro.left(1)), Frame::output(1, euro.mid(1) + "\nnext"), Frame::exit(0)}
            << QStringList{"out:price \u20ac", "out:next", "exit:0"};
        // The unfinished "b" is held back while the other stream's line goes through, and comes
        // out just before the exit. Stream number 7 counts as the error stream.
        QTest::newRow("partial line waits for the end")
            << QList<Frame>{Frame::output(1, "a\nb"), Frame::output(7, "e1\n"), Frame::exit(0)}
            << QStringList{"out:a", "err:e1", "out:b", "exit:0"};
        QTest::newRow("code as text") << QList<Frame>{Frame::text(R"({"type":"exit","code":"3"})")} << QStringList{"exit:3"};
        QTest::newRow("code 2.0") << QList<Frame>{Frame::text(R"({"type":"exit","code":2.0})")} << QStringList{"exit:2"};
        // An exit code that is not a whole number, is absent or does not fit becomes -1, so that
        // it cannot pass for success.
        QTest::newRow("code 2.5") << QList<Frame>{Frame::text(R"({"type":"exit","code":2.5})")} << QStringList{"exit:-1"};
        QTest::newRow("no code") << QList<Frame>{Frame::text(R"({"type":"exit"})")} << QStringList{"exit:-1"};
        // 4294967296 is 2 to the power of 32; cut down to 32 bits it would be 0 and read as
        // success.
        QTest::newRow("code beyond 32 bits") << QList<Frame>{Frame::text(R"({"type":"exit","code":4294967296})")} << QStringList{"exit:-1"};
        QTest::newRow("only the first end counts")
            << QList<Frame>{Frame::exit(1), Frame::exit(2), Frame::text(R"({"type":"error","message":"late"})"), Frame::output(1, "x\n")}
            << QStringList{"exit:1"};
        QTest::newRow("noise is ignored")
            << QList<Frame>{Frame::text("not json"), Frame::text(R"({"type":"other"})"), Frame::output(1, {}), Frame::exit(0)}
            << QStringList{"exit:0"};
        // What the program had left unfinished comes first, then the bridge's message marked as
        // the sandbox's own, then one exit.
        QTest::newRow("error frame")
            << QList<Frame>{Frame::output(2, "half"), Frame::text(R"({"type":"error","message":"boom"})")}
            << QStringList{"err:half", "err:[sandbox] boom", "exit:-1"};
        QTest::newRow("error without message")
            << QList<Frame>{Frame::text(R"({"type":"error"})")} << QStringList{"err:[sandbox] sandbox error", "exit:-1"};
    }

    void framesToEvents()
    {
        QFETCH(QList<Frame>, frames);
        QFETCH(QStringList, events);
        QCOMPARE(drain(scripted(frames)), events);
    }

    void cutMidTurn()
    {
        // The bridge goes away with a partial line pending: the line, the reason, one exit.
        const QStringList seen = drain(scripted({Frame::output(1, "first\nhalf"), Frame::close()}));
        // Checked before the entries are read by index.
        QCOMPARE(seen.size(), 4);
        QCOMPARE(seen.mid(0, 2), QStringList({"out:first", "out:half"}));
        // The text behind the prefix depends on how the connection ended, so it is left open.
        QVERIFY2(seen[2].startsWith("err:[sandbox] connection lost: "), qPrintable(seen[2]));
        QCOMPARE(seen[3], QStringLiteral("exit:-1"));
    }

    void terminateOnASilentBridge()
    {
        ManualClock clock;
        auto process = scripted({}, &clock);
        // Waits for the start frame to arrive, so that the signal goes to a command that has been
        // started.
        QVERIFY(waitUntil([&] { return m_fake->execs.size() == 1 && !m_fake->execs[0].start.isEmpty(); }));
        process->terminate();
        QVERIFY(waitUntil([&] { return m_fake->execs[0].received.size() == 1; }));
        // The polite signal alone does not end the process; it is given the grace period to
        // answer.
        QVERIFY(!process->isFinished());
        clock.advance(CloudflareProcess::killGraceMs);
        // With no answer the process ends itself as if the signal had worked: 128 plus 15 is 143,
        // the way a shell reports it.
        QCOMPARE(drain(process), QStringList({"exit:143"}));
        QVERIFY(waitUntil([&] { return m_fake->execs[0].received.size() == 2; }));
        QCOMPARE(m_fake->execs[0].received, QList<QByteArray>({R"(text:{"type":"kill","signal":15})", R"(text:{"type":"kill","signal":9})"}));
    }

    void terminateAnsweredByTheBridge()
    {
        ManualClock clock;
        // The sleep runs in the background because a shell runs its trap at once while in wait,
        // but only after a foreground command has finished.
        auto process = m_run.bridge->exec(m_run.sandbox, {"sh", "-c", "trap 'exit 7' TERM; echo ready; sleep 30 & wait"},
                                          "/workspace", {}, {}, {}, &clock);
        // Takes the "ready" line off the stream, which proves that the trap is set and leaves just
        // the exit for drain below.
        QVERIFY(waitUntil([&] { return process->events().tryNext().has_value(); }));
        process->terminate();
        QCOMPARE(drain(process), QStringList({"exit:7"}));
        clock.advance(CloudflareProcess::killGraceMs); // the late finish changes nothing
    }

    void linesAndInputOfARealProgram()
    {
        auto process = m_run.bridge->exec(m_run.sandbox, {"sh", "-c", "pwd; while read l; do echo \"got $l\"; done; echo bye >&2"},
                                          "/workspace", {{"GREETING", "x"}});
        // The bridge receives "hi" with a newline added, while the next line, which already has
        // one, gets no second.
        process->write("hi");
        process->write("there\n");
        // The end of input is what lets the read loop finish and "bye" be printed.
        process->closeInput();
        const QStringList seen = drain(process);
        // The fake bridge runs the command in a directory of this machine, so pwd prints that path
        // rather than /workspace.
        QCOMPARE(seen, QStringList({"out:" + m_fake->hostPath("s1", "/workspace"), "out:got hi", "out:got there", "err:bye", "exit:0"}));
        QCOMPARE(m_fake->execs[0].received.mid(0, 2), QList<QByteArray>({"hi\n", "there\n"}));
        QCOMPARE(m_fake->execs[0].start.value("env").toObject().value("GREETING").toString(), QStringLiteral("x"));
        QVERIFY(!m_fake->execs[0].start.contains("pty"));
    }

    void oneShotCommand()
    {
        const QByteArray input(600000, 'i');
        const auto result = runTask(runInSandbox(m_run, {"sh", "-c", "wc -c; echo oops >&2; exit 3"}, "/workspace", {}, input, 60));
        QCOMPARE(result.exitCode, 3);
        QCOMPARE(result.stdout.trimmed(), QByteArray("600000"));
        QCOMPARE(result.stderr, QByteArray("oops\n"));
        QList<qsizetype> sizes;
        for (const QByteArray &frame : m_fake->execs[0].received)
            sizes.append(frame.size());
        // Input is cut into pieces of 256 KiB: 2 x 262144 + 75712 = 600000. The last 19 bytes are
        // the end-of-input message as the fake records it, with its "text:" mark.
        QCOMPARE(sizes, QList<qsizetype>({262144, 262144, 75712, 19}));
        QCOMPARE(m_fake->execs[0].received.last(), QByteArray(R"(text:{"type":"eof"})"));
    }

    // A sandbox that takes its input slowly: what waits here is the input itself, not a queue
    // of its frames; all of it arrives once the sandbox reads on.
    void oneShotInputWaitsForTheSandbox()
    {
        if (!heapInUse())
            QSKIP("the heap in use cannot be read here");
        StallingHop hop(m_fake->port(), 1024 * 1024);
        const CloudflareRun run{std::make_shared<CloudflareBridge>(CloudflareBridge{hop.url(), m_fake->token}), "s1"};
        const QByteArray input(96 * 1024 * 1024, 'i');
        // Measured after the input is allocated, so its 96 MiB do not count and what is found
        // later is extra.
        const qint64 before = heapInUse();
        std::optional<CloudflareBridge::RunResult> result;
        // QCoro tasks start running when they are called, so the command is under way while this
        // function watches the hop. The outer task is kept in a variable until the result is in.
        auto running = runInSandbox(run, {"wc", "-c"}, "/workspace", {}, input, 120);
        auto waiting = awaitInto(std::move(running), &result);
        QVERIFY(waitUntil([&] { return hop.stalled(); }));
        const qint64 held = heapInUse() - before;
        // Turning the whole input into frames at once would take about another 96 MiB; the bound
        // leaves room for some pieces in flight.
        QVERIFY2(held < 16 * 1024 * 1024, qPrintable(QString::number(held)));
        hop.resume();
        QVERIFY(waitUntil([&] { return result.has_value(); }, 60000));
        QCOMPARE(result->exitCode, 0);
        QCOMPARE(result->stdout.trimmed(), QByteArray::number(input.size()));
    }

    void oneShotFailures()
    {
        m_fake->execScript = [](const QString &, const QJsonObject &) {
            return std::optional(QList<Frame>{Frame::output(1, "partial"), Frame::text(R"({"type":"error","message":"gone"})")});
        };
        auto result = runTask(runInSandbox(m_run, {"true"}, "/workspace", {}, {}, 60));
        QCOMPARE(result.exitCode, -1);
        // Output received before the failure is not handed back, so a cut-off result cannot be
        // taken for a complete one; the reason goes to stderr.
        QCOMPARE(result.stdout, QByteArray());
        QCOMPARE(result.stderr, QByteArray("bridge connection failed: gone"));

        // Just the fake's token changes. The bridge object made in init() still presents the old
        // one and is turned away.
        m_fake->token = QStringLiteral("another-token-another-token-another");
        result = runTask(runInSandbox(m_run, {"true"}, "/workspace", {}, {}, 60));
        QCOMPARE(result.exitCode, -1);
        QVERIFY(result.stderr.startsWith("bridge connection failed: "));

        // From here on nothing answers at the address, so the connection itself fails, with the
        // same form of result.
        m_fake->stop();
        result = runTask(runInSandbox(m_run, {"true"}, "/workspace", {}, {}, 60));
        QCOMPARE(result.exitCode, -1);
        QVERIFY2(result.stderr.startsWith("bridge connection failed: "), result.stderr.constData());
    }

    void timeoutTerminates()
    {
        ManualClock clock;
        m_fake->execScript = [](const QString &, const QJsonObject &) { return std::optional(QList<Frame>{}); };
        auto running = runInSandbox(m_run, {"sleep", "100"}, "/workspace", {}, {}, 5, &clock);
        std::optional<CloudflareBridge::RunResult> result;
        auto waiting = awaitInto(std::move(running), &result);
        // Without input the first frame is the end of input. Waiting for it makes sure that the
        // command has started before time moves.
        QVERIFY(waitUntil([&] { return m_fake->execs.size() == 1 && m_fake->execs[0].received.size() == 1; }));
        // The limit above is given in seconds and the clock moves in milliseconds, so this reaches
        // the 5 seconds exactly.
        clock.advance(5000);
        QVERIFY(waitUntil([&] { return m_fake->execs[0].received.size() == 2; })); // kill 15
        // The bridge stays silent after the signal, so the grace period has to run out as well
        // before the result arrives.
        clock.advance(CloudflareProcess::killGraceMs);
        QVERIFY(waitUntil([&] { return result.has_value(); }));
        QCOMPARE(result->exitCode, 143);
    }

    void largeFrames()
    {
        // One output message of the largest accepted size arrives whole.
        const QByteArray payload(CloudflareProcess::maxMessageBytes - 1, 'z');
        m_fake->execScript = [&](const QString &, const QJsonObject &) {
            return std::optional(QList<Frame>{Frame::output(1, payload), Frame::exit(0)});
        };
        const auto result = runTask(runInSandbox(m_run, {"big"}, "/workspace", {}, {}, 60));
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.stdout.size(), payload.size());
    }

    void startFrameAndAddress()
    {
        const QString frame = execStartFrame({"a", "b/c"}, "/workspace", {{"K", "v"}}, std::make_pair(80, 24));
        // Compared as text, so the order of the keys and the slash left unescaped in b/c are fixed
        // as well.
        QCOMPARE(frame, QStringLiteral(R"({"argv":["a","b/c"],"cwd":"/workspace","env":{"K":"v"},"pty":{"cols":80,"rows":24}})"));
        auto process = m_run.bridge->exec(m_run.sandbox, {"sh", "-c", "read x"}, "/workspace", {}, std::make_pair(80, 24));
        // Called before the connection is up, so the new size has to wait and go out behind the
        // start frame, which the fake keeps apart from the received ones.
        process->resize(100, 30);
        QVERIFY(waitUntil([&] { return m_fake->execs.size() == 1 && m_fake->execs[0].received.size() == 1; }));
        QCOMPARE(m_fake->execs[0].received[0], QByteArray(R"(text:{"type":"resize","cols":100,"rows":30})"));
        process->terminate();
        // Lets the process end while the fake bridge still exists; cleanup() deletes it next.
        drain(process);
    }
};

#include "support/TestMain.h"
PLINDOR_TEST_MAIN(TestCloudflareProcess)
#include "tst_cloudflareprocess.moc"

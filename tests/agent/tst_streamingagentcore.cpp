#include "AgentTestSupport.h"

#include "agent/StreamingAgentCore.h"
#include "logging/LogFiles.h"
#include "platform/Clock.h"
#include "process/AgentProcess.h"
#include "process/LineEventStream.h"
#include "support/FakeExecutables.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

#include <mutex>

using namespace corvane;

namespace {

// An agent program that is only a stream the test writes into.
class FakeProcess final : public AgentProcess
{
public:
    std::optional<qint32> pid() const override { return 4242; }
    LineEventStream events() const override { return stream; }
    void write(const QString &text) override { written.append(text); }
    void closeInput() override { inputClosed = true; }
    void terminate() override { terminated = true; }

    LineEventStream stream;
    QStringList written;
    bool inputClosed = false;
    bool terminated = false;
};

// The engine with its protected half opened up, recording what reaches the protocol hooks.
class TestCore final : public StreamingAgentCore
{
public:
    TestCore(AgentLaunchContext ctx, Clock *clock) : StreamingAgentCore(std::move(ctx), {}, {clock, nullptr}) {}

    QCoro::Task<Result<void, AgentError>> start() override { co_return {}; }
    QCoro::Task<Result<void, AgentError>> runTurn(QString, QString, int, CancellationToken cancel) override
    {
        armTurn(cancel);
        co_return co_await awaitTurn();
    }
    void stop() override { stopEngine(); }

    using StreamingAgentCore::armTurn;
    using StreamingAgentCore::ctx;
    using StreamingAgentCore::attach;
    using StreamingAgentCore::awaitTurn;
    using StreamingAgentCore::finishTurn;
    using StreamingAgentCore::launch;
    using StreamingAgentCore::maskedCommandLine;

    QStringList lines() const
    {
        std::lock_guard guard(m_seenLock);
        return m_lines;
    }
    std::optional<std::pair<qint32, QString>> exit() const
    {
        std::lock_guard guard(m_seenLock);
        return m_exit;
    }

protected:
    void handleLine(QByteArrayView line) override
    {
        std::lock_guard guard(m_seenLock);
        m_lines.append(QString::fromUtf8(line));
    }
    void processExited(qint32 status, const QString &summary) override
    {
        {
            std::lock_guard guard(m_seenLock);
            m_exit = {status, summary};
        }
        StreamingAgentCore::processExited(status, summary);
    }

private:
    mutable std::mutex m_seenLock;
    QStringList m_lines;
    std::optional<std::pair<qint32, QString>> m_exit;
};

// A turn awaited in the background, so the test can act while it is pending.
struct TurnWatch
{
    std::optional<Result<void, AgentError>> result;
};

QCoro::Task<> awaitInto(std::shared_ptr<TestCore> core, std::shared_ptr<TurnWatch> watch)
{
    watch->result = co_await core->awaitTurn();
}

} // namespace

class TestStreamingAgentCore : public QObject
{
    Q_OBJECT

    test::TestEnvironment m_env;
    QTemporaryDir m_dir;
    ManualClock m_clock;
    int m_contexts = 0;

    AgentLaunchContext context(qint64 turnTimeoutMs = 3600000)
    {
        AgentLaunchContext ctx;
        ctx.config.workspaceRoot = m_dir.path() + "/root";
        ctx.config.codex.turnTimeoutMs = turnTimeoutMs;
        ctx.workspace.path = m_dir.path() + "/root/ISSUE-1";
        ctx.workspace.key = "ISSUE-1";
        QDir().mkpath(ctx.workspace.path);
        ctx.sessionLog = m_dir.path() + QStringLiteral("/logs/%1/latest.log").arg(++m_contexts);
        ctx.credentials.anthropicAPIKey = "key-of-the-project-0123456789";
        ctx.toolsURL = "http://127.0.0.1:7878/mcp/tok3n-of-the-run-abcdef";
        ctx.secretValues = {"project-variable-secret"};
        return ctx;
    }

    std::pair<std::shared_ptr<TestCore>, std::shared_ptr<FakeProcess>> attached(qint64 turnTimeoutMs = 3600000)
    {
        auto core = std::make_shared<TestCore>(context(turnTimeoutMs), &m_clock);
        auto process = std::make_shared<FakeProcess>();
        core->attach(process);
        return {core, process};
    }

    std::shared_ptr<TurnWatch> pendingTurn(const std::shared_ptr<TestCore> &core, CancellationToken cancel = {})
    {
        auto watch = std::make_shared<TurnWatch>();
        core->armTurn(cancel);
        awaitInto(core, watch);
        return watch;
    }

    static AgentError waitForError(const std::shared_ptr<TurnWatch> &watch)
    {
        if (!test::waitUntil([&] { return watch->result.has_value(); }))
            return AgentError::responseError("turn never ended");
        return watch->result->ok() ? AgentError::responseError("turn succeeded") : watch->result->error();
    }

private Q_SLOTS:
    void aTurnEndsExactlyOnce()
    {
        auto [core, process] = attached();
        auto watch = pendingTurn(core);
        core->finishTurn();
        core->finishTurn(AgentError::turnFailed("late"));
        QVERIFY(test::waitUntil([&] { return watch->result.has_value(); }));
        QVERIFY(watch->result->ok());
    }

    void anEndBeforeTheWaitIsKept()
    {
        // The end arrives between sending the input and suspending: the wait completes at once.
        auto [core, process] = attached();
        core->armTurn({});
        core->finishTurn(AgentError::turnFailed("quick"));
        const auto result = test::runTask(core->awaitTurn());
        QCOMPARE(result.error(), AgentError::turnFailed("quick"));
    }

    void outputReachesTheProtocolAndTheLog()
    {
        auto [core, process] = attached();
        process->stream.push(LineEvent::stdoutLine("first"));
        process->stream.push(LineEvent::stderrLine("warning: key-of-the-project-0123456789 rejected"));
        process->stream.push(LineEvent::stdoutLine("second project-variable-secret"));
        process->stream.push(LineEvent::exit(0));
        process->stream.finish();
        QVERIFY(test::waitUntil([&] { return core->exit().has_value(); }));
        QCOMPARE(core->lines(), QStringList({"first", "second project-variable-secret"}));
        waitForLogFileQueue();
        QCOMPARE(test::readFile(core->ctx().sessionLog),
                 QStringLiteral("first\n[stderr] warning: [redacted] rejected\nsecond [redacted]\n### exit status=0\n"));
    }

    void exitFailsThePendingTurnWithTheErrorTail()
    {
        auto [core, process] = attached();
        auto watch = pendingTurn(core);
        for (int i = 0; i < 20; ++i)
            process->stream.push(LineEvent::stderrLine(QStringLiteral("e%1").arg(i)));
        process->stream.push(LineEvent::exit(0));
        const AgentError error = waitForError(watch);
        QCOMPARE(error, AgentError::portExit(0, "e16 \u23CE e17 \u23CE e18 \u23CE e19"));
        QCOMPARE(error.text(), QStringLiteral("port_exit: agent exited with status 0 \u2014 e16 \u23CE e17 \u23CE e18 \u23CE e19"));

        // Between turns the exit is remembered: the next turn fails at once with status -1.
        auto next = pendingTurn(core);
        QCOMPARE(waitForError(next), AgentError::portExit(-1, "e16 \u23CE e17 \u23CE e18 \u23CE e19"));
    }

    void silenceTimesTheTurnOut_data()
    {
        QTest::addColumn<qint64>("timeoutMs");
        QTest::addColumn<bool>("timesOut");
        QTest::newRow("1 s") << qint64(1000) << true;
        QTest::newRow("off") << qint64(0) << false;
    }

    void silenceTimesTheTurnOut()
    {
        QFETCH(qint64, timeoutMs);
        QFETCH(bool, timesOut);
        auto [core, process] = attached(timeoutMs);
        auto watch = pendingTurn(core);
        m_clock.advance(StreamingAgentCore::watchdogPeriodMs - 1);
        QCoreApplication::processEvents();
        QVERIFY(!watch->result);
        m_clock.advance(60000);
        if (timesOut) {
            QCOMPARE(waitForError(watch), AgentError::turnTimeout());
        } else {
            QTest::qWait(20);
            QVERIFY(!watch->result);
            core->finishTurn();
            QVERIFY(test::waitUntil([&] { return watch->result.has_value(); }));
        }
    }

    void outputKeepsTheTurnAlive()
    {
        auto [core, process] = attached(1500);
        auto watch = pendingTurn(core);
        for (int second = 1; second <= 6; ++second) {
            m_clock.advance(1000);
            process->stream.push(LineEvent::stdoutLine(QStringLiteral("tick %1").arg(second)));
            QVERIFY(test::waitUntil([&] { return core->lines().size() == second; }));
        }
        QCoreApplication::processEvents();
        QVERIFY(!watch->result);
        m_clock.advance(4000);
        QCOMPARE(waitForError(watch), AgentError::turnTimeout());
    }

    void cancellationFailsTheTurn()
    {
        auto [core, process] = attached();
        CancellationToken cancel;
        auto watch = pendingTurn(core, cancel);
        cancel.cancel();
        QCOMPARE(waitForError(watch), AgentError::turnCancelled());
        QVERIFY(!process->terminated); // the program keeps running until stop

        // A turn armed with a token that is already cancelled ends at once.
        auto late = pendingTurn(core, cancel);
        QCOMPARE(waitForError(late), AgentError::turnCancelled());
    }

    void stopCancelsTheTurnAndEndsTheProgram()
    {
        auto [core, process] = attached();
        core->stop();
        QVERIFY(process->inputClosed && process->terminated);

        auto [busy, busyProcess] = attached();
        auto watch = pendingTurn(busy);
        busy->stop();
        QCOMPARE(waitForError(watch), AgentError::turnCancelled());
        QVERIFY(busyProcess->inputClosed && busyProcess->terminated);
    }

    void launchChecksTheWorkspace_data()
    {
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<QString>("detail");
        const QString root = m_dir.path() + "/root";
        QTest::newRow("the root itself") << root << root + " is outside " + root;
        QTest::newRow("dot-dot out of the root") << root + "/ISSUE-1/../../elsewhere"
                                                 << m_dir.path() + "/elsewhere is outside " + root;
        QTest::newRow("sibling with the root's name as prefix") << root + "-other/x" << root + "-other/x is outside " + root;
        QTest::newRow("missing") << root + "/MISSING" << root + "/MISSING does not exist";
    }

    void launchChecksTheWorkspace()
    {
        QFETCH(QString, workspace);
        QFETCH(QString, detail);
        AgentLaunchContext ctx = context();
        ctx.workspace.path = workspace;
        auto core = std::make_shared<TestCore>(ctx, &m_clock);
        const auto launched = core->launch("exec true", {});
        QCOMPARE(launched.error(), AgentError::invalidWorkspaceCwd(detail));
        QVERIFY(!core->pid());
    }

    void launchTakesOurPathAndNoProfile()
    {
        // A profile that resets PATH, as the system profile does on Debian, and takes longer than
        // an agent's first answer may: the launch reads none, so the agent starts at once and
        // finds what our PATH names (a test bin folder only).
        test::FakeExecutables fakes;
        fakes.addScript("only-in-test-bin", "echo \"found at $(command -v only-in-test-bin)\"");
        QFile profile(m_env.home() + "/.bash_profile");
        QVERIFY(profile.open(QIODevice::WriteOnly));
        profile.write("sleep 30\nPATH=/usr/bin:/bin\nexport PATH\n");
        profile.close();
        const auto removeProfile = qScopeGuard([&] { profile.remove(); });

        QMap<QString, QString> environment = {{"HOME", m_env.home()},
                                              {"PATH", fakes.binDirectory() + ":/usr/bin:/bin"}};
        auto core = std::make_shared<TestCore>(context(), &m_clock);
        QVERIFY(core->launch("exec only-in-test-bin", environment).ok());
        QVERIFY(core->pid());
        QVERIFY(test::waitUntil([&] { return core->exit().has_value(); }, 20000));
        QCOMPARE(core->lines(), QStringList({"found at " + fakes.pathOf("only-in-test-bin")}));
        QCOMPARE(core->exit()->first, 0);
        QCOMPARE(fakes.invocations("only-in-test-bin").size(), 1);
    }

    void launchRecordMasksCredentials()
    {
        auto core = std::make_shared<TestCore>(context(), &m_clock);
        const QString command = "ANTHROPIC_API_KEY=sk-1 LITELLM_API_KEY=abc OTHER=visible exec claude --mcp-config "
                                "'{\"mcpServers\":{\"roduvize\":{\"type\":\"http\",\"url\":"
                                "\"http://127.0.0.1:7878/mcp/tok3n-of-the-run-abcdef\"}}}'";
        QCOMPARE(core->maskedCommandLine(command),
                 QStringLiteral("ANTHROPIC_API_KEY=\u2022\u2022\u2022 LITELLM_API_KEY=\u2022\u2022\u2022 OTHER=visible exec claude "
                                "--mcp-config '{\"mcpServers\":{\"roduvize\":{\"type\":\"http\",\"url\":"
                                "\"http://127.0.0.1:7878/mcp/\u2022\u2022\u2022\"}}}'"));

        QVERIFY(core->launch("CLAUDE_CODE_OAUTH_TOKEN=oat-secret exec true",
                             {{"PATH", "/usr/bin:/bin"}, {"HOME", m_env.home()}})
                    .ok());
        QVERIFY(test::waitUntil([&] { return core->exit().has_value(); }));
        waitForLogFileQueue();
        const QStringList log = test::readFile(core->ctx().sessionLog).split('\n');
        static const QRegularExpression launchLine("^### \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ launch pid=[1-9]\\d* cwd=");
        QVERIFY2(launchLine.match(log.value(0)).hasMatch(), qPrintable(log.value(0)));
        QVERIFY(log.value(0).endsWith(" cwd=" + core->ctx().workspace.path));
        QCOMPARE(log.value(1), QStringLiteral("### CLAUDE_CODE_OAUTH_TOKEN=\u2022\u2022\u2022 exec true"));
        QCOMPARE(log.value(2), QStringLiteral("### exit status=0"));
    }
};

PLINDOR_TEST_MAIN(TestStreamingAgentCore)
#include "tst_streamingagentcore.moc"

#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "AgentTestSupport.h"

#include "agent/AgentSessionFactory.h"
#include "agent/ClaudeCodeSession.h"
#include "agent/CodexAppServerSession.h"
#include "logging/LogFiles.h"
#include "platform/Clock.h"
#include "process/ChildEnvironment.h"
#include "process/LoginShellPath.h"
#include "support/FakeExecutables.h"
#include "support/LoginProfile.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;

namespace {

const QString ApiKey = QStringLiteral("sk-ant-api03-session-test-key-0000");

QString scenario(const char *name)
{
    return QStringLiteral(PLINDOR_TEST_DATA_DIR "/scenarios/") + QLatin1String(name);
}

struct Outcome
{
    std::optional<Result<void, AgentError>> result;
};

QCoro::Task<> runInto(std::shared_ptr<AgentSession> session, QString prompt, int turn, CancellationToken cancel,
                      std::shared_ptr<Outcome> outcome)
{
    outcome->result = co_await session->runTurn(prompt, QStringLiteral("ABC-1: Fix it"), turn, cancel);
}

} // namespace

class TestClaudeSession : public QObject
{
    Q_OBJECT

    test::TestEnvironment m_env;
    QTemporaryDir m_dir;
    std::unique_ptr<test::FakeExecutables> m_fakes;
    test::EventRecorder m_events;
    int m_contexts = 0;

    AgentLaunchContext context(const char *scenarioName) { return contextFor(scenario(scenarioName)); }

    AgentLaunchContext contextFor(const QString &scenarioFile)
    {
        m_fakes->addShared("claude", {}, {{"scenario", scenarioFile}});
        AgentLaunchContext ctx = test::issueContext(m_dir.path(), m_env.home(), m_fakes->binDirectory(), ++m_contexts);
        ctx.credentials.anthropicAPIKey = ApiKey;
        ctx.toolsURL = "http://127.0.0.1:7878/mcp/run-token-0123456789";
        ctx.toolNames = {"board_get_issue", "board_comment"};
        return ctx;
    }

    std::shared_ptr<AgentSession> started(const AgentLaunchContext &ctx, Clock *clock = nullptr)
    {
        return test::startedSession(ctx, m_events, clock);
    }

    QStringList stdinLines() const
    {
        return test::stdinLinesOf(*m_fakes, "claude");
    }

    // One turn of an agent that prints `output` as it is; `ctx` is the run's.
    void runTurnPrinting(const QString &name, const QByteArray &output, AgentLaunchContext &ctx)
    {
        const QString outputFile = m_dir.filePath(name + ".out");
        const QString steps = m_dir.filePath(name + ".txt");
        QVERIFY(test::writeFile(outputFile, output));
        QVERIFY(test::writeFile(steps, "@turn\noutfile " + outputFile.toUtf8() + "\n"));
        ctx = contextFor(steps);
        auto session = started(ctx);
        QVERIFY(session);
        auto turn = test::runTask(session->runTurn("Go", "ABC-1: Fix it", 1));
        QVERIFY2(turn.ok(), test::failureText(turn).constData());
        session->stop();
    }

private Q_SLOTS:
    void init()
    {
        m_fakes = std::make_unique<test::FakeExecutables>();
        m_events.clear();
    }

    void cleanup() { m_fakes.reset(); }

    void conversationFromStartToExit()
    {
        const AgentLaunchContext ctx = context("conversation.txt");
        auto session = started(ctx);
        QVERIFY(session);
        QVERIFY(session->pid());

        // Turn 1: every kind of output line.
        auto first = test::runTask(session->runTurn("Do the task", "ABC-1: Fix it", 1));
        QVERIFY2(first.ok(), test::failureText(first).constData());
        QList<AgentEvent> events = m_events.events();
        QCOMPARE(m_events.kinds(),
                 QList<AgentEventKind>({AgentEventKind::TurnStarted, AgentEventKind::SessionStarted,
                                        AgentEventKind::Notification, AgentEventKind::ToolCall,
                                        AgentEventKind::OtherMessage, AgentEventKind::ToolCall,
                                        AgentEventKind::OtherMessage, AgentEventKind::Notification,
                                        AgentEventKind::Malformed, AgentEventKind::Notification,
                                        AgentEventKind::TurnCompleted}));
        for (const AgentEvent &event : events)
            QCOMPARE(event.pid, session->pid());

        const AgentEvent &turnStarted = events[0];
        QCOMPARE(turnStarted.message, QStringLiteral("Turn 1 \u00B7 ABC-1: Fix it"));
        QCOMPARE(turnStarted.turnId, QStringLiteral("turn-1"));
        QVERIFY(!turnStarted.threadId);
        QCOMPARE(turnStarted.transcript.size(), 1);
        QCOMPARE(turnStarted.transcript[0].kind, TranscriptItem::Kind::user);
        QCOMPARE(turnStarted.transcript[0].title, QStringLiteral("Task prompt"));
        QCOMPARE(turnStarted.transcript[0].body, QStringLiteral("Do the task"));

        const AgentEvent &init = events[1];
        QCOMPARE(init.message, QStringLiteral("Session started \u00B7 claude-test"));
        QCOMPARE(init.threadId, QStringLiteral("sess-1"));
        QCOMPARE(init.model, QStringLiteral("claude-test"));
        QCOMPARE(init.transcript[0].body, QStringLiteral("model: claude-test\ncwd: /w\npermission mode: bypassPermissions\n"
                                                         "mcp: roduvize (connected), browser (?)"));

        const AgentEvent &thinking = events[2];
        QCOMPARE(thinking.message, QStringLiteral("Thinking\u2026"));
        QCOMPARE(thinking.transcript.size(), 2);
        QCOMPARE(thinking.transcript[0].kind, TranscriptItem::Kind::thinking);
        QCOMPARE(thinking.transcript[1].kind, TranscriptItem::Kind::assistant);
        QCOMPARE(thinking.transcript[1].body, QStringLiteral("\n  Looking at the repo.  \nMore."));
        QCOMPARE(thinking.threadId, QStringLiteral("sess-1"));
        // Cache tokens count as input; the same message id is counted once.
        QCOMPARE(thinking.absoluteTokens, TokenUsage({115, 7, 122}));

        const AgentEvent &bash = events[3];
        QCOMPARE(bash.message, QStringLiteral("Bash \u00B7 List files"));
        QCOMPARE(bash.absoluteTokens, TokenUsage({115, 7, 122}));
        QCOMPARE(bash.transcript.size(), 2);
        QCOMPARE(bash.transcript[1].kind, TranscriptItem::Kind::toolCall);
        QCOMPARE(bash.transcript[1].title, QStringLiteral("Bash"));
        QCOMPARE(bash.transcript[1].body, QStringLiteral("List files\n\nls -la"));

        QCOMPARE(events[4].transcript[0].kind, TranscriptItem::Kind::toolResult);
        QCOMPARE(events[4].transcript[0].body, QStringLiteral("a\nb"));
        QVERIFY(!events[4].message);

        const AgentEvent &host = events[5];
        QCOMPARE(host.message, QStringLiteral("\u26A1\uFE0E board_comment \u00B7 Done"));
        QCOMPARE(host.transcript[0].kind, TranscriptItem::Kind::hostTool);
        QCOMPARE(host.transcript[0].body, QStringLiteral("Done\n\n{\n  \"body\" : \"Done\"\n}"));
        QCOMPARE(host.absoluteTokens, TokenUsage({118, 9, 127}));

        QCOMPARE(events[6].transcript[0].kind, TranscriptItem::Kind::toolError);
        QCOMPARE(events[6].transcript[0].title, QStringLiteral("Tool error"));
        QCOMPARE(events[6].transcript[0].body, QStringLiteral("failed\ntwice"));

        QCOMPARE(events[7].message, QStringLiteral("rate limit update"));
        QCOMPARE(events[7].rateLimits->jsonText(), QStringLiteral("{\"status\":\"allowed\"}"));
        QCOMPARE(events[8].message, QStringLiteral("not json at all"));
        QCOMPARE(events[9].message, QStringLiteral("compact boundary"));

        const AgentEvent &completed = events[10];
        QCOMPARE(completed.message, QStringLiteral("Turn 1 completed"));
        QCOMPARE(completed.costUSD, 0.0123);
        QCOMPARE(completed.absoluteTokens, TokenUsage({118, 9, 127}));
        QCOMPARE(completed.turnId, QStringLiteral("turn-1"));
        QCOMPARE(completed.threadId, QStringLiteral("sess-1"));
        QCOMPARE(completed.transcript[0].kind, TranscriptItem::Kind::system);
        QCOMPARE(completed.transcript[0].body, QStringLiteral("turns: 3 \u00B7 1.5s \u00B7 $0.0123 \u00B7 1 permission denial(s)"));

        // Turn 2: an error result fails the turn.
        m_events.clear();
        auto second = test::runTask(session->runTurn("Keep going", "ABC-1: Fix it", 2));
        QCOMPARE(second.error(), AgentError::turnFailed("error max turns"));
        events = m_events.events();
        QCOMPARE(events.first().message, QStringLiteral("Continuation turn 2"));
        QCOMPARE(events.first().transcript[0].title, QStringLiteral("Continuation"));
        QCOMPARE(events.first().threadId, QStringLiteral("sess-1"));
        const AgentEvent &failed = events.last();
        QCOMPARE(failed.kind, AgentEventKind::TurnEndedWithError);
        QCOMPARE(failed.message, QStringLiteral("error max turns"));
        QCOMPARE(failed.costUSD, 0.02);
        QCOMPARE(failed.absoluteTokens, TokenUsage({119, 10, 129}));
        QCOMPARE(failed.transcript[0].kind, TranscriptItem::Kind::error);
        QCOMPARE(failed.transcript[0].title, QStringLiteral("Turn 2 ended with error"));
        QCOMPARE(failed.transcript[0].body, QStringLiteral("error max turns\nturns: 1 \u00B7 0.2s \u00B7 $0.0200"));

        // Turn 3: the agent exits mid-turn; the turn after that fails at once.
        m_events.clear();
        auto third = test::runTask(session->runTurn("Again", "ABC-1: Fix it", 3));
        QCOMPARE(third.error(), AgentError::portExit(3, "claude starting \u23CE about to die"));
        QCOMPARE(m_events.events().last().kind, AgentEventKind::TurnFailed);
        QCOMPARE(m_events.events().last().message, QStringLiteral("agent process exited (3): claude starting \u23CE about to die"));
        auto fourth = test::runTask(session->runTurn("Once more", "ABC-1: Fix it", 4));
        QCOMPARE(fourth.error(), AgentError::portExit(-1, "claude starting \u23CE about to die"));
        session->stop();

        // What the agent was given.
        const auto runs = m_fakes->invocations("claude");
        QCOMPARE(runs.size(), 1);
        const QStringList args = runs[0].args;
        QCOMPARE(args.mid(0, 8), QStringList({"-p", "--input-format", "stream-json", "--output-format", "stream-json",
                                              "--verbose", "--permission-mode", "bypassPermissions"}));
        QCOMPARE(args[8], QStringLiteral("--mcp-config"));
        QCOMPARE(args[9], QStringLiteral("{\"mcpServers\":{\"roduvize\":{\"type\":\"http\",\"url\":"
                                         "\"http://127.0.0.1:7878/mcp/run-token-0123456789\"}}}"));
        QCOMPARE(args[10], QStringLiteral("--append-system-prompt"));
        QVERIFY(args[11].contains("\nIssue: ABC-1 \u2014 Fix it\nTracker tools are available via the `roduvize` MCP "
                                  "server: board_get_issue, board_comment. Use them for all ticket updates."));
        QCOMPARE(runs[0].env.value("ANTHROPIC_API_KEY"), ApiKey);
        QCOMPARE(runs[0].env.value("CLAUDE_CODE_ENTRYPOINT"), QStringLiteral("corvane"));
        QCOMPARE(runs[0].cwd, QDir(ctx.workspace.path).canonicalPath());
        QCOMPARE(stdinLines().size(), 3); // the fourth turn never reached a dead agent
        QCOMPARE(stdinLines().first(),
                 QStringLiteral("{\"message\":{\"content\":[{\"text\":\"Do the task\",\"type\":\"text\"}],\"role\":\"user\"},"
                                "\"type\":\"user\"}"));

        // What the agent log holds: the masked launch record, every raw line, stderr and the exit.
        waitForLogFileQueue();
        const QString log = test::readFile(ctx.sessionLog);
        const QStringList lines = log.split('\n');
        QVERIFY(lines[0].contains(" launch pid=" + QString::number(*session->pid()) + " cwd=" + ctx.workspace.path));
        QVERIFY(lines[1].startsWith("### exec claude -p --input-format stream-json"));
        QVERIFY(lines[1].contains("/mcp/\u2022\u2022\u2022"));
        QVERIFY(!log.contains("run-token-0123456789"));
        QVERIFY(!log.contains(ApiKey));
        QVERIFY(lines.contains("[stderr] claude starting"));
        QVERIFY(lines.contains("not json at all"));
        QVERIFY(lines.contains("[stderr] about to die"));
        QCOMPARE(lines[lines.size() - 2], QStringLiteral("### exit status=3"));
    }

    // Output that is not clean UTF-8 reads as its decoded text, in the events and in the agent
    // log alike: a leading byte-order mark is dropped and malformed bytes become U+FFFD.
    void outputThatIsNotCleanUtf8ReadsAsItsText()
    {
        AgentLaunchContext ctx;
        runTurnPrinting("unclean",
                        "\xEF\xBB\xBF{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\","
                        "\"text\":\"caf\xC3 ok\"}]}}\n"
                        "not json \xFF " + ApiKey.toUtf8() + "\n"
                        "{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false}\n",
                        ctx);
        if (QTest::currentTestFailed())
            return;

        const QList<AgentEvent> events = m_events.events();
        const auto text = std::find_if(events.cbegin(), events.cend(),
                                       [](const AgentEvent &event) { return !event.transcript.isEmpty()
                                                                            && event.transcript[0].title == u"Claude"; });
        QVERIFY(text != events.cend());
        QCOMPARE(text->transcript[0].body, QStringLiteral("caf\uFFFD ok"));
        const auto malformed = std::find_if(events.cbegin(), events.cend(), [](const AgentEvent &event) {
            return event.kind == AgentEventKind::Malformed;
        });
        QVERIFY(malformed != events.cend());
        QCOMPARE(malformed->message, QStringLiteral("not json \uFFFD ") + ApiKey);

        // The reader hands its last burst of log lines to the file queue a moment after the turn's
        // result reaches us.
        QStringList log;
        QTRY_VERIFY((waitForLogFileQueue(), log = test::readFile(ctx.sessionLog).split('\n'),
                     log.contains(QStringLiteral("not json \uFFFD [redacted]"))));
        QVERIFY(log.contains(QStringLiteral("{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\","
                                            "\"text\":\"caf\uFFFD ok\"}]}}")));
    }

    // A message of megabytes in one line: the row and the event's message are cut on the way,
    // the agent log still gets the line whole, once, after the lines before it.
    void aHugeLineIsCutOnItsWayToTheTranscript()
    {
        const QByteArray text(3 * 1024 * 1024, 'y');
        const QByteArray line = "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\""
            + text + "\"}]}}";
        AgentLaunchContext ctx;
        runTurnPrinting("huge",
                        "{\"type\":\"system\",\"subtype\":\"status\"}\n" + line
                            + "\n{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false}\n",
                        ctx);
        if (QTest::currentTestFailed())
            return;

        const QList<AgentEvent> events = m_events.events();
        const auto huge = std::find_if(events.cbegin(), events.cend(), [](const AgentEvent &event) {
            return !event.transcript.isEmpty() && event.transcript[0].title == u"Claude";
        });
        QVERIFY(huge != events.cend());
        QCOMPARE(huge->transcript[0].body, QString(16000, u'y') + QStringLiteral("\n… (trimmed)"));
        QCOMPARE(huge->message, QString(2000, u'y'));

        QByteArray log;
        QTRY_VERIFY((waitForLogFileQueue(), log = test::readFile(ctx.sessionLog).toUtf8(), log.contains("result")));
        QCOMPARE(log.count(text), 1);
        QVERIFY(log.contains("\"subtype\":\"status\"}\n" + line + "\n{\"type\":\"result\""));
    }

    // The messages' usage is live progress only; each turn's result settles the totals, which
    // then agree with claude's own account. A repeated message id replaces that message's share
    // of the total. A tool's heartbeat leaves the last message alone.
    void totalsFollowTheTurnResults()
    {
        auto session = started(context("usage.txt"));
        QVERIFY(session);
        const auto tokensOf = [&] {
            QList<TokenUsage> tokens;
            for (const AgentEvent &event : m_events.events()) {
                if (event.absoluteTokens)
                    tokens.append(*event.absoluteTokens);
            }
            return tokens;
        };

        QVERIFY(test::runTask(session->runTurn("Build", "ABC-1: Fix it", 1)).ok());
        QCOMPARE(tokensOf(), QList<TokenUsage>({{100, 1, 101}, {100, 3, 103}, {230, 4, 234}, {230, 21, 251}}));
        const QList<AgentEvent> events = m_events.events();
        const auto heartbeat = std::find_if(events.cbegin(), events.cend(), [](const AgentEvent &event) {
            return event.kind == AgentEventKind::Notification && !event.message && !event.absoluteTokens;
        });
        QVERIFY(heartbeat != events.cend());
        QCOMPARE(heartbeat->threadId, QStringLiteral("sess-u"));
        QCOMPARE(std::count_if(events.cbegin(), events.cend(),
                               [](const AgentEvent &event) { return event.message == QStringLiteral("tool_progress"); }),
                 0);

        m_events.clear();
        QVERIFY(test::runTask(session->runTurn("Again", "ABC-1: Fix it", 2)).ok());
        QCOMPARE(tokensOf(), QList<TokenUsage>({{280, 22, 302}, {280, 25, 305}}));
        QCOMPARE(m_events.events().last().costUSD, 0.02);

        // A result without usage keeps what the messages showed.
        m_events.clear();
        QVERIFY(test::runTask(session->runTurn("Once more", "ABC-1: Fix it", 3)).ok());
        QCOMPARE(tokensOf(), QList<TokenUsage>({{290, 26, 316}, {290, 26, 316}}));
        session->stop();
    }

    void anImmediateAnswerIsNotLost()
    {
        auto session = started(context("quick.txt"));
        QVERIFY(session);
        for (int turn = 1; turn <= 2; ++turn) {
            auto result = test::runTask(session->runTurn("go", "ABC-1: Fix it", turn));
            QVERIFY2(result.ok(), test::failureText(result).constData());
        }
        session->stop();
    }

    void aSilentAgentTimesOut()
    {
        ManualClock clock;
        AgentLaunchContext ctx = context("silent.txt");
        ctx.config.codex.turnTimeoutMs = 1000;
        auto session = started(ctx, &clock);
        QVERIFY(session);
        auto outcome = std::make_shared<Outcome>();
        runInto(session, "wait", 1, {}, outcome);
        QVERIFY(test::waitUntil([&] { return m_events.kinds().contains(AgentEventKind::SessionStarted); }));
        clock.advance(StreamingAgentCore::watchdogPeriodMs);
        QVERIFY(test::waitUntil([&] { return outcome->result.has_value(); }));
        QCOMPARE(outcome->result->error(), AgentError::turnTimeout());
        QVERIFY(test::stopAndAwaitExit(*session, m_events));
    }

    void cancelledTurnAndStop()
    {
        auto session = started(context("silent.txt"));
        QVERIFY(session);
        CancellationToken cancel;
        auto outcome = std::make_shared<Outcome>();
        runInto(session, "wait", 1, cancel, outcome);
        QVERIFY(test::waitUntil([&] { return m_events.kinds().contains(AgentEventKind::SessionStarted); }));
        cancel.cancel();
        QVERIFY(test::waitUntil([&] { return outcome->result.has_value(); }));
        QCOMPARE(outcome->result->error(), AgentError::turnCancelled());

        // The agent is still there; a stop during the next turn cancels it and the exit that
        // follows is only a notification.
        auto next = std::make_shared<Outcome>();
        runInto(session, "wait again", 2, {}, next);
        QVERIFY(test::waitUntil([&] { return m_events.kinds().count(AgentEventKind::TurnStarted) == 2; }));
        session->stop();
        QVERIFY(test::waitUntil([&] { return next->result.has_value(); }));
        QCOMPARE(next->result->error(), AgentError::turnCancelled());
        QVERIFY(test::waitUntil([&] {
            const auto events = m_events.events();
            return !events.isEmpty() && events.last().message.value_or("").startsWith("agent process exited (");
        }));
        QCOMPARE(m_events.events().last().kind, AgentEventKind::Notification);
        QCOMPARE(m_events.events().last().message, QStringLiteral("agent process exited (143)"));
        session->stop(); // a second stop does nothing more
    }

    void factoryPicksTheRunner()
    {
        AgentLaunchContext ctx = context("quick.txt");
        auto claude = makeAgentSession(ctx, m_events.handler());
        QVERIFY(dynamic_cast<ClaudeCodeSession *>(claude.get()));
        QVERIFY(!claude->pid());

        ctx.config.runner = RunnerKind::codex;
        auto codex = makeAgentSession(ctx, m_events.handler());
        QVERIFY(dynamic_cast<CodexAppServerSession *>(codex.get()));
        QVERIFY(!codex->pid());
        QVERIFY(m_fakes->invocations("claude").isEmpty());
    }

    void startFailsWhenClaudeIsMissing_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("launches");
        QTest::newRow("bare name") << "claude-missing" << false;
        QTest::newRow("with a space") << "claude-missing --flag" << true;
        QTest::newRow("with a slash") << "/nowhere/claude" << true;
    }

    void startFailsWhenClaudeIsMissing()
    {
        QFETCH(QString, command);
        QFETCH(bool, launches);
        AgentLaunchContext ctx = context("quick.txt");
        ctx.config.claude.command = command;
        auto session = makeAgentSession(ctx, m_events.handler());
        QVERIFY(!session->pid());
        const auto result = test::runTask(session->start());
        if (launches) {
            // The shell reports the missing program; the session starts and then sees the exit.
            QVERIFY(result.ok());
            auto turn = test::runTask(session->runTurn("x", "ABC-1: Fix it", 1));
            QCOMPARE(turn.error().code(), AgentError::Code::PortExit);
            QCOMPARE(turn.error().status(), 127);
        } else {
            QCOMPARE(result.error(), AgentError::agentNotFound(
                                         "'claude-missing' not found on PATH. Install Claude Code or set claude.command."));
            QVERIFY(!session->pid());
        }
        session->stop();
    }

    // A claude that only the user's profile puts on PATH, with the application started from a
    // desktop launcher that does not: the session finds and starts it through the environment
    // the runs get, where without the login shell's folders it reports the agent missing.
    void startsClaudeThatOnlyTheProfilePutsOnPath()
    {
        // A name of its own, so that no claude installed on this machine stands in for it.
        AgentLaunchContext ctx = context("quick.txt");
        m_fakes->addShared("claude-in-profile", "claude", {{"scenario", scenario("quick.txt")}});
        ctx.config.claude.command = "claude-in-profile";
        m_fakes->leavePath();
        ctx.environment = childEnvironment(LoginEnvironment::knownNow()); // as a run's environment is made
        auto missing = makeAgentSession(ctx, m_events.handler());
        QCOMPARE(test::runTask(missing->start()).error(),
                 AgentError::agentNotFound("'claude-in-profile' not found on PATH. Install Claude Code or set claude.command."));
        missing->stop();

        const test::LoginProfile profile(m_env.home(),
                                         "PATH=\"$PATH:" + m_fakes->binDirectory().toUtf8() + "\"\nexport PATH\n");
        profile.settle(); // as a run does before it builds its environment
        ctx.environment = childEnvironment(LoginEnvironment::knownNow());
        auto session = makeAgentSession(ctx, m_events.handler());
        const auto started = test::runTask(session->start());
        QVERIFY2(started.ok(), test::failureText(started).constData());
        QVERIFY(session->pid());
        auto turn = test::runTask(session->runTurn("Go", "ABC-1: Fix it", 1));
        QVERIFY2(turn.ok(), test::failureText(turn).constData());
        QCOMPARE(m_fakes->invocations("claude-in-profile").size(), 1);
        session->stop();
    }
};

PLINDOR_TEST_MAIN(TestClaudeSession)
#include "tst_claudesession.moc"

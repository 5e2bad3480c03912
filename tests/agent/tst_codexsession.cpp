/*
 * Runs whole Codex sessions against a fake codex program that follows scenario files, from the
 * handshake through turns and server requests to time-outs, cancellation, stop and exit. context()
 * installs the scenario and builds the launch settings; the tests then compare results, recorded
 * events and the lines the fake read. Tests that must act while a call is pending launch it
 * through startInto() or turnInto(), which leave the result in a shared Outcome for waitUntil() to
 * watch. Where deadlines matter a ManualClock is passed in, so that time passes only when the test
 * advances it.
 */
#include "AgentTestSupport.h"

#include "agent/AgentSessionFactory.h"
#include "agent/ClaudeCodeSession.h"
#include "agent/CodexAppServerSession.h"
#include "logging/LogFiles.h"
#include "platform/Clock.h"
#include "support/FakeExecutables.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;

namespace {

const QString OpenAIKey = QStringLiteral("sk-openai-session-test-key-0000");
const QString Label = QStringLiteral("ABC-1: Fix it");

QString scenario(const char *name)
{
    return QStringLiteral(PLINDOR_TEST_DATA_DIR "/scenarios/") + QLatin1String(name);
}

// Empty while the call is still running, which is what the waiting tests look for. It is shared,
// so that the coroutine can still write to it whichever side finishes first.
struct Outcome
{
    std::optional<Result<void, AgentError>> result;
};

// Both pointers are taken by value: the coroutine's frame then keeps session and outcome alive
// across the wait, even though callers drop the returned task.
QCoro::Task<> startInto(std::shared_ptr<AgentSession> session, std::shared_ptr<Outcome> outcome)
{
    outcome->result = co_await session->start();
}

// The prompt is a copy for the same reason, as callers pass temporaries that are gone once this
// first suspends. The token is copied too, and cancelledTurnAndStop() relies on cancelling its own
// copy reaching this one.
QCoro::Task<> turnInto(std::shared_ptr<AgentSession> session, QString prompt, int turn, CancellationToken cancel,
                       std::shared_ptr<Outcome> outcome)
{
    outcome->result = co_await session->runTurn(prompt, Label, turn, cancel);
}

// "kind" or "kind | message", for comparing whole sequences of events at once.
QStringList described(const QList<AgentEvent> &events)
{
    QStringList lines;
    for (const AgentEvent &event : events) {
        // An event without a message gives the bare kind, while an empty message would still add
        // the bar, so the two cannot be confused in a comparison.
        QString line = agentEventKindText(event.kind);
        if (event.message)
            line += QStringLiteral(" | ") + *event.message;
        lines.append(line);
    }
    return lines;
}

} // namespace

// The temporary folder, the recorder and the counter are shared by the tests; init() replaces the
// fake programs and clears the events. A test installs its scenario through context() before it
// makes a session, because the fake plays whatever was installed for "codex".
class TestCodexSession : public QObject
{
    Q_OBJECT

    test::TestEnvironment m_env;
    QTemporaryDir m_dir;
    std::unique_ptr<test::FakeExecutables> m_fakes;
    test::EventRecorder m_events;
    // Numbers contexts and scenario files alike. It is not reset between tests, so names in the
    // shared folder do not collide.
    int m_contexts = 0;

    AgentLaunchContext context(const QString &scenarioFile)
    {
        m_fakes->addShared("codex", {}, {{"scenario", scenarioFile}});
        AgentLaunchContext ctx = test::issueContext(m_dir.path(), m_env.home(), m_fakes->binDirectory(), ++m_contexts);
        ctx.config.runner = RunnerKind::codex;
        // Set outright, so these sessions run the fake directly on the host.
        ctx.config.sandbox.provider = SandboxProvider::host;
        ctx.credentials.openAIAPIKey = OpenAIKey;
        ctx.toolsURL = "http://127.0.0.1:7878/mcp/run-token-0123456789";
        ctx.toolNames = {"board_get_issue", "board_comment"};
        return ctx;
    }

    // A scenario written on the spot, one step or section per line.
    QString scenarioText(const QStringList &lines)
    {
        const QString path = m_dir.path() + QStringLiteral("/scenario-%1.txt").arg(++m_contexts);
        QFile file(path);
        // QVERIFY returns without a value and so cannot be used in a function that returns a path.
        // Ending the program also keeps a test from running with a scenario that was not written.
        if (!file.open(QIODevice::WriteOnly) || file.write((lines.join('\n') + '\n').toUtf8()) < 0)
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // Callers check the returned pointer before they use it, since a start that failed leaves
    // nothing to test.
    std::shared_ptr<AgentSession> started(const AgentLaunchContext &ctx, Clock *clock = nullptr)
    {
        return test::startedSession(ctx, m_events, clock);
    }

    // Every line the fake has read so far.
    QStringList received() const
    {
        return test::stdinLinesOf(*m_fakes, "codex");
    }

    bool receivedLineContaining(const QString &text) const
    {
        // Kept in a variable because received() builds a new list on each call, and begin() and
        // end() have to come from the same one.
        const QStringList lines = received();
        return std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.contains(text); });
    }

private Q_SLOTS:
    void init()
    {
        m_fakes = std::make_unique<test::FakeExecutables>();
        m_events.clear();
    }

    void cleanup() { m_fakes.reset(); }

    void conversationFromHandshakeToExit();
    void laterTurnsEndEveryWay();
    void aRequestTimesOutAndItsLateReplyIsDropped();
    void startFails_data();
    void startFails();
    void startTimesOut();
    void cancelledTurnAndStop();
    void theProgramEnds_data();
    void theProgramEnds();
    void stopDuringTheHandshake();
    void factoryPicksTheRunner();
};

// Follows one session through its start and first turn, then compares three views of it: the
// events as a sequence, the content of single events, and the exact lines sent to the server.
void TestCodexSession::conversationFromHandshakeToExit()
{
    AgentLaunchContext ctx = context(scenario("codex-conversation.txt"));
    // Must turn up in the text of the first "turn/start", ahead of the prompt. The "Task prompt"
    // transcript item shows the prompt alone.
    ctx.notes = {"Linked project api is mounted read-only.", "Ask nobody."};
    auto session = started(ctx);
    QVERIFY(session);
    QVERIFY(session->pid());

    QList<AgentEvent> events = m_events.events();
    // The whole handshake reports a single event, and the thread id and model in it come from the
    // server.
    QCOMPARE(described(events), QStringList({"session_started | Codex thread started \u00B7 gpt-test"}));
    QCOMPARE(events[0].threadId, QStringLiteral("th-1"));
    QCOMPARE(events[0].model, QStringLiteral("gpt-test"));
    QCOMPARE(events[0].transcript[0].title, QStringLiteral("Codex session"));
    QCOMPARE(events[0].transcript[0].body, QStringLiteral("model: gpt-test\nsandbox: {\"type\":\"workspaceWrite\"}\nthread: th-1"));

    // Turn 1: every server request, notification and item kind.
    m_events.clear();
    auto first = test::runTask(session->runTurn("Do the task", Label, 1));
    QVERIFY2(first.ok(), test::failureText(first).constData());
    events = m_events.events();
    // Positions matter, since later checks pick events by index: 0 is the start of the turn, 9 the
    // first notification, 18 the first tool call and 29 the completion.
    QCOMPARE(described(events), QStringList({
                                    "turn_started | Turn 1 \u00B7 ABC-1: Fix it",
                                    "approval_auto_approved | auto-approved: make test",
                                    "approval_auto_approved | auto-approved: item/fileChange/requestApproval",
                                    "approval_auto_approved | auto-approved: needs network",
                                    "approval_auto_approved | auto-approved (applyPatchApproval)",
                                    "approval_auto_approved | auto-approved (execCommandApproval)",
                                    "unsupported_tool_call | unsupported dynamic tool: lookup",
                                    "unsupported_tool_call | unsupported dynamic tool: ?",
                                    "other_message | unhandled server request some/newRequest",
                                    "notification",
                                    "notification",
                                    "notification | rate limits updated",
                                    "notification | stream hiccup",
                                    "notification | plain message",
                                    "notification | error",
                                    "notification",
                                    "notification | Looking around.  ",
                                    "notification | Thinking\u2026",
                                    "tool_call | commandExecution \u00B7 ls",
                                    "tool_call | commandExecution \u00B7 false",
                                    "tool_call | fileChange \u00B7 2 file(s)",
                                    "tool_call | roduvize/board_comment",
                                    "tool_call | mcp/?",
                                    "notification | Plan updated",
                                    "other_message",
                                    "other_message",
                                    "malformed | not json at all",
                                    "other_message | unrecognized message",
                                    // Only a request to run one of the run's own tools is granted.
                                    "approval_auto_approved | auto-approved: roduvize/board_set_state",
                                    "turn_completed | Turn 1 completed",
                                }));
    for (const AgentEvent &event : events) {
        // Each event of the turn names the same process, and none claims a cost in dollars.
        QCOMPARE(event.pid, session->pid());
        QVERIFY(!event.costUSD);
    }

    QCOMPARE(events[0].threadId, QStringLiteral("th-1"));
    QCOMPARE(events[0].transcript.size(), 1);
    QCOMPARE(events[0].transcript[0].kind, TranscriptItem::Kind::user);
    QCOMPARE(events[0].transcript[0].title, QStringLiteral("Task prompt"));
    QCOMPARE(events[0].transcript[0].body, QStringLiteral("Do the task"));

    // Token totals are the server's, taken as they are; missing figures are 0.
    QCOMPARE(events[9].absoluteTokens, TokenUsage({120, 30, 150}));
    QCOMPARE(events[10].absoluteTokens, TokenUsage({0, 0, 0}));
    QCOMPARE(events[11].rateLimits->jsonText(), QStringLiteral("{\"primary\":{\"usedPercent\":12}}"));
    // An error reported by the server is an error in the transcript but only a notification as an
    // event, and the turn still goes on to complete.
    QCOMPARE(events[12].transcript[0].kind, TranscriptItem::Kind::error);
    QCOMPARE(events[12].transcript[0].title, QStringLiteral("Error"));
    QCOMPARE(events[12].transcript[0].body, QStringLiteral("stream hiccup"));

    QCOMPARE(events[16].transcript[0].kind, TranscriptItem::Kind::assistant);
    QCOMPARE(events[16].transcript[0].title, QStringLiteral("Codex"));
    // The transcript keeps the text whole, while the event's message is its first line without the
    // white space in front: "Looking around." with its two trailing blanks.
    QCOMPARE(events[16].transcript[0].body, QStringLiteral("\n  Looking around.  \nMore."));
    QCOMPARE(events[17].transcript[0].kind, TranscriptItem::Kind::thinking);
    QCOMPARE(events[17].transcript[0].title, QStringLiteral("Reasoning"));
    QCOMPARE(events[17].transcript[0].body, QStringLiteral("Plan\ntrue\n3"));

    // A reference into the event list, which therefore must not be reassigned or changed while
    // these checks run.
    const QList<TranscriptItem> &ls = events[18].transcript;
    QCOMPARE(ls.size(), 2);
    QCOMPARE(ls[0].kind, TranscriptItem::Kind::toolCall);
    QCOMPARE(ls[0].title, QStringLiteral("commandExecution"));
    QCOMPARE(ls[0].body, QStringLiteral("ls"));
    QCOMPARE(ls[1].kind, TranscriptItem::Kind::toolResult);
    QCOMPARE(ls[1].title, QStringLiteral("exit 0"));
    QCOMPARE(ls[1].body, QStringLiteral("a\nb"));
    // A status other than 0 turns the result into an error item. The item is there even when the
    // command printed nothing, with an empty body.
    QCOMPARE(events[19].transcript[1].kind, TranscriptItem::Kind::toolError);
    QCOMPARE(events[19].transcript[1].title, QStringLiteral("exit 2"));
    QCOMPARE(events[19].transcript[1].body, QString());

    QCOMPARE(events[20].transcript[0].body, QStringLiteral("a.txt\nb.txt"));
    // A call to the run's own tool server gets a kind of its own, and its arguments are laid out
    // as indented JSON. The call after it has no arguments to show, so its body is empty.
    QCOMPARE(events[21].transcript[0].kind, TranscriptItem::Kind::hostTool);
    QCOMPARE(events[21].transcript[0].title, QStringLiteral("roduvize/board_comment"));
    QCOMPARE(events[21].transcript[0].body, QStringLiteral("{\n  \"body\" : \"Done\"\n}"));
    QCOMPARE(events[22].transcript[0].body, QString());
    QCOMPARE(events[23].transcript[0].kind, TranscriptItem::Kind::system);
    QCOMPARE(events[23].transcript[0].body, QStringLiteral("1. look"));
    QVERIFY(events[24].transcript.isEmpty());

    // The completion is the last event of the turn and carries the server's turn id; its title
    // repeats the message and its body stays empty.
    const AgentEvent &completed = events.last();
    QCOMPARE(completed.turnId, QStringLiteral("turn-a"));
    QCOMPARE(completed.transcript[0].kind, TranscriptItem::Kind::system);
    QCOMPARE(completed.transcript[0].title, QStringLiteral("Turn 1 completed"));
    QCOMPARE(completed.transcript[0].body, QString());

    // What the server was sent: the handshake, the first turn with its notes, and one answer per
    // request, each under the request's own id, in order.
    const QStringList lines = received();
    // Four lines for the handshake and the turn, then thirteen answers.
    QCOMPARE(lines.size(), 17);
    // These lines are compared as text, so they also fix the sorted order of the keys. The
    // session's request ids start at 1.
    QCOMPARE(lines[0], QStringLiteral("{\"id\":1,\"method\":\"initialize\",\"params\":{\"clientInfo\":{\"name\":\"corvane\","
                                      "\"title\":\"Plindor\",\"version\":\"1.0\"}}}"));
    // A notification: it has no id and uses none up, so the next request is number 2.
    QCOMPARE(lines[1], QStringLiteral("{\"method\":\"initialized\"}"));
    // The run's own tools need no approval, and the workspace's repository is writable too.
    QCOMPARE(lines[2], QStringLiteral("{\"id\":2,\"method\":\"thread/start\",\"params\":{\"approvalPolicy\":\"never\","
                                      "\"config\":{\"mcp_servers\":{\"roduvize\":{\"default_tools_approval_mode\":\"approve\","
                                      "\"url\":\"http://127.0.0.1:7878/mcp/run-token-0123456789\"}},"
                                      "\"sandbox_workspace_write\":{\"writable_roots\":[\"")
                 + ctx.workspace.path + QStringLiteral("/.git\"]}},\"cwd\":\"") + ctx.workspace.path
                 + QStringLiteral("\",\"sandbox\":\"workspace-write\",\"serviceName\":\"corvane\"}}"));
    // Notes go in front of the prompt as a list under a heading, in one text item, with a blank
    // line between them and the prompt.
    QCOMPARE(lines[3], QStringLiteral("{\"id\":3,\"method\":\"turn/start\",\"params\":{\"approvalPolicy\":\"never\",\"cwd\":\"")
                 + ctx.workspace.path
                 + QStringLiteral("\",\"input\":[{\"text\":\"Environment notes from Plindor:\\n- Linked project api is "
                                  "mounted read-only.\\n- Ask nobody.\\n\\nDo the task\",\"type\":\"text\"}],"
                                  "\"threadId\":\"th-1\"}}"));
    // Ids come back in the type they arrived in, so "req-2" stays text while 100 stays a number.
    // Approvals use two vocabularies: "acceptForSession" for the item requests and
    // "approved_for_session" for applyPatchApproval and execCommandApproval. Accepted requests
    // show up as events above; the four declined ones, 104, 109, 111 and 110, do not.
    QCOMPARE(lines.mid(4), QStringList({
                               "{\"id\":100,\"result\":{\"decision\":\"acceptForSession\"}}",
                               "{\"id\":\"req-2\",\"result\":{\"decision\":\"acceptForSession\"}}",
                               "{\"id\":101,\"result\":{\"decision\":\"acceptForSession\"}}",
                               "{\"id\":102,\"result\":{\"decision\":\"approved_for_session\"}}",
                               "{\"id\":103,\"result\":{\"decision\":\"approved_for_session\"}}",
                               "{\"id\":104,\"result\":{\"action\":\"decline\"}}",
                               "{\"id\":105,\"result\":{\"contentItems\":[{\"text\":\"unsupported tool 'lookup'\","
                               "\"type\":\"inputText\"}],\"success\":false}}",
                               "{\"id\":106,\"result\":{\"contentItems\":[{\"text\":\"unsupported tool '?'\","
                               "\"type\":\"inputText\"}],\"success\":false}}",
                               "{\"error\":{\"code\":-32601,\"message\":\"Plindor does not handle some/newRequest\"},"
                               "\"id\":107}",
                               "{\"id\":108,\"result\":{\"action\":\"accept\"}}",
                               "{\"id\":109,\"result\":{\"action\":\"decline\"}}",
                               // The browser is not configured in this run.
                               "{\"id\":111,\"result\":{\"action\":\"decline\"}}",
                               "{\"id\":110,\"result\":{\"action\":\"decline\"}}",
                           }));
}

// Goes on with the same session through turns 2 to 8, each ending in another way, to show that a
// failed turn leaves the session usable for as long as the program lives.
void TestCodexSession::laterTurnsEndEveryWay()
{
    // The scenario plays its turns in order, so turn 1 has to be run here as well before turn 2
    // can be reached.
    AgentLaunchContext ctx = context(scenario("codex-conversation.txt"));
    auto session = started(ctx);
    QVERIFY(session);
    QVERIFY(test::runTask(session->runTurn("Do the task", Label, 1)).ok());

    // Turn 2 ends before the server's reply to "turn/start" is read.
    m_events.clear();
    auto second = test::runTask(session->runTurn("Keep going", Label, 2));
    QVERIFY2(second.ok(), test::failureText(second).constData());
    QList<AgentEvent> events = m_events.events();
    QCOMPARE(described(events), QStringList({"turn_started | Continuation turn 2", "turn_completed | Turn 2 completed"}));
    QCOMPARE(events[0].transcript[0].title, QStringLiteral("Continuation"));
    QCOMPARE(events[0].transcript[0].body, QStringLiteral("Keep going"));
    // The turn's id is known even though its completion overtook the reply to "turn/start".
    QCOMPARE(events[1].turnId, QStringLiteral("turn-b"));
    QVERIFY(received().last().contains("\"input\":[{\"text\":\"Keep going\",\"type\":\"text\"}]"));

    // One row per turn, starting with turn 3: the error that runTurn() must return and the events
    // expected after the first one. An exit is described by its status and by what the program
    // wrote to stderr, with a return sign between the lines. The row after the exit has status -1
    // and no further events.
    const QList<std::pair<AgentError, QStringList>> outcomes = {
        {AgentError::turnFailed("failed"), {"turn_failed | failed"}},
        {AgentError::turnFailed("model overloaded"), {"turn_failed | model overloaded"}},
        {AgentError::turnCancelled(), {"turn_cancelled | Turn interrupted"}},
        {AgentError::turnInputRequired("agent requested user input"), {"turn_input_required | agent requested user input"}},
        {AgentError::portExit(3, "codex starting \u23CE about to die"), {"turn_failed | codex app-server exited (3)"}},
        // The program is gone: the next turn fails at once instead of waiting for a reply.
        {AgentError::portExit(-1, "codex starting \u23CE about to die"), {}},
    };
    int turn = 3;
    for (const auto &[error, expected] : outcomes) {
        m_events.clear();
        auto result = test::runTask(session->runTurn("Again", Label, turn));
        QVERIFY2(!result.ok(), qPrintable(QString::number(turn)));
        QCOMPARE(result.error(), error);
        events = m_events.events();
        // The first event is left out of the comparison, as the rows list only what follows it.
        QCOMPARE(described(events.mid(1)), expected);
        // Goes by the returned error, not by the event: the exit with status 3 also reports a
        // turn_failed event, but its error has another code and is not checked here.
        if (error.code() == AgentError::Code::TurnFailed) {
            QCOMPARE(events.last().transcript[0].kind, TranscriptItem::Kind::error);
            QCOMPARE(events.last().transcript[0].title, QStringLiteral("Turn failed"));
            QCOMPARE(events.last().transcript[0].body, error.detail());
        } else if (error.code() == AgentError::Code::TurnInputRequired) {
            // The transcript shows the parameters of the request, so a reader can see what the
            // agent wanted to ask.
            QCOMPARE(events.last().transcript[0].title, QStringLiteral("User input requested"));
            QCOMPARE(events.last().transcript[0].body, QStringLiteral("{\n  \"questions\" : []\n}"));
        }
        ++turn;
    }
    session->stop();

    // The user-input request was refused, under its own id, before the turn ended.
    QVERIFY(received().contains("{\"error\":{\"code\":-32000,\"message\":\"Plindor runs unattended; user input is not "
                                "available.\"},\"id\":7}"));
    // Turn ids count on from the handshake.
    QVERIFY(received().last().startsWith("{\"id\":9,\"method\":\"turn/start\""));

    // The log is written through a queue, so it has to drain before the file is read. The last
    // request above was number 9, from turn 7: two handshake requests come before the turns, and
    // turn 8 sent nothing because the program had gone.
    waitForLogFileQueue();
    const QString log = test::readFile(ctx.sessionLog);
    const QStringList logLines = log.split('\n');
    QVERIFY(logLines[0].contains(" launch pid="));
    QCOMPARE(logLines[1], QStringLiteral("### codex app-server"));
    QVERIFY(!log.contains(OpenAIKey));
    // The log keeps each stderr line by itself under a mark, whereas the error text joins them.
    QVERIFY(logLines.contains("[stderr] about to die"));
    // The log ends with a line break, so splitting leaves an empty last element and the exit line
    // is the one before it.
    QCOMPARE(logLines[logLines.size() - 2], QStringLiteral("### exit status=3"));
}

// Shows that one unanswered request ends its turn but not the session, and that a reply arriving
// after the time-out is not mistaken for the answer to a later request.
void TestCodexSession::aRequestTimesOutAndItsLateReplyIsDropped()
{
    ManualClock clock;
    AgentLaunchContext ctx = context(scenario("codex-slow.txt"));
    // Lies below the least wait of 100 ms, so the turn ends after 100 ms of clock time while the
    // error still quotes the configured 50.
    ctx.config.codex.readTimeoutMs = 50;
    auto session = makeAgentSession(ctx, m_events.handler(), {&clock, nullptr});
    auto start = std::make_shared<Outcome>();
    // The clock stands still throughout the handshake, so however long the fake takes, no deadline
    // can pass.
    startInto(session, start);
    QVERIFY(test::waitUntil([&] { return start->result.has_value(); }));
    QVERIFY2(start->result->ok(), test::failureText(*start->result).constData());

    auto first = std::make_shared<Outcome>();
    turnInto(session, "first", 1, {}, first);
    // Moving the clock before the request is out would start its deadline from a later time, and
    // the 99 + 1 count below would no longer hit it.
    QVERIFY(test::waitUntil([&] { return receivedLineContaining("turn/start"); }));
    // The floor is 100 ms, whatever is configured below it.
    clock.advance(99);
    // This wait is meant to run out: it gives a time-out that came too early 50 ms of real time in
    // which to show itself.
    QVERIFY(!test::waitUntil([&] { return first->result.has_value(); }, 50));
    clock.advance(1);
    QVERIFY(test::waitUntil([&] { return first->result.has_value(); }));
    QCOMPARE(first->result->error(), AgentError::responseTimeout("turn/start did not respond within 50ms (codex.read_timeout_ms)"));

    // The late answer to request 3 is dropped; request 4 is answered under the text "4".
    m_events.clear();
    auto second = std::make_shared<Outcome>();
    turnInto(session, "second", 2, {}, second);
    QVERIFY(test::waitUntil([&] { return second->result.has_value(); }));
    QVERIFY2(second->result->ok(), test::failureText(*second->result).constData());
    QCOMPARE(described(m_events.events()), QStringList({"turn_started | Continuation turn 2", "turn_completed | Turn 2 completed"}));
    // The id belongs to the second turn, so nothing from the late reply has been taken over.
    QCOMPARE(m_events.events().last().turnId, QStringLiteral("turn-2"));
    // Waits for the program's end, so that its exit event does not reach the shared recorder
    // during a later test.
    QVERIFY(test::stopAndAwaitExit(*session, m_events));
}

void TestCodexSession::startFails_data()
{
    // Each row is a scenario, one step per element, and the full text of the error start() must
    // return. A section begins with the request it answers, and the steps below it are played when
    // that request arrives.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("error");

    // With no "message" to quote, the whole error object serves as the detail, as compact JSON.
    QTest::newRow("error reply without a message")
        << QStringList{"@on initialize", "fail {\"code\":-1}"} << "response_error: {\"code\":-1}";
    QTest::newRow("error reply with a message")
        << QStringList{"@on initialize", "reply {}", "@on thread/start", "fail {\"code\":1,\"message\":\"bad sandbox\"}"}
        << "response_error: bad sandbox";
    // A null id counts as no id: the reply is well formed, but without a thread no turn could be
    // run.
    QTest::newRow("no thread id")
        << QStringList{"@on initialize", "reply {}", "@on thread/start", "reply {\"thread\":{\"id\":null}}"}
        << "startup_failed: thread/start returned no thread id";
    // The exit cuts the wait for the reply short, and the error carries the status together with
    // the stderr line.
    QTest::newRow("exit during the handshake")
        << QStringList{"@on initialize", "err not logged in", "exit 2"}
        << AgentError::portExit(2, "not logged in").text();
}

void TestCodexSession::startFails()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, error);
    auto session = makeAgentSession(context(scenarioText(steps)), m_events.handler());
    const auto result = test::runTask(session->start());
    QVERIFY(!result.ok());
    QCOMPARE(result.error().text(), error);
    // After a failed start a turn is refused at once, whatever the reason for the failure was.
    const auto turn = test::runTask(session->runTurn("x", Label, 1));
    QCOMPARE(turn.error(), AgentError::startupFailed("no thread"));
    session->stop();
}

void TestCodexSession::startTimesOut()
{
    ManualClock clock;
    AgentLaunchContext ctx = context(scenarioText({"@on initialize", "silence"}));
    // Even 0 does not mean an immediate time-out: the least wait of 100 ms applies, and the
    // message quotes the configured 0.
    ctx.config.codex.readTimeoutMs = 0;
    auto session = makeAgentSession(ctx, m_events.handler(), {&clock, nullptr});
    auto start = std::make_shared<Outcome>();
    startInto(session, start);
    QVERIFY(test::waitUntil([&] { return receivedLineContaining("initialize"); }));
    clock.advance(100);
    QVERIFY(test::waitUntil([&] { return start->result.has_value(); }));
    QCOMPARE(start->result->error(), AgentError::responseTimeout("initialize did not respond within 0ms (codex.read_timeout_ms)"));
    QVERIFY(test::stopAndAwaitExit(*session, m_events));
}

// Ends one turn through its token and the next through stop(). Both give the same error, but after
// the first the program is still there and takes another turn.
void TestCodexSession::cancelledTurnAndStop()
{
    auto session = started(context(scenario("codex-silent.txt")));
    QVERIFY(session);
    CancellationToken cancel;
    auto first = std::make_shared<Outcome>();
    turnInto(session, "wait", 1, cancel, first);
    // Cancelling only after the fake has read the request puts the cancellation in the middle of
    // the turn and not ahead of it.
    QVERIFY(test::waitUntil([&] { return receivedLineContaining("turn/start"); }));
    cancel.cancel();
    QVERIFY(test::waitUntil([&] { return first->result.has_value(); }));
    QCOMPARE(first->result->error(), AgentError::turnCancelled());

    // The program keeps running; a stop during the next turn interrupts it on the server and
    // cancels it here.
    // The server has announced the turn once its notification after "turn/started" arrived
    // (a notification seen before this turn, such as the session's start, does not count).
    const auto notifications = [&] { return m_events.kinds().count(AgentEventKind::Notification); };
    // Counted before the turn is launched, so a notification that arrives quickly is not taken for
    // an old one.
    const auto before = notifications();
    auto second = std::make_shared<Outcome>();
    turnInto(session, "wait again", 2, {}, second);
    // Before this point the session may not know the turn yet, and stop() would meet a turn that
    // is still starting instead of one that runs.
    QVERIFY(test::waitUntil([&] { return notifications() > before; }));
    session->stop();
    QVERIFY(test::waitUntil([&] { return second->result.has_value(); }));
    QVERIFY2(second->result->error() == AgentError::turnCancelled(), qPrintable(second->result->error().text()));
    QVERIFY(test::waitUntil([&] {
        const auto events = m_events.events();
        // Only the beginning is compared, as the exit status is not what this test is about. The
        // exit arrives after stop() has returned, hence the wait.
        return !events.isEmpty() && events.last().message.value_or("").startsWith("codex app-server exited (");
    }));
    // The turn was already cancelled: the exit that follows a stop is no failure.
    QCOMPARE(m_events.events().last().kind, AgentEventKind::Notification);
    session->stop(); // a second stop does nothing more
}

// Shows what decides whether an exit counts as a failure. Status 0 is harmless only after the turn
// has completed; within a turn it fails the turn, and any crash is reported as a failure even if
// the turn went well.
void TestCodexSession::theProgramEnds_data()
{
    QTest::addColumn<QStringList>("turnSteps");
    QTest::addColumn<bool>("turnCompletes");
    QTest::addColumn<QString>("exitEvent");
    const QString completed = "out {\"method\":\"turn/completed\",\"params\":{\"turn\":{\"id\":\"turn-x\"}}}";
    // Every normal run ends so: the app-server leaves once its last turn is done.
    QTest::newRow("cleanly after its turn") << QStringList{completed, "exit 0"} << true
                                            << "notification | codex app-server exited (0)";
    QTest::newRow("cleanly within a turn") << QStringList{"exit 0"} << false << "turn_failed | codex app-server exited (0)";
    QTest::newRow("crashing after its turn") << QStringList{completed, "exit 1"} << true
                                             << "turn_failed | codex app-server exited (1)";
}

void TestCodexSession::theProgramEnds()
{
    QFETCH(QStringList, turnSteps);
    QFETCH(bool, turnCompletes);
    QFETCH(QString, exitEvent);
    // The handshake and the reply to "turn/start" are the same for each row. The row's own steps
    // come last and so belong to the "turn/start" section.
    const QStringList steps = QStringList{"@on initialize", "reply {}", "@on thread/start",
                                          "reply {\"thread\":{\"id\":\"th-x\"}}", "@on turn/start",
                                          "reply {\"turn\":{\"id\":\"turn-x\"}}"}
        + turnSteps;
    auto session = started(context(scenarioText(steps)));
    QVERIFY(session);
    const auto turn = test::runTask(session->runTurn("go", Label, 1));
    QCOMPARE(turn.ok(), turnCompletes);
    // The exit is reported separately from the turn's result and may come later, so the turn being
    // over is not enough to go by.
    QVERIFY(test::waitUntil([&] {
        const QStringList events = described(m_events.events());
        return !events.isEmpty() && events.last().contains("exited (");
    }));
    QCOMPARE(described(m_events.events()).last(), exitEvent);
    session->stop();
}

// Stops a session whose "initialize" is still unanswered. The pending start() has to return
// instead of hanging.
void TestCodexSession::stopDuringTheHandshake()
{
    auto session = makeAgentSession(context(scenarioText({"@on initialize", "silence"})), m_events.handler());
    auto start = std::make_shared<Outcome>();
    startInto(session, start);
    // Makes sure the handshake is really under way; a stop before the request was sent would test
    // something else.
    QVERIFY(test::waitUntil([&] { return receivedLineContaining("initialize"); }));
    session->stop();
    QVERIFY(test::waitUntil([&] { return start->result.has_value(); }));
    // A stopped start reports the same error as a cancelled turn, although no turn exists yet.
    QCOMPARE(start->result->error(), AgentError::turnCancelled());
    // Without a thread there is nothing to interrupt.
    QVERIFY(!receivedLineContaining("turn/interrupt"));
}

// The runner setting alone picks the session class, as the rest of the context is the same for
// both.
void TestCodexSession::factoryPicksTheRunner()
{
    AgentLaunchContext ctx = context(scenario("codex-silent.txt"));
    auto codex = makeAgentSession(ctx, m_events.handler());
    QVERIFY(dynamic_cast<CodexAppServerSession *>(codex.get()));
    // Making a session starts no program: there is no process id yet, and the last check finds
    // that the fake codex was not run.
    QVERIFY(!codex->pid());
    ctx.config.runner = RunnerKind::claudeCode;
    auto claude = makeAgentSession(ctx, m_events.handler());
    QVERIFY(dynamic_cast<ClaudeCodeSession *>(claude.get()));
    QVERIFY(m_fakes->invocations("codex").isEmpty());
}

PLINDOR_TEST_MAIN(TestCodexSession)
#include "tst_codexsession.moc"

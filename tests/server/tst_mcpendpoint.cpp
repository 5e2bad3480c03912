/*
 * Drives the tool endpoint of a running server over HTTP and checks what a client gets back:
 * status, headers and JSON-RPC bodies. Before each test function and data row, a fresh server is
 * started with a fake host and a fake tracker, and one session is registered whose token forms the
 * request path. Requests go out through one helper. The replies are then compared with expected
 * JSON, and the fakes' recorded calls show what got past the endpoint. Registration has to come
 * after the server has started and before the first request, since the token comes from it.
 */
#include "ServerFixtures.h"

#include "server/CorvaneServer.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QRegularExpression>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// Turns fixture text into a value for tool schemas and expected replies. Text that does not parse
// aborts the whole run, so a typo in a fixture can't pass for a wrong answer from the server. The
// text must be null-terminated, because the view finds its length that way.
JSONValue json(const char *text)
{
    const auto value = JSONValue::parse(QByteArrayView(text));
    if (!value)
        qFatal("fixture JSON does not parse: %s", text);
    return *value;
}

} // namespace

// The server gets a plain pointer to the host, so the host is declared first: members are
// destroyed in reverse order, and the server goes before the host even if cleanup() did not run.
class MCPEndpointTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void registration();
    void messages_data();
    void messages();
    void toolsList();
    void toolCalls_data();
    void toolCalls();
    void otherHTTPMethods();
    void unknownAndEndedSessions();
    void runEndingDuringACall();
    void halfClosedToolCallIsAnswered();

private:
    // The token goes into the path unchecked, which lets tests pass ended or made-up ones. The
    // port is dereferenced without a test, so this relies on init() having verified that the
    // server is listening.
    RawReply send(const QByteArray &method, const QString &token, const QByteArray &body = {}) const
    {
        return rawExchange(*m_server->port(),
                           {rawRequest(method, "/mcp/" + token.toUtf8(), {"Content-Type: application/json"}, body)});
    }

    std::unique_ptr<FakeAPIHost> m_host;
    std::unique_ptr<CorvaneServer> m_server;
    // Shared with the server at registration. The tests keep their own reference to set delays and
    // results and to read back the recorded calls.
    std::shared_ptr<FakeToolTracker> m_tracker;
    QString m_token;
};

void MCPEndpointTest::init()
{
    m_host = std::make_unique<FakeAPIHost>();
    m_server = std::make_unique<CorvaneServer>();
    m_server->setApp(m_host.get());
    // Port 0 leaves the choice to the system, so runs don't collide on a fixed port; the real one
    // is read back from the server.
    m_server->start(0);
    QVERIFY(m_server->port());

    m_tracker = std::make_shared<FakeToolTracker>();
    // The last field of each spec comes back inverted in toolsList(): false for get_issue is
    // listed as readOnlyHint true, and true for set_state as readOnlyHint false.
    m_tracker->tools = {
        AgentToolSpec{QStringLiteral("get_issue"), QStringLiteral("Reads the issue."), json("{\"type\": \"object\"}"), false},
        AgentToolSpec{QStringLiteral("set_state"), QStringLiteral("Moves the issue."),
                      json("{\"type\": \"object\", \"required\": [\"state\"]}"), true},
    };
    Issue issue;
    issue.id = QStringLiteral("i-12");
    issue.identifier = QStringLiteral("CRV-12");
    const auto registration = m_server->registerSession(m_tracker, issue);
    QVERIFY(registration);
    m_token = registration->token;
}

// The server goes first because it was handed the host's raw pointer. runEndingDuringACall() has
// already emptied m_host by now, and resetting an empty pointer does nothing.
void MCPEndpointTest::cleanup()
{
    m_server.reset();
    m_host.reset();
    m_tracker.reset();
}

void MCPEndpointTest::registration()
{
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(m_token).hasMatch());
    // The same tracker may be registered again, even with a blank issue, and each registration
    // gets its own token.
    const auto second = m_server->registerSession(m_tracker, Issue{});
    QVERIFY(second);
    QVERIFY(second->token != m_token);
    QCOMPARE(second->url, *m_server->baseURL() + QStringLiteral("/mcp/") + second->token);
    // A tracker without tools gets no endpoint.
    QVERIFY(!m_server->registerSession(std::make_shared<FakeToolTracker>(), Issue{}));
}

void MCPEndpointTest::messages_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply"); // empty: no body
    QTest::addColumn<bool>("sessionHeader");

    // The part both initialize replies share. The two rows differ only in id and protocol version:
    // a version sent by the client is echoed, and without one the reply names 2025-06-18.
    const QByteArray info = "\"capabilities\": {\"tools\": {\"listChanged\": false}},"
                            "\"instructions\": \"Tools for CRV-12 on board.json. Calls run host-side with Plindor's tracker credentials.\","
                            "\"serverInfo\": {\"name\": \"roduvize\", \"title\": \"Plindor Roduvize tracker tools\", \"version\": \"1.0\"}";
    QTest::newRow("initialize with a version")
        << QByteArray("{\"jsonrpc\": \"2.0\", \"id\": 1, \"method\": \"initialize\", \"params\": {\"protocolVersion\": \"2025-03-26\"}}")
        << 200 << "{\"jsonrpc\": \"2.0\", \"id\": 1, \"result\": {\"protocolVersion\": \"2025-03-26\", " + info + "}}" << true;
    QTest::newRow("initialize without params")
        << QByteArray("{\"jsonrpc\": \"2.0\", \"id\": 2, \"method\": \"initialize\"}")
        << 200 << "{\"jsonrpc\": \"2.0\", \"id\": 2, \"result\": {\"protocolVersion\": \"2025-06-18\", " + info + "}}" << true;
    QTest::newRow("ping with a string id")
        << QByteArray("{\"id\": \"abc\", \"method\": \"ping\"}")
        << 200 << QByteArray("{\"jsonrpc\": \"2.0\", \"id\": \"abc\", \"result\": {}}") << true;
    // An id that is present but null still makes this a request with an answer; the notification
    // row below, with no id at all, gets an empty 202.
    QTest::newRow("ping with a null id")
        << QByteArray("{\"id\": null, \"method\": \"ping\"}")
        << 200 << QByteArray("{\"jsonrpc\": \"2.0\", \"id\": null, \"result\": {}}") << true;
    QTest::newRow("notification")
        << QByteArray("{\"jsonrpc\": \"2.0\", \"method\": \"notifications/initialized\"}") << 202 << QByteArray() << false;
    // An id alone does not earn a reply: without a method the message is accepted with 202 and no
    // body, not refused with an error.
    QTest::newRow("no method") << QByteArray("{\"jsonrpc\": \"2.0\", \"id\": 3}") << 202 << QByteArray() << false;
    QTest::newRow("unknown method")
        << QByteArray("{\"id\": 7, \"method\": \"resources/list\"}")
        << 200 << QByteArray("{\"jsonrpc\": \"2.0\", \"id\": 7, \"error\": {\"code\": -32601, \"message\": \"method not found: resources/list\"}}")
        << true;
    // The number 5 becomes the text "5" and fails as an unknown method, so the client sees -32601
    // under its own id.
    QTest::newRow("numeric method read as text")
        << QByteArray("{\"id\": 8, \"method\": 5}")
        << 200 << QByteArray("{\"jsonrpc\": \"2.0\", \"id\": 8, \"error\": {\"code\": -32601, \"message\": \"method not found: 5\"}}")
        << true;
    // Only the ping adds an entry to the reply array. Batch replies carry no session header, even
    // with status 200.
    QTest::newRow("batch of a ping and a notification")
        << QByteArray("[{\"id\": 1, \"method\": \"ping\"}, {\"method\": \"notifications/initialized\"}]")
        << 200 << QByteArray("[{\"jsonrpc\": \"2.0\", \"id\": 1, \"result\": {}}]") << false;
    QTest::newRow("empty batch") << QByteArray("[]") << 202 << QByteArray() << false;
    QTest::newRow("batch of notifications") << QByteArray("[{\"method\": \"a\"}, {\"method\": \"b\"}]") << 202 << QByteArray() << false;
    const QByteArray parseError = "{\"jsonrpc\": \"2.0\", \"id\": null, \"error\": {\"code\": -32700, \"message\": \"parse error\"}}";
    // The id can't be taken from text that does not parse, so the error carries a null id. These
    // are the rows where the HTTP status itself reports the failure, with 400.
    QTest::newRow("not JSON") << QByteArray("{\"id\": 1,") << 400 << parseError << false;
    QTest::newRow("empty body") << QByteArray() << 400 << parseError << false;
}

void MCPEndpointTest::messages()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QFETCH(bool, sessionHeader);

    const RawReply answer = send("POST", m_token, body);
    QCOMPARE(answer.status(), status);
    // Checked for the empty 202 replies too, which also declare JSON.
    QCOMPARE(answer.header("Content-Type"), QByteArray("application/json"));
    // An empty expectation needs its own branch, as json() would abort on it. Otherwise parsed
    // values are compared, so spacing in the fixtures does not matter.
    if (reply.isEmpty())
        QVERIFY(answer.body().isEmpty());
    else
        QCOMPARE(answer.json(), json(reply.constData()));
    QCOMPARE(answer.hasHeader("Mcp-Session-Id"), sessionHeader);
    if (sessionHeader)
        QCOMPARE(answer.header("Mcp-Session-Id"), m_token.toUtf8());
}

void MCPEndpointTest::toolsList()
{
    const RawReply answer = send("POST", m_token, "{\"id\": 1, \"method\": \"tools/list\"}");
    QCOMPARE(answer.json().lookup(QStringLiteral("result")),
             json("{\"tools\": ["
                  "{\"name\": \"get_issue\", \"description\": \"Reads the issue.\", \"inputSchema\": {\"type\": \"object\"},"
                  " \"annotations\": {\"readOnlyHint\": true}},"
                  "{\"name\": \"set_state\", \"description\": \"Moves the issue.\","
                  " \"inputSchema\": {\"type\": \"object\", \"required\": [\"state\"]}, \"annotations\": {\"readOnlyHint\": false}}]}"));
}

// The arguments column counts only where reachesTracker is true; refused calls leave it as a
// default value. The output column is the tool's result before it is wrapped as text content.
void MCPEndpointTest::toolCalls_data()
{
    QTest::addColumn<QByteArray>("params");
    QTest::addColumn<bool>("reachesTracker");
    QTest::addColumn<JSONValue>("arguments");
    QTest::addColumn<bool>("isError");
    QTest::addColumn<JSONValue>("output");

    const JSONValue ok{{"ok", true}};
    QTest::newRow("offered tool") << QByteArray("{\"name\": \"set_state\", \"arguments\": {\"state\": \"Done\"}}")
                                  << true << JSONValue{{"state", "Done"}} << false << ok;
    // Left-out arguments reach the tracker as an empty object, not as null.
    QTest::newRow("no arguments") << QByteArray("{\"name\": \"get_issue\"}") << true << JSONValue(JSONValue::Object{}) << false << ok;
    // The "fail" key is what toolCalls() looks for to set up the failing result; to the server it
    // is an ordinary argument and is passed on.
    QTest::newRow("tool that fails") << QByteArray("{\"name\": \"get_issue\", \"arguments\": {\"fail\": true}}")
                                     << true << JSONValue{{"fail", true}} << true << JSONValue{{"error", "board is locked"}};
    // A refused tool is reported inside a normal result with isError set, not as a JSON-RPC error,
    // and the tracker is not called.
    QTest::newRow("tool not offered") << QByteArray("{\"name\": \"delete_board\"}") << false << JSONValue() << true
                                      << JSONValue{{"error", "unsupported tool 'delete_board'"}};
    QTest::newRow("no name") << QByteArray("{}") << false << JSONValue() << true << JSONValue{{"error", "unsupported tool ''"}};

    // Titles and bodies an agent writes are bounded whatever the tracker calls them.
    const QByteArray body(CorvaneServer::maxToolBodyBytes + 1, 'b');
    // One past each limit: 1000 + 1 gives the 1001 characters and 65536 + 1 the 65537 bytes quoted
    // in the messages below. The filler is ASCII, so byte and character counts agree.
    const QByteArray title(CorvaneServer::maxToolTitleLength + 1, 't');
    QTest::newRow("comment text over the limit")
        << "{\"name\": \"set_state\", \"arguments\": {\"text\": \"" + body + "\"}}" << false << JSONValue() << true
        << JSONValue{{"error", "argument_too_long: 'text' has 65537 bytes; at most 65536 (64 KiB) are accepted"}};
    QTest::newRow("task name over the limit")
        << "{\"name\": \"set_state\", \"arguments\": {\"name\": \"" + title + "\"}}" << false << JSONValue() << true
        << JSONValue{{"error", "argument_too_long: 'name' has 1001 characters; at most 1000 are accepted"}};
    // The same oversized text passes under 'state', so the limit depends on the argument's name
    // and not on the size of the call.
    QTest::newRow("other arguments are not bounded here")
        << "{\"name\": \"set_state\", \"arguments\": {\"state\": \"" + body + "\"}}" << true
        << JSONValue{{"state", QString::fromLatin1(body)}} << false << ok;
}

void MCPEndpointTest::toolCalls()
{
    QFETCH(QByteArray, params);
    QFETCH(bool, reachesTracker);
    QFETCH(JSONValue, arguments);
    QFETCH(bool, isError);
    QFETCH(JSONValue, output);
    if (params.contains("\"fail\""))
        m_tracker->results.insert(QStringLiteral("get_issue"), ToolResult::failure(QStringLiteral("board is locked")));
    // A missing name falls back to empty text, which is what the host is expected to record for
    // the "no name" row.
    const QString name = json(params.constData()).lookup(QStringLiteral("name")).value_or(JSONValue("")).toString();

    const RawReply answer = send("POST", m_token, "{\"jsonrpc\": \"2.0\", \"id\": 5, \"method\": \"tools/call\", \"params\": " + params + "}");
    QCOMPARE(answer.status(), 200);
    // The tool's output travels as JSON text inside a text item, so it is a string within the
    // reply and not a nested object.
    const JSONValue content = JSONValue::array({JSONValue{{"type", "text"}, {"text", output.jsonText(true)}}});
    QCOMPARE(answer.json(), (JSONValue{{"jsonrpc", "2.0"}, {"id", 5},
                                       {"result", JSONValue{{"content", content}, {"isError", isError}}}}));

    QCOMPARE(m_tracker->calls.size(), reachesTracker ? 1 : 0);
    if (reachesTracker) {
        QCOMPARE(m_tracker->calls[0].name, name);
        QCOMPARE(m_tracker->calls[0].arguments, arguments);
        // The request never names the issue; the identifier comes from the one given at
        // registration.
        QCOMPARE(m_tracker->calls[0].issueIdentifier, QStringLiteral("CRV-12"));
    }
    // Refused calls count as well: the server's counter and the host's record both show one call
    // even where the tracker saw none.
    QCOMPARE(m_server->toolCallCount(), 1);
    QCOMPARE(m_host->toolCalls.size(), 1);
    QCOMPARE(m_host->toolCalls[0].tool, name);
    QCOMPARE(m_host->toolCalls[0].identifier, QStringLiteral("CRV-12"));
    QCOMPARE(m_host->toolCalls[0].success, !isError);
}

// An agent's client may shut its sending side once the call is out: the call is made and its
// answer still comes back.
void MCPEndpointTest::halfClosedToolCallIsAnswered()
{
    m_tracker->delayMs = 50; // the answer comes after the half-close has arrived
    const QByteArray call = "{\"jsonrpc\": \"2.0\", \"id\": 7, \"method\": \"tools/call\", "
                            "\"params\": {\"name\": \"set_state\", \"arguments\": {\"state\": \"Done\"}}}";
    const RawReply answer = rawExchange(*m_server->port(),
                                        {rawRequest("POST", "/mcp/" + m_token.toUtf8(), {"Content-Type: application/json"}, call)},
                                        5000, true);
    QCOMPARE(m_tracker->calls.size(), 1);
    QCOMPARE(answer.status(), 200);
    QCOMPARE(answer.json().lookupPath(QStringLiteral("id")), JSONValue(7));
    QVERIFY(answer.closed);
}

void MCPEndpointTest::otherHTTPMethods()
{
    const RawReply get = send("GET", m_token);
    QCOMPARE(get.status(), 405);
    QCOMPARE(get.header("Content-Type"), QByteArray("text/plain"));
    QCOMPARE(get.header("Allow"), QByteArray("POST, DELETE"));
    QCOMPARE(get.body(), QByteArray("SSE stream not supported"));

    const RawReply deleted = send("DELETE", m_token);
    QCOMPARE(deleted.status(), 200);
    QCOMPARE(deleted.header("Content-Type"), QByteArray("application/json"));
    QVERIFY(deleted.body().isEmpty());
    // DELETE is answered with 200 but does not end the session, so the same token still gets a
    // ping answered.
    QCOMPARE(send("POST", m_token, "{\"id\": 1, \"method\": \"ping\"}").status(), 200);
    // Every request reaches the router's count, tool endpoint included.
    QCOMPARE(m_server->requestCount(), 3);
}

void MCPEndpointTest::unknownAndEndedSessions()
{
    // The id is null although the requests below send id 1. GET also gets this 404 and not its
    // usual 405, so the token is judged before the method.
    const JSONValue expired = json("{\"jsonrpc\": \"2.0\", \"id\": null, \"error\": {\"code\": -32001, \"message\": \"unknown or expired session\"}}");
    for (const QByteArray method : {"POST", "GET", "DELETE"}) {
        // This token has the same form as a real one, 32 lowercase hex digits, so it is refused
        // for being unknown and not for its shape.
        const RawReply answer = send(method, QStringLiteral("0123456789abcdef0123456789abcdef"), "{\"id\": 1, \"method\": \"ping\"}");
        QCOMPARE(answer.status(), 404);
        QCOMPARE(answer.json(), expired);
    }
    m_server->unregisterSession(m_token);
    const RawReply ended = send("POST", m_token, "{\"id\": 1, \"method\": \"ping\"}");
    QCOMPARE(ended.status(), 404);
    QCOMPARE(ended.json(), expired);
}

void MCPEndpointTest::runEndingDuringACall()
{
    m_tracker->delayMs = 200;
    // At 50 ms the call is still waiting out the tracker's 200 ms delay, so the session and the
    // host vanish in the middle of it. The timer can fire only because events are processed while
    // send() waits for the reply.
    QTimer::singleShot(50, this, [this] {
        m_server->unregisterSession(m_token);
        m_host.reset();
    });
    const RawReply answer = send("POST", m_token, "{\"id\": 9, \"method\": \"tools/call\", \"params\": {\"name\": \"get_issue\"}}");
    QCOMPARE(answer.status(), 200);
    QCOMPARE(answer.json().lookupPath(QStringLiteral("result.isError")), JSONValue(false));
    QCOMPARE(m_tracker->calls.size(), 1);
    // The host and its record are gone by now, so the server's own counter has to show that the
    // call was counted.
    QCOMPARE(m_server->toolCallCount(), 1);
}

// The class is declared in a source file, so the generated moc code has to be included after it.
PLINDOR_TEST_MAIN(MCPEndpointTest)
#include "tst_mcpendpoint.moc"

// The per-run tool endpoint: JSON-RPC 2.0 over POST on "/mcp/<session token>".

#include "server/CorvaneServer.h"

#include "tracker/LocalTracker.h"
#include "tracker/TrackerAdapter.h"

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace corvane {

namespace {

// Sent only when the client's initialize names no version; otherwise initializeResult returns the
// client's own value.
const QString protocolVersion = QStringLiteral("2025-06-18");

// The id goes into the reply as given, so a client can match an error to its request. Callers that
// have no id to quote pass a default JSONValue.
JSONValue jsonRPCError(const JSONValue &id, qint64 code, const QString &message)
{
    return JSONValue{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                     {QStringLiteral("id"), id},
                     {QStringLiteral("error"),
                      JSONValue{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}};
}

JSONValue jsonRPCResult(const JSONValue &id, JSONValue result)
{
    return JSONValue{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                     {QStringLiteral("id"), id},
                     {QStringLiteral("result"), std::move(result)}};
}

// The hint is the inverse of the spec's flag: a tool with mutates set is listed with readOnlyHint
// false.
JSONValue mcpToolEntry(const AgentToolSpec &spec)
{
    return JSONValue{{QStringLiteral("name"), spec.name},
                     {QStringLiteral("description"), spec.description},
                     {QStringLiteral("inputSchema"), spec.inputSchema},
                     {QStringLiteral("annotations"), JSONValue{{QStringLiteral("readOnlyHint"), !spec.mutates}}}};
}

// Dereferences session.tracker for the scope label in the instructions, so the session must carry
// a tracker.
JSONValue initializeResult(const JSONValue &message, const CorvaneServer::ToolSession &session)
{
    return JSONValue{
        {QStringLiteral("protocolVersion"),
         message.lookupPath(QStringLiteral("params.protocolVersion")).value_or(JSONValue(protocolVersion))},
        {QStringLiteral("capabilities"),
         JSONValue{{QStringLiteral("tools"), JSONValue{{QStringLiteral("listChanged"), false}}}}},
        {QStringLiteral("serverInfo"),
         JSONValue{{QStringLiteral("name"), QStringLiteral("roduvize")},
                   {QStringLiteral("title"), QStringLiteral("Plindor Roduvize tracker tools")},
                   {QStringLiteral("version"), QStringLiteral("1.0")}}},
        {QStringLiteral("instructions"),
         QStringLiteral("Tools for ") + session.issue.identifier + QStringLiteral(" on ") + session.tracker->scopeLabel()
             + QStringLiteral(". Calls run host-side with Plindor's tracker credentials.")}};
}

// Titles and bodies an agent writes end up on boards, in tracker comments and in every view that
// shows them: a text beyond the limit fails the call, naming the argument and the limit, rather
// than being cut short without the agent knowing.
std::optional<QString> oversizeArgument(const JSONValue &arguments)
{
    // Arguments of another shape hold no named texts to measure, so they pass here and are left to
    // the tool. Within an object only string members at the top level are looked at.
    if (!arguments.isObject())
        return std::nullopt;
    static const QStringList titles{QStringLiteral("title"), QStringLiteral("name")};
    static const QStringList bodies{QStringLiteral("body"), QStringLiteral("text"), QStringLiteral("description")};
    for (const auto &[key, value] : arguments.toObject()) {
        if (value.kind() != JSONValue::Kind::String)
            continue;
        const QString &text = value.toString();
        // size() counts UTF-16 units, so a character outside the basic plane, such as most emoji,
        // counts as two.
        if (titles.contains(key) && text.size() > CorvaneServer::maxToolTitleLength)
            return QStringLiteral("argument_too_long: '%1' has %2 characters; at most %3 are accepted")
                .arg(key)
                .arg(text.size())
                .arg(CorvaneServer::maxToolTitleLength);
        if (bodies.contains(key)) {
            // Bodies are measured as encoded in UTF-8: a text of 1000 "é" has size() 1000 but
            // counts as 2000 bytes here.
            const qsizetype bytes = text.toUtf8().size();
            if (bytes > CorvaneServer::maxToolBodyBytes)
                return QStringLiteral("argument_too_long: '%1' has %2 bytes; at most %3 (%4 KiB) are accepted")
                    .arg(key)
                    .arg(bytes)
                    .arg(CorvaneServer::maxToolBodyBytes)
                    .arg(CorvaneServer::maxToolBodyBytes / 1024);
        }
    }
    return std::nullopt;
}

} // namespace

// The parameters are taken by value because a coroutine outlives the call expression that starts
// it: references to a caller's temporaries could dangle after the first suspension.
QCoro::Task<ToolResult> CorvaneServer::callTool(std::shared_ptr<TrackerAdapter> tracker, QString name,
                                                JSONValue arguments, Issue issue)
{
    // A local board is read and written in the calling thread, and a large board takes a while:
    // on the GUI thread that would stall the app and every other request. Its store serialises
    // access from any thread. Trackers of web services wait on the network and stay here.
    if (auto local = std::dynamic_pointer_cast<LocalTracker>(tracker)) {
        // Made in its own statement: GCC 12 destroys the captures of a lambda made inside a
        // co_await expression twice.
        QFuture<ToolResult> running = QtConcurrent::run([local, name, arguments, issue] {
            // Runs on a thread of the global pool. The lambda holds copies, including the shared
            // pointer, so the tracker and arguments last until the work ends, whatever happens to
            // the waiting coroutine. Nothing of the server may be touched in here.
            return local->runTool(name, arguments, issue);
        });
        co_return co_await running;
    }
    // Moving is fine on this path because nothing reads the parameters afterwards; the local
    // branch above copies them into its lambda instead.
    auto call = tracker->callTool(std::move(name), std::move(arguments), std::move(issue));
    co_return co_await call;
}

APIResponse CorvaneServer::unknownSession()
{
    return APIResponse::json(404, jsonRPCError(JSONValue(), -32001, QStringLiteral("unknown or expired session")));
}

// The token is checked before the HTTP method, so a request with an unknown token gets the 404
// whatever its method. After that a body is either one message or a batch, and handleJSONRPC deals
// with each message alone.
QCoro::Task<APIResponse> CorvaneServer::handleMCP(APIRequest request, QString token)
{
    const auto found = session(token);
    if (!found)
        co_return unknownSession();
    // The run may end while a call is awaited; the copy keeps its tracker and issue.
    const ToolSession toolSession = *found;

    // Only acknowledges the request: the session is not removed here, and later calls with the
    // same token are still looked up as before.
    if (request.method == u"DELETE")
        co_return APIResponse{200, QStringLiteral("application/json"), {}, {}};
    if (request.method != u"POST")
        co_return APIResponse{405, QStringLiteral("text/plain"), QByteArrayLiteral("SSE stream not supported"),
                              {{QStringLiteral("Allow"), QStringLiteral("POST, DELETE")}}};

    const auto message = JSONValue::parse(QByteArrayView(request.body));
    // An unreadable body has no id to quote, hence the default value in its place.
    if (!message)
        co_return APIResponse::json(400, jsonRPCError(JSONValue(), -32700, QStringLiteral("parse error")));

    // Turns null if the server is destroyed while a message of the batch is awaited.
    QPointer<CorvaneServer> self(this);
    if (message->isArray()) {
        JSONValue::Array replies;
        // Messages run one after the other, each awaited before the next starts, so replies keep
        // the order of the requests. A request, a notification and another request give two
        // replies.
        for (const JSONValue &element : message->toArray()) {
            auto handled = handleJSONRPC(element, toolSession);
            std::optional<JSONValue> reply = co_await handled;
            if (reply)
                replies.append(std::move(*reply));
            // Must come before the next round, which would call handleJSONRPC on a destroyed
            // object. Replies collected so far are given up.
            if (!self)
                co_return APIResponse::error(503, QStringLiteral("unavailable"), QStringLiteral("server shutting down"));
        }
        // Reached by an empty array as well as by a batch of notifications; neither is answered
        // with an empty list.
        if (replies.isEmpty())
            co_return APIResponse::accepted();
        co_return APIResponse::json(200, JSONValue(std::move(replies)));
    }

    auto handled = handleJSONRPC(*message, toolSession);
    // No check of the server is needed after this wait, since what follows uses only locals and
    // static functions.
    std::optional<JSONValue> reply = co_await handled;
    if (!reply)
        co_return APIResponse::accepted();
    co_return APIResponse::json(200, *reply, {{QStringLiteral("Mcp-Session-Id"), token}});
}

// An empty result means that there is nothing to send for this message. Message and session are
// copies, so they stay valid across the wait for a tool.
QCoro::Task<std::optional<JSONValue>> CorvaneServer::handleJSONRPC(JSONValue message, ToolSession session)
{
    const auto methodValue = message.lookup(QStringLiteral("method"));
    const std::optional<QString> method = methodValue ? methodValue->stringValue() : std::nullopt;
    const std::optional<JSONValue> id = message.lookup(QStringLiteral("id"));
    // Without an id the message is a notification, which JSON-RPC leaves unanswered. It ends here
    // whatever its method, so a tools/call without an id runs no tool and is not counted.
    if (!method || !id)
        co_return std::nullopt;

    if (*method == u"initialize")
        co_return jsonRPCResult(*id, initializeResult(message, session));
    if (*method == u"ping")
        co_return jsonRPCResult(*id, JSONValue(JSONValue::Object{}));
    if (*method == u"tools/list") {
        JSONValue::Array tools;
        for (const AgentToolSpec &spec : session.tracker->agentToolSpecs())
            tools.append(mcpToolEntry(spec));
        co_return jsonRPCResult(*id, JSONValue{{QStringLiteral("tools"), JSONValue(std::move(tools))}});
    }
    if (*method != u"tools/call")
        co_return jsonRPCError(*id, -32601, QStringLiteral("method not found: ") + *method);

    const auto nameValue = message.lookupPath(QStringLiteral("params.name"));
    // A missing name or one that is not a string becomes empty and then goes through the same
    // check against the offered tools.
    const QString name = (nameValue ? nameValue->stringValue() : std::nullopt).value_or(QString());
    const JSONValue arguments =
        message.lookupPath(QStringLiteral("params.arguments")).value_or(JSONValue(JSONValue::Object{}));
    // Counted before the checks below, so refused calls are included in the number.
    ++m_toolCallCount;
    Q_EMIT toolCallCountChanged();

    // The tracker is asked again for each call, from the same source as tools/list, so a name is
    // accepted only if the tracker offers it now.
    const QList<AgentToolSpec> specs = session.tracker->agentToolSpecs();
    const bool offered = std::any_of(specs.cbegin(), specs.cend(), [&](const AgentToolSpec &spec) { return spec.name == name; });
    ToolResult result;
    if (!offered) {
        // Refusals become a tool result with isError set, not a JSON-RPC error, so the agent gets
        // them the same way as a failure of the tool itself.
        result = ToolResult::failure(QStringLiteral("unsupported tool '") + name + u'\'');
    } else if (const std::optional<QString> tooLong = oversizeArgument(arguments)) {
        // Checked before the tracker is called, so a call with an oversize text changes nothing.
        result = ToolResult::failure(*tooLong);
    } else {
        // Only this branch suspends, so only here can the server vanish before the members are
        // used again below.
        QPointer<CorvaneServer> self(this);
        auto call = callTool(session.tracker, name, arguments, session.issue);
        result = co_await call;
        if (!self)
            co_return std::nullopt;
    }

    // Refused calls are recorded too, with success false. Without a host the recording is skipped
    // and the reply still goes out.
    if (CorvaneAPIHost *host = app())
        host->recordToolCall(name, session.issue, result.success, session.project);

    // The tool's output, whatever its structure, travels as JSON text inside a single text item.
    const JSONValue content = JSONValue::array(
        {JSONValue{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), result.output.jsonText(true)}}});
    co_return jsonRPCResult(*id, JSONValue{{QStringLiteral("content"), content}, {QStringLiteral("isError"), !result.success}});
}

} // namespace corvane

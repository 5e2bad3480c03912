// The per-run tool endpoint: JSON-RPC 2.0 over POST on "/mcp/<session token>".

#include "server/CorvaneServer.h"

#include "tracker/TrackerAdapter.h"

namespace corvane {

namespace {

const QString protocolVersion = QStringLiteral("2025-06-18");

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

JSONValue mcpToolEntry(const AgentToolSpec &spec)
{
    return JSONValue{{QStringLiteral("name"), spec.name},
                     {QStringLiteral("description"), spec.description},
                     {QStringLiteral("inputSchema"), spec.inputSchema},
                     {QStringLiteral("annotations"), JSONValue{{QStringLiteral("readOnlyHint"), !spec.mutates}}}};
}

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

} // namespace

APIResponse CorvaneServer::unknownSession()
{
    return APIResponse::json(404, jsonRPCError(JSONValue(), -32001, QStringLiteral("unknown or expired session")));
}

QCoro::Task<APIResponse> CorvaneServer::handleMCP(APIRequest request, QString token)
{
    const auto found = session(token);
    if (!found)
        co_return unknownSession();
    // The run may end while a call is awaited; the copy keeps its tracker and issue.
    const ToolSession toolSession = *found;

    if (request.method == u"DELETE")
        co_return APIResponse{200, QStringLiteral("application/json"), {}, {}};
    if (request.method != u"POST")
        co_return APIResponse{405, QStringLiteral("text/plain"), QByteArrayLiteral("SSE stream not supported"),
                              {{QStringLiteral("Allow"), QStringLiteral("POST, DELETE")}}};

    const auto message = JSONValue::parse(QByteArrayView(request.body));
    if (!message)
        co_return APIResponse::json(400, jsonRPCError(JSONValue(), -32700, QStringLiteral("parse error")));

    QPointer<CorvaneServer> self(this);
    if (message->isArray()) {
        JSONValue::Array replies;
        for (const JSONValue &element : message->toArray()) {
            auto handled = handleJSONRPC(element, toolSession);
            std::optional<JSONValue> reply = co_await handled;
            if (reply)
                replies.append(std::move(*reply));
            if (!self)
                co_return APIResponse::error(503, QStringLiteral("unavailable"), QStringLiteral("server shutting down"));
        }
        if (replies.isEmpty())
            co_return APIResponse::accepted();
        co_return APIResponse::json(200, JSONValue(std::move(replies)));
    }

    auto handled = handleJSONRPC(*message, toolSession);
    std::optional<JSONValue> reply = co_await handled;
    if (!reply)
        co_return APIResponse::accepted();
    co_return APIResponse::json(200, *reply, {{QStringLiteral("Mcp-Session-Id"), token}});
}

QCoro::Task<std::optional<JSONValue>> CorvaneServer::handleJSONRPC(JSONValue message, ToolSession session)
{
    const auto methodValue = message.lookup(QStringLiteral("method"));
    const std::optional<QString> method = methodValue ? methodValue->stringValue() : std::nullopt;
    const std::optional<JSONValue> id = message.lookup(QStringLiteral("id"));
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
    const QString name = (nameValue ? nameValue->stringValue() : std::nullopt).value_or(QString());
    const JSONValue arguments =
        message.lookupPath(QStringLiteral("params.arguments")).value_or(JSONValue(JSONValue::Object{}));
    ++m_toolCallCount;
    Q_EMIT toolCallCountChanged();

    const QList<AgentToolSpec> specs = session.tracker->agentToolSpecs();
    const bool offered = std::any_of(specs.cbegin(), specs.cend(), [&](const AgentToolSpec &spec) { return spec.name == name; });
    ToolResult result;
    if (offered) {
        QPointer<CorvaneServer> self(this);
        auto call = session.tracker->callTool(name, arguments, session.issue);
        result = co_await call;
        if (!self)
            co_return std::nullopt;
    } else {
        result = ToolResult::failure(QStringLiteral("unsupported tool '") + name + u'\'');
    }

    if (CorvaneAPIHost *host = app())
        host->recordToolCall(name, session.issue, result.success);

    const JSONValue content = JSONValue::array(
        {JSONValue{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), result.output.jsonText(true)}}});
    co_return jsonRPCResult(*id, JSONValue{{QStringLiteral("content"), content}, {QStringLiteral("isError"), !result.success}});
}

} // namespace corvane

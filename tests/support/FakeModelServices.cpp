/*
 * Plays a scripted language model over HTTP, in either of two streaming formats. The constructor
 * registers one POST route, and its handler, answer, works out from the request which step is due,
 * updates the counters and has the step written as server-sent events. The position in the script
 * is not stored anywhere but derived from each request. The handler runs on the server's thread
 * while tests read from theirs, so the recorded requests and totals are touched only under m_lock.
 */
#include "support/FakeModelServices.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>

namespace corvane::test {

namespace {

// The compact form has no line breaks. An event's data line ends at the first newline, so indented
// JSON would be cut apart.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// One server-sent event whose data is `data` with its "type".
QByteArray event(const QByteArray &type, QJsonObject data)
{
    data.insert(QStringLiteral("type"), QString::fromLatin1(type));
    return "event: " + type + "\ndata: " + compact(data) + "\n\n";
}

QJsonArray listAt(const QJsonObject &object, const QString &key)
{
    return object.value(key).toArray();
}

// ---- The messages API

QByteArray messageEvents(const ModelStep &step, const QJsonObject &request, int number)
{
    // The number grows with each reply, so a retried request gets the same content under new ids.
    const QString id = QStringLiteral("msg_fake_") + QString::number(number);
    QByteArray out = event("message_start",
                           {{"message", QJsonObject{{"id", id},
                                                    {"type", "message"},
                                                    {"role", "assistant"},
                                                    {"model", request.value("model").toString()},
                                                    {"content", QJsonArray()},
                                                    {"stop_reason", QJsonValue::Null},
                                                    {"stop_sequence", QJsonValue::Null},
                                                    {"usage", QJsonObject{{"input_tokens", step.inputTokens},
                                                                          {"output_tokens", 1}}}}}});
    // Content blocks are numbered without gaps: with both text and a tool the text is 0 and the
    // tool 1, while a tool alone is 0.
    int index = 0;
    if (!step.text.isEmpty()) {
        out += event("content_block_start",
                     {{"index", index}, {"content_block", QJsonObject{{"type", "text"}, {"text", ""}}}});
        out += event("content_block_delta",
                     {{"index", index}, {"delta", QJsonObject{{"type", "text_delta"}, {"text", step.text}}}});
        out += event("content_block_stop", {{"index", index}});
        ++index;
    }
    if (step.tool) {
        const QString toolId = QStringLiteral("toolu_fake_") + QString::number(number);
        out += event("content_block_start",
                     {{"index", index},
                      {"content_block", QJsonObject{{"type", "tool_use"}, {"id", toolId}, {"name", *step.tool},
                                                    {"input", QJsonObject()}}}});
        // The block starts with an empty input, and the real one follows as a string of JSON text.
        // Here it comes whole in a single delta.
        out += event("content_block_delta",
                     {{"index", index},
                      {"delta", QJsonObject{{"type", "input_json_delta"},
                                            {"partial_json", QString::fromUtf8(compact(step.input))}}}});
        out += event("content_block_stop", {{"index", index}});
    }
    // The stop reason has to match the blocks above: "tool_use" tells the client to run the tool
    // and send its result, "end_turn" that the reply is complete.
    out += event("message_delta",
                 {{"delta", QJsonObject{{"stop_reason", step.tool ? "tool_use" : "end_turn"},
                                        {"stop_sequence", QJsonValue::Null}}},
                  {"usage", QJsonObject{{"output_tokens", step.outputTokens}}}});
    out += event("message_stop", {});
    return out;
}

// Counts the tool results in the whole message history, which the client sends again with each
// request: the first request has 0, the one after the first tool ran has 1. Returns nullopt when
// no tools are offered, which marks a side request. A message whose content is a plain string
// counts as having no blocks.
std::optional<int> messageToolResults(const QJsonObject &request)
{
    if (listAt(request, "tools").isEmpty())
        return std::nullopt;
    int count = 0;
    for (const QJsonValue &message : listAt(request, "messages")) {
        for (const QJsonValue &block : listAt(message.toObject(), "content")) {
            if (block.toObject().value("type").toString() == u"tool_result")
                ++count;
        }
    }
    return count;
}

// ---- The responses API

QByteArray responseEvents(const ModelStep &step, const QJsonObject &, int number)
{
    const QString id = QStringLiteral("resp_fake_") + QString::number(number);
    // The items are gathered first so that their place in this array can serve as output_index.
    // Each is then announced and finished with its full content, without deltas in between.
    QJsonArray items;
    if (!step.text.isEmpty()) {
        items.append(QJsonObject{
            {"type", "message"},
            {"role", "assistant"},
            {"id", QStringLiteral("msg_fake_") + QString::number(number)},
            {"content", QJsonArray{QJsonObject{{"type", "output_text"}, {"text", step.text}, {"annotations", QJsonArray()}}}}});
    }
    if (step.tool) {
        QJsonObject call{{"type", "function_call"},
                         {"id", QStringLiteral("fc_fake_") + QString::number(number)},
                         {"call_id", QStringLiteral("call_fake_") + QString::number(number)},
                         {"name", *step.tool},
                         {"arguments", QString::fromUtf8(compact(step.input))}};
        // The key is left out altogether when there is no namespace, rather than sent empty.
        if (!step.toolNamespace.isEmpty())
            call.insert("namespace", step.toolNamespace);
        items.append(call);
    }
    QByteArray out = event("response.created", {{"response", QJsonObject{{"id", id}}}});
    for (qsizetype i = 0; i < items.size(); ++i) {
        out += event("response.output_item.added", {{"output_index", int(i)}, {"item", items[i]}});
        out += event("response.output_item.done", {{"output_index", int(i)}, {"item", items[i]}});
    }
    const QJsonObject usage{{"input_tokens", step.inputTokens},
                            {"input_tokens_details", QJsonObject{{"cached_tokens", 0}}},
                            {"output_tokens", step.outputTokens},
                            {"output_tokens_details", QJsonObject{{"reasoning_tokens", 0}}},
                            {"total_tokens", step.inputTokens + step.outputTokens}};
    out += event("response.completed", {{"response", QJsonObject{{"id", id}, {"usage", usage}}}});
    return out;
}

// The counterpart of messageToolResults: here the results are items directly in "input", not
// blocks nested inside messages. The meaning of nullopt is the same.
std::optional<int> responseToolResults(const QJsonObject &request)
{
    if (listAt(request, "tools").isEmpty())
        return std::nullopt;
    int count = 0;
    for (const QJsonValue &item : listAt(request, "input")) {
        if (item.toObject().value("type").toString() == u"function_call_output")
            ++count;
    }
    return count;
}

} // namespace

ModelStep ModelStep::say(const QString &text, qint64 inputTokens, qint64 outputTokens)
{
    ModelStep step;
    step.text = text;
    step.inputTokens = inputTokens;
    step.outputTokens = outputTokens;
    return step;
}

// The text stays empty, so the reply holds nothing but the tool call.
ModelStep ModelStep::call(const QString &tool, const QJsonObject &input, qint64 inputTokens, qint64 outputTokens)
{
    ModelStep step;
    step.tool = tool;
    step.input = input;
    step.inputTokens = inputTokens;
    step.outputTokens = outputTokens;
    return step;
}

// Works on a copy, so it can be chained onto call(). Only responseEvents reads the namespace; the
// messages format ignores it.
ModelStep ModelStep::inNamespace(const QString &name) const
{
    ModelStep step = *this;
    step.toolNamespace = name;
    return step;
}

FakeModelService::FakeModelService(Wire wire, QList<ModelStep> script)
    : m_wire(wire)
    , m_script(std::move(script))
{
    // Only the path of the chosen format gets a route, so a client speaking the other one does not
    // reach answer.
    const QByteArray path = wire == Wire::messages ? "/v1/messages" : "/v1/responses";
    m_server.on("POST", path, [this](const RecordedRequest &request) { return answer(request); });
}

FakeModelService::~FakeModelService() = default;

QString FakeModelService::baseURL() const
{
    return m_server.baseUrl().toString();
}

// The copy is made while the lock is held, so the caller's list does not change as further
// requests arrive.
QList<QJsonObject> FakeModelService::conversationRequests() const
{
    QMutexLocker guard(&m_lock);
    return m_conversation;
}

qint64 FakeModelService::inputTokensServed() const
{
    QMutexLocker guard(&m_lock);
    return m_inputServed;
}

qint64 FakeModelService::outputTokensServed() const
{
    QMutexLocker guard(&m_lock);
    return m_outputServed;
}

ScriptedResponse FakeModelService::answer(const RecordedRequest &request)
{
    const QJsonObject body = request.json().object();
    // A body that is not a JSON object reads as an empty one, offers no tools and so counts as a
    // side request.
    const std::optional<int> results = m_wire == Wire::messages ? messageToolResults(body) : responseToolResults(body);
    ModelStep step = ModelStep::say(QStringLiteral("Done."));
    int number;
    {
        QMutexLocker guard(&m_lock);
        // Side requests use up numbers too, so the ids in a conversation may have gaps.
        number = ++m_replies;
        if (results) {
            // With a script of two steps, 0 and 1 results pick the steps, and 2 or more keep the
            // "Done." from above, which reports no tokens.
            if (*results < m_script.size())
                step = m_script.at(*results);
            // A retry is recorded and its tokens are added again, because the totals cover every
            // reply sent and not every step reached.
            m_conversation.append(body);
            m_inputServed += step.inputTokens;
            m_outputServed += step.outputTokens;
        } else {
            step = ModelStep::say(QStringLiteral("ok"));
        }
    }
    // The step is a local copy by now, so the events are built without holding the lock.
    const QByteArray events =
        m_wire == Wire::messages ? messageEvents(step, body, number) : responseEvents(step, body, number);
    return ScriptedResponse{.body = events, .headers = {{"Content-Type", "text/event-stream"}}};
}

} // namespace corvane::test

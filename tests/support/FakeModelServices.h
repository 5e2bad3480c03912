#pragma once

#include "support/ScriptedHttpServer.h"

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>

#include <optional>

namespace corvane::test {

// One reply of a fake model: some text, or a call of one tool with its input, and the tokens
// the reply reports.
struct ModelStep
{
    QString text;
    std::optional<QString> tool;
    QString toolNamespace; // the Responses API's namespace of the tool ("mcp__roduvize"); empty for none
    QJsonObject input;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;

    static ModelStep say(const QString &text, qint64 inputTokens = 0, qint64 outputTokens = 0);
    static ModelStep call(const QString &tool, const QJsonObject &input, qint64 inputTokens = 0,
                          qint64 outputTokens = 0);
    ModelStep inNamespace(const QString &name) const;
};

// A model service on 127.0.0.1 that a real agent program talks to, playing a script. The reply
// to a request of the conversation is the step whose index is the number of tool results the
// request carries, so a retried request gets the same reply and the agent's own side requests
// (those offering no tools) never move the script on: they get a short text and no tokens.
// Past the script's end every reply is the text "Done.". Answers from a thread of its own.
class FakeModelService
{
public:
    ~FakeModelService();
    FakeModelService(const FakeModelService &) = delete;
    FakeModelService &operator=(const FakeModelService &) = delete;

    QString baseURL() const; // http://127.0.0.1:<port>
    QList<RecordedRequest> requests() const { return m_server.requests(); }
    // The requests of the conversation, in order.
    QList<QJsonObject> conversationRequests() const;
    // The tokens of every reply the conversation got (not of the side requests).
    qint64 inputTokensServed() const;
    qint64 outputTokensServed() const;

protected:
    enum class Wire { messages, responses };
    FakeModelService(Wire wire, QList<ModelStep> script);

private:
    ScriptedResponse answer(const RecordedRequest &request);

    const Wire m_wire;
    const QList<ModelStep> m_script;
    mutable QMutex m_lock;
    QList<QJsonObject> m_conversation; // guarded by m_lock
    qint64 m_inputServed = 0;          // guarded by m_lock
    qint64 m_outputServed = 0;         // guarded by m_lock
    int m_replies = 0;                 // guarded by m_lock
    // Last, so it stops answering before anything its handler uses goes away.
    ScriptedHttpServer m_server{ScriptedHttpServer::ThreadMode::OwnThread};
};

// The messages API that `claude` calls (ANTHROPIC_BASE_URL): "POST /v1/messages", streamed.
// A reply's usage is a snapshot when it starts (all input tokens, one output token) and the
// final output count at its end, as the real service streams it.
class FakeAnthropicService final : public FakeModelService
{
public:
    explicit FakeAnthropicService(QList<ModelStep> script) : FakeModelService(Wire::messages, std::move(script)) {}
};

// The responses API that `codex` calls through a provider whose base URL is baseURL() + "/v1":
// "POST /v1/responses", streamed; the usage comes with "response.completed".
class FakeResponsesService final : public FakeModelService
{
public:
    explicit FakeResponsesService(QList<ModelStep> script) : FakeModelService(Wire::responses, std::move(script)) {}
};

} // namespace corvane::test

// The codex app-server's line-delimited JSON-RPC goes through a real session: the handshake is
// answered as the app-server does, the turn is started, and then the agent prints the input's
// lines (replies, server requests and notifications alike) and exits.

#include "FuzzAgent.h"
#include "FuzzSupport.h"

#include "agent/CodexAppServerSession.h"

using namespace corvane;

namespace {

// Replies to the session's own requests like the app-server; after "turn/start", the input.
void answerLikeCodex(fuzz::MemoryAgent &agent, const QString &written, const QStringList &lines)
{
    const std::optional<JSONValue> message = JSONValue::parse(QStringView(written));
    if (!message)
        return;
    const std::optional<JSONValue> id = message->lookup(QStringLiteral("id"));
    const QString method = message->lookup(QStringLiteral("method")).value_or(JSONValue()).toString();
    // Replies of the session to the agent's requests carry no method; notifications no id.
    if (!id || method.isEmpty() || method == u"turn/interrupt")
        return;
    JSONValue result = JSONValue::Object();
    if (method == u"thread/start")
        result = JSONValue{{QStringLiteral("thread"), JSONValue{{QStringLiteral("id"), QStringLiteral("th-f")}}},
                           {QStringLiteral("model"), QStringLiteral("gpt-f")}};
    else if (method == u"turn/start")
        result = JSONValue{{QStringLiteral("turn"), JSONValue{{QStringLiteral("id"), QStringLiteral("turn-f")}}}};
    agent.push(JSONValue{{QStringLiteral("id"), *id}, {QStringLiteral("result"), result}}.jsonText());
    if (method == u"turn/start") {
        for (const QString &line : lines)
            agent.push(line);
        agent.exit(0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const AgentLaunchContext context = fuzz::sandboxedContext(RunnerKind::codex);
    fuzz::AgentTurnScript script;
    script.lines = fuzz::outputLines(fuzz::textOf(data, size));
    script.answer = [lines = script.lines](fuzz::MemoryAgent &agent, const QString &written) {
        answerLikeCodex(agent, written, lines);
    };
    fuzz::runAgentTurn(
        [](AgentSessionServices services) {
            return std::make_shared<CodexAppServerSession>(context, [](const AgentEvent &) {}, std::move(services));
        },
        std::move(script));
    return 0;
}

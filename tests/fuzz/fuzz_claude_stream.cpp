// The claude agent's stream-json output, one JSON object per line, goes through a real session:
// the turn is sent, the agent prints the input's lines and exits. Malformed lines, unknown
// events and odd values must be reported or skipped, never crash the reader.

#include "FuzzAgent.h"
#include "FuzzSupport.h"

#include "agent/ClaudeCodeSession.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const AgentLaunchContext context = fuzz::sandboxedContext(RunnerKind::claudeCode);
    fuzz::AgentTurnScript script;
    script.lines = fuzz::outputLines(fuzz::textOf(data, size));
    // The first line written is the turn's user message: the agent answers with the input.
    auto answered = std::make_shared<bool>(false);
    script.answer = [lines = script.lines, answered](fuzz::MemoryAgent &agent, const QString &) {
        if (std::exchange(*answered, true))
            return;
        for (const QString &line : lines)
            agent.push(line);
        agent.exit(0);
    };
    fuzz::runAgentTurn(
        [](AgentSessionServices services) {
            return std::make_shared<ClaudeCodeSession>(context, [](const AgentEvent &) {}, std::move(services));
        },
        std::move(script));
    return 0;
}

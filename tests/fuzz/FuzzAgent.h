#pragma once

#include "agent/AgentLaunchContext.h"
#include "agent/AgentSession.h"
#include "agent/StreamingAgentCore.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace corvane::fuzz {

class MemoryAgent;

// Runs one turn of a real agent session whose program is kept in memory: the session starts
// through the sandbox seam, `answer` replies to what the session writes (it may push output
// lines), and once the turn is sent the agent prints `lines` and exits. Returns when the turn
// has ended and the session's reader has let go of the program, so no thread outlives the input.
struct AgentTurnScript
{
    QStringList lines;
    // Called for every line the session writes, with the agent to push replies to.
    std::function<void(MemoryAgent &, const QString &written)> answer;
};

// The launch context of one issue run in a Cloudflare sandbox, its log going nowhere.
AgentLaunchContext sandboxedContext(RunnerKind runner);

// Makes the session over the given sandbox services and runs the script through it.
using SessionMaker = std::function<std::shared_ptr<AgentSession>(AgentSessionServices)>;
void runAgentTurn(const SessionMaker &make, AgentTurnScript script);

// What the agent in memory is told to do next.
class MemoryAgent
{
public:
    virtual ~MemoryAgent() = default;
    virtual void push(const QString &line) = 0;
    virtual void exit(int status) = 0;
};

// The input's lines, as an agent prints them.
QStringList outputLines(const QString &text);

} // namespace corvane::fuzz

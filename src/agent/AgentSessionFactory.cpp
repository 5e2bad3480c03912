#include "agent/AgentSessionFactory.h"

#include "agent/ClaudeCodeSession.h"
#include "agent/CodexAppServerSession.h"

namespace corvane {

std::shared_ptr<AgentSession> makeAgentSession(const AgentLaunchContext &ctx, AgentEventHandler onEvent,
                                               AgentSessionServices services)
{
    if (ctx.config.runner == RunnerKind::codex)
        return std::make_shared<CodexAppServerSession>(ctx, std::move(onEvent), std::move(services));
    return std::make_shared<ClaudeCodeSession>(ctx, std::move(onEvent), std::move(services));
}

} // namespace corvane

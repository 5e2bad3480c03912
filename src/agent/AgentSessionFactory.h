#pragma once

#include "agent/AgentEvent.h"
#include "agent/StreamingAgentCore.h"

#include <memory>

namespace corvane {

struct AgentLaunchContext;

// A fresh, not yet started session for the context's runner. Never fails; launches nothing.
std::shared_ptr<AgentSession> makeAgentSession(const AgentLaunchContext &ctx, AgentEventHandler onEvent,
                                               AgentSessionServices services = {});

} // namespace corvane

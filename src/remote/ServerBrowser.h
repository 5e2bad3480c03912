#pragma once

#include "process/AgentProcess.h"

#include <memory>

namespace corvane {

class RemoteExecChannel;

// A line-speaking program on a server (the browser bridge), driven through the server's exec
// channel. The channel carries no exit status: a clean end reads as status 0, a lost one as -1.
std::shared_ptr<AgentProcess> serverLineProcess(std::shared_ptr<RemoteExecChannel> channel);

// Lets the Browser window and the sign-in tool reach the browsers of agents on a server.
// Call once at start-up.
void installServerBrowsers();

} // namespace corvane

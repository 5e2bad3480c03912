#pragma once

#include "terminal/RemoteTerminal.h"

#include <memory>

namespace corvane {

class RemoteExecChannel;

// A terminal's shell on a server, driven through the server's exec channel.
std::shared_ptr<RemoteTerminalProcess> serverTerminalProcess(std::shared_ptr<RemoteExecChannel> channel);

// Lets terminals open on the tasks of projects mirrored from a server. Call once at start-up.
void installServerTerminals();

} // namespace corvane

#pragma once

#include <memory>

namespace corvane {

class Orchestrator;
class RemoteRunFiles;
struct AgentsContext;

// A server project's run files through its mirror's connection; null for a local project.
// The connection is held weakly, so a removed server answers "Not connected to the server.".
std::shared_ptr<RemoteRunFiles> serverRunFiles(Orchestrator *orchestrator);
void provideServerRunFiles(AgentsContext &context);

} // namespace corvane

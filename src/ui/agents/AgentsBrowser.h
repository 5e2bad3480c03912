#pragma once

#include <QUuid>

#include <functional>

namespace corvane {

class Orchestrator;
struct AgentsContext;

// Gives the session view its Browser button: whether the run's sandbox browser can be
// watched, and its window (one per task, raised when already open). `find` looks a project up
// again when the window opens its session, so a project removed meanwhile is reported there.
void provideLiveBrowser(AgentsContext &context, std::function<Orchestrator *(const QUuid &projectID)> find);

} // namespace corvane

#pragma once

#include "model/Issue.h"

#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace corvane {

class TrackerAdapter;

// The run's tool endpoint as handed to the worker run: a per-run token and the URL the agent
// calls ("<base URL>/mcp/<token>").
struct ToolSessionRegistration
{
    QString token;
    QString url;

    friend bool operator==(const ToolSessionRegistration &, const ToolSessionRegistration &) = default;
};

// Where runs register the tracker and issue their tool endpoint serves. The local HTTP server
// implements it; the orchestrator reaches it through its host and never sees the server itself.
class ToolSessions
{
public:
    virtual ~ToolSessions() = default;

    // Stores (tracker, issue) under a new random token and returns the registration; absent
    // while no address is bound (no base URL), in which case the run has no tool endpoint.
    virtual std::optional<ToolSessionRegistration> registerSession(std::shared_ptr<TrackerAdapter> tracker,
                                                                   Issue issue) = 0;
    // The same for a run of the project `project`, so that its sessions can be told apart from
    // other projects': the board a tool call changes is that project's, and its sessions end
    // when the project goes. By default the project is not kept.
    virtual std::optional<ToolSessionRegistration> registerProjectSession(const QUuid &project,
                                                                          std::shared_ptr<TrackerAdapter> tracker,
                                                                          Issue issue)
    {
        Q_UNUSED(project);
        return registerSession(std::move(tracker), std::move(issue));
    }
    // Forgets the token; later requests with it are refused as expired.
    virtual void unregisterSession(const QString &token) = 0;
};

} // namespace corvane

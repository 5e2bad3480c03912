#pragma once

#include "model/JSONValue.h"
#include "server/EncodedState.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace corvane {

struct Issue;

// What the local API reads of one local project's orchestrator.
class APIOrchestrator
{
public:
    virtual ~APIOrchestrator() = default;

    // The project's name; the API's "project" query parameter selects by it, exactly.
    virtual QString projectName() const = 0;
    // The project's state document.
    virtual JSONValue apiState() const = 0;
    // The same document encoded. The same object comes back for as long as the project's state
    // and the time the document shows stay the same, so that the server can reuse what it made
    // of it; this default encodes the document anew on every call.
    virtual std::shared_ptr<const EncodedState> encodedState() const
    {
        return std::make_shared<const EncodedState>(EncodedState::fromDocument(apiState()));
    }
    // The runtime detail of one issue by identifier; absent when the project doesn't know it.
    virtual std::optional<JSONValue> apiIssue(const QString &identifier) const = 0;
    // Asks for a poll tick; true when the request merged with one already pending or running.
    virtual bool requestRefresh() = 0;
};

// The application as the local server sees it. The server holds it weakly (see
// CorvaneServer::setApp): while the application is gone, API routes answer 503 and tool calls
// are not recorded.
class CorvaneAPIHost
{
public:
    virtual ~CorvaneAPIHost() = default;

    // Every local project's orchestrator, in the application's project order.
    virtual QList<std::shared_ptr<APIOrchestrator>> orchestrators() = 0;
    // Records one tool call served by a run's tool endpoint of the project `project` (null when
    // the session's project is not known).
    virtual void recordToolCall(const QString &toolName, const Issue &issue, bool success, const QUuid &project) = 0;
};

} // namespace corvane

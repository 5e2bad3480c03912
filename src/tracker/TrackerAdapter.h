#pragma once

#include "model/Issue.h"
#include "model/JSONValue.h"
#include "platform/Result.h"
#include "tracker/AgentToolSpec.h"
#include "tracker/BoardComment.h"
#include "tracker/IssueDraft.h"
#include "tracker/ToolResult.h"
#include "tracker/TrackerError.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

namespace corvane {

// The contract every issue tracker fulfils. An adapter is built once per configuration and then
// only read: the poll loop, worker runs and tool calls may use one adapter at the same time, so
// whatever state an adapter keeps (a board store, a cache) sits behind its own lock.
//
// The asynchronous operations are coroutines on the adapter: whoever awaits one keeps the
// adapter alive (through its shared pointer) until the operation has finished.
class TrackerAdapter
{
public:
    template<typename T>
    using Outcome = QCoro::Task<Result<T, TrackerError>>;

    virtual ~TrackerAdapter();

    // "local", "clickup" or "github"; a wrapper reports the kind of the adapter it wraps.
    virtual QString kind() const = 0;
    // Short text naming what the tracker polls, shown as the project's tracker scope.
    virtual QString scopeLabel() const = 0;

    // The issues currently in any of the given states.
    virtual Outcome<QList<Issue>> fetchIssuesInStates(QStringList states) = 0;
    // The current form of the given issues; an issue missing from the answer is gone.
    virtual Outcome<QList<Issue>> fetchIssues(QStringList ids) = 0;

    virtual QList<AgentToolSpec> agentToolSpecs() const = 0;
    // Variables holding this tracker's credentials; kept out of every environment given to
    // hooks, git and agents. None by default.
    virtual QStringList secretVariableNames() const;
    // Runs one agent tool call. Never fails: an unknown tool or a failed call is a result with
    // `success` false.
    virtual QCoro::Task<ToolResult> callTool(QString name, JSONValue arguments, Issue issue) = 0;

    // Whether issues may be created, moved and edited through this tracker.
    virtual bool canEdit() const = 0;
    // Sets an issue's state (the user moving it on the board). By default the tracker is
    // read-only and this fails.
    virtual Outcome<void> moveIssue(Issue issue, QString state);
    virtual Outcome<Issue> createIssue(IssueDraft draft) = 0;
    virtual Outcome<QList<BoardComment>> fetchComments(Issue issue) = 0;
    virtual Outcome<void> addComment(QString body, Issue issue) = 0;
    // The tracker's own state names; absent (not empty) when it has no list of its own or can't
    // fetch it now, so the caller keeps what it had. Absent by default.
    virtual QCoro::Task<std::optional<QStringList>> discoverStates();
    // Moves an issue on behalf of a worker run (the hand-off state, for example). By default
    // exactly `moveIssue`, errors included.
    virtual Outcome<void> transitionIssue(Issue issue, QString state);
};

} // namespace corvane

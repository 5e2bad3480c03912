#pragma once

#include "orchestrator/WorkspaceSummary.h"
#include "tracker/BoardComment.h"
#include "tracker/IssueDraft.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace corvane {

// One action forwarded to a project that a server runs.
struct RemoteProjectAction
{
    enum class Kind {
        move, create, comment, dispatch, stopRun, resumeIssue, releaseWaits,
        start, stop, pause, resume, refresh, runSignal,
    };

    Kind kind = Kind::refresh;
    QString issueId;              // move, comment, dispatch, stopRun, resumeIssue, releaseWaits
    QString state;                // move
    QString body;                 // comment
    std::optional<IssueDraft> draft; // create
    QString signal;               // runSignal

    static RemoteProjectAction simple(Kind kind) { return {kind, {}, {}, {}, {}, {}}; }
    static RemoteProjectAction forIssue(Kind kind, QString issueId) { return {kind, std::move(issueId), {}, {}, {}, {}}; }
};

// The link of a mirrored project to its server. A mirror's orchestrator forwards the user's
// actions through it instead of carrying them out.
class RemoteProjectLink
{
public:
    virtual ~RemoteProjectLink() = default;

    // Carries the action out on the server; the server's error text, or absent on success
    // ("Not connected to the server." when the connection is gone).
    virtual QCoro::Task<std::optional<QString>> perform(RemoteProjectAction action) = 0;
    // The issue's comments on the server; empty when the connection is gone.
    virtual QCoro::Task<QList<BoardComment>> comments(QString issueId) = 0;
    // The server's error text, or absent when the workspace was removed.
    virtual QCoro::Task<std::optional<QString>> removeWorkspace(QString key) = 0;
    // The signed-in role may operate the project; false when the connection is gone.
    virtual bool canOperate() const = 0;
    // The signed-in role is the server's admin (who alone starts, pauses and stops its projects
    // and changes their secrets); false when the connection is gone.
    virtual bool isAdmin() const { return false; }
    // The project's workspaces on the server, as it lists them; empty when the connection is gone
    // or the server's answer can't be had.
    virtual QCoro::Task<QList<WorkspaceSummary>> workspaces() { co_return QList<WorkspaceSummary>(); }
};

} // namespace corvane

#pragma once

// The pieces of one attempt that the turn loop shares with the attempt's start.

#include "model/Issue.h"
#include "orchestrator/Worker.h"
#include "platform/CancellationToken.h"
#include "workspace/Workspace.h"

#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace corvane {

// The working state of one attempt, kept for its whole length.
struct AttemptState
{
    QPointer<Orchestrator> self;
    std::shared_ptr<RunningEntry> entry;
    std::shared_ptr<const WorkerSnapshot> snapshot;
    Issue issue;                // the attempt's copy, replaced by each re-read
    Workspace workspace;
    std::shared_ptr<AgentSession> session;
    int turn = 1;
    int fixRoundsUsed = 0;
    QString startingState;      // the state a send-back restores

    // The run is being stopped (its worker task was cancelled).
    bool cancelled() const;
    CancellationToken token() const;
};

// The pair of a run whose orchestrator went away underneath it; nobody reads it.
WorkerResult abandonedResult();
// Stops the attempt's session, if any, and gives the abandoned pair.
WorkerResult abandon(AttemptState &attempt);

// Stops the session, finishes the attempt and gives `result`.
QCoro::Task<WorkerResult> endAttempt(std::shared_ptr<AttemptState> attempt, WorkerResult result);
// The normal end: phase finishing, then as endAttempt with (nil, succeeded).
QCoro::Task<WorkerResult> endNormally(std::shared_ptr<AttemptState> attempt);

// Runs the first turn with `prompt` and every turn after it until the attempt ends.
QCoro::Task<WorkerResult> runTurnLoop(std::shared_ptr<AttemptState> attempt, QString prompt);

} // namespace corvane

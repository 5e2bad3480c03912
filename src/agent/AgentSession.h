#pragma once

#include "agent/AgentError.h"
#include "platform/CancellationToken.h"
#include "platform/Result.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace corvane {

// One coding agent program driven for one attempt at one issue: started once, given turns one
// after another, stopped on every way out. Called from the main thread.
class AgentSession
{
public:
    virtual ~AgentSession() = default;

    // The agent program's process id; absent before start and for programs in a Cloudflare sandbox.
    virtual std::optional<qint32> pid() const = 0;

    // Launches the program and brings it to the point where it accepts a turn.
    virtual QCoro::Task<Result<void, AgentError>> start() = 0;

    // Sends one turn and returns when the agent has finished it. `label` is the issue's
    // identifier, ": " and its title; `turn` counts from 1. Cancelling `cancel` while the turn
    // is awaited fails it with turn_cancelled (the program keeps running until stop).
    virtual QCoro::Task<Result<void, AgentError>> runTurn(QString prompt, QString label, int turn,
                                                          CancellationToken cancel = {}) = 0;

    // Ends the session for good: a pending turn fails with turn_cancelled, the program's input
    // is closed and the program is terminated. Safe to call at any time and more than once.
    virtual void stop() = 0;
};

} // namespace corvane

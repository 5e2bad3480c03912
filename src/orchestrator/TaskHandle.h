#pragma once

#include "platform/CancellationToken.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace corvane {

// The handle of a task the orchestrator started and may have to stop: the task checks
// `token()` after each await, and whoever must not go on before the task has ended awaits
// `finished()`. Copies share one state. Main thread only.
class TaskHandle
{
public:
    TaskHandle();

    const CancellationToken &token() const;
    void cancel() const;
    bool isCancelled() const;

    // Called once by the task as it ends; wakes everyone waiting in `finished()`.
    void markFinished() const;
    bool isFinished() const;
    // Resumes when the task has ended (at once when it already has).
    QCoro::Task<> finished() const;

    friend bool operator==(const TaskHandle &a, const TaskHandle &b) { return a.m_state == b.m_state; }

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace corvane

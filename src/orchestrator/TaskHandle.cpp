/*
 * Lets copies of a handle cancel one task and wait for its end through a shared state. Cancelling
 * only sets the token; waiters are resumed by markFinished, which the task itself has to reach.
 */
#include "orchestrator/TaskHandle.h"

#include <coroutine>
#include <vector>

namespace corvane {

struct TaskHandle::State
{
    CancellationToken token;
    bool finished = false;
    std::vector<std::function<void()>> waiters;
};

namespace {

struct FinishedAwaiter
{
    // Keeps the state alive while the two raw pointers into it are in use.
    std::shared_ptr<void> keep;
    bool *finished;
    std::vector<std::function<void()>> *waiters;

    bool await_ready() const noexcept { return *finished; }
    void await_suspend(std::coroutine_handle<> handle) { waiters->push_back([handle] { handle.resume(); }); }
    void await_resume() const noexcept {}
};

} // namespace

TaskHandle::TaskHandle() : m_state(std::make_shared<State>()) {}

const CancellationToken &TaskHandle::token() const
{
    return m_state->token;
}

void TaskHandle::cancel() const
{
    m_state->token.cancel();
}

bool TaskHandle::isCancelled() const
{
    return m_state->token.isCancelled();
}

void TaskHandle::markFinished() const
{
    if (m_state->finished)
        return;
    m_state->finished = true;
    // Resuming a waiter runs its code right here, so the list is moved out first and cannot change
    // under the loop.
    auto waiters = std::move(m_state->waiters);
    m_state->waiters.clear();
    for (auto &wake : waiters)
        wake();
}

bool TaskHandle::isFinished() const
{
    return m_state->finished;
}

QCoro::Task<> TaskHandle::finished() const
{
    // The coroutine holds its own reference, so the wait does not depend on this handle staying
    // alive.
    auto state = m_state;
    FinishedAwaiter awaiter{state, &state->finished, &state->waiters};
    co_await awaiter;
}

} // namespace corvane

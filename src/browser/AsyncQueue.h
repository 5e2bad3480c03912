#pragma once

#include "process/ThreadResume.h"

#include <coroutine>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

namespace corvane {

// An unbounded queue with one consumer that awaits its items in order; producer and consumer
// live on the same thread. Copies share one queue. The waiter is resumed through the event
// loop, never from inside `push`, so a producer is not re-entered by the consumer's work.
template<typename T>
class AsyncQueue
{
    struct State
    {
        std::deque<T> items;
        bool finished = false;
        std::coroutine_handle<> waiter;
    };

public:
    AsyncQueue() : m_state(std::make_shared<State>()) {}

    void push(T item) const
    {
        if (m_state->finished)
            return;
        m_state->items.push_back(std::move(item));
        wake();
    }
    // No more items; the consumer gets the queued ones, then the end.
    void finish() const
    {
        m_state->finished = true;
        wake();
    }
    bool isFinished() const { return m_state->finished; }

    // Trivially destructible on purpose (GCC 12 may destroy an awaiter temporary twice): the
    // queue, or a copy of it, must outlive the wait.
    struct NextAwaiter
    {
        State *state;
        bool await_ready() const { return !state->items.empty() || state->finished; }
        void await_suspend(std::coroutine_handle<> handle) { state->waiter = handle; }
        std::optional<T> await_resume()
        {
            if (state->items.empty())
                return std::nullopt;
            T item = std::move(state->items.front());
            state->items.pop_front();
            return item;
        }
    };
    // `co_await queue.next()` gives the next item, or absent once the queue has finished and
    // every item was taken.
    NextAwaiter next() const { return NextAwaiter{m_state.get()}; }

private:
    void wake() const
    {
        if (auto waiter = std::exchange(m_state->waiter, {}))
            resumeOn(threadContext(), waiter);
    }

    std::shared_ptr<State> m_state;
};

} // namespace corvane

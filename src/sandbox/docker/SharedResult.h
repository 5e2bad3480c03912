#pragma once

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace corvane {

// A result set once that any number of coroutines can await, before or after it is set; the
// stored tasks of the egress side (proxy starts, group creations, the push chain) are these.
template<typename T>
class SharedResult
{
    struct State
    {
        std::optional<T> value;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    bool ready() const { return m_state->value.has_value(); }
    const T &value() const { return *m_state->value; }

    void set(T value)
    {
        const auto state = m_state;
        state->value = std::move(value);
        const auto waiters = std::move(state->waiters);
        for (const auto handle : waiters)
            handle.resume();
    }

    auto operator co_await() const
    {
        struct Awaiter
        {
            std::shared_ptr<State> state;
            bool await_ready() const { return state->value.has_value(); }
            void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
            T await_resume() const { return *state->value; }
        };
        return Awaiter{m_state};
    }

    friend bool operator==(const SharedResult &a, const SharedResult &b) { return a.m_state == b.m_state; }

private:
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

namespace detail {

// A coroutine nobody awaits: it starts at once and frees itself when done.
struct Detached
{
    struct promise_type
    {
        Detached get_return_object() { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
};

template<typename T>
Detached runInto(QCoro::Task<T> task, SharedResult<T> out)
{
    out.set(co_await std::move(task));
}

inline Detached runAway(QCoro::Task<> task)
{
    co_await std::move(task);
}

} // namespace detail

// Starts `task` now and hands back the result its callers share.
template<typename T>
SharedResult<T> share(QCoro::Task<T> task)
{
    SharedResult<T> out;
    detail::runInto(std::move(task), out);
    return out;
}

// Starts `task` now; nobody waits for it.
inline void startDetached(QCoro::Task<> task)
{
    detail::runAway(std::move(task));
}

} // namespace corvane

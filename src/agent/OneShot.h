#pragma once

#include "process/ThreadResume.h"

#include <coroutine>
#include <mutex>
#include <optional>
#include <utility>

namespace corvane {

// A slot that one coroutine waits on and that is resolved exactly once, from any thread: a
// turn's end, a request's reply, a deadline and a stop race each other through it. The waiter
// is resumed on its own thread; a resolve that comes first makes the wait end at once, so the
// slot can be armed before whatever may resolve it is started.
template<typename T>
class OneShot
{
public:
    // Only the first call counts; gives whether this one did.
    bool resolve(T value)
    {
        std::coroutine_handle<> waiter;
        QObject *context = nullptr;
        {
            std::lock_guard guard(m_mutex);
            if (m_value)
                return false;
            m_value.emplace(std::move(value));
            waiter = std::exchange(m_waiter, {});
            context = m_context;
        }
        if (waiter)
            resumeOn(context, waiter);
        return true;
    }

    bool isResolved() const
    {
        std::lock_guard guard(m_mutex);
        return m_value.has_value();
    }

    // What a coroutine awaits. Trivially destructible on purpose: the caller keeps the slot
    // alive, and GCC 12 may destroy an awaiter temporary twice.
    struct Awaiter
    {
        OneShot *slot;
        bool await_ready() { return slot->isResolved(); }
        bool await_suspend(std::coroutine_handle<> handle)
        {
            std::lock_guard guard(slot->m_mutex);
            if (slot->m_value)
                return false;
            slot->m_waiter = handle;
            slot->m_context = threadContext();
            return true;
        }
        T await_resume()
        {
            std::lock_guard guard(slot->m_mutex);
            return *slot->m_value;
        }
    };
    Awaiter wait() { return Awaiter{this}; }

private:
    mutable std::mutex m_mutex;
    std::optional<T> m_value;
    std::coroutine_handle<> m_waiter;
    QObject *m_context = nullptr;
};

} // namespace corvane

#pragma once

#include <QString>

#include <coroutine>
#include <utility>

namespace corvane {

// Lets coroutines take turns on a named resource: `co_await KeyedAsyncLock::acquire(key)`
// suspends until no one else holds the key and gives a guard that holds it until destroyed.
// Waiters are served in arrival order; each resumes on its own thread's event loop.
class KeyedAsyncLock
{
public:
    class Guard
    {
    public:
        explicit Guard(QString key) : m_key(std::move(key)) {}
        Guard(Guard &&other) noexcept : m_key(std::move(other.m_key)), m_held(std::exchange(other.m_held, false)) {}
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        Guard &operator=(Guard &&) = delete;
        ~Guard();

    private:
        QString m_key;
        bool m_held = true;
    };

    class Awaiter
    {
    public:
        explicit Awaiter(QString key) : m_key(std::move(key)) {}

        bool await_ready() const noexcept { return false; }
        bool await_suspend(std::coroutine_handle<> handle);
        Guard await_resume() { return Guard(m_key); }

    private:
        QString m_key;
    };

    static Awaiter acquire(const QString &key) { return Awaiter(key); }
};

} // namespace corvane

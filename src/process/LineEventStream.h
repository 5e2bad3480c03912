#pragma once

#include "process/LineEvent.h"

#include <QList>

#include <coroutine>
#include <memory>
#include <optional>

namespace corvane {

// An unbounded stream of LineEvent values: any thread may push, one consumer awaits them in
// order on its own thread. Copies share one stream. Events pushed after `finish` are dropped.
class LineEventStream
{
public:
    LineEventStream();

    void push(LineEvent event) const;
    void push(QList<LineEvent> events) const;
    void finish() const;

    bool isFinished() const;
    // The next event without waiting, or absent when none is queued.
    std::optional<LineEvent> tryNext() const;

    // `co_await stream.next()` gives the next event, or absent once the stream has ended and
    // every event was taken. It resumes on the awaiting thread's event loop.
    class NextAwaiter
    {
    public:
        bool await_ready();
        bool await_suspend(std::coroutine_handle<> handle);
        std::optional<LineEvent> await_resume();

    private:
        friend class LineEventStream;
        struct State;
        explicit NextAwaiter(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        std::shared_ptr<State> m_state;
    };
    NextAwaiter next() const { return NextAwaiter(m_state); }

private:
    std::shared_ptr<NextAwaiter::State> m_state;
};

} // namespace corvane

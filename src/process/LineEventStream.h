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
    struct State;

public:
    LineEventStream();

    void push(LineEvent event) const;
    void push(QList<LineEvent> events) const;
    void finish() const;

    bool isFinished() const;
    // The next event without waiting, or absent when none is queued.
    std::optional<LineEvent> tryNext() const;

    // Suspends until an event is queued or the stream has ended; resumes on the awaiting
    // thread's event loop.
    class Wait
    {
    public:
        bool await_ready();
        bool await_suspend(std::coroutine_handle<> handle);

    protected:
        explicit Wait(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        std::shared_ptr<State> m_state;
    };

    // `co_await stream.next()` gives the next event, or absent once the stream has ended and
    // every event was taken.
    class NextAwaiter : public Wait
    {
    public:
        std::optional<LineEvent> await_resume();

    private:
        friend class LineEventStream;
        using Wait::Wait;
    };
    NextAwaiter next() const { return NextAwaiter(m_state); }

    // `co_await stream.nextBatch()` gives every event queued at that moment, in order (a busy
    // producer's output in one hand-over instead of one per line), or none once the stream has
    // ended and every event was taken.
    class BatchAwaiter : public Wait
    {
    public:
        QList<LineEvent> await_resume();

    private:
        friend class LineEventStream;
        using Wait::Wait;
    };
    BatchAwaiter nextBatch() const { return BatchAwaiter(m_state); }

private:
    std::shared_ptr<State> m_state;
};

} // namespace corvane

#include "process/LineEventStream.h"

#include "process/ThreadResume.h"

#include <QObject>

#include <deque>
#include <mutex>

namespace corvane {

struct LineEventStream::NextAwaiter::State
{
    std::mutex lock;
    std::deque<LineEvent> queue;
    bool finished = false;
    std::coroutine_handle<> waiter;
    QObject *waiterContext = nullptr;

    // Called with `lock` held; the waiter is resumed after the lock is released.
    std::coroutine_handle<> takeWaiter(QObject **context)
    {
        auto handle = waiter;
        *context = waiterContext;
        waiter = nullptr;
        waiterContext = nullptr;
        return handle;
    }
};

LineEventStream::LineEventStream() : m_state(std::make_shared<NextAwaiter::State>()) {}

void LineEventStream::push(LineEvent event) const
{
    push(QList<LineEvent>{std::move(event)});
}

void LineEventStream::push(QList<LineEvent> events) const
{
    if (events.isEmpty())
        return;
    std::coroutine_handle<> handle;
    QObject *context = nullptr;
    {
        std::lock_guard locker(m_state->lock);
        if (m_state->finished)
            return;
        for (LineEvent &event : events)
            m_state->queue.push_back(std::move(event));
        handle = m_state->takeWaiter(&context);
    }
    if (handle)
        resumeOn(context, handle);
}

void LineEventStream::finish() const
{
    std::coroutine_handle<> handle;
    QObject *context = nullptr;
    {
        std::lock_guard locker(m_state->lock);
        if (m_state->finished)
            return;
        m_state->finished = true;
        handle = m_state->takeWaiter(&context);
    }
    if (handle)
        resumeOn(context, handle);
}

namespace {

std::optional<LineEvent> popFront(std::deque<LineEvent> &queue)
{
    if (queue.empty())
        return std::nullopt;
    LineEvent event = std::move(queue.front());
    queue.pop_front();
    return event;
}

} // namespace

bool LineEventStream::isFinished() const
{
    std::lock_guard locker(m_state->lock);
    return m_state->finished;
}

std::optional<LineEvent> LineEventStream::tryNext() const
{
    std::lock_guard locker(m_state->lock);
    return popFront(m_state->queue);
}

bool LineEventStream::NextAwaiter::await_ready()
{
    std::lock_guard locker(m_state->lock);
    return !m_state->queue.empty() || m_state->finished;
}

bool LineEventStream::NextAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    std::lock_guard locker(m_state->lock);
    // An event may have arrived since await_ready; then carry on without suspending.
    if (!m_state->queue.empty() || m_state->finished)
        return false;
    m_state->waiter = handle;
    m_state->waiterContext = threadContext();
    return true;
}

std::optional<LineEvent> LineEventStream::NextAwaiter::await_resume()
{
    std::lock_guard locker(m_state->lock);
    return popFront(m_state->queue);
}

} // namespace corvane

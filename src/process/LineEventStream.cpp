/*
 * Queues events under one mutex and hands them to one awaiting coroutine. push and finish change
 * the shared State, take out the registered waiter and pass it to resumeOn once the lock is
 * released. An awaiter checks that same state under the lock before it registers, then takes its
 * events when it resumes. Copies of the stream and its awaiters own the State together, so it
 * lives as long as the last of them.
 */
#include "process/LineEventStream.h"

#include "process/ThreadResume.h"

#include <QObject>

#include <mutex>

namespace corvane {

struct LineEventStream::State
{
    std::mutex lock;
    // The events not yet taken are queue[head...]; a batch pushed into an empty queue becomes
    // the queue itself, so a batch taken whole was never copied.
    QList<LineEvent> queue;
    qsizetype head = 0;
    bool finished = false;
    std::coroutine_handle<> waiter;
    // Noted on the waiting thread by await_suspend, for resumeOn to use later from whichever
    // thread pushes.
    QObject *waiterContext = nullptr;

    bool hasEvents() const { return head < queue.size(); }

    // Called with `lock` held; the waiter is resumed after the lock is released.
    std::coroutine_handle<> takeWaiter(QObject **context)
    {
        // Clearing the slot makes each wait end in one resumption: a second push before the
        // consumer runs finds no waiter.
        auto handle = waiter;
        *context = waiterContext;
        waiter = nullptr;
        waiterContext = nullptr;
        return handle;
    }

    // Called with `lock` held.
    std::optional<LineEvent> popFront()
    {
        if (!hasEvents())
            return std::nullopt;
        // Taking moves `head`, not the rest of the list: with three events it goes 0, 1, 2, and at
        // 3 the list is cleared, so takeAll can swap again.
        LineEvent event = std::move(queue[head++]);
        if (head == queue.size()) {
            queue.clear();
            head = 0;
        }
        return event;
    }

    // Called with `lock` held.
    QList<LineEvent> takeAll()
    {
        QList<LineEvent> taken;
        if (head == 0) {
            taken.swap(queue);
        } else {
            // Some events were taken singly: of five with head at 2, the three at 2 to 4 are moved
            // out.
            taken.reserve(queue.size() - head);
            for (qsizetype i = head; i < queue.size(); ++i)
                taken.append(std::move(queue[i]));
            queue.clear();
        }
        head = 0;
        return taken;
    }
};

LineEventStream::LineEventStream() : m_state(std::make_shared<State>()) {}

void LineEventStream::push(LineEvent event) const
{
    push(QList<LineEvent>{std::move(event)});
}

void LineEventStream::push(QList<LineEvent> events) const
{
    // An empty batch must not wake the consumer, which would read the empty result as the end of
    // the stream.
    if (events.isEmpty())
        return;
    std::coroutine_handle<> handle;
    QObject *context = nullptr;
    {
        std::lock_guard locker(m_state->lock);
        if (m_state->finished)
            return;
        if (!m_state->hasEvents()) {
            m_state->queue = std::move(events);
            m_state->head = 0;
        } else {
            for (LineEvent &event : events)
                m_state->queue.append(std::move(event));
        }
        handle = m_state->takeWaiter(&context);
    }
    // Outside the lock, because await_resume locks the same non-recursive mutex.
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
        // Events already queued stay and are still given out before the end shows.
        m_state->finished = true;
        handle = m_state->takeWaiter(&context);
    }
    if (handle)
        resumeOn(context, handle);
}

bool LineEventStream::isFinished() const
{
    std::lock_guard locker(m_state->lock);
    return m_state->finished;
}

std::optional<LineEvent> LineEventStream::tryNext() const
{
    std::lock_guard locker(m_state->lock);
    return m_state->popFront();
}

bool LineEventStream::Wait::await_ready()
{
    std::lock_guard locker(m_state->lock);
    return m_state->hasEvents() || m_state->finished;
}

bool LineEventStream::Wait::await_suspend(std::coroutine_handle<> handle)
{
    std::lock_guard locker(m_state->lock);
    // An event may have arrived since await_ready; then carry on without suspending.
    if (m_state->hasEvents() || m_state->finished)
        return false;
    m_state->waiter = handle;
    m_state->waiterContext = threadContext();
    return true;
}

std::optional<LineEvent> LineEventStream::NextAwaiter::await_resume()
{
    std::lock_guard locker(m_state->lock);
    return m_state->popFront();
}

QList<LineEvent> LineEventStream::BatchAwaiter::await_resume()
{
    std::lock_guard locker(m_state->lock);
    return m_state->takeAll();
}

} // namespace corvane

/*
 * Callers append jobs under one lock; a single worker takes them from the front and runs each with
 * the lock released, so a job may itself enqueue. Waiters compare two running counts instead of
 * looking for an empty queue.
 */
#include "process/SerialQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace corvane {

struct SerialQueue::Private
{
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    quint64 queued = 0;   // jobs ever queued
    quint64 finished = 0; // jobs ever run
    bool stopping = false;
    std::thread thread;

    void loop()
    {
        std::unique_lock locker(lock);
        for (;;) {
            changed.wait(locker, [this] { return !jobs.empty() || stopping; });
            // Stopping ends the loop only once no job is left, so the destructor's join waits for
            // the whole backlog.
            if (jobs.empty())
                return;
            auto job = std::move(jobs.front());
            jobs.pop_front();
            locker.unlock();
            job();
            // Destroys the captures before the job counts as finished, and outside the lock in
            // case their destructors enqueue.
            job = nullptr;
            locker.lock();
            ++finished;
            changed.notify_all();
        }
    }
};

SerialQueue::SerialQueue() : d(std::make_shared<Private>()) {}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard locker(d->lock);
        d->stopping = true;
    }
    d->changed.notify_all();
    if (d->thread.joinable())
        d->thread.join();
}

void SerialQueue::enqueue(std::function<void()> job)
{
    std::lock_guard locker(d->lock);
    if (!d->thread.joinable())
        d->thread = std::thread([p = d.get()] { p->loop(); });
    d->jobs.push_back(std::move(job));
    ++d->queued;
    d->changed.notify_all();
}

// Must not be called from a job: that job counts only after returning, so the wait would never
// end.
void SerialQueue::waitUntilDrained()
{
    std::unique_lock locker(d->lock);
    const quint64 target = d->queued;
    d->changed.wait(locker, [&] { return d->finished >= target; });
}

bool SerialQueue::waitUntilDrained(std::chrono::milliseconds limit)
{
    std::unique_lock locker(d->lock);
    // With 5 queued and 3 finished, two more completions suffice, even if a sixth job arrives
    // meanwhile.
    const quint64 target = d->queued;
    return d->changed.wait_for(locker, limit, [&] { return d->finished >= target; });
}

} // namespace corvane

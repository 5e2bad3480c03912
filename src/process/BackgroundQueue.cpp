/*
 * Runs delayed callbacks on one detached thread that sleeps until the earliest due time. after()
 * and cancel() change two maps under one lock; the loop takes the head entry out under that lock
 * but runs it with the lock released, so a callback may itself schedule or cancel. An entry sits
 * in both maps or in neither.
 */
#include "process/BackgroundQueue.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace corvane {

using SteadyClock = std::chrono::steady_clock;

struct BackgroundQueue::Private
{
    std::mutex lock;
    std::condition_variable wake;
    Id nextId = 1;
    // Keyed by (due time, id): equal due times run in the order they were scheduled.
    std::map<std::pair<SteadyClock::time_point, Id>, std::function<void()>> entries;
    // Gives cancel() the due time it needs to rebuild an entry's key from the id alone.
    std::map<Id, SteadyClock::time_point> dueById;

    void loop()
    {
        std::unique_lock locker(lock);
        for (;;) {
            if (entries.empty()) {
                wake.wait(locker);
                continue;
            }
            auto first = entries.begin();
            const auto due = first->first.first;
            if (SteadyClock::now() < due) {
                wake.wait_until(locker, due);
                continue;
            }
            auto callback = std::move(first->second);
            dueById.erase(first->first.second);
            entries.erase(first);
            locker.unlock();
            callback();
            callback = nullptr; // release captured state outside the lock
            locker.lock();
        }
    }
};

BackgroundQueue::BackgroundQueue() : d(new Private)
{
    std::thread([p = d] { p->loop(); }).detach();
}

BackgroundQueue &BackgroundQueue::shared()
{
    // Never destroyed: the thread lives as long as the process.
    static BackgroundQueue *queue = new BackgroundQueue;
    return *queue;
}

BackgroundQueue::Id BackgroundQueue::after(qint64 ms, std::function<void()> callback)
{
    const auto due = SteadyClock::now() + std::chrono::milliseconds(std::max<qint64>(ms, 0));
    std::lock_guard locker(d->lock);
    const Id id = d->nextId++;
    // Only a new head needs a wake-up: with the head due in 500 ms, a 100 ms callback must cut the
    // sleep short, an 800 ms one need not.
    const bool first = d->entries.empty() || due < d->entries.begin()->first.first;
    d->entries.emplace(std::make_pair(due, id), std::move(callback));
    d->dueById.emplace(id, due);
    if (first)
        d->wake.notify_one();
    return id;
}

void BackgroundQueue::cancel(Id id)
{
    // Declared before the lock guard, so it is destroyed after the unlock: destructors of captured
    // state then run without the lock, as in loop().
    std::function<void()> dropped;
    std::lock_guard locker(d->lock);
    auto it = d->dueById.find(id);
    // A callback the loop has already taken has no entry left; cancel() returns without waiting
    // for it to finish.
    if (it == d->dueById.end())
        return;
    auto entry = d->entries.find(std::make_pair(it->second, id));
    if (entry != d->entries.end()) {
        dropped = std::move(entry->second);
        d->entries.erase(entry);
    }
    d->dueById.erase(it);
}

} // namespace corvane

#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace corvane {

// Runs jobs one at a time, in the order they were queued, on a thread of its own (started with
// the first job). Jobs may block (file and keyring work); `enqueue` never does.
class SerialQueue
{
public:
    SerialQueue();
    // Runs the jobs still queued, then ends the thread.
    ~SerialQueue();
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    void enqueue(std::function<void()> job);
    // Blocks until every job queued before this call has run.
    void waitUntilDrained();
    // The same, for at most `limit`; false when jobs are still running then.
    bool waitUntilDrained(std::chrono::milliseconds limit);

private:
    struct Private;
    std::shared_ptr<Private> d;
};

} // namespace corvane

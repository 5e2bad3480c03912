#pragma once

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

private:
    struct Private;
    std::shared_ptr<Private> d;
};

} // namespace corvane

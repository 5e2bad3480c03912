#pragma once

#include <QtGlobal>

#include <functional>

namespace corvane {

// One process-wide thread that runs short callbacks after a delay: the delivery triggers,
// time-outs and kill checks of child processes. Callbacks run one at a time, in due order;
// they must not block.
class BackgroundQueue
{
public:
    using Id = quint64;

    static BackgroundQueue &shared();

    // Runs `callback` on the queue's thread `ms` milliseconds from now (0 or less: at once).
    Id after(qint64 ms, std::function<void()> callback);
    // Drops a callback that has not started yet; unknown or finished ids are ignored.
    void cancel(Id id);

private:
    BackgroundQueue();
    struct Private;
    Private *d;
};

} // namespace corvane

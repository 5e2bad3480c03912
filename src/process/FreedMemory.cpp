#include "process/FreedMemory.h"

#include "process/BackgroundQueue.h"

#include <atomic>
#include <mutex>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace corvane {

void returnLargeBlocksWhenFreed()
{
#ifdef __GLIBC__
    static std::once_flag once;
    // A threshold set explicitly is no longer moved by the allocator (nor is the trim threshold).
    // The trim threshold is raised with it: at its 128 KiB default, every pause in a stream of
    // lines (allocated on the reader's thread, freed on the session's) shrank the pool's top
    // and the next burst mapped and zeroed those pages again, which cost a stream its speed.
    // What stays in the pools is handed back after each run (releaseFreedMemorySoon).
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
    });
#endif
}

void releaseFreedMemorySoon()
{
#ifdef __GLIBC__
    static std::atomic<bool> pending = false;
    if (pending.exchange(true))
        return;
    BackgroundQueue::shared().after(1000, [] {
        pending = false;
        malloc_trim(0);
    });
#endif
}

} // namespace corvane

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
    // A threshold set explicitly is no longer moved by the allocator. The trim threshold stays
    // at its default: raising it kept a stream's pages in the pools after the run (twice the
    // memory after a batch of large outputs) without making the stream faster. What stays in
    // the pools is handed back after each run (releaseFreedMemorySoon).
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, 128 * 1024); });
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

#pragma once

namespace corvane {

// Children's output comes in megabytes: lines, events and transcript rows, allocated on several
// threads and freed in many pieces. The C library's allocator keeps what is freed in its pools,
// and after a large block it raises its own thresholds so that later large blocks come from the
// pools too, and stay there once freed. These two hand that memory back.

// Keeps every large block (128 KiB or more) in a mapping of its own, returned to the system as
// soon as it is freed, whatever came before, while each pool keeps up to 4 MiB free at its top
// for the next burst of small blocks. Once per process; called before the first child.
void returnLargeBlocksWhenFreed();

// Hands the free memory in the allocator's pools back to the system: a second later, on the
// background queue, once for any number of calls in that second.
void releaseFreedMemorySoon();

} // namespace corvane

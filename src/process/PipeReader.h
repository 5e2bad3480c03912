#pragma once

#include <QByteArrayView>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace corvane {

// Counts the reader threads still running and tells waiters when the count drops to zero.
class ReaderGroup
{
public:
    void enter();
    void leave();
    // Runs `callback` once the group is empty: at once (on the calling thread) when it already
    // is, else on the thread of the last reader that leaves.
    void whenEmpty(std::function<void()> callback);

private:
    std::mutex m_lock;
    int m_count = 0;
    std::vector<std::function<void()>> m_waiters;
};

using ChunkCallback = std::function<void(QByteArrayView chunk)>;

// The loop of every pipe reader thread: blocks in reads on `fd` and hands each chunk to
// `onChunk`; at end of file (or a read error) it leaves `group` and returns. Does not close `fd`.
void drainPipe(int fd, const ChunkCallback &onChunk, ReaderGroup &group);

// Enters `group`, then starts a dedicated thread that runs `drainPipe` on `fd` and closes `fd`
// when it is done. Returns false (and leaves the group again) when no thread can be started.
bool startPipeReader(int fd, ChunkCallback onChunk, std::shared_ptr<ReaderGroup> group);

} // namespace corvane

#pragma once

#include <QByteArrayView>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace corvane {

// Counts the reader threads still delivering and tells waiters when the count drops to zero.
class ReaderGroup
{
public:
    ReaderGroup();
    ~ReaderGroup();
    ReaderGroup(const ReaderGroup &) = delete;
    ReaderGroup &operator=(const ReaderGroup &) = delete;

    // False when the group could not get its stop descriptor; then it must not be used.
    bool isValid() const { return m_stopFd >= 0; }

    void enter();
    void leave();
    // Runs `callback` once the group is empty: at once (on the calling thread) when it already
    // is, else on the thread of the last reader that leaves.
    void whenEmpty(std::function<void()> callback);
    // Ends the delivery early: each reader hands over what its pipe holds at this moment, then
    // leaves the group. Readers that already left are not affected.
    void stopDelivery();
    // Readable once stopDelivery was called.
    int stopFd() const { return m_stopFd; }

private:
    std::mutex m_lock;
    int m_count = 0;
    std::vector<std::function<void()>> m_waiters;
    int m_stopFd = -1;
};

using ChunkCallback = std::function<void(QByteArrayView chunk)>;

// The loop of every pipe reader thread: waits for data on `fd` and hands each chunk to
// `onChunk`. At end of file (or a read error) it leaves `group` and returns. When the group's
// delivery is stopped first, it hands over what the pipe holds, leaves the group, and goes on
// reading only to drop the rest, so that a writer that outlives the delivery never blocks or
// gets a broken pipe. Does not close `fd`.
void drainPipe(int fd, const ChunkCallback &onChunk, ReaderGroup &group);

// Enters `group`, then starts a dedicated thread that runs `drainPipe` on `fd` and closes `fd`
// when it is done. Returns false (and leaves the group again) when no thread can be started.
bool startPipeReader(int fd, ChunkCallback onChunk, std::shared_ptr<ReaderGroup> group);

} // namespace corvane

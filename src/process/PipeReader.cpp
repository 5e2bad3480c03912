#include "process/PipeReader.h"

#include <cerrno>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace corvane {

void ReaderGroup::enter()
{
    std::lock_guard locker(m_lock);
    ++m_count;
}

void ReaderGroup::leave()
{
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard locker(m_lock);
        if (--m_count > 0)
            return;
        ready.swap(m_waiters);
    }
    for (auto &callback : ready)
        callback();
}

void ReaderGroup::whenEmpty(std::function<void()> callback)
{
    {
        std::lock_guard locker(m_lock);
        if (m_count > 0) {
            m_waiters.push_back(std::move(callback));
            return;
        }
    }
    callback();
}

void drainPipe(int fd, const ChunkCallback &onChunk, ReaderGroup &group)
{
    // Large reads keep the syscall count low for children that print fast.
    constexpr qsizetype chunkSize = 64 * 1024;
    auto buffer = std::make_unique<char[]>(chunkSize);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.get(), chunkSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        onChunk(QByteArrayView(buffer.get(), n));
    }
    group.leave();
}

bool startPipeReader(int fd, ChunkCallback onChunk, std::shared_ptr<ReaderGroup> group)
{
    group->enter();
    try {
        std::thread([fd, onChunk = std::move(onChunk), group] {
            drainPipe(fd, onChunk, *group);
            ::close(fd);
        }).detach();
    } catch (const std::system_error &) {
        group->leave();
        return false;
    }
    return true;
}

} // namespace corvane

#include "process/PipeReader.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace corvane {

ReaderGroup::ReaderGroup() : m_stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ReaderGroup::~ReaderGroup()
{
    if (m_stopFd >= 0)
        ::close(m_stopFd);
}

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

void ReaderGroup::stopDelivery()
{
    // Never read back: the descriptor stays readable for every reader, early or late.
    const std::uint64_t one = 1;
    while (::write(m_stopFd, &one, sizeof one) < 0 && errno == EINTR) {}
}

namespace {

// Reads what the pipe holds without waiting: the byte count, 0 at end of file or on an
// error, -1 when nothing is there yet.
ssize_t readAvailable(int fd, char *buffer, size_t size)
{
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
    }
}

} // namespace

void drainPipe(int fd, const ChunkCallback &onChunk, ReaderGroup &group)
{
    // Large reads keep the syscall count low for children that print fast.
    constexpr qsizetype chunkSize = 64 * 1024;
    auto buffer = std::make_unique<char[]>(chunkSize);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    bool delivering = true;
    for (;;) {
        pollfd watched[2] = {{fd, POLLIN, 0}, {group.stopFd(), POLLIN, 0}};
        if (::poll(watched, delivering ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (delivering && (watched[1].revents & POLLIN)) {
            // What the pipe holds now was written before the stop, so it still belongs to the
            // delivery; whatever comes later does not.
            int queued = 0;
            ::ioctl(fd, FIONREAD, &queued);
            bool ended = false;
            while (queued > 0) {
                const ssize_t n = readAvailable(fd, buffer.get(), size_t(std::min<qsizetype>(queued, chunkSize)));
                if (n <= 0) {
                    ended = n == 0;
                    break;
                }
                onChunk(QByteArrayView(buffer.get(), n));
                queued -= int(n);
            }
            delivering = false;
            group.leave();
            if (ended)
                return;
            continue;
        }
        if (watched[0].revents == 0)
            continue;
        const ssize_t n = readAvailable(fd, buffer.get(), size_t(chunkSize));
        if (n == 0)
            break;
        if (n > 0 && delivering)
            onChunk(QByteArrayView(buffer.get(), n));
    }
    if (delivering)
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

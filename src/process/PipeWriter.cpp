#include "process/PipeWriter.h"

#include "process/ChildProcess.h"

#include <cerrno>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace corvane {

struct PipeWriter::State
{
    mutable std::mutex lock;
    int fd = -1;
    qsizetype maxPending = 0;
    // Kept as the pieces written, so queueing never copies what already waits.
    std::deque<QByteArray> pending;
    qsizetype offset = 0;  // of the first byte in the front piece the pipe has not taken
    qsizetype waiting = 0; // bytes not taken, over all pieces
    bool draining = false; // a drain thread runs and owns the closing
    bool closing = false;
    bool broken = false;   // the child's end is gone

    void closeFd()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    void giveUp()
    {
        broken = true;
        pending.clear();
        offset = 0;
        waiting = 0;
    }

    // Writes what the pipe takes now; called with `lock` held.
    void writeNow()
    {
        while (!pending.empty()) {
            const QByteArray &front = pending.front();
            const ssize_t n = ::write(fd, front.constData() + offset, size_t(front.size() - offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (n <= 0) {
                giveUp();
                return;
            }
            offset += n;
            waiting -= n;
            if (offset == front.size()) {
                pending.pop_front();
                offset = 0;
            }
        }
    }

    static void drain(const std::shared_ptr<State> &state)
    {
        for (;;) {
            pollfd writable{-1, POLLOUT, 0};
            {
                std::lock_guard locker(state->lock);
                if (state->broken || state->waiting == 0) {
                    state->draining = false;
                    if (state->closing)
                        state->closeFd();
                    return;
                }
                writable.fd = state->fd;
            }
            // Only this thread closes the descriptor while it drains, so it stays valid here.
            const bool failed = ::poll(&writable, 1, -1) < 0 && errno != EINTR;
            std::lock_guard locker(state->lock);
            if (failed)
                state->giveUp();
            else
                state->writeNow();
        }
    }
};

PipeWriter::PipeWriter(int fd, qsizetype maxPendingBytes) : m_state(std::make_shared<State>())
{
    ignoreSigpipe(); // a reader that has gone must fail the write, not end the application
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    m_state->fd = fd;
    m_state->maxPending = maxPendingBytes;
}

PipeWriter::~PipeWriter()
{
    close();
}

bool PipeWriter::write(QByteArray bytes)
{
    std::lock_guard locker(m_state->lock);
    State &s = *m_state;
    if (s.fd < 0 || s.closing || s.broken || bytes.size() > s.maxPending - s.waiting)
        return false;
    if (bytes.isEmpty())
        return true;
    s.waiting += bytes.size();
    s.pending.push_back(std::move(bytes));
    if (s.draining)
        return true;
    s.writeNow();
    if (s.broken)
        return false;
    if (s.waiting == 0)
        return true;
    s.draining = true;
    try {
        std::thread([state = m_state] { State::drain(state); }).detach();
    } catch (const std::system_error &) {
        // Waiting on the caller's thread is what this class exists to avoid: give the input up.
        s.draining = false;
        s.giveUp();
        return false;
    }
    return true;
}

void PipeWriter::close()
{
    std::lock_guard locker(m_state->lock);
    if (m_state->fd < 0 || m_state->closing)
        return;
    m_state->closing = true;
    if (!m_state->draining)
        m_state->closeFd();
}

qsizetype PipeWriter::pendingBytes() const
{
    std::lock_guard locker(m_state->lock);
    return m_state->waiting;
}

} // namespace corvane

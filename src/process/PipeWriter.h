#pragma once

#include <QByteArray>

#include <memory>

namespace corvane {

// The write end of a child's input pipe, written without ever blocking the caller: what the
// pipe does not take at once waits in a buffer that a thread of its own drains as the child
// reads. Safe to use from any thread.
class PipeWriter
{
public:
    // Takes over `fd`. At most `maxPendingBytes` may wait at any time.
    PipeWriter(int fd, qsizetype maxPendingBytes);
    ~PipeWriter(); // closes, as `close` does
    PipeWriter(const PipeWriter &) = delete;
    PipeWriter &operator=(const PipeWriter &) = delete;

    // Queues `bytes` whole, or not at all (false): when the input is closed, when the child
    // no longer has it open, or when the bytes waiting would pass the bound.
    bool write(QByteArray bytes);
    // Closes the pipe once everything queued is written; at once when nothing waits.
    void close();
    // The bytes queued that the pipe has not taken yet.
    qsizetype pendingBytes() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace corvane

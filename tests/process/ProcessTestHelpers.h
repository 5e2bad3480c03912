#pragma once

#include "process/LineEventStream.h"

#include <QElapsedTimer>
#include <QList>
#include <qcoro/qcorotask.h>

#include <csignal>

namespace corvane::test {

// Every event of a stream up to its end.
inline QCoro::Task<QList<LineEvent>> collectEvents(LineEventStream stream)
{
    QList<LineEvent> events;
    for (;;) {
        auto next = stream.next(); // named: GCC 12 miscompiles an awaiter temporary in a while condition
        const std::optional<LineEvent> event = co_await next;
        if (!event)
            break;
        events.append(*event);
    }
    co_return events;
}

inline QList<LineEvent> waitForEvents(const LineEventStream &stream)
{
    return QCoro::waitFor(collectEvents(stream));
}

// While it lives, this process ignores SIGTERM, and so do the children it starts (ignored
// signals are inherited), from their first instruction on: no race with a trap in a script.
class TermIgnoredInChildren
{
public:
    TermIgnoredInChildren() { m_previous = std::signal(SIGTERM, SIG_IGN); }
    ~TermIgnoredInChildren() { std::signal(SIGTERM, m_previous); }

private:
    void (*m_previous)(int) = nullptr;
};

} // namespace corvane::test

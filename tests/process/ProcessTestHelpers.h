#pragma once

#include "process/LineEventStream.h"

#include <QElapsedTimer>
#include <QList>
#include <qcoro/qcorotask.h>

namespace corvane::test {

// Every event of a stream up to its end.
inline QCoro::Task<QList<LineEvent>> collectEvents(LineEventStream stream)
{
    QList<LineEvent> events;
    while (auto event = co_await stream.next())
        events.append(*event);
    co_return events;
}

inline QList<LineEvent> waitForEvents(const LineEventStream &stream)
{
    return QCoro::waitFor(collectEvents(stream));
}

} // namespace corvane::test

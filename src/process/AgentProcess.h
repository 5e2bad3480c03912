#pragma once

#include "process/LineEventStream.h"

#include <QString>

#include <optional>

namespace corvane {

// How agent sessions and other consumers drive a long-running, line-speaking program,
// whether it runs as a local child or in a remote sandbox.
class AgentProcess
{
public:
    virtual ~AgentProcess() = default;

    // The operating-system process id when the program runs as a local child.
    virtual std::optional<qint32> pid() const = 0;
    // Output lines as they arrive, then one exit event, then the end of the stream.
    virtual LineEventStream events() const = 0;
    // Sends `text` as one line (a newline is added unless it ends with one); failures are not reported.
    virtual void write(const QString &text) = 0;
    // Ends the program's standard input; failures are not reported.
    virtual void closeInput() = 0;
    // Asks the program and every process it started to stop and forces them 4 seconds later;
    // after the program's own end, this still stops what it left running.
    virtual void terminate() = 0;
};

} // namespace corvane

#pragma once

#include "process/AgentProcess.h"

#include <QStringList>

#include <functional>

namespace corvane::test {

// A bridge process kept in memory: records every line written to it and lets the test push
// output lines; `onWrite` may answer at once.
class FakeBridgeProcess final : public AgentProcess
{
public:
    std::optional<qint32> pid() const override { return std::nullopt; }
    LineEventStream events() const override { return m_stream; }
    void write(const QString &text) override
    {
        if (m_stream.isFinished())
            return;
        written.append(text);
        if (onWrite)
            onWrite(text);
    }
    void closeInput() override { inputClosed = true; }
    void terminate() override
    {
        terminated = true;
        end();
    }

    void out(const QString &line) const { m_stream.push(LineEvent::stdoutLine(line)); }
    void err(const QString &line) const { m_stream.push(LineEvent::stderrLine(line)); }
    void end(qint32 status = 0) const
    {
        if (m_stream.isFinished())
            return;
        m_stream.push(LineEvent::exit(status));
        m_stream.finish();
    }

    QStringList written;
    bool inputClosed = false;
    bool terminated = false;
    std::function<void(const QString &)> onWrite;

private:
    LineEventStream m_stream;
};

} // namespace corvane::test

#include "process/LineProcess.h"

#include "process/BackgroundQueue.h"

#include <algorithm>
#include <csignal>
#include <mutex>

namespace corvane {

void extractLines(QByteArray &buffer, QList<QByteArray> &lines)
{
    extractLines(buffer, lines, 0);
}

void extractLines(QByteArray &buffer, QList<QByteArray> &lines, qsizetype searchFrom)
{
    qsizetype start = 0;
    for (;;) {
        const qsizetype newline = buffer.indexOf('\n', std::max(start, searchFrom));
        if (newline < 0)
            break;
        if (start == 0 && newline == buffer.size() - 1) {
            // The buffer is this one line: it is handed on as it is, a long line not copied.
            buffer.truncate(newline);
            lines.append(std::exchange(buffer, QByteArray()));
            return;
        }
        lines.append(buffer.sliced(start, newline - start));
        start = newline + 1;
    }
    if (buffer.size() - start > maxPendingLineBytes) {
        if (start == 0) {
            lines.append(std::exchange(buffer, QByteArray()));
            return;
        }
        lines.append(buffer.sliced(start));
        start = buffer.size();
    }
    if (start == buffer.size())
        buffer.clear();
    else if (start > 0)
        buffer.remove(0, start);
}

// The buffers of partial lines; the reader threads reach it only while the LineProcess lives.
struct LineProcess::Output
{
    std::mutex lock;
    QByteArray outBuffer;
    QByteArray errBuffer;
    LineEventStream events;

    void handleChunk(LineEvent::Kind kind, QByteArrayView chunk)
    {
        if (chunk.isEmpty())
            return;
        QList<QByteArray> lines;
        {
            std::lock_guard locker(lock);
            QByteArray &buffer = kind == LineEvent::Kind::Stdout ? outBuffer : errBuffer;
            // Only the new bytes can hold a newline: a long line is not searched again with every chunk.
            const qsizetype searchFrom = buffer.size();
            buffer.append(chunk);
            extractLines(buffer, lines, searchFrom);
        }
        // Checking the lines' UTF-8 here keeps that work off the consumer's thread. The whole
        // chunk goes over as one batch: one wake-up of the consumer, not one per line.
        QList<LineEvent> batch;
        batch.reserve(lines.size());
        for (QByteArray &line : lines) {
            LineEvent event = LineEvent::line(kind, std::move(line));
            if (!event.utf8().isEmpty()) // also a line that was a byte-order mark alone
                batch.append(std::move(event));
        }
        events.push(std::move(batch));
    }

    void endOfStream(int status)
    {
        QByteArray out;
        QByteArray err;
        {
            std::lock_guard locker(lock);
            out.swap(outBuffer);
            err.swap(errBuffer);
        }
        QList<LineEvent> last;
        if (!out.isEmpty())
            last.append(LineEvent::stdoutLine(std::move(out)));
        if (!err.isEmpty())
            last.append(LineEvent::stderrLine(std::move(err)));
        last.append(LineEvent::exit(status));
        events.push(std::move(last));
        events.finish();
    }
};

LineProcess::LineProcess(QString program, QStringList arguments, QString workingDirectory,
                         QMap<QString, QString> environment, ProcessDelays delays)
    : m_program(std::move(program))
    , m_arguments(std::move(arguments))
    , m_workingDirectory(std::move(workingDirectory))
    , m_environment(std::move(environment))
    , m_delays(delays)
    , m_output(std::make_shared<Output>())
{
    m_output->events = m_events;
}

LineProcess::~LineProcess()
{
    closeInput();
}

Result<void, LaunchError> LineProcess::start()
{
    if (m_child)
        return LaunchError{m_program, EALREADY, QStringLiteral("already started")};
    const std::weak_ptr<Output> weakOutput = m_output;
    const auto readerFor = [weakOutput](LineEvent::Kind kind) {
        return [weakOutput, kind](QByteArrayView chunk) {
            if (auto output = weakOutput.lock())
                output->handleChunk(kind, chunk);
        };
    };
    auto piped = ChildProcess::spawnPiped(
        {m_program, m_arguments, m_workingDirectory, m_environment, -1, -1, -1, false, true}, readerFor(LineEvent::Kind::Stdout),
        readerFor(LineEvent::Kind::Stderr), m_delays.exitGraceMs, [weakOutput](int status) {
            if (auto output = weakOutput.lock())
                output->endOfStream(status);
        });
    if (!piped)
        return piped.error();
    m_child = piped->child;
    m_input = std::make_unique<PipeWriter>(piped->inputFd, maxPendingInputBytes);
    return {};
}

std::optional<qint32> LineProcess::pid() const
{
    if (!m_child)
        return std::nullopt;
    return m_child->pid();
}

void LineProcess::write(const QString &text)
{
    if (!m_child || !m_child->isRunning())
        return;
    QByteArray bytes = text.toUtf8();
    if (!bytes.endsWith('\n'))
        bytes.append('\n');
    m_input->write(std::move(bytes)); // a refusal (input closed or gone, bound reached) is not reported
}

void LineProcess::closeInput()
{
    if (m_input)
        m_input->close();
}

qsizetype LineProcess::pendingInputBytes() const
{
    return m_input ? m_input->pendingBytes() : 0;
}

void LineProcess::terminate()
{
    if (!m_child)
        return;
    // The whole session, not only the child: a wrapper's job-control groups (an agent, a preview
    // server) would outlive a signal to the wrapper alone, and must not outlive the run even
    // when the wrapper itself is already gone.
    // Finding the session's groups reads /proc, which is no work for the caller's thread (often
    // the GUI's). The callbacks hold the child itself, so they still work after this object is gone.
    BackgroundQueue::shared().after(0, [child = m_child] { child->signalSession(SIGTERM); });
    BackgroundQueue::shared().after(m_delays.terminateKillMs, [child = m_child] { child->signalSession(SIGKILL); });
}

} // namespace corvane

#pragma once

#include "process/AgentProcess.h"
#include "process/ChildProcess.h"
#include "process/PipeWriter.h"
#include "process/ProcessDelays.h"

#include <QByteArray>
#include <QMap>
#include <QStringList>

#include <memory>

namespace corvane {

// A line without a newline is given out whole once this many bytes are waiting.
inline constexpr qsizetype maxPendingLineBytes = 10 * 1024 * 1024;
// Input the child has not read yet may grow to this many bytes; a line beyond it is dropped.
inline constexpr qsizetype maxPendingInputBytes = 64 * 1024 * 1024;

// Takes every complete line (up to a newline byte) out of `buffer` and appends it to `lines`,
// as bytes. A carriage return before the newline stays in the line. When no newline is left and
// more than maxPendingLineBytes remain, the rest becomes one more line.
void extractLines(QByteArray &buffer, QList<QByteArray> &lines);
// The same when the first `searchFrom` bytes of `buffer` are known to hold no newline.
void extractLines(QByteArray &buffer, QList<QByteArray> &lines, qsizetype searchFrom);

// A long-lived child (an agent program, a command in a container) whose output arrives as a
// stream of lines and whose input is written line by line. The child leads a session of its
// own, which `terminate` ends whole.
class LineProcess final : public AgentProcess
{
public:
    // `program` is used as a path, not looked up on PATH; `environment` is the child's
    // complete environment. Nothing starts until `start`.
    LineProcess(QString program, QStringList arguments, QString workingDirectory,
                QMap<QString, QString> environment, ProcessDelays delays = {});
    ~LineProcess() override; // closes the input; the child keeps running

    Result<void, LaunchError> start();

    std::optional<qint32> pid() const override;
    LineEventStream events() const override { return m_events; }
    // Never waits for the child to read: what the pipe does not take at once is queued, up to
    // maxPendingInputBytes.
    void write(const QString &text) override;
    void closeInput() override;
    void terminate() override;

    // Written bytes the child has not taken yet.
    qsizetype pendingInputBytes() const;

private:
    struct Output;

    QString m_program;
    QStringList m_arguments;
    QString m_workingDirectory;
    QMap<QString, QString> m_environment;
    ProcessDelays m_delays;
    LineEventStream m_events;
    std::shared_ptr<Output> m_output;
    std::shared_ptr<ChildProcess> m_child;
    std::unique_ptr<PipeWriter> m_input;
};

} // namespace corvane

#pragma once

#include "process/AgentProcess.h"
#include "process/ChildProcess.h"
#include "process/ProcessDelays.h"

#include <QByteArray>
#include <QMap>
#include <QStringList>

#include <memory>
#include <mutex>

namespace corvane {

// A line without a newline is given out whole once this many bytes are waiting.
inline constexpr qsizetype maxPendingLineBytes = 10 * 1024 * 1024;

// Takes every complete line (up to a newline byte) out of `buffer` and appends it to `lines`,
// decoded as UTF-8 with U+FFFD for malformed sequences. A carriage return before the newline
// stays in the line. When no newline is left and more than maxPendingLineBytes remain, the
// rest becomes one more line.
void extractLines(QByteArray &buffer, QStringList &lines);

// A long-lived child (an agent program, a command in a container) whose output arrives as a
// stream of lines and whose input is written line by line.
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
    void write(const QString &text) override;
    void closeInput() override;
    void terminate() override;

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

    // The input's write end is closed only when no write is using it, so a concurrent
    // closeInput can never leave a write on a recycled descriptor.
    std::mutex m_inputLock;
    int m_inputFd = -1;
    int m_inputWriters = 0;
    bool m_inputClosing = false;
};

} // namespace corvane

#include "logging/LogFiles.h"

#include "logging/PrivateFiles.h"
#include "model/SanitizedKey.h"
#include "platform/Paths.h"
#include "process/SerialQueue.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

#include <unistd.h>

namespace corvane {

namespace {

SerialQueue &logFileQueue()
{
    // Lives as long as the process, so lines queued at exit are not cut off by its destruction.
    static SerialQueue *queue = new SerialQueue;
    return *queue;
}

} // namespace

QString projectLogURL(const QString &projectName)
{
    return Paths::logsRoot() + QLatin1Char('/') + sanitizedKey(projectName) + QStringLiteral(".log");
}

QString agentLogURL(const QString &projectName, const QString &issueIdentifier)
{
    return Paths::logsRoot() + QLatin1Char('/') + sanitizedKey(projectName) + QLatin1Char('/')
           + sanitizedKey(issueIdentifier) + QStringLiteral("/latest.log");
}

void enqueueLogLine(const QString &line, const QString &file)
{
    logFileQueue().enqueue([line, file] { appendLogLine(line, file); });
}

void appendLogLine(const QString &line, const QString &file)
{
    makePrivateDirectories(QFileInfo(file).path());
    QByteArray bytes = line.toUtf8();
    if (!bytes.endsWith('\n'))
        bytes.append('\n');
    appendToPrivateFile(file, bytes);
}

void enqueueAgentLogRotation(const QString &latestLog)
{
    logFileQueue().enqueue([latestLog] { rotateAgentLog(latestLog); });
}

void rotateAgentLog(const QString &latestLog)
{
    const QString previous = QFileInfo(latestLog).path() + QStringLiteral("/previous.log");
    const QByteArray previousName = QFile::encodeName(previous);
    const QByteArray latestName = QFile::encodeName(latestLog);
    ::unlink(previousName.constData());
    std::rename(latestName.constData(), previousName.constData());
}

void waitForLogFileQueue()
{
    logFileQueue().waitUntilDrained();
}

} // namespace corvane

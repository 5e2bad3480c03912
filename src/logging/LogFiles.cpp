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
    appendLogData(line.toUtf8(), file);
}

void enqueueLogData(QByteArray utf8, const QString &file)
{
    logFileQueue().enqueue([utf8 = std::move(utf8), file] { appendLogData(utf8, file); });
}

void appendLogData(QByteArray utf8, const QString &file)
{
    makePrivateDirectories(QFileInfo(file).path());
    if (!utf8.endsWith('\n'))
        utf8.append('\n');
    appendToPrivateFile(file, utf8);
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

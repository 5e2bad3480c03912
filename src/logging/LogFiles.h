#pragma once

#include <QByteArray>
#include <QString>

namespace corvane {

// Where log files lie, under the logs root (Paths::logsRoot()). All paths are plain file paths.

// The project's own log: "<sanitised project name>.log" in the logs root.
QString projectLogURL(const QString &projectName);
// The agent log of an issue's current attempt: "<project key>/<issue key>/latest.log";
// the attempt before it is "previous.log" beside it.
QString agentLogURL(const QString &projectName, const QString &issueIdentifier);

// Schedules `appendLogLine` on the one serial log-file queue and returns at once.
void enqueueLogLine(const QString &line, const QString &file);
// Appends the line (plus a line feed unless it ends with one) to `file`, creating the file
// (mode 0600) and its folders (mode 0700) as needed. Failures pass in silence.
void appendLogLine(const QString &line, const QString &file);
// The same for text already in UTF-8, such as a burst of an agent's output lines.
void enqueueLogData(QByteArray utf8, const QString &file);
void appendLogData(QByteArray utf8, const QString &file);

// Schedules `rotateAgentLog` on the log-file queue and returns at once.
void enqueueAgentLogRotation(const QString &latestLog);
// "previous.log" is removed and "latest.log" becomes "previous.log". Failures (no file to
// remove or to move) pass in silence.
void rotateAgentLog(const QString &latestLog);

// Blocks until every log write and rotation scheduled so far has run (tests, shutdown).
void waitForLogFileQueue();

} // namespace corvane

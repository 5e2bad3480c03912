#pragma once

#include "process/ShellResult.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace corvane {

class LoginEnvironment;

// The labels every Docker object of the application carries, and the optional ones.
namespace DockerLabel {
inline const QString managed = QStringLiteral("com.corvane.managed");
inline const QString instance = QStringLiteral("com.corvane.instance");
inline const QString project = QStringLiteral("com.corvane.project");
inline const QString issue = QStringLiteral("com.corvane.issue");
inline const QString role = QStringLiteral("com.corvane.role");
inline const QString service = QStringLiteral("com.corvane.service");
inline const QString egress = QStringLiteral("com.corvane.egress");
inline const QString check = QStringLiteral("com.corvane.check");
} // namespace DockerLabel

// Runs one command line that starts with the word "docker" through the shell, on the login
// shell's PATH (process/LoginShell.h); data-derived words must come quoted already.
QCoro::Task<ShellResult> runDockerLine(QString line, qint64 timeoutMs);

// The docker program for callers that start it without a shell: the one on the PATH of a child
// given `login`, else the usual install places (/usr/local/bin, then Debian's /usr/bin); the first
// of those when none exists, so that the start fails with the program's name in the reason.
QString dockerProgramPath(const LoginEnvironment &login);

// A failed docker command: a non-zero exit or a time-out.
inline bool dockerFailed(const ShellResult &result)
{
    return result.exitCode != 0 || result.timedOut;
}

// The text of a result for messages: standard error trimmed, else standard output trimmed,
// at most its last 600 characters.
QString dockerErrorText(const ShellResult &result);

} // namespace corvane

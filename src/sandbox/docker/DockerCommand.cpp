/*
 * Runs docker command lines through the shell, finds the program for callers that start it
 * directly, and cuts a result's output down to a message.
 */
#include "sandbox/docker/DockerCommand.h"

#include "process/ChildEnvironment.h"
#include "process/LoginShell.h"

#include <QFileInfo>

namespace corvane {

QCoro::Task<ShellResult> runDockerLine(QString line, qint64 timeoutMs)
{
    auto shell = runShellLine(std::move(line), std::nullopt, std::nullopt, timeoutMs);
    co_return co_await shell;
}

QString dockerProgramPath(const LoginEnvironment &login)
{
    if (const std::optional<QString> found = findExecutable(QStringLiteral("docker"), childEnvironment(login)))
        return *found;
    const QStringList fallbacks{QStringLiteral("/usr/local/bin/docker"), QStringLiteral("/usr/bin/docker")};
    for (const QString &path : fallbacks) {
        const QFileInfo info(path);
        // A folder or a file without execute permission at that path is passed over.
        if (info.isFile() && info.isExecutable())
            return path;
    }
    return fallbacks.first();
}

QString dockerErrorText(const ShellResult &result)
{
    QString text = result.stderr.trimmed();
    if (text.isEmpty())
        text = result.stdout.trimmed();
    // The end is kept, so of 700 characters the first 100 are dropped.
    return text.size() > 600 ? text.right(600) : text;
}

} // namespace corvane

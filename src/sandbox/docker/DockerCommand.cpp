#include "sandbox/docker/DockerCommand.h"

#include "agent/ShellQuote.h"
#include "process/ChildEnvironment.h"
#include "process/Run.h"

#include <QFileInfo>

namespace corvane {

QCoro::Task<ShellResult> runDockerLine(QString line, qint64 timeoutMs)
{
    const QStringList arguments{QStringLiteral("-lc"), loginShellLine(line)};
    auto shell = run(QStringLiteral("/bin/bash"), arguments, std::nullopt, std::nullopt, std::nullopt, timeoutMs);
    co_return co_await shell;
}

QString loginShellLine(const QString &line)
{
    // A login shell re-reads the system profile, which may reset PATH; the child PATH (with
    // the application's tool folders) is what finds docker.
    const QString path = childEnvironment().value(QStringLiteral("PATH"));
    return QStringLiteral("export PATH=") + shellQuote(path) + QStringLiteral("; ") + line;
}

QString dockerProgramPath()
{
    if (const std::optional<QString> found = findExecutable(QStringLiteral("docker")))
        return *found;
    const QStringList fallbacks{QStringLiteral("/usr/local/bin/docker"), QStringLiteral("/usr/bin/docker")};
    for (const QString &path : fallbacks) {
        const QFileInfo info(path);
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
    return text.size() > 600 ? text.right(600) : text;
}

} // namespace corvane

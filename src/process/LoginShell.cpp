#include "process/LoginShell.h"

#include "process/ChildEnvironment.h"
#include "process/LoginShellPath.h"
#include "process/Run.h"

namespace corvane {

QStringList shellArguments(const QString &line)
{
    return {QStringLiteral("-c"), line};
}

QCoro::Task<ShellResult> runShellLine(QString line, std::optional<QString> cwd,
                                      std::optional<QMap<QString, QString>> environment, qint64 timeoutMs)
{
    if (!environment) {
        const LoginEnvironment login = co_await loginEnvironment();
        environment = childEnvironment(login);
    }
    auto shell = run(QStringLiteral("/bin/bash"), shellArguments(line), std::move(cwd), std::move(environment),
                     std::nullopt, timeoutMs);
    co_return co_await shell;
}

QString loginShellLine(const QString &line, const QMap<QString, QString> &environment)
{
    const auto path = environment.constFind(QStringLiteral("PATH"));
    if (path == environment.cend())
        return line;
    QString quoted = path.value();
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    // The profile's PATH follows the application's: a program that only the user's profile puts
    // on PATH (gh in a folder of its own, say) is still found. On a line of its own, so a script
    // that follows keeps its lines as they are.
    return QStringLiteral("export PATH='") + quoted + QStringLiteral("'\"${PATH:+:$PATH}\"\n") + line;
}

QCoro::Task<ShellResult> runLoginShell(QString line, std::optional<QString> cwd, QMap<QString, QString> environment,
                                       qint64 timeoutMs)
{
    const QString script = loginShellLine(line, environment);
    auto shell = run(QStringLiteral("/bin/bash"), {QStringLiteral("-lc"), script}, std::move(cwd), std::move(environment),
                     std::nullopt, timeoutMs);
    co_return co_await shell;
}

} // namespace corvane

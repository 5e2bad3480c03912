/*
 * Holds the one shared set of subsystem hooks and the default lookup of the host user's git
 * identity, which asks git through the shell.
 */
#include "orchestrator/OrchestratorSubsystems.h"

#include "process/LoginShell.h"

namespace corvane {

OrchestratorSubsystems &OrchestratorSubsystems::shared()
{
    static OrchestratorSubsystems subsystems;
    return subsystems;
}

namespace {

// The key goes into the shell line unquoted, so callers pass fixed names. A key that is not set
// makes git exit with an error, which gives an empty string like a timeout does.
QCoro::Task<QString> gitConfigValue(QString key)
{
    auto task = runShellLine(QStringLiteral("git config --global ") + key, std::nullopt, std::nullopt, 5000);
    const ShellResult result = co_await task;
    if (result.exitCode != 0 || result.timedOut)
        co_return QString();
    co_return result.stdout.trimmed();
}

} // namespace

QCoro::Task<QMap<QString, QString>> OrchestratorSubsystems::defaultHostGitIdentity()
{
    auto nameTask = gitConfigValue(QStringLiteral("user.name"));
    QString name = co_await nameTask;
    auto emailTask = gitConfigValue(QStringLiteral("user.email"));
    QString email = co_await emailTask;
    // Name and email fall back separately, so one that is set is kept.
    if (name.isEmpty())
        name = QStringLiteral("Plindor");
    if (email.isEmpty())
        email = QStringLiteral("plindor@plindor.invalid");
    co_return QMap<QString, QString>{
        {QStringLiteral("GIT_AUTHOR_NAME"), name},
        {QStringLiteral("GIT_COMMITTER_NAME"), name},
        {QStringLiteral("GIT_AUTHOR_EMAIL"), email},
        {QStringLiteral("GIT_COMMITTER_EMAIL"), email},
    };
}

} // namespace corvane

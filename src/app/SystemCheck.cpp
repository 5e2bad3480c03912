#include "app/SystemCheck.h"

#include "process/ChildEnvironment.h"
#include "process/LoginShellPath.h"

#include "process/Run.h"

#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace corvane {

namespace {

// The command as a launch would find it: on the child environment's PATH, the login shell's
// folders included as they were just read. The profile is not run once more for each probe: a
// slow one would make the check say otherwise than the launches (a program "missing" because its
// probe ran out of time, or found where no launch looks).
QCoro::Task<ShellResult> searchedShell(QString commandLine, qint64 timeoutMs)
{
    const LoginEnvironment login = co_await loginEnvironment();
    auto task = run(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), commandLine}, std::nullopt, childEnvironment(login),
                    std::nullopt, timeoutMs);
    co_return co_await task;
}

// The folders of `path` that exist on this machine, in its order: the ones a hint names. PATH
// carries folders of other systems too, which would only send the user looking in vain.
QStringList existingFolders(const QString &path)
{
    QStringList folders;
    for (const QString &folder : path.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (!folders.contains(folder) && QFileInfo(folder).isDir())
            folders.append(folder);
    }
    return folders;
}

// The shell's answer for a command it could not find.
constexpr qint32 CommandNotFound = 127;

SystemCheck::Item commandRow(const ShellResult &result, SystemCheck::Item row, const QString &hint,
                             const QStringList &searchedFolders, bool firstLineOnly = false)
{
    row.ok = result.exitCode == 0 && !result.timedOut;
    if (!row.ok) {
        row.detail = hint;
        // Where it looked, so a program that is installed somewhere else can be told apart.
        if (result.exitCode == CommandNotFound && !result.timedOut && !searchedFolders.isEmpty())
            row.detail += QStringLiteral(" \u2014 not found in ") + searchedFolders.join(QStringLiteral(", "));
        return row;
    }
    QString output = result.stdout;
    if (firstLineOnly)
        output = output.section(QLatin1Char('\n'), 0, 0);
    row.detail = output.trimmed();
    return row;
}

} // namespace

SystemCheck::Item SystemCheck::loginProfileRow()
{
    return {QStringLiteral("login_profile"), QStringLiteral("Login profile"),
            QStringLiteral("Reading your login profile (~/.bash_profile, ~/.profile) took over %1 s and was stopped: "
                           "what it sets up (folders on PATH, keys, DOCKER_HOST, a proxy) is missing from these "
                           "checks and from runs. Make it faster, then check again.")
                .arg(LoginShellPathTimeoutMs / 1000),
            false, false, QStringLiteral("clock.badge.exclamationmark")};
}

SystemCheck::SystemCheck(QObject *parent)
    : SystemCheck(Probes{}, parent)
{}

SystemCheck::SystemCheck(Probes probes, QObject *parent)
    : QObject(parent)
    , m_probes(std::move(probes))
{
    if (!m_probes.shell) {
        m_probes.shell = searchedShell;
        m_searchesChildPath = true;
    }
    if (!m_probes.docker)
        m_probes.docker = fetchDockerInfo;
}

QString SystemCheck::gitHint()
{
#ifdef Q_OS_MACOS
    return QStringLiteral("Install Xcode Command Line Tools");
#else
    return QStringLiteral("Install git with your package manager (for example: sudo apt install git)");
#endif
}

void SystemCheck::setChecking(bool checking)
{
    if (m_checking == checking)
        return;
    m_checking = checking;
    Q_EMIT checkingChanged();
}

QCoro::Task<> SystemCheck::run()
{
    QPointer<SystemCheck> self(this);
    // A check started later supersedes this one: its results are dropped when they come in, and
    // the indicator stays on until the last running check has answered.
    const quint64 generation = ++m_generation;
    ++m_runningChecks;
    setChecking(true);
    Probes probes = m_probes;
    if (m_searchesChildPath) {
        // Each check asks the login shell again (a profile changed since the start counts), and
        // the answer is the one every lookup and launch takes from then on.
        co_await readLoginShellPathAgain(probes.loginShellTimeoutMs);
        if (!self)
            co_return;
        // What it has just read is what is known now.
        probes.searchPath = childEnvironment(LoginEnvironment::knownNow()).value(QStringLiteral("PATH"));
    }
    // Which folders exist is asked off this thread: a folder on a hung network mount would
    // otherwise freeze the window.
    QFuture<QStringList> existing = QtConcurrent::run([path = probes.searchPath] { return existingFolders(path); });
    // Tasks start at once: the five probes run side by side.
    auto claude = probes.shell(QStringLiteral("claude --version"), probes.agentTimeoutMs);
    auto codex = probes.shell(QStringLiteral("codex --version"), probes.agentTimeoutMs);
    auto git = probes.shell(QStringLiteral("git --version"), probes.toolTimeoutMs);
    auto gh = probes.shell(QStringLiteral("gh --version"), probes.toolTimeoutMs);
    auto docker = probes.docker();
    const ShellResult claudeResult = co_await claude;
    const ShellResult codexResult = co_await codex;
    const ShellResult gitResult = co_await git;
    const ShellResult ghResult = co_await gh;
    const DockerInfo dockerInfo = co_await docker;
    const QStringList searched = co_await existing;
    if (!self)
        co_return;
    --m_runningChecks;
    if (generation != m_generation) {
        setChecking(m_runningChecks > 0);
        co_return;
    }

    Item dockerRow{QStringLiteral("docker"), QStringLiteral("Docker"), {}, dockerInfo.available, true,
                   QStringLiteral("shippingbox.fill")};
    if (dockerInfo.available)
        dockerRow.detail = QStringLiteral("Engine %1 · %2 CPUs")
                               .arg(dockerInfo.serverVersion.value_or(QString()))
                               .arg(dockerInfo.cpus.value_or(0));
    else
        dockerRow.detail = dockerInfo.error.value_or(QStringLiteral("Not running"));

    m_items = {
        commandRow(claudeResult, {QStringLiteral("claude"), QStringLiteral("Claude Code"), {}, false, false, QStringLiteral("sparkle")},
                   QStringLiteral("Install: npm i -g @anthropic-ai/claude-code"), searched),
        dockerRow,
        commandRow(gitResult, {QStringLiteral("git"), QStringLiteral("Git"), {}, false, false, QStringLiteral("arrow.triangle.branch")},
                   gitHint(), searched),
        commandRow(codexResult, {QStringLiteral("codex"), QStringLiteral("Codex CLI"), {}, false, true, QStringLiteral("curlybraces")},
                   QStringLiteral("Optional — for runner.kind: codex"), searched),
        commandRow(ghResult,
                   {QStringLiteral("gh"), QStringLiteral("GitHub CLI"), {}, false, true,
                    QStringLiteral("chevron.left.forwardslash.chevron.right")},
                   QStringLiteral("Optional — for GitHub tracker / PRs"), searched, true),
    };
    // A profile that took longer than the read's limit added nothing: the rows above and every run
    // go without what it sets up, which the user would otherwise only see as a program "missing"
    // or a run that is not logged in.
    if (m_searchesChildPath && loginShellReadTimedOut())
        m_items.prepend(loginProfileRow());
    Q_EMIT itemsChanged();
    setChecking(m_runningChecks > 0);
}

} // namespace corvane

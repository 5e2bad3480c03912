#include "sandbox/docker/ContainerCleanup.h"

#include "agent/ShellQuote.h"
#include "git/DataDirectory.h"
#include "process/ChildEnvironment.h"
#include "process/LoginShellPath.h"
#include "process/Run.h"
#include "sandbox/docker/DockerCommand.h"
#include "sandbox/docker/EgressProxy.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <algorithm>

#include <csignal>
#include <unistd.h>

namespace corvane {

namespace {

QStringList listedNames(const QString &output)
{
    QStringList names;
    for (const QString &line : output.split(u'\n')) {
        const QString name = line.trimmed();
        if (!name.isEmpty())
            names << name;
    }
    return names;
}

// The filters that pick out this instance's managed containers, and those given.
QStringList instanceFilters(const QStringList &more)
{
    QStringList arguments;
    for (const QString &filter : QStringList{DockerLabel::managed + QStringLiteral("=true"), DockerLabel::instance + u'=' + instanceID()} + more)
        arguments << QStringLiteral("--filter") << QStringLiteral("label=") + filter;
    return arguments;
}

// Those of the names docker says it removed: docker rm prints each name it removed and names
// the others on standard error, so a container it could not remove is not reported as gone.
QCoro::Task<QStringList> removeNamed(QString docker, QStringList names, CancellationToken cut)
{
    auto removalRun = run(docker, QStringList{QStringLiteral("rm"), QStringLiteral("-f")} + names, std::nullopt, std::nullopt,
                          std::nullopt, 60000, {}, cut);
    const ShellResult removal = co_await removalRun;
    if (removal.timedOut)
        co_return QStringList{};
    const QStringList confirmed = listedNames(removal.stdout);
    QStringList removed;
    for (const QString &name : std::as_const(names)) {
        if (confirmed.contains(name))
            removed << name;
    }
    co_return removed;
}

} // namespace

QCoro::Task<QStringList> removeLeftoverContainers(QStringList roles, CancellationToken cut)
{
    // Asked at the start, while the login shell's folders may still be read: awaited here, the
    // lookup below does not hold up the window for as long as the profile takes.
    const LoginEnvironment login = co_await loginEnvironment();
    const QString docker = dockerProgramPath(login);
    QStringList removed;
    for (const QString &role : roles) {
        if (cut.isCancelled())
            break;
        const QStringList arguments = QStringList{QStringLiteral("ps"), QStringLiteral("-a"), QStringLiteral("--format"), QStringLiteral("{{.Names}}")}
            + instanceFilters({DockerLabel::role + u'=' + role});
        auto listingRun = run(docker, arguments, std::nullopt, std::nullopt, std::nullopt, 15000, {}, cut);
        const ShellResult listing = co_await listingRun;
        if (dockerFailed(listing))
            continue;
        const QStringList names = listedNames(listing.stdout);
        if (names.isEmpty())
            continue;
        auto removal = removeNamed(docker, names, cut);
        removed += co_await removal;
    }
    co_return removed;
}

QCoro::Task<QList<LeftoverAgent>> removeLeftoverAgentContainers(CancellationToken cut)
{
    const LoginEnvironment login = co_await loginEnvironment();
    const QString docker = dockerProgramPath(login);
    // An agent's container carries the issue it works on and no role; every other container of
    // the instance has a role.
    const QStringList arguments = QStringList{QStringLiteral("ps"), QStringLiteral("-a"), QStringLiteral("--format"),
                                              QStringLiteral("{{.Names}}\t{{.Label \"%1\"}}\t{{.Label \"%2\"}}\t{{.Label \"%3\"}}")
                                                  .arg(DockerLabel::role, DockerLabel::project, DockerLabel::issue)}
        + instanceFilters({DockerLabel::issue});
    auto listingRun = run(docker, arguments, std::nullopt, std::nullopt, std::nullopt, 15000, {}, cut);
    const ShellResult listing = co_await listingRun;
    if (dockerFailed(listing))
        co_return QList<LeftoverAgent>{};
    QList<LeftoverAgent> found;
    QStringList names;
    for (const QString &line : listing.stdout.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u'\t');
        // A project's name is the user's and may hold a tab: it is whatever stands between.
        if (fields.size() < 4 || fields.first().trimmed().isEmpty() || !fields[1].trimmed().isEmpty())
            continue;
        found.append(LeftoverAgent{fields.first().trimmed(), fields.mid(2, fields.size() - 3).join(u'\t'), fields.last().trimmed()});
        names << found.last().container;
    }
    if (names.isEmpty())
        co_return QList<LeftoverAgent>{};
    auto removal = removeNamed(docker, names, cut);
    const QStringList confirmed = co_await removal;
    QList<LeftoverAgent> removed;
    for (const LeftoverAgent &agent : std::as_const(found)) {
        if (confirmed.contains(agent.container))
            removed.append(agent);
    }
    co_return removed;
}

QString terminalCleanupScript(const QString &dockerPath)
{
    const QString d = shellQuote(dockerPath);
    return QStringLiteral("ids=$(") + d + QStringLiteral(" ps -aq --filter label=") + DockerLabel::managed
        + QStringLiteral("=true ") + QStringLiteral("--filter label=") + DockerLabel::instance + u'=' + instanceID()
        + QStringLiteral(" --filter label=com.corvane.role=terminal 2>/dev/null); ") + QStringLiteral("[ -z \"$ids\" ] || ") + d
        + QStringLiteral(" rm -f $ids >/dev/null 2>&1");
}

BoundedRun runBounded(const QString &program, const QStringList &arguments, double limitSeconds)
{
    BoundedRun result;
    QProcess process;
    // A quit waits for no profile: what the login shell has told so far is what there is.
    process.setProcessEnvironment(toProcessEnvironment(childEnvironment(LoginEnvironment::knownNow())));
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    // A group of its own, so that giving up ends whatever it started as well.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.start(program, arguments);
    if (!process.waitForStarted(1000))
        return result;
    const QDeadlineTimer deadline(qint64(std::max(0.0, limitSeconds) * 1000));
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        if (process.waitForFinished(50))
            break;
    }
    result.finished = process.state() == QProcess::NotRunning;
    if (!result.finished) {
        ::kill(-pid_t(process.processId()), SIGKILL);
        process.waitForFinished(1000);
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

namespace {

// Runs `script` with /bin/sh, waiting at most `limitSeconds`; blocks the calling thread.
void runBoundedScript(const QString &script, double limitSeconds)
{
    runBounded(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, limitSeconds);
}

} // namespace

void removeTerminalContainers(double limitSeconds)
{
    runBoundedScript(terminalCleanupScript(dockerProgramPath(LoginEnvironment::knownNow())), limitSeconds);
}

QString networkCleanupScript(const QString &dockerPath, const QStringList &networks)
{
    const QString d = shellQuote(dockerPath);
    QStringList quoted;
    for (const QString &network : networks)
        quoted << shellQuote(network);
    return QStringLiteral("for n in ") + quoted.join(u' ') + QStringLiteral("; do for c in $(") + d
        + QStringLiteral(" network inspect -f '{{range .Containers}}{{.Name}} {{end}}' \"$n\" 2>/dev/null); do ") + d
        + QStringLiteral(" network disconnect -f \"$n\" \"$c\" >/dev/null 2>&1; done; ") + d
        + QStringLiteral(" network rm \"$n\" >/dev/null 2>&1; done");
}

void removeNetworks(const QStringList &networks, double limitSeconds)
{
    if (networks.isEmpty())
        return;
    runBoundedScript(networkCleanupScript(dockerProgramPath(LoginEnvironment::knownNow()), networks), limitSeconds);
}

QMap<QString, QStringList> refusedHostsNow(const QList<SandboxAttachment> &sandboxes, double limitSeconds)
{
    QMap<QString, QStringList> refused;
    if (sandboxes.isEmpty())
        return refused;
    QDateTime since = sandboxes.first().startedAt;
    for (const SandboxAttachment &sandbox : sandboxes)
        since = std::min(since, sandbox.startedAt);
    const BoundedRun logs =
        runBounded(dockerProgramPath(LoginEnvironment::knownNow()), EgressProxy::shared().logSinceArguments(since), limitSeconds);
    const QString text = QString::fromUtf8(logs.out) + u'\n' + QString::fromUtf8(logs.err);
    for (const SandboxAttachment &sandbox : sandboxes) {
        const QStringList hosts = EgressProxy::deniedHosts(text, sandbox.ip);
        if (!hosts.isEmpty())
            refused.insert(sandbox.ip, hosts);
    }
    return refused;
}

} // namespace corvane

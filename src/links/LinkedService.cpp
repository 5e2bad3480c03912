/*
 * Runs a linked project's service in a Docker container beside a worker run. Starting takes a
 * snapshot, copies it to a private folder, joins the run's egress group, launches the container
 * and probes it until it answers, exits or runs out of time. A failed step undoes the earlier
 * ones, but a service that merely isn't ready is still returned. The caller must await stop() for
 * each service it gets, since that gives back the container, address and folder.
 */
#include "links/LinkedService.h"

#include "git/DataDirectory.h"
#include "git/GitDelivery.h"
#include "model/SanitizedKey.h"
#include "orchestrator/Orchestrator.h"
#include "platform/Clock.h"
#include "process/ChildEnvironment.h"
#include "process/ChildProcess.h"
#include "process/LoginShellPath.h"
#include "process/Run.h"
#include "sandbox/docker/AgentContainer.h"
#include "sandbox/docker/DockerCommand.h"
#include "sandbox/docker/EgressProxy.h"
#include "workflow/GitSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>

#include <algorithm>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

void logTo(const QPointer<Orchestrator> &owner, LogLevel level, const QString &line)
{
    Orchestrator::postOrchestratorLog(level, line, owner);
}

} // namespace

LinkedService::LinkedService() = default;

LinkedService::~LinkedService()
{
    // Covers only the log follower, as a destructor can't await the rest. Container, address and
    // folder are given back by stop(), which has to run first.
    if (logs)
        logs->sendSignal(SIGKILL, true);
}

QString LinkedService::containerSuffix(const QString &serviceName)
{
    // Docker takes [a-zA-Z0-9_.-] after the first character; the link settings allow letters of
    // any script. The sanitised key maps anything else away and keeps distinct names apart.
    return sanitizedKey(serviceName.toLower()).toLower();
}

QString LinkedService::runsRoot()
{
    return dataDirectory() + QStringLiteral("/link-runs");
}

void LinkedService::removeLeftoverRunFolders()
{
    // Removes the folders of all projects together, including any that a running container has
    // mounted, so it belongs before the first start.
    QDir(runsRoot()).removeRecursively();
}

// Keeps a name when the service may have it and the environment holds it, even with an empty
// value. With passEnv B, A, A, C, a withheld C and all three set, the result is A, B. The two
// calls in start() need the same input, so that docker's arguments and its environment agree.
QStringList LinkedService::passedNames(const QStringList &passEnv, const QMap<QString, QString> &environment,
                                       const QSet<QString> &withheldNames)
{
    const QStringList &reserved = reservedCredentialNames();
    const QSet<QString> &hostOnly = hostOnlyTokenNames();
    QStringList names;
    for (const QString &name : passEnv) {
        if (reserved.contains(name) || hostOnly.contains(name) || withheldNames.contains(name) || names.contains(name))
            continue;
        if (environment.contains(name))
            names.append(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

QCoro::Task<Result<std::shared_ptr<LinkedService>, LinkError>> LinkedService::start(StartInputs inputs)
{
    const LinkPlan::SidecarSpec &spec = inputs.spec;
    const ServiceConfig &linkedConfig = spec.linked.config;
    const QString serviceName = spec.link.name;
    const QString linkedName = spec.linked.project.name;
    Clock &clock = inputs.clock ? *inputs.clock : Clock::system();

    auto exporting = LinkSnapshots::exportSnapshot(spec.linked.project.repoPath, linkedName, spec.ref);
    const Result<LinkSnapshots::Snapshot, LinkError> snapshot = co_await exporting;
    if (!snapshot)
        co_return snapshot.error();

    const QString parent = runsRoot() + u'/' + sanitizedKey(inputs.projectName);
    const QString runDir = parent + u'/' + inputs.issueKey + u'-' + serviceName;
    const auto dropRunDir = [runDir] { QDir(runDir).removeRecursively(); };
    // The target must not exist: `cp -R` into an existing folder would put the snapshot one level
    // down, and /workspace would lack the code at its root. So the old copy goes and only the
    // parent is made.
    dropRunDir();
    if (!QDir().mkpath(parent))
        co_return LinkError{QStringLiteral("couldn't create ") + parent};
    // Walks upwards and makes each level owner-only: `link-runs/<key>`, then `link-runs`. The next
    // one up is the data directory, which doesn't start with runsRoot(), so the loop ends before
    // touching it.
    for (QString folder = parent; folder.startsWith(runsRoot()) && folder != dataDirectory(); folder = QFileInfo(folder).path())
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The service gets a copy because its container can write to /workspace, while the snapshot is
    // shared by every run on that commit.
    auto copying = run(QStringLiteral("/bin/cp"), {QStringLiteral("-R"), snapshot.value().dir, runDir}, std::nullopt, std::nullopt,
                       std::nullopt, 300000);
    const ShellResult copied = co_await copying;
    if (copied.exitCode != 0 || copied.timedOut) {
        dropRunDir();
        co_return LinkError{QStringLiteral("couldn't prepare ") + linkedName + QStringLiteral(": ") + failureDetail(copied)};
    }

    const QStringList allow = effectiveAllowlist(linkedConfig.sandbox.network, inputs.defaultAllow, {});
    // The NUL keeps the pair unambiguous: with a slash, "a/b" and "c" would give the same key as
    // "a" and "b/c".
    const QString groupKey = inputs.projectName + QChar(0) + inputs.issueKey;
    const QString label = inputs.projectName + u'/' + inputs.issueKey + QStringLiteral("/service-") + serviceName;
    auto attaching = EgressProxy::shared().attach(groupKey, label, allow, false, std::nullopt);
    const Result<SandboxAttachment, DockerError> attached = co_await attaching;
    if (!attached) {
        dropRunDir();
        co_return LinkError{attached.error().message};
    }

    auto service = std::make_shared<LinkedService>();
    service->spec = spec;
    service->attachment = attached.value();
    service->container = containerName(inputs.projectName, inputs.issueKey) + QStringLiteral("-svc-") + containerSuffix(serviceName);
    service->url = QStringLiteral("http://") + service->attachment.ip + u':' + QString::number(spec.port);
    service->sha = snapshot.value().sha;
    service->runDir = runDir;

    const PreviewSettings &preview = linkedConfig.preview;
    // Setup "npm ci" and command "npm start" become `npm ci && exec npm start`: the command takes
    // the shell's place, and a failed setup ends the container without starting it. With no
    // command set, `true` exits at once.
    QString shellCommand = QStringLiteral("exec ") + preview.command.value_or(QStringLiteral("true"));
    if (preview.setup)
        shellCommand = *preview.setup + QStringLiteral(" && ") + shellCommand;
    QStringList arguments{QStringLiteral("run"), QStringLiteral("-d"), QStringLiteral("--rm"), QStringLiteral("--init"),
                          QStringLiteral("--name"), service->container,
                          QStringLiteral("--label"), DockerLabel::managed + QStringLiteral("=true"),
                          QStringLiteral("--label"), DockerLabel::role + QStringLiteral("=service"),
                          QStringLiteral("--label"), DockerLabel::instance + u'=' + instanceID(),
                          QStringLiteral("--label"), DockerLabel::project + u'=' + inputs.projectName,
                          QStringLiteral("--label"), DockerLabel::service + u'=' + linkedName,
                          QStringLiteral("-v"), runDir + QStringLiteral(":/workspace"), QStringLiteral("-w"), QStringLiteral("/workspace"),
                          QStringLiteral("-e"), QStringLiteral("HOST=0.0.0.0"), QStringLiteral("-e"), QStringLiteral("PORT=") + QString::number(spec.port)};
    arguments += sandboxRunArguments(linkedConfig, &service->attachment, false);
    for (const QString &name : passedNames(linkedConfig.docker.passEnv, inputs.environment, inputs.withheldNames))
        arguments << QStringLiteral("-e") << name;
    arguments << linkedConfig.docker.image << QStringLiteral("bash") << QStringLiteral("-lc") << shellCommand;

    const LoginEnvironment login = co_await loginEnvironment();
    const QString docker = dockerProgramPath(login);
    // Docker refuses a name that is in use, so a container left under this one has to go before
    // the start.
    auto cleaning = run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), staleContainerCleanup(service->container, docker)},
                        std::nullopt, std::nullopt, std::nullopt, 60000);
    co_await cleaning;
    // Only the names passed go to docker; it reads their values from its own environment.
    QMap<QString, QString> childOverrides;
    for (const QString &name : passedNames(linkedConfig.docker.passEnv, inputs.environment, inputs.withheldNames))
        childOverrides.insert(name, inputs.environment.value(name));
    auto starting = run(docker, arguments, std::nullopt, childEnvironment(login, childOverrides), std::nullopt, 120000);
    const ShellResult startedRun = co_await starting;
    if (startedRun.exitCode != 0 || startedRun.timedOut) {
        auto releasing = EgressProxy::shared().release(service->attachment);
        co_await releasing;
        dropRunDir();
        co_return LinkError{QStringLiteral("couldn't start ") + linkedName + QStringLiteral(": ") + failureDetail(startedRun)};
    }
    // With `--rm` Docker deletes the log together with an exited container, so following begins
    // before the first probe.
    service->followLogs(inputs.logFile, login);
    logTo(inputs.owner, LogLevel::Info, QStringLiteral("action=link_service outcome=starting service=") + serviceName
                                            + QStringLiteral(" project=") + linkedName + QStringLiteral(" sha=") + service->sha.left(10));

    // Loopback, because the probe runs inside the container. `ready` is appended straight after
    // the port, so it has to begin with a slash: 3000 and "/health" end the URL in ":3000/health".
    const QString readyURL = QStringLiteral("http://127.0.0.1:") + QString::number(spec.port) + preview.ready;
    const QDateTime deadline = clock.wallNow().addSecs(preview.readyTimeoutSeconds);
    while (clock.wallNow() < deadline) {
        // `-f` makes curl exit non-zero on a status of 400 or above, so an error page doesn't
        // count as ready; `--noproxy *` keeps proxy variables from diverting the loopback request.
        auto probing = run(docker, {QStringLiteral("exec"), service->container, QStringLiteral("curl"), QStringLiteral("-fsS"),
                                    QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("--noproxy"), QStringLiteral("*"),
                                    QStringLiteral("--max-time"), QStringLiteral("2"), readyURL},
                           std::nullopt, std::nullopt, std::nullopt, 10000);
        const ShellResult probe = co_await probing;
        if (probe.exitCode == 0 && !probe.timedOut) {
            service->started = true;
            break;
        }
        // Ends the wait early once the container has exited: `--rm` removes it, inspect then
        // prints no "true", and the rest of the timeout isn't spent.
        auto inspecting = run(docker, {QStringLiteral("inspect"), QStringLiteral("-f"), QStringLiteral("{{.State.Running}}"), service->container},
                              std::nullopt, std::nullopt, std::nullopt, 60000);
        const ShellResult inspected = co_await inspecting;
        if (inspected.stdout.trimmed() != u"true")
            break;
        auto sleeping = clock.sleep(1000);
        co_await sleeping;
    }
    logTo(inputs.owner, service->started ? LogLevel::Info : LogLevel::Warning,
          QStringLiteral("action=link_service outcome=") + (service->started ? QStringLiteral("ready") : QStringLiteral("not_ready"))
              + QStringLiteral(" service=") + serviceName + QStringLiteral(" url=") + service->url);
    co_return service;
}

void LinkedService::followLogs(const QString &logFile, const LoginEnvironment &login)
{
    const QFileInfo info(logFile);
    if (info.isSymLink() || (info.exists() && !info.isFile()))
        return;
    // The checks above may be outdated by now, so O_NOFOLLOW repeats the link test at the open
    // itself and fstat() judges the file actually opened. O_NONBLOCK keeps the open from hanging
    // on a pipe without a reader.
    const int out = ::open(QFile::encodeName(logFile).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                           0600);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    struct stat status{};
    // In a process group of its own, as every program the app runs: a quit ends it, though the
    // container it follows is left for the next start's clean-up.
    if (out >= 0 && in >= 0 && ::fstat(out, &status) == 0 && S_ISREG(status.st_mode)) {
        ChildProcess::Spec spec{dockerProgramPath(login), {QStringLiteral("logs"), QStringLiteral("-f"), container},
                                std::nullopt, childEnvironment(login), in, out, out, true};
        if (auto started = ChildProcess::spawn(spec, {}))
            logs = std::move(started).value();
    }
    for (const int fd : {out, in}) {
        if (fd >= 0)
            ::close(fd);
    }
}

// The container goes before its address, which could otherwise be handed out while still in use,
// and before the folder it has mounted. The object must outlive the awaits; giveBack() sees to
// that with its shared pointers.
QCoro::Task<> LinkedService::stop()
{
    const LoginEnvironment login = co_await loginEnvironment();
    auto removing = run(dockerProgramPath(login), {QStringLiteral("rm"), QStringLiteral("-f"), container}, std::nullopt, std::nullopt,
                        std::nullopt, 60000);
    co_await removing;
    if (logs)
        logs->sendSignal(SIGTERM, true);
    auto releasing = EgressProxy::shared().release(attachment);
    co_await releasing;
    QDir(runDir).removeRecursively();
}

} // namespace corvane

// Running hooks and verification checks: on the host, in a throwaway Docker container, or in
// the task's remote sandbox.
#include "workspace/WorkspaceManager.h"

#include "git/DataDirectory.h"
#include "git/GitDelivery.h"
#include "git/GitNames.h"
#include "model/Text.h"
#include "process/ChildEnvironment.h"
#include "process/LoginShell.h"
#include "process/Run.h"
#include "workspace/WorkspaceSandboxTarget.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

const QString workspaceVariable = QStringLiteral("RODUVIZE_WORKSPACE");
const QString workflowDirectoryVariable = QStringLiteral("RODUVIZE_WORKFLOW_DIR");
// Serves as the mount point, the working directory and the workspace variable's value inside a
// sandbox, so all three must change together.
const QString containerWorkspace = QStringLiteral("/workspace");

// Model credentials never enter a container from `docker.env`; the relay supplies them.
const QSet<QString> &reservedCredentialNames()
{
    static const QSet<QString> names{
        QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("ANTHROPIC_AUTH_TOKEN"),
        QStringLiteral("CLAUDE_CODE_OAUTH_TOKEN"), QStringLiteral("OPENAI_API_KEY"),
        QStringLiteral("LITELLM_API_KEY"), QStringLiteral("CORVANE_GATEWAY_API_KEY"),
    };
    return names;
}

// These pass into a container whenever the environment holds them, without being listed in
// `docker.env`.
const QStringList &gitIdentityNames()
{
    static const QStringList names{
        QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("GIT_AUTHOR_EMAIL"),
        QStringLiteral("GIT_COMMITTER_NAME"), QStringLiteral("GIT_COMMITTER_EMAIL"),
    };
    return names;
}

bool isRoduvizeVariable(const QString &name)
{
    return name.startsWith(QLatin1String("RODUVIZE_"));
}

// The names a container receives with a bare `-e NAME`: the RODUVIZE_ variables, the
// configured `docker.env` names that are no credentials, and the git identity; each once,
// sorted, and only when the environment holds it. Docker takes the values from its own
// environment, so no value is ever written on the command line.
QStringList passedVariableNames(const QMap<QString, QString> &environment, const ServiceConfig &config)
{
    // A set, so a name that is both configured and prefixed is passed once.
    QSet<QString> names;
    for (auto it = environment.keyBegin(); it != environment.keyEnd(); ++it) {
        if (isRoduvizeVariable(*it))
            names.insert(*it);
    }
    // The credential filter covers just these configured names. With `docker.env` listing
    // OPENAI_API_KEY and FOO, FOO alone goes on to the presence test below.
    for (const QString &name : config.docker.passEnv) {
        if (!reservedCredentialNames().contains(name))
            names.insert(name);
    }
    for (const QString &name : gitIdentityNames())
        names.insert(name);

    QStringList present;
    for (const QString &name : std::as_const(names)) {
        if (environment.contains(name))
            present.append(name);
    }
    // QSet iterates in no fixed order; sorting gives the same command line for the same
    // environment.
    std::sort(present.begin(), present.end(),
              [](const QString &a, const QString &b) { return text::compareScalarOrder(a, b) < 0; });
    return present;
}

// Builds everything after the word `docker`. Order matters: docker reads options up to the image
// name and hands the rest to the entrypoint, so a new option belongs before the image.
QStringList dockerArguments(const WorkspaceManager &manager, const QString &script, const Workspace &workspace,
                            const HookSandboxRequest &request, bool isCheck,
                            const QMap<QString, QString> &environment)
{
    QStringList arguments{
        QStringLiteral("run"), QStringLiteral("--rm"), QStringLiteral("--init"),
        QStringLiteral("--label"), QStringLiteral("com.corvane.managed=true"),
        QStringLiteral("--label"), QStringLiteral("com.corvane.role=hook"),
        QStringLiteral("--label"), QStringLiteral("com.corvane.instance=") + instanceID(),
        QStringLiteral("-v"), workspace.path + QLatin1Char(':') + containerWorkspace,
        QStringLiteral("-w"), containerWorkspace,
    };
    // Hooks join the run's egress network when it has one and get none otherwise; a check
    // gets network only when it asks for it.
    const bool joinsAttachment = !isCheck || request.network;
    // A hook yields true here, yet still offers its attachment, so true bites just when there is
    // none. A check with `network` set yields false and may use the attachment; a check without it
    // yields true and is given a null attachment.
    const bool offlineWithoutAttachment = isCheck ? !request.network : true;
    // The attachment is passed as a borrowed pointer; the manager keeps ownership, and null means
    // there is none to join.
    arguments += manager.sandboxRunArguments(request.config, joinsAttachment ? manager.sandbox.get() : nullptr,
                                             offlineWithoutAttachment);
    if (isCheck) {
        arguments << QStringLiteral("--label") << QStringLiteral("com.corvane.check=true");
        arguments += request.config.docker.extraArgs;
    }
    for (const QString &name : passedVariableNames(environment, request.config))
        arguments << QStringLiteral("-e") << name;
    // A check runs in the image the agent uses, a hook in the configured docker image.
    const QString image = isCheck ? request.config.agentImage() : request.config.docker.image;
    // Replacing the entrypoint makes bash the started program whatever the image declares; `-lc`
    // and the script then become its arguments.
    arguments << QStringLiteral("--entrypoint") << QStringLiteral("bash") << image << QStringLiteral("-lc") << script;
    return arguments;
}

QCoro::Task<ShellResult> runInContainer(WorkspaceManager manager, QString script, Workspace workspace,
                                        HookSandboxRequest request, bool isCheck,
                                        QMap<QString, QString> environment, qint64 timeoutMs)
{
    // The host path means nothing in the container, so the mount point replaces it, and the
    // workflow directory, which isn't mounted here, is dropped. Both edits must precede building
    // the arguments, since the passed names are picked from this map.
    environment.insert(workspaceVariable, containerWorkspace);
    environment.remove(workflowDirectoryVariable);
    if (!manager.sandboxRunArguments) {
        // Never start a container without its hardening.
        co_return ShellResult{127, {}, QStringLiteral("docker sandbox arguments are not available"), false};
    }
    const QStringList arguments = dockerArguments(manager, script, workspace, request, isCheck, environment);
    const QString docker = findExecutable(QStringLiteral("docker"), environment)
                               .value_or(QStringLiteral("/usr/local/bin/docker"));
    // The same environment goes to the docker process, because that is where a bare `-e NAME`
    // finds its value.
    co_return co_await run(docker, arguments, std::nullopt, environment, std::nullopt, timeoutMs);
}

// The last `count` bytes of `bytes` as trimmed UTF-8 text.
QString trimmedTail(const QByteArray &bytes, qsizetype count)
{
    // Input shorter than `count` is kept whole. The cut is by bytes, so it may split a multi-byte
    // character, whose remains decode to replacement characters.
    return text::trimmed(QString::fromUtf8(bytes.right(count)));
}

// Runs the script in the task's own sandbox, found by the workspace key, and maps the runner's
// answer to the same result type the other placements give. The time-out is rounded up to seconds
// with a floor of one: 1500 ms becomes 2 s, and 0 ms becomes 1 s.
QCoro::Task<ShellResult> runInRemoteSandbox(std::shared_ptr<const WorkspaceSandboxTarget> target, QString script,
                                            Workspace workspace, QMap<QString, QString> environment,
                                            qint64 timeoutMs)
{
    // Only the RODUVIZE_ variables enter the sandbox; host paths mean nothing there.
    QMap<QString, QString> sandboxEnvironment{
        {workspaceVariable, containerWorkspace},
        {QStringLiteral("HOME"), QStringLiteral("/home/node")},
    };
    for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
        // The workspace variable is skipped because inserting the host path would overwrite the
        // sandbox path set above.
        if (isRoduvizeVariable(it.key()) && it.key() != workspaceVariable && it.key() != workflowDirectoryVariable)
            sandboxEnvironment.insert(it.key(), it.value());
    }
    const auto runner = target->runnerFor(workspace.key);
    if (!runner)
        co_return ShellResult{-1, {}, QStringLiteral("no sandbox for ") + workspace.key, false};
    // The runner counts whole seconds; round up so a short time-out never becomes none.
    const int timeoutSeconds = int(std::max<qint64>(1, (timeoutMs + 999) / 1000));
    const QStringList argv{QStringLiteral("bash"), QStringLiteral("-lc"), script};
    const SandboxRunResult result =
        co_await runner->run(argv, containerWorkspace, sandboxEnvironment, std::nullopt, timeoutSeconds);
    // A script stopped at the time-out reports the sandbox's status, never a time-out.
    co_return ShellResult{result.exitCode, QString::fromUtf8(result.stdout), trimmedTail(result.stderr, 600), false};
}

} // namespace

// Starts from the configured environment and inserts on top, so the values set here win over
// configured ones of the same name. It holds host paths; the container and remote runners swap or
// drop them afterwards.
QMap<QString, QString> WorkspaceManager::scriptEnvironment(const QString &hook, const Workspace &workspace,
                                                           const std::optional<Issue> &issue,
                                                           const std::optional<QString> &check) const
{
    QMap<QString, QString> result = environment;
    result.insert(workspaceVariable, workspace.path);
    result.insert(QStringLiteral("RODUVIZE_WORKSPACE_KEY"), workspace.key);
    result.insert(workflowDirectoryVariable, workflowDirectory);
    result.insert(QStringLiteral("RODUVIZE_HOOK"), hook);
    if (issue) {
        result.insert(QStringLiteral("RODUVIZE_ISSUE_ID"), issue->id);
        result.insert(QStringLiteral("RODUVIZE_ISSUE_IDENTIFIER"), issue->identifier);
        result.insert(QStringLiteral("RODUVIZE_ISSUE_TITLE"), issue->title);
        result.insert(QStringLiteral("RODUVIZE_ISSUE_STATE"), issue->state);
        // Labels "bug" and "ui" become "bug,ui"; an issue without labels gives an empty value, not
        // a missing variable.
        result.insert(QStringLiteral("RODUVIZE_ISSUE_LABELS"), issue->labels.join(QLatin1Char(',')));
        // The very branch git delivery saves, so a project's own clone hook works on it.
        result.insert(QStringLiteral("RODUVIZE_ISSUE_BRANCH"), taskBranchName(&*issue, workspace.key));
    }
    if (check)
        result.insert(QStringLiteral("RODUVIZE_CHECK"), *check);
    return result;
}

QCoro::Task<ShellResult> WorkspaceManager::runHook(QString hook, QString script, Workspace workspace,
                                                   std::optional<Issue> issue, qint64 timeoutMs,
                                                   std::optional<HookSandboxRequest> sandbox,
                                                   std::optional<QString> check) const
{
    // Work continues on this copy after a suspension, so the manager may be changed or destroyed
    // while the script runs.
    const WorkspaceManager self = *this;
    const QMap<QString, QString> environment = self.scriptEnvironment(hook, workspace, issue, check);
    QString label = QStringLiteral("hook=") + hook;
    if (check)
        label += QStringLiteral(" check=") + oneLine(*check);
    const QString identifier = issue ? issue->identifier : workspace.key;
    const QString subject = label + QStringLiteral(" issue_identifier=") + identifier;

    // This precedence must match the branches below, or the log would name a place where the
    // script didn't run.
    const QString placement = self.cloudflare ? QStringLiteral("cloudflare")
                              : sandbox       ? QStringLiteral("sandbox")
                                              : QStringLiteral("host");
    if (self.log)
        self.log(LogLevel::Info, QStringLiteral("action=hook_start ") + subject + QStringLiteral(" placement=") + placement);

    ShellResult result;
    // A remote target wins even when a container was requested, because the workspace then lives
    // in that sandbox.
    if (self.cloudflare) {
        result = co_await runInRemoteSandbox(self.cloudflare, script, workspace, environment, timeoutMs);
    } else if (sandbox) {
        // The presence of a check name is what turns the container from a hook's into a check's:
        // image, extra arguments and network rule all follow from it.
        result = co_await runInContainer(self, script, workspace, *sandbox, check.has_value(), environment, timeoutMs);
    } else {
        result = co_await runLoginShell(script, workspace.path, environment, timeoutMs);
    }

    if (self.log) {
        // Tested before the exit code, so a stopped script is logged as timed out whatever status
        // it left. Remote runs don't set this flag and are judged by their exit code.
        if (result.timedOut) {
            self.log(LogLevel::Error, QStringLiteral("action=hook outcome=timed_out ") + subject
                                          + QStringLiteral(" timeout_ms=") + QString::number(timeoutMs));
        } else if (result.exitCode != 0) {
            // A failing check is logged as a warning and a failing hook as an error; a time-out is
            // an error for both.
            self.log(check ? LogLevel::Warning : LogLevel::Error,
                     QStringLiteral("action=hook outcome=failed ") + subject + QStringLiteral(" exit=")
                         + QString::number(result.exitCode) + QStringLiteral(" reason=") + oneLine(failureDetail(result)));
        } else {
            self.log(LogLevel::Info, QStringLiteral("action=hook outcome=completed ") + subject);
        }
    }
    // Failure comes back as an ordinary result, so the caller must inspect it and decide whether
    // to go on.
    co_return result;
}

} // namespace corvane

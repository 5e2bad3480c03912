/*
 * Plans a terminal on a task and undoes the plan when it closes. openTerminal picks the server
 * link or the configured sandbox provider, prepares what that needs and returns a TerminalPlan;
 * the caller starts the shell from it and later passes the same plan to closeTerminal, which
 * removes the container, releases the egress address, saves the task branch and gives the issue
 * back. Both are coroutines, and the orchestrator can vanish while they are suspended, so its
 * pointer is checked again before use. Overlapping take-overs share a count per issue, kept on the
 * orchestrator.
 */
#include "terminal/TerminalPlanner.h"

#include "model/SanitizedKey.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/OrchestratorHost.h"
#include "orchestrator/Preflight.h"
#include "orchestrator/ProjectEnvironment.h"
#include "process/LoginShellPath.h"
#include "orchestrator/RemoteProjectLink.h"
#include "process/ChildEnvironment.h"
#include "process/Run.h"
#include "sandbox/docker/EgressProxy.h"
#include "terminal/TerminalContainer.h"
#include "workflow/EnvironmentLayers.h"
#include "workflow/GitSettings.h"
#include "workflow/ServiceConfig.h"
#include "workspace/WorkspaceDelivery.h"
#include "workspace/WorkspaceManager.h"

#include <QDir>
#include <QHash>
#include <QFileInfo>

namespace corvane {

namespace {

const QString separator = QStringLiteral(" \u00B7 ");
// On Linux a login shell is rarely zsh, and docker lives in /usr/bin.
const QString fallbackShell = QStringLiteral("/bin/bash");
const QString fallbackDocker = QStringLiteral("/usr/bin/docker");
// The old copy goes first: cp -a into an existing directory would nest the new one as
// /tmp/corvane-inspect/workspace. The steps are joined by &&, so a failed copy ends the session
// instead of leaving a shell in the real workspace.
const QString inspectCopyCommand = QStringLiteral(
    "rm -rf /tmp/corvane-inspect && cp -a /workspace /tmp/corvane-inspect && cd /tmp/corvane-inspect && "
    "echo 'Inspecting a copy of the workspace: changes here are discarded.' && exec bash -l");

bool openNetwork(const ServiceConfig &config)
{
    return config.sandbox.network.mode == SandboxNetworkSettings::Mode::open;
}

QStringList takeOverAllowlist(const Orchestrator &orchestrator, const ServiceConfig &config)
{
    // Without a host the defaults are empty and the project's own network settings decide.
    const OrchestratorHost *host = orchestrator.app();
    return effectiveAllowlist(config.sandbox.network, host ? host->sandboxDefaults().allow : QStringList{}, {});
}

std::optional<Issue> boardIssueNamed(const QList<Issue> &board, const QString &identifier)
{
    for (const Issue &issue : board) {
        // The sanitized form matches too, so a workspace directory's name finds its issue. The
        // first match in board order wins.
        if (issue.identifier == identifier || sanitizedKey(issue.identifier) == identifier)
            return issue;
    }
    return std::nullopt;
}

// The layered variables over the app's environment with nothing removed: where docker is found.
QMap<QString, QString> dockerLookupEnvironment(const Orchestrator &orchestrator, const LoginEnvironment &login)
{
    return childEnvironment(login, layeredTerminalVariables(orchestrator));
}

// Take-overs of one issue can overlap: a sheet dismissed while its open still waits for the run
// to stop gets its late plan closed at once, while a second sheet has taken the same issue over.
// The orchestrator keeps one hold per issue, so the holds of the open take-overs are counted
// here, per orchestrator, and the issue is let go when the last of them ends.
class TakeOverHolds : public QObject
{
public:
    static TakeOverHolds &of(Orchestrator &orchestrator)
    {
        // The counter is a child of the orchestrator, found by this name and destroyed with it.
        // The class has no Q_OBJECT, so a lookup by type could not tell it from other children;
        // the cast relies on no other direct child having this name.
        static const QString name = QStringLiteral("corvane-terminal-take-over-holds");
        if (QObject *found = orchestrator.findChild<QObject *>(name, Qt::FindDirectChildrenOnly))
            return *static_cast<TakeOverHolds *>(found);
        auto *holds = new TakeOverHolds(&orchestrator);
        holds->setObjectName(name);
        return *holds;
    }

    // An issue not seen before starts at 0, so its first hold makes 1.
    void take(const QString &issueId) { ++m_counts[issueId]; }
    // Gives one hold back; true when it was the last one on the issue.
    bool give(const QString &issueId)
    {
        const auto found = m_counts.find(issueId);
        // An issue without a count is treated as its last hold, so the release still reaches the
        // orchestrator.
        if (found == m_counts.end())
            return true;
        // With two holds the first give leaves 1 and returns false; the second reaches 0, drops
        // the entry and returns true.
        if (--found.value() > 0)
            return false;
        m_counts.erase(found);
        return true;
    }

private:
    using QObject::QObject;
    QHash<QString, int> m_counts;
};

// Ends one take-over's hold on the issue; the orchestrator lets it go with the last one.
void releaseHold(Orchestrator &orchestrator, const QString &issueId)
{
    if (TakeOverHolds::of(orchestrator).give(issueId))
        orchestrator.releaseTakeOver(issueId);
}

} // namespace

// One instance for the process, made on first use. openTerminal and closeTerminal take their
// services by value, so a later change here does not reach a call already running.
TerminalServices &TerminalServices::shared()
{
    static TerminalServices services;
    return services;
}

// The order of the checks matters: a local plan with a working directory is the host shell, and
// any other local plan is captioned as Docker. `open` changes the text of a Docker or Cloudflare
// take-over and nothing else; with false, Docker reads "Docker sandbox · writable · allowlisted
// network".
QString terminalLocation(const TerminalPlan::Kind &kind, TerminalMode mode, bool open)
{
    const bool inspect = mode == TerminalMode::inspect;
    // Of the local plans only the host shell has a working directory: docker runs without one.
    if (const auto *local = std::get_if<TerminalPlan::Local>(&kind); local && local->cwd)
        return QStringLiteral("This machine") + separator + QStringLiteral("no sandbox (the project runs agents on the host)");
    if (std::holds_alternative<TerminalPlan::Local>(kind))
        return QStringLiteral("Docker sandbox") + separator
            + (inspect ? QStringLiteral("read-only") + separator + QStringLiteral("no network")
                       : QStringLiteral("writable") + separator
                             + (open ? QStringLiteral("open network") : QStringLiteral("allowlisted network")));
    if (std::holds_alternative<TerminalPlan::Cloudflare>(kind))
        return QStringLiteral("Cloudflare sandbox") + separator
            + (inspect ? QStringLiteral("copy of the workspace") + separator + QStringLiteral("no network")
                       : QStringLiteral("writable") + separator
                             + (open ? QStringLiteral("open network") : QStringLiteral("allowlisted network")));
    return QStringLiteral("Server sandbox") + separator
        + (inspect ? QStringLiteral("read-only") + separator + QStringLiteral("no network")
                   : QStringLiteral("writable") + separator + QStringLiteral("the agent waits until you close this"));
}

// Parameters are taken by value because the coroutine outlives the call: a reference could dangle
// after the first suspension. The QPointer turns null when the orchestrator is destroyed.
QCoro::Task<Result<TerminalPlan, TerminalError>> openTerminal(QPointer<Orchestrator> orchestrator, QString identifier,
                                                              TerminalMode mode, TerminalServices services)
{
    // A terminal opened in the first seconds finds its programs on the PATH the runs search,
    // without holding up the window while the login shell still answers.
    const LoginEnvironment login = co_await loginEnvironment();
    if (!orchestrator)
        co_return TerminalError{QStringLiteral("the workflow isn't loaded")};
    TerminalPlan plan;
    plan.mode = mode;
    plan.identifier = identifier;

    // A remote project's plan gets no issue id, container or attachment, and no hold is taken
    // here, so closeTerminal has nothing to undo for it.
    if (orchestrator->remote) {
        const auto &link = orchestrator->remote;
        std::optional<ServerExecOpener> opener;
        // The operator role is needed for both modes, inspecting included.
        if (link->canOperate() && services.serverExecOpener)
            opener = services.serverExecOpener(*orchestrator, identifier);
        if (!opener)
            co_return TerminalError{QStringLiteral("opening a terminal on the server needs the operator role")};
        const QString rawMode = terminalModeRawValue(mode);
        // Holds copies of the opener and the mode's name and does not touch the orchestrator. An
        // 80 by 24 inspect terminal sends kind "terminal", mode "inspect", cols 80 and rows 24.
        plan.kind = TerminalPlan::Server{[open = *opener, rawMode](int columns, int rows,
                                                                    std::function<void(const QByteArray &)> onBytes) {
            JSONValue::Object message;
            message[QStringLiteral("kind")] = JSONValue(QStringLiteral("terminal"));
            message[QStringLiteral("mode")] = JSONValue(rawMode);
            message[QStringLiteral("cols")] = JSONValue(qint64(columns));
            message[QStringLiteral("rows")] = JSONValue(qint64(rows));
            return open(JSONValue(message), std::move(onBytes));
        }};
        plan.location = terminalLocation(plan.kind, mode, false);
        plan.openedAt = orchestrator->now();
        co_return plan;
    }

    const ServiceConfig *loaded = orchestrator->config();
    const std::optional<WorkspaceManager> manager = orchestrator->makeWorkspaceManager(login);
    if (!loaded || !manager)
        co_return TerminalError{QStringLiteral("the workflow isn't loaded")};
    // Later steps suspend: they go on with the configuration and board as they stood here.
    const ServiceConfig config = *loaded;
    const std::optional<Issue> issue = boardIssueNamed(orchestrator->boardIssues(), identifier);
    // Prefers the board's spelling. Without a board issue the identifier is used as given, and the
    // terminal can still open if its workspace exists.
    const QString name = issue ? issue->identifier : identifier;
    const QString workspace = QDir::cleanPath(manager->root + QLatin1Char('/') + sanitizedKey(name));
    // Checked before a hold is taken, so this refusal has nothing to give back.
    if (!QFileInfo::exists(workspace))
        co_return TerminalError{name + QStringLiteral(" has no workspace yet; it's created on first dispatch")};
    const QString workspaceKey = QFileInfo(workspace).fileName();
    plan.identifier = name;
    if (issue)
        plan.issueId = issue->id;

    // Inspecting leaves the agent running, and a take-over without a board issue has no id to
    // hold.
    const bool holds = mode == TerminalMode::takeOver && issue;
    if (holds) {
        // Counted before the wait, so that a closing take-over cannot let the issue go meanwhile:
        // with one open the count becomes 2 here, and the other's close brings it to 1, not 0.
        TakeOverHolds::of(*orchestrator).take(issue->id);
        auto holding = orchestrator->holdForTakeOver(issue->id);
        co_await holding;
        // Nothing to release here: the counts were destroyed with the orchestrator.
        if (!orchestrator)
            co_return TerminalError{QStringLiteral("the workflow isn't loaded")};
    }
    // A take-over whose sandbox cannot be prepared gives the issue back: no plan means no close,
    // and the agent would otherwise never run on it again.
    const auto refuse = [&](const QString &message) -> TerminalError {
        if (holds && orchestrator)
            releaseHold(*orchestrator, issue->id);
        return TerminalError{message};
    };

    switch (effectiveSandboxProvider(config)) {
    case SandboxProvider::host: {
        const QMap<QString, QString> environment = hostTerminalEnvironment(*orchestrator, login);
        const QString shell = environment.value(QStringLiteral("SHELL"));
        // A login shell from the user's SHELL. The working directory set here is also what
        // terminalLocation recognises the host shell by.
        plan.kind = TerminalPlan::Local{shell.isEmpty() ? fallbackShell : shell, {QStringLiteral("-l")}, environment,
                                        workspace};
        break;
    }
    case SandboxProvider::docker: {
        const QMap<QString, QString> environment = terminalEnvironment(*orchestrator, login);
        // Chosen here rather than in terminalRunArguments, because the plan must carry the name
        // for closeTerminal to remove the container.
        const QString container = terminalContainerName(orchestrator->project().name, workspaceKey);
        // An inspect container stays offline, and a network named in the docker settings is used
        // instead of the proxy; in both cases the plan has no attachment.
        if (mode == TerminalMode::takeOver && !config.docker.network) {
            EgressProxy &egress = services.egress ? *services.egress : EgressProxy::shared();
            const bool open = openNetwork(config);
            const QStringList allow = open ? QStringList{} : takeOverAllowlist(*orchestrator, config);
            // The NUL keeps the two parts of the key apart: project "a" with key "bc" differs from
            // project "ab" with key "c".
            auto attaching = egress.attach(orchestrator->project().name + QChar(u'\0') + workspaceKey,
                                           orchestrator->project().name + QLatin1Char('/') + name
                                               + QStringLiteral("/terminal"),
                                           allow, open, std::nullopt);
            auto attached = co_await attaching;
            if (!attached)
                co_return refuse(attached.error().description());
            plan.attachment = attached.value();
        }
        // The orchestrator may have gone during the attach. No plan will reach closeTerminal, so
        // the address is released here or not at all.
        if (!orchestrator) {
            if (plan.attachment) {
                EgressProxy &egress = services.egress ? *services.egress : EgressProxy::shared();
                co_await egress.release(*plan.attachment);
            }
            co_return TerminalError{QStringLiteral("the workflow isn't loaded")};
        }
        // Searched on the PATH of the environment docker is started with.
        const QString docker = findExecutable(QStringLiteral("docker"), environment).value_or(fallbackDocker);
        const QStringList arguments = terminalRunArguments(config, workspace, orchestrator->project().name, mode,
                                                           plan.attachment ? &*plan.attachment : nullptr, environment,
                                                           true, container);
        // The same map that terminalRunArguments checked for names: docker reads the values of its
        // bare -e options from it. It runs without a working directory, which marks the plan as
        // not being the host shell.
        plan.kind = TerminalPlan::Local{docker, arguments, environment, std::nullopt};
        plan.container = container;
        break;
    }
    case SandboxProvider::cloudflare: {
        if (!services.cloudflareTarget)
            co_return refuse(QStringLiteral("Cloudflare sandboxes aren't available in this build"));
        auto target = services.cloudflareTarget(*orchestrator, login);
        if (!target)
            co_return refuse(target.error());
        const std::shared_ptr<CloudflareTerminalTarget> cloudflare = target.value();
        const QString sandboxId = cloudflare->sandboxId(workspaceKey);
        // Stays empty to inspect, which means no hosts; a take-over gets "*" for an open network
        // or the effective allowlist otherwise.
        QStringList allow;
        if (mode == TerminalMode::takeOver)
            allow = openNetwork(config) ? QStringList{QStringLiteral("*")} : takeOverAllowlist(*orchestrator, config);
        JSONValue::Array allowed;
        for (const QString &host : allow)
            allowed.append(JSONValue(host));
        JSONValue::Object body;
        body[QStringLiteral("allow")] = JSONValue(allowed);
        body[QStringLiteral("hub")] = JSONValue(cloudflare->hub());
        body[QStringLiteral("image")] =
            JSONValue(config.browser.enabled ? QStringLiteral("browser") : QStringLiteral("sandbox"));
        // Sent at every opening, before the probe. Success says that the sandbox exists, not that
        // it holds the checkout.
        auto creating = cloudflare->createSandbox(sandboxId, JSONValue(body));
        auto created = co_await creating;
        if (!created)
            co_return refuse(created.error());
        bool present = false;
        // Without git delivery `present` stays false and the opening is refused below.
        if (manager->git) {
            auto probing = cloudflare->holdsWorkspace(workspaceKey);
            present = co_await probing;
        }
        if (!present)
            co_return refuse(QStringLiteral("the Cloudflare sandbox for ") + name
                             + QStringLiteral(" has no workspace (it was recycled); it's recreated on the next dispatch"));
        // Just these two variables are handed to the shell; the layered project variables and the
        // git identity are not passed.
        const QMap<QString, QString> environment{{QStringLiteral("TERM"), QStringLiteral("xterm-256color")},
                                                 {QStringLiteral("HOME"), QStringLiteral("/home/node")}};
        // The sandbox has no read-only mount here, so inspecting works on a copy; the copy command
        // ends by replacing itself with a login shell.
        const QStringList argv = mode == TerminalMode::takeOver
            ? QStringList{QStringLiteral("bash"), QStringLiteral("-l")}
            : QStringList{QStringLiteral("bash"), QStringLiteral("-lc"), inspectCopyCommand};
        const QString cwd = QStringLiteral("/workspace");
        // shell() only prepares the opener; the channel starts when the terminal calls it with a
        // size.
        plan.kind = TerminalPlan::Cloudflare{sandboxId, argv, environment, cwd,
                                             cloudflare->shell(sandboxId, argv, cwd, environment)};
        break;
    }
    }
    // The Cloudflare case suspends after its last use of the orchestrator, so it is checked once
    // more before the caption and the log.
    if (!orchestrator)
        co_return TerminalError{QStringLiteral("the workflow isn't loaded")};
    plan.location = terminalLocation(plan.kind, mode, openNetwork(config));
    // Taken from the orchestrator's clock, which closeTerminal reads again for the duration.
    plan.openedAt = orchestrator->now();
    orchestrator->log(LogLevel::Info, QStringLiteral("action=terminal_open issue_identifier=") + name
                                          + QStringLiteral(" mode=") + terminalModeRawValue(mode) + QStringLiteral(" where=\"")
                                          + plan.location + QLatin1Char('"'));
    co_return plan;
}

// Cleans up from the outside in: container, egress address, task branch, then the hold. The first
// two work without an orchestrator; the rest is skipped when it is gone.
QCoro::Task<> closeTerminal(QPointer<Orchestrator> orchestrator, TerminalPlan plan, TerminalServices services)
{
    if (plan.isServer())
        co_return;
    const LoginEnvironment login = co_await loginEnvironment();
    if (plan.container) {
        // Without an orchestrator the global and project variables are out of reach, so docker is
        // searched with the app's and login environment alone.
        const QString docker = orchestrator
            ? findExecutable(QStringLiteral("docker"), dockerLookupEnvironment(*orchestrator, login)).value_or(fallbackDocker)
            : findExecutable(QStringLiteral("docker"), childEnvironment(login)).value_or(fallbackDocker);
        // -f also removes a container that is still running. It may already be gone, since it was
        // started with --rm, and the result is not looked at.
        const QStringList arguments{QStringLiteral("rm"), QStringLiteral("-f"), *plan.container};
        auto removing = run(docker, arguments, std::nullopt, std::nullopt, std::nullopt, 30000);
        co_await removing;
    }
    // Released after the container's removal, so the address is not given back while the shell may
    // still use it.
    if (plan.attachment) {
        EgressProxy &egress = services.egress ? *services.egress : EgressProxy::shared();
        auto releasing = egress.release(*plan.attachment);
        co_await releasing;
    }
    if (!orchestrator)
        co_return;
    if (plan.mode == TerminalMode::takeOver) {
        const std::optional<WorkspaceManager> manager = orchestrator->makeWorkspaceManager(login);
        if (manager && manager->git) {
            std::optional<Issue> issue;
            // The plan already carries the board's own spelling, so an exact comparison is enough.
            // The issue is copied because the board may change during the save; when it has left
            // the board, the save runs without one.
            for (const Issue &candidate : orchestrator->boardIssues()) {
                if (candidate.identifier == plan.identifier) {
                    issue = candidate;
                    break;
                }
            }
            const QString workspace = QDir::cleanPath(manager->root + QLatin1Char('/') + sanitizedKey(plan.identifier));
            const QString saveName = issue ? issue->identifier : QFileInfo(workspace).fileName();
            const std::shared_ptr<const WorkspaceDelivery> git = manager->git;
            auto saving = git->saveTaskBranch(workspace, issue);
            const GitDelivery::SaveOutcome outcome = co_await saving;
            QString summary = outcome.summary();
            // Keeps the outcome on one log line: "a", a line break and "b" become "a ⏎ b".
            summary.replace(QLatin1Char('\n'), QStringLiteral(" \u23CE "));
            git->log(outcome.kind == GitDelivery::SaveOutcome::Kind::failed ? LogLevel::Warning : LogLevel::Info,
                     QStringLiteral("action=git_save issue_identifier=") + saveName + QStringLiteral(" outcome=") + summary);
            if (!orchestrator)
                co_return;
        }
        // Comes after the save, so the issue is not let go while its branch is still being
        // written. A failed save or a missing manager does not keep the hold.
        if (plan.issueId)
            releaseHold(*orchestrator, *plan.issueId);
    }
    // Whole seconds, rounded down: 90500 ms logs 90. A plan without an opening time logs 0.
    const qint64 seconds = plan.openedAt.isValid() ? plan.openedAt.msecsTo(orchestrator->now()) / 1000 : 0;
    orchestrator->log(LogLevel::Info, QStringLiteral("action=terminal_close issue_identifier=") + plan.identifier
                                          + QStringLiteral(" mode=") + terminalModeRawValue(plan.mode)
                                          + QStringLiteral(" duration_s=") + QString::number(seconds));
}

} // namespace corvane

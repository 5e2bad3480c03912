/*
 * Carries one dispatched issue from start to exit handling, and supplies the helpers a run and the
 * project views need. runWorkerTask waits for the login shell's path, awaits runWorker and passes
 * its result to handleWorkerExit. runWorker completes a private snapshot, prepares a sandbox when
 * the provider calls for one, awaits runAttempt and releases the sandbox afterwards. The
 * replaceable steps come from one process-wide WorkerServices object. The orchestrator is held
 * through a QPointer because it can be destroyed while a coroutine is suspended.
 */
#include "orchestrator/Worker.h"
#include "orchestrator/OrchestratorSubsystems.h"

#include "agent/AgentSession.h"
#include "agent/ResolvedGateway.h"
#include "git/DataDirectory.h"
#include "model/SanitizedKey.h"
#include "orchestrator/ListOrderings.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/OrchestratorHost.h"
#include "orchestrator/Preflight.h"
#include "orchestrator/RemoteProjectLink.h"
#include "orchestrator/RunDelivery.h"
#include "orchestrator/RunningEntry.h"
#include "orchestrator/WorkerSnapshot.h"
#include "process/LoginShellPath.h"
#include "store/SecretsStore.h"
#include "tracker/TrackerAdapter.h"
#include "workspace/GitWorkspaceDelivery.h"

#include <QUrl>

namespace corvane {

namespace {

// Only the two git steps are filled in here. The other function members stay empty, and an empty
// prepareSandbox makes runWorker refuse a sandboxed run.
WorkerServices makeDefaultServices()
{
    WorkerServices services;
    services.saveTaskBranch = [](GitDelivery delivery, QString workspace, Issue issue) {
        return delivery.saveTaskBranch(workspace, issue);
    };
    services.publish = [](GitDelivery delivery, QString workspace, Issue issue, std::optional<QString> note,
                          std::optional<QString> knownReviewLink) {
        return delivery.publish(workspace, issue, note, knownReviewLink);
    };
    return services;
}

// The failure result for a provider without a preparation step. Cloudflare has its own prefix and
// any other provider gets the network one.
WorkerResult sandboxUnavailable(SandboxProvider provider)
{
    const QString prefix = provider == SandboxProvider::cloudflare ? QStringLiteral("Cloudflare sandbox setup failed: ")
                                                                   : QStringLiteral("sandbox network setup failed: ");
    return {prefix + QStringLiteral("sandboxed runs are not available in this build"), RunRecord::Outcome::failed};
}

} // namespace

WorkerServices &WorkerServices::shared()
{
    // Built on first use and then shared by reference, so a replaced member also affects runs
    // already under way when they next read it.
    static WorkerServices services = makeDefaultServices();
    return services;
}

WorkerServices WorkerServices::defaults()
{
    return makeDefaultServices();
}

void installDefaultWorker()
{
    Orchestrator::setDefaultWorkerStarter(&runWorkerTask);
}

QCoro::Task<> runWorkerTask(QPointer<Orchestrator> orchestrator, std::shared_ptr<RunningEntry> entry,
                            std::shared_ptr<WorkerSnapshot> snapshot)
{
    // A run dispatched while the login shell's folders are still being read finds its programs
    // (the agent, git, gh, docker) where the System check does, and the wait holds up no window.
    co_await loginShellPathKnown();
    // The wait above may outlast the orchestrator, so the pointer is tested again before a run
    // begins.
    if (!orchestrator)
        co_return;
    auto running = runWorker(orchestrator, entry, snapshot);
    const WorkerResult result = co_await running;
    // A run can also outlive its orchestrator. Its result is then dropped, since there is nothing
    // left to record it in.
    if (orchestrator)
        handleWorkerExit(*orchestrator, entry, result.message, result.outcome);
}

QCoro::Task<WorkerResult> runWorker(QPointer<Orchestrator> orchestrator, std::shared_ptr<RunningEntry> entry,
                                    std::shared_ptr<WorkerSnapshot> snapshot)
{
    // The preparation completes a copy of its own; the snapshot taken at dispatch stays as it was.
    auto prepared = std::make_shared<WorkerSnapshot>(*snapshot);
    const LoginEnvironment login = co_await loginEnvironment();
    // A git delivery already present in the snapshot is kept. Otherwise one is built from the
    // copied configuration and the login environment just awaited, which needs a live
    // orchestrator.
    if (!prepared->workspaceManager.git && orchestrator) {
        prepared->workspaceManager.git =
            std::make_shared<GitWorkspaceDelivery>(makeGitDelivery(*orchestrator, prepared->config, login));
    }
    const SandboxProvider provider = effectiveSandboxProvider(prepared->config);
    const WorkerServices &services = WorkerServices::shared();
    const bool sandboxed = provider != SandboxProvider::host;
    if (sandboxed) {
        // Ending here keeps a run that asked for a sandbox from falling through to an attempt on
        // the host.
        if (!services.prepareSandbox)
            co_return sandboxUnavailable(provider);
        auto preparing = services.prepareSandbox(orchestrator, entry, prepared);
        const std::optional<WorkerResult> failure = co_await preparing;
        // A value means the preparation failed: it becomes the run's result, and neither the
        // attempt nor releaseSandbox is reached. An empty optional lets the run go on.
        if (failure)
            co_return *failure;
    } else if (const PreviewSettings &preview = prepared->config.preview; preview.applies()) {
        // On the host the preview listens where the agent starts it, on this machine's loopback.
        entry->setPreviewURL(QUrl(QStringLiteral("http://127.0.0.1:") + QString::number(*preview.port) + u'/'));
    }
    // The attempt gets the completed copy through a pointer to const, so preparation has to finish
    // changing it before this point.
    auto attempt = runAttempt(orchestrator, entry, prepared);
    const WorkerResult result = co_await attempt;
    // The attempt's result is held first and returned after the release, so a failed attempt gives
    // its sandbox back just as a successful one does.
    if (sandboxed && services.releaseSandbox) {
        auto releasing = services.releaseSandbox(orchestrator, entry);
        co_await releasing;
    }
    co_return result;
}

// Chooses the address by where the agent runs: a Cloudflare run is tested first, then Docker, and
// a host run gets the registered URL unchanged.
QString agentToolsURL(const ToolSessionRegistration &registration, const RunningEntry &entry,
                      const ServiceConfig &config)
{
    const auto pathAndQuery = [](const QUrl &url) {
        QString text = QString::fromUtf8(url.path(QUrl::FullyEncoded).toUtf8());
        if (url.hasQuery())
            text += u'?' + url.query(QUrl::FullyEncoded);
        return text;
    };
    const QUrl parsed(registration.url, QUrl::StrictMode);
    if (entry.cloudflare && parsed.isValid())
        return QStringLiteral("http://198.18.0.1/tools") + pathAndQuery(parsed);
    if (effectiveSandboxProvider(config) == SandboxProvider::docker) {
        const QString rewritten = rewriteLoopbackForDocker(registration.url);
        const QUrl url(rewritten, QUrl::StrictMode);
        // A sandbox with a tools base replaces scheme, host and port by that base. Without one, or
        // when the rewritten address does not parse, the loopback rewrite alone is returned.
        if (entry.sandbox && !entry.sandbox->toolsBase.isEmpty() && url.isValid())
            return entry.sandbox->toolsBase + pathAndQuery(url);
        return rewritten;
    }
    return registration.url;
}

std::shared_ptr<TrackerAdapter> makeAgentToolTracker(Orchestrator &orchestrator, std::shared_ptr<TrackerAdapter> tracker,
                                                     const ServiceConfig &config)
{
    // Linked-task tools come with project links; without them a run is served the project's
    // own tracker.
    if (const auto &extend = orchestrator.subsystems().agentToolTracker)
        return extend(orchestrator, std::move(tracker), config);
    // The pointer is moved from only on the branch that returns, so it is still intact here.
    return tracker;
}

QMap<QString, QString> gitEnvironment(const Orchestrator &orchestrator, const LoginEnvironment &login)
{
    // Left empty without a host application, which stays distinct from a host that has no
    // variables.
    std::optional<Environment> global;
    if (OrchestratorHost *host = orchestrator.app()) {
        const QMap<QString, QString> variables = host->globalEnvironment();
        Environment layer;
        for (auto it = variables.cbegin(); it != variables.cend(); ++it)
            layer.insert(it.key(), it.value());
        global = layer;
    }
    Environment project;
    // Project variables come from the local secrets store and are left out for a remote project or
    // when there is no store. The layer is then empty, not absent.
    if (orchestrator.app() && orchestrator.app()->secrets() && !orchestrator.remote) {
        const QMap<QString, QString> variables =
            orchestrator.app()->secrets()->projectVariableDictionary(orchestrator.project().id);
        for (auto it = variables.cbegin(); it != variables.cend(); ++it)
            project.insert(it.key(), it.value());
    }
    return runGitEnvironment(login, global, project, orchestrator.gitIdentity);
}

GitDelivery makeGitDelivery(Orchestrator &orchestrator, const ServiceConfig &config, const LoginEnvironment &login)
{
    // The log callback is handed to the delivery and may be called after the orchestrator is gone,
    // so it captures a weak pointer.
    QPointer<Orchestrator> weak(&orchestrator);
    return makeRunGitDelivery(config, gitEnvironment(orchestrator, login), orchestrator.secretValues(),
                              [weak](LogLevel level, const QString &line) {
                                  Orchestrator::postOrchestratorLog(level, line, weak);
                              });
}

QString artifactsDirectory(const Orchestrator &orchestrator)
{
    return dataDirectory() + QStringLiteral("/history/")
        + orchestrator.project().id.toString(QUuid::WithoutBraces).toLower() + QStringLiteral("/artifacts");
}

QCoro::Task<QList<WorkspaceSummary>> workspaceSummaries(QPointer<Orchestrator> orchestrator)
{
    if (!orchestrator)
        co_return QList<WorkspaceSummary>();
    // The local shared pointer keeps the link alive while its answer is awaited, even if the
    // orchestrator goes away meanwhile.
    if (const std::shared_ptr<RemoteProjectLink> link = orchestrator->remote)
        co_return co_await link->workspaces(); // a server's workspaces come from the server
    // Opened in the first seconds, the page shows what it has until the login shell answers.
    const LoginEnvironment login = co_await loginEnvironment();
    // Tested again because the login environment wait can suspend; a vanished orchestrator gives
    // an empty list.
    if (!orchestrator)
        co_return QList<WorkspaceSummary>();
    const auto manager = orchestrator->makeWorkspaceManager(login);
    if (!manager)
        co_return QList<WorkspaceSummary>();
    const QString repoPath = orchestrator->project().repoPath;
    // The callback reads the running entries when it is called, not when it is created, so it
    // reflects runs that started or ended in between. It returns no keys once the orchestrator is
    // gone. The manager is passed by dereference and stays owned by this frame until the await
    // below completes.
    auto summarising = localWorkspaceSummaries(*manager, repoPath, [orchestrator] {
        QSet<QString> keys;
        if (orchestrator) {
            for (const auto &entry : orchestrator->running())
                keys.insert(sanitizedKey(entry->issue().identifier));
        }
        return keys;
    });
    co_return co_await summarising;
}

QList<std::shared_ptr<RunningEntry>> sortedRunningEntries(const Orchestrator &orchestrator)
{
    return sortedByDate(orchestrator.running(), [](const std::shared_ptr<RunningEntry> &entry) {
        return entry->startedAt();
    });
}

QList<RetryEntry> sortedRetries(const Orchestrator &orchestrator)
{
    return sortedByDate(orchestrator.retryAttempts(), [](const RetryEntry &retry) { return retry.dueAt; });
}

} // namespace corvane

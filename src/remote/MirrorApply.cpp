/*
 * Brings a server's state of a project into a local Orchestrator and sends an edited workflow the
 * other way. A snapshot is applied setter by setter, with its runs matched to the entries already
 * held, while transcript items arrive apart from it and are appended to those entries. The held
 * pair of workflow text and version links the two directions: it decides whether a snapshot's text
 * is parsed again, and its version goes along with a save as the base. Saving therefore needs a
 * workflow that was stored earlier.
 */
#include "remote/MirrorApply.h"

#include "model/SanitizedKey.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/RunningEntry.h"
#include "remote/RemoteProjectAdapter.h"
#include "workflow/ServiceConfig.h"
#include "workflow/WorkflowDefinition.h"

#include <QDir>

#include <algorithm>

namespace corvane {

namespace {

ServiceStatus mirroredStatus(const ProjectMirror &mirror)
{
    if (mirror.status == QLatin1String("running"))
        return ServiceStatus::running();
    if (mirror.status == QLatin1String("paused"))
        return ServiceStatus::paused();
    if (mirror.status == QLatin1String("starting"))
        return ServiceStatus::starting();
    if (mirror.status == QLatin1String("failed"))
        return ServiceStatus::failed(mirror.statusMessage.value_or(QStringLiteral("error")));
    // A status text that matches none of the above shows as stopped instead of failing the
    // snapshot.
    return ServiceStatus::stopped();
}

SandboxProvider mirroredProvider(const QString &text)
{
    if (text == QLatin1String("docker"))
        return SandboxProvider::docker;
    if (text == QLatin1String("cloudflare"))
        return SandboxProvider::cloudflare;
    // ProjectMirror accepts any string as the provider, so the fallback for an unknown one is
    // chosen here.
    return SandboxProvider::host;
}

// Parses the server's workflow text; a text that does not parse leaves both as they were.
void adoptWorkflowText(Orchestrator &orchestrator, const QString &text)
{
    auto parsed = WorkflowDefinition::parse(text, orchestrator.project().workflowPath);
    if (!parsed.ok())
        return;
    auto definition = std::make_shared<const WorkflowDefinition>(std::move(parsed).value());
    // No variable of this machine is resolved into a server's configuration.
    auto config = std::make_shared<ServiceConfig>(*definition, Environment{});
    // A default root gets a folder below it named from the lower-cased project name; a root that
    // is not the default is kept as it is.
    if (config->workspaceRootIsDefault)
        config->workspaceRoot = QDir(config->workspaceRoot).filePath(sanitizedKey(orchestrator.project().name.toLower()));
    orchestrator.setWorkflow(definition);
    orchestrator.setConfig(config);
}

void writeRun(RunningEntry &entry, const ProjectMirror::Running &run)
{
    entry.setRunToken(run.runToken);
    entry.setStartedAt(run.startedAt);
    entry.setIssue(run.issue);
    // An unknown phase text leaves the entry's phase as it was, while the optional fields around
    // it are overwritten even when the snapshot has them unset.
    if (const auto phase = runPhaseFromRawValue(run.phase))
        entry.setPhase(*phase);
    entry.setThreadId(run.threadId);
    entry.setTurnId(run.turnId);
    entry.setModel(run.model);
    entry.setLastEvent(run.lastEvent);
    entry.setLastEventAt(run.lastEventAt);
    entry.setLastMessage(run.lastMessage);
    entry.setTokens(run.tokens);
    entry.setCostUSD(run.costUSD);
    entry.setTurnCount(run.turnCount);
    entry.setGatewayHost(run.gatewayHost);
    entry.setDrainingSince(run.drainingSince);
    entry.setDelivery(run.delivery);
    entry.setPullRequestURL(run.pullRequestURL);
    entry.setBlockedHosts(run.blockedHosts);
    entry.setRemoteBrowser(run.browser.value_or(false));
}

} // namespace

void applyMirror(Orchestrator &o, const ProjectMirror &mirror)
{
    if (!o.remote)
        return;
    // Stays true through the setters below and is cleared on the last line, so an early return
    // added in between would leave it set.
    o.applyingMirror = true;
    o.setStatus(mirroredStatus(mirror));
    o.setPaused(mirror.paused);

    const auto &held = o.mirrorWorkflow();
    if (!held || held->version != mirror.workflowVersion) {
        // The text is stored before it is parsed. One that does not parse is thus held with its
        // version and is not tried again until a snapshot brings another version.
        o.setMirrorWorkflow(Orchestrator::MirrorWorkflow{mirror.workflowText, mirror.workflowVersion});
        adoptWorkflowText(o, mirror.workflowText);
    }

    o.setConfigErrors(mirror.configErrors);
    o.setPreflightError(mirror.preflightError);
    o.setTrackerError(mirror.trackerError);
    o.setLimitBlock(mirror.limitBlock);
    o.setTrackerScope(mirror.trackerScope);
    o.setMirrorCanEditBoard(mirror.canEditBoard);
    o.setMirrorColumns(mirror.boardColumns);
    o.setMirrorLinkProblems(mirror.linkProblems);
    o.setMirrorSignals(mirror.signals.value_or(QList<JSONValue>{}));
    o.setBoardIssues(mirror.boardIssues);

    // Built afresh, so a run that the snapshot no longer lists drops out when this map replaces
    // the old one.
    QMap<QString, std::shared_ptr<RunningEntry>> running;
    for (const ProjectMirror::Running &run : mirror.running) {
        std::shared_ptr<RunningEntry> entry = o.runningEntry(run.id);
        // The same issue under a new token is another run. In a kept entry the retry attempt,
        // runner and provider are not refreshed here, since they go in through the constructor and
        // writeRun does not set them.
        if (!entry || entry->runToken() != run.runToken) {
            entry = std::make_shared<RunningEntry>(run.issue, run.retryAttempt, run.runner, mirroredProvider(run.provider),
                                                   run.startedAt);
        }
        writeRun(*entry, run);
        running.insert(run.id, entry);
    }
    o.setRunning(running);

    QMap<QString, RetryEntry> retries;
    for (const RetryEntry &retry : mirror.retrying)
        retries.insert(retry.issueId, retry); // a repeated issue id: the later element wins
    o.setRetryAttempts(retries);

    o.setHistory(mirror.history);
    o.setLedger(mirror.ledger);
    o.setTokenSeries(mirror.tokenSeries);
    o.setTotals(mirror.totals);
    o.setEndedSeconds(mirror.endedSeconds);
    o.setTotalCostUSD(mirror.totalCostUSD);
    o.setPullRequests(mirror.pullRequests);
    o.setLinkedWaits(mirror.linkedWaits);
    o.setLastErrors(mirror.lastErrors);
    o.setLastTickAt(mirror.lastTickAt);
    o.setNextTickAt(mirror.nextTickAt);
    o.applyingMirror = false;
}

qsizetype appendMirroredTranscript(Orchestrator &o, const QString &issueId, const QList<TranscriptItem> &items)
{
    if (!o.remote || items.isEmpty())
        return 0;
    const std::shared_ptr<RunningEntry> entry = o.runningEntry(issueId);
    if (!entry)
        return 0;
    QList<TranscriptItem> transcript = entry->transcript();
    transcript.append(items);
    // A long mirrored run is held to the same length as a local one.
    const qsizetype dropped = std::max<qsizetype>(0, transcript.size() - RunningEntry::maxTranscriptItems);
    // If the limit were 100, 95 held items and 10 new ones would make 105, and the 5 oldest would
    // go. Below the limit max gives 0 and nothing is removed.
    transcript.remove(0, dropped);
    entry->setTranscript(transcript);
    return dropped;
}

QCoro::Task<Result<void, RemoteError>> saveMirroredWorkflow(QPointer<Orchestrator> orchestrator, QString text,
                                                            std::optional<QString> totp)
{
    if (!orchestrator)
        co_return RemoteError::network(notConnectedText);
    auto adapter = std::dynamic_pointer_cast<RemoteProjectAdapter>(orchestrator->remote);
    if (!adapter || !adapter->isConnected())
        co_return RemoteError::network(notConnectedText);
    if (!orchestrator->mirrorWorkflow())
        co_return RemoteError::network(workflowNotArrivedText);
    // Copied before the wait, because a snapshot applied meanwhile can replace the held workflow.
    const QString base = orchestrator->mirrorWorkflow()->version;
    const auto saved = co_await adapter->saveWorkflow(text, base, totp);
    if (!saved.ok())
        co_return saved.error();
    // The orchestrator can be destroyed during the wait, which clears the QPointer. The server has
    // accepted the text by then, so the result is still a success.
    if (!orchestrator)
        co_return {};
    // With the returned version held, a later snapshot that carries it does not parse the text
    // again.
    orchestrator->setMirrorWorkflow(Orchestrator::MirrorWorkflow{text, saved.value()});
    adoptWorkflowText(*orchestrator, text);
    co_return {};
}

} // namespace corvane

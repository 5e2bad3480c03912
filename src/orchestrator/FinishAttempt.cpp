/*
 * Finishes an agent's run: runs the workspace's after-run step, gathers artifacts, reports check
 * results when the issue was handed off, then saves or publishes the task branch. The decisions
 * come from the rule functions, while the outside work goes through the tracker and the shared
 * worker services. The coroutine owns its arguments, so the entry and the snapshot live until it
 * ends, but the orchestrator is only weakly held and may vanish during a wait. Results are written
 * to the running entry as each stage completes.
 */
#include "orchestrator/FinishAttemptRules.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/RunningEntry.h"
#include "orchestrator/Verification.h"
#include "orchestrator/Worker.h"
#include "orchestrator/WorkerSnapshot.h"

#include "tracker/TrackerAdapter.h"
#include "workflow/VerificationReport.h"
#include "workspace/GitWorkspaceDelivery.h"

#include <QDir>

namespace corvane {

namespace {

// The run's git delivery, when the project delivers through git.
std::optional<GitDelivery> runDelivery(const WorkspaceManager &manager)
{
    // The cast also gives null when the manager has no git object, so both that and another kind
    // of delivery come out as absent.
    if (const auto *git = dynamic_cast<const GitWorkspaceDelivery *>(manager.git.get()))
        return git->delivery();
    return std::nullopt;
}

// The git_save or git_publish line, through the delivery's own log.
void logDelivery(const GitDelivery &delivery, const QString &action, const Issue &issue, bool failed,
                 const QString &summary)
{
    if (delivery.log) {
        delivery.log(failed ? LogLevel::Warning : LogLevel::Info,
                     QStringLiteral("action=") + action + QStringLiteral(" issue_identifier=") + issue.identifier
                         + QStringLiteral(" outcome=") + oneLine(summary));
    }
}

void notify(QPointer<Orchestrator> orchestrator, const QString &title, const QString &body)
{
    // Tests the pointer itself, so callers may use it right after a wait without checking first.
    if (orchestrator && orchestrator->app())
        orchestrator->notifyUser(title, body);
}

} // namespace

QCoro::Task<std::optional<QString>> handoffNote(std::shared_ptr<RunningEntry> entry,
                                                std::shared_ptr<TrackerAdapter> tracker)
{
    QList<BoardComment> comments;
    // Without a tracker, or when the fetch fails, the list stays empty and the note can come only
    // from the transcript.
    if (tracker) {
        auto fetching = tracker->fetchComments(entry->issue());
        const auto fetched = co_await fetching;
        if (fetched.ok())
            comments = fetched.value();
    }
    co_return selectHandoffNote(comments, entry->startedAt(), entry->transcript());
}

QCoro::Task<> finishAttempt(QPointer<Orchestrator> orchestrator, Workspace workspace,
                            std::shared_ptr<RunningEntry> entry, std::shared_ptr<const WorkerSnapshot> snapshot)
{
    // A copy, so every later step works on the same issue even if the entry's issue is replaced
    // during a wait.
    const Issue issue = entry->issue();
    const ServiceConfig &config = snapshot->config;
    const auto tracker = snapshot->tracker;
    const WorkerServices &services = WorkerServices::shared();

    auto afterRun = snapshot->workspaceManager.afterRun(workspace, issue);
    co_await afterRun;
    // Checked again after the waits that follow too: the orchestrator can be destroyed while the
    // coroutine is suspended, and the steps after them use it.
    if (!orchestrator)
        co_return;

    if (config.browser.enabled) {
        const QString folder = artifactsDirectory(*orchestrator) + u'/'
            + entry->runToken().toString(QUuid::WithoutBraces).toLower();
        QStringList artifacts;
        // A run with cloudflare set never falls back to listing the local workspace: without a
        // sandbox collector its artifact list is simply empty.
        if (entry->cloudflare) {
            if (services.collectSandboxArtifacts) {
                auto collecting = services.collectSandboxArtifacts(entry->cloudflare, entry->startedAt(), folder);
                artifacts = co_await collecting;
                if (!orchestrator)
                    co_return;
            }
        } else if (services.listWorkspaceArtifacts) {
            auto listing = services.listWorkspaceArtifacts(workspace.path, entry->startedAt(), folder);
            artifacts = co_await listing;
            if (!orchestrator)
                co_return;
        }
        entry->setArtifacts(artifacts);
    }

    const bool handedOff = isHandedOff(issue, config);
    const QList<VerificationRound> rounds = entry->checks();
    const bool failing = checksFailing(rounds);
    std::optional<QString> checksSection;
    if (handedOff) {
        checksSection = checksComment(rounds, QStringLiteral("### "));
        // The same rounds are rendered twice: under a heading for the pull request text, and here
        // for the board with the prefix that isOwnComment recognises, so that handoffNote does not
        // mistake the program's report for the agent's summary.
        if (const auto report = checksComment(rounds, QStringLiteral("\U0001F916 Plindor: ")); report && tracker) {
            auto commenting = tracker->addComment(*report, issue);
            co_await commenting;
            if (!orchestrator)
                co_return;
        }
        if (failing) {
            notify(orchestrator, issue.identifier + QStringLiteral(": checks failing"),
                   failedCheckNames(rounds.last()).join(QStringLiteral(", ")));
        }
    }

    // This is the run's own copy; the pull request mode changed further down applies to this
    // publish.
    std::optional<GitDelivery> delivery = runDelivery(snapshot->workspaceManager);
    if (!delivery)
        co_return;

    const DeliveryStep step = deliveryStep(handedOff, failing, config);
    if (step == DeliveryStep::none)
        co_return;

    // Both save steps end here. They differ only in the prefix on the recorded summary, which is
    // added even when the save failed.
    if (step != DeliveryStep::publish) {
        auto saving = services.saveTaskBranch(*delivery, workspace.path, issue);
        const GitDelivery::SaveOutcome saved = co_await saving;
        if (!orchestrator)
            co_return;
        logDelivery(*delivery, QStringLiteral("git_save"), issue, saved.kind == GitDelivery::SaveOutcome::Kind::failed,
                    saved.summary());
        entry->setDelivery(step == DeliveryStep::saveBlocked ? blockedDeliveryPrefix() + saved.summary()
                                                             : saved.summary());
        co_return;
    }

    QList<QPair<QString, QString>> openLinks;
    if (services.openLinkedTasks)
        openLinks = services.openLinkedTasks(orchestrator->project().name, issue.id);
    auto noting = handoffNote(entry, tracker);
    std::optional<QString> note = co_await noting;
    if (!orchestrator)
        co_return;
    // A reference into delivery, so lowering the mode here is what publish sees. Only ready is
    // ever lowered to draft; other modes stay as configured.
    GitSettings::PullRequest &mode = delivery->settings.pullRequest;
    if (!openLinks.isEmpty()) {
        if (mode == GitSettings::PullRequest::ready)
            mode = GitSettings::PullRequest::draft;
        note = appendToNote(note, openLinksSentence(openLinks));
    }
    // Reached with failing checks only when on_failure is not block, since deliveryStep would
    // otherwise have chosen saveBlocked.
    if (failing && mode == GitSettings::PullRequest::ready)
        mode = GitSettings::PullRequest::draft;
    // Appended last, so the text reads: agent's note, unfinished linked tasks, check results.
    if (checksSection)
        note = appendToNote(note, *checksSection);

    std::optional<QString> knownLink;
    if (const QString link = orchestrator->pullRequests().value(issue.id); !link.isEmpty())
        knownLink = link;
    auto publishing = services.publish(*delivery, workspace.path, issue, note, knownLink);
    const GitDelivery::PublishOutcome published = co_await publishing;
    if (!orchestrator)
        co_return;
    const bool failed = published.kind == GitDelivery::PublishOutcome::Kind::failed;
    logDelivery(*delivery, QStringLiteral("git_publish"), issue, failed, published.summary());
    entry->setDelivery(published.summary());

    if (published.kind == GitDelivery::PublishOutcome::Kind::pullRequest) {
        entry->setPullRequestURL(published.url);
        // Must be read before the insert below, after which the stored link would equal the
        // published one every time and no new pull request would be announced.
        const bool known = orchestrator->pullRequests().value(issue.id) == published.url;
        orchestrator->editPullRequests([&](QMap<QString, QString> &urls) { urls.insert(issue.id, published.url); });
        // Announced once: an updated pull request, or one whose link was already stored, adds no
        // comment and no notification.
        if (published.created && !known) {
            if (tracker) {
                auto announcing =
                    tracker->addComment(pullRequestComment(published.url, mode == GitSettings::PullRequest::draft), issue);
                co_await announcing;
            }
            notify(orchestrator, issue.identifier + QStringLiteral(" is ready for review"), published.url);
        }
    } else if (failed) {
        notify(orchestrator, issue.identifier + QStringLiteral(": branch not published"), published.text);
    }
}

} // namespace corvane

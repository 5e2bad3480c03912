/*
 * Decides what follows a failed attempt: the issue is parked or gets a retry, and the whole
 * project may pause. A waiting retry consists of an entry, a claim and a timer, which
 * scheduleRetry sets up together and cancelRetry removes together. When the timer fires,
 * handleRetry takes the entry but keeps the claim while it fetches the issue again. It then
 * dispatches the issue, schedules another retry or gives up the claim.
 */
#include "orchestrator/Orchestrator.h"

#include "orchestrator/Guardrails.h"
#include "orchestrator/OrchestratorHost.h"
#include "orchestrator/RunningEntry.h"
#include "tracker/TrackerAdapter.h"
#include "workflow/ProjectLimits.h"
#include "workflow/ServiceConfig.h"
#include "workspace/WorkspaceManager.h"

namespace corvane {

// Doubles from 10000 ms up to the cap: with a cap of 300000, attempts 1, 2 and 3 wait 10000, 20000
// and 40000 ms, and attempt 6 reaches 320000 and is cut to 300000. The loop stops at the cap, so a
// high attempt number does not keep doubling. A continuation waits 1000 ms whatever the cap.
qint64 Orchestrator::retryDelayMs(qint64 attempt, bool isContinuation, qint64 capMs)
{
    if (isContinuation)
        return 1000;
    const qint64 exponent = std::max<qint64>(attempt - 1, 0);
    qint64 delay = 10000;
    for (qint64 i = 0; i < exponent && delay < capMs; ++i)
        delay *= 2;
    return std::min(delay, capMs);
}

void Orchestrator::handleFailedAttempt(const Issue &issue, qint64 attempt, const QString &error, bool retries)
{
    // Runs across all issues of the project, unlike the streak below, which belongs to this issue
    // alone.
    ++m_consecutiveFailures;
    // Counted from nothing while the ledger does not read: the issue's limits are judged again
    // on the merged streak and cost once it does, in whichever start that is (the side file the
    // booking below writes keeps it).
    if (m_unreadStores.contains(QStringLiteral("guardrails.json")))
        m_failedWhileLedgerHeld.insert(issue.id, {issue, error});
    qint64 streak = 0;
    updateLedger([&](GuardrailLedger &ledger) {
        streak = ledger.failureStreaks.value(issue.id, 0) + 1;
        ledger.failureStreaks.insert(issue.id, streak);
    });

    const ProjectLimits limits = m_config ? m_config->limits : ProjectLimits{};
    const double cost = m_ledger.issueCosts.value(issue.id, 0);
    // Parking wins over a retry. With retries false and no reason to park, nothing is scheduled
    // here.
    if (const auto reason = parkReason(limits, streak, cost, error)) {
        parkIssue(issue, *reason, streak);
    } else if (retries) {
        scheduleRetry(issue.id, issue.identifier, attempt, QStringLiteral("worker exited: ") + error, false, issue.url);
    }

    // Zero turns this limit off. With a limit of 3 the third failure in a row pauses the project;
    // a fourth, from a run still under way, finds autoPaused set and does not notify again.
    if (limits.pauseAfterConsecutiveFailures > 0 && m_consecutiveFailures >= limits.pauseAfterConsecutiveFailures
        && !m_ledger.autoPaused) {
        const QString text = maskedLine(
            QStringLiteral("paused after ") + QString::number(m_consecutiveFailures)
            + QStringLiteral(" failed attempts in a row with no success (limits.pause_after_consecutive_failures). Last error: ")
            + error);
        updateLedger([&](GuardrailLedger &ledger) { ledger.autoPaused = text; });
        setPaused(true);
        log(LogLevel::Warning, QStringLiteral("action=auto_pause outcome=paused reason=") + text);
        notifyUser(m_project.name + QStringLiteral(" paused"), text);
    }
}

void Orchestrator::parkIssue(const Issue &issue, const QString &reason, qint64 attempts)
{
    // Masked once here, so the ledger, the log, the notification and the tracker comment all carry
    // the same text.
    const QString masked = maskedLine(reason);
    const double cost = m_ledger.issueCosts.value(issue.id, 0);
    updateLedger([&](GuardrailLedger &ledger) {
        ledger.parked.insert(issue.id, ParkedIssue{issue.id, issue.identifier, masked, now(), attempts, cost});
    });
    announceParked(issue, masked);
}

void Orchestrator::announceParked(const Issue &issue, const QString &masked)
{
    // A parked issue keeps neither a claim nor an armed timer; handleRetry also refuses an issue
    // the ledger lists as parked.
    cancelRetry(issue.id);
    log(LogLevel::Warning, QStringLiteral("action=issue_parked issue_id=") + issue.id
                               + QStringLiteral(" issue_identifier=") + issue.identifier + QStringLiteral(" reason=") + masked);
    notifyUser(issue.identifier + QStringLiteral(" needs attention"), masked);
    parkComment(issue, masked);
}

void Orchestrator::parkComment(const Issue &issue, const QString &masked)
{
    auto tracker = m_tracker;
    if (!tracker)
        return;
    const QString body = QStringLiteral("🤖 Plindor stopped retrying this task: ") + masked
        + QStringLiteral("\n\nResume it from Plindor (or move it out of and back into an active state) to try again.");
    // The coroutine takes its values as parameters, which are copied into its frame; captures
    // would die with this temporary lambda at the first suspension. Nobody awaits it and its
    // result is dropped, so a comment that fails leaves the issue parked all the same.
    [](std::shared_ptr<TrackerAdapter> tracker, QString body, Issue issue) -> QCoro::Task<> {
        auto comment = tracker->addComment(body, issue);
        co_await comment;
    }(tracker, body, issue);
}

void Orchestrator::scheduleRetry(const QString &issueId, const QString &identifier, qint64 attempt,
                                 const std::optional<QString> &error, bool isContinuation,
                                 const std::optional<QString> &url)
{
    // An older timer left armed would fire early and take the new entry.
    if (m_retryTimers.contains(issueId))
        m_clock.cancel(m_retryTimers.take(issueId));
    const qint64 cap = m_config ? m_config->agent.maxRetryBackoffMs : 300000;
    const qint64 delay = retryDelayMs(attempt, isContinuation, cap);
    std::optional<QString> reason;
    if (error)
        reason = maskedLine(*error);
    setRetry(RetryEntry{issueId, identifier, attempt, now().addMSecs(delay), reason, isContinuation, url});
    insertClaimed(issueId);
    if (!isContinuation) {
        log(LogLevel::Info, QStringLiteral("action=retry_scheduled outcome=retrying issue_id=") + issueId
                                + QStringLiteral(" issue_identifier=") + identifier + QStringLiteral(" attempt=")
                                + QString::number(attempt) + QStringLiteral(" delay_ms=") + QString::number(delay)
                                + QStringLiteral(" reason=") + reason.value_or(QStringLiteral("-")));
    }
    m_retryTimers.insert(issueId, m_clock.schedule(delay, this, [this, issueId] { handleRetry(issueId); }));
}

// Also serves issues with no retry waiting: terminate calls it to release the claim of a run it
// ended.
void Orchestrator::cancelRetry(const QString &issueId)
{
    removeClaimed(issueId);
    if (m_retryTimers.contains(issueId))
        m_clock.cancel(m_retryTimers.take(issueId));
    eraseRetry(issueId);
}

// The id is taken by value because it must outlive the timer callback across the awaits.
QCoro::Task<> Orchestrator::handleRetry(QString issueId)
{
    // The entry is the token for this retry: if it is already gone, there is nothing left to do.
    const std::optional<RetryEntry> taken = eraseRetry(issueId);
    if (!taken)
        co_return;
    const RetryEntry entry = *taken;
    m_retryTimers.remove(issueId);

    if (!polling() || !m_tracker || !m_config) {
        removeClaimed(issueId);
        co_return;
    }
    QPointer<Orchestrator> self(this);
    const quint64 generation = m_generation;
    auto tracker = m_tracker;
    auto fetch = tracker->fetchIssues({issueId});
    auto result = co_await fetch;
    // A stop cleared the claims and retries; what this retry held is no longer its own.
    if (!stillCurrent(self, generation))
        co_return;
    // A failed fetch counts as a further attempt and loses the continuation flag, so a
    // continuation at attempt 1 comes back after 20000 ms, if the cap allows, instead of 1000.
    if (!result.ok()) {
        scheduleRetry(issueId, entry.identifier, entry.attempt + 1, QStringLiteral("retry refresh failed"), false, entry.url);
        co_return;
    }
    std::optional<Issue> fresh;
    for (const Issue &issue : result.value()) {
        if (issue.id == issueId) {
            fresh = issue;
            break;
        }
    }
    if (!fresh || !m_config) {
        removeClaimed(issueId);
        co_return;
    }
    const LoginEnvironment login = co_await loginEnvironment();
    if (!stillCurrent(self, generation))
        co_return;
    if (!m_config) {
        removeClaimed(issueId);
        co_return;
    }
    const ServiceConfig config = *m_config;
    // The state is trimmed and lowercased for the lookup, so "Done " is looked up as "done". A
    // finished issue gives up its claim and its workspace.
    if (config.terminalStateSet().contains(fresh->state.trimmed().toLower())) {
        removeClaimed(issueId);
        if (auto manager = makeWorkspaceManager(login)) {
            auto removal = manager->removeWorkspace(fresh->identifier, *fresh, false);
            co_await removal;
        }
        co_return;
    }
    // Both checks come first because the condition below reads the preflight error and the limit
    // block.
    preflight(config);
    checkDailyLimits(config);
    const bool ready = config.isActiveState(fresh->state) && config.isDispatchable(*fresh) && !m_paused
        && !m_preflightError && !m_limitBlock && !m_ledger.parked.contains(issueId) && !m_heldIssues.contains(issueId)
        && !m_linkedWaits.contains(issueId) && !awaitsFirstDockerCheck(config);
    // The claim is released and no new retry is set, so this path does not try the issue again by
    // itself.
    if (!ready) {
        removeClaimed(issueId);
        co_return;
    }
    if (availableSlots(config) > 0 && stateHasCapacity(fresh->state, config)) {
        dispatch(*fresh, login, entry.attempt);
        co_return;
    }
    // Waiting for a slot also raises the attempt, and with it the delay: attempt 2 returns as
    // attempt 3, after 40000 ms under a cap of 300000. The failure streak is not touched.
    scheduleRetry(issueId, fresh->identifier, entry.attempt + 1, QStringLiteral("no available orchestrator slots"), false,
                  fresh->url);
}

} // namespace corvane

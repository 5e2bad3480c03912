/*
 * Settles a finished run in the orchestrator's books and decides what happens to its issue next.
 * handleWorkerExit first removes the live entry and adds its time and cost to the totals. An error
 * then leads to a credential stop or to the failed-attempt handling, while a run without one is
 * recorded as a success and scheduled for a continuation check. Both paths end with a token sample
 * and, while the service runs, an early tick.
 */
#include "orchestrator/Guardrails.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/OrchestratorHost.h"
#include "orchestrator/RunningEntry.h"
#include "orchestrator/Worker.h"

#include "workflow/ServiceConfig.h"

namespace corvane {

namespace {

constexpr qint64 tickAfterExitMs = 250;

} // namespace

void handleWorkerExit(Orchestrator &orchestrator, std::shared_ptr<RunningEntry> entry, std::optional<QString> error,
                      RunRecord::Outcome outcome)
{
    const auto live = orchestrator.runningEntry(entry->id());
    // The issue may already have a newer run under the same id. The token tells them apart, so a
    // late exit neither removes that run nor counts its own totals.
    if (!live || live->runToken() != entry->runToken())
        return;
    const QString issueId = entry->id();
    const Issue issue = entry->issue();
    orchestrator.removeRunning(issueId);
    // Milliseconds become fractional seconds: a run of 90500 ms adds 90.5.
    orchestrator.setEndedSeconds(orchestrator.endedSeconds()
                                 + double(entry->startedAt().msecsTo(orchestrator.now())) / 1000.0);
    orchestrator.setTotalCostUSD(orchestrator.totalCostUSD() + entry->costUSD());

    // The presence of an error picks the branch, not the outcome, which on this side is only
    // recorded and logged.
    if (error) {
        orchestrator.recordRun(*entry, outcome, error);
        // The stored last error is a masked line, separate from the text handed to recordRun.
        const QString lastError = orchestrator.maskedLine(*error);
        orchestrator.editLastErrors([&](QMap<QString, QString> &errors) { errors.insert(issueId, lastError); });
        // A first attempt has no retry number and gives 1; a run that was retry 2 gives 3.
        const qint64 next = entry->retryAttempt().value_or(0) + 1;
        orchestrator.log(LogLevel::Warning, QStringLiteral("action=worker_exit outcome=") + runOutcomeText(outcome)
                                                + QStringLiteral(" issue_id=") + issueId
                                                + QStringLiteral(" issue_identifier=") + issue.identifier
                                                + QStringLiteral(" reason=") + *error
                                                + QStringLiteral(" next_attempt=") + QString::number(next));
        // Repeating the run with the same refused credential would fail again, so this branch
        // cancels the issue's retry and does not call handleFailedAttempt.
        if (isCredentialRejection(*error)) {
            const QString message = credentialRejectionMessage(entry->runner(), entry->gatewayHost(),
                                                               orchestrator.agentCredentials().anthropicAPIKey);
            orchestrator.rejectCredentials(message);
            orchestrator.cancelRetry(issueId);
            const LogMessage line = credentialRejectionLog(issue.identifier, entry->runner());
            orchestrator.log(line.level, line.text);
            // There may be no configuration at this moment, and preflight needs one.
            if (const ServiceConfig *config = orchestrator.config())
                orchestrator.preflight(*config);
            if (orchestrator.app()) {
                const UserNotification notice = credentialRejectionNotification(orchestrator.project().name, message);
                orchestrator.notifyUser(notice.title, notice.body);
            }
        } else {
            orchestrator.handleFailedAttempt(issue, next, *error);
            if (orchestrator.app())
                orchestrator.notifyUser(issue.identifier + QStringLiteral(" failed"), *error);
        }
    } else {
        // The success path passes a fixed outcome to recordRun, so the parameter has no effect
        // here.
        orchestrator.recordSuccess(issueId);
        orchestrator.insertCompleted(issueId);
        orchestrator.recordRun(*entry, RunRecord::Outcome::succeeded, std::nullopt);
        orchestrator.log(LogLevel::Info, QStringLiteral("action=worker_exit outcome=completed issue_id=") + issueId
                                             + QStringLiteral(" issue_identifier=") + issue.identifier
                                             + QStringLiteral(" turns=") + QString::number(entry->turnCount())
                                             + QStringLiteral(" tokens=") + QString::number(entry->tokens().total));
        // The continuation check: attempt 1 after a second, no error, the issue kept claimed.
        orchestrator.scheduleRetry(issueId, issue.identifier, 1, std::nullopt, true, issue.url);
    }

    orchestrator.recordTokenSample();
    // A service that is no longer running gets no new tick from a late exit.
    if (orchestrator.status().is(ServiceStatus::Kind::running))
        orchestrator.scheduleTick(tickAfterExitMs);
}

} // namespace corvane

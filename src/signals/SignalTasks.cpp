/*
 * Turns a signal event into tracker work and keeps the ledger that prevents repeats.
 * createSignalTask first looks for a task under the event's fingerprint: if that task is still
 * open on the board, the event ends as a comment or is dropped; otherwise it has to pass the daily
 * cap to become a new task. The ledger belongs to the caller and changes step by step, so the
 * events of a pass must be handled one after another. nudgeSignal stands apart: it only queues a
 * name for the next pass.
 */
#include "signals/SignalTasks.h"

#include "logging/Redactor.h"
#include "orchestrator/Orchestrator.h"
#include "signals/CronPreset.h"
#include "signals/SignalLedgerBook.h"
#include "tracker/TrackerAdapter.h"
#include "workflow/ServiceConfig.h"

namespace corvane::SignalTasks {

namespace {

// Returns a copy, which stays usable while a comment is being posted even if the board changes
// meanwhile.
std::optional<Issue> boardIssue(const Orchestrator &orchestrator, const QString &identifier)
{
    for (const Issue &issue : orchestrator.boardIssues()) {
        if (issue.identifier == identifier)
            return issue;
    }
    return std::nullopt;
}

// Without a configuration a task counts as open, which avoids a duplicate. The state is compared
// trimmed and in lower case, so " Done " matches a terminal state held as "done".
bool stillOpen(const Orchestrator &orchestrator, const Issue &issue)
{
    const ServiceConfig *config = orchestrator.config();
    return !config || !config->terminalStateSet().contains(issue.state.trimmed().toLower());
}

// Posts a follow-up or recovery comment on the fingerprint's open task. Only a comment that was
// posted counts: on failure nothing is marked, so the next pass offers it again.
QCoro::Task<bool> postComment(Orchestrator &orchestrator, std::shared_ptr<TrackerAdapter> tracker,
                              const SignalEvent &event, const QString &body, Issue issue)
{
    QPointer<Orchestrator> self(&orchestrator);
    auto commenting = tracker->addComment(body, issue);
    const auto posted = co_await commenting;
    if (posted.ok())
        co_return true;
    // The project may be gone after the wait. The shared pointer keeps the tracker alive, but the
    // log needs this check.
    if (self) {
        self->log(LogLevel::Warning, QStringLiteral("action=signal outcome=comment_failed signal=") + event.signal
                                         + QStringLiteral(" task=") + issue.identifier + QStringLiteral(" reason=")
                                         + posted.error().description());
    }
    co_return false;
}

} // namespace

// createSignalTask compares this text to log a limit once and later recognises it by its opening
// words "daily limit", so the wording has to change in both places together.
QString dailyLimitReason(qint64 limit)
{
    return QStringLiteral("daily limit reached (signals.max_tasks_per_day: ") + QString::number(limit)
           + QLatin1Char(')');
}

QCoro::Task<> createSignalTask(Orchestrator &orchestrator, SignalEvent event, SignalSettings settings,
                               std::shared_ptr<TrackerAdapter> tracker, SignalLedger &ledger)
{
    QPointer<Orchestrator> self(&orchestrator);
    if (event.fingerprint.isEmpty()) {
        SignalLedgerBook::noteSeen(ledger, event.signal, event.seenIds);
        co_return;
    }
    if (const auto entry = ledger.open.constFind(event.fingerprint); entry != ledger.open.cend()) {
        const SignalLedger::OpenTask task = *entry;
        const std::optional<Issue> issue = boardIssue(orchestrator, task.identifier);
        if (!issue || !stillOpen(orchestrator, *issue)) {
            // The task was closed or has left the board, so the fingerprint is free and the event
            // goes on below like a first one.
            ledger.open.remove(event.fingerprint);
        } else {
            bool posted = true;
            if (!event.title.isEmpty()) {
                if (event.followUp) {
                    auto commenting = postComment(orchestrator, tracker, event, *event.followUp, *issue);
                    posted = co_await commenting;
                    if (posted)
                        ledger.open[event.fingerprint].recovered = false;
                } else {
                    orchestrator.log(LogLevel::Info, QStringLiteral("action=signal outcome=skipped signal=") + event.signal
                                                         + QStringLiteral(" reason=open_task task=") + task.identifier);
                }
            } else if (task.recovered != true && event.followUp) {
                // An unset mark counts as not recovered. The first recovery comments and sets
                // true, a second one stays silent, and a follow-up comment sets false again, so
                // the next recovery is announced.
                auto commenting = postComment(orchestrator, tracker, event, *event.followUp, *issue);
                posted = co_await commenting;
                if (posted)
                    ledger.open[event.fingerprint].recovered = true;
            }
            // Also true when there was nothing to post. After a failed comment the ids stay
            // unmarked.
            if (posted)
                SignalLedgerBook::noteSeen(ledger, event.signal, event.seenIds);
            co_return;
        }
    }
    if (event.title.isEmpty()) {
        SignalLedgerBook::noteSeen(ledger, event.signal, event.seenIds);
        co_return;
    }

    const QDateTime now = orchestrator.now();
    // With a limit of 5, the sixth task is refused. The ids stay unmarked, so a watch can offer
    // the event again, and the warning is logged only when the stored reason changes.
    if (ledger.createdCount(now) >= settings.maxTasksPerDay) {
        const QString reason = dailyLimitReason(settings.maxTasksPerDay);
        if (ledger.errors.value(event.signal) != reason)
            orchestrator.log(LogLevel::Warning, QStringLiteral("action=signal outcome=limited signal=") + event.signal
                                                    + QStringLiteral(" reason=") + reason);
        ledger.errors.insert(event.signal, reason);
        co_return;
    }

    IssueDraft draft;
    // The event's own state wins over the one in the settings, and "Backlog" is the last resort.
    // On a GitHub tracker that default is not "open", so the draft also gets the triage label.
    draft.state = event.state ? *event.state : settings.state ? *settings.state : QStringLiteral("Backlog");
    draft.labels = event.labels;
    if (tracker->kind() == QLatin1String("github") && draft.state.trimmed().toLower() != QLatin1String("open"))
        draft.labels.append(QStringLiteral("triage"));
    draft.description = event.description + QStringLiteral("\n\n_Created by Plindor signal `") + event.signal
                        + QStringLiteral("`._");
    draft.title = event.title;
    draft.priority = event.priority;

    auto creating = tracker->createIssue(draft);
    const auto created = co_await creating;
    if (!self)
        co_return;
    if (!created.ok()) {
        // Redacted first, because the text goes both to the log and into the ledger.
        const QString reason = Redactor{self->secretValues()}.redact(created.error().description());
        self->log(LogLevel::Warning,
                  QStringLiteral("action=signal outcome=create_failed signal=") + event.signal + QStringLiteral(" reason=") + reason);
        ledger.errors.insert(event.signal, QStringLiteral("couldn't create the task: ") + reason);
        co_return;
    }
    const QString identifier = created.value().identifier;
    // Read again after the wait, so the task counts towards the day on which it was really
    // created.
    const QDateTime at = self->now();
    ledger.open.insert(event.fingerprint, SignalLedger::OpenTask{identifier, at, std::nullopt});
    SignalLedgerBook::noteCreated(ledger, at);
    SignalLedgerBook::noteSeen(ledger, event.signal, event.seenIds);
    // Matched by prefix, since the limit in the stored text may differ from the current one.
    if (ledger.errors.value(event.signal).startsWith(QLatin1String("daily limit")))
        ledger.errors.remove(event.signal);
    self->log(LogLevel::Info, QStringLiteral("action=signal outcome=task_created signal=") + event.signal
                                  + QStringLiteral(" task=") + identifier + QStringLiteral(" state=") + draft.state);
    self->notifyUser(self->project().name + QStringLiteral(": ") + identifier + QStringLiteral(" from ") + event.signal,
                     event.title);
    if (const ServiceConfig *config = self->config(); config && config->isActiveState(draft.state))
        self->requestRefresh();
}

bool nudgeSignal(Orchestrator &orchestrator, const QString &name)
{
    if (orchestrator.remote)
        return false;
    if (!orchestrator.status().is(ServiceStatus::Kind::running) || orchestrator.paused())
        return false;
    const ServiceConfig *config = orchestrator.config();
    if (!config || !signalNames(config->signals).contains(name))
        return false;
    // The name must be in the set before the refresh is requested, or the pass could miss it.
    // Repeated nudges before that pass merge into one.
    orchestrator.signalNudges.insert(name);
    orchestrator.requestRefresh();
    return true;
}

} // namespace corvane::SignalTasks

/*
 * Builds two JSON documents from a snapshot that is passed in: the state of a whole project, and
 * the detail of one issue. The small helpers each turn one record or optional value into JSON, and
 * the two document functions arrange their results. Nothing here changes the snapshot or reads a
 * clock; the state document takes the current time as an argument. The issue document takes none,
 * so its content depends on the snapshot and the identifier alone.
 */
#include "server/OrchestratorSnapshot.h"

#include "logging/LogFiles.h"
#include "model/DateCoding.h"
#include "model/SanitizedKey.h"

#include <QDir>

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

using Object = JSONValue::Object;

// An absent text becomes a default-constructed JSONValue, so the key stays in the object and a
// reader can tell "absent" from an empty text.
JSONValue optionalText(const std::optional<QString> &text)
{
    return text ? JSONValue(*text) : JSONValue();
}

JSONValue optionalDate(const std::optional<QDateTime> &date)
{
    return date ? JSONValue(iso8601WholeSeconds(*date)) : JSONValue();
}

JSONValue tokensJSON(const TokenUsage &tokens)
{
    return Object{{QStringLiteral("input_tokens"), tokens.input},
                  {QStringLiteral("output_tokens"), tokens.output},
                  {QStringLiteral("total_tokens"), tokens.total}};
}

// The words are part of the document's format and not always the enumerator's name: `failed` goes
// out as "error".
QString statusText(OrchestratorSnapshot::Status status)
{
    switch (status) {
    case OrchestratorSnapshot::Status::stopped: return QStringLiteral("stopped");
    case OrchestratorSnapshot::Status::starting: return QStringLiteral("starting");
    case OrchestratorSnapshot::Status::running: return QStringLiteral("running");
    case OrchestratorSnapshot::Status::paused: return QStringLiteral("paused");
    case OrchestratorSnapshot::Status::failed: return QStringLiteral("error");
    }
    // Reached only by a value outside the enumerators. With no `default` above, a compiler can
    // warn when a new status isn't handled.
    return QStringLiteral("error");
}

// `sessionId` builds a text even without a thread id, such as "-turn-0", so the check here keeps
// such a text out of the documents.
JSONValue sessionIdJSON(const OrchestratorSnapshot::Run &run)
{
    return run.threadId ? JSONValue(run.sessionId()) : JSONValue();
}

JSONValue lastEventJSON(const OrchestratorSnapshot::Run &run)
{
    return run.lastEvent ? JSONValue(agentEventKindText(*run.lastEvent)) : JSONValue();
}

// An absent last message goes out as an empty text, unlike the other optional fields here, which
// go out as a default JSONValue. "docker" and "sandbox" both come from `run.provider`, so they
// can't disagree.
JSONValue runningEntryJSON(const OrchestratorSnapshot::Run &run)
{
    return Object{{QStringLiteral("issue_id"), run.id},
                  {QStringLiteral("issue_identifier"), run.issue.identifier},
                  {QStringLiteral("issue_url"), optionalText(run.issue.url)},
                  {QStringLiteral("state"), run.issue.state},
                  {QStringLiteral("session_id"), sessionIdJSON(run)},
                  {QStringLiteral("turn_count"), run.turnCount},
                  {QStringLiteral("last_event"), lastEventJSON(run)},
                  {QStringLiteral("last_message"), run.lastMessage.value_or(QString())},
                  {QStringLiteral("started_at"), iso8601WholeSeconds(run.startedAt)},
                  {QStringLiteral("last_event_at"), optionalDate(run.lastEventAt)},
                  {QStringLiteral("tokens"), tokensJSON(run.tokens)},
                  {QStringLiteral("cost_usd"), run.costUSD},
                  {QStringLiteral("phase"), run.phase},
                  {QStringLiteral("runner"), runnerKindRawValue(run.runner)},
                  {QStringLiteral("docker"), run.provider == SandboxProvider::docker},
                  {QStringLiteral("sandbox"), sandboxProviderRawValue(run.provider)}};
}

JSONValue retryEntryJSON(const OrchestratorSnapshot::Retry &retry)
{
    return Object{{QStringLiteral("issue_id"), retry.issueId},
                  {QStringLiteral("issue_identifier"), retry.identifier},
                  {QStringLiteral("issue_url"), optionalText(retry.url)},
                  {QStringLiteral("attempt"), retry.attempt},
                  {QStringLiteral("due_at"), iso8601WholeSeconds(retry.dueAt)},
                  {QStringLiteral("error"), optionalText(retry.error)}};
}

JSONValue signalStatusJSON(const OrchestratorSnapshot::Signal &signal)
{
    return Object{{QStringLiteral("name"), signal.name},
                  {QStringLiteral("kind"), signal.kind},
                  {QStringLiteral("detail"), signal.detail},
                  {QStringLiteral("last"), optionalDate(signal.last)},
                  {QStringLiteral("next"), optionalDate(signal.next)},
                  {QStringLiteral("open_task"), optionalText(signal.openTask)},
                  {QStringLiteral("error"), optionalText(signal.error)}};
}

// Shorter than `runningEntryJSON`: the issue's id and identifier are left out because
// `apiIssueDocument` puts them at the top of its document.
JSONValue issueRunJSON(const OrchestratorSnapshot::Run &run)
{
    return Object{{QStringLiteral("session_id"), sessionIdJSON(run)},
                  {QStringLiteral("turn_count"), run.turnCount},
                  {QStringLiteral("state"), run.issue.state},
                  {QStringLiteral("started_at"), iso8601WholeSeconds(run.startedAt)},
                  {QStringLiteral("last_event"), lastEventJSON(run)},
                  {QStringLiteral("last_message"), run.lastMessage.value_or(QString())},
                  {QStringLiteral("last_event_at"), optionalDate(run.lastEventAt)},
                  {QStringLiteral("tokens"), tokensJSON(run.tokens)}};
}

JSONValue issueRetryJSON(const OrchestratorSnapshot::Retry &retry)
{
    return Object{{QStringLiteral("attempt"), retry.attempt},
                  {QStringLiteral("due_at"), iso8601WholeSeconds(retry.dueAt)},
                  {QStringLiteral("error"), optionalText(retry.error)}};
}

// Rounded to one decimal, halves away from zero.
double roundedToTenths(double seconds)
{
    // 12.34 becomes 123.4, then 123, then 12.3; 2.25 becomes 22.5, then 23, then 2.3.
    return std::round(seconds * 10) / 10;
}

// Gives a pointer into the caller's list, or null when nothing matches, so the list must outlive
// the pointer and stay unchanged while it is used. Among several matches the first wins, which
// makes the order of the list matter.
template<typename T, typename Key>
const T *firstWith(const QList<T> &list, const QString &identifier, Key key)
{
    const auto found = std::find_if(list.cbegin(), list.cend(), [&](const T &item) { return key(item) == identifier; });
    return found == list.cend() ? nullptr : &*found;
}

} // namespace

// Thread "t1" with turn "u7" gives "t1-u7"; without a turn id and with a turn count of 3 it gives
// "t1-turn-3". The text therefore changes once the first turn id is known.
QString OrchestratorSnapshot::Run::sessionId() const
{
    const QString thread = threadId.value_or(QString());
    if (turnId)
        return thread + u'-' + *turnId;
    return thread + QStringLiteral("-turn-") + QString::number(turnCount);
}

double stateSecondsRunning(const OrchestratorSnapshot &snapshot, const QDateTime &now)
{
    double seconds = snapshot.endedSeconds;
    // Rounding waits for the whole sum, so the errors of single runs don't add up. With 10 ended
    // seconds and one run started 2340 ms before `now`, the sum is 12.34 and the result 12.3.
    for (const auto &run : snapshot.running)
        seconds += double(run.startedAt.msecsTo(now)) / 1000.0;
    return roundedToTenths(seconds);
}

JSONValue apiStateDocument(const OrchestratorSnapshot &snapshot, const QDateTime &now)
{
    // Pointers are sorted instead of the runs, so no run is copied and the snapshot keeps its own
    // order. They point into `snapshot.running`, which stays unchanged throughout.
    QList<const OrchestratorSnapshot::Run *> runs;
    for (const auto &run : snapshot.running)
        runs.append(&run);
    // Oldest run first. The stable sort leaves runs with the same start in snapshot order, so rows
    // don't swap places between two documents.
    std::stable_sort(runs.begin(), runs.end(), [](auto a, auto b) { return a->startedAt < b->startedAt; });
    QList<const OrchestratorSnapshot::Retry *> retries;
    for (const auto &retry : snapshot.retrying)
        retries.append(&retry);
    // The retry due soonest comes first.
    std::stable_sort(retries.begin(), retries.end(), [](auto a, auto b) { return a->dueAt < b->dueAt; });

    JSONValue::Array running;
    // The live runs' costs are added on top of `totalCostUSD`: 1.50 with live runs of 0.25 and
    // 0.10 gives 1.85. That total must not include live runs already, or they would count twice.
    // The token totals below get no such addition and go out as the snapshot holds them.
    double cost = snapshot.totalCostUSD;
    for (const auto *run : runs) {
        running.append(runningEntryJSON(*run));
        cost += run->costUSD;
    }
    JSONValue::Array retrying;
    for (const auto *retry : retries)
        retrying.append(retryEntryJSON(*retry));
    JSONValue::Array signalRows;
    for (const auto &signal : snapshot.signalRows)
        signalRows.append(signalStatusJSON(signal));
    JSONValue::Array configErrors;
    for (const QString &error : snapshot.configErrors)
        configErrors.append(error);

    const Object counts{{QStringLiteral("running"), snapshot.running.size()},
                        {QStringLiteral("retrying"), snapshot.retrying.size()}};
    const Object totals{{QStringLiteral("input_tokens"), snapshot.totals.input},
                        {QStringLiteral("output_tokens"), snapshot.totals.output},
                        {QStringLiteral("total_tokens"), snapshot.totals.total},
                        {QStringLiteral("seconds_running"), stateSecondsRunning(snapshot, now)}};
    return Object{{QStringLiteral("project"), snapshot.projectName},
                  {QStringLiteral("status"), statusText(snapshot.status)},
                  {QStringLiteral("generated_at"), iso8601WholeSeconds(now)},
                  {QStringLiteral("counts"), counts},
                  {QStringLiteral("running"), std::move(running)},
                  {QStringLiteral("retrying"), std::move(retrying)},
                  {QStringLiteral("codex_totals"), totals},
                  {QStringLiteral("cost_usd"), cost},
                  {QStringLiteral("rate_limits"), snapshot.rateLimits.value_or(JSONValue())},
                  {QStringLiteral("config_errors"), std::move(configErrors)},
                  {QStringLiteral("signals"), std::move(signalRows)}};
}

std::optional<JSONValue> apiIssueDocument(const OrchestratorSnapshot &snapshot, const QString &identifier)
{
    // All three lists are searched, since an issue can be in more than one and the document uses
    // the run and the retry side by side.
    const auto *run = firstWith(snapshot.running, identifier, [](const auto &r) { return r.issue.identifier; });
    const auto *retry = firstWith(snapshot.retrying, identifier, [](const auto &r) { return r.identifier; });
    // The history is newest first, so the match is the issue's latest finished run.
    const auto *finished = firstWith(snapshot.history, identifier, [](const auto &r) { return r.identifier; });
    // The caller gives an identifier, but `restartCounts` and `lastErrors` are keyed by issue id,
    // so the id is taken from whichever record was found: the live run first, then the retry, then
    // the history.
    QString issueId;
    if (run)
        issueId = run->id;
    else if (retry)
        issueId = retry->issueId;
    else if (finished)
        issueId = finished->issueId;
    else
        return std::nullopt;

    // The path is only put together, not looked up on disk. `cleanPath` removes a doubled slash
    // when the root ends in one: "/w/" and a key "A-1" give "/w/A-1". Without a root the path is
    // an empty text.
    const QString workspacePath = snapshot.workspaceRoot
                                      ? QDir::cleanPath(*snapshot.workspaceRoot + u'/' + sanitizedKey(identifier))
                                      : QString();
    // A queued retry's attempt goes before the one the live run carries. With neither, the value
    // stays default-constructed, so a first run shows no attempt number.
    JSONValue currentRetryAttempt;
    if (retry)
        currentRetryAttempt = retry->attempt;
    else if (run && run->retryAttempt)
        currentRetryAttempt = *run->retryAttempt;

    JSONValue::Array recentEvents;
    if (run) {
        // Keeps the last 20 events, oldest first: of 27 events it starts at index 7. With 5 events
        // the difference is -15, which the signed type allows and `max` turns into 0.
        const qsizetype first = std::max<qsizetype>(0, run->recentEvents.size() - 20);
        for (qsizetype i = first; i < run->recentEvents.size(); ++i) {
            const auto &event = run->recentEvents[i];
            recentEvents.append(Object{{QStringLiteral("at"), iso8601WholeSeconds(event.at)},
                                       {QStringLiteral("event"), agentEventKindText(event.kind)},
                                       {QStringLiteral("message"), event.text}});
        }
    }

    const Object log{{QStringLiteral("label"), QStringLiteral("latest")},
                     {QStringLiteral("path"), agentLogURL(snapshot.projectName, identifier)},
                     {QStringLiteral("url"), JSONValue()}};
    // `constFind` tells an issue without an error from one whose error text is empty, which a
    // plain lookup by value would not.
    const auto lastError = snapshot.lastErrors.constFind(issueId);
    // A live run decides the status even when a retry is queued too, though "retry" is still
    // filled in then. An issue found only in the history is "idle". The keys are present in each
    // case, so a reader needn't test for them.
    return Object{
        {QStringLiteral("issue_identifier"), identifier},
        {QStringLiteral("issue_id"), issueId},
        {QStringLiteral("status"), run ? QStringLiteral("running") : retry ? QStringLiteral("retrying") : QStringLiteral("idle")},
        {QStringLiteral("workspace"), Object{{QStringLiteral("path"), workspacePath}}},
        {QStringLiteral("attempts"),
         Object{{QStringLiteral("restart_count"), snapshot.restartCounts.value(issueId, 0)},
                {QStringLiteral("current_retry_attempt"), currentRetryAttempt}}},
        {QStringLiteral("logs"), Object{{QStringLiteral("codex_session_logs"), JSONValue::array({log})}}},
        {QStringLiteral("last_error"), lastError == snapshot.lastErrors.cend() ? JSONValue() : JSONValue(*lastError)},
        {QStringLiteral("tracked"), Object{}},
        {QStringLiteral("running"), run ? issueRunJSON(*run) : JSONValue()},
        {QStringLiteral("recent_events"), std::move(recentEvents)},
        {QStringLiteral("retry"), retry ? issueRetryJSON(*retry) : JSONValue()}};
}

} // namespace corvane

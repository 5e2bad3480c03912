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

QString statusText(OrchestratorSnapshot::Status status)
{
    switch (status) {
    case OrchestratorSnapshot::Status::stopped: return QStringLiteral("stopped");
    case OrchestratorSnapshot::Status::starting: return QStringLiteral("starting");
    case OrchestratorSnapshot::Status::running: return QStringLiteral("running");
    case OrchestratorSnapshot::Status::paused: return QStringLiteral("paused");
    case OrchestratorSnapshot::Status::failed: return QStringLiteral("error");
    }
    return QStringLiteral("error");
}

JSONValue sessionIdJSON(const OrchestratorSnapshot::Run &run)
{
    return run.threadId ? JSONValue(run.sessionId()) : JSONValue();
}

JSONValue lastEventJSON(const OrchestratorSnapshot::Run &run)
{
    return run.lastEvent ? JSONValue(agentEventKindText(*run.lastEvent)) : JSONValue();
}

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
    return std::round(seconds * 10) / 10;
}

template<typename T, typename Key>
const T *firstWith(const QList<T> &list, const QString &identifier, Key key)
{
    const auto found = std::find_if(list.cbegin(), list.cend(), [&](const T &item) { return key(item) == identifier; });
    return found == list.cend() ? nullptr : &*found;
}

} // namespace

QString OrchestratorSnapshot::Run::sessionId() const
{
    const QString thread = threadId.value_or(QString());
    if (turnId)
        return thread + u'-' + *turnId;
    return thread + QStringLiteral("-turn-") + QString::number(turnCount);
}

double stateSecondsRunning(const OrchestratorSnapshot &snapshot, const QDateTime &now)
{
    return RunningSeconds(snapshot).at(now);
}

RunningSeconds::RunningSeconds(const OrchestratorSnapshot &snapshot) : m_endedSeconds(snapshot.endedSeconds)
{
    m_starts.reserve(snapshot.running.size());
    for (const auto &run : snapshot.running)
        m_starts.append(run.startedAt.isValid() ? std::optional(run.startedAt.toMSecsSinceEpoch()) : std::nullopt);
}

double RunningSeconds::at(const QDateTime &now) const
{
    // As QDateTime::msecsTo counts: nothing between times that are not both valid.
    const bool nowValid = now.isValid();
    const qint64 nowMs = nowValid ? now.toMSecsSinceEpoch() : 0;
    double seconds = m_endedSeconds;
    for (const std::optional<qint64> &start : m_starts)
        seconds += double(nowValid && start ? nowMs - *start : 0) / 1000.0;
    return roundedToTenths(seconds);
}

namespace {

// The live runs by start and the retries by due time, ties in their given order.
QList<const OrchestratorSnapshot::Run *> runsByStart(const OrchestratorSnapshot &snapshot)
{
    QList<const OrchestratorSnapshot::Run *> runs;
    runs.reserve(snapshot.running.size());
    for (const auto &run : snapshot.running)
        runs.append(&run);
    std::stable_sort(runs.begin(), runs.end(), [](auto a, auto b) { return a->startedAt < b->startedAt; });
    return runs;
}

QList<const OrchestratorSnapshot::Retry *> retriesByDue(const OrchestratorSnapshot &snapshot)
{
    QList<const OrchestratorSnapshot::Retry *> retries;
    retries.reserve(snapshot.retrying.size());
    for (const auto &retry : snapshot.retrying)
        retries.append(&retry);
    std::stable_sort(retries.begin(), retries.end(), [](auto a, auto b) { return a->dueAt < b->dueAt; });
    return retries;
}

// The document's members that do not move with the time; "running", "retrying",
// "generated_at" and "codex_totals" are left to the caller.
Object timelessMembers(const OrchestratorSnapshot &snapshot, const QList<const OrchestratorSnapshot::Run *> &runs)
{
    double cost = snapshot.totalCostUSD;
    for (const auto *run : runs)
        cost += run->costUSD;
    JSONValue::Array signalRows;
    for (const auto &signal : snapshot.signalRows)
        signalRows.append(signalStatusJSON(signal));
    JSONValue::Array configErrors;
    for (const QString &error : snapshot.configErrors)
        configErrors.append(error);
    const Object counts{{QStringLiteral("running"), snapshot.running.size()},
                        {QStringLiteral("retrying"), snapshot.retrying.size()}};
    return Object{{QStringLiteral("project"), snapshot.projectName},
                  {QStringLiteral("status"), statusText(snapshot.status)},
                  {QStringLiteral("counts"), counts},
                  {QStringLiteral("cost_usd"), cost},
                  {QStringLiteral("rate_limits"), snapshot.rateLimits.value_or(JSONValue())},
                  {QStringLiteral("config_errors"), std::move(configErrors)},
                  {QStringLiteral("signals"), std::move(signalRows)}};
}

JSONValue totalsJSON(const TokenUsage &totals, double secondsRunning)
{
    return Object{{QStringLiteral("input_tokens"), totals.input},
                  {QStringLiteral("output_tokens"), totals.output},
                  {QStringLiteral("total_tokens"), totals.total},
                  {QStringLiteral("seconds_running"), secondsRunning}};
}

const QString kRunningKey = QStringLiteral("running");
const QString kRetryingKey = QStringLiteral("retrying");
const QString kGeneratedAtKey = QStringLiteral("generated_at");
const QString kTotalsKey = QStringLiteral("codex_totals");

} // namespace

JSONValue apiStateDocument(const OrchestratorSnapshot &snapshot, const QDateTime &now)
{
    const auto runs = runsByStart(snapshot);
    JSONValue::Array running;
    running.reserve(runs.size());
    for (const auto *run : runs)
        running.append(runningEntryJSON(*run));
    JSONValue::Array retrying;
    for (const auto *retry : retriesByDue(snapshot))
        retrying.append(retryEntryJSON(*retry));

    Object document = timelessMembers(snapshot, runs);
    document.emplace(kGeneratedAtKey, iso8601WholeSeconds(now));
    document.emplace(kRunningKey, std::move(running));
    document.emplace(kRetryingKey, std::move(retrying));
    document.emplace(kTotalsKey, totalsJSON(snapshot.totals, stateSecondsRunning(snapshot, now)));
    return document;
}

namespace {

// A value's compact text; `whole` turns false when the writer cannot write it and gives "null".
QByteArray encodedPart(const JSONValue &value, bool &whole)
{
    QByteArray encoded = value.jsonData();
    if (!value.isNull() && encoded == "null")
        whole = false;
    return encoded;
}

} // namespace

StateDocumentEncoder::StateDocumentEncoder(const OrchestratorSnapshot &snapshot)
    : m_snapshot(snapshot), m_seconds(snapshot)
{
    const auto runs = runsByStart(snapshot);
    m_running.reserve(runs.size());
    for (const auto *run : runs)
        m_running.append(encodedPart(runningEntryJSON(*run), m_whole));
    for (const auto *retry : retriesByDue(snapshot))
        m_retrying.append(encodedPart(retryEntryJSON(*retry), m_whole));
    for (const auto &[key, value] : timelessMembers(snapshot, runs))
        m_members.emplace(key, encodedPart(value, m_whole));
    for (const QString &key : {kGeneratedAtKey, kRunningKey, kRetryingKey, kTotalsKey})
        m_members.emplace(key, QByteArray());
    if (snapshot.rateLimits && !snapshot.rateLimits->isNull())
        m_rateLimits = m_members[QStringLiteral("rate_limits")];
}

EncodedState StateDocumentEncoder::encode(const QDateTime &now) const
{
    const double seconds = m_seconds.at(now);
    bool whole = m_whole;
    const QByteArray totals = encodedPart(totalsJSON(m_snapshot.totals, seconds), whole);
    if (!whole)
        return EncodedState::fromDocument(apiStateDocument(m_snapshot, now));

    EncodedState state;
    qsizetype size = 64;
    for (const auto &[key, value] : m_members)
        size += key.size() + 4 + value.size();
    for (const QByteArray &entry : m_running)
        size += entry.size() + 1;
    for (const QByteArray &entry : m_retrying)
        size += entry.size() + 1;
    QByteArray &out = state.document;
    out.reserve(size + totals.size());
    out += '{';
    bool first = true;
    for (const auto &[key, value] : m_members) {
        if (!first)
            out += ',';
        first = false;
        out += JSONValue(key).jsonData();
        out += ':';
        if (key == kRunningKey)
            appendEncodedArray(out, m_running);
        else if (key == kRetryingKey)
            appendEncodedArray(out, m_retrying);
        else if (key == kGeneratedAtKey)
            out += JSONValue(iso8601WholeSeconds(now)).jsonData();
        else if (key == kTotalsKey)
            out += totals;
        else
            out += value;
    }
    out += '}';
    state.running = m_running;
    state.retrying = m_retrying;
    state.inputTokens = m_snapshot.totals.input;
    state.outputTokens = m_snapshot.totals.output;
    state.totalTokens = m_snapshot.totals.total;
    state.secondsRunning = seconds;
    state.rateLimits = m_rateLimits;
    return state;
}

std::optional<JSONValue> apiIssueDocument(const OrchestratorSnapshot &snapshot, const QString &identifier)
{
    const auto *run = firstWith(snapshot.running, identifier, [](const auto &r) { return r.issue.identifier; });
    const auto *retry = firstWith(snapshot.retrying, identifier, [](const auto &r) { return r.identifier; });
    const auto *finished = firstWith(snapshot.history, identifier, [](const auto &r) { return r.identifier; });
    QString issueId;
    if (run)
        issueId = run->id;
    else if (retry)
        issueId = retry->issueId;
    else if (finished)
        issueId = finished->issueId;
    else
        return std::nullopt;

    const QString workspacePath = snapshot.workspaceRoot
                                      ? QDir::cleanPath(*snapshot.workspaceRoot + u'/' + sanitizedKey(identifier))
                                      : QString();
    JSONValue currentRetryAttempt;
    if (retry)
        currentRetryAttempt = retry->attempt;
    else if (run && run->retryAttempt)
        currentRetryAttempt = *run->retryAttempt;

    JSONValue::Array recentEvents;
    if (run) {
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
    const auto lastError = snapshot.lastErrors.constFind(issueId);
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

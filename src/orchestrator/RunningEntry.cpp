/*
 * Holds the growing state of a live run and turns it into the record that outlives it. The append
 * methods change their lists in place, trim them where a limit applies and then notify, while the
 * other setters go through the header's compare-and-assign. recordOfRun only reads the entry, so
 * whatever should be in the record must be set on the entry before it is called.
 */
#include "orchestrator/RunningEntry.h"

#include "agent/AgentSession.h"
#include "agent/SandboxServices.h"

namespace corvane {

// m_id is copied from the issue before the issue is moved into m_issue; this relies on m_id being
// declared first, as members are initialised in declaration order.
RunningEntry::RunningEntry(Issue issue, std::optional<qint64> retryAttempt, RunnerKind runner,
                           SandboxProvider provider, QDateTime startedAt, QObject *parent)
    : QObject(parent)
    , m_id(issue.id)
    , m_issue(std::move(issue))
    , m_retryAttempt(retryAttempt)
    , m_startedAt(std::move(startedAt))
    , m_runner(runner)
    , m_provider(provider)
{
}

RunningEntry::~RunningEntry() = default;

void RunningEntry::appendTranscript(const TranscriptItem &item)
{
    m_transcript.append(item);
    // Trimming comes before the signal, so observers never see a list above the limits.
    keepNewestTranscript(m_transcript, maxTranscriptItems, maxTranscriptUnits);
    Q_EMIT changed();
}

void RunningEntry::appendTranscriptUntrimmed(const TranscriptItem &item)
{
    m_transcript.append(item);
    Q_EMIT changed();
}

void RunningEntry::setRecentEvents(const QList<RecentEvent> &value)
{
    m_recentEvents = value;
    Q_EMIT changed();
}

void RunningEntry::appendRecentEvent(const RecentEvent &event)
{
    m_recentEvents.append(event);
    // With 51 events after the append, 51 - 50 = 1 is removed from the front.
    if (m_recentEvents.size() > maxRecentEvents)
        m_recentEvents.remove(0, m_recentEvents.size() - maxRecentEvents);
    Q_EMIT changed();
}

QString RunningEntry::sessionId() const
{
    // With thread "abc", no turn id and a turn count of 3 the result is "abc-turn-3".
    const QString turn = m_turnId ? *m_turnId : QStringLiteral("turn-") + QString::number(m_turnCount);
    return m_threadId.value_or(QString()) + QLatin1Char('-') + turn;
}

bool RunningEntry::startedBefore(const RunningEntry &a, const RunningEntry &b)
{
    return a.startedAt() < b.startedAt();
}

RunRecord recordOfRun(const RunningEntry &entry, RunRecord::Outcome outcome, const std::optional<QString> &error,
                      const QDateTime &endedAt)
{
    RunRecord record;
    record.issueId = entry.issue().id;
    record.identifier = entry.issue().identifier;
    record.title = entry.issue().title;
    record.startedAt = entry.startedAt();
    record.endedAt = endedAt;
    record.outcome = outcome;
    record.error = error;
    record.tokens = entry.tokens();
    record.costUSD = entry.costUSD();
    record.turns = entry.turnCount();
    record.runner = entry.runner();
    record.transcript = entry.transcript();
    if (entry.workspacePath())
        record.workspacePath = QUrl::fromLocalFile(*entry.workspacePath());
    record.pullRequestURL = entry.pullRequestURL();
    record.delivery = entry.delivery();
    // Empty lists are not copied, so the record's field keeps its default for a run that had none.
    if (!entry.blockedHosts().isEmpty())
        record.blockedHosts = entry.blockedHosts();
    if (!entry.artifacts().isEmpty())
        record.artifacts = entry.artifacts();
    if (!entry.checks().isEmpty())
        record.checks = entry.checks();
    record.sandbox = sandboxProviderRawValue(entry.provider());
    return record;
}

} // namespace corvane

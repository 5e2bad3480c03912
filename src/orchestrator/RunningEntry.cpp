#include "orchestrator/RunningEntry.h"

#include "agent/AgentSession.h"
#include "agent/SandboxServices.h"

namespace corvane {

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
    if (m_recentEvents.size() > maxRecentEvents)
        m_recentEvents.remove(0, m_recentEvents.size() - maxRecentEvents);
    Q_EMIT changed();
}

QString RunningEntry::sessionId() const
{
    const QString turn = m_turnId ? *m_turnId : QStringLiteral("turn-") + QString::number(m_turnCount);
    return m_threadId.value_or(QString()) + QLatin1Char('-') + turn;
}

bool RunningEntry::startedBefore(const RunningEntry &a, const RunningEntry &b)
{
    return a.startedAt() < b.startedAt();
}

} // namespace corvane

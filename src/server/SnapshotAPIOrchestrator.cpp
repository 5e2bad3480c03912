#include "server/SnapshotAPIOrchestrator.h"

#include "platform/Clock.h"

namespace corvane {

SnapshotAPIOrchestrator::SnapshotAPIOrchestrator(QString projectName, std::function<OrchestratorSnapshot()> snapshot,
                                                 std::function<bool()> refresh, Clock &clock)
    : m_projectName(std::move(projectName)), m_snapshot(std::move(snapshot)), m_refresh(std::move(refresh)),
      m_clock(clock)
{}

JSONValue SnapshotAPIOrchestrator::apiState() const
{
    return apiStateDocument(m_snapshot(), m_clock.wallNow());
}

std::optional<JSONValue> SnapshotAPIOrchestrator::apiIssue(const QString &identifier) const
{
    return apiIssueDocument(m_snapshot(), identifier);
}

bool SnapshotAPIOrchestrator::requestRefresh()
{
    return m_refresh ? m_refresh() : false;
}

} // namespace corvane

/*
 * Answers API calls for one project from a snapshot that a callback supplies. The state calls
 * share one kept snapshot, and `encodedState` also keeps its encoded result; `invalidate` must be
 * called for them to see newer data. `apiIssue` asks the callback each time.
 */
#include "server/SnapshotAPIOrchestrator.h"

#include "platform/Clock.h"

namespace corvane {

SnapshotAPIOrchestrator::SnapshotAPIOrchestrator(QString projectName, std::function<OrchestratorSnapshot()> snapshot,
                                                 std::function<bool()> refresh, Clock &clock)
    : m_projectName(std::move(projectName)), m_snapshot(std::move(snapshot)), m_refresh(std::move(refresh)),
      m_clock(clock)
{}

// The reference points into `m_kept`, so it must not be used after `invalidate`.
const OrchestratorSnapshot &SnapshotAPIOrchestrator::currentSnapshot() const
{
    if (!m_kept)
        m_kept = m_snapshot();
    return *m_kept;
}

void SnapshotAPIOrchestrator::invalidate()
{
    m_kept.reset();
    m_encoded.reset();
}

JSONValue SnapshotAPIOrchestrator::apiState() const
{
    return apiStateDocument(currentSnapshot(), m_clock.wallNow());
}

std::shared_ptr<const EncodedState> SnapshotAPIOrchestrator::encodedState() const
{
    const QDateTime now = m_clock.wallNow();
    const OrchestratorSnapshot &snapshot = currentSnapshot();
    const qint64 second = wholeSecondOf(now);
    const double secondsRunning = stateSecondsRunning(snapshot, now);
    // Time changes the document through its whole-second stamp and its running seconds, so both
    // must match. Changed data needs no check here, because `invalidate` clears `m_encoded`.
    if (m_encoded && second == m_encodedSecond && secondsRunning == m_encodedSecondsRunning)
        return m_encoded;
    m_encoded = std::make_shared<const EncodedState>(EncodedState::fromDocument(apiStateDocument(snapshot, now)));
    m_encodedSecond = second;
    m_encodedSecondsRunning = secondsRunning;
    return m_encoded;
}

std::optional<JSONValue> SnapshotAPIOrchestrator::apiIssue(const QString &identifier) const
{
    return apiIssueDocument(m_snapshot(), identifier);
}

bool SnapshotAPIOrchestrator::requestRefresh()
{
    // Without a refresh callback the answer is false; calling an empty `std::function` would
    // throw.
    return m_refresh ? m_refresh() : false;
}

} // namespace corvane

#pragma once

#include "server/CorvaneAPIHost.h"
#include "server/OrchestratorSnapshot.h"

#include <functional>

namespace corvane {

class Clock;

// An orchestrator as the API reads it, through a function that copies its state and one that
// requests a refresh. The state document reads the copy kept since the last `invalidate`, so
// its owner calls that whenever the orchestrator's state changes; the encoded document is made
// again only after that, or when the time it shows moves on (the second of "generated_at", the
// tenth of "seconds_running"). The issue document always reads a fresh copy.
class SnapshotAPIOrchestrator final : public APIOrchestrator
{
public:
    SnapshotAPIOrchestrator(QString projectName, std::function<OrchestratorSnapshot()> snapshot,
                            std::function<bool()> refresh, Clock &clock);

    QString projectName() const override { return m_projectName; }
    JSONValue apiState() const override;
    std::shared_ptr<const EncodedState> encodedState() const override;
    std::optional<JSONValue> apiIssue(const QString &identifier) const override;
    bool requestRefresh() override;

    // The orchestrator's state changed: the next state document copies it again.
    void invalidate();

private:
    const OrchestratorSnapshot &currentSnapshot() const;

    QString m_projectName;
    std::function<OrchestratorSnapshot()> m_snapshot;
    std::function<bool()> m_refresh;
    Clock &m_clock;

    mutable std::optional<OrchestratorSnapshot> m_kept;
    mutable std::shared_ptr<const EncodedState> m_encoded;
    mutable qint64 m_encodedSecond = 0;
    mutable double m_encodedSecondsRunning = 0;
};

} // namespace corvane

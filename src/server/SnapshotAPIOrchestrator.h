#pragma once

#include "server/CorvaneAPIHost.h"
#include "server/OrchestratorSnapshot.h"

#include <functional>

namespace corvane {

class Clock;

// An orchestrator as the API reads it, through a function that copies its state when a
// document is asked for and one that requests a refresh.
class SnapshotAPIOrchestrator final : public APIOrchestrator
{
public:
    SnapshotAPIOrchestrator(QString projectName, std::function<OrchestratorSnapshot()> snapshot,
                            std::function<bool()> refresh, Clock &clock);

    QString projectName() const override { return m_projectName; }
    JSONValue apiState() const override;
    std::optional<JSONValue> apiIssue(const QString &identifier) const override;
    bool requestRefresh() override;

private:
    QString m_projectName;
    std::function<OrchestratorSnapshot()> m_snapshot;
    std::function<bool()> m_refresh;
    Clock &m_clock;
};

} // namespace corvane

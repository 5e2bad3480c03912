#include "agent/AgentSessionFactory.h"

#include "agent/ClaudeCodeSession.h"

namespace corvane {

namespace {

// Stands in for a runner this build cannot drive: it never starts, so a project is never
// silently worked by a different agent program than the one it asked for.
class UnavailableSession final : public AgentSession
{
public:
    explicit UnavailableSession(QString reason) : m_reason(std::move(reason)) {}

    std::optional<qint32> pid() const override { return std::nullopt; }
    QCoro::Task<Result<void, AgentError>> start() override { co_return AgentError::startupFailed(m_reason); }
    QCoro::Task<Result<void, AgentError>> runTurn(QString, QString, int, CancellationToken) override
    {
        co_return AgentError::startupFailed(m_reason);
    }
    void stop() override {}

private:
    QString m_reason;
};

} // namespace

std::shared_ptr<AgentSession> makeAgentSession(const AgentLaunchContext &ctx, AgentEventHandler onEvent,
                                               AgentSessionServices services)
{
    if (ctx.config.runner == RunnerKind::codex)
        return std::make_shared<UnavailableSession>(QStringLiteral("the codex runner is not available in this build"));
    return std::make_shared<ClaudeCodeSession>(ctx, std::move(onEvent), std::move(services));
}

} // namespace corvane

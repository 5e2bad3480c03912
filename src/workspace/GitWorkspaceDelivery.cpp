/*
 * Forwards workspace work to a copied git delivery, one coroutine per request. The clone, refresh
 * and save calls copy the stored delivery into their own frame before suspending, while the
 * sandbox probe first needs a runner for the workspace key. Outcomes travel back as values.
 */
#include "workspace/GitWorkspaceDelivery.h"

#include "git/SandboxTarget.h"

namespace corvane {

QCoro::Task<Result<void, QString>> GitWorkspaceDelivery::createTaskWorkspace(QString workspace, Issue issue) const
{
    // The copy lives in the coroutine frame, so the awaited work doesn't depend on this object
    // outliving the suspension.
    const GitDelivery delivery = m_delivery;
    const auto populated = co_await delivery.createTaskWorkspace(workspace, issue);
    if (!populated)
        co_return populated.error().description();
    co_return {};
}

QCoro::Task<> GitWorkspaceDelivery::refreshBase(QString workspace, Issue issue) const
{
    const GitDelivery delivery = m_delivery;
    co_await delivery.refreshBase(workspace, issue);
}

QCoro::Task<GitDelivery::SaveOutcome> GitWorkspaceDelivery::saveTaskBranch(QString workspace,
                                                                           std::optional<Issue> issue) const
{
    const GitDelivery delivery = m_delivery;
    co_return co_await delivery.saveTaskBranch(workspace, issue);
}

QCoro::Task<WorkspaceDelivery::SandboxProbe> GitWorkspaceDelivery::probeSandboxRepository(QString workspaceKey) const
{
    const auto target = m_delivery.cloudflare;
    const auto runner = target ? target->runnerFor(workspaceKey) : nullptr;
    if (!runner)
        co_return SandboxProbe{SandboxProbe::Answer::unreachable, QStringLiteral("no sandbox for ") + workspaceKey};
    // The qualified name picks the free function; unqualified, it would find this method.
    co_return co_await corvane::probeSandboxRepository(runner);
}

void GitWorkspaceDelivery::log(LogLevel level, const QString &message) const
{
    if (m_delivery.log)
        m_delivery.log(level, message);
}

} // namespace corvane

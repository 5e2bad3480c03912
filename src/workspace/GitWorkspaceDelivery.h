/*
 * Adapts one project's git delivery to the interface that workspace code calls. The two policy
 * questions are answered straight from the delivery's settings, and the coroutines work on what
 * the stored delivery holds.
 */
#pragma once

#include "git/GitDelivery.h"
#include "workspace/WorkspaceDelivery.h"

namespace corvane {

// A project's GitDelivery serving workspace work.
class GitWorkspaceDelivery final : public WorkspaceDelivery
{
public:
    explicit GitWorkspaceDelivery(GitDelivery delivery) : m_delivery(std::move(delivery)) {}

    const GitDelivery &delivery() const { return m_delivery; }

    bool managesWorkspace() const override { return m_delivery.settings.manageWorkspace; }
    bool savesBranch() const override { return m_delivery.settings.save; }
    // Both arguments are taken by value, so they stay valid across the suspension even when the
    // caller passed temporaries.
    QCoro::Task<Result<void, QString>> createTaskWorkspace(QString workspace, Issue issue) const override;
    QCoro::Task<> refreshBase(QString workspace, Issue issue) const override;
    QCoro::Task<GitDelivery::SaveOutcome> saveTaskBranch(QString workspace, std::optional<Issue> issue) const override;
    // Runs `test -d /workspace/.git` in the task's sandbox (stopped after 60 s).
    QCoro::Task<SandboxProbe> probeSandboxRepository(QString workspaceKey) const override;
    void log(LogLevel level, const QString &message) const override;

private:
    GitDelivery m_delivery;
};

} // namespace corvane

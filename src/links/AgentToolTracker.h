#pragma once

#include "tracker/TrackerAdapter.h"

#include <functional>
#include <memory>

namespace corvane {

// A project's tracker with tools of the orchestrator's on top: the tool list is the base's
// followed by the extra ones, and a call of an extra tool goes to the handler (hiding a base
// tool of the same name); everything else reaches the base tracker unchanged.
class AgentToolTracker final : public TrackerAdapter
{
public:
    // Never throws; a failure is a failed ToolResult. Called on the main thread.
    using Handler = std::function<QCoro::Task<ToolResult>(QString name, JSONValue arguments, Issue issue)>;

    AgentToolTracker(std::shared_ptr<TrackerAdapter> base, QList<AgentToolSpec> extraSpecs, Handler handler);

    const std::shared_ptr<TrackerAdapter> &base() const { return m_base; }
    const QList<AgentToolSpec> &extraSpecs() const { return m_extraSpecs; }

    QString kind() const override;
    QString scopeLabel() const override;
    Outcome<QList<Issue>> fetchIssuesInStates(QStringList states) override;
    Outcome<QList<Issue>> fetchIssues(QStringList ids) override;
    QList<AgentToolSpec> agentToolSpecs() const override;
    QStringList secretVariableNames() const override;
    QCoro::Task<ToolResult> callTool(QString name, JSONValue arguments, Issue issue) override;
    bool canEdit() const override;
    Outcome<void> moveIssue(Issue issue, QString state) override;
    Outcome<Issue> createIssue(IssueDraft draft) override;
    Outcome<QList<BoardComment>> fetchComments(Issue issue) override;
    Outcome<void> addComment(QString body, Issue issue) override;
    QCoro::Task<std::optional<QStringList>> discoverStates() override;
    Outcome<void> transitionIssue(Issue issue, QString state) override;

private:
    std::shared_ptr<TrackerAdapter> m_base;
    QList<AgentToolSpec> m_extraSpecs;
    Handler m_handler;
};

} // namespace corvane

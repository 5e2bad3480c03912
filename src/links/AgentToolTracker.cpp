/*
 * Wraps one tracker and adds tools to it. Calls go to the base with their arguments moved along,
 * except that the extra specs are joined to the tool list and also decide which tool calls go to
 * the handler. A spec added there therefore needs a handler that knows its name. The base is used
 * without a null test, so it must be set at construction.
 */
#include "links/AgentToolTracker.h"

namespace corvane {

AgentToolTracker::AgentToolTracker(std::shared_ptr<TrackerAdapter> base, QList<AgentToolSpec> extraSpecs, Handler handler)
    : m_base(std::move(base))
    , m_extraSpecs(std::move(extraSpecs))
    , m_handler(std::move(handler))
{
}

QString AgentToolTracker::kind() const { return m_base->kind(); }
QString AgentToolTracker::scopeLabel() const { return m_base->scopeLabel(); }

TrackerAdapter::Outcome<QList<Issue>> AgentToolTracker::fetchIssuesInStates(QStringList states)
{
    return m_base->fetchIssuesInStates(std::move(states));
}

TrackerAdapter::Outcome<QList<Issue>> AgentToolTracker::fetchIssues(QStringList ids)
{
    return m_base->fetchIssues(std::move(ids));
}

QList<AgentToolSpec> AgentToolTracker::agentToolSpecs() const
{
    return m_base->agentToolSpecs() + m_extraSpecs;
}

QStringList AgentToolTracker::secretVariableNames() const { return m_base->secretVariableNames(); }

QCoro::Task<ToolResult> AgentToolTracker::callTool(QString name, JSONValue arguments, Issue issue)
{
    // The same list that is offered to the agent does the routing, so the two can't drift apart.
    // The name is compared before it is moved, and the loop returns at the first match, so the
    // moved values aren't used again. The handler's task is handed on, not awaited here.
    for (const AgentToolSpec &spec : std::as_const(m_extraSpecs)) {
        if (spec.name == name)
            return m_handler(std::move(name), std::move(arguments), std::move(issue));
    }
    return m_base->callTool(std::move(name), std::move(arguments), std::move(issue));
}

bool AgentToolTracker::canEdit() const { return m_base->canEdit(); }

TrackerAdapter::Outcome<void> AgentToolTracker::moveIssue(Issue issue, QString state)
{
    return m_base->moveIssue(std::move(issue), std::move(state));
}

TrackerAdapter::Outcome<Issue> AgentToolTracker::createIssue(IssueDraft draft)
{
    return m_base->createIssue(std::move(draft));
}

TrackerAdapter::Outcome<QList<BoardComment>> AgentToolTracker::fetchComments(Issue issue)
{
    return m_base->fetchComments(std::move(issue));
}

TrackerAdapter::Outcome<void> AgentToolTracker::addComment(QString body, Issue issue)
{
    return m_base->addComment(std::move(body), std::move(issue));
}

QCoro::Task<std::optional<QStringList>> AgentToolTracker::discoverStates() { return m_base->discoverStates(); }

TrackerAdapter::Outcome<void> AgentToolTracker::transitionIssue(Issue issue, QString state)
{
    return m_base->transitionIssue(std::move(issue), std::move(state));
}

} // namespace corvane

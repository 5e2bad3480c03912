/*
 * Supplies the defaults an adapter may leave alone. A transition calls the virtual moveIssue, so
 * an adapter that overrides only that one handles worker moves too, and a read-only one refuses
 * both alike.
 */
#include "tracker/TrackerAdapter.h"

namespace corvane {

TrackerAdapter::~TrackerAdapter() = default;

QStringList TrackerAdapter::secretVariableNames() const
{
    return {};
}

TrackerAdapter::Outcome<void> TrackerAdapter::moveIssue(Issue, QString)
{
    co_return TrackerError{TrackerError::Category::invalidTrackerConfig,
                           QStringLiteral("this tracker is read-only in Plindor")};
}

QCoro::Task<std::optional<QStringList>> TrackerAdapter::discoverStates()
{
    co_return std::nullopt;
}

TrackerAdapter::Outcome<void> TrackerAdapter::transitionIssue(Issue issue, QString state)
{
    co_return co_await moveIssue(std::move(issue), std::move(state));
}

} // namespace corvane

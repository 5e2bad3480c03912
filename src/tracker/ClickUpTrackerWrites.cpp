// Status changes, new tasks, comments and state discovery of the ClickUp tracker.

#include "tracker/ClickUpTracker.h"

#include "model/SanitizedKey.h"
#include "model/Text.h"
#include "tracker/ClickUpPayload.h"

#include <QUuid>

#include <algorithm>

namespace corvane {

namespace {

using Category = TrackerError::Category;
using clickup::normalizedState;
using clickup::textAt;
using clickup::textOf;

const QString kNoListInScope = QStringLiteral("no list in scope");

} // namespace

// Prefers the list recorded in the issue's own nativeRef, because statuses belong to a list and
// the task may not be in the first one in scope. Only without that record does it ask for the
// scope and take its first list. The issue is taken by value so it lives in the coroutine frame
// across the suspension.
QCoro::Task<Result<QString, TrackerError>> ClickUpTracker::listIdForIssue(Issue issue) const
{
    if (issue.nativeRef && issue.nativeRef->isObject()) {
        if (auto listId = textOf(issue.nativeRef->lookup(QStringLiteral("list_id"))))
            co_return *listId;
    }
    const auto lists = co_await scopeLists();
    if (!lists.ok())
        co_return lists.error();
    // An empty scope has to be caught here, since first() on an empty QList is undefined.
    if (lists->isEmpty())
        co_return TrackerError{Category::invalidTrackerConfig, kNoListInScope};
    co_return lists->first().id;
}

// Matching happens on the normalizedState form of both names, but the result is the list's own
// spelling, so callers must send the returned text and not the state they asked for. With no
// match, the error names the statuses gathered on the way, in list order.
QCoro::Task<Result<QString, TrackerError>> ClickUpTracker::resolveStatus(QString state, QString listId) const
{
    const auto statuses = co_await listStatuses(listId);
    if (!statuses.ok())
        co_return statuses.error();
    const QString wanted = normalizedState(state);
    QStringList names;
    for (const Status &status : *statuses) {
        if (normalizedState(status.name) == wanted)
            co_return status.name;
        names.append(status.name);
    }
    co_return TrackerError{Category::invalidTrackerConfig,
                           QStringLiteral("'") + state + QStringLiteral("' is not a status of this list. Allowed: ")
                               + names.join(QStringLiteral(", "))};
}

// Works in three steps that each stop at the first failure: find the list, turn the state into one
// of its statuses, then write. Nothing has changed in ClickUp unless the last step is reached.
TrackerAdapter::Outcome<void> ClickUpTracker::moveIssue(Issue issue, QString state)
{
    const auto listId = co_await listIdForIssue(issue);
    if (!listId.ok())
        co_return listId.error();
    // Checked first, so ClickUp never receives a status the task's list lacks.
    const auto status = co_await resolveStatus(state, *listId);
    if (!status.ok())
        co_return status.error();
    // The body holds the status alone, so this update names no other field of the task.
    const JSONValue body{{QStringLiteral("status"), JSONValue(*status)}};
    const auto response = co_await request("PUT", QStringLiteral("/task/") + issue.id, Query(), body);
    if (!response.ok())
        co_return response.error();
    co_return {};
}

TrackerAdapter::Outcome<void> ClickUpTracker::transitionIssue(Issue issue, QString state)
{
    co_return co_await moveIssue(std::move(issue), std::move(state));
}

// The task is filed in the first list in scope (the current sprint for a sprint scope).
TrackerAdapter::Outcome<Issue> ClickUpTracker::createIssue(IssueDraft draft)
{
    const auto lists = co_await scopeLists();
    if (!lists.ok())
        co_return lists.error();
    if (lists->isEmpty())
        co_return TrackerError{Category::invalidTrackerConfig, kNoListInScope};
    const QString listId = lists->first().id;
    // Resolved before the body is built, so an unknown state ends the call with no task created.
    const auto status = co_await resolveStatus(draft.state, listId);
    if (!status.ok())
        co_return status.error();

    JSONValue::Object body{{QStringLiteral("name"), JSONValue(draft.title)},
                           {QStringLiteral("status"), JSONValue(*status)}};
    // A blank description is left out of the body altogether. The fallback issue further down
    // tests for this key, so the two must stay in step.
    if (draft.description && !text::isBlank(*draft.description))
        body[QStringLiteral("description")] = JSONValue(*draft.description);
    if (draft.priority)
        body[QStringLiteral("priority")] = JSONValue(*draft.priority);
    if (!draft.labels.isEmpty()) {
        JSONValue::Array tags;
        for (const QString &tag : normalizedNames(draft.labels))
            tags.append(JSONValue(tag));
        body[QStringLiteral("tags")] = JSONValue(tags);
    }

    const auto response =
        co_await request("POST", QStringLiteral("/list/") + listId + QStringLiteral("/task"), Query(), JSONValue(body));
    if (!response.ok())
        co_return response.error();

    // ClickUp answers with the new task; when that can't be read as one, the draft stands in.
    const auto taskId = textOf(response->lookup(QStringLiteral("id")));
    Issue issue;
    // A mapped task is preferred because it shows what ClickUp stored. A reply that can't be
    // mapped isn't an error: the request succeeded, and reporting a failure could lead a caller to
    // file the task twice.
    if (auto mapped = issueFromTask(*response)) {
        issue = std::move(*mapped);
    } else {
        issue.id = taskId.value_or(QString());
        issue.title = draft.title;
        // Mirrors what was sent: a draft description of only spaces never entered the body, so the
        // issue gets none either.
        issue.description = body.count(QStringLiteral("description")) ? draft.description : std::nullopt;
        issue.priority = draft.priority;
        issue.state = *status;
        issue.labels = normalizedNames(draft.labels);
        issue.dispatchable = true;
    }
    const auto customId = textOf(response->lookup(QStringLiteral("custom_id")));
    // Set for both branches above, replacing any identifier the mapping gave. A custom_id of
    // "ENG-7" is used as it is; without one, the id "86abc" gives "CU-86abc". The branch name is
    // built from this value, so it has to come afterwards.
    issue.identifier = customId && !text::isBlank(*customId)
        ? *customId
        : QStringLiteral("CU-") + taskId.value_or(QStringLiteral("?"));
    issue.branchName = QStringLiteral("roduvize/") + text::lower(issue.identifier);
    co_return issue;
}

TrackerAdapter::Outcome<QList<BoardComment>> ClickUpTracker::fetchComments(Issue issue)
{
    const auto response = co_await request("GET", QStringLiteral("/task/") + issue.id + QStringLiteral("/comment"));
    if (!response.ok())
        co_return response.error();
    const auto elements = response->lookup(QStringLiteral("comments"));
    QList<BoardComment> comments;
    // A reply without a "comments" array counts as having no comments, not as a failure.
    if (elements && elements->isArray()) {
        for (const JSONValue &element : elements->toArray()) {
            BoardComment comment;
            // ClickUp's comment ids are not kept: each read makes fresh ones.
            comment.id = QUuid::createUuid();
            // A comment whose date can't be read is kept and dated to the start of 1970, which
            // puts it ahead of normally dated ones in the sort below.
            comment.at = dateFromMilliseconds(element.lookup(QStringLiteral("date")))
                             .value_or(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
            comment.author = textAt(element, QStringLiteral("user.username")).value_or(QStringLiteral("ClickUp"));
            comment.body = textOf(element.lookup(QStringLiteral("comment_text"))).value_or(QString());
            comments.append(comment);
        }
    }
    // Oldest first. The stable sort keeps ClickUp's order for comments with equal times, which
    // include those that fell back to the same default date.
    std::stable_sort(comments.begin(), comments.end(),
                     [](const BoardComment &a, const BoardComment &b) { return a.at < b.at; });
    co_return comments;
}

TrackerAdapter::Outcome<void> ClickUpTracker::addComment(QString body, Issue issue)
{
    const JSONValue comment{{QStringLiteral("comment_text"), JSONValue(body)},
                            {QStringLiteral("notify_all"), JSONValue(false)}};
    const auto response =
        co_await request("POST", QStringLiteral("/task/") + issue.id + QStringLiteral("/comment"), Query(), comment);
    if (!response.ok())
        co_return response.error();
    co_return {};
}

// Reads the statuses of the first list in scope, the same choice createIssue makes. An empty
// optional means they couldn't be found out, through a failed call or an empty scope; a list that
// has no statuses gives an empty QStringList instead.
QCoro::Task<std::optional<QStringList>> ClickUpTracker::discoverStates()
{
    const auto lists = co_await scopeLists();
    if (!lists.ok() || lists->isEmpty())
        co_return std::nullopt;
    const auto statuses = co_await listStatuses(lists->first().id);
    if (!statuses.ok())
        co_return std::nullopt;
    QStringList names;
    for (const Status &status : *statuses)
        names.append(status.name);
    co_return names;
}

} // namespace corvane

// Reading ClickUp tasks as issues: the task mapping, listings by state, reads by id and the
// dispatch annotation (assignee filter and blocking tasks).

#include "tracker/ClickUpTracker.h"

#include "model/SanitizedKey.h"
#include "model/Text.h"
#include "tracker/ClickUpPayload.h"

#include <QHash>
#include <QSet>

namespace corvane {

namespace {

using Category = TrackerError::Category;
using clickup::arrayAt;
using clickup::normalizedState;
using clickup::textAt;

// A page with fewer raw tasks than this ends the listing of its list, whatever its last_page
// member says.
constexpr qsizetype kFullPage = 100;
// Pages 0 to 49 of a list are read. If page 49 is still full and not marked as last, the whole
// fetch fails, so a caller does not take a cut-off listing for a complete one.
constexpr int kMaxPages = 50;

std::optional<QString> nonBlankTextAt(const JSONValue &object, const QString &path)
{
    const auto text = textAt(object, path);
    return text ? text::nonBlank(*text) : std::nullopt;
}

JSONValue valueAt(const JSONValue &object, const QString &path)
{
    return object.lookupPath(path).value_or(JSONValue());
}

} // namespace

// Maps one task object to an issue without any request. Gives nullopt when the id, name or status
// is missing or blank; callers decide what that means: fetchIssuesInStates skips the task,
// fetchIssues fails. Blocker states and the final dispatchable flag are filled in later by
// annotateIssues.
std::optional<Issue> ClickUpTracker::issueFromTask(const JSONValue &task)
{
    if (!task.isObject() || task.toObject().empty())
        return std::nullopt;
    const auto id = nonBlankTextAt(task, QStringLiteral("id"));
    const auto name = nonBlankTextAt(task, QStringLiteral("name"));
    const auto state = nonBlankTextAt(task, QStringLiteral("status.status"));
    if (!id || !name || !state)
        return std::nullopt;

    Issue issue;
    issue.id = *id;
    issue.title = *name;
    issue.state = *state;
    const auto customId = nonBlankTextAt(task, QStringLiteral("custom_id"));
    // Without a custom id, a task with id 86abc becomes CU-86abc, and its branch below is
    // roduvize/cu-86abc. annotateIssues builds blocker identifiers by the same rule, so both must
    // change together.
    issue.identifier = customId ? *customId : QStringLiteral("CU-") + *id;
    issue.branchName = QStringLiteral("roduvize/") + text::lower(issue.identifier);

    // The first non-blank text wins, in this order. A task whose markdown_description is blank but
    // whose text_content is "Fix login" gets "Fix login"; if all three are blank, the description
    // stays unset.
    for (const char *key : {"markdown_description", "text_content", "description"}) {
        if (auto description = nonBlankTextAt(task, QString::fromLatin1(key))) {
            issue.description = description;
            break;
        }
    }
    // Values outside 1 to 4 leave the priority unset and do not reject the task.
    if (const auto priority = task.lookupPath(QStringLiteral("priority.id"))) {
        const auto value = priority->intValue();
        if (value && *value >= 1 && *value <= 4)
            issue.priority = value;
    }
    issue.url = textAt(task, QStringLiteral("url"));

    JSONValue::Array assigneeIds;
    for (const JSONValue &assignee : arrayAt(task, QStringLiteral("assignees"))) {
        if (!assignee.isObject())
            continue;
        if (auto assigneeId = textAt(assignee, QStringLiteral("id")))
            assigneeIds.append(JSONValue(*assigneeId));
    }
    // The issue has room for one assignee, so it takes the first. The full list travels in
    // nativeRef under assignee_ids, where assigneeIds() reads it back.
    if (!assigneeIds.isEmpty())
        issue.assigneeId = assigneeIds.first().toString();

    QStringList tagNames;
    for (const JSONValue &tag : arrayAt(task, QStringLiteral("tags"))) {
        if (!tag.isObject())
            continue;
        if (auto tagName = textAt(tag, QStringLiteral("name")))
            tagNames.append(*tagName);
    }
    issue.labels = normalizedNames(tagNames);

    // Only the entries saying that this task waits on another; the reverse ones describe
    // tasks that wait on this one.
    for (const JSONValue &dependency : arrayAt(task, QStringLiteral("dependencies"))) {
        if (!dependency.isObject())
            continue;
        // When reading task A, an entry with task_id A and depends_on B makes B a blocker, while
        // task_id C with depends_on A is skipped. An entry lacking either id, or naming the task
        // as its own blocker, is skipped as well.
        const auto waiting = textAt(dependency, QStringLiteral("task_id"));
        const auto blocking = textAt(dependency, QStringLiteral("depends_on"));
        if (waiting == *id && blocking && *blocking != *id)
            issue.blockedBy.append(BlockerRef{*blocking, std::nullopt, std::nullopt});
    }

    // Provisional: annotateIssues overwrites this once the assignee and the blockers have been
    // checked.
    issue.dispatchable = true;
    issue.createdAt = dateFromMilliseconds(task.lookup(QStringLiteral("date_created")));
    issue.updatedAt = dateFromMilliseconds(task.lookup(QStringLiteral("date_updated")));
    // Members the task does not have are stored as null, so the object has the same keys for each
    // task.
    issue.nativeRef = JSONValue{
        {QStringLiteral("task_id"), JSONValue(*id)},
        {QStringLiteral("custom_id"), customId ? JSONValue(*customId) : JSONValue()},
        {QStringLiteral("list_id"), valueAt(task, QStringLiteral("list.id"))},
        {QStringLiteral("list_name"), valueAt(task, QStringLiteral("list.name"))},
        {QStringLiteral("folder_id"), valueAt(task, QStringLiteral("folder.id"))},
        {QStringLiteral("space_id"), valueAt(task, QStringLiteral("space.id"))},
        {QStringLiteral("team_id"), valueAt(task, QStringLiteral("team_id"))},
        {QStringLiteral("status_type"), valueAt(task, QStringLiteral("status.type"))},
        {QStringLiteral("assignee_ids"), JSONValue(assigneeIds)},
    };
    return issue;
}

// Prefers the full list that issueFromTask put into nativeRef. An empty array there is an answer
// too and gives no assignees; the single assigneeId is used just when the array is absent.
QStringList ClickUpTracker::assigneeIds(const Issue &issue)
{
    if (issue.nativeRef && issue.nativeRef->isObject()) {
        if (const auto ids = issue.nativeRef->lookup(QStringLiteral("assignee_ids")); ids && ids->isArray()) {
            QStringList texts;
            for (const JSONValue &id : ids->toArray()) {
                if (auto text = id.stringValue())
                    texts.append(*text);
            }
            return texts;
        }
    }
    return issue.assigneeId ? QStringList{*issue.assigneeId} : QStringList{};
}

// Turns the configured assignee into a filter. No setting gives a default filter, an ordinary
// value is used as the id without a request, and "me" in any letter case is looked up through the
// cache first and /user second.
QCoro::Task<Result<ClickUpTracker::AssigneeFilter, TrackerError>> ClickUpTracker::resolveAssignee() const
{
    if (!m_assignee)
        co_return AssigneeFilter{};
    if (m_assignee->compare(QLatin1String("me"), Qt::CaseInsensitive) != 0)
        co_return AssigneeFilter{true, *m_assignee};
    if (auto me = m_cache->meValue())
        co_return AssigneeFilter{true, *me};

    auto response = co_await request("GET", QStringLiteral("/user"));
    if (!response.ok())
        co_return response.error();
    // A user without an id is not remembered, so the next poll asks again.
    const auto userId = textAt(*response, QStringLiteral("user.id"));
    if (userId)
        m_cache->storeMeValue(*userId);
    co_return AssigneeFilter{true, userId};
}

// Looks up one blocking task, cache first. The result is nullopt when its state could not be
// learned, which annotateIssues treats as still blocking. The id is taken by value so that it
// lives in the coroutine frame across the request.
QCoro::Task<std::optional<ClickUpBlockerState>> ClickUpTracker::blockerState(QString taskId) const
{
    if (auto cached = m_cache->cachedBlocker(taskId))
        co_return cached;
    auto response = co_await request("GET", QStringLiteral("/task/") + taskId);
    ClickUpBlockerState state;
    if (response.ok()) {
        // A missing status or type becomes empty text. An empty type is neither "closed" nor
        // "done", so such a blocker still holds the issue back.
        state.state = textAt(*response, QStringLiteral("status.status")).value_or(QString());
        state.type = textAt(*response, QStringLiteral("status.type")).value_or(QString());
        state.customId = textAt(*response, QStringLiteral("custom_id"));
    } else if (isNotFound(response.error())) {
        // A deleted task blocks nothing any more.
        state.state = QStringLiteral("deleted");
        state.type = QStringLiteral("closed");
    } else {
        // Nothing is stored on other errors, so a passing failure is not remembered as a state and
        // the next lookup asks again.
        co_return std::nullopt;
    }
    m_cache->storeBlocker(taskId, state);
    co_return state;
}

// Final step of both fetches: narrows dispatchable by the assignee filter and the blockers, and
// fills in blocker identifiers and states. Issues that fail are kept in the list with the flag
// off. A failed assignee lookup fails the whole call, but a failed blocker lookup affects just the
// issue waiting on it.
QCoro::Task<Result<QList<Issue>, TrackerError>> ClickUpTracker::annotateIssues(QList<Issue> issues) const
{
    const auto filter = co_await resolveAssignee();
    if (!filter.ok())
        co_return filter.error();

    for (Issue &issue : issues) {
        bool dispatchable = filter->admits(assigneeIds(issue));
        QList<BlockerRef> blockers;
        // The loop does not stop at the first open blocker, because the rebuilt list must carry
        // the state of each one. With blockers B (closed) and C (open), the issue ends up not
        // dispatchable and lists both.
        for (const BlockerRef &blocker : std::as_const(issue.blockedBy)) {
            if (!blocker.id)
                continue;
            const QString blockerId = *blocker.id;
            const auto state = co_await blockerState(blockerId);
            BlockerRef annotated{blockerId, QStringLiteral("CU-") + blockerId, std::nullopt};
            if (state) {
                if (state->customId)
                    annotated.identifier = *state->customId;
                annotated.state = state->state;
            }
            // A blocker whose state is unknown keeps the issue waiting too.
            dispatchable = dispatchable && state
                && (state->type == QLatin1String("closed") || state->type == QLatin1String("done"));
            blockers.append(annotated);
        }
        issue.blockedBy = blockers;
        issue.dispatchable = dispatchable;
    }
    co_return issues;
}

// Goes list by list: match the wanted states against the list's statuses, page through the tasks
// in those statuses, merge them by id, then annotate the merged result once. Any failed request
// ends the fetch with its error and drops what was gathered so far.
QCoro::Task<Result<QList<Issue>, TrackerError>> ClickUpTracker::fetchIssuesInStates(QStringList states)
{
    QSet<QString> wanted;
    for (const QString &state : std::as_const(states))
        wanted.insert(normalizedState(state));

    const auto lists = co_await scopeLists();
    if (!lists.ok())
        co_return lists.error();

    // Issues in the order first seen; a task seen again (in another list) replaces itself.
    QList<Issue> found;
    QHash<QString, qsizetype> indexById;
    for (const ListRef &list : *lists) {
        const auto statuses = co_await listStatuses(list.id);
        if (!statuses.ok())
            co_return statuses.error();
        QStringList matched;
        for (const Status &status : *statuses) {
            // Both sides are normalized for the comparison, but the list's own spelling is kept,
            // since that is what the query below sends.
            if (wanted.contains(normalizedState(status.name)))
                matched.append(status.name);
        }
        // Without this, the query would carry no statuses[] entry and so no longer be limited to
        // the wanted states.
        if (matched.isEmpty())
            continue;

        for (int page = 0;; ++page) {
            const QString subtasks = m_includeSubtasks ? QStringLiteral("true") : QStringLiteral("false");
            Query query{{QStringLiteral("page"), QString::number(page)},
                        {QStringLiteral("subtasks"), subtasks},
                        {QStringLiteral("include_closed"), QStringLiteral("true")},
                        {QStringLiteral("include_timl"), QStringLiteral("true")},
                        {QStringLiteral("include_markdown_description"), QStringLiteral("true")}};
            for (const QString &status : std::as_const(matched))
                query.append({QStringLiteral("statuses[]"), status});
            const auto response =
                co_await request("GET", QStringLiteral("/list/") + list.id + QStringLiteral("/task"), query);
            if (!response.ok())
                co_return response.error();
            const auto tasks = response->lookup(QStringLiteral("tasks"));
            if (!tasks || !tasks->isArray())
                co_return TrackerError{Category::trackerResponse, QStringLiteral("missing tasks array")};
            for (const JSONValue &task : tasks->toArray()) {
                auto issue = issueFromTask(task);
                if (!issue)
                    continue;
                // Replacing in place keeps the order: if A and B were found and a later list
                // returns A again, the result is the newer A, then B. The stored indexes stay
                // valid because the list is only appended to or overwritten, never shortened or
                // reordered.
                if (const auto it = indexById.constFind(issue->id); it != indexById.constEnd()) {
                    found[*it] = std::move(*issue);
                } else {
                    // Must come before the append, while the size still equals the index the new
                    // issue will get.
                    indexById.insert(issue->id, found.size());
                    found.append(std::move(*issue));
                }
            }

            const auto lastPage = response->lookup(QStringLiteral("last_page"));
            const auto isLast = lastPage ? lastPage->boolValue() : std::nullopt;
            // A missing or non-boolean last_page counts as the last page. The size test uses the
            // raw tasks, so entries that issueFromTask rejected do not make a full page look
            // short.
            if (isLast.value_or(true) || tasks->toArray().size() < kFullPage)
                break;
            if (page == kMaxPages - 1)
                co_return TrackerError{Category::trackerPagination, QStringLiteral("list ") + list.id
                                                                        + QStringLiteral(" exceeded 50 pages")};
        }
    }
    co_return co_await annotateIssues(std::move(found));
}

// Reads the tasks one by one, in the order of the first mention of each id, and keeps those still
// in a scope list whatever their status. Ids that are not found are left out without an error, so
// the result may be shorter than the request; any other failure ends the fetch.
QCoro::Task<Result<QList<Issue>, TrackerError>> ClickUpTracker::fetchIssues(QStringList ids)
{
    if (ids.isEmpty())
        co_return QList<Issue>{};
    const auto lists = co_await scopeLists();
    if (!lists.ok())
        co_return lists.error();
    QSet<QString> inScope;
    for (const ListRef &list : *lists)
        inScope.insert(list.id);

    ids.removeDuplicates();
    const Query withMarkdown{{QStringLiteral("include_markdown_description"), QStringLiteral("true")}};
    QList<Issue> kept;
    for (const QString &id : std::as_const(ids)) {
        const auto response = co_await request("GET", QStringLiteral("/task/") + id, withMarkdown);
        if (!response.ok()) {
            if (isNotFound(response.error()))
                continue;
            co_return response.error();
        }
        auto issue = issueFromTask(*response);
        // Stricter than the listing: this task was asked for by id, so leaving it out would look
        // the same to the caller as a deleted task.
        if (!issue)
            co_return TrackerError{Category::trackerResponse, QStringLiteral("malformed ClickUp task ") + id};

        // A task may live in several lists; it stays ours while any of them is in scope.
        QStringList taskLists;
        if (auto home = textAt(*response, QStringLiteral("list.id")))
            taskLists.append(*home);
        for (const JSONValue &location : arrayAt(*response, QStringLiteral("locations"))) {
            if (!location.isObject())
                continue;
            if (auto locationId = textAt(location, QStringLiteral("id")))
                taskLists.append(*locationId);
        }
        // A task that names no list at all gives false here and is left out.
        const bool stillOurs = std::any_of(taskLists.cbegin(), taskLists.cend(),
                                           [&](const QString &listId) { return inScope.contains(listId); });
        if (stillOurs)
            kept.append(std::move(*issue));
    }
    co_return co_await annotateIssues(std::move(kept));
}

} // namespace corvane

// Scope resolution, the current sprint rule and list statuses of the ClickUp tracker.

#include "tracker/ClickUpTracker.h"

#include "model/Text.h"
#include "platform/Clock.h"
#include "tracker/ClickUpPayload.h"

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

using Category = TrackerError::Category;
using clickup::textAt;

// Sort key for lists and statuses; a missing or non-integer orderindex counts as 0 and so sorts
// before positive ones.
qint64 orderIndex(const JSONValue &element)
{
    const auto index = element.lookup(QStringLiteral("orderindex"));
    return index ? index->intValue().value_or(0) : 0;
}

} // namespace

// Parses epoch milliseconds given as a number or as text: "1700000000000" becomes 2023-11-14
// 22:13:20 UTC. Missing, boolean, empty, non-numeric or out-of-range values give nullopt, which
// callers treat as having no date.
std::optional<QDateTime> ClickUpTracker::dateFromMilliseconds(const std::optional<JSONValue> &value)
{
    if (!value || value->isBool())
        return std::nullopt;
    const auto text = value->stringValue();
    if (!text || text->isEmpty() || text::isWhitespaceOrNewline(text->front().unicode())
        || text::isWhitespaceOrNewline(text->back().unicode()))
        return std::nullopt;
    bool ok = false;
    const double ms = text->toDouble(&ok);
    // Far beyond any calendar a tracker uses; also keeps the conversion below in range.
    if (!ok || !std::isfinite(ms) || std::fabs(ms) > 1e18)
        return std::nullopt;
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(std::llround(ms), Qt::UTC);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// Picks the sprint in three steps: the latest started list that is not past its due date, then the
// latest started list even if overdue, then the first by orderindex. At day 10, a list running
// from day 1 to 14 beats one from day 8 to 9; at day 20 both are over and the later start, day 8,
// wins. Gives nullopt when no unarchived list is left.
std::optional<JSONValue> ClickUpTracker::currentSprint(const JSONValue::Array &lists, const QDateTime &now)
{
    // Pointers into the caller's array, valid during this call; the returns below copy the list
    // out.
    QList<const JSONValue *> open;
    for (const JSONValue &list : lists) {
        const auto archived = list.lookup(QStringLiteral("archived"));
        if (archived && archived->boolValue() == true)
            continue;
        open.append(&list);
    }

    struct Dated
    {
        const JSONValue *list;
        QDateTime start;
        std::optional<QDateTime> due;
    };
    QList<Dated> dated;
    for (const JSONValue *list : open) {
        if (auto start = dateFromMilliseconds(list->lookup(QStringLiteral("start_date"))))
            dated.append({list, *start, dateFromMilliseconds(list->lookup(QStringLiteral("due_date")))});
    }

    // The latest start among the lists that pass; on equal starts the first in folder order.
    const auto latestStarted = [&](auto &&passes) -> const JSONValue * {
        const Dated *best = nullptr;
        for (const Dated &candidate : dated) {
            // The strict comparison is what keeps the earlier list on equal starts.
            if (passes(candidate) && (!best || candidate.start > best->start))
                best = &candidate;
        }
        return best ? best->list : nullptr;
    };
    // Both ends are inclusive, and a started list without a due date counts as running.
    if (const JSONValue *running = latestStarted(
            [&](const Dated &d) { return d.start <= now && (!d.due || now <= *d.due); }))
        return *running;
    if (const JSONValue *started = latestStarted([&](const Dated &d) { return d.start <= now; }))
        return *started;

    // Nothing has started (or nothing is dated): the folder's first list by its own ordering.
    const JSONValue *first = nullptr;
    for (const JSONValue *list : open) {
        // Strictly smaller again, so lists with equal orderindex keep the order of the array.
        if (!first || orderIndex(*list) < orderIndex(*first))
            first = list;
    }
    if (!first)
        return std::nullopt;
    return *first;
}

// Gives a suffix such as " (Mar 3 – Mar 14)" in the given locale and zone, with its own leading
// space so it can be appended to a name. Empty unless both dates are present.
QString ClickUpTracker::sprintDateRange(const JSONValue &list, const QLocale &locale, const QTimeZone &zone)
{
    const auto start = dateFromMilliseconds(list.lookup(QStringLiteral("start_date")));
    const auto due = dateFromMilliseconds(list.lookup(QStringLiteral("due_date")));
    if (!start || !due)
        return {};
    const QString pattern = QStringLiteral("MMM d");
    return QStringLiteral(" (") + locale.toString(start->toTimeZone(zone), pattern) + QStringLiteral(" \u2013 ")
        + locale.toString(due->toTimeZone(zone), pattern) + QStringLiteral(")");
}

// Resolves the configured scope to lists. Fixed list ids need no request. A sprint folder gives
// exactly one list, from the cache or chosen by currentSprint and then stored; a folder without a
// usable sprint is an error, not an empty scope.
QCoro::Task<Result<QList<ClickUpTracker::ListRef>, TrackerError>> ClickUpTracker::scopeLists() const
{
    if (m_scope.kind == Scope::Kind::lists) {
        QList<ListRef> lists;
        // The id stands in for the name until the cache knows one.
        for (const QString &id : m_scope.listIds)
            lists.append({id, m_cache->listName(id).value_or(id)});
        co_return lists;
    }

    if (auto sprint = m_cache->cachedSprint())
        co_return QList<ListRef>{*sprint};

    const QString folderId = m_scope.folderId;
    const Query unarchived{{QStringLiteral("archived"), QStringLiteral("false")}};
    auto response =
        co_await request("GET", QStringLiteral("/folder/") + folderId + QStringLiteral("/list"), unarchived);
    if (!response.ok())
        co_return response.error();
    const auto lists = response->lookup(QStringLiteral("lists"));
    if (!lists || !lists->isArray())
        co_return TrackerError{Category::trackerResponse,
                               QStringLiteral("sprint folder ") + folderId + QStringLiteral(" returned no lists")};
    const auto chosen = currentSprint(lists->toArray(), m_clock->wallNow());
    const auto id = chosen ? textAt(*chosen, QStringLiteral("id")) : std::nullopt;
    if (!id)
        co_return TrackerError{Category::trackerResponse,
                               QStringLiteral("sprint folder ") + folderId + QStringLiteral(" has no sprints")};
    const ListRef sprint{*id, textAt(*chosen, QStringLiteral("name")).value_or(*id)};
    m_cache->storeSprint(sprint, QStringLiteral("ClickUp \u00b7 ") + sprint.name + sprintDateRange(*chosen));
    co_return QList<ListRef>{sprint};
}

// Sorted by orderindex, with a stable sort so that equal indexes keep the order of the response.
// Entries without a name are dropped, and a missing array gives an empty list.
QList<ClickUpTracker::Status> ClickUpTracker::statusesOfList(const JSONValue &list)
{
    const auto member = list.lookup(QStringLiteral("statuses"));
    if (!member || !member->isArray())
        return {};
    JSONValue::Array elements = member->toArray();
    std::stable_sort(elements.begin(), elements.end(),
                     [](const JSONValue &a, const JSONValue &b) { return orderIndex(a) < orderIndex(b); });
    QList<Status> statuses;
    for (const JSONValue &element : std::as_const(elements)) {
        if (!element.isObject())
            continue;
        const auto name = textAt(element, QStringLiteral("status"));
        if (!name)
            continue;
        statuses.append({*name, textAt(element, QStringLiteral("type")).value_or(QStringLiteral("custom"))});
    }
    return statuses;
}

// Statuses come from the cache when present. Otherwise the list is read once and its name is
// stored along with them, as the same response carries it. Errors are not stored, so the next call
// asks again.
QCoro::Task<Result<QList<ClickUpTracker::Status>, TrackerError>> ClickUpTracker::listStatuses(QString listId) const
{
    if (auto cached = m_cache->cachedStatuses(listId))
        co_return *cached;
    auto response = co_await request("GET", QStringLiteral("/list/") + listId);
    if (!response.ok())
        co_return response.error();
    const QList<Status> statuses = statusesOfList(*response);
    m_cache->storeStatuses(listId, statuses, textAt(*response, QStringLiteral("name")));
    co_return statuses;
}

} // namespace corvane

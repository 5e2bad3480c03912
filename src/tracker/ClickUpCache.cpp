/*
 * Remembers a tracker's repeated lookups in memory, stamping those that expire with the steady
 * clock. A read compares the stamp with its window and gives nothing once it is too old, which
 * tells the caller to fetch again and store. Every public method takes the same non-recursive
 * mutex, so none may call another while holding it.
 */
#include "tracker/ClickUpCache.h"

#include "platform/Clock.h"

#include <QMutexLocker>

namespace corvane {

ClickUpCache::ClickUpCache(const Clock &clock) : m_clock(clock) {}

// Callers already hold the lock. The bound is exclusive: with a 60000 ms window, an entry stored
// at 1000 is fresh at 60999 and stale at 61000.
bool ClickUpCache::isFresh(qint64 storedAtMs, qint64 windowMs) const
{
    return m_clock.steadyNowMs() - storedAtMs < windowMs;
}

std::optional<ClickUpListRef> ClickUpCache::cachedSprint() const
{
    QMutexLocker locker(&m_lock);
    if (m_sprint && isFresh(m_sprint->storedAtMs, kSprintWindowMs))
        return m_sprint->value;
    return std::nullopt;
}

// Sprint and label change under one lock, but only the sprint is stamped, so the label still
// serves after the sprint has expired.
void ClickUpCache::storeSprint(const ClickUpListRef &sprint, const QString &label)
{
    QMutexLocker locker(&m_lock);
    m_sprint = Stamped<ClickUpListRef>{sprint, m_clock.steadyNowMs()};
    m_label = label;
}

std::optional<QString> ClickUpCache::label() const
{
    QMutexLocker locker(&m_lock);
    return m_label;
}

std::optional<QList<ClickUpStatus>> ClickUpCache::cachedStatuses(const QString &listId) const
{
    QMutexLocker locker(&m_lock);
    const auto it = m_statuses.constFind(listId);
    if (it != m_statuses.constEnd() && isFresh(it->storedAtMs, kStatusesWindowMs))
        return it->value;
    return std::nullopt;
}

void ClickUpCache::storeStatuses(const QString &listId, const QList<ClickUpStatus> &statuses,
                                 const std::optional<QString> &listName)
{
    QMutexLocker locker(&m_lock);
    m_statuses.insert(listId, {statuses, m_clock.steadyNowMs()});
    // Without a name, the one stored earlier stays.
    if (listName)
        m_names.insert(listId, *listName);
}

std::optional<QString> ClickUpCache::listName(const QString &listId) const
{
    QMutexLocker locker(&m_lock);
    const auto it = m_names.constFind(listId);
    if (it == m_names.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<ClickUpBlockerState> ClickUpCache::cachedBlocker(const QString &taskId) const
{
    QMutexLocker locker(&m_lock);
    const auto it = m_blockers.constFind(taskId);
    if (it != m_blockers.constEnd() && isFresh(it->storedAtMs, kBlockerWindowMs))
        return it->value;
    return std::nullopt;
}

void ClickUpCache::storeBlocker(const QString &taskId, const ClickUpBlockerState &state)
{
    QMutexLocker locker(&m_lock);
    m_blockers.insert(taskId, {state, m_clock.steadyNowMs()});
}

std::optional<QString> ClickUpCache::meValue() const
{
    QMutexLocker locker(&m_lock);
    return m_meValue;
}

void ClickUpCache::storeMeValue(const QString &userId)
{
    QMutexLocker locker(&m_lock);
    m_meValue = userId;
}

} // namespace corvane

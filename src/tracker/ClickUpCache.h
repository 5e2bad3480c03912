#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <optional>

namespace corvane {

class Clock;

// One list a ClickUp tracker polls.
struct ClickUpListRef
{
    QString id;
    QString name;

    friend bool operator==(const ClickUpListRef &, const ClickUpListRef &) = default;
};

// One status of a ClickUp list: its name as ClickUp spells it and ClickUp's status type
// ("open", "custom", "closed", "done").
struct ClickUpStatus
{
    QString name;
    QString type;

    friend bool operator==(const ClickUpStatus &, const ClickUpStatus &) = default;
};

// What a blocking task looked like when last read.
struct ClickUpBlockerState
{
    QString state;
    QString type;
    std::optional<QString> customId;

    friend bool operator==(const ClickUpBlockerState &, const ClickUpBlockerState &) = default;
};

// The lookups a ClickUp tracker repeats on every poll, kept for a short while. Shared by every
// task using the tracker; each access holds the lock only for the access itself, so no request
// is ever made under it. Entries are never removed: one that is too old is ignored and
// overwritten by the next store.
class ClickUpCache
{
public:
    static constexpr qint64 kSprintWindowMs = 300'000;
    static constexpr qint64 kStatusesWindowMs = 300'000;
    static constexpr qint64 kBlockerWindowMs = 60'000;

    explicit ClickUpCache(const Clock &clock);

    // The current sprint list, when stored less than five minutes ago.
    std::optional<ClickUpListRef> cachedSprint() const;
    void storeSprint(const ClickUpListRef &sprint, const QString &label);
    // The scope label of the last stored sprint; it never expires.
    std::optional<QString> label() const;

    // A list's statuses, when stored less than five minutes ago.
    std::optional<QList<ClickUpStatus>> cachedStatuses(const QString &listId) const;
    // Also remembers the list's name for good when it is known.
    void storeStatuses(const QString &listId, const QList<ClickUpStatus> &statuses,
                       const std::optional<QString> &listName);
    std::optional<QString> listName(const QString &listId) const;

    // A blocking task's state, when stored less than a minute ago.
    std::optional<ClickUpBlockerState> cachedBlocker(const QString &taskId) const;
    void storeBlocker(const QString &taskId, const ClickUpBlockerState &state);

    // The user id behind the token, once known.
    std::optional<QString> meValue() const;
    void storeMeValue(const QString &userId);

private:
    // Always made with both fields: clang 15 cannot compile a member access of this nested
    // template when its fields have default initializers.
    template<typename T>
    struct Stamped
    {
        T value;
        qint64 storedAtMs;
    };

    bool isFresh(qint64 storedAtMs, qint64 windowMs) const;

    const Clock &m_clock;
    mutable QMutex m_lock;
    std::optional<Stamped<ClickUpListRef>> m_sprint;
    std::optional<QString> m_label;
    QHash<QString, Stamped<QList<ClickUpStatus>>> m_statuses;
    QHash<QString, QString> m_names;
    QHash<QString, Stamped<ClickUpBlockerState>> m_blockers;
    std::optional<QString> m_meValue;
};

} // namespace corvane

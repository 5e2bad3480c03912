#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// One task proposal of a signal: what a schedule's firing or a watcher's poll hands to task
// creation. Never stored.
struct SignalEvent
{
    QString signal;      // the schedule or watch that made it
    QString fingerprint; // what it is about; empty: it only carries seen ids
    QString title;       // empty: it never creates a task (a recovery or follow-up notice)
    QString description;
    std::optional<QString> followUp; // the comment for the fingerprint's task while it is open
    QStringList labels;
    std::optional<qint64> priority;
    std::optional<QString> state;
    QStringList seenIds; // outside ids the watcher must not report again

    friend bool operator==(const SignalEvent &, const SignalEvent &) = default;
};

} // namespace corvane

#pragma once

#include "model/JSONValue.h"
#include "workflow/CronSchedule.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// The `signals:` block: cron schedules and watchers that file tracker tasks, and the secret
// that signs incoming webhooks.
struct SignalSettings
{
    enum class WatchKind { githubActions, sentry };
    static QString watchKindRawValue(WatchKind kind);
    static std::optional<WatchKind> watchKindFromRawValue(const QString &raw);
    static QList<WatchKind> allWatchKinds() { return {WatchKind::githubActions, WatchKind::sentry}; }

    struct Schedule
    {
        QString name;
        CronSchedule cron;
        QString cronText; // trimmed
        QString title;    // trimmed, never empty
        std::optional<QString> description;
        QStringList labels;
        std::optional<qint64> priority;
        std::optional<QString> state;

        friend bool operator==(const Schedule &, const Schedule &) = default;
    };

    struct Watch
    {
        QString name;
        WatchKind kind = WatchKind::githubActions;
        double every = 300; // seconds between polls, at least 60
        std::optional<QString> state;
        QStringList labels;
        std::optional<qint64> priority;
        std::optional<JSONValue> token; // as written; resolved when polling
        std::optional<QString> repo;    // owner/name
        std::optional<QString> branch;
        QStringList workflows;
        std::optional<QString> org;
        std::optional<QString> project;
        QString query = QStringLiteral("is:unresolved");
        qint64 minEvents = 1;
        std::optional<QString> apiURL; // from `url`

        friend bool operator==(const Watch &, const Watch &) = default;
    };

    QList<Schedule> schedules;
    QList<Watch> watches;
    std::optional<QString> state;
    qint64 maxTasksPerDay = 10;
    std::optional<JSONValue> webhookSecret; // as written (a literal or a reference)
    QStringList problems;                    // in the order found

    // Never fails: a malformed entry is dropped with one problem naming its path.
    static SignalSettings parse(const JSONValue *value);

    // The name of a schedule or watch at `path`, or absent after appending one problem.
    // `seen` holds the lowercased names of the whole parse.
    static std::optional<QString> readName(const JSONValue &entry, const QString &path, QStringList &problems,
                                           QSet<QString> &seen);
    // The scalar members of `labels` as text.
    static QStringList readLabels(const JSONValue &entry);
    // Longest duration read: a hundred years, which in nanoseconds still fits 64 bits.
    static constexpr double maxDurationSeconds = 100 * 365 * 86400.0;
    // "5m", "1.5h", "30s", "2d" or a bare number of seconds; absent unless above 0 and at most
    // maxDurationSeconds (NaN and infinity included).
    static std::optional<double> parseDuration(const QString &text);

    friend bool operator==(const SignalSettings &, const SignalSettings &) = default;
};

// Exactly two "/"-separated parts of 1 to 100 characters of A-Z a-z 0-9 - _ ., not led by ".".
bool isValidRepoSlug(const QString &text);
// 1 to 100 characters of A-Z a-z 0-9 - _ ., not led by ".".
bool isValidSentrySlug(QStringView text);

} // namespace corvane

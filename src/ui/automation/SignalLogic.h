#pragma once

#include "signals/CronPreset.h"
#include "ui/automation/CheckLogic.h"
#include "workflow/SignalSettings.h"

#include <QDateTime>
#include <QTimeZone>

class QLocale;

namespace corvane {

inline const ItemList &scheduleList()
{
    static const ItemList list{QStringLiteral("signals"), QStringLiteral("schedules")};
    return list;
}

inline const ItemList &watchList()
{
    static const ItemList list{QStringLiteral("signals"), QStringLiteral("watch")};
    return list;
}

// A date as the locale writes it abbreviated: the month's short name, no weekday.
QString abbreviatedDateFormat(const QLocale &locale);
// A date and time of a next run as the user's locale writes it briefly: the abbreviated date
// and the short time.
QString runTimeText(const QDateTime &time, const QTimeZone &zone);

// The row of a schedule; its note is the first next run of the parsed schedule of that name
// after `now`, read in `zone`.
ItemRowText scheduleRow(const JSONValue &item, const ServiceConfig &config, const QDateTime &now, const QTimeZone &zone);
QString watchDetail(const JSONValue &item, const std::optional<QString> &defaultRepo);
ItemRowText watchRow(const JSONValue &item, const std::optional<QString> &defaultRepo);
// The kind an existing watcher opens with: "sentry" exactly, else GitHub Actions.
SignalSettings::WatchKind watchKindOf(const JSONValue &item);
// The names of the document's schedules and watchers, without every occurrence of `leaveOut`.
QSet<QString> signalNamesInUse(const WorkflowDocument &doc, const std::optional<QString> &leaveOut);

// The fields of the schedule editor sheet.
struct ScheduleFields
{
    QString name;
    QString title;
    QString details;
    CronPreset preset = defaultPreset();
    QStringList labels;
    qint64 priority = 0;
    QString state;

    // Every Monday at 09:00.
    static CronPreset defaultPreset();
    static ScheduleFields prefill(const ItemDraft &draft, const QSet<QString> &takenNames);
    QStringList problems(const ItemDraft &draft, const QSet<QString> &takenNames) const;
    JSONValue value(const ItemDraft &draft) const;
    // Up to three coming runs after `now`, read in `zone`.
    QList<QDateTime> nextRuns(const QDateTime &now, const QTimeZone &zone) const;
    static QString nextRunsText(const QList<QDateTime> &runs, const QTimeZone &zone);
};

// A watcher being edited: its kind is fixed for the life of the sheet.
struct WatchDraft
{
    QUuid id = QUuid::createUuid();
    std::optional<int> index;
    SignalSettings::WatchKind kind = SignalSettings::WatchKind::githubActions;
    std::optional<JSONValue> raw;
};

// The fields of the watch editor sheet.
struct WatchFields
{
    QString name;
    QString repo;
    QString branch;
    QStringList workflows;
    QString org;
    QString project;
    QString query;
    qint64 minEvents = 1;
    QString url;
    QString every;
    QString tokenVar;
    QStringList labels;
    QString state;

    static QString defaultEvery(SignalSettings::WatchKind kind);
    static QString tokenPlaceholder(SignalSettings::WatchKind kind);
    static const QStringList &everyChoices();
    // "1 minute", "15 minutes", "1 hour"; anything else unchanged.
    static QString intervalText(const QString &every);

    static WatchFields prefill(const WatchDraft &draft, const QSet<QString> &takenNames);
    // The variable's name: trimmed, one leading "$" removed.
    QString tokenVariable() const;
    QStringList problems(const WatchDraft &draft, const std::optional<QString> &defaultRepo, const QSet<QString> &takenNames) const;
    JSONValue save(const WatchDraft &draft) const;
};

} // namespace corvane

#pragma once

#include "workflow/SignalSettings.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// The schedule editor's model of one schedule: a common shape with plain numbers, or a custom
// cron text for everything else.
struct CronPreset
{
    enum class Frequency { hourly, daily, weekdays, weekly, monthly, custom };
    static QString frequencyRawValue(Frequency frequency);
    static std::optional<Frequency> frequencyFromRawValue(const QString &raw);
    static QList<Frequency> allFrequencies();

    Frequency frequency = Frequency::daily;
    int minute = 0;
    int hour = 9;
    int weekday = 1;    // 0 = Sunday to 6 = Saturday
    int dayOfMonth = 1; // 1 to 28
    QString custom;     // the cron text of a custom schedule; else the text it was read from

    // The cron text the editor writes into WORKFLOW.md.
    QString cronText() const;
    // Reads a schedule's cron text as a preset; anything unusual becomes custom. Never fails.
    static CronPreset fromCron(const QString &text);
    // One line for lists and the editor, such as "Weekdays at 09:00".
    QString summary() const;

    friend bool operator==(const CronPreset &, const CronPreset &) = default;
};

// The names of all schedules in their order, then of all watches in theirs.
QStringList signalNames(const SignalSettings &settings);

} // namespace corvane

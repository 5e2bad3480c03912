/*
 * Translates between cron text and the simple shapes a schedule editor can show. Reading starts
 * from a custom preset and narrows it to a known shape only when all five fields fit, so unusual
 * text survives in the custom field. Writing builds the text from the numbers of the chosen shape,
 * or returns the custom text trimmed. The two name tables and the number parser serve these
 * conversions and the summary line.
 */
#include "signals/CronPreset.h"

#include <QRegularExpression>

namespace corvane {

namespace {

// The position of a name is its weekday number, Sunday being 0. fromCron and cronText both rely on
// this order, and longDayNames has to keep the same one.
const QStringList shortDayNames{QStringLiteral("SUN"), QStringLiteral("MON"), QStringLiteral("TUE"), QStringLiteral("WED"),
                                QStringLiteral("THU"), QStringLiteral("FRI"), QStringLiteral("SAT")};
const QStringList longDayNames{QStringLiteral("Sunday"),   QStringLiteral("Monday"), QStringLiteral("Tuesday"),
                               QStringLiteral("Wednesday"), QStringLiteral("Thursday"), QStringLiteral("Friday"),
                               QStringLiteral("Saturday")};

// A plain decimal number within [lowest, highest]; signs and other characters refuse it.
std::optional<int> presetNumber(const QString &text, int lowest, int highest)
{
    if (text.isEmpty() || text.size() > 4)
        return std::nullopt;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    const int value = text.toInt();
    if (value < lowest || value > highest)
        return std::nullopt;
    return value;
}

QString clockText(int hour, int minute)
{
    return QString::asprintf("%02d:%02d", hour, minute);
}

} // namespace

QString CronPreset::frequencyRawValue(Frequency frequency)
{
    switch (frequency) {
    case Frequency::hourly:
        return QStringLiteral("hourly");
    case Frequency::daily:
        return QStringLiteral("daily");
    case Frequency::weekdays:
        return QStringLiteral("weekdays");
    case Frequency::weekly:
        return QStringLiteral("weekly");
    case Frequency::monthly:
        return QStringLiteral("monthly");
    case Frequency::custom:
        return QStringLiteral("custom");
    }
    return QStringLiteral("custom");
}

QList<CronPreset::Frequency> CronPreset::allFrequencies()
{
    return {Frequency::hourly, Frequency::daily, Frequency::weekdays, Frequency::weekly, Frequency::monthly, Frequency::custom};
}

std::optional<CronPreset::Frequency> CronPreset::frequencyFromRawValue(const QString &raw)
{
    // The match is exact and case-sensitive, and it covers just the values listed by
    // allFrequencies; a new frequency has to be added there to be read back.
    for (const Frequency frequency : allFrequencies()) {
        if (frequencyRawValue(frequency) == raw)
            return frequency;
    }
    return std::nullopt;
}

QString CronPreset::cronText() const
{
    const QString m = QString::number(minute);
    const QString h = QString::number(hour);
    switch (frequency) {
    case Frequency::hourly:
        return m + QStringLiteral(" * * * *");
    case Frequency::daily:
        return m + QLatin1Char(' ') + h + QStringLiteral(" * * *");
    case Frequency::weekdays:
        return m + QLatin1Char(' ') + h + QStringLiteral(" * * MON-FRI");
    case Frequency::weekly:
        // The clamp keeps the table index in range whatever the field holds. Weekday 1 at hour 9,
        // minute 0 gives "0 9 * * MON".
        return m + QLatin1Char(' ') + h + QStringLiteral(" * * ") + shortDayNames.at(std::clamp(weekday, 0, 6));
    case Frequency::monthly:
        return m + QLatin1Char(' ') + h + QLatin1Char(' ') + QString::number(std::clamp(dayOfMonth, 1, 28))
               + QStringLiteral(" * *");
    case Frequency::custom:
        return custom.trimmed();
    }
    return custom.trimmed();
}

CronPreset CronPreset::fromCron(const QString &text)
{
    CronPreset preset;
    // Custom is the starting answer, so each early return below leaves a valid preset. Numbers
    // read before such a return stay set: "30 9 1-5 * *" ends as custom with minute 30 and hour 9.
    preset.frequency = Frequency::custom;
    preset.custom = text.trimmed();
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // Splitting on runs of blanks tolerates extra spaces and tabs. The fields are then put in
    // upper case, so "mon-fri" is recognised, while the custom field keeps the text as typed.
    QStringList runs = preset.custom.split(blanks, Qt::SkipEmptyParts);
    for (QString &run : runs)
        run = run.toUpper();
    if (runs.size() != 5)
        return preset;
    const auto minute = presetNumber(runs[0], 0, 59);
    if (!minute)
        return preset;
    preset.minute = *minute;
    // No shape can express a month, so a restricted month keeps the schedule custom.
    if (runs[3] != QLatin1String("*"))
        return preset;
    const QString &d = runs[2];
    const QString &w = runs[4];
    const bool anyDay = d == QLatin1String("*");
    const bool anyWeekday = w == QLatin1String("*");
    if (runs[1] == QLatin1String("*")) {
        // An open hour fits just the hourly shape, and that one has no place for a day; "0 * * *
        // MON" therefore stays custom.
        if (anyDay && anyWeekday)
            preset.frequency = Frequency::hourly;
        return preset;
    }
    const auto hour = presetNumber(runs[1], 0, 23);
    if (!hour)
        return preset;
    preset.hour = *hour;
    if (anyDay) {
        if (anyWeekday) {
            preset.frequency = Frequency::daily;
        } else if (w == QLatin1String("MON-FRI") || w == QLatin1String("1-5")) {
            preset.frequency = Frequency::weekdays;
        } else if (const auto number = presetNumber(w, 0, 7)) {
            preset.frequency = Frequency::weekly;
            // Cron accepts both 0 and 7 for Sunday, and the remainder folds 7 onto 0. "30 9 * * 7"
            // becomes weekday 0, which cronText writes back as SUN.
            preset.weekday = *number % 7;
        } else if (const qsizetype index = shortDayNames.indexOf(w); index >= 0) {
            preset.frequency = Frequency::weekly;
            preset.weekday = int(index);
        }
        return preset;
    }
    if (anyWeekday) {
        // Days 29 to 31 stay custom: cronText clamps the day to 28, so taking 31 as monthly would
        // change the schedule when it is written back. A day combined with a weekday stays custom
        // too.
        if (const auto day = presetNumber(d, 1, 28)) {
            preset.frequency = Frequency::monthly;
            preset.dayOfMonth = *day;
        }
    }
    return preset;
}

QString CronPreset::summary() const
{
    switch (frequency) {
    case Frequency::hourly:
        return QString::asprintf("Every hour at :%02d", minute);
    case Frequency::daily:
        return QStringLiteral("Every day at ") + clockText(hour, minute);
    case Frequency::weekdays:
        return QStringLiteral("Weekdays at ") + clockText(hour, minute);
    case Frequency::weekly:
        // The plural comes from the "s" after the day name: weekday 1 at 9:00 reads "Mondays at
        // 09:00".
        return longDayNames.at(std::clamp(weekday, 0, 6)) + QStringLiteral("s at ") + clockText(hour, minute);
    case Frequency::monthly:
        return QStringLiteral("Monthly on day ") + QString::number(dayOfMonth) + QStringLiteral(" at ")
               + clockText(hour, minute);
    case Frequency::custom:
        return custom.trimmed();
    }
    return custom.trimmed();
}

QStringList signalNames(const SignalSettings &settings)
{
    // Names are not made unique, so a schedule and a watch that share a name give two entries.
    QStringList names;
    for (const SignalSettings::Schedule &schedule : settings.schedules)
        names.append(schedule.name);
    for (const SignalSettings::Watch &watch : settings.watches)
        names.append(watch.name);
    return names;
}

} // namespace corvane

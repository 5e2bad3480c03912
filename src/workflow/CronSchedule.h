#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// A parsed five-field cron expression (minute, hour, day of month, month, weekday) or one of
// the macros @hourly, @daily, @midnight, @weekly and @monthly.
struct CronSchedule
{
    QList<int> minutes;  // 0-59, ascending
    QList<int> hours;    // 0-23
    QList<int> days;     // 1-31
    QList<int> months;   // 1-12
    QList<int> weekdays; // 0 (Sunday) to 6; 7 is stored as 0
    bool daysRestricted = false;     // the day-of-month field was not exactly "*"
    bool weekdaysRestricted = false; // the weekday field was not exactly "*"

    // Absent when the text is not a valid expression.
    static std::optional<CronSchedule> parse(const QString &text);
    // One field's values within [lowest, highest]; names stand for firstNameValue + index.
    static std::optional<QList<int>> parseField(const QString &field, int lowest, int highest,
                                                const QStringList &names, int firstNameValue);
    static std::optional<int> parseValue(QStringView text, const QStringList &names, int firstNameValue);

    // Whether a minute of the calendar matches. When both day fields are restricted, either
    // may match; otherwise both must.
    bool matches(int minute, int hour, int day, int month, int weekday) const;

    friend bool operator==(const CronSchedule &, const CronSchedule &) = default;
};

} // namespace corvane

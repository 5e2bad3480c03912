/*
 * Finds the next minute a cron schedule allows by testing candidate minutes in rising order. The
 * candidate is held in UTC and turned into local time for each test. A mismatch skips to the next
 * day, hour or minute, and the tests then start over from the month.
 */
#include "signals/CronNextFire.h"

namespace corvane {

namespace {

constexpr qint64 searchSpanSeconds = 126489600; // 1464 days

bool dayMatches(const CronSchedule &schedule, const QDate &date)
{
    const bool dayOk = schedule.days.contains(date.day());
    // Qt numbers Sunday 7, so the remainder makes it 0 and leaves Monday to Saturday at 1 to 6.
    const bool weekOk = schedule.weekdays.contains(date.dayOfWeek() % 7);
    // With both day fields restricted, either one is enough: the 13th or a Friday, not just a
    // Friday the 13th.
    if (schedule.daysRestricted && schedule.weekdaysRestricted)
        return dayOk || weekOk;
    return dayOk && weekOk;
}

} // namespace

QTimeZone signalTimeZone()
{
    return QTimeZone::systemTimeZone();
}

std::optional<QDateTime> nextFireDate(const CronSchedule &schedule, const QDateTime &after, const QTimeZone &zone)
{
    if (!after.isValid() || !zone.isValid())
        return std::nullopt;
    const qint64 afterMs = after.toMSecsSinceEpoch();
    // Floor to the minute, then one minute on: a start exactly on a boundary moves a full minute.
    const qint64 minuteMs = (afterMs >= 0 ? afterMs / 60000 : (afterMs - 59999) / 60000) * 60000;
    QDateTime candidate = QDateTime::fromMSecsSinceEpoch(minuteMs + 60000, Qt::UTC);
    const QDateTime limit = QDateTime::fromMSecsSinceEpoch(afterMs, Qt::UTC).addSecs(searchSpanSeconds);

    while (candidate < limit) {
        const QDateTime local = candidate.toTimeZone(zone);
        const QDate date = local.date();
        const QTime time = local.time();
        if (!date.isValid() || !time.isValid())
            return std::nullopt;
        if (!schedule.months.contains(date.month()) || !dayMatches(schedule, date)) {
            const QDateTime nextDay = date.addDays(1).startOfDay(zone);
            if (!nextDay.isValid())
                return std::nullopt;
            candidate = nextDay.toUTC();
            continue;
        }
        if (!schedule.hours.contains(time.hour())) {
            const QDateTime hourStart(date, QTime(time.hour(), 0), zone);
            if (!hourStart.isValid())
                return std::nullopt;
            // When clocks go back, the start of a repeated hour can resolve to its first pass. An
            // hour later may then lie behind the candidate, and the max still moves it on.
            candidate = std::max(hourStart.addSecs(3600).toUTC(), candidate.addSecs(60));
            continue;
        }
        if (!schedule.minutes.contains(time.minute())) {
            candidate = candidate.addSecs(60);
            continue;
        }
        return candidate;
    }
    return std::nullopt;
}

} // namespace corvane

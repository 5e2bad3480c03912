#pragma once

#include "workflow/CronSchedule.h"

#include <QDateTime>
#include <QTimeZone>

#include <optional>

namespace corvane {

// The first minute strictly after `after` that the schedule allows, judged in `zone`'s local
// time; absent when none lies within 1464 days (a whole leap-year cycle). The search walks day
// by day, hour by hour, then minute by minute, and always moves forward by at least a minute,
// so a daylight-saving jump neither stalls it nor invents a time that does not exist.
std::optional<QDateTime> nextFireDate(const CronSchedule &schedule, const QDateTime &after, const QTimeZone &zone);

// The time zone schedules and day keys are read in: the user's, as TZ or the system sets it.
QTimeZone signalTimeZone();

} // namespace corvane

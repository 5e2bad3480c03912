#pragma once

#include "model/DateCoding.h"
#include "model/JSONValue.h"
#include "platform/Result.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// A project's memory of its signals between ticks and across restarts. Stored whole as
// signals.json.
struct SignalLedger
{
    // The task a signal created and still counts as open.
    struct OpenTask
    {
        QString identifier;
        QDateTime at;
        std::optional<bool> recovered; // absent until set

        friend bool operator==(const OpenTask &, const OpenTask &) = default;
    };

    QMap<QString, QDateTime> lastFired;   // per schedule name
    QMap<QString, QDateTime> lastPolled;  // per watch name
    QMap<QString, QStringList> seen;      // per signal name: outside ids already reported
    QMap<QString, OpenTask> open;         // per signal name
    QMap<QString, qint64> created;        // per day key: signal tasks created that day
    QMap<QString, QString> errors;        // per signal name: the last failure

    // How many signal tasks were created on the day of `moment` (local calendar).
    qint64 createdCount(const QDateTime &moment) const;
    // Drops the daily counts older than seven days of 24 hours before `now` (by day key).
    void pruneCreated(const QDateTime &now);

    // All six keys are always written. Reading: a missing key gives an empty map; a present one
    // must hold a map of the right values, and an open task needs "identifier" and "at".
    JSONValue toJson(DateCoding dates = DateCoding::ISO8601) const;
    static Result<SignalLedger, QString> fromJson(const JSONValue &json, DateCoding dates = DateCoding::ISO8601);

    friend bool operator==(const SignalLedger &, const SignalLedger &) = default;
};

// "yyyy-MM-dd" of the moment in the local calendar and time zone.
QString signalDayKey(const QDateTime &moment);

} // namespace corvane

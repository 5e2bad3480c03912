#pragma once

#include "model/DateCoding.h"
#include "model/JSONValue.h"
#include "platform/Result.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace corvane {

// One row of a project's schedules and watches, for the signals card and the state API.
struct SignalStatus
{
    QString name;
    QString kind;   // "schedule", "github_actions" or "sentry"
    QString detail; // a schedule's cron text; "every <n> min" for a watch
    std::optional<QDateTime> last;
    std::optional<QDateTime> next;
    std::optional<QString> openTask;
    std::optional<QString> error;

    // Keys are the field names; absent values are left out.
    JSONValue toJson(DateCoding dates = DateCoding::ISO8601) const;
    // Needs "name", "kind" and "detail"; other keys are ignored.
    static Result<SignalStatus, QString> fromJson(const JSONValue &json, DateCoding dates = DateCoding::ISO8601);

    friend bool operator==(const SignalStatus &, const SignalStatus &) = default;
};

} // namespace corvane

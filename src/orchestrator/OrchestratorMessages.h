#pragma once

#include "logging/LogLevel.h"

#include <QString>

namespace corvane {

// A line the orchestrator should log, decided by a guardrail or the preflight.
struct LogMessage
{
    LogLevel level = LogLevel::Info;
    QString text;

    friend bool operator==(const LogMessage &, const LogMessage &) = default;
};

// A user notification the orchestrator should post through its host.
struct UserNotification
{
    QString title;
    QString body;

    friend bool operator==(const UserNotification &, const UserNotification &) = default;
};

// Money in messages: "$" and two decimals, no grouping.
QString money(double usd);

// The host name of an address; the whole address when it has none.
QString hostOfAddress(const QString &address);

} // namespace corvane

#pragma once

#include "logging/LogLevel.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

namespace corvane {

// One entry of the in-app log (kept in memory only).
struct LogEntry
{
    QUuid id;          // new for each entry
    QDateTime at;
    LogLevel level = LogLevel::Info;
    QString project;   // the project's name, or the fixed name of application-level entries
    QString message;   // the bare message, without time or level

    friend bool operator==(const LogEntry &, const LogEntry &) = default;
};

size_t qHash(const LogEntry &entry, size_t seed = 0) noexcept;

} // namespace corvane

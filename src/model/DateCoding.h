#pragma once

#include "model/JSONValue.h"

#include <QDateTime>

#include <optional>

namespace corvane {

// How a file or message writes the dates of the records it holds.
enum class DateCoding {
    // A number of seconds since 2001-01-01T00:00:00Z (fractions kept to the millisecond).
    SecondsSince2001,
    // ISO 8601 text in UTC with whole seconds ("2025-03-04T05:06:07Z"); reading takes "Z" or an
    // offset and refuses fractional seconds.
    ISO8601,
    // ISO 8601 text in UTC with milliseconds ("2025-03-04T05:06:07.900Z"); reading takes the
    // fraction or none, with "Z" or an offset.
    ISO8601WithFractionalSeconds,
};

JSONValue encodeDate(const QDateTime &date, DateCoding coding);
// Absent when the value is not a date in that form.
std::optional<QDateTime> decodeDate(const JSONValue &value, DateCoding coding);

// yyyy-MM-ddTHH:mm:ssZ in UTC, fractional seconds dropped.
QString iso8601WholeSeconds(const QDateTime &date);

} // namespace corvane

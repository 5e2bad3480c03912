#pragma once

#include "model/JSONValue.h"

#include <QString>

#include <optional>

namespace corvane {

// Lenient readers of the agents' JSON output: a member that is missing or of the wrong type
// reads as absent (or the fallback) instead of failing the line.

// A member as text: scalars by their text; missing, lists, objects and null give absent.
std::optional<QString> textOf(const JSONValue &value, const QString &key);
QString textOr(const JSONValue &value, const QString &key, const QString &fallback = {});
// A member read as an integer; 0 when missing or not an integer.
qint64 countOf(const JSONValue &value, const QString &key);
// The elements of an array; empty for anything else.
JSONValue::Array listOf(const std::optional<JSONValue> &value);

// The first line of `text` once white space and line breaks are trimmed from both ends.
QString firstLineOf(const QString &text);

} // namespace corvane

#pragma once

#include "model/JSONValue.h"
#include "model/Text.h"

#include <QString>

#include <optional>

// Lenient readers of ClickUp payloads: a member of the wrong shape reads as missing.
namespace corvane::clickup {

// The text of a scalar (a string as is, a number in decimal, a Boolean as "true"/"false");
// none for arrays, objects, null and nothing.
inline std::optional<QString> textOf(const std::optional<JSONValue> &value)
{
    return value ? value->stringValue() : std::nullopt;
}

// The text of the value at a dotted path such as "status.status".
inline std::optional<QString> textAt(const JSONValue &object, const QString &path)
{
    return textOf(object.lookupPath(path));
}

// The elements of an array member; none when it is missing or not an array.
inline JSONValue::Array arrayAt(const JSONValue &object, const QString &key)
{
    const auto value = object.lookup(key);
    return value && value->isArray() ? value->toArray() : JSONValue::Array{};
}

// A state or status name in the form states are compared in.
inline QString normalizedState(const QString &state)
{
    return text::lower(text::trimmed(state));
}

} // namespace corvane::clickup

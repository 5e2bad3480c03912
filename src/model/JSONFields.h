#pragma once

#include "model/JSONValue.h"

#include <QString>

#include <optional>

// One key of an item that an editor sheet reads into a text field and writes back.
namespace corvane {

// The text of a member: scalars as text (a double keeps its decimal point), everything else and
// a missing member the empty text.
QString jsonFieldText(const QString &key, const std::optional<JSONValue> &value);
// Sets the key to the trimmed text when `keep` holds and something is left, else removes it.
void setTrimmedStringField(JSONValue::Object &map, const QString &key, const QString &text, bool keep);

} // namespace corvane

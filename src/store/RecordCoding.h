#pragma once

#include "model/DateCoding.h"
#include "model/JSONValue.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>
#include <utility>

namespace corvane::coding {

// Small readers and writers shared by the stored records: each reader gives absent when the
// value has the wrong type, so the record that uses it fails as a whole.

inline JSONValue uuid(const QUuid &id)
{
    return JSONValue(id.toString(QUuid::WithoutBraces).toUpper());
}

std::optional<QUuid> readUuid(const std::optional<JSONValue> &value);
std::optional<QString> readString(const std::optional<JSONValue> &value);
std::optional<bool> readBool(const std::optional<JSONValue> &value);
// An integer, or a number without fraction.
std::optional<qint64> readInt(const std::optional<JSONValue> &value);
// Any number.
std::optional<double> readDouble(const std::optional<JSONValue> &value);
std::optional<QDateTime> readDate(const std::optional<JSONValue> &value, DateCoding dates);
std::optional<QStringList> readStringList(const std::optional<JSONValue> &value);

// Text forms of enumerations, from a table of (case, text) pairs.
template<typename Enum, size_t N>
QString enumText(const std::array<std::pair<Enum, const char *>, N> &table, Enum value)
{
    for (const auto &[candidate, text] : table) {
        if (candidate == value)
            return QString::fromLatin1(text);
    }
    return {};
}

// The case whose text is exactly `text`; case-sensitive.
template<typename Enum, size_t N>
std::optional<Enum> enumFromText(const std::array<std::pair<Enum, const char *>, N> &table, const QString &text)
{
    for (const auto &[value, name] : table) {
        if (text == QLatin1String(name))
            return value;
    }
    return std::nullopt;
}

// Whether a value is absent or null: optional members read as absent then.
inline bool isMissing(const std::optional<JSONValue> &value)
{
    return !value || value->isNull();
}

} // namespace corvane::coding

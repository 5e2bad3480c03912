#pragma once

#include "model/DateCoding.h"
#include "model/JSONValue.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// Reads the members of a JSON object into a record. Each getter gives the member's value;
// the first problem (not an object, a missing required key, a value of the wrong type) is
// kept, and later getters then give neutral values. An optional member that is missing or
// null reads as absent; a required one must be there and not null.
class JSONRecordReader
{
public:
    explicit JSONRecordReader(const JSONValue &json);

    bool ok() const { return m_error.isEmpty(); }
    // "missing key \"name\"", "key \"name\" has the wrong type" or "not a JSON object".
    const QString &error() const { return m_error; }
    void fail(const QString &error);

    // The member itself, null included; absent when missing.
    std::optional<JSONValue> member(const QString &key) const;

    QString requiredString(const QString &key);
    std::optional<QString> optionalString(const QString &key);
    bool requiredBool(const QString &key);
    std::optional<bool> optionalBool(const QString &key);
    std::optional<qint64> optionalInt(const QString &key);
    QStringList requiredStringList(const QString &key);
    std::optional<QDateTime> optionalDate(const QString &key, DateCoding coding);
    // The member as it is, absent when missing or null.
    std::optional<JSONValue> optionalValue(const QString &key);
    // The member, which must be there (null allowed), or absent with the error kept.
    std::optional<JSONValue> requiredValue(const QString &key);

private:
    // The member when present and not null; absent otherwise.
    const JSONValue *present(const QString &key) const;
    void wrongType(const QString &key);
    template<typename T>
    std::optional<T> optionalOf(const QString &key, bool (JSONValue::*is)() const, T (JSONValue::*to)() const);
    template<typename T>
    T requiredOf(const QString &key, bool (JSONValue::*is)() const, T (JSONValue::*to)() const);

    JSONValue m_json;
    QString m_error;
};

} // namespace corvane

/*
 * Reads typed members out of one JSON object for record types such as Issue. The getters share
 * m_error: the first failure is kept, and the caller checks ok() after the last getter. Required
 * getters go through requiredValue and give neutral values once anything has failed. Optional ones
 * go through present, which takes null as missing, and don't look at earlier failures.
 */
#include "model/JSONRecordReader.h"

namespace corvane {

JSONRecordReader::JSONRecordReader(const JSONValue &json) : m_json(json)
{
    // The getters may still be called after this: toObject gives an empty object for other kinds,
    // so they find nothing.
    if (!json.isObject())
        m_error = QStringLiteral("not a JSON object");
}

void JSONRecordReader::fail(const QString &error)
{
    // An empty text means no error, so failing with an empty message would leave ok() true.
    if (m_error.isEmpty())
        m_error = error;
}

void JSONRecordReader::wrongType(const QString &key)
{
    fail(QStringLiteral("key \"%1\" has the wrong type").arg(key));
}

std::optional<JSONValue> JSONRecordReader::member(const QString &key) const
{
    return m_json.lookup(key);
}

// The pointer leads into m_json, the reader's own copy, and must not outlive the reader.
const JSONValue *JSONRecordReader::present(const QString &key) const
{
    const JSONValue::Object &members = m_json.toObject();
    const auto it = members.find(key);
    if (it == members.end() || it->second.isNull())
        return nullptr;
    return &it->second;
}

std::optional<JSONValue> JSONRecordReader::requiredValue(const QString &key)
{
    auto value = member(key);
    if (!value)
        fail(QStringLiteral("missing key \"%1\"").arg(key));
    // After an earlier failure this is absent even when the key is there, which is what stops the
    // required getters.
    return ok() ? value : std::nullopt;
}

std::optional<JSONValue> JSONRecordReader::optionalValue(const QString &key)
{
    if (const JSONValue *value = present(key))
        return *value;
    return std::nullopt;
}

// The two member pointers have to match: `is` tests for the kind that `to` reads.
template<typename T>
std::optional<T> JSONRecordReader::optionalOf(const QString &key, bool (JSONValue::*is)() const,
                                              T (JSONValue::*to)() const)
{
    const JSONValue *value = present(key);
    if (!value)
        return std::nullopt;
    if (!(value->*is)()) {
        wrongType(key);
        return std::nullopt;
    }
    return (value->*to)();
}

template<typename T>
T JSONRecordReader::requiredOf(const QString &key, bool (JSONValue::*is)() const, T (JSONValue::*to)() const)
{
    const auto value = requiredValue(key);
    if (value && !((*value).*is)())
        wrongType(key);
    // ok() also proves that `value` is set, since requiredValue gives nothing only with an error
    // kept. A null member passes requiredValue but fails the kind test.
    return ok() ? ((*value).*to)() : T();
}

std::optional<QString> JSONRecordReader::optionalString(const QString &key)
{
    return optionalOf(key, &JSONValue::isString, &JSONValue::toString);
}

QString JSONRecordReader::requiredString(const QString &key)
{
    return requiredOf(key, &JSONValue::isString, &JSONValue::toString);
}

std::optional<bool> JSONRecordReader::optionalBool(const QString &key)
{
    return optionalOf(key, &JSONValue::isBool, &JSONValue::toBool);
}

bool JSONRecordReader::requiredBool(const QString &key)
{
    return requiredOf(key, &JSONValue::isBool, &JSONValue::toBool);
}

std::optional<qint64> JSONRecordReader::optionalInt(const QString &key)
{
    // The JSON parser stores 2.0 as an integer, so it is accepted here, while 2.5 has the wrong
    // type.
    return optionalOf(key, &JSONValue::isInt, &JSONValue::toInt);
}

QStringList JSONRecordReader::requiredStringList(const QString &key)
{
    const auto value = requiredValue(key);
    QStringList result;
    if (!value)
        return result;
    if (!value->isArray()) {
        wrongType(key);
        return result;
    }
    for (const JSONValue &element : value->toArray()) {
        if (!element.isString()) {
            wrongType(key);
            // One element that is not a string discards those already read, so no partial list
            // gets out.
            return {};
        }
        result.append(element.toString());
    }
    return result;
}

std::optional<QDateTime> JSONRecordReader::optionalDate(const QString &key, DateCoding coding)
{
    const JSONValue *value = present(key);
    if (!value)
        return std::nullopt;
    auto date = decodeDate(*value, coding);
    // Text that is no valid date in this coding is reported as a wrong type too, and the result is
    // absent.
    if (!date)
        wrongType(key);
    return date;
}

} // namespace corvane

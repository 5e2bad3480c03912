/*
 * Turns optional JSON values into typed ones, giving absent for a missing value or a wrong type,
 * so a record can test each field the same way. Nothing is converted between types except between
 * whole and fractional numbers.
 */
#include "store/RecordCoding.h"

#include <cmath>

namespace corvane::coding {

std::optional<QUuid> readUuid(const std::optional<JSONValue> &value)
{
    if (!value || !value->isString())
        return std::nullopt;
    // fromString gives the null UUID for malformed text, so an all-zero id in a file also reads as
    // absent.
    const QUuid id = QUuid::fromString(value->toString());
    if (id.isNull())
        return std::nullopt;
    return id;
}

std::optional<QString> readString(const std::optional<JSONValue> &value)
{
    if (!value || !value->isString())
        return std::nullopt;
    return value->toString();
}

std::optional<bool> readBool(const std::optional<JSONValue> &value)
{
    if (!value || !value->isBool())
        return std::nullopt;
    return value->toBool();
}

std::optional<qint64> readInt(const std::optional<JSONValue> &value)
{
    if (!value)
        return std::nullopt;
    if (value->isInt())
        return value->toInt();
    if (value->isDouble()) {
        const double d = value->toDouble();
        // 3.0 reads as 3, while 3.5 is absent. The bound stays just under the qint64 limit, about
        // 9.22e18, because converting a larger double would be undefined.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18)
            return qint64(d);
    }
    return std::nullopt;
}

std::optional<double> readDouble(const std::optional<JSONValue> &value)
{
    if (!value || !(value->isInt() || value->isDouble()))
        return std::nullopt;
    return value->isInt() ? double(value->toInt()) : value->toDouble();
}

std::optional<QDateTime> readDate(const std::optional<JSONValue> &value, DateCoding dates)
{
    if (!value)
        return std::nullopt;
    return decodeDate(*value, dates);
}

// One element that is not a string rejects the whole list; an empty array is a valid empty list.
std::optional<QStringList> readStringList(const std::optional<JSONValue> &value)
{
    if (!value || !value->isArray())
        return std::nullopt;
    QStringList texts;
    for (const JSONValue &element : value->toArray()) {
        if (!element.isString())
            return std::nullopt;
        texts.append(element.toString());
    }
    return texts;
}

} // namespace corvane::coding

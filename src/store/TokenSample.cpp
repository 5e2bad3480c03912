/*
 * Converts one chart point to and from a JSON object, with the date written and read in the coding
 * the caller passes.
 */
#include "store/TokenSample.h"

#include "store/RecordCoding.h"

namespace corvane {

JSONValue TokenSample::toJson(DateCoding dates) const
{
    return JSONValue::Object{
        {QStringLiteral("id"), coding::uuid(id)},
        {QStringLiteral("at"), encodeDate(at, dates)},
        {QStringLiteral("total"), JSONValue(total)},
        {QStringLiteral("running"), JSONValue(running)},
    };
}

Result<TokenSample, QString> TokenSample::fromJson(const JSONValue &json, DateCoding dates)
{
    const auto id = coding::readUuid(json.lookup(QStringLiteral("id")));
    const auto at = coding::readDate(json.lookup(QStringLiteral("at")), dates);
    const auto total = coding::readInt(json.lookup(QStringLiteral("total")));
    const auto running = coding::readInt(json.lookup(QStringLiteral("running")));
    // These test whether each value was read, not what it is: a total or running count of 0 is
    // accepted. One error covers all four keys.
    if (!id || !at || !total || !running)
        return QStringLiteral("a token sample needs id, at, total and running");
    return TokenSample{*id, *at, *total, *running};
}

} // namespace corvane

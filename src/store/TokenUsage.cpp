/*
 * Converts token counts to and from JSON and hashes them over the same three fields that equality
 * compares.
 */
#include "store/TokenUsage.h"

#include "model/JSONValue.h"

#include <QHashFunctions>

namespace corvane {

JSONValue TokenUsage::toJson() const
{
    return JSONValue{
        {QStringLiteral("input"), JSONValue(input)},
        {QStringLiteral("output"), JSONValue(output)},
        {QStringLiteral("total"), JSONValue(total)},
    };
}

std::optional<TokenUsage> TokenUsage::fromJson(const JSONValue &json)
{
    const auto read = [&json](const char *key) -> std::optional<qint64> {
        const std::optional<JSONValue> value = json.lookup(QLatin1String(key));
        // A member that is missing or not held as an integer gives none; it is never taken as 0.
        if (!value || !value->isInt())
            return std::nullopt;
        return value->toInt();
    };
    const auto in = read("input");
    const auto out = read("output");
    const auto total = read("total");
    if (!in || !out || !total)
        return std::nullopt;
    // The total is kept as read and not checked against input plus output.
    return TokenUsage{*in, *out, *total};
}

size_t qHash(const TokenUsage &usage, size_t seed) noexcept
{
    return qHashMulti(seed, usage.input, usage.output, usage.total);
}

} // namespace corvane

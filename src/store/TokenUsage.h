#pragma once

#include <QtGlobal>

#include <optional>

namespace corvane {

class JSONValue;

// Token counts of a session, a run or a project. Events carry running totals, never differences.
struct TokenUsage
{
    qint64 input = 0;
    qint64 output = 0;
    qint64 total = 0;

    friend bool operator==(const TokenUsage &, const TokenUsage &) = default;

    // {"input": n, "output": n, "total": n}
    JSONValue toJson() const;
    // All three integer members are required; other members are ignored.
    static std::optional<TokenUsage> fromJson(const JSONValue &json);
};

size_t qHash(const TokenUsage &usage, size_t seed = 0) noexcept;

} // namespace corvane

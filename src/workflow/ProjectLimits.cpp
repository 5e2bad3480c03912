/*
 * Turns the project's limits block and the application-wide limits from JSON into typed values,
 * and writes the latter back. Both readers pass budgets through positive(), so zero or less ends
 * up as an absent field. They differ on bad input: ProjectLimits::parse always yields a result,
 * while HostLimits::fromJson gives up the whole object on one wrongly typed field.
 */
#include "workflow/ProjectLimits.h"

#include "workflow/ConfigReading.h"

namespace corvane {

namespace {

// Also passes an empty input through as empty, so callers need no check of their own.
template<typename T>
std::optional<T> positive(std::optional<T> value)
{
    return value && *value > 0 ? value : std::nullopt;
}

// The member under `key`, else under `legacyKey`; absent when both are missing or null.
const JSONValue *member(const JSONValue &json, const QString &key, const QString &legacyKey)
{
    // A null under `key` does not end the search: the loop goes on to `legacyKey`.
    const ConfigSection object(&json);
    for (const QString &name : {key, legacyKey}) {
        if (const JSONValue *value = object.member(name); value && !value->isNull())
            return value;
    }
    return nullptr;
}

} // namespace

ProjectLimits ProjectLimits::parse(const JSONValue *value)
{
    ProjectLimits limits;
    const ConfigSection block(value);
    limits.dailyBudgetUSD = positive(block.number(QStringLiteral("daily_budget_usd")));
    limits.maxCostPerIssueUSD = positive(block.number(QStringLiteral("max_cost_per_issue_usd")));
    limits.dailyTokenBudget = positive(block.integer(QStringLiteral("daily_token_budget")));
    // Only a missing value becomes 5. A configured -3 is raised to 0, which switches the cap off
    // rather than restoring the default.
    limits.maxAttemptsPerIssue = std::max<qint64>(block.integer(QStringLiteral("max_attempts_per_issue")).value_or(5), 0);
    limits.pauseAfterConsecutiveFailures =
        std::max<qint64>(block.integer(QStringLiteral("pause_after_consecutive_failures")).value_or(5), 0);
    return limits;
}

JSONValue HostLimits::toJson() const
{
    JSONValue::Object object;
    if (maxConcurrentAgents)
        object.emplace(QStringLiteral("max_concurrent_agents"), *maxConcurrentAgents);
    if (dailyBudgetUSD)
        object.emplace(QStringLiteral("daily_budget_usd"), *dailyBudgetUSD);
    if (dailyTokenBudget)
        object.emplace(QStringLiteral("daily_token_budget"), *dailyTokenBudget);
    return JSONValue(std::move(object));
}

std::optional<HostLimits> HostLimits::fromJson(const JSONValue &json)
{
    if (!json.isObject())
        return std::nullopt;
    HostLimits limits;
    // Both lambdas clear this flag, because their empty result alone cannot tell a missing field
    // from a wrongly typed one.
    bool typesOk = true;
    const auto readInt = [&](const QString &key, const QString &legacy) -> std::optional<qint64> {
        const JSONValue *value = member(json, key, legacy);
        if (!value)
            return std::nullopt;
        if (!value->isInt()) {
            typesOk = false;
            return std::nullopt;
        }
        return positive<qint64>(value->toInt());
    };
    const auto readDouble = [&](const QString &key, const QString &legacy) -> std::optional<double> {
        const JSONValue *value = member(json, key, legacy);
        if (!value)
            return std::nullopt;
        // Whole numbers count too, so a budget of 20 reads as 20.0.
        if (!value->isInt() && !value->isDouble()) {
            typesOk = false;
            return std::nullopt;
        }
        return positive(value->doubleValue());
    };
    limits.maxConcurrentAgents = readInt(QStringLiteral("max_concurrent_agents"), QStringLiteral("maxConcurrentAgents"));
    limits.dailyBudgetUSD = readDouble(QStringLiteral("daily_budget_usd"), QStringLiteral("dailyBudgetUSD"));
    limits.dailyTokenBudget = readInt(QStringLiteral("daily_token_budget"), QStringLiteral("dailyTokenBudget"));
    if (!typesOk)
        return std::nullopt;
    return limits;
}

} // namespace corvane

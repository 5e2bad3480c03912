#pragma once

#include "model/JSONValue.h"

#include <optional>

namespace corvane {

// The `limits:` block: a project's daily budgets and its per-issue and failure caps.
struct ProjectLimits
{
    std::optional<double> dailyBudgetUSD;
    std::optional<qint64> dailyTokenBudget;
    std::optional<double> maxCostPerIssueUSD;
    qint64 maxAttemptsPerIssue = 5;           // 0: never park for attempts
    qint64 pauseAfterConsecutiveFailures = 5; // 0: never pause

    // Never fails: a value of the wrong kind or not above 0 counts as not set.
    static ProjectLimits parse(const JSONValue *value);

    friend bool operator==(const ProjectLimits &, const ProjectLimits &) = default;
};

// Application-wide limits across all local projects; an absent field is unlimited.
struct HostLimits
{
    std::optional<qint64> maxConcurrentAgents;
    std::optional<double> dailyBudgetUSD;
    std::optional<qint64> dailyTokenBudget;

    // Writes only the fields that are set, under their snake_case keys.
    JSONValue toJson() const;
    // Reads each field from its snake_case key, else from its field name; a value of the wrong
    // JSON type gives absent; a value of 0 or less becomes unlimited.
    static std::optional<HostLimits> fromJson(const JSONValue &json);

    friend bool operator==(const HostLimits &, const HostLimits &) = default;
};

} // namespace corvane

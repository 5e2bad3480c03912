/*
 * Decides whether an issue has failed or cost enough to be parked, and words the reason; it keeps
 * no state, so the caller supplies both totals.
 */
#pragma once

// Stand-ins for guardrail decisions until the shared guardrail functions are in place.

#include "workflow/ProjectLimits.h"

#include <QString>

#include <optional>

namespace corvane::pending {

inline QString money(double value)
{
    return QStringLiteral("$") + QString::number(value, 'f', 2);
}

inline std::optional<QString> parkReason(const ProjectLimits &limits, qint64 failures, double costUSD,
                                         const QString &lastError)
{
    // A limit below 1 turns this check off; with 3, the third failure parks. When both limits are
    // reached, this reason wins.
    if (limits.maxAttemptsPerIssue >= 1 && failures >= limits.maxAttemptsPerIssue)
        return QStringLiteral("stopped after ") + QString::number(failures) + QStringLiteral(" failed attempt")
            + (failures == 1 ? QString() : QStringLiteral("s"))
            + QStringLiteral(" in a row (limits.max_attempts_per_issue). Last error: ") + lastError;
    // Without a cap cost never parks; meeting it exactly does.
    if (limits.maxCostPerIssueUSD && costUSD >= *limits.maxCostPerIssueUSD)
        return QStringLiteral("this task has cost ") + money(costUSD) + QStringLiteral(", over its ")
            + money(*limits.maxCostPerIssueUSD) + QStringLiteral(" cap (limits.max_cost_per_issue_usd). Last error: ")
            + lastError;
    return std::nullopt;
}

} // namespace corvane::pending

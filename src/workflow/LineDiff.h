#pragma once

#include <QStringList>

#include <optional>
#include <vector>

namespace corvane {

// A shortest edit script between two lists of lines (Myers' difference in linear space): which
// lines of the first are removed and which of the second are added. Two lines are equal only
// when they are identical.
struct LineDiff
{
    std::vector<bool> removed; // by position in the first list
    std::vector<bool> added;   // by position in the second list

    // Steps the search may take before it gives up: about a second of work, reached only by
    // texts of many thousands of differing lines.
    static constexpr qint64 defaultBudget = 300'000'000;

    // The script, or nothing when finding it would take more than `budget` steps.
    static std::optional<LineDiff> compute(const QStringList &a, const QStringList &b, qint64 budget = defaultBudget);
};

} // namespace corvane

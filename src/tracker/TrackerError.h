#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace corvane {

// The error of every tracker operation and tracker HTTP call. Callers match on the category
// and on the start of the message, so both are fixed texts.
struct TrackerError
{
    enum class Category {
        unsupportedTrackerKind,
        invalidTrackerConfig,
        missingTrackerSecret,
        trackerRequest,
        trackerStatus,
        trackerResponse,
        trackerPagination,
        trackerRateLimited,
    };

    Category category = Category::trackerRequest;
    QString message;

    // "unsupported_tracker_kind" and so on.
    static QString code(Category category);
    // The category whose code is exactly `code`; absent for any other text.
    static std::optional<Category> categoryFromCode(QStringView code);

    QString code() const { return code(category); }
    // The code, ": " and the message; what users and logs see.
    QString description() const;

    friend bool operator==(const TrackerError &, const TrackerError &) = default;
};

} // namespace corvane

/*
 * Converts error categories to their fixed codes and back through one table, and builds the text
 * shown for an error.
 */
#include "tracker/TrackerError.h"

#include <array>

namespace corvane {

namespace {

// Indexed by the value of Category, so the order must match the enum; a new category needs its
// code at the same position.
constexpr std::array<const char *, 8> kCodes = {
    "unsupported_tracker_kind",
    "invalid_tracker_config",
    "missing_tracker_secret",
    "tracker_request",
    "tracker_status",
    "tracker_response",
    "tracker_pagination",
    "tracker_rate_limited",
};

} // namespace

QString TrackerError::code(Category category)
{
    return QString::fromLatin1(kCodes[static_cast<size_t>(category)]);
}

std::optional<TrackerError::Category> TrackerError::categoryFromCode(QStringView code)
{
    for (size_t i = 0; i < kCodes.size(); ++i) {
        if (code == QLatin1StringView(kCodes[i]))
            return static_cast<Category>(i);
    }
    return std::nullopt;
}

// Gives "tracker_rate_limited: " followed by the message, for example.
QString TrackerError::description() const
{
    return code() + QStringLiteral(": ") + message;
}

} // namespace corvane

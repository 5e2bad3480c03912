#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// A link of the application's "corvane" URL scheme, read into its parts: the URL's host, then
// its path components, each percent-decoded. Which screen a link opens, and whether the project
// or task it names exists, is the application model's decision.
struct DeepLink
{
    static constexpr const char *scheme = "corvane";

    QStringList parts;

    // The first part, lower-cased ("dashboard", "project", "terminal", ...).
    QString command() const { return parts.isEmpty() ? QString() : parts.first().toLower(); }

    // Absent when the text has no scheme or its scheme is not exactly "corvane" (case matters),
    // or when the link has no parts.
    static std::optional<DeepLink> parse(const QString &url);
};

} // namespace corvane

#pragma once

#include <QString>

#include <optional>

namespace corvane {

// Preview settings suggested from a repository's package.json; the workflow form offers them
// while no preview command is set.
namespace PreviewDetector {

struct Suggestion
{
    QString stack;
    std::optional<QString> setup;
    QString command;
    int port = 3000;

    friend bool operator==(const Suggestion &, const Suggestion &) = default;
};

// The suggestion for one folder, with commands run from `subfolder` when given; absent when
// package.json is missing, unreadable or undecodable, or names neither a dev nor a start script.
std::optional<Suggestion> detect(const QString &folder, const std::optional<QString> &subfolder = std::nullopt);
// The repository itself, then its src, app and web folders: the first suggestion wins.
std::optional<Suggestion> suggest(const QString &repository);

} // namespace PreviewDetector
} // namespace corvane

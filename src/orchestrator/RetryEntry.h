#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace corvane {

// One pending retry of an issue, held in memory only; its identity is the issue id.
struct RetryEntry
{
    QString issueId;
    QString identifier;
    qint64 attempt = 0;              // the attempt number the retry runs as
    QDateTime dueAt;                 // when the retry fires
    std::optional<QString> error;    // what caused it; absent for a continuation
    bool isContinuation = false;     // the short check after a successful run
    std::optional<QString> url;      // the issue's address, for the views

    friend bool operator==(const RetryEntry &, const RetryEntry &) = default;
};

} // namespace corvane

#pragma once

#include "model/Issue.h"
#include "model/JSONValue.h"
#include "platform/Result.h"
#include "tracker/BoardComment.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace corvane {

struct BoardFile;
class LocalBoardStore;

// One issue on the local board, identified by `id`.
struct BoardRecord
{
    QString id;         // a fresh upper-case UUID for new records; any text when read
    QString identifier; // the prefix, "-" and the number, such as "CRV-12"
    QString title;
    std::optional<QString> description; // Markdown
    std::optional<qint64> priority;     // 1 (most urgent) to 4 by convention; never clamped
    QString state;                      // the board column, exactly as supplied
    QStringList labels;                 // normalised whenever the store changes the record
    QStringList blockedBy;              // identifiers (not ids) of the blocking issues
    QDateTime createdAt;
    QDateTime updatedAt;
    QList<BoardComment> comments; // oldest first

    // Appends a comment with a fresh id.
    void appendComment(const QString &body, const QString &author, const QDateTime &at);

    // The record as a tracker issue, its blockers resolved against the board as the store loads
    // it now. Never fails: an unreadable board leaves the blockers unresolved. Takes the store's
    // lock, so the caller must not hold it.
    Issue toIssue(LocalBoardStore &store, const QSet<QString> &terminalStates) const;
    // The same against a board the caller already holds.
    Issue toIssue(const BoardFile &board, const QString &boardPath, const QSet<QString> &terminalStates) const;
    // The same with the blockers found by `findBlocker` (the first record with an identifier,
    // or null) and the issue's `nativeRef` given.
    Issue toIssue(const std::function<const BoardRecord *(const QString &)> &findBlocker, const JSONValue &nativeRef,
                  const QSet<QString> &terminalStates) const;
    // The `nativeRef` of the issues of the board at `boardPath`.
    static JSONValue nativeRef(const QString &boardPath);

    // What the agent's board_get_issue tool sees.
    JSONValue toolValue() const;

    // The record's text as it sits in the board file's "issues" array: pretty-printed, keys
    // sorted and in snake_case, dates in ISO 8601 with whole seconds, absent fields left out.
    QByteArray encoded() const;
    // The same text appended to `out`, for a whole board written into one buffer.
    void appendEncoded(QByteArray &out) const;
    // About the size of that text, for reserving room.
    qsizetype encodedSizeEstimate() const;
    // Reads a record whose keys have been converted from snake_case already; the error names
    // the first problem.
    static Result<BoardRecord, QString> fromJson(const JSONValue &json);

    friend bool operator==(const BoardRecord &, const BoardRecord &) = default;
};

size_t qHash(const BoardRecord &record, size_t seed = 0) noexcept;

} // namespace corvane

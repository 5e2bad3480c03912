#pragma once

#include "model/JSONValue.h"
#include "platform/Result.h"
#include "tracker/BoardRecord.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>

namespace corvane {

// The whole local board file: the identifier prefix, the next number and every issue in
// filing order.
struct IssueDraft;

struct BoardFile
{
    QString prefix;
    qint64 nextNumber = 1;
    QList<BoardRecord> issues;

    // Index of the first record with exactly this id; -1 when there is none.
    qsizetype indexOfId(const QString &id) const;
    // The first record with exactly this identifier; null when there is none.
    const BoardRecord *recordWithIdentifier(const QString &identifier) const;

    // The records that `wanted` picks, in file order, as tracker issues of the board at
    // `boardPath`, their blockers resolved against this board.
    QList<Issue> toIssues(const std::function<bool(const BoardRecord &)> &wanted, const QString &boardPath,
                          const QSet<QString> &terminalStates) const;

    // Files `draft` as a new record at the end, numbered `nextNumber` with the board's own
    // prefix, and advances `nextNumber`; gives the new identifier. A blank description is
    // dropped and the labels are normalised; title, state and blockers are kept as they are.
    QString appendRecord(const IssueDraft &draft, const QDateTime &now);

    // The file's text: pretty JSON with sorted snake_case keys and ISO 8601 dates in whole
    // seconds.
    QByteArray encode() const;
    // The same text in pieces, to be written one after the other, from the records' own
    // encoded() texts, which the caller may have kept from an earlier save.
    static QList<QByteArray> encodedPieces(const QString &prefix, qint64 nextNumber,
                                           const QList<QByteArray> &encodedIssues);
    // Strict: a missing key, a value of the wrong type, a comment id that is not a UUID or a
    // date that is not a whole-second ISO 8601 date-time makes the whole file unreadable.
    // camelCase keys are accepted; unknown keys are ignored.
    static Result<BoardFile, QString> fromJson(const JSONValue &json);
    static Result<BoardFile, QString> decode(QByteArrayView utf8);

    friend bool operator==(const BoardFile &, const BoardFile &) = default;
};

} // namespace corvane

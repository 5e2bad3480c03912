#include "tracker/BoardFile.h"

#include "model/SanitizedKey.h"
#include "model/Text.h"
#include "tracker/BoardCoding.h"
#include "tracker/IssueDraft.h"

#include <QHash>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace corvane {

qsizetype BoardFile::indexOfId(const QString &id) const
{
    for (qsizetype i = 0; i < issues.size(); ++i) {
        if (issues[i].id == id)
            return i;
    }
    return -1;
}

const BoardRecord *BoardFile::recordWithIdentifier(const QString &identifier) const
{
    for (const BoardRecord &record : issues) {
        if (record.identifier == identifier)
            return &record;
    }
    return nullptr;
}

QList<Issue> BoardFile::toIssues(const std::function<bool(const BoardRecord &)> &wanted, const QString &boardPath,
                                 const QSet<QString> &terminalStates) const
{
    // One table for all blockers instead of a scan of the board for each; built on first need.
    QHash<QString, const BoardRecord *> byIdentifier;
    auto findBlocker = [&](const QString &identifier) -> const BoardRecord * {
        if (byIdentifier.isEmpty()) {
            byIdentifier.reserve(issues.size());
            // Backwards, so that the first record with an identifier is the one kept.
            for (auto it = issues.crbegin(); it != issues.crend(); ++it)
                byIdentifier.insert(it->identifier, &*it);
        }
        return byIdentifier.value(identifier);
    };
    const JSONValue nativeRef = BoardRecord::nativeRef(boardPath);
    QList<Issue> result;
    for (const BoardRecord &record : issues) {
        if (wanted(record))
            result.append(record.toIssue(findBlocker, nativeRef, terminalStates));
    }
    return result;
}

QString BoardFile::appendRecord(const IssueDraft &draft, const QDateTime &now)
{
    BoardRecord record;
    record.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    record.identifier = prefix + u'-' + QString::number(nextNumber);
    record.title = draft.title;
    if (draft.description && !text::isBlank(*draft.description))
        record.description = draft.description;
    if (draft.priority)
        record.priority = *draft.priority;
    record.state = draft.state;
    record.labels = normalizedNames(draft.labels);
    record.blockedBy = draft.blockedBy;
    record.createdAt = now;
    record.updatedAt = now;
    ++nextNumber;
    issues.append(record);
    return record.identifier;
}

QByteArray BoardFile::encode() const
{
    QList<QByteArray> encodedIssues;
    encodedIssues.reserve(issues.size());
    for (const BoardRecord &record : issues)
        encodedIssues.append(record.encoded());
    const QList<QByteArray> pieces = encodedPieces(prefix, nextNumber, encodedIssues);
    qsizetype size = 0;
    for (const QByteArray &piece : pieces)
        size += piece.size();
    QByteArray out;
    out.reserve(size);
    for (const QByteArray &piece : pieces)
        out.append(piece);
    return out;
}

QList<QByteArray> BoardFile::encodedPieces(const QString &prefix, qint64 nextNumber,
                                           const QList<QByteArray> &encodedIssues)
{
    using namespace boardcoding;
    QList<QByteArray> pieces;
    pieces.reserve(2 * encodedIssues.size() + 2);
    QByteArray head("{");
    appendKey(head, 1, "issues", /*first=*/true);
    QByteArray tail;
    if (encodedIssues.isEmpty()) {
        head.append("[]");
        pieces.append(head);
    } else {
        head.append('[');
        appendNewline(head, 2);
        pieces.append(head);
        QByteArray separator(",");
        appendNewline(separator, 2);
        for (qsizetype i = 0; i < encodedIssues.size(); ++i) {
            if (i > 0)
                pieces.append(separator);
            pieces.append(encodedIssues[i]);
        }
        appendNewline(tail, 1);
        tail.append(']');
    }
    appendKey(tail, 1, "next_number");
    tail.append(QByteArray::number(nextNumber));
    appendKey(tail, 1, "prefix");
    appendString(tail, prefix);
    tail.append("\n}\n");
    pieces.append(tail);
    return pieces;
}

Result<BoardFile, QString> BoardFile::fromJson(const JSONValue &json)
{
    boardcoding::ObjectReader reader(json);
    BoardFile board;
    board.prefix = reader.string(u"prefix"_s);
    board.nextNumber = reader.integer(u"nextNumber"_s);
    const JSONValue::Array records = reader.array(u"issues"_s);
    if (!reader.ok())
        return reader.error();
    board.issues.reserve(records.size());
    for (qsizetype i = 0; i < records.size(); ++i) {
        auto record = BoardRecord::fromJson(records[i]);
        if (!record.ok())
            return QStringLiteral("issues[%1]: %2").arg(i).arg(record.error());
        board.issues.append(std::move(record).value());
    }
    return board;
}

Result<BoardFile, QString> BoardFile::decode(QByteArrayView utf8)
{
    const auto json = JSONValue::parse(utf8);
    if (!json)
        return QStringLiteral("the file is not valid JSON");
    return fromJson(*json);
}

} // namespace corvane

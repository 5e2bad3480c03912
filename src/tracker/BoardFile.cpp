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
    // Room for every record up front: growing a list of issues moves each one again, and the
    // pages of room that go unused are never touched.
    result.reserve(issues.size());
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

namespace {

// The file's text around its records: the head up to the first record, what goes between two
// records, and the tail after the last.
QByteArray encodedHead(bool empty)
{
    using namespace boardcoding;
    QByteArray head("{");
    appendKey(head, 1, "issues", /*first=*/true);
    if (empty) {
        head.append("[]");
    } else {
        head.append('[');
        appendNewline(head, 2);
    }
    return head;
}

QByteArray encodedSeparator()
{
    QByteArray separator(",");
    boardcoding::appendNewline(separator, 2);
    return separator;
}

QByteArray encodedTail(bool empty, const QString &prefix, qint64 nextNumber)
{
    using namespace boardcoding;
    QByteArray tail;
    if (!empty) {
        appendNewline(tail, 1);
        tail.append(']');
    }
    appendKey(tail, 1, "next_number");
    tail.append(QByteArray::number(nextNumber));
    appendKey(tail, 1, "prefix");
    appendString(tail, prefix);
    tail.append("\n}\n");
    return tail;
}

} // namespace

QByteArray BoardFile::encode() const
{
    // Straight into one buffer: a buffer per record, at tens of thousands of records, costs
    // more in the allocator than the encoding itself.
    const QByteArray separator = encodedSeparator();
    QByteArray out = encodedHead(issues.isEmpty());
    // About what the text takes, so the buffer is rarely grown and copied.
    qsizetype estimate = out.size() + 256;
    for (const BoardRecord &record : issues)
        estimate += record.encodedSizeEstimate() + separator.size();
    out.reserve(estimate);
    for (qsizetype i = 0; i < issues.size(); ++i) {
        if (i > 0)
            out.append(separator);
        issues[i].appendEncoded(out);
    }
    out.append(encodedTail(issues.isEmpty(), prefix, nextNumber));
    return out;
}

QList<QByteArray> BoardFile::encodedPieces(const QString &prefix, qint64 nextNumber,
                                           const QList<QByteArray> &encodedIssues)
{
    QList<QByteArray> pieces;
    pieces.reserve(2 * encodedIssues.size() + 2);
    pieces.append(encodedHead(encodedIssues.isEmpty()));
    const QByteArray separator = encodedSeparator();
    for (qsizetype i = 0; i < encodedIssues.size(); ++i) {
        if (i > 0)
            pieces.append(separator);
        pieces.append(encodedIssues[i]);
    }
    pieces.append(encodedTail(encodedIssues.isEmpty(), prefix, nextNumber));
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
    // Each record is decoded as soon as it is read and its tree dropped: a tree of the whole
    // board costs tens of allocations per issue, all alive at once, and at tens of thousands of
    // issues the allocator's work on them grows faster than the board.
    QList<BoardRecord> records;
    records.reserve(utf8.size() / 1024);
    const auto json = JSONValue::parseStreamingMember(utf8, u"issues"_s, [&](JSONValue &&value) {
        auto record = BoardRecord::fromJson(value);
        if (!record.ok())
            return false;
        records.append(std::move(record).value());
        return true;
    });
    if (json) {
        auto board = fromJson(*json);
        if (board.ok() && board->issues.isEmpty()) {
            board->issues = std::move(records);
            return board;
        }
    }
    // Something is wrong (or unusual, such as a second "issues"): the whole tree, read again,
    // gives the error that names the first problem in the order the fields are checked.
    const auto whole = JSONValue::parse(utf8);
    if (!whole)
        return QStringLiteral("the file is not valid JSON");
    return fromJson(*whole);
}

} // namespace corvane

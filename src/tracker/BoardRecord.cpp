/*
 * Converts a board record between its forms: the JSON text of the board file, the tracker issue
 * and the value shown to agents. Reading goes through an ObjectReader for the record and one more
 * for each comment, and stops with the first error. Writing builds the text by hand, so the order
 * of the statements is the order of the keys in the file. The toIssue overloads end in the one
 * that takes findBlocker, where blockers decide whether the issue can be dispatched.
 */
#include "tracker/BoardRecord.h"

#include "model/SanitizedKey.h"
#include "model/Text.h"
#include "tracker/BoardCoding.h"
#include "tracker/BoardFile.h"
#include "tracker/LocalBoardStore.h"

#include <QUuid>

#include <mutex>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// The 36-character form 8-4-4-4-12 of hexadecimal digits, in either case; no braces.
bool isUuidText(const QString &text)
{
    if (text.size() != 36)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // The hyphens follow groups of 8, 4, 4 and 4 digits: 8, then 8+1+4 = 13, 18 and 23.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

Result<BoardComment, QString> commentFromJson(const JSONValue &json)
{
    boardcoding::ObjectReader reader(json);
    BoardComment comment;
    comment.at = reader.date(u"at"_s);
    comment.author = reader.string(u"author"_s);
    comment.body = reader.string(u"body"_s);
    const QString id = reader.string(u"id"_s);
    // Checked by hand because QUuid::fromString also takes braces and answers bad text with a null
    // UUID instead of an error. Past this check the conversion below cannot fail.
    if (reader.ok() && !isUuidText(id))
        reader.fail(u"id"_s, QStringLiteral("is not a UUID"));
    if (!reader.ok())
        return reader.error();
    comment.id = QUuid::fromString(id);
    return comment;
}

} // namespace

void BoardRecord::appendComment(const QString &body, const QString &author, const QDateTime &at)
{
    // Nothing is sorted here, so comments stay oldest first only if they are added in time order.
    // updatedAt is left alone.
    comments.append(BoardComment{QUuid::createUuid(), author, body, at});
}

Issue BoardRecord::toIssue(LocalBoardStore &store, const QSet<QString> &terminalStates) const
{
    // Stays empty when the load fails; then no blocker is found, and the issue counts as
    // dispatchable.
    BoardFile board;
    {
        // Held only while the board is loaded and moved out; blockers are resolved afterwards on
        // the local copy.
        std::lock_guard guard(store.lock());
        auto loaded = store.load();
        if (loaded.ok())
            board = std::move(loaded).value();
    }
    return toIssue(board, store.path(), terminalStates);
}

Issue BoardRecord::toIssue(const BoardFile &board, const QString &boardPath, const QSet<QString> &terminalStates) const
{
    // Scans the board once for each blocker, which suits a single issue; BoardFile::toIssues
    // passes a table lookup instead.
    return toIssue([&](const QString &identifier) { return board.recordWithIdentifier(identifier); },
                   nativeRef(boardPath), terminalStates);
}

JSONValue BoardRecord::nativeRef(const QString &boardPath)
{
    return JSONValue{{"board", boardPath}};
}

Issue BoardRecord::toIssue(const std::function<const BoardRecord *(const QString &)> &findBlocker,
                           const JSONValue &nativeRef, const QSet<QString> &terminalStates) const
{
    Issue issue;
    issue.id = id;
    issue.nativeRef = nativeRef;
    issue.identifier = identifier;
    issue.title = title;
    issue.description = description;
    issue.priority = priority;
    issue.state = state;
    // "CRV-12" gives the branch "roduvize/crv-12".
    issue.branchName = QStringLiteral("roduvize/") + text::lower(identifier);
    // fromJson keeps labels as the file has them, so they are normalised here too.
    issue.labels = normalizedNames(labels);
    issue.dispatchable = true;
    // With terminalStates holding "done", a blocker in state " Done " is trimmed and lower-cased
    // to a match and does not block, while one in "Review" does. A blocker that is not on the
    // board is listed with its identifier alone. The entries of terminalStates must therefore be
    // trimmed and lower-case already.
    for (const QString &blocker : blockedBy) {
        BlockerRef ref;
        ref.identifier = blocker;
        if (const BoardRecord *found = findBlocker(blocker)) {
            ref.id = found->id;
            ref.state = found->state;
        }
        // Only blockers found on the board can block; any of them that is not in a terminal
        // state (or any at all when no terminal state is configured) holds the issue back.
        if (issue.dispatchable && ref.state && !terminalStates.contains(text::lower(text::trimmed(*ref.state))))
            issue.dispatchable = false;
        // Runs for blockers after the deciding one too, so the issue lists them all. The move
        // comes last because the test above still reads ref.state.
        issue.blockedBy.append(std::move(ref));
    }
    issue.createdAt = createdAt;
    issue.updatedAt = updatedAt;
    return issue;
}

JSONValue BoardRecord::toolValue() const
{
    JSONValue::Array commentValues;
    commentValues.reserve(comments.size());
    for (const BoardComment &comment : comments) {
        commentValues.append(JSONValue{
            {"author", comment.author},
            {"body", comment.body},
            {"at", boardcoding::dateText(comment.at)},
        });
    }
    // A missing description becomes an empty string, while a missing priority stays distinct from
    // any number. Ids, blockers and the record's own dates are not passed on.
    return JSONValue{
        {"identifier", identifier},
        {"title", title},
        {"description", description.value_or(QString())},
        {"state", state},
        {"priority", priority ? JSONValue(*priority) : JSONValue()},
        {"labels", JSONValue::Array(labels.cbegin(), labels.cend())},
        {"comments", std::move(commentValues)},
    };
}

QByteArray BoardRecord::encoded() const
{
    QByteArray out;
    appendEncoded(out);
    return out;
}

qsizetype BoardRecord::encodedSizeEstimate() const
{
    // The keys, the indentation and the dates of a record and of a comment take about this much.
    constexpr qsizetype kRecordFrame = 320;
    constexpr qsizetype kCommentFrame = 170;
    // Sizes count UTF-16 units, not UTF-8 bytes, so text with escapes or non-ASCII letters can
    // take more. The result only reserves room; a low figure costs a regrowth, not correctness.
    qsizetype size = kRecordFrame + id.size() + identifier.size() + title.size() + state.size()
                     + description.value_or(QString()).size();
    // The 12 is a line break, 8 spaces of indentation, two quotes and a comma, so "bug" counts as
    // 15.
    for (const QString &label : labels)
        size += label.size() + 12;
    for (const QString &blocker : blockedBy)
        size += blocker.size() + 12;
    for (const BoardComment &comment : comments)
        size += kCommentFrame + comment.author.size() + comment.body.size();
    return size;
}

// Keys are written in sorted order by hand, so a new one must go in at its sorted place.
// blocked_by can carry the first flag because it is written for every record; an optional key in
// that position would upset the commas.
void BoardRecord::appendEncoded(QByteArray &out) const
{
    using namespace boardcoding;
    // Records sit at the third level of the file: the top object, then the "issues" array.
    constexpr int kLevel = 2;
    // No line break or indentation comes first: the board's head and separator text already place
    // the brace at level 2.
    out.append('{');
    appendKey(out, kLevel + 1, "blocked_by", /*first=*/true);
    appendStrings(out, kLevel + 1, blockedBy);
    appendKey(out, kLevel + 1, "comments");
    if (comments.isEmpty()) {
        out.append("[]");
    } else {
        out.append('[');
        for (qsizetype i = 0; i < comments.size(); ++i) {
            const BoardComment &comment = comments[i];
            if (i > 0)
                out.append(',');
            appendNewline(out, kLevel + 2);
            out.append('{');
            appendKey(out, kLevel + 3, "at", /*first=*/true);
            appendString(out, dateText(comment.at));
            appendKey(out, kLevel + 3, "author");
            appendString(out, comment.author);
            appendKey(out, kLevel + 3, "body");
            appendString(out, comment.body);
            appendKey(out, kLevel + 3, "id");
            // The same 36-character form that isUuidText demands when the file is read back.
            appendString(out, comment.id.toString(QUuid::WithoutBraces).toUpper());
            appendNewline(out, kLevel + 2);
            out.append('}');
        }
        appendNewline(out, kLevel + 1);
        out.append(']');
    }
    appendKey(out, kLevel + 1, "created_at");
    appendString(out, dateText(createdAt));
    // Left out, not written as null; optionalString reads either as absent.
    if (description) {
        appendKey(out, kLevel + 1, "description");
        appendString(out, *description);
    }
    appendKey(out, kLevel + 1, "id");
    appendString(out, id);
    appendKey(out, kLevel + 1, "identifier");
    appendString(out, identifier);
    appendKey(out, kLevel + 1, "labels");
    appendStrings(out, kLevel + 1, labels);
    if (priority) {
        appendKey(out, kLevel + 1, "priority");
        out.append(QByteArray::number(*priority));
    }
    appendKey(out, kLevel + 1, "state");
    appendString(out, state);
    appendKey(out, kLevel + 1, "title");
    appendString(out, title);
    appendKey(out, kLevel + 1, "updated_at");
    appendString(out, dateText(updatedAt));
    appendNewline(out, kLevel);
    out.append('}');
}

// The reads follow the sorted key order, which settles the error reported when several fields are
// bad. Comments are decoded only once the record's own fields hold, so a bad title is named before
// a bad comment. A comment's error carries its index from zero, such as: comments[2]: key "id" is
// not a UUID.
Result<BoardRecord, QString> BoardRecord::fromJson(const JSONValue &json)
{
    boardcoding::ObjectReader reader(json);
    BoardRecord record;
    record.blockedBy = reader.strings(u"blockedBy"_s);
    const JSONValue::Array commentValues = reader.array(u"comments"_s);
    record.createdAt = reader.date(u"createdAt"_s);
    record.description = reader.optionalString(u"description"_s);
    record.id = reader.string(u"id"_s);
    record.identifier = reader.string(u"identifier"_s);
    record.labels = reader.strings(u"labels"_s);
    record.priority = reader.optionalInteger(u"priority"_s);
    record.state = reader.string(u"state"_s);
    record.title = reader.string(u"title"_s);
    record.updatedAt = reader.date(u"updatedAt"_s);
    if (!reader.ok())
        return reader.error();
    record.comments.reserve(commentValues.size());
    for (qsizetype i = 0; i < commentValues.size(); ++i) {
        auto comment = commentFromJson(commentValues[i]);
        if (!comment.ok())
            return QStringLiteral("comments[%1]: %2").arg(i).arg(comment.error());
        record.comments.append(std::move(comment).value());
    }
    return record;
}

size_t qHash(const BoardRecord &record, size_t seed) noexcept
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, record.id);
    seed = combine(seed, record.identifier);
    seed = combine(seed, record.title);
    // Mixing in has_value() lets a missing description and an empty one hash apart, as == tells
    // them apart; the same goes for no priority and priority 0.
    seed = combine(seed, record.description.has_value());
    seed = combine(seed, record.description.value_or(QString()));
    seed = combine(seed, record.priority.has_value());
    seed = combine(seed, record.priority.value_or(0));
    seed = combine(seed, record.state);
    seed = combine(seed, record.labels);
    seed = combine(seed, record.blockedBy);
    seed = combine(seed, record.createdAt);
    seed = combine(seed, record.updatedAt);
    // The seed gathered so far runs on through the comments, so their order counts, as it does for
    // ==.
    return qHashRange(record.comments.cbegin(), record.comments.cend(), seed);
}

} // namespace corvane

/*
 * Holds the JSON form of transcript rows and the two limits on their size, one for a single text
 * and one for a whole list. Kinds pass through one table in both directions, so what is written
 * can be read back.
 */
#include "store/TranscriptItem.h"

#include "model/JSONRecordReader.h"
#include "model/Text.h"
#include "store/RecordCoding.h"

#include <algorithm>
#include <array>

namespace corvane {

namespace {

// A new kind needs a row here and a larger array size, or it has no text form.
constexpr std::array<std::pair<TranscriptItem::Kind, const char *>, 9> kindTexts{{
    {TranscriptItem::Kind::assistant, "assistant"},
    {TranscriptItem::Kind::thinking, "thinking"},
    {TranscriptItem::Kind::toolCall, "toolCall"},
    {TranscriptItem::Kind::toolResult, "toolResult"},
    {TranscriptItem::Kind::toolError, "toolError"},
    {TranscriptItem::Kind::system, "system"},
    {TranscriptItem::Kind::user, "user"},
    {TranscriptItem::Kind::error, "error"},
    {TranscriptItem::Kind::hostTool, "hostTool"},
}};

} // namespace

QString cutTranscriptText(const QString &text, qsizetype maxCharacters)
{
    // No more code units than that is no more characters either: most texts are never counted.
    if (text.size() <= maxCharacters || text::graphemeCount(text) <= maxCharacters)
        return text;
    // The marker is added after the cut, so a trimmed text is longer than `maxCharacters` by the
    // marker's length.
    return text::graphemePrefix(text, maxCharacters) + QStringLiteral("\n… (trimmed)");
}

void keepNewestTranscript(QList<TranscriptItem> &items, qsizetype maxItems, qsizetype maxUnits)
{
    qsizetype first = std::max<qsizetype>(0, items.size() - maxItems);
    qsizetype units = 0;
    // Walks from newest to oldest, adding up sizes. With `maxUnits` 100 and sizes 50, 60, 30 from
    // oldest to newest, the sum runs 30, 90, 140, so `first` becomes 1 and only the oldest is
    // dropped. The last index is exempt from the unit limit, so one huge newest item is kept
    // alone.
    for (qsizetype i = items.size() - 1; i >= first; --i) {
        units += items[i].title.size() + items[i].body.size();
        if (units > maxUnits && i < items.size() - 1) {
            first = i + 1;
            break;
        }
    }
    if (first > 0)
        items.remove(0, first);
}

QString transcriptKindText(TranscriptItem::Kind kind)
{
    return coding::enumText(kindTexts, kind);
}

std::optional<TranscriptItem::Kind> transcriptKindFromText(const QString &text)
{
    return coding::enumFromText(kindTexts, text);
}

JSONValue TranscriptItem::toJson(DateCoding dates) const
{
    return JSONValue::Object{
        {QStringLiteral("id"), coding::uuid(id)},
        {QStringLiteral("at"), encodeDate(at, dates)},
        {QStringLiteral("kind"), JSONValue(transcriptKindText(kind))},
        {QStringLiteral("title"), JSONValue(title)},
        {QStringLiteral("body"), JSONValue(body)},
    };
}

Result<TranscriptItem, QString> TranscriptItem::fromJson(const JSONValue &json, DateCoding dates)
{
    JSONRecordReader reader(json);
    TranscriptItem item;
    const QString id = reader.requiredString(QStringLiteral("id"));
    const auto at = reader.requiredValue(QStringLiteral("at"));
    const QString kind = reader.requiredString(QStringLiteral("kind"));
    item.title = reader.requiredString(QStringLiteral("title"));
    item.body = reader.requiredString(QStringLiteral("body"));
    // Must come before `at` is dereferenced below, since a missing key leaves it without a value.
    if (!reader.ok())
        return reader.error();
    // fromString gives the null UUID for text it cannot parse, so an all-zero id is refused as
    // well.
    item.id = QUuid::fromString(id);
    if (item.id.isNull())
        return QStringLiteral("key \"id\" is not a UUID");
    const auto date = decodeDate(*at, dates);
    if (!date)
        return QStringLiteral("key \"at\" is not a date");
    item.at = *date;
    const auto parsedKind = transcriptKindFromText(kind);
    if (!parsedKind)
        return QStringLiteral("unknown transcript kind \"%1\"").arg(kind);
    item.kind = *parsedKind;
    return item;
}

} // namespace corvane

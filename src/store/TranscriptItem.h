#pragma once

#include "model/DateCoding.h"
#include "model/JSONValue.h"
#include "platform/Result.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace corvane {

// One row of a run transcript, as the agents views show it and the run history stores it.
struct TranscriptItem
{
    // The text form of a kind is its case name.
    enum class Kind { assistant, thinking, toolCall, toolResult, toolError, system, user, error, hostTool };

    QUuid id;
    QDateTime at;
    Kind kind = Kind::system;
    QString title;
    QString body;

    // {"id": canonical upper-case UUID, "at", "kind", "title", "body"}; dates in `dates`.
    JSONValue toJson(DateCoding dates = DateCoding::ISO8601) const;
    // Every key is required; an unknown kind fails.
    static Result<TranscriptItem, QString> fromJson(const JSONValue &json, DateCoding dates = DateCoding::ISO8601);

    friend bool operator==(const TranscriptItem &, const TranscriptItem &) = default;
};

// Cuts `text` to its first `maxCharacters` user-perceived characters, followed by a line feed
// and "… (trimmed)"; a text no longer than that stays as it is.
QString cutTranscriptText(const QString &text, qsizetype maxCharacters);

// Drops the oldest items until at most `maxItems` remain and the titles and bodies of those
// left hold at most `maxUnits` UTF-16 code units together; the newest item always stays. What a
// transcript costs in memory is bounded by this, whatever the agent prints.
void keepNewestTranscript(QList<TranscriptItem> &items, qsizetype maxItems, qsizetype maxUnits);

QString transcriptKindText(TranscriptItem::Kind kind);
// Exactly one of the nine case names; anything else gives none.
std::optional<TranscriptItem::Kind> transcriptKindFromText(const QString &text);

} // namespace corvane

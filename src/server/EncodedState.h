#pragma once

#include "model/JSONValue.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>

namespace corvane {

// One project's state document as the API serves it: encoded once, compact, together with the
// pieces the aggregate of several projects takes from it. The aggregate is then put together
// from bytes rather than built and encoded again for every request.
struct EncodedState
{
    QByteArray document;        // the whole document
    QList<QByteArray> running;  // each element of its "running" array
    QList<QByteArray> retrying; // each element of its "retrying" array
    // "codex_totals": the token counts read as the lenient integers of JSONValue::intValue, the
    // seconds as an integer, a double or a numeric text; anything else counts 0.
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    qint64 totalTokens = 0;
    double secondsRunning = 0;
    QByteArray rateLimits; // empty when the document has none, or null

    // A document that is not an object still counts as a project but adds nothing else.
    static EncodedState fromDocument(const JSONValue &document);
};

// The state of several projects (or of none): their documents, their runs and retries one
// project after the other, the summed totals and the first rate limits that are not null.
// Compact, keys sorted, as JSONValue writes it.
QByteArray encodedAggregate(const QList<std::shared_ptr<const EncodedState>> &projects, const QString &generatedAt);

// The whole second that a time written with whole seconds shows (rounded down, also before 1970):
// two times with the same one give the same text.
qint64 wholeSecondOf(const QDateTime &time);

} // namespace corvane

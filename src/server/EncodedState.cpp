/*
 * Cuts a state document into encoded pieces and joins the pieces of several projects by appending
 * bytes. The reading side tolerates missing or mistyped fields, so a poor document yields zeros
 * and empty lists instead of an error. The joining side parses nothing and relies on every piece
 * being complete JSON already.
 */
#include "server/EncodedState.h"

namespace corvane {

namespace {

// Yields 0 both when the path is missing and when its value has no integer reading.
qint64 lenientInteger(const JSONValue &document, const QString &key)
{
    const auto value = document.lookupPath(QStringLiteral("codex_totals.") + key);
    return value ? value->intValue().value_or(0) : 0;
}

double lenientSeconds(const JSONValue &document)
{
    const auto value = document.lookupPath(QStringLiteral("codex_totals.seconds_running"));
    if (!value)
        return 0;
    switch (value->kind()) {
    case JSONValue::Kind::Int: return double(value->toInt());
    case JSONValue::Kind::Double: return value->toDouble();
    case JSONValue::Kind::String: {
        bool ok = false;
        const double parsed = value->toString().trimmed().toDouble(&ok);
        return ok ? parsed : 0;
    }
    default: return 0;
    }
}

// A missing key and a value that is not an array both give an empty list.
QList<QByteArray> encodedElements(const JSONValue &document, const QString &key)
{
    QList<QByteArray> elements;
    if (const auto list = document.lookup(key); list && list->isArray()) {
        for (const JSONValue &element : list->toArray())
            elements.append(element.jsonData());
    }
    return elements;
}

void appendArray(QByteArray &out, const QList<QByteArray> &elements)
{
    out += '[';
    for (qsizetype i = 0; i < elements.size(); ++i) {
        if (i > 0)
            out += ',';
        out += elements[i];
    }
    out += ']';
}

} // namespace

qint64 wholeSecondOf(const QDateTime &time)
{
    const qint64 ms = time.toMSecsSinceEpoch();
    // Integer division truncates toward zero, which would put -1 ms into second 0. The second form
    // rounds down: -1 gives -(1000 / 1000) = -1, -1000 gives -1 and -1001 gives -2.
    return ms >= 0 ? ms / 1000 : -((999 - ms) / 1000);
}

EncodedState EncodedState::fromDocument(const JSONValue &document)
{
    EncodedState state;
    state.document = document.jsonData();
    if (!document.isObject())
        return state;
    state.running = encodedElements(document, QStringLiteral("running"));
    state.retrying = encodedElements(document, QStringLiteral("retrying"));
    state.inputTokens = lenientInteger(document, QStringLiteral("input_tokens"));
    state.outputTokens = lenientInteger(document, QStringLiteral("output_tokens"));
    state.totalTokens = lenientInteger(document, QStringLiteral("total_tokens"));
    state.secondsRunning = lenientSeconds(document);
    // Null is left out so that the aggregate goes on to the next project's limits.
    if (const auto limits = document.lookup(QStringLiteral("rate_limits")); limits && !limits->isNull())
        state.rateLimits = limits->jsonData();
    return state;
}

// The pointers must not be null. With no projects the totals are 0, the lists empty and
// rate_limits null.
QByteArray encodedAggregate(const QList<std::shared_ptr<const EncodedState>> &projects, const QString &generatedAt)
{
    qint64 input = 0;
    qint64 output = 0;
    qint64 total = 0;
    double seconds = 0;
    QList<QByteArray> documents;
    QList<QByteArray> running;
    QList<QByteArray> retrying;
    QByteArray rateLimits;
    // Only a reserve to save reallocations: two documents of 1000 bytes give 512 + 4000 = 4512. A
    // wrong estimate costs time, not correctness.
    qsizetype size = 512;
    for (const auto &project : projects) {
        input += project->inputTokens;
        output += project->outputTokens;
        total += project->totalTokens;
        seconds += project->secondsRunning;
        documents.append(project->document);
        // Appending a list adds its elements, so the runs of all projects end up in one flat
        // array.
        running.append(project->running);
        retrying.append(project->retrying);
        if (rateLimits.isEmpty())
            rateLimits = project->rateLimits;
        // The runs and retries appear twice: in their document and in the merged lists.
        size += 2 * project->document.size();
    }

    const JSONValue totals{{QStringLiteral("input_tokens"), input},
                           {QStringLiteral("output_tokens"), output},
                           {QStringLiteral("total_tokens"), total},
                           {QStringLiteral("seconds_running"), seconds}};
    const JSONValue counts{{QStringLiteral("running"), running.size()}, {QStringLiteral("retrying"), retrying.size()}};

    // The keys in the writer's (sorted) order.
    QByteArray out;
    out.reserve(size);
    out += "{\"codex_totals\":";
    out += totals.jsonData();
    out += ",\"counts\":";
    out += counts.jsonData();
    out += ",\"generated_at\":";
    out += JSONValue(generatedAt).jsonData();
    out += ",\"projects\":";
    appendArray(out, documents);
    out += ",\"rate_limits\":";
    out += rateLimits.isEmpty() ? QByteArrayLiteral("null") : rateLimits;
    // A new key has to be inserted at its sorted place, as "retrying" comes before "running" here.
    out += ",\"retrying\":";
    appendArray(out, retrying);
    out += ",\"running\":";
    appendArray(out, running);
    out += '}';
    return out;
}

} // namespace corvane

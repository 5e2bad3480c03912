/*
 * Turns one finished run into a JSON object and back. Writing collects the required members first
 * and then adds the optional ones that are set. Reading takes the required members in a fixed
 * order, then the optional ones, and stops at the first that does not fit, with a text that names
 * it. The keys are spelled out in both directions, so a key changed in toJson must be changed in
 * fromJson too; the outcome texts come from one table that serves both.
 */
#include "store/RunRecord.h"

#include "store/RecordCoding.h"

#include <array>

namespace corvane {

namespace {

// These texts end up in the JSON, so changing one makes runs written with the old text fail to
// read. The 5 has to grow with the enum: a row too many does not compile, while a larger number
// without its row leaves an entry with a null text.
constexpr std::array<std::pair<RunRecord::Outcome, const char *>, 5> outcomeTexts{{
    {RunRecord::Outcome::succeeded, "succeeded"},
    {RunRecord::Outcome::failed, "failed"},
    {RunRecord::Outcome::timedOut, "timedOut"},
    {RunRecord::Outcome::stalled, "stalled"},
    {RunRecord::Outcome::canceled, "canceled"},
}};

// An empty list becomes an empty array; whether the member is written at all is decided by the
// caller, which tests the optional.
JSONValue stringList(const QStringList &texts)
{
    JSONValue::Array array;
    for (const QString &text : texts)
        array.append(JSONValue(text));
    return JSONValue(std::move(array));
}

} // namespace

QString runOutcomeText(RunRecord::Outcome outcome)
{
    return coding::enumText(outcomeTexts, outcome);
}

std::optional<RunRecord::Outcome> runOutcomeFromText(const QString &text)
{
    return coding::enumFromText(outcomeTexts, text);
}

JSONValue RunRecord::toJson(DateCoding dates) const
{
    JSONValue::Object members{
        {QStringLiteral("id"), coding::uuid(id)},
        {QStringLiteral("issueId"), JSONValue(issueId)},
        {QStringLiteral("identifier"), JSONValue(identifier)},
        {QStringLiteral("title"), JSONValue(title)},
        {QStringLiteral("startedAt"), encodeDate(startedAt, dates)},
        {QStringLiteral("endedAt"), encodeDate(endedAt, dates)},
        {QStringLiteral("outcome"), JSONValue(runOutcomeText(outcome))},
        {QStringLiteral("tokens"), tokens.toJson()},
        {QStringLiteral("costUSD"), JSONValue(costUSD)},
        {QStringLiteral("turns"), JSONValue(turns)},
        {QStringLiteral("runner"), JSONValue(runnerKindRawValue(runner))},
    };
    JSONValue::Array items;
    for (const TranscriptItem &item : transcript)
        items.append(item.toJson(dates));
    // Written even when the run has no items, since fromJson refuses a record without this member.
    members.emplace(QStringLiteral("transcript"), JSONValue(std::move(items)));
    // From here on an unset field adds no key. The test is on the optional, not on its content, so
    // a set but empty text or list is still written.
    if (error)
        members.emplace(QStringLiteral("error"), JSONValue(*error));
    if (workspacePath)
        members.emplace(QStringLiteral("workspacePath"), JSONValue(workspacePath->toString(QUrl::FullyEncoded)));
    if (pullRequestURL)
        members.emplace(QStringLiteral("pullRequestURL"), JSONValue(*pullRequestURL));
    if (delivery)
        members.emplace(QStringLiteral("delivery"), JSONValue(*delivery));
    if (blockedHosts)
        members.emplace(QStringLiteral("blockedHosts"), stringList(*blockedHosts));
    if (artifacts)
        members.emplace(QStringLiteral("artifacts"), stringList(*artifacts));
    if (sandbox)
        members.emplace(QStringLiteral("sandbox"), JSONValue(*sandbox));
    if (checks) {
        JSONValue::Array rounds;
        for (const VerificationRound &round : *checks)
            rounds.append(round.toJson());
        members.emplace(QStringLiteral("checks"), JSONValue(std::move(rounds)));
    }
    return JSONValue(std::move(members));
}

// Fills a local record and returns it only at the end, so the caller gets a complete run or an
// error text, not a half-filled run.
Result<RunRecord, QString> RunRecord::fromJson(const JSONValue &json, DateCoding dates)
{
    if (!json.isObject())
        return QStringLiteral("a run record must be a JSON object");
    // An absent key is passed on to the coding helpers unchecked, so a missing member and one of
    // the wrong type end in the same message.
    const auto member = [&json](const char *key) { return json.lookup(QLatin1String(key)); };
    const auto bad = [](const char *key) { return QStringLiteral("run record: bad or missing \"%1\"").arg(QLatin1String(key)); };

    RunRecord run;
    const auto id = coding::readUuid(member("id"));
    if (!id)
        return bad("id");
    run.id = *id;
    // Pairs each key with the field it fills, so that the three required texts share one check and
    // the error names the right key.
    const struct
    {
        const char *key;
        QString *field;
    } texts[] = {{"issueId", &run.issueId}, {"identifier", &run.identifier}, {"title", &run.title}};
    for (const auto &text : texts) {
        const auto value = coding::readString(member(text.key));
        if (!value)
            return bad(text.key);
        *text.field = *value;
    }
    const auto startedAt = coding::readDate(member("startedAt"), dates);
    const auto endedAt = coding::readDate(member("endedAt"), dates);
    // When both dates are bad the error names "startedAt"; "endedAt" is named only if the start
    // was read.
    if (!startedAt || !endedAt)
        return bad(startedAt ? "endedAt" : "startedAt");
    run.startedAt = *startedAt;
    run.endedAt = *endedAt;
    const auto outcomeText = coding::readString(member("outcome"));
    // Missing, not a text and not one of the known texts all end as no outcome, so "cancelled"
    // with two "l"s fails the whole record.
    const auto outcome = outcomeText ? runOutcomeFromText(*outcomeText) : std::nullopt;
    if (!outcome)
        return bad("outcome");
    run.outcome = *outcome;
    const auto tokens = member("tokens");
    const auto usage = tokens ? TokenUsage::fromJson(*tokens) : std::nullopt;
    if (!usage)
        return bad("tokens");
    run.tokens = *usage;
    const auto cost = coding::readDouble(member("costUSD"));
    if (!cost)
        return bad("costUSD");
    run.costUSD = *cost;
    const auto turns = coding::readInt(member("turns"));
    if (!turns)
        return bad("turns");
    run.turns = *turns;
    const auto runnerText = coding::readString(member("runner"));
    const auto runner = runnerText ? runnerKindFromRawValue(*runnerText) : std::nullopt;
    if (!runner)
        return bad("runner");
    run.runner = *runner;
    const auto transcript = member("transcript");
    if (!transcript || !transcript->isArray())
        return bad("transcript");
    for (const JSONValue &element : transcript->toArray()) {
        // One bad item fails the whole run; its own error text is passed on behind the prefix.
        auto item = TranscriptItem::fromJson(element, dates);
        if (!item)
            return QStringLiteral("run record: transcript: ") + item.error();
        run.transcript.append(std::move(item).value());
    }

    // Optional members: absent or null reads as absent; a present value of the wrong type fails.
    const auto optionalText = [&](const char *key, std::optional<QString> &field) {
        // Returns false only for a present value that is not a text. An absent one returns true
        // and leaves the field unset.
        const auto value = member(key);
        if (coding::isMissing(value))
            return true;
        field = coding::readString(value);
        return field.has_value();
    };
    const auto optionalList = [&](const char *key, std::optional<QStringList> &field) {
        const auto value = member(key);
        if (coding::isMissing(value))
            return true;
        field = coding::readStringList(value);
        return field.has_value();
    };
    // The first entry names std::pair, which fixes the element type for the bare braces after it.
    for (const auto &[key, field] : {std::pair{"error", &run.error}, {"pullRequestURL", &run.pullRequestURL},
                                     {"delivery", &run.delivery}, {"sandbox", &run.sandbox}}) {
        if (!optionalText(key, *field))
            return bad(key);
    }
    for (const auto &[key, field] : {std::pair{"blockedHosts", &run.blockedHosts}, {"artifacts", &run.artifacts}}) {
        if (!optionalList(key, *field))
            return bad(key);
    }
    std::optional<QString> workspace;
    if (!optionalText("workspacePath", workspace))
        return bad("workspacePath");
    if (workspace) {
        // An empty text fails here as well, because an empty QUrl is not valid.
        const QUrl url(*workspace, QUrl::StrictMode);
        if (!url.isValid())
            return bad("workspacePath");
        run.workspacePath = url;
    }
    // The missing test comes first because the value is dereferenced right after it. An empty
    // array gives a present, empty list, so it stays distinct from no checks.
    if (const auto checks = member("checks"); !coding::isMissing(checks)) {
        if (!checks->isArray())
            return bad("checks");
        QList<VerificationRound> rounds;
        for (const JSONValue &element : checks->toArray()) {
            auto round = VerificationRound::fromJson(element);
            if (!round)
                return bad("checks");
            rounds.append(std::move(*round));
        }
        run.checks = std::move(rounds);
    }
    return run;
}

} // namespace corvane

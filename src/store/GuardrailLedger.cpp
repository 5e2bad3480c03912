/*
 * Keeps the running totals of agent spending: cost, tokens and runs per local day, plus cost and
 * failure streak per issue, parked issues and an optional pause reason. record books a single run,
 * add merges a second ledger into this one, and both keep no more than 31 days. toJson and
 * fromJson convert the whole ledger and must be given the same date coding, or the parked times
 * won't read back.
 */
#include "store/GuardrailLedger.h"

#include "store/RecordCoding.h"

namespace corvane {

// The day changes at local midnight: 23:30 UTC on 6 March is "2025-03-07" in a zone two hours
// ahead. The zero padding is what makes text order equal date order, on which the trimming to 31
// days depends.
QString GuardrailLedger::dayKey(const QDateTime &date)
{
    const QDate day = date.toLocalTime().date();
    return QString::asprintf("%04d-%02d-%02d", day.year(), day.month(), day.day());
}

void GuardrailLedger::record(const QString &issueId, qint64 tokens, const QDateTime &at, double costUSD)
{
    DaySpend &day = days[dayKey(at)];
    day.costUSD += costUSD;
    day.tokens += tokens;
    day.runs += 1;
    // Not tied to the days kept below, so an issue's total still includes runs whose day has been
    // dropped. A run dated before all 31 kept days adds to this total, while its day entry is
    // removed again at once.
    issueCosts[issueId] += costUSD;
    while (days.size() > 31)
        days.erase(days.begin()); // QMap keeps the keys in text order, which is date order
}

// Sums rather than replaces, so the same ledger must not be added twice: a streak of 2 here and 1
// there becomes 3.
void GuardrailLedger::add(const GuardrailLedger &meanwhile)
{
    for (auto it = meanwhile.days.cbegin(); it != meanwhile.days.cend(); ++it) {
        DaySpend &day = days[it.key()];
        day.costUSD += it->costUSD;
        day.tokens += it->tokens;
        day.runs += it->runs;
    }
    // Trimmed only after all days are merged, so the newest days of both ledgers together survive.
    // 31 days here and 2 later ones there make 33, and the two oldest go.
    while (days.size() > 31)
        days.erase(days.begin());
    for (auto it = meanwhile.issueCosts.cbegin(); it != meanwhile.issueCosts.cend(); ++it)
        issueCosts[it.key()] += it.value();
    for (auto it = meanwhile.failureStreaks.cbegin(); it != meanwhile.failureStreaks.cend(); ++it)
        failureStreaks[it.key()] += it.value();
    // An issue parked in both ledgers takes the entry of the added one.
    parked.insert(meanwhile.parked);
    // An unset value leaves the pause as it is, so a merge can set or change a pause but not lift
    // it.
    if (meanwhile.autoPaused)
        autoPaused = meanwhile.autoPaused;
}

JSONValue GuardrailLedger::toJson(DateCoding dates) const
{
    JSONValue::Object daysJson;
    for (auto it = days.cbegin(); it != days.cend(); ++it) {
        daysJson.emplace(it.key(), JSONValue::Object{{QStringLiteral("costUSD"), JSONValue(it->costUSD)},
                                                     {QStringLiteral("tokens"), JSONValue(it->tokens)},
                                                     {QStringLiteral("runs"), JSONValue(it->runs)}});
    }
    JSONValue::Object costsJson;
    for (auto it = issueCosts.cbegin(); it != issueCosts.cend(); ++it)
        costsJson.emplace(it.key(), JSONValue(it.value()));
    JSONValue::Object parkedJson;
    for (auto it = parked.cbegin(); it != parked.cend(); ++it) {
        parkedJson.emplace(it.key(), JSONValue::Object{
                                         {QStringLiteral("issueId"), JSONValue(it->issueId)},
                                         {QStringLiteral("identifier"), JSONValue(it->identifier)},
                                         {QStringLiteral("reason"), JSONValue(it->reason)},
                                         {QStringLiteral("at"), encodeDate(it->at, dates)},
                                         {QStringLiteral("attempts"), JSONValue(it->attempts)},
                                         {QStringLiteral("costUSD"), JSONValue(it->costUSD)},
                                     });
    }
    JSONValue::Object streaksJson;
    for (auto it = failureStreaks.cbegin(); it != failureStreaks.cend(); ++it)
        streaksJson.emplace(it.key(), JSONValue(it.value()));

    JSONValue::Object members{
        {QStringLiteral("days"), JSONValue(std::move(daysJson))},
        {QStringLiteral("issueCosts"), JSONValue(std::move(costsJson))},
        {QStringLiteral("parked"), JSONValue(std::move(parkedJson))},
        {QStringLiteral("failureStreaks"), JSONValue(std::move(streaksJson))},
    };
    // Left out when unset, which fromJson reads back as no pause.
    if (autoPaused)
        members.emplace(QStringLiteral("autoPaused"), JSONValue(*autoPaused));
    return JSONValue(std::move(members));
}

// Reads all or nothing: one bad entry rejects the whole ledger with a message naming the member it
// sits in, so a caller never gets totals that are partly read.
Result<GuardrailLedger, QString> GuardrailLedger::fromJson(const JSONValue &json, DateCoding dates)
{
    if (!json.isObject())
        return QStringLiteral("a guardrail ledger must be a JSON object");
    const QString invalid = QStringLiteral("guardrail ledger: bad \"%1\"");
    // A present map must be an object; a missing one reads as empty.
    const auto mapOf = [&json](const char *key) -> std::optional<JSONValue::Object> {
        const auto value = json.lookup(QLatin1String(key));
        // Keeps two cases apart for the callers below: an empty object means there is nothing to
        // read, while nullopt means the member has the wrong type and is an error.
        if (coding::isMissing(value))
            return JSONValue::Object();
        if (!value->isObject())
            return std::nullopt;
        return value->toObject();
    };

    GuardrailLedger ledger;
    const auto days = mapOf("days");
    if (!days)
        return invalid.arg("days");
    for (const auto &[key, value] : *days) {
        const auto cost = coding::readDouble(value.lookup(QStringLiteral("costUSD")));
        const auto tokens = coding::readInt(value.lookup(QStringLiteral("tokens")));
        const auto runs = coding::readInt(value.lookup(QStringLiteral("runs")));
        if (!cost || !tokens || !runs)
            return invalid.arg("days");
        // The key is taken as it stands and the number of days isn't limited here; the next record
        // or add trims the map.
        ledger.days.insert(key, DaySpend{*cost, *tokens, *runs});
    }
    const auto costs = mapOf("issueCosts");
    if (!costs)
        return invalid.arg("issueCosts");
    for (const auto &[key, value] : *costs) {
        const auto cost = coding::readDouble(value);
        if (!cost)
            return invalid.arg("issueCosts");
        ledger.issueCosts.insert(key, *cost);
    }
    const auto parked = mapOf("parked");
    if (!parked)
        return invalid.arg("parked");
    for (const auto &[key, value] : *parked) {
        const auto issueId = coding::readString(value.lookup(QStringLiteral("issueId")));
        const auto identifier = coding::readString(value.lookup(QStringLiteral("identifier")));
        const auto reason = coding::readString(value.lookup(QStringLiteral("reason")));
        const auto at = coding::readDate(value.lookup(QStringLiteral("at")), dates);
        const auto attempts = coding::readInt(value.lookup(QStringLiteral("attempts")));
        const auto cost = coding::readDouble(value.lookup(QStringLiteral("costUSD")));
        // All six fields are required. A parked issue without its reason or time is an error and
        // isn't filled with defaults.
        if (!issueId || !identifier || !reason || !at || !attempts || !cost)
            return invalid.arg("parked");
        ledger.parked.insert(key, ParkedIssue{*issueId, *identifier, *reason, *at, *attempts, *cost});
    }
    const auto streaks = mapOf("failureStreaks");
    if (!streaks)
        return invalid.arg("failureStreaks");
    for (const auto &[key, value] : *streaks) {
        const auto count = coding::readInt(value);
        if (!count)
            return invalid.arg("failureStreaks");
        ledger.failureStreaks.insert(key, *count);
    }
    const auto autoPaused = json.lookup(QStringLiteral("autoPaused"));
    if (!coding::isMissing(autoPaused)) {
        ledger.autoPaused = coding::readString(autoPaused);
        // Present but unreadable as a string is an error, since taking it as unset would silently
        // lift a pause.
        if (!ledger.autoPaused)
            return invalid.arg("autoPaused");
    }
    return ledger;
}

} // namespace corvane

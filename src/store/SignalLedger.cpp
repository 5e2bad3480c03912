/*
 * Turns the ledger into one JSON object and back, and looks up and prunes its per-day creation
 * counts. Counts are found and dropped through the same day key, so both agree on where a day
 * begins. In the JSON code, mapJson and readMap walk a whole map while small lambdas convert one
 * value, and the two directions must use the same member names. Reading is all or nothing: one
 * value that does not decode rejects the whole ledger.
 */
#include "store/SignalLedger.h"

#include "store/GuardrailLedger.h"
#include "store/RecordCoding.h"

namespace corvane {

// Shares the guardrail ledger's key, so both ledgers split time into the same days.
QString signalDayKey(const QDateTime &moment)
{
    return GuardrailLedger::dayKey(moment);
}

// A day without an entry counts as 0, and asking for it adds no entry.
qint64 SignalLedger::createdCount(const QDateTime &moment) const
{
    return created.value(signalDayKey(moment), 0);
}

void SignalLedger::pruneCreated(const QDateTime &now)
{
    // 604800 seconds are 7 × 24 hours. With `now` at 2024-05-10 15:00 and no clock change between,
    // the cut-off key is "2024-05-03": "2024-05-02" goes and "2024-05-03" stays whole, so up to
    // eight day keys can remain.
    const QString cutOff = signalDayKey(now.addSecs(-604800));
    for (auto it = created.begin(); it != created.end();) {
        // Zero-padded year-month-day keys sort as text in date order, so comparing strings is
        // enough. A change of the key format would break this.
        if (it.key() < cutOff)
            it = created.erase(it);
        else
            ++it;
    }
}

namespace {

template<typename T, typename Encode>
JSONValue mapJson(const QMap<QString, T> &map, Encode encode)
{
    JSONValue::Object object;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object.emplace(it.key(), encode(it.value()));
    return JSONValue(std::move(object));
}

// Reads a map member whose values all decode; a missing member is an empty map.
template<typename T, typename Decode>
bool readMap(const JSONValue &json, const char *key, QMap<QString, T> &target, Decode decode)
{
    const auto value = json.lookup(QLatin1String(key));
    if (coding::isMissing(value))
        return true;
    if (!value->isObject())
        return false;
    for (const auto &[name, element] : value->toObject()) {
        // Entries inserted before a bad one stay in `target`, so after a false return the caller
        // must discard it, as fromJson does with its local ledger.
        std::optional<T> decoded = decode(element);
        if (!decoded)
            return false;
        target.insert(name, std::move(*decoded));
    }
    return true;
}

} // namespace

JSONValue SignalLedger::toJson(DateCoding dates) const
{
    const auto date = [dates](const QDateTime &at) { return encodeDate(at, dates); };
    return JSONValue::Object{
        {QStringLiteral("lastFired"), mapJson(lastFired, date)},
        {QStringLiteral("lastPolled"), mapJson(lastPolled, date)},
        {QStringLiteral("seen"), mapJson(seen,
                                         [](const QStringList &ids) {
                                             JSONValue::Array array;
                                             for (const QString &id : ids)
                                                 array.append(JSONValue(id));
                                             return JSONValue(std::move(array));
                                         })},
        {QStringLiteral("open"), mapJson(open,
                                         [dates](const OpenTask &task) {
                                             JSONValue::Object object{
                                                 {QStringLiteral("identifier"), JSONValue(task.identifier)},
                                                 {QStringLiteral("at"), encodeDate(task.at, dates)},
                                             };
                                             // Left out when unset, so that "not set" and false
                                             // remain different after a round trip.
                                             if (task.recovered)
                                                 object.emplace(QStringLiteral("recovered"), JSONValue(*task.recovered));
                                             return JSONValue(std::move(object));
                                         })},
        {QStringLiteral("created"), mapJson(created, [](qint64 count) { return JSONValue(count); })},
        {QStringLiteral("errors"), mapJson(errors, [](const QString &text) { return JSONValue(text); })},
    };
}

Result<SignalLedger, QString> SignalLedger::fromJson(const JSONValue &json, DateCoding dates)
{
    if (!json.isObject())
        return QStringLiteral("a signal ledger must be a JSON object");
    SignalLedger ledger;
    const auto date = [dates](const JSONValue &value) { return decodeDate(value, dates); };
    const auto openTask = [dates](const JSONValue &value) -> std::optional<OpenTask> {
        const auto identifier = coding::readString(value.lookup(QStringLiteral("identifier")));
        const auto at = coding::readDate(value.lookup(QStringLiteral("at")), dates);
        if (!identifier || !at)
            return std::nullopt;
        OpenTask task{*identifier, *at, std::nullopt};
        const auto recovered = value.lookup(QStringLiteral("recovered"));
        // A present "recovered" that is not a boolean fails the task, and with it the whole
        // ledger, rather than being read as unset.
        if (!coding::isMissing(recovered)) {
            task.recovered = coding::readBool(recovered);
            if (!task.recovered)
                return std::nullopt;
        }
        return task;
    };
    // The chain stops at the first member that fails, and the error below does not say which one
    // it was.
    const bool ok = readMap(json, "lastFired", ledger.lastFired, date)
                    && readMap(json, "lastPolled", ledger.lastPolled, date)
                    && readMap(json, "seen", ledger.seen, [](const JSONValue &v) { return coding::readStringList(v); })
                    && readMap(json, "open", ledger.open, openTask)
                    && readMap(json, "created", ledger.created, [](const JSONValue &v) { return coding::readInt(v); })
                    && readMap(json, "errors", ledger.errors, [](const JSONValue &v) { return coding::readString(v); });
    if (!ok)
        return QStringLiteral("signal ledger: a member has the wrong form");
    return ledger;
}

} // namespace corvane

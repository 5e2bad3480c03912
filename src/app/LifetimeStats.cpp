#include "app/LifetimeStats.h"

#include "git/DataDirectory.h"
#include "model/JSONValue.h"
#include "store/RunRecord.h"


namespace corvane {

namespace {

std::optional<qint64> intMember(const JSONValue &object, const char *key)
{
    const std::optional<JSONValue> value = object.lookup(QLatin1String(key));
    if (!value || !value->isInt())
        return std::nullopt;
    return value->toInt();
}

std::optional<double> numberMember(const JSONValue &object, const char *key)
{
    const std::optional<JSONValue> value = object.lookup(QLatin1String(key));
    if (!value || (!value->isInt() && !value->isDouble()))
        return std::nullopt;
    return value->doubleValue();
}

QByteArray number(double value)
{
    return JSONValue::formatJSONDouble(value).toUtf8();
}

StoreFileRead statsFile()
{
    return StoreFileRead{QStringLiteral("stats.json"), LifetimeStats::maxFileBytes};
}

} // namespace

void LifetimeStats::record(const RunRecord &run, const QDateTime &recordedAt)
{
    runs += 1;
    switch (run.outcome) {
    case RunRecord::Outcome::succeeded:
        succeeded += 1;
        break;
    case RunRecord::Outcome::failed:
    case RunRecord::Outcome::timedOut:
    case RunRecord::Outcome::stalled:
        failed += 1;
        break;
    case RunRecord::Outcome::canceled:
        break;
    }
    tokens += run.tokens.total;
    costUSD += run.costUSD;
    agentSeconds += double(run.startedAt.msecsTo(run.endedAt)) / 1000.0;

    DayStat &day = daily[dayKey(recordedAt)];
    day.runs += 1;
    day.tokens += run.tokens.total;
    day.costUSD += run.costUSD;
}

QByteArray LifetimeStats::toJsonData() const
{
    QByteArray out = "{\"runs\":" + QByteArray::number(runs) + ",\"succeeded\":" + QByteArray::number(succeeded)
                     + ",\"failed\":" + QByteArray::number(failed) + ",\"tokens\":" + QByteArray::number(tokens)
                     + ",\"costUSD\":" + number(costUSD) + ",\"agentSeconds\":" + number(agentSeconds)
                     + ",\"daily\":{";
    bool first = true;
    for (auto it = daily.cbegin(); it != daily.cend(); ++it) {
        if (!first)
            out += ',';
        first = false;
        out += JSONValue(it.key()).jsonData() + ":{\"runs\":" + QByteArray::number(it->runs)
               + ",\"tokens\":" + QByteArray::number(it->tokens) + ",\"costUSD\":" + number(it->costUSD) + '}';
    }
    return out + "}}";
}

std::optional<LifetimeStats> LifetimeStats::fromJson(const JSONValue &json)
{
    const auto runs = intMember(json, "runs");
    const auto succeeded = intMember(json, "succeeded");
    const auto failed = intMember(json, "failed");
    const auto tokens = intMember(json, "tokens");
    const auto costUSD = numberMember(json, "costUSD");
    const auto agentSeconds = numberMember(json, "agentSeconds");
    const std::optional<JSONValue> daily = json.lookup(QStringLiteral("daily"));
    if (!runs || !succeeded || !failed || !tokens || !costUSD || !agentSeconds || !daily || !daily->isObject())
        return std::nullopt;

    LifetimeStats stats{*runs, *succeeded, *failed, *tokens, *costUSD, *agentSeconds, {}};
    for (const auto &[key, value] : daily->toObject()) {
        const auto dayRuns = intMember(value, "runs");
        const auto dayTokens = intMember(value, "tokens");
        const auto dayCost = numberMember(value, "costUSD");
        if (!dayRuns || !dayTokens || !dayCost)
            return std::nullopt;
        stats.daily.insert(key, DayStat{*dayRuns, *dayTokens, *dayCost});
    }
    return stats;
}

QString LifetimeStats::dayKey(const QDateTime &moment)
{
    return moment.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
}

QString LifetimeStats::defaultPath()
{
    return dataDirectory() + QStringLiteral("/stats.json");
}

LifetimeStats LifetimeStats::load(const QString &path, const StoreLog &log)
{
    removeStoreTemporaries(path, statsFile());
    const auto file = readStoreFile(path, statsFile());
    if (!file.ok() && file.error().missing())
        return {};
    if (!file.ok() && !file.error().fileAtFault()) {
        // The totals may be fine: the file stays, and no save writes over it in this run.
        log(QStringLiteral("action=lifetime_stats_load outcome=kept reason=read_failed error=") + file.error().message);
        return {};
    }
    std::optional<LifetimeStats> stats;
    if (file.ok()) {
        if (const std::optional<JSONValue> json = JSONValue::parse(withoutByteOrderMark(file->bytes)))
            stats = fromJson(*json);
    }
    if (stats)
        return *stats;
    log(QStringLiteral("action=lifetime_stats_load outcome=failed error=")
        + (file.ok() ? QStringLiteral("the stats.json file does not hold the totals") : file.error().message));
    const auto aside = setStoreFileAside(path, QDateTime::currentDateTimeUtc());
    if (aside.ok())
        log(QStringLiteral("action=lifetime_stats_load outcome=backed_up reason=unreadable_file backup=") + *aside);
    else
        log(QStringLiteral("action=lifetime_stats_load outcome=failed reason=unreadable_file backup_failed=true error=")
            + aside.error().message);
    return {};
}

Result<void, QString> LifetimeStats::save(const QString &path, const LifetimeStats &stats)
{
    const auto written = writeStoreFile(path, stats.toJsonData(), statsFile());
    if (!written.ok())
        return written.error().message;
    return {};
}

} // namespace corvane

/*
 * Adds up finished runs and keeps the totals in one JSON file. A read ends in one of three ways:
 * totals, zeros (file missing or set aside), or nothing when the failure may pass, which leaves
 * the file held. While it is held, the store counts new runs twice over, in the totals it shows
 * and in m_unsaved, and each save reads the file again to merge the two. Side files carry those
 * runs over a quit, and the tokens written into the main file tell which of them it already
 * includes. The store's load must come before its record, since it sets the path, the log and the
 * side files.
 */
#include "app/LifetimeStats.h"

#include "git/DataDirectory.h"
#include "model/JSONValue.h"
#include "store/RunRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>


namespace corvane {

namespace {

// An absent key and a value of another type give the same answer, so fromJson needs a single test
// per field.
std::optional<qint64> intMember(const JSONValue &object, const char *key)
{
    const std::optional<JSONValue> value = object.lookup(QLatin1String(key));
    if (!value || !value->isInt())
        return std::nullopt;
    return value->toInt();
}

// Integers are accepted too, so a cost stored as 3 reads as well as one stored as 3.5.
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

// Reading, sweeping temporaries and writing all take this one description, so they agree on the
// file's name and size limit.
StoreFileRead statsFile()
{
    return StoreFileRead{QStringLiteral("stats.json"), LifetimeStats::maxFileBytes, true, QStringLiteral("the run statistics")};
}

// The totals of the file: zero when it is missing or was set aside (said on `log`); none when
// it could not be read for a passing reason, and stays as it is. `taken`: the side files it holds.
std::optional<LifetimeStats> readTotals(const QString &path, const StoreLog &log, QString *heldBecause, QStringList *taken)
{
    // Cleared before the first return, so that zeros or a held file never come with tokens of an
    // earlier read.
    taken->clear();
    const auto file = readStoreFile(path, statsFile());
    if (!file.ok() && file.error().missing())
        return LifetimeStats{};
    // The reason is handed back and not logged here, because save() repeats this read for every
    // run recorded while the file is held and would fill the log.
    if (!file.ok() && !file.error().fileAtFault()) {
        *heldBecause = file.error().message;
        return std::nullopt;
    }
    // Text that is not JSON and JSON without the required keys both leave this empty, and both end
    // in the file being set aside below.
    std::optional<LifetimeStats> stats;
    if (file.ok()) {
        if (const std::optional<JSONValue> json = JSONValue::parse(withoutByteOrderMark(file->bytes))) {
            stats = LifetimeStats::fromJson(*json);
            if (stats)
                *taken = StoreSideFiles::takenBy(*json);
        }
    }
    if (stats)
        return stats;
    log(QStringLiteral("action=lifetime_stats_load outcome=failed error=")
        + (file.ok() ? QStringLiteral("the stats.json file does not hold the totals") : file.error().message));
    const auto aside = setStoreFileAside(path, QDateTime::currentDateTimeUtc());
    if (aside.ok())
        log(QStringLiteral("action=lifetime_stats_load outcome=backed_up reason=unreadable_file backup=") + *aside);
    else
        log(QStringLiteral("action=lifetime_stats_load outcome=failed reason=unreadable_file backup_failed=true error=")
            + aside.error().message);
    return LifetimeStats{};
}

// The totals, or none while the file stays unread (said on `log`); sweeps first what saves cut short left.
std::optional<LifetimeStats> loadTotals(const QString &path, const StoreLog &log, QStringList *taken)
{
    removeStoreTemporaries(path, statsFile());
    QString heldBecause;
    if (std::optional<LifetimeStats> stats = readTotals(path, log, &heldBecause, taken))
        return stats;
    // The totals may be fine: the file stays, and no save writes over it until it reads.
    log(QStringLiteral("action=lifetime_stats_load outcome=kept reason=read_failed error=") + heldBecause);
    return std::nullopt;
}

} // namespace

LifetimeStats &LifetimeStats::operator+=(const LifetimeStats &other)
{
    runs += other.runs;
    succeeded += other.succeeded;
    failed += other.failed;
    tokens += other.tokens;
    costUSD += other.costUSD;
    agentSeconds += other.agentSeconds;
    for (auto it = other.daily.cbegin(); it != other.daily.cend(); ++it) {
        // The index operator creates a zero day where there is none, so days known only to the
        // other side are carried over as well.
        DayStat &day = daily[it.key()];
        day.runs += it->runs;
        day.tokens += it->tokens;
        day.costUSD += it->costUSD;
    }
    return *this;
}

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
    // Milliseconds to seconds with the fraction kept: 90500 ms adds 90.5.
    agentSeconds += double(run.startedAt.msecsTo(run.endedAt)) / 1000.0;

    // A run is never split between days: one that lasts from 23:50 to 00:10 and is recorded at its
    // end counts whole on the second day.
    DayStat &day = daily[dayKey(recordedAt)];
    day.runs += 1;
    day.tokens += run.tokens.total;
    day.costUSD += run.costUSD;
}

QByteArray LifetimeStats::toJsonData(const QStringList &meanwhileTaken) const
{
    QByteArray out = "{\"runs\":" + QByteArray::number(runs) + ",\"succeeded\":" + QByteArray::number(succeeded)
                     + ",\"failed\":" + QByteArray::number(failed) + ",\"tokens\":" + QByteArray::number(tokens)
                     + ",\"costUSD\":" + number(costUSD) + ",\"agentSeconds\":" + number(agentSeconds)
                     + ",\"daily\":{";
    bool first = true;
    // The map iterates in key order, and for "yyyy-MM-dd" keys that is also date order.
    for (auto it = daily.cbegin(); it != daily.cend(); ++it) {
        if (!first)
            out += ',';
        first = false;
        // The key goes through JSONValue to be quoted and escaped, since fromJson takes over
        // whatever day keys the file had without checking their form.
        out += JSONValue(it.key()).jsonData() + ":{\"runs\":" + QByteArray::number(it->runs)
               + ",\"tokens\":" + QByteArray::number(it->tokens) + ",\"costUSD\":" + number(it->costUSD) + '}';
    }
    out += '}';
    if (!meanwhileTaken.isEmpty()) {
        // Inside this block the name hides the member `tokens`, which was written out above.
        JSONValue::Array tokens;
        for (const QString &token : meanwhileTaken)
            tokens.append(JSONValue(token));
        out += ",\"" + StoreSideFiles::takenKey.toUtf8() + "\":" + JSONValue(std::move(tokens)).jsonData();
    }
    return out + '}';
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

    // The values are matched to the fields by position, so reordering the struct's members would
    // mix up the totals without an error wherever the types agree.
    LifetimeStats stats{*runs, *succeeded, *failed, *tokens, *costUSD, *agentSeconds, {}};
    for (const auto &[key, value] : daily->toObject()) {
        const auto dayRuns = intMember(value, "runs");
        const auto dayTokens = intMember(value, "tokens");
        const auto dayCost = numberMember(value, "costUSD");
        // One bad day rejects the whole file instead of being skipped; otherwise the next save
        // would drop that day for good.
        if (!dayRuns || !dayTokens || !dayCost)
            return std::nullopt;
        stats.daily.insert(key, DayStat{*dayRuns, *dayTokens, *dayCost});
    }
    return stats;
}

QString LifetimeStats::dayKey(const QDateTime &moment)
{
    // The conversion comes before the date is taken: 23:30 UTC belongs to the next day for a user
    // at UTC+2.
    return moment.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
}

QString LifetimeStats::defaultPath()
{
    return dataDirectory() + QStringLiteral("/stats.json");
}

LifetimeStats LifetimeStats::load(const QString &path, const StoreLog &log)
{
    QStringList taken;
    // A held file also gives zeros here, and the caller cannot tell the difference;
    // LifetimeStatsStore calls loadTotals itself because it must.
    return loadTotals(path, log, &taken).value_or(LifetimeStats{});
}

Result<void, QString> LifetimeStats::save(const QString &path, const LifetimeStats &stats, const QStringList &meanwhileTaken)
{
    // Only the message is passed on. The store's own save writes directly instead, since it also
    // needs the error's held().
    const auto written = writeStoreFile(path, stats.toJsonData(meanwhileTaken), statsFile());
    if (!written.ok())
        return written.error().message;
    return {};
}

void LifetimeStatsStore::load(const QString &path, StoreLog log)
{
    m_path = path;
    m_log = std::move(log);
    // State of an earlier load is dropped, so the store can be loaded again with another path.
    m_saidHeld = false;
    m_unsaved.reset();
    const std::optional<LifetimeStats> stored = loadTotals(m_path, m_log, &m_taken);
    // What earlier starts added while the file was held, and quit before it read.
    m_side.emplace(m_path, QStringLiteral("lifetime_stats"), m_log);
    m_side->load([](const JSONValue &json) { return LifetimeStats::fromJson(json).has_value(); },
                 QDateTime::currentDateTimeUtc());
    // While the file is held, its totals are unknown, so what is shown starts from the side files
    // alone.
    if (!stored) {
        m_totals = LifetimeStats{};
        for (const JSONValue &side : m_side->loaded())
            m_totals += LifetimeStats::fromJson(side).value_or(LifetimeStats{});
        // Present but zero: it is the presence of m_unsaved, not its content, that tells record()
        // and save() that the file is still to be read.
        m_unsaved = LifetimeStats{};
        return;
    }
    m_totals = withSideFiles(*stored, m_taken);
    // Saving at once puts the side files' runs and their tokens into the main file, after which
    // the side files can go.
    if (m_side->pending())
        save();
}

// Adds only side files whose tokens are not in `taken`, so none counts twice, then makes m_taken
// the list that the next write will name. m_side must be set, which load() sees to before calling
// this.
LifetimeStats LifetimeStatsStore::withSideFiles(LifetimeStats stored, const QStringList &taken)
{
    for (const JSONValue &side : m_side->notTakenBy(taken))
        stored += LifetimeStats::fromJson(side).value_or(LifetimeStats{});
    m_taken = m_side->tokens();
    return stored;
}

void LifetimeStatsStore::record(const RunRecord &run, const QDateTime &recordedAt)
{
    // The run goes into both totals: m_totals is what is shown, m_unsaved is what must still be
    // added to the file's own totals.
    m_totals.record(run, recordedAt);
    if (m_unsaved)
        m_unsaved->record(run, recordedAt);
    save();
}

void LifetimeStatsStore::save()
{
    if (m_unsaved) {
        QString heldBecause;
        QStringList taken;
        // A file that has since vanished or been set aside also ends the hold, with zeros to add
        // to.
        if (std::optional<LifetimeStats> stored = readTotals(m_path, m_log, &heldBecause, &taken)) {
            m_totals = withSideFiles(*stored, taken);
            // Emptying m_unsaved in the same step ends the hold, so later saves skip the read and
            // go straight to writing.
            m_totals += *std::exchange(m_unsaved, std::nullopt);
            m_saidHeld = false;
            m_log(QStringLiteral("action=lifetime_stats_load outcome=merged detail=the stats.json file reads again; the "
                                 "runs recorded since are added to its totals"));
        }
    }
    // Reached even when the read above failed again; leaving a held file alone then rests on
    // writeStoreFile, whose held() error leads to the steps below.
    const auto written = writeStoreFile(m_path, m_totals.toJsonData(m_taken), statsFile());
    // Side files are removed only after the write succeeded. The other way round, a crash in
    // between would lose their runs.
    if (written.ok()) {
        // The file holds them now, and names them: one left beside it is dropped at the next start.
        if (m_side && m_side->pending())
            m_side->removeTaken();
        return;
    }
    // Other failures are logged each time. The totals stay in memory, and the next recorded run
    // tries to write them again.
    if (!written.error().held()) {
        m_log(QStringLiteral("action=lifetime_stats_save outcome=failed reason=") + written.error().message);
        return;
    }
    // Said once per hold: the flag is cleared when the file is merged or loaded anew.
    if (!std::exchange(m_saidHeld, true)) {
        m_log(QStringLiteral("action=lifetime_stats_save outcome=held reason=") + written.error().message
              + QStringLiteral(" detail=the runs recorded meanwhile are kept and saved once the file reads"));
    }
    // A quit before the file reads must not lose them.
    if (m_unsaved && m_side) {
        // All runs of this hold are handed over each time, not just the latest one.
        if (const std::optional<JSONValue> kept = JSONValue::parse(m_unsaved->toJsonData()))
            m_side->keep(*kept);
    }
}

} // namespace corvane

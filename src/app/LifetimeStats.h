#pragma once

#include "model/StoreFile.h"
#include "model/StoreHold.h"
#include "platform/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

class JSONValue;
struct RunRecord;

// All-time totals of finished runs over every project, with the same totals per local day.
// Canceled runs count in `runs` only, so `runs - succeeded - failed` is the canceled ones.
struct LifetimeStats
{
    struct DayStat
    {
        qint64 runs = 0;
        qint64 tokens = 0;
        double costUSD = 0;
        friend bool operator==(const DayStat &, const DayStat &) = default;
    };

    qint64 runs = 0;
    qint64 succeeded = 0;
    qint64 failed = 0; // failed, timed out or stalled
    qint64 tokens = 0;
    double costUSD = 0;
    double agentSeconds = 0;
    QMap<QString, DayStat> daily; // "yyyy-MM-dd" in local time

    // Adds one finished run, counted on the day of `recordedAt` (not the run's own dates).
    void record(const RunRecord &run, const QDateTime &recordedAt);
    // Adds other totals, day by day.
    LifetimeStats &operator+=(const LifetimeStats &other);

    // The stats.json form: compact, keys in a fixed order; then, when there are any, the side
    // files of runs added while it was held that it holds (StoreSideFiles).
    QByteArray toJsonData(const QStringList &meanwhileTaken = {}) const;
    // Every key is required (also in each day); integer fields must hold integers; unknown keys are ignored.
    static std::optional<LifetimeStats> fromJson(const JSONValue &json);

    // The local calendar day of a moment, "yyyy-MM-dd".
    static QString dayKey(const QDateTime &moment);

    // stats.json in the data directory, and the most of it that is read.
    static QString defaultPath();
    static constexpr qint64 maxFileBytes = 16 * 1024 * 1024;
    // Zero totals when the file is missing or unreadable in any way. A file that is there but
    // cannot be read as totals is set aside first and said on `log`, so that the next save does
    // not write over the totals it may still hold; one whose read failed for a passing reason
    // stays, and no save replaces it until it reads (see LifetimeStatsStore). Removes what saves cut short left behind first.
    static LifetimeStats load(const QString &path, const StoreLog &log);
    // Whole and atomic, only where a regular file or nothing stands; else the reason.
    static Result<void, QString> save(const QString &path, const LifetimeStats &stats, const QStringList &meanwhileTaken = {});

    friend bool operator==(const LifetimeStats &, const LifetimeStats &) = default;
};

// stats.json as the application keeps it: the totals read at the start, and every run added
// since, written after each. A file that failed to read for a passing reason is not written over:
// the runs added meanwhile wait in memory, each save reads the file again, and once it reads, its
// totals with those runs added are what is shown and saved. While it is held the log says so, once,
// and the runs added meanwhile are kept beside it as well (StoreSideFiles, "stats-meanwhile-…"), so
// that a quit before it reads loses none: the next start shows them, adds its own, and adds them
// all to the file once it reads, each once, whenever a crash cuts that short.
class LifetimeStatsStore
{
public:
    // Reads the file (LifetimeStats::load); its problems are said on `log`.
    void load(const QString &path, StoreLog log);
    const LifetimeStats &totals() const { return m_totals; }
    // Adds the run and saves the totals; why they could not be saved is said on the log.
    void record(const RunRecord &run, const QDateTime &recordedAt);

private:
    void save();
    // The file's totals with the side files it does not hold yet added.
    LifetimeStats withSideFiles(LifetimeStats stored, const QStringList &taken);

    QString m_path;
    StoreLog m_log;
    LifetimeStats m_totals;
    std::optional<LifetimeStats> m_unsaved; // the runs this start added while the file could not be read
    std::optional<StoreSideFiles> m_side;
    QStringList m_taken;                    // the side files stats.json names as taken in
    bool m_saidHeld = false;
};

} // namespace corvane

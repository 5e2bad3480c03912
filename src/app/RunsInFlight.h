#pragma once

#include "model/StoreFile.h"
#include "store/RunRecord.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>

class QObject;

namespace corvane {

// The runs of the local projects that are under way, kept on disk while they run so that a
// start after a crash (or a kill) can give each the run record it never got: the file holds,
// for every run, the record it would get if the application ended at that moment, and it is
// rewritten whenever a run begins or ends and from time to time in between.
namespace RunsInFlight {

struct Run
{
    QUuid project;
    RunRecord record; // outcome failed, with `cutShortError`; `endedAt` is when it was written
};

// "runs-in-flight.json" in the data directory.
QString defaultPath();
// How often the file is written again while runs are under way, so that a run cut short ends
// near the moment the application did.
constexpr qint64 refreshMs = 60000;
// How soon after a run's tokens or cost grew the file is written again, so that a run cut short
// books about what it spent: at most one write per this while agents report usage.
constexpr qint64 spendSaveMs = 5000;
// The error of a run the end of the application cut short.
QString cutShortError();

// Whole and atomically; the error text when it could not be written.
std::optional<QString> save(const QString &path, const QList<Run> &runs);
// The runs of the file; none when it is missing. A file that cannot be read is set aside with a
// message on `log`; an entry that cannot be read is skipped.
QList<Run> load(const QString &path, const StoreLog &log);

// Writes the file on a thread of its own, as the runs change: each write is synced to the disk,
// which the GUI thread does not wait for. Writes keep their order; runs handed over while an
// earlier write waits replace those of that write. A file that failed to read at the start (for a
// passing reason) is not written over: each write reads it again first, and once it reads, the
// runs it names (a crashed instance's, never recorded) are handed to `recovered` and written
// beside this instance's until then, so that a crash in between does not lose them.
class Writer
{
public:
    using Save = std::function<std::optional<QString>(const QString &path, const QList<Run> &runs)>;
    // `said` (a log line) and `recovered` are called on `context`'s thread. `save` empty:
    // RunsInFlight::save.
    Writer(QString path, QObject *context, StoreLog said, Save save = {},
           std::function<void(const QList<Run> &)> recovered = {});
    // Writes what is still queued.
    ~Writer();
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    void save(QList<Run> runs);
    // Blocks until everything handed over so far is written.
    void waitUntilWritten();

private:
    struct Shared;
    std::unique_ptr<Shared> d;
};

} // namespace RunsInFlight
} // namespace corvane

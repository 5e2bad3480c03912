#include "app/RunsInFlight.h"

#include "git/DataDirectory.h"
#include "process/SerialQueue.h"

#include <QDateTime>
#include <QStringList>
#include <QMutex>
#include <QObject>

#include <algorithm>

namespace corvane::RunsInFlight {

namespace {

const StoreFileRead runsFile{QStringLiteral("runs-in-flight.json"), 16 * 1024 * 1024, true,
                             QStringLiteral("the record of the runs under way")};

// The runs of the file: none when it is missing or was set aside (said on `log`), and no list at
// all when it could not be read for a passing reason and stays as it is.
std::optional<QList<Run>> readRuns(const QString &path, const StoreLog &log, QString *heldBecause)
{
    const auto file = readStoreFile(path, runsFile);
    if (!file.ok() && file.error().missing())
        return QList<Run>{};
    if (!file.ok() && !file.error().fileAtFault()) {
        *heldBecause = file.error().message;
        return std::nullopt;
    }
    const std::optional<JSONValue> json = file.ok() ? JSONValue::parse(QByteArrayView(file->bytes)) : std::nullopt;
    if (!json || !json->isArray()) {
        log(QStringLiteral("action=runs_in_flight_load outcome=failed error=")
            + (file.ok() ? QStringLiteral("the runs-in-flight.json file does not hold a JSON array") : file.error().message));
        const auto aside = setStoreFileAside(path, QDateTime::currentDateTimeUtc());
        log(aside.ok() ? QStringLiteral("action=runs_in_flight_load outcome=backed_up reason=unreadable_file backup=") + *aside
                       : QStringLiteral("action=runs_in_flight_load outcome=failed reason=unreadable_file backup_failed=true error=")
                             + aside.error().message);
        return QList<Run>{};
    }
    QList<Run> runs;
    for (const JSONValue &entry : json->toArray()) {
        const QUuid project = QUuid::fromString(entry.lookup(QStringLiteral("project")).value_or(JSONValue()).toString());
        auto record = RunRecord::fromJson(entry.lookup(QStringLiteral("record")).value_or(JSONValue()), DateCoding::ISO8601);
        if (project.isNull() || !record.ok())
            continue;
        runs.append(Run{project, std::move(record).value()});
    }
    return runs;
}

} // namespace

QString defaultPath()
{
    return dataDirectory() + QStringLiteral("/runs-in-flight.json");
}

QString cutShortError()
{
    return QStringLiteral("interrupted: Plindor ended unexpectedly while the run was in progress");
}

std::optional<QString> save(const QString &path, const QList<Run> &runs)
{
    JSONValue::Array entries;
    entries.reserve(runs.size());
    for (const Run &run : runs)
        entries.append(JSONValue{{QStringLiteral("project"), run.project.toString(QUuid::WithoutBraces).toUpper()},
                                 {QStringLiteral("record"), run.record.toJson(DateCoding::ISO8601)}});
    const auto written = writeStoreFile(path, JSONValue(std::move(entries)).jsonData(), runsFile, StoreFileMode::Private);
    if (!written.ok())
        return written.error().message;
    return std::nullopt;
}

QList<Run> load(const QString &path, const StoreLog &log)
{
    removeStoreTemporaries(path, runsFile);
    QString heldBecause;
    if (std::optional<QList<Run>> runs = readRuns(path, log, &heldBecause))
        return *runs;
    // The runs it names may still be there to recover: the file stays, and no save writes over it
    // until it reads.
    log(QStringLiteral("action=runs_in_flight_load outcome=kept reason=read_failed error=") + heldBecause);
    return {};
}

struct Writer::Shared
{
    QString path;
    QObject *context = nullptr;
    StoreLog said;
    Save save;
    std::function<void(const QList<Run> &)> recovered;
    QMutex mutex;
    std::optional<QList<Run>> queued; // the runs of the next write, while one is queued
    // The runs of a file that read late, written too until they are recorded; shared with the
    // call that records them, which may come after the writer is gone.
    struct Carried
    {
        QMutex mutex;
        QList<Run> runs;
    };
    std::shared_ptr<Carried> carried = std::make_shared<Carried>();
    bool saidHeld = false; // on the queue's thread only
    SerialQueue queue; // last: it ends, writing what is queued, before the rest goes

    // On the context's thread, in the order they were called.
    void post(std::function<void()> call) const
    {
        if (context)
            QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
    }
    void say(const QString &line) const
    {
        post([said = said, line] {
            if (said)
                said(line);
        });
    }
    void write(QList<Run> runs);
};

void Writer::Shared::write(QList<Run> runs)
{
    if (storeFileHeld(path)) {
        QString heldBecause;
        QStringList lines;
        if (std::optional<QList<Run>> read = readRuns(path, [&](const QString &line) { lines << line; }, &heldBecause)) {
            saidHeld = false;
            for (const QString &line : std::as_const(lines))
                say(line);
            say(QStringLiteral("action=runs_in_flight_load outcome=merged runs=%1 detail=the runs-in-flight.json file "
                               "reads again; the runs it names are recorded as cut short")
                    .arg(read->size()));
            {
                QMutexLocker lock(&carried->mutex);
                carried->runs = *read;
            }
            // Recorded on the context's thread; from then on they are no longer carried.
            post([carried = carried, recovered = recovered, read = *read] {
                {
                    QMutexLocker lock(&carried->mutex);
                    carried->runs.clear();
                }
                if (recovered)
                    recovered(read);
            });
        }
    }
    {
        QMutexLocker lock(&carried->mutex);
        for (const Run &run : std::as_const(carried->runs)) {
            if (std::none_of(runs.cbegin(), runs.cend(), [&](const Run &ours) { return ours.record.id == run.record.id; }))
                runs.append(run);
        }
    }
    const std::optional<QString> error = save(path, runs);
    if (!error)
        return;
    if (!storeFileHeld(path))
        say(QStringLiteral("action=runs_in_flight_save outcome=failed reason=") + *error);
    else if (!std::exchange(saidHeld, true))
        say(QStringLiteral("action=runs_in_flight_save outcome=held reason=") + *error
            + QStringLiteral(" detail=a crash now would leave the runs under way unrecorded; the file is written once it reads"));
}

Writer::Writer(QString path, QObject *context, StoreLog said, Save save, std::function<void(const QList<Run> &)> recovered)
    : d(std::make_unique<Shared>())
{
    d->path = std::move(path);
    d->context = context;
    d->said = std::move(said);
    d->save = save ? std::move(save) : Save(&RunsInFlight::save);
    d->recovered = std::move(recovered);
}

Writer::~Writer()
{
    waitUntilWritten();
}

void Writer::save(QList<Run> runs)
{
    {
        QMutexLocker lock(&d->mutex);
        const bool writeQueued = d->queued.has_value();
        d->queued = std::move(runs);
        if (writeQueued)
            return;
    }
    // The owner outlives the queue (it waits for it as it ends), so the job may hold it plainly.
    d->queue.enqueue([shared = d.get()] {
        std::optional<QList<Run>> runs;
        {
            QMutexLocker lock(&shared->mutex);
            runs = std::exchange(shared->queued, std::nullopt);
        }
        if (runs)
            shared->write(std::move(*runs));
    });
}

void Writer::waitUntilWritten()
{
    d->queue.waitUntilDrained();
}

} // namespace corvane::RunsInFlight

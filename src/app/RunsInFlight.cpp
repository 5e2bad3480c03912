#include "app/RunsInFlight.h"

#include "git/DataDirectory.h"
#include "process/SerialQueue.h"

#include <QDateTime>
#include <QMutex>
#include <QObject>

namespace corvane::RunsInFlight {

namespace {

const StoreFileRead runsFile{QStringLiteral("runs-in-flight.json"), 16 * 1024 * 1024};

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
    const auto file = readStoreFile(path, runsFile);
    if (!file.ok() && file.error().missing())
        return {};
    if (!file.ok() && !file.error().fileAtFault()) {
        // The runs it names may still be there to recover: the file stays, and no save writes over it.
        log(QStringLiteral("action=runs_in_flight_load outcome=kept reason=read_failed error=") + file.error().message);
        return {};
    }
    const std::optional<JSONValue> json = file.ok() ? JSONValue::parse(QByteArrayView(file->bytes)) : std::nullopt;
    if (!json || !json->isArray()) {
        log(QStringLiteral("action=runs_in_flight_load outcome=failed error=")
            + (file.ok() ? QStringLiteral("the runs-in-flight.json file does not hold a JSON array") : file.error().message));
        const auto aside = setStoreFileAside(path, QDateTime::currentDateTimeUtc());
        log(aside.ok() ? QStringLiteral("action=runs_in_flight_load outcome=backed_up reason=unreadable_file backup=") + *aside
                       : QStringLiteral("action=runs_in_flight_load outcome=failed reason=unreadable_file backup_failed=true error=")
                             + aside.error().message);
        return {};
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

struct Writer::Shared
{
    QString path;
    QObject *context = nullptr;
    std::function<void(const QString &)> failed;
    Save save;
    QMutex mutex;
    std::optional<QList<Run>> queued; // the runs of the next write, while one is queued
    SerialQueue queue; // last: it ends, writing what is queued, before the rest goes
};

Writer::Writer(QString path, QObject *context, std::function<void(const QString &)> failed, Save save)
    : d(std::make_unique<Shared>())
{
    d->path = std::move(path);
    d->context = context;
    d->failed = std::move(failed);
    d->save = save ? std::move(save) : Save(&RunsInFlight::save);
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
        if (!runs)
            return;
        if (const auto error = shared->save(shared->path, *runs); error && shared->context)
            QMetaObject::invokeMethod(shared->context, [failed = shared->failed, error = *error] { failed(error); },
                                      Qt::QueuedConnection);
    });
}

void Writer::waitUntilWritten()
{
    d->queue.waitUntilDrained();
}

} // namespace corvane::RunsInFlight

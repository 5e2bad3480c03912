#pragma once

#include "model/JSONValue.h"
#include "platform/Result.h"
#include "signals/SignalEvent.h"
#include "tracker/TrackerError.h"
#include "workflow/SignalSettings.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <optional>

namespace corvane {

// One poll of a github_actions watch: the newest completed run of each workflow on the branch
// becomes a task when it failed, a recovery notice when it passed, and is marked seen either way.
// Keep the watcher alive until its calls have finished.
struct GitHubActionsWatcher
{
    struct Job
    {
        QString id;
        QString name;
        std::optional<QString> step; // the first failed step
        friend bool operator==(const Job &, const Job &) = default;
    };

    static constexpr int runsPerPage = 30;

    SignalSettings::Watch watch;
    QString repo; // owner/name
    QString token;
    QUrl apiURL;  // ends in "/"

    QMap<QString, QString> headers() const;
    QString branch() const;
    QCoro::Task<Result<QList<SignalEvent>, TrackerError>> poll(QSet<QString> seen, QStringList secrets) const;
    QCoro::Task<Result<QList<Job>, TrackerError>> failedJobs(QString runId) const;
    // The job when it failed or timed out and has an integer id.
    static std::optional<Job> failedJob(const JSONValue &job);
    // The last 60 lines of the job's log (of its last 64000 bytes), time stamps dropped.
    QCoro::Task<Result<QString, TrackerError>> logTail(QString jobId) const;
    static QString tailOfLog(const QByteArray &log);

private:
    QUrl endpoint(const QString &path) const;
    QCoro::Task<SignalEvent> failingRunEvent(JSONValue run, QString runId, QString path, QString name,
                                             QString conclusion, QString url, QStringList secrets) const;
};

} // namespace corvane

#pragma once

#include "model/JSONValue.h"
#include "platform/Result.h"
#include "signals/SignalEvent.h"
#include "tracker/TrackerError.h"
#include "workflow/SignalSettings.h"

#include <QSet>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

namespace corvane {

// One poll of a sentry watch: new issues that reached `minEvents` become tasks, at most three a
// poll. The very first poll of a watch only marks what is listed as seen, so a new watch
// reports errors that arise after it was set up, not the backlog. Keep the watcher alive until
// its calls have finished.
struct SentryWatcher
{
    SignalSettings::Watch watch;
    QString token;

    // The watch's `url`, else the public service.
    QUrl base() const;
    QCoro::Task<Result<QList<SignalEvent>, TrackerError>> poll(bool firstPoll, QSet<QString> seen, QStringList secrets) const;
    // The exception and innermost 12 frames of the issue's latest event; empty without one.
    QCoro::Task<Result<QString, TrackerError>> latestEventText(QString issueId) const;
    static QString eventText(const JSONValue &event);
    static QString frameLine(const JSONValue &frame);

    static constexpr int maxEventsPerPoll = 3;
    static constexpr int issuesPerPage = 25;

private:
    QMap<QString, QString> headers() const;
    QUrl endpoint(const QString &path) const;
};

} // namespace corvane

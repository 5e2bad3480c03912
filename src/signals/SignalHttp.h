#pragma once

#include "model/JSONValue.h"
#include "platform/Result.h"
#include "tracker/TrackerError.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

namespace corvane {

// Request headers in the order they came, names as sent.
using SignalHeaders = QList<QPair<QString, QString>>;

// One GET of a watcher on the shared tracker client (30 s time-out), with the given headers and
// the signals' own User-Agent. The body of a 2xx answer; otherwise trackerStatus
// "<host> HTTP <status>", trackerResponse "non-HTTP response", or the transfer's error.
QCoro::Task<Result<QByteArray, TrackerError>> fetchSignalData(QUrl url, QMap<QString, QString> headers);
// fetchSignalData, then the body as one JSON value; trackerResponse "invalid JSON from <host>".
QCoro::Task<Result<JSONValue, TrackerError>> fetchSignalJSON(QUrl url, QMap<QString, QString> headers);

// Whether a webhook body carries the HMAC-SHA256 of `secret`, in the first header present among
// x-hub-signature-256, x-signature-256 and sentry-hook-signature (names without regard to case;
// the value trimmed, lower-cased, "sha256=" optional). The comparison takes the same time
// wherever the texts differ. An empty secret never verifies.
bool verifySignalSignature(const QByteArray &body, const SignalHeaders &headers, const QString &secret);
// The lower-case hexadecimal HMAC-SHA256 of `body` keyed with the secret's UTF-8.
QString signalSignature(const QByteArray &body, const QString &secret);

} // namespace corvane

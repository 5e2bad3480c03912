#pragma once

#include "logging/LogLevel.h"
#include "signals/SignalHttp.h"
#include "signals/SignalStatus.h"
#include "store/SignalLedger.h"
#include "workflow/SignalSettings.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace corvane {

class Orchestrator;
struct ServiceConfig;

// How the rest of the application sees and steers a project's signals: status rows, "Run now",
// the relay keeper that lets webhooks in, and the webhooks' public addresses.
namespace SignalControl {

// One row per schedule, then per watch, from the ledger in force; a mirror's rows as its
// server sent them.
QList<SignalStatus> signalStatuses(const Orchestrator &orchestrator, const QDateTime &now);
SignalStatus scheduleStatus(const SignalSettings::Schedule &schedule, const SignalLedger &ledger, const QDateTime &now);
SignalStatus watchStatus(const SignalSettings::Watch &watch, const SignalLedger &ledger, const QDateTime &now);

// Nothing when the signal will run in the next pass, else a sentence for the user.
QCoro::Task<std::optional<QString>> runSignalNow(Orchestrator &orchestrator, QString name);

// Keeps the relay connected while the project can take signal webhooks, and lets it go
// otherwise. Every tick, before the signals pass.
QCoro::Task<> syncSignalWebhooks(Orchestrator &orchestrator, ServiceConfig config);
// "webhooks:" and the project's id as an upper-case UUID.
QString keeperKey(const Orchestrator &orchestrator);

// <bridge>/hooks/<hub id>/<project>/<signal>, the names encoded as path segments.
QString signalWebhookURL(const QString &bridgeURL, const QString &hubId, const QString &projectName, const QString &signalName);
QString percentEncodedPathSegment(const QString &text);

} // namespace SignalControl

// What the signals need of the Cloudflare relay hub, which installs it: keeping the relay
// connection to a project's bridge open for a keeper key. Without it nothing is kept.
struct SignalRelay
{
    using Log = std::function<void(LogLevel, const QString &)>;
    std::function<QCoro::Task<>(QString keeper, QString bridgeURL, QString bridgeToken, Log log)> keep;
    // This machine's relay hub id, which the webhook addresses carry (`signalWebhookURL`).
    std::function<QString()> hubID;

    static SignalRelay &shared();
};

// The application's handler of a webhook the relay hub received for a local project: looks the
// project up, asks the webhook gate, logs the outcome in the project's log and gives the
// answer for the sender. The hub calls `SignalWebhooks::handle`.
namespace SignalWebhooks {

struct Answer
{
    int status = 401;
    QByteArray body; // JSON
};

using Lookup = std::function<Orchestrator *(const QString &projectName)>;
// Installed at start-up with the application's local projects.
void install(Lookup lookup);
Answer handle(const QString &projectName, const QString &signal, const QByteArray &body, const SignalHeaders &headers);

// The largest webhook body judged. Only its signature is checked, so a larger one is refused
// before it is decoded rather than decoded on the main thread for nothing.
constexpr qsizetype maxBodyBytes = 4 * 1024 * 1024;
// A body as the relay carries it, in standard Base64 (empty when the request had none). Fails,
// with the reason for the log line, when the text is not Base64 (an empty body in its place
// would let a signature over nothing pass) or would decode to more than maxBodyBytes.
Result<QByteArray, QString> relayedBody(QStringView base64);

} // namespace SignalWebhooks

} // namespace corvane

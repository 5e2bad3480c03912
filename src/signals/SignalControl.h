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

// The application's handler of the webhooks the relay hub receives: the gate judges each one for
// the local project of its name, and its outcome goes into that project's log, or into the
// application's own when no local project has the name. The hub calls `SignalWebhooks::handle`.
namespace SignalWebhooks {

struct Answer
{
    int status = 401;
    QByteArray body; // JSON
};

using Handler = std::function<Answer(const QString &projectName, const QString &signal, const QByteArray &body,
                                     const SignalHeaders &headers)>;
// Installed by the application once it takes webhooks; replaces the one before.
void install(Handler handler);
// Through the installed handler; with none (the application is not taking them, or is gone) 503.
Answer handle(const QString &projectName, const QString &signal, const QByteArray &body, const SignalHeaders &headers);
// The answer when no application is there to judge a webhook.
Answer unavailable();

// What a handler does: the gate's judgement for `orchestrator` (none when no local project has
// the name) and its line, in the project's log, or through `appLog` when there is no project.
using AppLog = std::function<void(LogLevel, const QString &line)>;
Answer judge(Orchestrator *orchestrator, const QString &signal, const QByteArray &body, const SignalHeaders &headers,
             const AppLog &appLog);
// The line kept of a webhook: its words joined so that each value reads as one key=value field.
QString logLine(const QString &signal, const QString &outcome, const std::optional<QString> &reason);

// The largest webhook body judged. Only its signature is checked, so a larger one is refused
// before it is decoded rather than decoded on the main thread for nothing.
constexpr qsizetype maxBodyBytes = 4 * 1024 * 1024;
// A body as the relay carries it, in standard Base64 (empty when the request had none). Fails,
// with the reason for the log line, when the text is not Base64 (an empty body in its place
// would let a signature over nothing pass) or would decode to more than maxBodyBytes.
Result<QByteArray, QString> relayedBody(QStringView base64);

} // namespace SignalWebhooks

} // namespace corvane

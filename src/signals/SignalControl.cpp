/*
 * Builds the status rows of a project's signals, runs one on request, keeps or releases the relay
 * connection, and answers the webhooks that come in through it. Status rows join the configured
 * signals with the ledger, except for a remote project, whose rows and runs go through its server.
 * syncSignalWebhooks decides from the project's state whether the relay should be held under
 * keeperKey. A webhook enters by handle, which calls the one handler set through install; judge
 * passes it to the gate and logs the outcome. Until install has run, handle answers 503.
 */
#include "signals/SignalControl.h"

#include "orchestrator/Orchestrator.h"
#include "orchestrator/OrchestratorSubsystems.h"
#include "orchestrator/ProjectEnvironment.h"
#include "orchestrator/RemoteProjectLink.h"
#include "signals/CronNextFire.h"
#include "signals/SignalTasks.h"
#include "signals/SignalWebhookGate.h"
#include "workflow/ServiceConfig.h"

#include <QUrl>

namespace corvane {

SignalRelay &SignalRelay::shared()
{
    // Its functions start out empty, so syncSignalWebhooks tests keep before calling it.
    static SignalRelay relay;
    return relay;
}

namespace SignalControl {

namespace {

std::optional<QString> optionalValue(const QMap<QString, QString> &map, const QString &key)
{
    const auto found = map.constFind(key);
    return found == map.cend() ? std::nullopt : std::optional<QString>(*found);
}

} // namespace

SignalStatus scheduleStatus(const SignalSettings::Schedule &schedule, const SignalLedger &ledger, const QDateTime &now)
{
    SignalStatus status;
    status.name = schedule.name;
    status.kind = QStringLiteral("schedule");
    status.detail = schedule.cronText;
    const QTimeZone zone = signalTimeZone();
    // The next time is counted from the last firing rather than from now, so a firing that is
    // overdue can show as a time already past. Without a last firing, or when none follows it, the
    // count starts at now.
    if (const auto last = ledger.lastFired.constFind(schedule.name); last != ledger.lastFired.cend()) {
        status.last = *last;
        status.next = nextFireDate(schedule.cron, *last, zone);
    }
    if (!status.next)
        status.next = nextFireDate(schedule.cron, now, zone);
    // Open tasks of schedules are keyed by "schedule:" and the name, those of watches by the
    // watch's own name and a colon.
    if (const auto open = ledger.open.constFind(QStringLiteral("schedule:") + schedule.name); open != ledger.open.cend())
        status.openTask = open->identifier;
    status.error = optionalValue(ledger.errors, schedule.name);
    return status;
}

SignalStatus watchStatus(const SignalSettings::Watch &watch, const SignalLedger &ledger, const QDateTime &now)
{
    SignalStatus status;
    status.name = watch.name;
    status.kind = watch.kind == SignalSettings::WatchKind::sentry ? QStringLiteral("sentry") : QStringLiteral("github_actions");
    // The interval is in seconds: 300 gives "every 5 min" here and 300000 ms below. The cast drops
    // the fraction, so 90 reads as "every 1 min".
    status.detail = QStringLiteral("every ") + QString::number(qint64(watch.every / 60)) + QStringLiteral(" min");
    if (const auto last = ledger.lastPolled.constFind(watch.name); last != ledger.lastPolled.cend()) {
        status.last = *last;
        status.next = last->addMSecs(qint64(watch.every * 1000));
    } else {
        // A watch that was never polled is due at once.
        status.next = now;
    }
    // The colon ends the name, so the watch "ci" does not pick up a task whose key starts with
    // "ci-nightly:". The first match is shown even when several tasks of the watch are open.
    const QString prefix = watch.name + QLatin1Char(':');
    for (auto it = ledger.open.cbegin(); it != ledger.open.cend(); ++it) {
        if (it.key().startsWith(prefix)) {
            status.openTask = it->identifier;
            break;
        }
    }
    status.error = optionalValue(ledger.errors, watch.name);
    return status;
}

QList<SignalStatus> signalStatuses(const Orchestrator &orchestrator, const QDateTime &now)
{
    QList<SignalStatus> rows;
    if (orchestrator.remote) {
        for (const JSONValue &row : orchestrator.mirrorSignals()) {
            // A row from the server that cannot be read is dropped, and the others still show.
            if (auto status = SignalStatus::fromJson(row); status.ok())
                rows.append(std::move(status).value());
        }
        return rows;
    }
    const ServiceConfig *config = orchestrator.config();
    if (!config)
        return rows;
    for (const SignalSettings::Schedule &schedule : config->signals.schedules)
        rows.append(scheduleStatus(schedule, orchestrator.signalLedger(), now));
    for (const SignalSettings::Watch &watch : config->signals.watches)
        rows.append(watchStatus(watch, orchestrator.signalLedger(), now));
    return rows;
}

QCoro::Task<std::optional<QString>> runSignalNow(Orchestrator &orchestrator, QString name)
{
    // This copy of the shared pointer keeps the link alive while the call is suspended, even if
    // the orchestrator lets go of it meanwhile. The link's answer is returned unchanged, and the
    // local checks below are not made.
    if (const std::shared_ptr<RemoteProjectLink> link = orchestrator.remote) {
        RemoteProjectAction action = RemoteProjectAction::simple(RemoteProjectAction::Kind::runSignal);
        action.signal = name;
        auto forwarding = link->perform(action);
        co_return co_await forwarding;
    }
    const ServiceStatus &status = orchestrator.status();
    // A paused status passes here, so that the check on paused() below can give its own message.
    if (!status.is(ServiceStatus::Kind::running) && !status.is(ServiceStatus::Kind::paused))
        co_return QStringLiteral("Start the project first.");
    if (orchestrator.paused())
        co_return QStringLiteral("The project is paused.");
    if (SignalTasks::nudgeSignal(orchestrator, name))
        co_return std::nullopt;
    co_return QStringLiteral("No signal named ") + name + QLatin1Char('.');
}

QString keeperKey(const Orchestrator &orchestrator)
{
    return QStringLiteral("webhooks:") + orchestrator.project().id.toString(QUuid::WithoutBraces).toUpper();
}

QCoro::Task<> syncSignalWebhooks(Orchestrator &orchestrator, ServiceConfig config)
{
    // Keeping and releasing must use the same key, or the release would miss the connection that
    // was kept.
    const QString key = keeperKey(orchestrator);
    OrchestratorSubsystems &subsystems = orchestrator.subsystems();
    const ProjectEnvironment environment = orchestrator.projectEnvironment();
    const std::optional<QString> bridgeURL = environment.cloudflareBridgeURL;
    const std::optional<QString> bridgeToken = environment.cloudflareToken();
    // An installed cloudflareTargetError decides alone, and an empty result from it means the
    // target is ready. Without it, both a bridge URL that is not blank and a token are required.
    const bool targetReady = subsystems.cloudflareTargetError
                                 ? !subsystems.cloudflareTargetError(orchestrator, config)
                                 : bridgeURL && !bridgeURL->trimmed().isEmpty() && bridgeToken && !bridgeToken->isEmpty();
    // One missing condition is enough to let the relay go: a project that is paused, remote,
    // without signals or without a webhook secret does not keep it.
    const bool takesWebhooks = orchestrator.status().is(ServiceStatus::Kind::running) && !orchestrator.paused()
                               && !orchestrator.remote
                               && (!config.signals.schedules.isEmpty() || !config.signals.watches.isEmpty())
                               && config.signals.webhookSecret.has_value() && targetReady;
    const SignalRelay &relay = SignalRelay::shared();
    if (takesWebhooks && relay.keep) {
        // The relay may still log after the orchestrator is gone; the weak pointer then turns the
        // call into nothing.
        QPointer<Orchestrator> weak(&orchestrator);
        auto keeping = relay.keep(key, bridgeURL.value_or(QString()), bridgeToken.value_or(QString()),
                                  [weak](LogLevel level, const QString &message) {
                                      if (weak)
                                          weak->log(level, message);
                                  });
        co_await keeping;
        co_return;
    }
    // When webhooks are wanted but no relay is installed, nothing is kept and nothing is released.
    if (!takesWebhooks && subsystems.releaseRelayKeeper)
        subsystems.releaseRelayKeeper(key);
}

// A slash inside a name must be encoded, or it would split the segment in two: "a/b c" becomes
// "a%2Fb%20c".
QString percentEncodedPathSegment(const QString &text)
{
    // The characters a URL path allows, less "/", stay as they are.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!$&'()*+,;=:@")));
}

QString signalWebhookURL(const QString &bridgeURL, const QString &hubId, const QString &projectName, const QString &signalName)
{
    QString base = bridgeURL;
    // Removes every trailing slash, so that the join below puts exactly one before "hooks".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/hooks/") + hubId + QLatin1Char('/') + percentEncodedPathSegment(projectName)
           + QLatin1Char('/') + percentEncodedPathSegment(signalName);
}

} // namespace SignalControl

namespace SignalWebhooks {

namespace {

Handler &installedHandler()
{
    static Handler handler;
    return handler;
}

} // namespace

void install(Handler handler)
{
    // Installing an empty handler makes handle answer 503 again.
    installedHandler() = std::move(handler);
}

Answer unavailable()
{
    const JSONValue body{{QStringLiteral("error"), JSONValue{{QStringLiteral("code"), JSONValue("unavailable")},
                                                             {QStringLiteral("message"), JSONValue("shutting down")}}}};
    return Answer{503, body.jsonData()};
}

Answer handle(const QString &projectName, const QString &signal, const QByteArray &body, const SignalHeaders &headers)
{
    // Calling an empty std::function throws, so the handler is tested before it is used.
    const Handler &handler = installedHandler();
    return handler ? handler(projectName, signal, body, headers) : unavailable();
}

QString logLine(const QString &signal, const QString &outcome, const std::optional<QString> &reason)
{
    // A newline in the signal name becomes a visible mark, which keeps the entry on one line.
    // Spaces in the reason become underscores: "bad signature" is logged as reason=bad_signature.
    QString line = QStringLiteral("action=signal_webhook via=bridge outcome=") + outcome + QStringLiteral(" signal=")
                   + QString(signal).replace(QLatin1Char('\n'), QStringLiteral(" \u23CE "));
    if (reason)
        line += QStringLiteral(" reason=") + QString(*reason).replace(QLatin1Char(' '), QLatin1Char('_'));
    return line;
}

Answer judge(Orchestrator *orchestrator, const QString &signal, const QByteArray &body, const SignalHeaders &headers,
             const AppLog &appLog)
{
    // This comes first because the clock, the gate's judgement and the choice of log below all
    // depend on the pointer.
    if (orchestrator && orchestrator->remote)
        orchestrator = nullptr; // a server's project takes its webhooks on that server
    const QDateTime now = orchestrator ? orchestrator->now() : QDateTime::currentDateTimeUtc();
    const SignalWebhookGate::Outcome outcome = SignalWebhookGate::handle(orchestrator, signal, body, headers, now);
    // Only 202 is logged as information; every other status is a warning.
    const LogLevel level = outcome.status == 202 ? LogLevel::Info : LogLevel::Warning;
    const QString line = logLine(signal, outcome.outcome, outcome.reason);
    if (orchestrator)
        orchestrator->log(level, line);
    else if (appLog)
        appLog(level, line);
    return Answer{outcome.status, outcome.body.jsonData()};
}

// A body of exactly 4194304 bytes takes 5592408 characters, and 5592408 / 4 * 3 is 4194306, which
// equals maxBodyBytes + 2 and passes. That slack allows for padding, so the decoded size is
// checked again at the end.
Result<QByteArray, QString> relayedBody(QStringView base64)
{
    // Four characters carry three bytes; the length alone bounds what it decodes to.
    if (base64.size() / 4 * 3 > maxBodyBytes + 2)
        return QStringLiteral("body_too_large");
    // The result of toLatin1 is undefined for characters outside Latin-1, so such text is refused
    // before the conversion.
    for (const QChar c : base64) {
        if (c.unicode() > 0x7f)
            return QStringLiteral("body_not_base64");
    }
    // Without the abort option Qt skips invalid characters and would return bytes that differ from
    // what was sent.
    const auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return QStringLiteral("body_not_base64");
    if (decoded.decoded.size() > maxBodyBytes)
        return QStringLiteral("body_too_large");
    return decoded.decoded;
}

} // namespace SignalWebhooks

} // namespace corvane

/*
 * Decides whether a webhook request may trigger a signal and builds the HTTP answer. The checks
 * run in a fixed order: project and signal, secret, signature, then the rate limit, and only a
 * request that passes them all is recorded and handed to SignalTasks::nudgeSignal. The table of
 * accepted times is shared by all projects in the process.
 */
#include "signals/SignalWebhookGate.h"

#include "orchestrator/Orchestrator.h"
#include "signals/CronPreset.h"
#include "signals/SignalTasks.h"
#include "signals/SignalsPass.h"
#include "workflow/ServiceConfig.h"
#include "workflow/VariableReferences.h"

namespace corvane::SignalWebhookGate {

namespace {

Outcome denied(const QString &reason)
{
    const JSONValue body{{QStringLiteral("error"),
                          JSONValue{{QStringLiteral("code"), JSONValue("invalid_signature")},
                                    {QStringLiteral("message"), JSONValue("signature missing or invalid")}}}};
    return Outcome{401, body, QStringLiteral("denied"), reason};
}

} // namespace

QHash<QString, QDateTime> &lastAccepted()
{
    static QHash<QString, QDateTime> accepted;
    return accepted;
}

Outcome handle(Orchestrator *orchestrator, const QString &signal, const QByteArray &body,
               const SignalHeaders &headers, const QDateTime &now)
{
    const QString unknown = QStringLiteral("unknown project or signal");
    if (!orchestrator || !orchestrator->config())
        return denied(unknown);
    const SignalSettings &settings = orchestrator->config()->signals;
    if (!signalNames(settings).contains(signal))
        return denied(unknown);
    const auto secret = resolveSecretReference(settings.webhookSecret, SignalsPass::signalEnvironment(*orchestrator));
    // Measures the resolved secret, not the reference: a short $NAME is fine if its value has 16
    // characters.
    if (!secret || secret->size() < minimumSecretLength)
        return denied(QStringLiteral("signals.webhook_secret is not set (or shorter than 16 characters)"));
    if (!verifySignalSignature(body, headers, *secret))
        return denied(QStringLiteral("bad signature"));

    // Reached only with a valid signature, so unsigned requests can neither use up a signal's
    // window nor learn that it was just triggered.
    QHash<QString, QDateTime> &accepted = lastAccepted();
    const QString key = orchestrator->project().name + QLatin1Char('/') + signal;
    // After a request accepted at 0 s, one at 4 s gets 429 and does not extend the window, and one
    // at exactly 10 s passes.
    if (const auto last = accepted.constFind(key); last != accepted.cend() && last->msecsTo(now) < windowMs) {
        const JSONValue tooEarly{{QStringLiteral("error"),
                                  JSONValue{{QStringLiteral("code"), JSONValue("too_many_requests")},
                                            {QStringLiteral("message"), JSONValue("this signal was triggered moments ago")}}}};
        return Outcome{429, tooEarly, QStringLiteral("rate_limited"), std::nullopt};
    }
    if (accepted.size() > pruneAbove) {
        // Drops only entries whose window is over, which no longer block anything.
        for (auto it = accepted.begin(); it != accepted.end();) {
            if (it->msecsTo(now) >= windowMs)
                it = accepted.erase(it);
            else
                ++it;
        }
    }
    // Recorded before the nudge, so a request that a paused project ignores starts the window too.
    accepted.insert(key, now);
    const bool queued = SignalTasks::nudgeSignal(*orchestrator, signal);
    return Outcome{202, JSONValue{{QStringLiteral("queued"), JSONValue(queued)}},
                   queued ? QStringLiteral("completed") : QStringLiteral("ignored"), std::nullopt};
}

} // namespace corvane::SignalWebhookGate

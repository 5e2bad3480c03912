/*
 * Connects signal webhooks to the shared relay hub. Installing sets the hub's webhook handler,
 * which passes each call to SignalWebhooks, and gives SignalRelay its callbacks for holding a
 * bridge connection and reading the hub's id.
 */
#include "sandbox/cloudflare/CloudflareSignals.h"

#include "sandbox/cloudflare/CloudflareRelay.h"
#include "signals/SignalControl.h"

namespace corvane {

namespace {

CloudflareRelay::WebhookAnswer answerWebhook(const QString &project, const QString &signal, const QByteArray &body,
                                             const QMap<QString, QString> &headers)
{
    SignalHeaders pairs;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        pairs.append({it.key(), it.value()});
    const SignalWebhooks::Answer answer = SignalWebhooks::handle(project, signal, body, pairs);
    // An answer body that does not parse as JSON becomes a default JSONValue; the status is kept.
    return CloudflareRelay::WebhookAnswer{answer.status, JSONValue::parse(answer.body).value_or(JSONValue())};
}

// Parameters are taken by value because the coroutine can stay suspended in keep after its
// caller's strings are gone.
QCoro::Task<> keepForSignals(QString keeper, QString bridgeURL, QString bridgeToken, SignalRelay::Log log)
{
    const auto bridge = CloudflareBridge::fromSettings(bridgeURL, bridgeToken);
    if (!bridge) {
        if (log)
            log(LogLevel::Warning, QStringLiteral("action=cloudflare_relay outcome=failed reason=") + bridge.error().description());
        co_return;
    }
    auto keeping = CloudflareRelay::shared().keep(keeper, bridge.value(), log);
    co_await keeping;
}

} // namespace

void installCloudflareSignals()
{
    CloudflareRelay::shared().setWebhookHandler(answerWebhook);
    SignalRelay &relay = SignalRelay::shared();
    relay.keep = keepForSignals;
    // The id is looked up at each call, not fixed at installation.
    relay.hubID = [] { return CloudflareRelay::shared().hubID(); };
}

} // namespace corvane

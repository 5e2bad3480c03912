#pragma once

#include "model/JSONValue.h"
#include "signals/SignalHttp.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

#include <optional>

namespace corvane {

class Orchestrator;

// Whether a webhook may start a project's signal: the project and signal exist, the project's
// webhook secret has 16 characters or more, the body is signed with it, and the same signal was
// not accepted less than 10 seconds earlier. An accepted request only nudges the signal.
// Every denial answers the same body, so a sender cannot tell a missing project from a bad
// signature; only the reason (for the log line) tells them apart.
namespace SignalWebhookGate {

struct Outcome
{
    int status = 401;
    JSONValue body;
    QString outcome; // "denied", "rate_limited", "completed" or "ignored"
    std::optional<QString> reason;

    friend bool operator==(const Outcome &, const Outcome &) = default;
};

constexpr int minimumSecretLength = 16;
constexpr qint64 windowMs = 10000;
constexpr int pruneAbove = 1000;

// `orchestrator` is the local project named by the request, or null when there is none.
Outcome handle(Orchestrator *orchestrator, const QString &signal, const QByteArray &body,
               const SignalHeaders &headers, const QDateTime &now);

// "<project>/<signal>" to when the gate last accepted it; process-wide, never stored.
QHash<QString, QDateTime> &lastAccepted();

} // namespace SignalWebhookGate

} // namespace corvane

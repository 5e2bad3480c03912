#pragma once

#include "logging/LogLevel.h"
#include "model/JSONValue.h"
#include "platform/Result.h"
#include "sandbox/cloudflare/CloudflareBridge.h"
#include "sandbox/cloudflare/RelayRoute.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QWebSocketProtocol>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QWebSocket;

namespace corvane {

class Clock;
struct RelayFrameHead;

// The one connection from this machine to the user's bridge. Sandboxes reach the model API
// and their run's tool server through it (request frames), and signed webhooks arrive on it
// (webhook frames). It stays open while a route or a keeper needs it. Main thread only.
class CloudflareRelay final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
    Q_PROPERTY(int activeRoutes READ activeRoutes NOTIFY activeRoutesChanged)
    Q_PROPERTY(int relayedRequests READ relayedRequests NOTIFY relayedRequestsChanged)

public:
    using LogCallback = std::function<void(LogLevel, const QString &)>;
    struct WebhookAnswer
    {
        int status = 401;
        JSONValue response;
    };
    // Judges one webhook: project, signal, raw body, headers by lower-cased name.
    using WebhookHandler =
        std::function<WebhookAnswer(const QString &, const QString &, const QByteArray &, const QMap<QString, QString> &)>;

    static constexpr qint64 maxMessageBytes = 64 * 1024 * 1024;

    // The hub of this process, with its id kept in the data directory's "relay-hub-id".
    static CloudflareRelay &shared();
    // A hub of its own, for tests: its id file in `dataDirectory`, its time from `clock`.
    explicit CloudflareRelay(const QString &dataDirectory, Clock *clock = nullptr, QObject *parent = nullptr);
    ~CloudflareRelay() override;

    QString hubID() const { return m_hubID; }
    bool connected() const { return m_socket != nullptr; }
    int activeRoutes() const { return int(m_routes.size()); }
    int relayedRequests() const { return m_relayedRequests; }
    std::optional<RelayRoute> route(const QString &sandbox) const;

    // Serves the sandbox with `route` and connects; gives the owner token that unregisters it.
    QCoro::Task<Result<QUuid, CloudflareError>> registerRoute(QString sandbox, RelayRoute route, CloudflareBridge bridge,
                                                              LogCallback log);
    // Stops serving the sandbox when `owner` is still its latest owner (or not given).
    void unregisterRoute(const QString &sandbox, std::optional<QUuid> owner);
    // Keeps the socket open under `key` while no route needs it; failures are logged.
    QCoro::Task<> keep(QString key, CloudflareBridge bridge, LogCallback log);
    void release(const QString &key);
    bool isKept(const QString &key) const { return m_keepers.contains(key); }
    // Opens the socket unless it is open or no bridge is known. A caller that finds an attempt
    // in flight waits for it and shares its outcome; when the bridge changed meanwhile, the
    // new bridge is tried.
    QCoro::Task<Result<void, CloudflareError>> ensureConnected();

    void setWebhookHandler(WebhookHandler handler) { m_webhookHandler = std::move(handler); }

    // The wait before the given reconnect attempt after a drop (0 is the first).
    static qint64 reconnectDelayMs(int attempt);
    // The socket address of a bridge for a hub id.
    static QUrl relayURL(const CloudflareBridge &bridge, const QString &hubID);

Q_SIGNALS:
    void connectedChanged();
    void activeRoutesChanged();
    void relayedRequestsChanged();
    // A connection attempt ended, opened or not.
    void connectionAttemptEnded();

private:
    QCoro::Task<Result<void, CloudflareError>> connectOnce();
    void setSocket(QWebSocket *socket);
    void closeSocket(QWebSocketProtocol::CloseCode code);
    void closeWhenUnneeded();
    void adoptBridge(const CloudflareBridge &bridge);
    void setRoutesCount();
    void handleMessage(QWebSocket *socket, const QString &text);
    void handleDrop(QWebSocket *socket, const QString &reason);
    void scheduleReconnect();
    void handleRequest(const JSONValue &frame, QPointer<QWebSocket> socket);
    void handleWebhook(const JSONValue &frame, QPointer<QWebSocket> socket);
    // A frame too large to decode that names itself a webhook is answered (when it has an id)
    // and dropped; true when that happened.
    bool refusedAsWebhook(const RelayFrameHead &head, QWebSocket *socket);
    static WebhookAnswer unsignedWebhookAnswer();
    void sendWebhookAnswer(const QString &id, const WebhookAnswer &answer, QPointer<QWebSocket> socket);
    void logLine(LogLevel level, const QString &message) const;

    QString m_hubID;
    Clock *m_clock;
    QMap<QString, RelayRoute> m_routes;
    QMap<QString, QUuid> m_owners;
    QSet<QString> m_keepers;
    std::optional<CloudflareBridge> m_bridge;
    QWebSocket *m_socket = nullptr;
    bool m_connecting = false;
    // The bridge and error of the latest attempt that failed, until one succeeds.
    std::optional<std::pair<CloudflareBridge, CloudflareError>> m_lastAttempt;
    int m_relayedRequests = 0;
    int m_reconnectAttempt = 0;
    bool m_reconnectPending = false;
    LogCallback m_log;
    WebhookHandler m_webhookHandler;
};

// The frames the relay sends to the bridge.
JSONValue relayHeadFrame(const QString &id, int status, const QList<QPair<QString, QString>> &headers);
JSONValue relayBodyFrame(const QString &id, const QByteArray &data);
JSONValue relayEndFrame(const QString &id);
JSONValue relayErrorFrame(const QString &id, const QString &message);

// A frame member as text (a scalar's text form); empty when absent, an array, an object or null.
QString relayFrameText(const JSONValue &frame, const QString &key);

// A frame's header pairs as (name, value) texts; unusable pairs are skipped.
QList<QPair<QString, QString>> relayHeaderPairs(const std::optional<JSONValue> &headers);

// Whether a percent-encoded path holds a dot segment or an encoded slash or backslash, in any
// depth of percent-encoding; such a path must never be joined to an upstream base.
bool isUnsafeRelayPath(const QString &encodedPath);

} // namespace corvane

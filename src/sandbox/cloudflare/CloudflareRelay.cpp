#include "sandbox/cloudflare/CloudflareRelay.h"

#include "git/DataDirectory.h"
#include "platform/Clock.h"
#include "signals/SignalControl.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QUrlQuery>
#include <QWebSocket>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorowebsocket.h>

#include <chrono>

namespace corvane {

namespace {

constexpr qint64 connectTimeoutMs = 30 * 1000;

QString settleHubID(const QString &dataDirectory)
{
    const QString path = QDir(dataDirectory).filePath(QStringLiteral("relay-hub-id"));
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QString stored = QString::fromUtf8(file.read(1024)).trimmed();
        if (stored.size() == 12)
            return stored;
    }
    const QString fresh = QStringLiteral("h") + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().remove(u'-').left(11);
    QDir().mkpath(dataDirectory);
    QSaveFile out(path);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(fresh.toUtf8());
        out.commit();
    }
    return fresh;
}

// The text of an exchange id: a string, or a number's or boolean's text form.
std::optional<QString> exchangeID(const JSONValue &frame)
{
    const std::optional<JSONValue> id = frame.lookup(QStringLiteral("id"));
    if (!id || !(id->isString() || id->isInt() || id->isDouble() || id->isBool()))
        return std::nullopt;
    return id->stringValue();
}

} // namespace

QString relayFrameText(const JSONValue &frame, const QString &key)
{
    const std::optional<JSONValue> member = frame.lookup(key);
    if (!member || member->isArray() || member->isObject() || member->isNull())
        return {};
    return member->stringValue().value_or(QString());
}

JSONValue relayHeadFrame(const QString &id, int status, const QList<QPair<QString, QString>> &headers)
{
    JSONValue::Array pairs;
    for (const auto &[name, value] : headers)
        pairs.append(JSONValue::array({name, value}));
    return JSONValue{{QStringLiteral("type"), QStringLiteral("head")},
                     {QStringLiteral("id"), id},
                     {QStringLiteral("status"), status},
                     {QStringLiteral("headers"), JSONValue(pairs)}};
}

JSONValue relayBodyFrame(const QString &id, const QByteArray &data)
{
    return JSONValue{{QStringLiteral("type"), QStringLiteral("body")},
                     {QStringLiteral("id"), id},
                     {QStringLiteral("data"), QString::fromLatin1(data.toBase64())}};
}

JSONValue relayEndFrame(const QString &id)
{
    return JSONValue{{QStringLiteral("type"), QStringLiteral("end")}, {QStringLiteral("id"), id}};
}

JSONValue relayErrorFrame(const QString &id, const QString &message)
{
    return JSONValue{{QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("id"), id}, {QStringLiteral("message"), message}};
}

QList<QPair<QString, QString>> relayHeaderPairs(const std::optional<JSONValue> &headers)
{
    QList<QPair<QString, QString>> pairs;
    if (!headers || !headers->isArray())
        return pairs;
    auto scalar = [](const JSONValue &value) -> std::optional<QString> {
        if (value.isArray() || value.isObject() || value.isNull())
            return std::nullopt;
        return value.stringValue();
    };
    for (const JSONValue &pair : headers->toArray()) {
        if (!pair.isArray() || pair.toArray().isEmpty())
            continue;
        const std::optional<QString> name = scalar(pair.toArray().first());
        const std::optional<QString> value = scalar(pair.toArray().last());
        if (name && value)
            pairs.append({*name, *value});
    }
    return pairs;
}

CloudflareRelay &CloudflareRelay::shared()
{
    static CloudflareRelay *relay = new CloudflareRelay(dataDirectory());
    return *relay;
}

CloudflareRelay::CloudflareRelay(const QString &dataDirectory, Clock *clock, QObject *parent)
    : QObject(parent), m_hubID(settleHubID(dataDirectory)), m_clock(clock ? clock : &Clock::system())
{
}

CloudflareRelay::~CloudflareRelay() = default;

std::optional<RelayRoute> CloudflareRelay::route(const QString &sandbox) const
{
    const auto it = m_routes.constFind(sandbox);
    if (it == m_routes.constEnd())
        return std::nullopt;
    return *it;
}

qint64 CloudflareRelay::reconnectDelayMs(int attempt)
{
    // 2 s after the drop, then twice as long each time, at most a minute apart.
    return std::min<qint64>(2000LL << std::min(attempt, 5), 60000);
}

QUrl CloudflareRelay::relayURL(const CloudflareBridge &bridge, const QString &hubID)
{
    QUrl url = bridge.socketURL(QStringLiteral("v1/relay"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("hub"), hubID);
    url.setQuery(query);
    return url;
}

void CloudflareRelay::logLine(LogLevel level, const QString &message) const
{
    if (m_log)
        m_log(level, message);
}

void CloudflareRelay::setRoutesCount()
{
    Q_EMIT activeRoutesChanged();
}

void CloudflareRelay::setSocket(QWebSocket *socket)
{
    const bool was = m_socket != nullptr;
    m_socket = socket;
    if (was != (socket != nullptr))
        Q_EMIT connectedChanged();
}

void CloudflareRelay::closeSocket(QWebSocketProtocol::CloseCode code)
{
    if (!m_socket)
        return;
    QWebSocket *socket = m_socket;
    setSocket(nullptr);
    socket->disconnect(this);
    socket->close(code);
    socket->deleteLater();
}

void CloudflareRelay::closeWhenUnneeded()
{
    if (m_routes.isEmpty() && m_keepers.isEmpty())
        closeSocket(QWebSocketProtocol::CloseCodeNormal);
}

void CloudflareRelay::adoptBridge(const CloudflareBridge &bridge)
{
    if (m_bridge && *m_bridge == bridge)
        return;
    m_bridge = bridge;
    closeSocket(QWebSocketProtocol::CloseCodeGoingAway);
}

QCoro::Task<Result<QUuid, CloudflareError>> CloudflareRelay::registerRoute(QString sandbox, RelayRoute route,
                                                                           CloudflareBridge bridge, LogCallback log)
{
    const QUuid owner = QUuid::createUuid();
    const bool changed = !m_routes.contains(sandbox);
    m_routes.insert(sandbox, route);
    if (changed)
        setRoutesCount();
    m_owners.insert(sandbox, owner);
    m_log = std::move(log);
    adoptBridge(bridge);
    QPointer<CloudflareRelay> self(this);
    auto connecting = ensureConnected();
    const Result<void, CloudflareError> connected = co_await connecting;
    if (!self)
        co_return CloudflareError::transport(QStringLiteral("relay: the hub is gone"));
    if (!connected) {
        // A route nobody will use must not keep the hub trying to connect.
        unregisterRoute(sandbox, owner);
        co_return connected.error();
    }
    co_return owner;
}

void CloudflareRelay::unregisterRoute(const QString &sandbox, std::optional<QUuid> owner)
{
    if (owner && m_owners.value(sandbox) != *owner)
        return;
    if (m_routes.remove(sandbox))
        setRoutesCount();
    m_owners.remove(sandbox);
    closeWhenUnneeded();
}

QCoro::Task<> CloudflareRelay::keep(QString key, CloudflareBridge bridge, LogCallback log)
{
    m_keepers.insert(key);
    if (!m_log)
        m_log = log;
    adoptBridge(bridge);
    auto connecting = ensureConnected();
    const Result<void, CloudflareError> connected = co_await connecting;
    if (!connected && log)
        log(LogLevel::Warning, QStringLiteral("action=cloudflare_relay outcome=failed reason=") + connected.error().description());
}

void CloudflareRelay::release(const QString &key)
{
    if (!m_keepers.remove(key))
        return;
    closeWhenUnneeded();
}

QCoro::Task<Result<void, CloudflareError>> CloudflareRelay::ensureConnected()
{
    QPointer<CloudflareRelay> self(this);
    const auto gone = [] { return CloudflareError::transport(QStringLiteral("relay: the hub is gone")); };
    // Until the socket is open for the bridge known at the end, or an attempt for that bridge failed.
    while (!m_socket && m_bridge) {
        if (m_connecting) {
            // One attempt at a time; its outcome is this caller's too.
            co_await qCoro(this, &CloudflareRelay::connectionAttemptEnded);
            if (!self)
                co_return gone();
            if (!m_socket && m_lastAttempt && m_bridge && m_lastAttempt->first == *m_bridge)
                co_return m_lastAttempt->second;
            continue;
        }
        auto attempting = connectOnce();
        const Result<void, CloudflareError> attempt = co_await attempting;
        if (!self)
            co_return gone();
        if (!attempt && m_lastAttempt && m_bridge && m_lastAttempt->first == *m_bridge)
            co_return attempt;
    }
    co_return {};
}

QCoro::Task<Result<void, CloudflareError>> CloudflareRelay::connectOnce()
{
    m_connecting = true;
    const CloudflareBridge bridge = *m_bridge;
    QPointer<CloudflareRelay> self(this);
    QNetworkRequest request(relayURL(bridge, m_hubID));
    request.setTransferTimeout(int(connectTimeoutMs));
    request.setRawHeader("Authorization", "Bearer " + bridge.token.toUtf8());
    QPointer<QWebSocket> socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setMaxAllowedIncomingMessageSize(maxMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(maxMessageBytes);
    const std::chrono::milliseconds timeout(connectTimeoutMs);
    bool opened = co_await qCoro(socket.data()).open(request, timeout);
    std::optional<std::chrono::milliseconds> pong;
    if (opened && socket && self)
        pong = co_await qCoro(socket.data()).ping(QByteArray(), timeout);
    if (!self)
        co_return CloudflareError::transport(QStringLiteral("relay: the hub is gone"));
    m_connecting = false;
    if (!socket || !pong) {
        const QString reason = !socket ? QStringLiteral("socket closed")
            : socket->errorString().isEmpty() ? QStringLiteral("no answer from the bridge")
                                              : socket->errorString();
        if (socket) {
            socket->abort();
            socket->deleteLater();
        }
        const CloudflareError error = CloudflareError::transport(QStringLiteral("relay: ") + reason);
        m_lastAttempt = std::make_pair(bridge, error);
        Q_EMIT connectionAttemptEnded();
        co_return error;
    }
    m_lastAttempt.reset();
    // A socket to a bridge given up while it was opening serves nobody; the caller tries the new one.
    if (m_socket || !m_bridge || !(*m_bridge == bridge)) {
        socket->close(QWebSocketProtocol::CloseCodeGoingAway);
        socket->deleteLater();
        Q_EMIT connectionAttemptEnded();
        co_return {};
    }
    setSocket(socket);
    m_reconnectAttempt = 0;
    logLine(LogLevel::Info, QStringLiteral("action=cloudflare_relay outcome=connected hub=") + m_hubID);
    QWebSocket *raw = socket.data();
    connect(raw, &QWebSocket::textMessageReceived, this, [this, raw](const QString &text) { handleMessage(raw, text); });
    connect(raw, &QWebSocket::binaryMessageReceived, this,
            [this, raw](const QByteArray &data) { handleMessage(raw, QString::fromUtf8(data)); });
    connect(raw, &QWebSocket::disconnected, this, [this, raw] {
        handleDrop(raw, raw->closeReason().isEmpty() ? raw->errorString() : raw->closeReason());
    });
    Q_EMIT connectionAttemptEnded();
    co_return {};
}

void CloudflareRelay::handleDrop(QWebSocket *socket, const QString &reason)
{
    if (socket != m_socket)
        return;
    setSocket(nullptr);
    socket->disconnect(this);
    socket->deleteLater();
    logLine(LogLevel::Warning, QStringLiteral("action=cloudflare_relay outcome=disconnected reason=")
                                   + (reason.isEmpty() ? QStringLiteral("connection closed") : reason));
    m_reconnectAttempt = 0;
    scheduleReconnect();
}

void CloudflareRelay::scheduleReconnect()
{
    // Keeps trying, further apart each time, for as long as a route or a keeper needs the socket.
    if (m_reconnectPending || (m_routes.isEmpty() && m_keepers.isEmpty()))
        return;
    m_reconnectPending = true;
    m_clock->schedule(reconnectDelayMs(m_reconnectAttempt), this, [this] {
        m_reconnectPending = false;
        if (m_socket || (m_routes.isEmpty() && m_keepers.isEmpty()))
            return;
        QPointer<CloudflareRelay> self(this);
        [](QPointer<CloudflareRelay> self) -> QCoro::Task<> {
            auto connecting = self->ensureConnected();
            const Result<void, CloudflareError> connected = co_await connecting;
            if (self && !connected) {
                ++self->m_reconnectAttempt;
                self->scheduleReconnect();
            }
        }(self);
    });
}

void CloudflareRelay::handleMessage(QWebSocket *socket, const QString &text)
{
    if (socket != m_socket)
        return;
    const std::optional<JSONValue> frame = JSONValue::parse(QStringView(text));
    if (!frame || !frame->isObject())
        return;
    const QString type = relayFrameText(*frame, QStringLiteral("type"));
    if (type == QLatin1String("request"))
        handleRequest(*frame, socket);
    else if (type == QLatin1String("webhook"))
        handleWebhook(*frame, socket);
}

void CloudflareRelay::handleWebhook(const JSONValue &frame, QPointer<QWebSocket> socket)
{
    const std::optional<QString> id = exchangeID(frame);
    if (!id)
        return;
    QMap<QString, QString> headers;
    for (const auto &[name, value] : relayHeaderPairs(frame.lookup(QStringLiteral("headers"))))
        headers.insert(name.toLower(), value);
    // A body that is not Base64, or too large, is refused like a bad signature before any
    // handler sees it.
    const auto body = SignalWebhooks::relayedBody(relayFrameText(frame, QStringLiteral("body")));
    WebhookAnswer answer{401, JSONValue{{QStringLiteral("error"),
                                         JSONValue{{QStringLiteral("code"), QStringLiteral("invalid_signature")},
                                                   {QStringLiteral("message"), QStringLiteral("signature missing or invalid")}}}}};
    if (!body.ok())
        qInfo("action=signal_webhook via=bridge outcome=denied reason=%s", qPrintable(body.error()));
    else if (m_webhookHandler)
        answer = m_webhookHandler(relayFrameText(frame, QStringLiteral("project")), relayFrameText(frame, QStringLiteral("signal")),
                                  *body, headers);
    if (!socket)
        return;
    socket->sendTextMessage(relayHeadFrame(*id, answer.status, {{QStringLiteral("content-type"), QStringLiteral("application/json")}}).jsonText());
    socket->sendTextMessage(relayBodyFrame(*id, answer.response.jsonData()).jsonText());
    socket->sendTextMessage(relayEndFrame(*id).jsonText());
}

} // namespace corvane

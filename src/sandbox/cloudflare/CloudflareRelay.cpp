/*
 * Holds one WebSocket to the user's bridge and shares it between routed sandboxes and keepers.
 * registerRoute and keep record who needs the socket, adopt the bridge and wait on
 * ensureConnected, which runs connectOnce one attempt at a time; handleDrop and scheduleReconnect
 * bring a lost socket back while someone still needs it. Arriving frames pass a size check, where
 * FrameScanner can get an outsized webhook refused undecoded, and handleMessage then passes them
 * on by type. A wait may end with the hub deleted or the bridge replaced, so members are touched
 * only after a fresh check.
 */
#include "sandbox/cloudflare/CloudflareRelay.h"

#include "git/DataDirectory.h"
#include "model/StoreFile.h"
#include "platform/Clock.h"
#include "platform/NextSignal.h"
#include "signals/SignalControl.h"

#include <QDateTime>
#include <QDir>
#include <QUrlQuery>
#include <QWebSocket>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorowebsocket.h>

#include <chrono>
#include <string_view>

namespace corvane {

// The top-level "type" and "id" of a relay frame, read from its text without decoding the rest:
// every other value is stepped over, not copied, so that a frame far too large to be a webhook
// is known as one before it is decoded whole. What was found before the text breaks off counts.
struct RelayFrameHead
{
    // Stays empty when the value is no string, so such a frame is never refused as a webhook on
    // its head alone.
    std::optional<QString> type;
    std::optional<QString> id; // in its text form, as exchangeID gives it
};

namespace {

// Applies to the opening and to the ping after it separately, so one attempt can last about 60 s.
constexpr qint64 connectTimeoutMs = 30 * 1000;

// Gives "h" and the first 11 hex digits of a random UUID. settleHubID accepts a stored id only at
// that length of 12, so the two must change together.
QString freshHubID()
{
    return QStringLiteral("h") + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().remove(u'-').left(11);
}

// Uses the stored id when it has 12 characters, otherwise a fresh one that is written back. A
// missing file and an id of the wrong length both fall through to the write at the end.
QString settleHubID(const QString &dataDirectory)
{
    const QString path = QDir(dataDirectory).filePath(QStringLiteral("relay-hub-id"));
    const StoreFileRead hubFile{QStringLiteral("relay-hub-id"), 1024, true, QStringLiteral("the relay's hub id")};
    removeStoreTemporaries(path, hubFile);
    const auto stored = readStoreFile(path, hubFile);
    if (stored.ok()) {
        // Trimmed, so that a line break at the end of the file does not make a good id 13
        // characters long.
        const QString id = QString::fromUtf8(stored->bytes).trimmed();
        if (id.size() == 12)
            return id;
    } else if (!stored.error().missing() && !stored.error().fileAtFault()) {
        // The id may be fine: it stays for the next run, and this one makes do with a fresh one.
        qWarning("action=cloudflare_relay outcome=hub_id_unreadable error=%s kept=true", qUtf8Printable(stored.error().message));
        return freshHubID();
    } else if (!stored.error().missing()) {
        // Set aside, or no id would last beyond this run.
        const auto aside = setStoreFileAside(path, QDateTime::currentDateTimeUtc());
        qWarning("action=cloudflare_relay outcome=hub_id_unreadable error=%s backup=%s", qUtf8Printable(stored.error().message),
                 qUtf8Printable(aside.ok() ? *aside : QStringLiteral("none: ") + aside.error().message));
    }
    const QString fresh = freshHubID();
    // A failure here shows up as the failed write below.
    QDir().mkpath(dataDirectory);
    // Without it this id lasts for this run only; the next one makes another.
    if (const auto written = writeStoreFile(path, fresh.toUtf8(), hubFile); !written.ok())
        qWarning("action=cloudflare_relay outcome=hub_id_not_saved reason=%s", qUtf8Printable(written.error().message));
    return fresh;
}

// The text of an exchange id: a string, or a number's or boolean's text form.
std::optional<QString> exchangeID(const JSONValue &frame)
{
    const std::optional<JSONValue> id = frame.lookup(QStringLiteral("id"));
    // Null, arrays and objects are no id. Replies carry the id as a string, so a webhook with id 7
    // is answered under "7".
    if (!id || !(id->isString() || id->isInt() || id->isDouble() || id->isBool()))
        return std::nullopt;
    return id->stringValue();
}

// Reads the head of a frame without decoding the rest of it.
template<typename View>
class FrameScanner
{
public:
    // Holds only a view, so the text must outlive the scanner. Text frames are scanned as
    // QStringView and binary ones as QByteArrayView, which spares converting a huge frame just to
    // read its head.
    explicit FrameScanner(View text) : m_text(text) {}

    // Walks the top-level members in order and stops once both are found. In
    // {"type":"webhook","id":7,"body":"..."} the body is never visited; were it first, it would be
    // stepped over.
    RelayFrameHead head()
    {
        RelayFrameHead found;
        skipSpace();
        if (!at('{'))
            return found;
        ++m_at;
        for (;;) {
            skipSpace();
            if (!at('"'))
                return found;
            const qsizetype keyStart = m_at + 1;
            if (!skipString())
                return found;
            // The text between the quotes: in {"id":7 the key starts at 2 and skipString stops at
            // 5, so its length is 5 - 1 - 2 = 2.
            const View key = m_text.sliced(keyStart, m_at - 1 - keyStart);
            skipSpace();
            if (!at(':'))
                return found;
            ++m_at;
            skipSpace();
            const qsizetype valueStart = m_at;
            if (!skipValue())
                return found;
            const View value = m_text.sliced(valueStart, m_at - valueStart);
            if (is(key, "type") || is(key, "id")) {
                // Empty when the value is too long or does not parse; the walk goes on, and a
                // later member of the same name can still fill the gap.
                const std::optional<JSONValue> scalar = smallScalar(value);
                if (is(key, "type") && scalar && scalar->isString())
                    found.type = scalar->toString();
                else if (is(key, "id") && scalar && (scalar->isString() || scalar->isInt() || scalar->isDouble() || scalar->isBool()))
                    found.id = scalar->stringValue();
            }
            if (found.type && found.id)
                return found;
            skipSpace();
            if (!at(','))
                return found;
            ++m_at;
        }
    }

private:
    static char16_t code(QChar c) { return c.unicode(); }
    // Goes through uchar, or a byte from 0x80 up would become a wrong code where char is signed.
    // All bytes of a multi-byte UTF-8 character lie in that range, so none passes for a quote or
    // bracket.
    static char16_t code(char c) { return char16_t(uchar(c)); }
    bool at(char c) const { return m_at < m_text.size() && code(m_text[m_at]) == char16_t(c); }
    // A key written out plainly; one with escapes is no name this reads.
    static bool is(View key, std::string_view name)
    {
        if (key.size() != qsizetype(name.size()))
            return false;
        for (qsizetype i = 0; i < key.size(); ++i) {
            if (code(key[i]) != char16_t(name[size_t(i)]))
                return false;
        }
        return true;
    }

    void skipSpace()
    {
        while (m_at < m_text.size()) {
            const char16_t c = code(m_text[m_at]);
            if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r')
                return;
            ++m_at;
        }
    }

    // From an opening quote to past its closing one; false when the text ends first.
    bool skipString()
    {
        for (++m_at; m_at < m_text.size(); ++m_at) {
            const char16_t c = code(m_text[m_at]);
            // The escaped character is skipped along with its backslash, so in "a\"b" the middle
            // quote does not end the string. Text ending on a backslash leaves m_at beyond the
            // size, which the bounds tests allow for.
            if (c == u'\\')
                ++m_at;
            else if (c == u'"') {
                ++m_at;
                return true;
            }
        }
        return false;
    }

    bool skipValue()
    {
        if (at('"'))
            return skipString();
        if (at('{') || at('[')) {
            // Braces and brackets share one depth and are not matched by kind. That is enough to
            // find the end, and a frame that is kept gets parsed in full by handleMessage.
            int depth = 0;
            while (m_at < m_text.size()) {
                const char16_t c = code(m_text[m_at]);
                // Brackets inside a string must not count: in ["]"] only the last one closes the
                // array.
                if (c == u'"') {
                    if (!skipString())
                        return false;
                    continue;
                }
                if (c == u'{' || c == u'[')
                    ++depth;
                else if ((c == u'}' || c == u']') && --depth == 0) {
                    ++m_at;
                    return true;
                }
                ++m_at;
            }
            return false;
        }
        const qsizetype start = m_at;
        while (m_at < m_text.size()) {
            const char16_t c = code(m_text[m_at]);
            if (c == u',' || c == u'}' || c == u']' || c == u' ' || c == u'\t' || c == u'\n' || c == u'\r')
                break;
            ++m_at;
        }
        // A bare value needs something after it: 12 at the very end of the text may be the start
        // of 123. An empty value fails too.
        return m_at > start && m_at < m_text.size();
    }

    // A short value decoded on its own; a long one is no type or id anyone sends.
    static std::optional<JSONValue> smallScalar(View value)
    {
        if (value.size() > 1024)
            return std::nullopt;
        return JSONValue::parse(value);
    }

    View m_text;
    qsizetype m_at = 0;
};

template<typename View>
RelayFrameHead scanRelayFrameHead(View text)
{
    return FrameScanner<View>(text).head();
}

// A webhook frame holds a body of at most SignalWebhooks::maxBodyBytes in Base64, its headers and
// a few names: a frame larger than this is no webhook to decode.
constexpr qsizetype maxWebhookFrameLength = SignalWebhooks::maxBodyBytes / 3 * 4 + 4 + 1024 * 1024;

} // namespace

QString relayFrameText(const JSONValue &frame, const QString &key)
{
    const std::optional<JSONValue> member = frame.lookup(key);
    if (!member || member->isArray() || member->isObject() || member->isNull())
        return {};
    return member->stringValue().value_or(QString());
}

// Headers travel as an array of [name, value] arrays rather than an object, so a repeated name
// such as set-cookie keeps each of its values, in order.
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

// Base64, because JSON text cannot carry arbitrary bytes; each 3 bytes become 4 characters.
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

// Lenient about what arrives: a number is taken in its text form, while a null, array or object as
// name or value drops that pair alone. Headers that are no array give an empty list.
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
    // Created on first use and never deleted, so no static destructor runs on its socket while the
    // process exits.
    static CloudflareRelay *relay = new CloudflareRelay(dataDirectory());
    return *relay;
}

// Settling the id reads and may write the data directory, so construction touches the disk. The
// clock is not owned and must outlive the hub.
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

// Attempt 0 waits 2000 ms and attempt 3 waits 16000. The shift stops at 5, where 64000 is cut to
// 60000, so a long run of failures cannot overflow it. The attempt must not be negative.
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

// Only announces: the count is the size of m_routes, so call this after the map has changed.
void CloudflareRelay::setRoutesCount()
{
    Q_EMIT activeRoutesChanged();
}

// Swaps the pointer alone; closing and deleting are the caller's work. The signal follows the
// assignment, so a slot that reads connected() sees the new state.
void CloudflareRelay::setSocket(QWebSocket *socket)
{
    const bool was = m_socket != nullptr;
    m_socket = socket;
    if (was != (socket != nullptr))
        Q_EMIT connectedChanged();
}

// Ends the connection on purpose. The socket is forgotten and its signals are cut before close(),
// so handleDrop does not take this for a loss and no reconnect follows.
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

// One bridge serves every route and keeper, so a different one replaces it for all and ends the
// open socket. An attempt in flight is not stopped; connectOnce compares bridges when it finishes.
// Callers go on to ensureConnected, which connects to the new one.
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
    // Route, owner and bridge are all in place before the wait below, so a request arriving as
    // soon as the socket opens finds its route. Registering a sandbox again replaces both route
    // and owner.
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
    // A late call from a replaced owner ends here: after A and then B register the same sandbox,
    // A's token no longer matches. An unknown sandbox yields a null id, which matches no token
    // from registerRoute.
    if (owner && m_owners.value(sandbox) != *owner)
        return;
    if (m_routes.remove(sandbox))
        setRoutesCount();
    m_owners.remove(sandbox);
    closeWhenUnneeded();
}

QCoro::Task<> CloudflareRelay::keep(QString key, CloudflareBridge bridge, LogCallback log)
{
    // Held until release, even when the connection below fails.
    m_keepers.insert(key);
    // A callback already set, such as a route's, stays in use for the hub's own lines.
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

// Loops because each wait may end with things changed. With a socket open or no bridge known it
// returns success at once. connectOnce can also succeed without leaving a socket, when its bridge
// was replaced meanwhile; the next round then tries the current one.
QCoro::Task<Result<void, CloudflareError>> CloudflareRelay::ensureConnected()
{
    QPointer<CloudflareRelay> self(this);
    const auto gone = [] { return CloudflareError::transport(QStringLiteral("relay: the hub is gone")); };
    // Until the socket is open for the bridge known at the end, or an attempt for that bridge failed.
    while (!m_socket && m_bridge) {
        if (m_connecting) {
            // One attempt at a time; its outcome is this caller's too.
            co_await nextSignal(this, &CloudflareRelay::connectionAttemptEnded);
            if (!self)
                co_return gone();
            // Only a failure of the bridge now in force is shared; after a change of bridge the
            // loop goes round again.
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

// Makes one attempt: open, then a ping that must be answered before the socket counts as
// connected. Needs m_bridge set and no other attempt running, which ensureConnected sees to.
QCoro::Task<Result<void, CloudflareError>> CloudflareRelay::connectOnce()
{
    m_connecting = true;
    // A copy, since adoptBridge may replace m_bridge during the waits; comparing the two at the
    // end shows whether the result is still wanted.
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
    // Cleared before connectionAttemptEnded is emitted on any path below, so a waiter that wakes
    // up can start an attempt of its own.
    m_connecting = false;
    // pong is empty when opening failed, when the ping went unanswered and when the socket
    // vanished before it, so this covers them all.
    if (!socket || !pong) {
        const QString reason = !socket ? QStringLiteral("socket closed")
            : socket->errorString().isEmpty() ? QStringLiteral("no answer from the bridge")
                                              : socket->errorString();
        if (socket) {
            socket->abort();
            socket->deleteLater();
        }
        const CloudflareError error = CloudflareError::transport(QStringLiteral("relay: ") + reason);
        // Stored before the signal, because waiters read their outcome from it.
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
    // Up to the limit a frame is decoded directly. A longer one has its head read first: a webhook
    // is refused there, while other frames, such as requests, are still decoded whole. raw lets
    // the handlers recognize frames of a replaced socket.
    connect(raw, &QWebSocket::textMessageReceived, this, [this, raw](const QString &text) {
        if (text.size() <= maxWebhookFrameLength || !refusedAsWebhook(scanRelayFrameHead(QStringView(text)), raw))
            handleMessage(raw, text);
    });
    connect(raw, &QWebSocket::binaryMessageReceived, this, [this, raw](const QByteArray &data) {
        if (data.size() <= maxWebhookFrameLength || !refusedAsWebhook(scanRelayFrameHead(QByteArrayView(data)), raw))
            handleMessage(raw, QString::fromUtf8(data));
    });
    connect(raw, &QWebSocket::disconnected, this, [this, raw] {
        handleDrop(raw, raw->closeReason().isEmpty() ? raw->errorString() : raw->closeReason());
    });
    Q_EMIT connectionAttemptEnded();
    co_return {};
}

// Ignores a socket that is no longer the current one. m_socket must be cleared before a reconnect
// can work, since ensureConnected does nothing while it is set.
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
    // Allows one timer at a time, or two causes close together would start two chains of retries.
    m_reconnectPending = true;
    m_clock->schedule(reconnectDelayMs(m_reconnectAttempt), this, [this] {
        m_reconnectPending = false;
        // Asked again after the delay: registerRoute may have connected meanwhile, or the last
        // route and keeper may be gone.
        if (m_socket || (m_routes.isEmpty() && m_keepers.isEmpty()))
            return;
        QPointer<CloudflareRelay> self(this);
        // self is a parameter and not a capture: the closure is gone when this statement ends,
        // while a parameter lives in the coroutine frame across the wait.
        [](QPointer<CloudflareRelay> self) -> QCoro::Task<> {
            auto connecting = self->ensureConnected();
            const Result<void, CloudflareError> connected = co_await connecting;
            if (self && !connected) {
                // Each failure in a row lengthens the wait: 2, 4, 8, 16, 32, then 60 s.
                ++self->m_reconnectAttempt;
                self->scheduleReconnect();
            }
        }(self);
    });
}

// Frames from a replaced socket, text that does not parse and unknown types are dropped without an
// answer.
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
    // Without an id there is nothing to address an answer to.
    if (!id)
        return;
    QMap<QString, QString> headers;
    // Of names that differ only in case, the last value wins.
    for (const auto &[name, value] : relayHeaderPairs(frame.lookup(QStringLiteral("headers"))))
        headers.insert(name.toLower(), value);
    // A body that is not Base64, or too large, is refused like a bad signature before any
    // handler sees it.
    const auto body = SignalWebhooks::relayedBody(relayFrameText(frame, QStringLiteral("body")));
    // Refusal is the starting point, and it stands when the body is bad or no handler is set.
    WebhookAnswer answer = unsignedWebhookAnswer();
    if (!body.ok())
        qInfo("action=signal_webhook via=bridge outcome=denied reason=%s", qPrintable(body.error()));
    else if (m_webhookHandler)
        answer = m_webhookHandler(relayFrameText(frame, QStringLiteral("project")), relayFrameText(frame, QStringLiteral("signal")),
                                  *body, headers);
    sendWebhookAnswer(*id, answer, socket);
}

bool CloudflareRelay::refusedAsWebhook(const RelayFrameHead &head, QWebSocket *socket)
{
    // False sends the frame on to handleMessage, which drops it if the socket is stale. A type
    // that could not be read compares unequal to "webhook", so that frame is decoded whole.
    if (socket != m_socket || head.type != QLatin1String("webhook"))
        return false;
    // Its body would be too large to judge: refused like one, before the rest is decoded.
    qInfo("action=signal_webhook via=bridge outcome=denied reason=body_too_large");
    if (head.id)
        sendWebhookAnswer(*head.id, unsignedWebhookAnswer(), socket);
    return true;
}

// Serves for a bad body, an outsized frame and an absent handler alike, so the sender gets the
// same 401 and JSON error for each.
CloudflareRelay::WebhookAnswer CloudflareRelay::unsignedWebhookAnswer()
{
    return WebhookAnswer{401, JSONValue{{QStringLiteral("error"),
                                         JSONValue{{QStringLiteral("code"), QStringLiteral("invalid_signature")},
                                                   {QStringLiteral("message"), QStringLiteral("signature missing or invalid")}}}}};
}

// Head, body and end go out in this order under one id, the end frame closing the answer. Nothing
// is sent once the socket has been deleted.
void CloudflareRelay::sendWebhookAnswer(const QString &id, const WebhookAnswer &answer, QPointer<QWebSocket> socket)
{
    if (!socket)
        return;
    socket->sendTextMessage(relayHeadFrame(id, answer.status, {{QStringLiteral("content-type"), QStringLiteral("application/json")}}).jsonText());
    socket->sendTextMessage(relayBodyFrame(id, answer.response.jsonData()).jsonText());
    socket->sendTextMessage(relayEndFrame(id).jsonText());
}

} // namespace corvane

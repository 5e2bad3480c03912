/*
 * Runs one remote program over a WebSocket and turns socket events into output, lines and a single
 * end notice. start() opens the socket, the connected handler sends the start text and then the
 * queued input, deliver() passes on what arrives, and the disconnected handler works out a failure
 * text for finish(). The m_running and m_connected flags decide whether outgoing messages are
 * dropped, queued or sent.
 */
#include "remote/RemoteExecChannel.h"

#include "model/JSONValue.h"
#include "remote/PinnedTrust.h"

#include <QWebSocket>

#include <utility>

namespace corvane {

RemoteExecChannel::RemoteExecChannel(QNetworkRequest request, QString startText, std::shared_ptr<PinnedTrust> trust,
                                     ByteSink onBytes, QObject *parent)
    : QObject(parent)
    , m_socket(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this))
    , m_request(std::move(request))
    , m_startText(std::move(startText))
    , m_trust(std::move(trust))
    , m_onBytes(std::move(onBytes))
{
    // The TLS settings must be on the socket before start() opens it. The trust pointer is used
    // unchecked, so it must not be null.
    m_socket->setSslConfiguration(m_trust->configuration());
    // Shared between the trust watcher and the disconnected handler, so that the reason for a
    // refused certificate is still there when the socket closes.
    auto refusal = std::make_shared<PinnedTrust::Refusal>();
    m_trust->watch(m_socket, refusal);
    connect(m_socket, &QWebSocket::connected, this, [this] {
        m_connected = true;
        m_socket->sendTextMessage(m_startText);
        // What the caller sent while the socket was opening follows the start text, in order.
        for (const auto &[text, message] : std::exchange(m_queued, {})) {
            if (text)
                m_socket->sendTextMessage(QString::fromUtf8(message));
            else
                m_socket->sendBinaryMessage(message);
        }
    });
    connect(m_socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) { deliver(text.toUtf8()); });
    connect(m_socket, &QWebSocket::binaryMessageReceived, this, &RemoteExecChannel::deliver);
    // A certificate refusal is looked at first because it says more than the socket's own error.
    // UnknownSocketError is the value a Qt socket holds before any error, and
    // RemoteHostClosedError is the server hanging up; both count as a clean end.
    connect(m_socket, &QWebSocket::disconnected, this, [this, refusal] {
        std::optional<QString> failure;
        if (refusal->presented || refusal->untrusted)
            failure = refusal->presented ? QStringLiteral("certificate_mismatch: ") + *refusal->presented
                                         : QStringLiteral("certificate_untrusted: ") + *refusal->untrusted;
        else if (m_socket->error() != QAbstractSocket::UnknownSocketError
                 && m_socket->error() != QAbstractSocket::RemoteHostClosedError)
            failure = QStringLiteral("exec_channel_failed: ") + m_socket->errorString();
        finish(failure);
    });
}

RemoteExecChannel::~RemoteExecChannel()
{
    // Cut the handlers first: abort() can emit disconnected, which would otherwise run finish()
    // and emit ended() from an object being destroyed.
    m_socket->disconnect(this);
    m_socket->abort();
}

void RemoteExecChannel::start()
{
    // Set before opening, so that input written while the socket connects is queued by send() and
    // not dropped.
    m_running = true;
    m_socket->open(m_request);
}

void RemoteExecChannel::write(const QByteArray &input)
{
    send(false, input);
}

void RemoteExecChannel::send(bool text, const QByteArray &message)
{
    if (!m_running)
        return;
    if (!m_connected)
        m_queued.append({text, message});
    else if (text)
        m_socket->sendTextMessage(QString::fromUtf8(message));
    else
        m_socket->sendBinaryMessage(message);
}

void RemoteExecChannel::resize(int columns, int rows)
{
    const JSONValue frame{{QStringLiteral("type"), JSONValue("resize")},
                          {QStringLiteral("cols"), JSONValue(qint64(columns))},
                          {QStringLiteral("rows"), JSONValue(qint64(rows))}};
    send(true, frame.jsonData());
}

void RemoteExecChannel::terminate()
{
    // Starts the closing handshake and leaves m_running set; ended() follows from the disconnected
    // handler.
    if (m_running)
        m_socket->close();
}

void RemoteExecChannel::deliver(const QByteArray &bytes)
{
    if (m_onBytes) {
        m_onBytes(bytes);
        return;
    }
    // Kept as bytes and decoded per complete line, so a UTF-8 character split over two messages
    // stays whole. After "ab\ncd" the line "ab" is emitted and "cd" waits.
    m_pending += bytes;
    qsizetype newline;
    while ((newline = m_pending.indexOf('\n')) >= 0) {
        Q_EMIT line(QString::fromUtf8(m_pending.left(newline)));
        m_pending.remove(0, newline + 1);
    }
}

void RemoteExecChannel::finish(std::optional<QString> failure)
{
    // Lets ended() go out once per run, and not for a channel that was never started.
    if (!m_running)
        return;
    m_running = false;
    m_queued.clear();
    // Output that stops without a final newline still counts as a line.
    if (!m_onBytes && !m_pending.isEmpty()) {
        Q_EMIT line(QString::fromUtf8(m_pending));
        m_pending.clear();
    }
    // Stored before ended() so that a slot can read failure() at once.
    m_failure = std::move(failure);
    Q_EMIT ended();
}

} // namespace corvane

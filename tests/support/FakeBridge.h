#pragma once

#include "support/ExecFrames.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace corvane::test {

// A sandbox bridge on 127.0.0.1 for the tests of the Cloudflare layer and the views above it.
//
// HTTP: create (POST v1/sandboxes/<s>), denied hosts (GET .../denied), destroy (DELETE) and
// health (GET v1/health), every call checked against `token` (401 otherwise). The exec
// WebSocket (v1/sandboxes/<s>/exec) runs the requested program for real, with the sandbox's
// "/workspace", "/home/node" and "/tmp" mapped into a temporary folder of the sandbox and the relay
// address 198.18.0.1 mapped to this bridge's own relay entrance, or replays scripted frames.
// The relay WebSocket (v1/relay) records the frames the app sends and lets the test push
// request and webhook frames; a program in a sandbox that calls the relay address gets its
// request carried over the relay socket like the real bridge does. The preview tunnel
// (v1/sandboxes/<s>/port/<n>/...) forwards to 127.0.0.1:<n>.
class FakeBridge : public QObject
{
    Q_OBJECT

public:
    // One HTTP call as received.
    struct Call
    {
        QByteArray method;
        QByteArray path;  // without the prefix, e.g. "v1/sandboxes/s1"
        QByteArray authorization;
        QByteArray body;
    };

    // A scripted frame of an exec socket.
    using Frame = ExecFrame;

    // What one exec socket saw: its start frame and every later frame (binary as is, text
    // prefixed with "text:").
    struct Exec
    {
        QString sandbox;
        QJsonObject start;
        QList<QByteArray> received;
    };

    explicit FakeBridge(const QString &pathPrefix = {}, QObject *parent = nullptr);
    ~FakeBridge() override;

    QString token = QStringLiteral("fake-bridge-token-0123456789abcdef0123");

    QUrl baseURL() const;
    quint16 port() const;
    // Stops listening (later connections are refused) or listens again on the same port.
    void stop();
    bool restart();

    // HTTP side.
    QList<Call> calls;
    QSet<QString> sandboxes;                 // created and not destroyed
    QMap<QString, QByteArray> deniedReplies; // sandbox -> the body of its denied reply
    QByteArray deniedReply = "{\"denied\":[]}"; // the body for every other sandbox
    // Answers create requests with this status and body instead of creating the sandbox.
    std::optional<std::pair<int, QByteArray>> createRefusal;

    // The temporary folder that stands in for a sandbox's root (created on first use).
    QString sandboxRoot(const QString &sandbox);
    // The path on this machine of a path inside the sandbox.
    QString hostPath(const QString &sandbox, const QString &sandboxPath);

    // Exec side: when set and it gives frames, those are sent in order instead of running
    // the program; the socket then stays open unless a close frame ends it.
    std::function<std::optional<QList<Frame>>(const QString &sandbox, const QJsonObject &start)> execScript;
    QList<Exec> execs;
    // Open exec sockets, oldest first (a test sends late frames or cuts them).
    QList<QPointer<QWebSocket>> execSockets;

    // Relay side.
    bool refuseRelay = false;       // answer relay upgrades with 503
    int relayConnections = 0;       // accepted relay sockets since the start
    QList<QJsonObject> relayFrames; // every frame the app sent, in order
    QString relayHub;               // the hub query item of the latest relay socket
    bool relayConnected() const;
    void pushRelayFrame(const QJsonObject &frame);
    // Sends text as it is, as a text or a data message: frames no JSON writer would make.
    void pushRelayText(const QByteArray &utf8, bool asData = false);
    void dropRelay();
    // The frames the app sent for one exchange id.
    QList<QJsonObject> relayReplies(const QString &id) const;
    // The body of one exchange's reply, decoded from its body frames.
    QByteArray relayReplyBody(const QString &id) const;

Q_SIGNALS:
    void relayFrameReceived();

private:
    class Connection;
    void onConnection();
    void handleHttp(QTcpSocket *socket, const QByteArray &head, const QByteArray &body);
    void handleSocket(QWebSocket *socket);
    void startExec(QWebSocket *socket, const QString &sandbox, const QJsonObject &start, int execIndex);
    void relayFromSandbox(QTcpSocket *socket, const QString &sandbox, const QByteArray &method,
                          const QByteArray &target, const QList<QPair<QByteArray, QByteArray>> &headers,
                          const QByteArray &body);
    QString stripPrefix(const QString &path) const;
    QString mapText(const QString &sandbox, QString text);

    QString m_prefix;
    quint16 m_port = 0;
    QTcpServer *m_server = nullptr;
    QWebSocketServer *m_sockets = nullptr;
    QPointer<QWebSocket> m_relay;
    QTemporaryDir m_root;
    int m_nextExchange = 0;
    QHash<QString, QPointer<QTcpSocket>> m_sandboxExchanges; // relay exchange id -> sandbox client
};

} // namespace corvane::test

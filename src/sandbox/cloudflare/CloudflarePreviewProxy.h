#pragma once

#include "sandbox/cloudflare/CloudflareBridge.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

#include <optional>

class QTcpServer;
class QTcpSocket;

namespace corvane {

// Local preview ports for apps running in Cloudflare sandboxes: every connection to a port
// on 127.0.0.1 is tunnelled to the sandbox port through the bridge, with only the head of its
// first request rewritten. Main thread only.
class CloudflarePreviewProxy final : public QObject
{
    Q_OBJECT

public:
    static CloudflarePreviewProxy &shared();
    // A proxy using the ports first .. first + count - 1 (7900 to 7919 for the shared one).
    explicit CloudflarePreviewProxy(quint16 firstPort = 7900, int count = 20, QObject *parent = nullptr);
    ~CloudflarePreviewProxy() override;

    // Opens the next free local port for the sandbox port; "http://127.0.0.1:<port>/", or
    // nothing when every port is taken.
    std::optional<QString> open(const CloudflareBridge &bridge, const QString &sandbox, int sandboxPort);
    // Stops listening on the address's port; tunnels already running go on.
    void close(const QString &address);

    // The answer to a request that cannot be tunnelled.
    static QByteArray badRequestAnswer();

    // The head the bridge receives, or nothing when the request must be refused: a request
    // line that is not method, origin-form target and version; a target with dot segments,
    // encoded slashes, white space or control characters; a bare carriage return anywhere; a
    // header line that is not a field name right before its colon; a Host other than 127.0.0.1 or localhost with the local port (the
    // bridge's token goes along, so a page of another site must not reach it through a
    // rebound name).
    static std::optional<QByteArray> rewriteRequestHead(const QByteArray &head, const QUrl &bridgeURL, const QString &token,
                                                        const QString &sandbox, int sandboxPort, quint16 localPort);

private:
    struct Route
    {
        CloudflareBridge bridge;
        QString sandbox;
        int port = 0;
        QTcpServer *listener = nullptr;
    };

    void accept(QTcpSocket *client, quint16 localPort);

    quint16 m_firstPort;
    int m_count;
    QMap<quint16, Route> m_routes;
};

} // namespace corvane

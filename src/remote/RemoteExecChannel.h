#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWebSocket;

namespace corvane {

class PinnedTrust;

// A process that a server runs beside one of its agents, streamed over a WebSocket: the first
// message is the start text; every later message from the server is output. With a byte sink
// the output goes there untouched, otherwise it is split into lines.
class RemoteExecChannel : public QObject
{
    Q_OBJECT

public:
    using ByteSink = std::function<void(const QByteArray &)>;

    RemoteExecChannel(QNetworkRequest request, QString startText, std::shared_ptr<PinnedTrust> trust,
                      ByteSink onBytes = {}, QObject *parent = nullptr);
    ~RemoteExecChannel() override;

    void start();
    // Input for the program; what is sent before the socket opens waits for it.
    void write(const QByteArray &input);
    // Tells a program on a pseudo-terminal its new size; lost when the channel is gone.
    void resize(int columns, int rows);
    void terminate();

    bool isRunning() const { return m_running; }
    // Why the channel ended, when it did not end cleanly.
    const std::optional<QString> &failure() const { return m_failure; }
    QWebSocket *socket() const { return m_socket; }

Q_SIGNALS:
    void line(const QString &text);
    void ended();

private:
    void send(bool text, const QByteArray &message);
    void deliver(const QByteArray &bytes);
    void finish(std::optional<QString> failure);

    QWebSocket *m_socket = nullptr;
    QNetworkRequest m_request;
    QString m_startText;
    std::shared_ptr<PinnedTrust> m_trust;
    ByteSink m_onBytes;
    QByteArray m_pending;
    bool m_running = false;
    bool m_connected = false;
    QList<std::pair<bool, QByteArray>> m_queued; // (text frame, message) sent before connecting
    std::optional<QString> m_failure;
};

} // namespace corvane

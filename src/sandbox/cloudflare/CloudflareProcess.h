#pragma once

#include "process/AgentProcess.h"
#include "sandbox/cloudflare/CloudflareBridge.h"

#include <QByteArray>
#include <QMap>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWebSocket;

namespace corvane {

class Clock;

// A program running at the other end of a bridge's exec WebSocket. It speaks the agent
// process contract, so sessions drive it like a local child; one-shot commands capture its
// output raw and terminals take the bytes as they come.
//
// Everything runs on the thread that made it; the event stream may be read from any thread.
class CloudflareProcess final : public QObject, public AgentProcess
{
    Q_OBJECT

public:
    // The largest message accepted from the bridge.
    static constexpr qint64 maxMessageBytes = 64 * 1024 * 1024;
    // How long a terminated program may take before it counts as ended with 143.
    static constexpr qint64 killGraceMs = 4000;
    static constexpr qint64 keepAliveMs = 20000;

    CloudflareProcess(QNetworkRequest request, QString startFrame, Clock *clock = nullptr);
    ~CloudflareProcess() override;

    // Opens the socket and sends the start frame once it is open.
    void start();

    std::optional<qint32> pid() const override { return std::nullopt; }
    LineEventStream events() const override { return m_events; }
    void write(const QString &text) override;
    void closeInput() override;
    void terminate() override;

    // Standard input bytes in one binary frame, sent as they are. Anything sent before the
    // socket is open goes out, in order, right after the start frame.
    void sendInput(const QByteArray &bytes);
    // A one-shot command's whole standard input, then end of input: one frame of at most
    // 256 KiB is out at a time, the next only once the socket has passed it on, so a slow
    // sandbox holds the input back instead of a queue of copies growing here.
    void sendInputAndClose(QByteArray input);
    void resize(int cols, int rows);
    // Ends the process once: leftover partial lines, the failure line, the exit, the end.
    void finish(qint32 exitCode, std::optional<QString> failure = std::nullopt);

    // Output handling; set before `start`.
    void setCollectRaw(bool raw) { m_collectRaw = raw; }
    void setOnBytes(std::function<void(const QByteArray &)> onBytes) { m_onBytes = std::move(onBytes); }

    bool isFinished() const { return m_finished; }
    const QByteArray &rawStdout() const { return m_rawStdout; }
    const QByteArray &rawStderr() const { return m_rawStderr; }
    const std::optional<QString> &failure() const { return m_failure; }
    // For a caller that sets up the socket's TLS and watches its handshake before `start`.
    QWebSocket *socket() const { return m_socket; }

private:
    void handleBinary(const QByteArray &frame);
    void handleText(const QString &text);
    void handleClosed(const QString &reason);
    void scheduleKeepAlive();
    void sendText(const QByteArray &text);
    void feedInput();

    QNetworkRequest m_request;
    QString m_startFrame;
    Clock *m_clock;
    QWebSocket *m_socket = nullptr;
    LineEventStream m_events;
    QByteArray m_outBuffer;
    QByteArray m_errBuffer;
    bool m_started = false;
    bool m_opened = false;
    bool m_finished = false;
    bool m_collectRaw = false;
    std::function<void(const QByteArray &)> m_onBytes;
    QByteArray m_rawStdout;
    QByteArray m_rawStderr;
    std::optional<QString> m_failure;
    // Frames written before the socket opened, sent right after the start frame.
    QList<std::pair<bool, QByteArray>> m_pending;
    // The input of `sendInputAndClose`, how far it went out, and what the socket has not yet passed on.
    std::optional<QByteArray> m_input;
    qsizetype m_inputSent = 0;
    qint64 m_unwritten = 0;
};

// Makes a process whose owner may drop it from anywhere: the object goes at the next turn of
// its thread's event loop, never inside one of its own socket callbacks.
std::shared_ptr<CloudflareProcess> makeCloudflareProcess(QNetworkRequest request, QString startFrame,
                                                         Clock *clock = nullptr);

// The start frame of an exec channel: argv, cwd, env and, for a terminal, its size.
QString execStartFrame(const QStringList &argv, const QString &cwd, const QMap<QString, QString> &env,
                       std::optional<std::pair<int, int>> pty);

// Runs one command to completion in the sandbox of `run` and captures its output. Standard
// input goes out in frames of at most 256 KiB, then end of input; the command is terminated
// after `timeoutSeconds`. Never fails: a broken channel gives exit code -1 and
// "bridge connection failed: " with the reason as standard error.
QCoro::Task<CloudflareBridge::RunResult> runInSandbox(CloudflareRun run, QStringList argv, QString cwd,
                                                      QMap<QString, QString> env, std::optional<QByteArray> input,
                                                      double timeoutSeconds, Clock *clock = nullptr);

} // namespace corvane

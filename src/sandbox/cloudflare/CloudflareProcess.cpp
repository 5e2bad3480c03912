/*
 * Runs a program in a sandbox over a WebSocket and presents it as a local process. Once the socket
 * opens, the start frame goes out, then whatever was queued, then any one-shot input. Binary
 * frames bring output, which goes to a callback, to raw buffers or, split into lines, to the event
 * stream; text frames bring the exit or an error. Exit, error, lost connection and kill timeout
 * all meet in finish, where the first one wins and later ones do nothing. At the end, a coroutine
 * builds on this to run one command and collect its result.
 */
#include "sandbox/cloudflare/CloudflareProcess.h"

#include "platform/Clock.h"

#include <QPointer>
#include <QWebSocket>

namespace corvane {

namespace {

constexpr qsizetype inputFrameBytes = 256 * 1024;
// Set by exec on its requests; start applies it to a request that brings no timeout of its own.
constexpr int execTimeoutMs = 300 * 1000;

LineEvent lineEvent(bool stdoutStream, const QByteArray &bytes)
{
    return LineEvent::line(stdoutStream ? LineEvent::Kind::Stdout : LineEvent::Kind::Stderr, bytes);
}

} // namespace

CloudflareProcess::CloudflareProcess(QNetworkRequest request, QString startFrame, Clock *clock)
    : m_request(std::move(request)), m_startFrame(std::move(startFrame)), m_clock(clock ? clock : &Clock::system())
{
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket->setMaxAllowedIncomingMessageSize(maxMessageBytes);
    m_socket->setMaxAllowedIncomingFrameSize(maxMessageBytes);
    connect(m_socket, &QWebSocket::connected, this, [this] {
        // Must be set before the queue is flushed, or sendInput and sendText would put the frames
        // back into it.
        m_opened = true;
        // The call returns the number of bytes sent; fewer than the UTF-8 length means the program
        // was never properly asked for, so the process ends as failed.
        if (m_socket->sendTextMessage(m_startFrame) < m_startFrame.toUtf8().size()) {
            finish(-1, m_socket->errorString());
            return;
        }
        const QList<std::pair<bool, QByteArray>> pending = std::exchange(m_pending, {});
        for (const auto &[binary, data] : pending) {
            if (binary)
                sendInput(data);
            else
                sendText(data);
        }
        // Input handed over before the socket opened was held back by feedInput; this sets it
        // going, behind the queued frames.
        feedInput();
    });
    connect(m_socket, &QWebSocket::bytesWritten, this, [this](qint64 written) {
        // Other frames use the same socket, so more bytes can be reported than the input frame
        // had; the count stops at zero.
        m_unwritten = std::max<qint64>(0, m_unwritten - written);
        feedInput();
    });
    connect(m_socket, &QWebSocket::binaryMessageReceived, this, &CloudflareProcess::handleBinary);
    connect(m_socket, &QWebSocket::textMessageReceived, this, &CloudflareProcess::handleText);
    connect(m_socket, &QWebSocket::disconnected, this, [this] {
        handleClosed(m_socket->closeReason().isEmpty() ? m_socket->errorString() : m_socket->closeReason());
    });
    // A failing connection can raise both this and disconnected. handleClosed acts on the first
    // and ignores the second.
    connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this] { handleClosed(m_socket->errorString()); });
}

CloudflareProcess::~CloudflareProcess()
{
    // A dropped process still ends its stream, so no reader waits forever.
    if (!m_finished) {
        m_finished = true;
        m_events.push(LineEvent::exit(-1));
        m_events.finish();
    }
}

// A second call does nothing, so there is one connection and one keep-alive chain.
void CloudflareProcess::start()
{
    if (m_started)
        return;
    m_started = true;
    if (!m_request.transferTimeout())
        m_request.setTransferTimeout(execTimeoutMs);
    m_socket->open(m_request);
    scheduleKeepAlive();
}

// Each tick schedules the next, and the chain ends at the first tick after the process has
// finished. Ticks before the socket is open skip the ping but keep the chain going.
void CloudflareProcess::scheduleKeepAlive()
{
    m_clock->schedule(keepAliveMs, this, [this] {
        if (m_finished)
            return;
        if (m_opened)
            m_socket->ping();
        scheduleKeepAlive();
    });
}

void CloudflareProcess::sendText(const QByteArray &text)
{
    if (m_finished)
        return;
    if (!m_opened)
        m_pending.append({false, text});
    else
        m_socket->sendTextMessage(QString::fromUtf8(text));
}

void CloudflareProcess::sendInput(const QByteArray &bytes)
{
    if (m_finished)
        return;
    if (!m_opened)
        m_pending.append({true, bytes});
    else
        m_socket->sendBinaryMessage(bytes);
}

// Empty input is still input: feedInput finds nothing to send and goes straight to end of input.
void CloudflareProcess::sendInputAndClose(QByteArray input)
{
    m_input = std::move(input);
    m_inputSent = 0;
    feedInput();
}

// Sends at most one frame per call and waits until it has been passed on. 600 KiB go out as frames
// of 262144, 262144 and 90112 bytes, and the call after the last one sends the end of input. Calls
// at a wrong moment return at the first check, so every event that might allow progress can simply
// call this.
void CloudflareProcess::feedInput()
{
    if (!m_input || !m_opened || m_finished || m_unwritten > 0)
        return;
    if (m_inputSent < m_input->size()) {
        const QByteArray frame = m_input->mid(m_inputSent, inputFrameBytes);
        // Position and count are updated before the send, so a bytesWritten signal raised during
        // it would find them current.
        m_inputSent += frame.size();
        m_unwritten = frame.size();
        m_socket->sendBinaryMessage(frame);
        return;
    }
    // Clearing the input keeps later bytesWritten signals from sending the end of input again.
    m_input.reset();
    closeInput();
}

// Sends whole lines: a missing final newline is added, one that is there is not doubled.
void CloudflareProcess::write(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    if (!bytes.endsWith('\n'))
        bytes.append('\n');
    sendInput(bytes);
}

void CloudflareProcess::closeInput()
{
    sendText(R"({"type":"eof"})");
}

// Asks with signal 15 and, after the grace period, sends 9 and stops waiting. The status 143
// follows the shell convention of 128 plus the signal, 128 + 15. If the program exits in time,
// finish has already run and both late calls do nothing.
void CloudflareProcess::terminate()
{
    sendText(R"({"type":"kill","signal":15})");
    m_clock->schedule(killGraceMs, this, [this] {
        // Has to precede finish, after which sendText drops everything.
        sendText(R"({"type":"kill","signal":9})");
        finish(143);
    });
}

void CloudflareProcess::resize(int cols, int rows)
{
    sendText(QByteArrayLiteral(R"({"type":"resize","cols":)") + QByteArray::number(cols) + R"(,"rows":)"
             + QByteArray::number(rows) + "}");
}

// The first byte names the stream, 1 for standard output and any other value for standard error;
// the rest is payload. A byte callback takes precedence over raw collection and receives both
// streams without distinction.
void CloudflareProcess::handleBinary(const QByteArray &frame)
{
    if (m_finished || frame.isEmpty())
        return;
    const bool stdoutStream = frame.at(0) == 1;
    const QByteArray payload = frame.mid(1);
    if (m_onBytes) {
        m_onBytes(payload);
        return;
    }
    if (m_collectRaw) {
        (stdoutStream ? m_rawStdout : m_rawStderr).append(payload);
        return;
    }
    // A line may span frames, so the unfinished tail stays in the buffer of its stream: "ab\ncd"
    // followed by "e\n" gives the lines "ab" and "cde".
    QByteArray &buffer = stdoutStream ? m_outBuffer : m_errBuffer;
    buffer.append(payload);
    QList<LineEvent> lines;
    qsizetype from = 0;
    for (qsizetype newline = buffer.indexOf('\n'); newline >= 0; newline = buffer.indexOf('\n', from)) {
        lines.append(lineEvent(stdoutStream, buffer.mid(from, newline - from)));
        from = newline + 1;
    }
    // Removes all consumed lines in one go, rather than shifting the buffer for each of them.
    buffer.remove(0, from);
    if (!lines.isEmpty())
        m_events.push(std::move(lines));
}

// Text that is not a JSON object, or has another type, is ignored.
void CloudflareProcess::handleText(const QString &text)
{
    if (m_finished)
        return;
    const std::optional<JSONValue> frame = JSONValue::parse(QStringView(text));
    if (!frame || !frame->isObject())
        return;
    const std::optional<JSONValue> type = frame->lookup(QStringLiteral("type"));
    const QString kind = type ? type->stringValue().value_or(QString()) : QString();
    if (kind == QLatin1String("exit")) {
        const std::optional<JSONValue> code = frame->lookup(QStringLiteral("code"));
        const std::optional<qint64> value = code ? code->intValue() : std::nullopt;
        // A status outside the 32-bit range is no status the program could have given.
        const bool usable = value && *value >= std::numeric_limits<qint32>::min() && *value <= std::numeric_limits<qint32>::max();
        // A missing, non-integer or out-of-range code, such as 4294967296, counts as -1.
        finish(usable ? qint32(*value) : -1);
    } else if (kind == QLatin1String("error")) {
        const std::optional<JSONValue> message = frame->lookup(QStringLiteral("message"));
        const std::optional<QString> text = message ? message->stringValue() : std::nullopt;
        finish(-1, text.value_or(QStringLiteral("sandbox error")));
    }
}

// A socket that closes before an exit frame came is a failure. The prefix separates a connection
// that broke from one that never opened.
void CloudflareProcess::handleClosed(const QString &reason)
{
    if (m_finished)
        return;
    finish(-1, m_opened ? QStringLiteral("connection lost: ") + reason : reason);
}

void CloudflareProcess::finish(qint32 exitCode, std::optional<QString> failure)
{
    if (m_finished)
        return;
    // Set before anything else, because closing the socket below leads back to handleClosed.
    m_finished = true;
    m_failure = failure;
    // Collected into one batch in the order readers rely on: unfinished lines, then the failure,
    // then the exit as the last event.
    QList<LineEvent> rest;
    if (!m_outBuffer.isEmpty())
        rest.append(lineEvent(true, m_outBuffer));
    if (!m_errBuffer.isEmpty())
        rest.append(lineEvent(false, m_errBuffer));
    m_outBuffer.clear();
    m_errBuffer.clear();
    if (failure)
        rest.append(LineEvent::stderrLine(QStringLiteral("[sandbox] ") + *failure));
    rest.append(LineEvent::exit(exitCode));
    m_events.push(std::move(rest));
    m_events.finish();
    m_socket->close(QWebSocketProtocol::CloseCodeNormal);
}

std::shared_ptr<CloudflareProcess> makeCloudflareProcess(QNetworkRequest request, QString startFrame, Clock *clock)
{
    return std::shared_ptr<CloudflareProcess>(new CloudflareProcess(std::move(request), std::move(startFrame), clock),
                                              [](CloudflareProcess *process) { process->deleteLater(); });
}

QString execStartFrame(const QStringList &argv, const QString &cwd, const QMap<QString, QString> &env,
                       std::optional<std::pair<int, int>> pty)
{
    JSONValue::Array words;
    for (const QString &word : argv)
        words.append(word);
    JSONValue::Object variables;
    for (auto it = env.begin(); it != env.end(); ++it)
        variables.emplace(it.key(), it.value());
    JSONValue::Object frame{{QStringLiteral("argv"), JSONValue(words)},
                            {QStringLiteral("cwd"), cwd},
                            {QStringLiteral("env"), JSONValue(variables)}};
    // Without a terminal the key is left out altogether.
    if (pty)
        frame.emplace(QStringLiteral("pty"), JSONValue{{QStringLiteral("cols"), pty->first}, {QStringLiteral("rows"), pty->second}});
    return JSONValue(frame).jsonText();
}

std::shared_ptr<CloudflareProcess> CloudflareBridge::exec(const QString &sandbox, const QStringList &argv,
                                                          const QString &cwd, const QMap<QString, QString> &env,
                                                          std::optional<std::pair<int, int>> pty,
                                                          std::function<void(const QByteArray &)> onBytes,
                                                          Clock *clock, bool collectRaw) const
{
    QNetworkRequest request(socketURL(QStringLiteral("v1/sandboxes/") + sandbox + QStringLiteral("/exec")));
    request.setTransferTimeout(execTimeoutMs);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    // The output handling has to be in place before start, since it decides where incoming bytes
    // go.
    auto process = makeCloudflareProcess(request, execStartFrame(argv, cwd, env, pty), clock);
    process->setOnBytes(std::move(onBytes));
    process->setCollectRaw(collectRaw);
    process->start();
    return process;
}

// Arguments are taken by value because the coroutine outlives the call that made it; a clock that
// is passed in must stay alive until the end.
QCoro::Task<CloudflareBridge::RunResult> runInSandbox(CloudflareRun run, QStringList argv, QString cwd,
                                                      QMap<QString, QString> env, std::optional<QByteArray> input,
                                                      double timeoutSeconds, Clock *clock)
{
    Clock &time = clock ? *clock : Clock::system();
    // Raw collection keeps program output out of the event stream, which then carries just a
    // failure line, if any, and the exit.
    std::shared_ptr<CloudflareProcess> process = run.bridge->exec(run.sandbox, argv, cwd, env, {}, {}, &time, true);
    process->sendInputAndClose(input.value_or(QByteArray()));
    QPointer<CloudflareProcess> guarded(process.get());
    // The timer leads to terminate, not to an immediate end. A command that ignores it gives 143
    // with the output so far; one that exits within the grace period gives its own status. A
    // timeout of 1.5 becomes 1500 ms.
    const Clock::TimerId guard = time.schedule(qint64(timeoutSeconds * 1000), process.get(), [guarded] {
        if (guarded)
            guarded->terminate();
    });
    LineEventStream events = process->events();
    qint32 exitCode = -1;
    for (;;) {
        auto next = events.next(); // named: GCC 12 miscompiles an awaiter temporary in a while condition
        const std::optional<LineEvent> event = co_await next;
        if (!event)
            break;
        if (event->kind == LineEvent::Kind::Exit)
            exitCode = event->status;
    }
    time.cancel(guard);
    CloudflareBridge::RunResult result;
    // After a failure the output captured so far is not returned; standard error carries the
    // reason instead.
    if (process->failure()) {
        result.exitCode = -1;
        result.stderr = CloudflareError::transport(*process->failure()).description().toUtf8();
        co_return result;
    }
    result.exitCode = exitCode;
    result.stdout = process->rawStdout();
    result.stderr = process->rawStderr();
    co_return result;
}

} // namespace corvane

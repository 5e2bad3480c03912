#pragma once

#include "agent/OneShot.h"
#include "agent/StreamingAgentCore.h"
#include "model/JSONValue.h"

#include <QHash>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

// Drives the codex app-server over its line-delimited JSON-RPC: one compact JSON object per
// line with sorted keys and no "jsonrpc" member. Start performs the handshake and opens a
// thread; each turn is one "turn/start" whose end the server announces with "turn/completed".
// The session runs unattended: approvals are granted for the session, and so are the agent's
// requests to call the tools of the run's own tool server; user input is refused (ending the
// turn), other elicitations are declined and dynamic tools are unsupported.
class CodexAppServerSession final : public StreamingAgentCore
{
public:
    CodexAppServerSession(AgentLaunchContext ctx, AgentEventHandler onEvent, AgentSessionServices services = {});

    QCoro::Task<Result<void, AgentError>> start() override;
    QCoro::Task<Result<void, AgentError>> runTurn(QString prompt, QString label, int turn,
                                                  CancellationToken cancel = {}) override;
    void stop() override;

    // The params of "thread/start" for this run.
    JSONValue threadStartParams() const;
    // The first turn's input: the prompt, behind the environment notes when there are any.
    QString firstTurnText(const QString &prompt) const;

    // When a request's deadline starts: as it is sent, or once the agent's container runs (the
    // start of a sandbox is no part of the answer's time; it has an allowance of its own).
    enum class DeadlineFrom { sending, containerRunning };
    // How long a Docker container may take to start before the first request fails.
    static constexpr qint64 containerStartAllowanceMs = 120000;

    // Sends a request and waits for its result, at most max(read_timeout_ms, 100) ms from
    // `from`. Fails with response_timeout, response_error (an error reply, or `cancel`), or the
    // error that ended every wait (stop, exit). A reply that comes after the wait ended is dropped.
    QCoro::Task<Result<JSONValue, AgentError>> request(QString method, JSONValue params, CancellationToken cancel = {},
                                                       DeadlineFrom from = DeadlineFrom::sending);
    // Sends a request with a fresh id whose reply nobody waits for.
    void postRequest(const QString &method, const JSONValue &params);
    // Sends a notification; "params" only when given.
    void notify(const QString &method, const std::optional<JSONValue> &params = std::nullopt);
    // Answers a server request; its id is copied unchanged, whatever its JSON type.
    void respond(const JSONValue &id, const JSONValue &result);
    void respondError(const JSONValue &id, qint64 code, const QString &message);
    // Ends every waiting request with `error`.
    void failPending(const AgentError &error);

protected:
    void handleLine(QByteArrayView line) override;
    bool handleStderrLine(QByteArrayView line) override;
    void processExited(qint32 status, const QString &stderrSummary) override;

private:
    using Reply = OneShot<Result<JSONValue, AgentError>>;

    struct LaunchPlan
    {
        QString command;                    // the codex command line, gateway words included
        QMap<QString, QString> environment;
        QStringList credentialNames;        // the credential variables set for the agent
    };

    LaunchPlan launchPlan() const;
    QCoro::Task<Result<void, AgentError>> launchAgent();
    QCoro::Task<Result<void, AgentError>> launchInDocker(LaunchPlan plan);
    QCoro::Task<Result<void, AgentError>> launchInCloudflare();
    QCoro::Task<Result<void, AgentError>> handshake();
    QString agentWorkingDirectory() const;
    // The MCP servers this session configures for the agent (none without a tool server).
    QStringList ownToolServers() const;

    // Calls `then` once the container reports that it runs (at once when it has), on the reader
    // thread or the caller's.
    void whenContainerRunning(std::function<void()> then);

    void send(const JSONValue &message);
    void failRequest(qint64 id, const AgentError &error);
    void handleResponse(qint64 id, const JSONValue &message);
    void handleServerRequest(const QString &method, const JSONValue &id, const JSONValue &params);
    void handleNotification(const QString &method, const JSONValue &params);
    void handleTurnCompleted(const JSONValue &params);
    void handleCompletedItem(const JSONValue &item);

    // Keeps whole lines whole when the reader thread answers while the caller sends.
    std::mutex m_sendLock;

    // Guarded by m_lock.
    qint64 m_nextId = 1;
    QHash<qint64, std::shared_ptr<Reply>> m_pending;
    std::optional<QString> m_thread;
    std::optional<QString> m_activeTurnId;
    int m_currentTurn = 0;
    bool m_stopRequested = false;
    bool m_containerRunning = false;
    std::function<void()> m_onContainerRunning;
};

} // namespace corvane

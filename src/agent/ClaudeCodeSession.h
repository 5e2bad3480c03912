#pragma once

#include "agent/StreamingAgentCore.h"

#include <QHash>

namespace corvane {

class JSONValue;

// Drives the claude command-line agent in print mode with stream-json input and output: one
// user message per turn on its input, one JSON object per output line.
class ClaudeCodeSession final : public StreamingAgentCore
{
public:
    ClaudeCodeSession(AgentLaunchContext ctx, AgentEventHandler onEvent, AgentSessionServices services = {});

    QCoro::Task<Result<void, AgentError>> start() override;
    QCoro::Task<Result<void, AgentError>> runTurn(QString prompt, QString label, int turn,
                                                  CancellationToken cancel = {}) override;
    void stop() override;

    // The pieces of the launch, exposed for inspection.
    QStringList commandWords() const;
    QString systemPrompt() const;
    // The JSON of "--mcp-config", or absent when the agent gets no MCP server.
    std::optional<QString> mcpConfig() const;

protected:
    void handleLine(const QString &line) override;
    void processExited(qint32 status, const QString &stderrSummary) override;

private:
    struct LaunchEnvironment
    {
        QMap<QString, QString> environment;
        QStringList passNames;
        bool hasCredential = false;
    };

    LaunchEnvironment launchEnvironment() const;
    QString missingCredentialText() const;
    QCoro::Task<Result<void, AgentError>> startInDocker(QStringList words, LaunchEnvironment launchEnv);
    QCoro::Task<Result<void, AgentError>> startInCloudflare(QStringList words);

    void handleSystem(const JSONValue &line);
    void handleAssistant(const JSONValue &line);
    void handleToolResults(const JSONValue &line);
    void handleResult(const JSONValue &line);
    TranscriptItem row(TranscriptItem::Kind kind, const QString &title, const QString &body) const
    {
        return transcriptRow(kind, title, body);
    }

    // Guarded by m_lock.
    std::optional<QString> m_sessionId;
    QHash<QString, TokenUsage> m_turnMessages; // this turn's messages by id, until its result
    TokenUsage m_settledUsage;                 // the totals of the turns that ended
    TokenUsage m_usage;                        // settled plus this turn's messages
    int m_currentTurn = 0;
    std::optional<QString> m_model;
    bool m_stopRequested = false;
};

} // namespace corvane

#pragma once

#include "agent/AgentEventKind.h"
#include "model/Issue.h"
#include "model/JSONValue.h"
#include "store/TokenUsage.h"
#include "workflow/AgentSettings.h"
#include "workflow/SandboxSettings.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// What the state and issue documents read of one project's orchestrator, copied at one moment.
struct OrchestratorSnapshot
{
    enum class Status { stopped, starting, running, paused, failed };

    struct RecentEvent
    {
        QDateTime at;
        AgentEventKind kind = AgentEventKind::Notification;
        QString text;
    };

    // One live run.
    struct Run
    {
        QString id; // the issue id
        Issue issue;
        std::optional<qint64> retryAttempt;
        QDateTime startedAt;
        QString phase; // "PreparingWorkspace", "StreamingTurn", ...
        std::optional<QString> threadId;
        std::optional<QString> turnId;
        qint64 turnCount = 0;
        std::optional<AgentEventKind> lastEvent;
        std::optional<QDateTime> lastEventAt;
        std::optional<QString> lastMessage;
        TokenUsage tokens;
        double costUSD = 0;
        RunnerKind runner = RunnerKind::claudeCode;
        SandboxProvider provider = SandboxProvider::docker;
        QList<RecentEvent> recentEvents; // oldest first

        // The thread id and the turn id, or "turn-" and the turn count before the first turn id.
        QString sessionId() const;
    };

    // One pending retry.
    struct Retry
    {
        QString issueId;
        QString identifier;
        qint64 attempt = 0;
        QDateTime dueAt;
        std::optional<QString> error;
        std::optional<QString> url;
    };

    // One row of the project's schedules, watches and webhooks.
    struct Signal
    {
        QString name;
        QString kind;
        QString detail;
        std::optional<QDateTime> last;
        std::optional<QDateTime> next;
        std::optional<QString> openTask;
        std::optional<QString> error;
    };

    // One finished run of the history.
    struct FinishedRun
    {
        QString issueId;
        QString identifier;
    };

    QString projectName;
    Status status = Status::stopped;
    QList<Run> running;
    QList<Retry> retrying;
    QList<FinishedRun> history; // newest first
    QHash<QString, qint64> restartCounts; // by issue id
    QHash<QString, QString> lastErrors;   // by issue id
    TokenUsage totals;
    double endedSeconds = 0;
    double totalCostUSD = 0;
    std::optional<JSONValue> rateLimits;
    QStringList configErrors;
    QList<Signal> signalRows; // as the project reports them for the current time
    // Where the issues' workspaces lie; absent without a configuration or for a remote project.
    std::optional<QString> workspaceRoot;
};

// "seconds_running" of the state document: the seconds of the ended runs and of the live runs
// up to `now`, to a tenth.
double stateSecondsRunning(const OrchestratorSnapshot &snapshot, const QDateTime &now);
// The project's state document for the given time.
JSONValue apiStateDocument(const OrchestratorSnapshot &snapshot, const QDateTime &now);
// The runtime detail of one issue, matched by identifier exactly; absent when the issue is
// neither live, queued for a retry nor in the history.
std::optional<JSONValue> apiIssueDocument(const OrchestratorSnapshot &snapshot, const QString &identifier);

} // namespace corvane

#pragma once

#include "agent/AgentEventKind.h"
#include "model/Issue.h"
#include "orchestrator/RunPhase.h"
#include "orchestrator/TaskHandle.h"
#include "store/RunRecord.h"
#include "store/TokenUsage.h"
#include "store/TranscriptItem.h"
#include "workflow/AgentSettings.h"
#include "workflow/SandboxSettings.h"
#include "workflow/VerifySettings.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

namespace corvane {

class AgentSession;
struct CloudflareRun;
struct SandboxAttachment;

// One agent event as the live views list it.
struct RecentEvent
{
    QDateTime at;
    AgentEventKind kind = AgentEventKind::OtherMessage;
    QString summary;
};

// The live record of one run of one issue, from dispatch until the run ends. Main thread only.
// Every observed field notifies through `changed()`: a whole-value assignment only when the
// value differs (a NaN cost always differs); `recentEvents` and every in-place append always.
class RunningEntry : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxTranscriptItems = 800;
    // What the texts of the live transcript may hold together, in UTF-16 code units (twice that
    // in bytes); the oldest items go first.
    static constexpr qsizetype maxTranscriptUnits = 1024 * 1024;
    static constexpr int maxRecentEvents = 50;

    RunningEntry(Issue issue, std::optional<qint64> retryAttempt, RunnerKind runner, SandboxProvider provider,
                 QDateTime startedAt, QObject *parent = nullptr);
    ~RunningEntry() override;

    const QString &id() const { return m_id; }

    const QUuid &runToken() const { return m_runToken; }
    void setRunToken(const QUuid &value) { assign(m_runToken, value); }
    const Issue &issue() const { return m_issue; }
    void setIssue(const Issue &value) { assign(m_issue, value); }
    const std::optional<QString> &workspacePath() const { return m_workspacePath; }
    void setWorkspacePath(const std::optional<QString> &value) { assign(m_workspacePath, value); }
    const std::optional<qint64> &retryAttempt() const { return m_retryAttempt; }
    void setRetryAttempt(const std::optional<qint64> &value) { assign(m_retryAttempt, value); }
    const QDateTime &startedAt() const { return m_startedAt; }
    void setStartedAt(const QDateTime &value) { assign(m_startedAt, value); }
    RunPhase phase() const { return m_phase; }
    void setPhase(RunPhase value) { assign(m_phase, value); }
    const std::optional<QString> &threadId() const { return m_threadId; }
    void setThreadId(const std::optional<QString> &value) { assign(m_threadId, value); }
    const std::optional<QString> &turnId() const { return m_turnId; }
    void setTurnId(const std::optional<QString> &value) { assign(m_turnId, value); }
    const std::optional<qint32> &pid() const { return m_pid; }
    void setPid(const std::optional<qint32> &value) { assign(m_pid, value); }
    const std::optional<QString> &model() const { return m_model; }
    void setModel(const std::optional<QString> &value) { assign(m_model, value); }
    const std::optional<AgentEventKind> &lastEvent() const { return m_lastEvent; }
    void setLastEvent(const std::optional<AgentEventKind> &value) { assign(m_lastEvent, value); }
    const std::optional<QDateTime> &lastEventAt() const { return m_lastEventAt; }
    void setLastEventAt(const std::optional<QDateTime> &value) { assign(m_lastEventAt, value); }
    const std::optional<QString> &lastMessage() const { return m_lastMessage; }
    void setLastMessage(const std::optional<QString> &value) { assign(m_lastMessage, value); }
    const TokenUsage &tokens() const { return m_tokens; }
    void setTokens(const TokenUsage &value) { assign(m_tokens, value); }
    const TokenUsage &lastReported() const { return m_lastReported; }
    void setLastReported(const TokenUsage &value) { assign(m_lastReported, value); }
    double costUSD() const { return m_costUSD; }
    void setCostUSD(double value) { assign(m_costUSD, value); }
    qint64 turnCount() const { return m_turnCount; }
    void setTurnCount(qint64 value) { assign(m_turnCount, value); }
    const QList<TranscriptItem> &transcript() const { return m_transcript; }
    void setTranscript(const QList<TranscriptItem> &value) { assign(m_transcript, value); }
    // Appends one item and drops the oldest beyond 800 or maxTranscriptUnits; always notifies.
    void appendTranscript(const TranscriptItem &item);
    // For a mirrored run: appends without trimming; always notifies.
    void appendTranscriptUntrimmed(const TranscriptItem &item);
    const QList<RecentEvent> &recentEvents() const { return m_recentEvents; }
    // Events have no equality: every assignment notifies.
    void setRecentEvents(const QList<RecentEvent> &value);
    // Appends one event and drops the oldest beyond 50; always notifies.
    void appendRecentEvent(const RecentEvent &event);
    RunnerKind runner() const { return m_runner; }
    void setRunner(RunnerKind value) { assign(m_runner, value); }
    SandboxProvider provider() const { return m_provider; }
    void setProvider(SandboxProvider value) { assign(m_provider, value); }
    const std::optional<QString> &gatewayHost() const { return m_gatewayHost; }
    void setGatewayHost(const std::optional<QString> &value) { assign(m_gatewayHost, value); }
    const std::optional<QDateTime> &drainingSince() const { return m_drainingSince; }
    void setDrainingSince(const std::optional<QDateTime> &value) { assign(m_drainingSince, value); }
    const std::optional<QString> &delivery() const { return m_delivery; }
    void setDelivery(const std::optional<QString> &value) { assign(m_delivery, value); }
    const std::optional<QString> &pullRequestURL() const { return m_pullRequestURL; }
    void setPullRequestURL(const std::optional<QString> &value) { assign(m_pullRequestURL, value); }
    const QStringList &blockedHosts() const { return m_blockedHosts; }
    void setBlockedHosts(const QStringList &value) { assign(m_blockedHosts, value); }
    const std::optional<QUrl> &previewURL() const { return m_previewURL; }
    void setPreviewURL(const std::optional<QUrl> &value) { assign(m_previewURL, value); }
    bool remoteBrowser() const { return m_remoteBrowser; }
    void setRemoteBrowser(bool value) { assign(m_remoteBrowser, value); }
    const QStringList &artifacts() const { return m_artifacts; }
    void setArtifacts(const QStringList &value) { assign(m_artifacts, value); }
    const QList<VerificationRound> &checks() const { return m_checks; }
    void setChecks(const QList<VerificationRound> &value) { assign(m_checks, value); }
    const std::optional<QDateTime> &verifyingSince() const { return m_verifyingSince; }
    void setVerifyingSince(const std::optional<QDateTime> &value) { assign(m_verifyingSince, value); }

    // Plain fields: writing them notifies nobody.
    std::shared_ptr<const SandboxAttachment> sandbox;
    std::shared_ptr<const CloudflareRun> cloudflare;
    std::optional<TaskHandle> task;          // the worker's task; cancelling it ends the run
    std::shared_ptr<AgentSession> session;   // stopped when the run is terminated
    // The token of the run's tool session while the local server serves it.
    std::optional<QString> toolSessionToken;
    std::optional<QString> terminationReason;
    // When the run left workspace preparation; idle time before it is not agent silence.
    std::optional<QDateTime> preparedAt;

    // "<thread>-<turn>", with "turn-<turnCount>" when no turn id is known. Asked only while
    // `threadId` is set.
    QString sessionId() const;
    // Oldest start first: the order of every list of live runs.
    static bool startedBefore(const RunningEntry &a, const RunningEntry &b);

Q_SIGNALS:
    void changed();

private:
    template<typename T>
    void assign(T &field, const T &value)
    {
        if (field == value)
            return;
        field = value;
        Q_EMIT changed();
    }

    const QString m_id;
    QUuid m_runToken = QUuid::createUuid();
    Issue m_issue;
    std::optional<QString> m_workspacePath;
    std::optional<qint64> m_retryAttempt;
    QDateTime m_startedAt;
    RunPhase m_phase = RunPhase::preparingWorkspace;
    std::optional<QString> m_threadId;
    std::optional<QString> m_turnId;
    std::optional<qint32> m_pid;
    std::optional<QString> m_model;
    std::optional<AgentEventKind> m_lastEvent;
    std::optional<QDateTime> m_lastEventAt;
    std::optional<QString> m_lastMessage;
    TokenUsage m_tokens;
    TokenUsage m_lastReported;
    double m_costUSD = 0;
    qint64 m_turnCount = 0;
    QList<TranscriptItem> m_transcript;
    QList<RecentEvent> m_recentEvents;
    RunnerKind m_runner;
    SandboxProvider m_provider;
    std::optional<QString> m_gatewayHost;
    std::optional<QDateTime> m_drainingSince;
    std::optional<QString> m_delivery;
    std::optional<QString> m_pullRequestURL;
    QStringList m_blockedHosts;
    std::optional<QUrl> m_previewURL;
    bool m_remoteBrowser = false;
    QStringList m_artifacts;
    QList<VerificationRound> m_checks;
    std::optional<QDateTime> m_verifyingSince;
};

// The record of a run as it ends at `endedAt`: everything the live entry knows of it, the
// error as given (the caller masks it).
RunRecord recordOfRun(const RunningEntry &entry, RunRecord::Outcome outcome, const std::optional<QString> &error,
                      const QDateTime &endedAt);

} // namespace corvane

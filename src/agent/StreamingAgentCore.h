#pragma once

#include "agent/AgentEvent.h"
#include "agent/AgentLaunchContext.h"
#include "agent/AgentSession.h"
#include "agent/OneShot.h"
#include "logging/Redactor.h"
#include "store/TranscriptItem.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

namespace corvane {

class AgentProcess;
class Clock;
class SandboxServices;
struct LineEvent;
struct ModelRelayRoute;

// What a session needs from outside besides its launch context: the clock that times turns
// out, and the sandbox layers for Docker and Cloudflare runs (absent: those placements fail).
struct AgentSessionServices
{
    Clock *clock = nullptr; // null: the system clock
    std::shared_ptr<SandboxServices> sandbox;
};

// The engine under every agent session: owns the agent program, reads its output on a thread
// of its own, writes everything to the agent log, times out a silent turn and holds
// the one pending turn. It knows no wire protocol; subclasses parse lines in handleLine and end
// turns with finishTurn.
class StreamingAgentCore : public AgentSession, public std::enable_shared_from_this<StreamingAgentCore>
{
public:
    // How often a silent turn is checked.
    static constexpr qint64 watchdogPeriodMs = 2000;

    ~StreamingAgentCore() override;

    std::optional<qint32> pid() const override;

protected:
    StreamingAgentCore(AgentLaunchContext ctx, AgentEventHandler onEvent, AgentSessionServices services);

    // Runs `command` through "/bin/bash -c" in the workspace with exactly `environment` (its PATH
    // already the login shell's), logs the launch record and attaches the child.
    Result<void, AgentError> launch(const QString &command, const QMap<QString, QString> &environment);
    // Adopts a started program and starts reading its output.
    void attach(std::shared_ptr<AgentProcess> process);

    // Starts waiting for the current turn: the watchdog, the cancellation hook and the pending
    // turn. Called before the turn's input is sent, so an end that arrives at once is not lost.
    void armTurn(const CancellationToken &cancel);
    // Suspends until the armed turn ends (arming one first when none is).
    QCoro::Task<Result<void, AgentError>> awaitTurn();
    // Ends the pending turn, normally or with `error`; does nothing when no turn is pending.
    void finishTurn(std::optional<AgentError> error = std::nullopt);
    // Whether a turn is waiting for its end.
    bool turnPending() const;
    // The engine half of stop: watchdog off, input closed, program terminated, turn cancelled.
    void stopEngine();

    // One standard-output line in valid UTF-8, in order, on the reader thread. The base does
    // nothing.
    virtual void handleLine(QByteArrayView line);
    // One standard-error line, on the reader thread, before it is kept for the error summary.
    // True takes it for the session itself: it is logged, but kept out of the summary. The
    // base takes none.
    virtual bool handleStderrLine(QByteArrayView line);
    // The program's exit, once, on the reader thread. The base fails the pending turn with port_exit.
    virtual void processExited(qint32 status, const QString &stderrSummary);

    // Where the agent runs: a Cloudflare run in the context wins; then Docker when the sandbox
    // provider is docker, or unset with Docker enabled; otherwise the host (also for a cloudflare
    // provider without a Cloudflare run).
    enum class Placement { host, docker, cloudflare };
    Placement placement() const;
    // The sandbox provider is docker, or unset with Docker enabled.
    bool dockerConfigured() const;
    // The sandbox provider is host, or unset with Docker off: the agent sees the workspace at
    // its own path rather than at /workspace.
    bool workspaceOnHost() const;

    // Puts the environment behind the model relay: the credential variables removed, the
    // relay's placeholders (all but HOME) added. Gives the names it added.
    static QStringList adoptRelayEnvironment(QMap<QString, QString> &environment, const QMap<QString, QString> &relay);
    // Adds the variables the project passes into sandboxes (docker: env), as the run's own
    // environment holds them, except the credential variables.
    void addPassedVariables(QMap<QString, QString> &environment) const;
    // Hands the run's model route to the egress proxy, which puts the real credential into the
    // sandboxed agent's model requests.
    QCoro::Task<Result<void, AgentError>> registerModelRoute(ModelRelayRoute route);
    // Opens `argv` in the run's Cloudflare sandbox and adopts it as the agent program.
    QCoro::Task<Result<void, AgentError>> openInCloudflare(QStringList argv, QString workingDirectory,
                                                          QMap<QString, QString> environment);

    // A transcript row with a fresh id and the current time.
    TranscriptItem transcriptRow(TranscriptItem::Kind kind, const QString &title, const QString &body) const;
    // Reports an output line that is not JSON, cut to its first 200 characters.
    void reportMalformed(QByteArrayView line) const;

    // Stamps the event with the time and the process id and hands it to the caller.
    void report(AgentEvent event) const;
    // Counts as output for the silence watchdog.
    void noteActivity();
    // Appends one record to the agent log, with secrets masked.
    void appendToLog(const QString &text) const;
    // The command as the launch record shows it: credential assignments and the tool
    // endpoint's token masked.
    QString maskedCommandLine(const QString &command) const;
    // "### <time> " for launch records.
    QString launchRecordPrefix() const;

    const AgentLaunchContext &ctx() const { return m_ctx; }
    Clock &clock() const { return *m_clock; }
    SandboxServices *sandboxServices() const { return m_services.get(); }
    std::shared_ptr<AgentProcess> process() const { return m_process; }

    // Once the program has ended: the error that anything waiting on it from now on ends with.
    // The caller holds m_lock.
    std::optional<AgentError> exitErrorLocked() const;

    // The engine's only lock; subclasses guard their own fields with it too. Never held while
    // a turn is resumed, the log is written or the callback runs.
    mutable std::mutex m_lock;

private:
    using PendingTurn = OneShot<std::optional<AgentError>>;
    static QCoro::Task<> readOutput(std::weak_ptr<StreamingAgentCore> engine, std::shared_ptr<AgentProcess> process,
                                    QObject *anchor);
    void scheduleWatchdog(qint64 timeoutMs);
    void stopWatchdog();
    void dispatch(const LineEvent &event, QByteArray &logBurst);
    void flushLog(QByteArray &logBurst) const;
    QString stderrSummaryLocked() const;

    const AgentLaunchContext m_ctx;
    const AgentEventHandler m_onEvent;
    Clock *m_clock;
    std::shared_ptr<SandboxServices> m_services;
    const CompiledRedactor m_redactor; // made once for the run: its secrets never change

    std::shared_ptr<AgentProcess> m_process; // set once, by the caller's thread

    // Guarded by m_lock.
    std::shared_ptr<PendingTurn> m_pendingTurn;
    qint64 m_lastActivityMs = 0;
    QStringList m_stderrTail;
    bool m_exited = false;

    // The caller's thread only.
    std::shared_ptr<PendingTurn> m_armedTurn;
    std::optional<quint64> m_watchdogTimer;
    quint64 m_watchdogGeneration = 0;
    std::optional<CancellationToken> m_turnCancel;
    int m_turnCancelHook = 0;
};

} // namespace corvane

#include "agent/StreamingAgentCore.h"

#include "agent/SandboxServices.h"
#include "logging/LogFiles.h"
#include "logging/Redactor.h"
#include "model/Text.h"
#include "platform/Clock.h"
#include "process/FreedMemory.h"
#include "process/LineProcess.h"
#include "process/LoginShell.h"
#include "process/ThreadResume.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <coroutine>

namespace corvane {

namespace {

constexpr int StderrTailLimit = 12;
constexpr int StderrSummaryLines = 4;
// A burst's buffer stays well below the allocator's 128 KiB mapping threshold (its growth
// rounds up to a power of two): it comes from the heap and goes back there, rather than from
// pages mapped afresh for each burst, faulted in line by line and unmapped after.
constexpr qsizetype MaxLogBurst = 32 << 10; // bytes
constexpr qsizetype MalformedMessageLimit = 200;
constexpr qsizetype MaxRowCharacters = 16000;
constexpr qsizetype MaxMessageCharacters = 2000;

// Set on each agent's reader thread, which runs nothing else.
thread_local bool agentReaderThread = false;

// The tool endpoint's last path segment is the run's only credential for it.
std::optional<QString> toolEndpointToken(const std::optional<QString> &toolsURL)
{
    if (!toolsURL)
        return std::nullopt;
    const QStringList segments = QUrl(*toolsURL).path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.isEmpty())
        return std::nullopt;
    return segments.last();
}

QStringList secretValuesOf(const AgentLaunchContext &ctx)
{
    QStringList values = ctx.secretValues;
    for (const std::optional<QString> &value : {ctx.credentials.anthropicAPIKey, ctx.credentials.claudeOAuthToken,
                                                ctx.credentials.openAIAPIKey,
                                                ctx.gateway ? ctx.gateway->apiKey : std::nullopt,
                                                toolEndpointToken(ctx.toolsURL)}) {
        if (value && !value->isEmpty())
            values.append(*value);
    }
    return values;
}

} // namespace

bool isAgentReaderThread()
{
    return agentReaderThread;
}

StreamingAgentCore::StreamingAgentCore(AgentLaunchContext ctx, AgentEventHandler onEvent, AgentSessionServices services)
    : m_ctx(std::move(ctx))
    , m_onEvent(std::move(onEvent))
    , m_clock(services.clock ? services.clock : &Clock::system())
    , m_services(std::move(services.sandbox))
    , m_redactor(secretValuesOf(m_ctx))
{
    m_lastActivityMs = m_clock->steadyNowMs();
}

// The reader and the watchdog hold the engine weakly and end on their own next step; nothing
// here may touch them, since the last reference can be dropped on the reader thread.
StreamingAgentCore::~StreamingAgentCore() = default;

std::optional<qint32> StreamingAgentCore::pid() const
{
    return m_process ? m_process->pid() : std::nullopt;
}

Result<void, AgentError> StreamingAgentCore::launch(const QString &command, const QMap<QString, QString> &environment)
{
    const QString workspace = QDir::cleanPath(m_ctx.workspace.path);
    const QString root = QDir::cleanPath(m_ctx.config.workspaceRoot);
    const QString rootPrefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (!workspace.startsWith(rootPrefix))
        return AgentError::invalidWorkspaceCwd(workspace + QStringLiteral(" is outside ") + root);
    const QFileInfo info(workspace);
    if (!info.exists() || !info.isDir())
        return AgentError::invalidWorkspaceCwd(workspace + QStringLiteral(" does not exist"));

    // Exactly the environment we computed, its PATH the login shell's one: no profile is read
    // again at the launch, so a slow one never eats into the agent's first answer.
    auto child = std::make_shared<LineProcess>(QStringLiteral("/bin/bash"), shellArguments(command), workspace,
                                               environment);
    const auto started = child->start();
    if (!started.ok())
        return AgentError::agentNotFound(started.error().description());

    appendToLog(launchRecordPrefix() + QStringLiteral("launch pid=") + QString::number(child->pid().value_or(0))
                + QStringLiteral(" cwd=") + workspace + QStringLiteral("\n### ") + maskedCommandLine(command));
    attach(std::move(child));
    return {};
}

void StreamingAgentCore::attach(std::shared_ptr<AgentProcess> process)
{
    m_process = process;
    // The reader runs on a thread of its own with an event loop, so a busy main thread never
    // holds up the agent's output and a flood of output never holds up the main thread.
    auto *thread = new QThread;
    thread->setObjectName(QStringLiteral("agent-reader"));
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    auto *anchor = new QObject;
    anchor->moveToThread(thread);
    thread->start();
    std::weak_ptr<StreamingAgentCore> engine = shared_from_this();
    QMetaObject::invokeMethod(
        anchor, [engine, process, anchor] { readOutput(engine, process, anchor); }, Qt::QueuedConnection);
}

QCoro::Task<> StreamingAgentCore::readOutput(std::weak_ptr<StreamingAgentCore> engine,
                                             std::shared_ptr<AgentProcess> process, QObject *anchor)
{
    agentReaderThread = true;
    LineEventStream events = process->events();
    // The agent log takes each burst of output as one record: one file append per burst instead
    // of one per line keeps the log queue level with an agent that prints as fast as it can.
    QByteArray logBurst;
    while (true) {
        const QList<LineEvent> batch = co_await events.nextBatch();
        if (batch.isEmpty())
            break;
        std::shared_ptr<StreamingAgentCore> self = engine.lock();
        if (!self)
            break;
        for (const LineEvent &event : batch)
            self->dispatch(event, logBurst);
        self->flushLog(logBurst);
    }
    QThread *thread = anchor->thread();
    delete anchor;
    thread->quit();
    // The lines, events and rows of the whole output are free by now, but kept in the pools.
    releaseFreedMemorySoon();
}

void StreamingAgentCore::dispatch(const LineEvent &event, QByteArray &logBurst)
{
    // Lines are valid UTF-8 (see LineEvent), as redactUtf8 needs them.
    const auto log = [this, &logBurst](QByteArray utf8) {
        QByteArray redacted = m_redactor.redactUtf8(std::move(utf8));
        if (redacted.size() >= MaxLogBurst) {
            // A long line is handed on as it is (the log ends it), after what came before it,
            // instead of being copied into a burst.
            flushLog(logBurst);
            enqueueLogData(std::move(redacted), m_ctx.sessionLog);
            return;
        }
        if (logBurst.size() + redacted.size() + 1 > MaxLogBurst)
            flushLog(logBurst);
        logBurst += redacted;
        logBurst += '\n';
    };
    switch (event.kind) {
    case LineEvent::Kind::Stdout:
        noteActivity();
        log(event.utf8());
        handleLine(event.utf8());
        break;
    case LineEvent::Kind::Stderr: {
        log("[stderr] " + event.utf8());
        const bool taken = handleStderrLine(event.utf8());
        std::lock_guard guard(m_lock);
        m_lastActivityMs = m_clock->steadyNowMs();
        if (!taken) {
            m_stderrTail.append(event.text());
            if (m_stderrTail.size() > StderrTailLimit)
                m_stderrTail.removeFirst();
        }
        break;
    }
    case LineEvent::Kind::Exit: {
        QString summary;
        {
            std::lock_guard guard(m_lock);
            m_exited = true;
            summary = stderrSummaryLocked();
        }
        log("### exit status=" + QByteArray::number(event.status));
        flushLog(logBurst);
        processExited(event.status, summary);
        break;
    }
    }
}

void StreamingAgentCore::flushLog(QByteArray &logBurst) const
{
    if (logBurst.isEmpty())
        return;
    enqueueLogData(std::exchange(logBurst, {}), m_ctx.sessionLog);
}

QString StreamingAgentCore::stderrSummaryLocked() const
{
    return m_stderrTail.mid(qMax(0, m_stderrTail.size() - StderrSummaryLines)).join(QStringLiteral(" \u23CE "));
}

std::optional<AgentError> StreamingAgentCore::exitErrorLocked() const
{
    if (!m_exited)
        return std::nullopt;
    return AgentError::portExit(-1, stderrSummaryLocked());
}

void StreamingAgentCore::armTurn(const CancellationToken &cancel)
{
    auto turn = std::make_shared<PendingTurn>();
    std::shared_ptr<PendingTurn> replaced;
    std::optional<AgentError> endsAtOnce;
    {
        std::lock_guard guard(m_lock);
        m_lastActivityMs = m_clock->steadyNowMs();
        endsAtOnce = exitErrorLocked();
        if (!endsAtOnce && cancel.isCancelled())
            endsAtOnce = AgentError::turnCancelled();
        if (!endsAtOnce)
            replaced = std::exchange(m_pendingTurn, turn);
    }
    if (replaced)
        replaced->resolve(AgentError::turnCancelled());
    m_armedTurn = turn;
    if (endsAtOnce) {
        turn->resolve(*endsAtOnce);
        return;
    }

    stopWatchdog();
    const qint64 timeoutMs = m_ctx.config.codex.turnTimeoutMs;
    if (timeoutMs > 0)
        scheduleWatchdog(timeoutMs);

    m_turnCancel = cancel;
    std::weak_ptr<StreamingAgentCore> engine = weak_from_this();
    m_turnCancelHook = cancel.onCancel([engine] {
        if (auto self = engine.lock())
            self->finishTurn(AgentError::turnCancelled());
    });
}

QCoro::Task<Result<void, AgentError>> StreamingAgentCore::awaitTurn()
{
    if (!m_armedTurn)
        armTurn(CancellationToken());
    std::shared_ptr<PendingTurn> turn = std::exchange(m_armedTurn, {});
    std::shared_ptr<StreamingAgentCore> self = shared_from_this(); // alive across the wait
    const std::optional<AgentError> error = co_await turn->wait();
    if (m_turnCancel) {
        m_turnCancel->removeCallback(m_turnCancelHook);
        m_turnCancel.reset();
    }
    stopWatchdog();
    if (error)
        co_return *error;
    co_return {};
}

// The watchdog measures silence, not the turn's length: it wakes every period while a turn is
// awaited and ends the turn once no output came for longer than the time-out.
void StreamingAgentCore::scheduleWatchdog(qint64 timeoutMs)
{
    std::weak_ptr<StreamingAgentCore> engine = weak_from_this();
    const quint64 generation = m_watchdogGeneration;
    Clock *clock = m_clock;
    m_watchdogTimer = clock->schedule(watchdogPeriodMs, nullptr, [engine, generation, timeoutMs, clock] {
        const std::shared_ptr<StreamingAgentCore> self = engine.lock();
        if (!self || self->m_watchdogGeneration != generation)
            return;
        qint64 silenceMs;
        {
            std::lock_guard guard(self->m_lock);
            silenceMs = clock->steadyNowMs() - self->m_lastActivityMs;
        }
        self->m_watchdogTimer.reset();
        if (silenceMs > timeoutMs)
            self->finishTurn(AgentError::turnTimeout());
        else
            self->scheduleWatchdog(timeoutMs);
    });
}

void StreamingAgentCore::stopWatchdog()
{
    ++m_watchdogGeneration;
    if (m_watchdogTimer)
        m_clock->cancel(*std::exchange(m_watchdogTimer, std::nullopt));
}

void StreamingAgentCore::finishTurn(std::optional<AgentError> error)
{
    std::shared_ptr<PendingTurn> turn;
    {
        std::lock_guard guard(m_lock);
        turn = std::exchange(m_pendingTurn, {});
    }
    if (turn)
        turn->resolve(std::move(error));
}

bool StreamingAgentCore::turnPending() const
{
    std::lock_guard guard(m_lock);
    return m_pendingTurn != nullptr;
}

void StreamingAgentCore::stopEngine()
{
    stopWatchdog();
    if (m_process) {
        m_process->closeInput();
        m_process->terminate();
    }
    finishTurn(AgentError::turnCancelled());
}

void StreamingAgentCore::handleLine(QByteArrayView)
{
}

bool StreamingAgentCore::handleStderrLine(QByteArrayView)
{
    return false;
}

void StreamingAgentCore::processExited(qint32 status, const QString &stderrSummary)
{
    finishTurn(AgentError::portExit(status, stderrSummary));
}

StreamingAgentCore::Placement StreamingAgentCore::placement() const
{
    if (m_ctx.cloudflare)
        return Placement::cloudflare;
    return dockerConfigured() ? Placement::docker : Placement::host;
}

bool StreamingAgentCore::dockerConfigured() const
{
    const std::optional<SandboxProvider> provider = m_ctx.config.sandbox.provider;
    return provider ? *provider == SandboxProvider::docker : m_ctx.config.docker.enabled;
}

bool StreamingAgentCore::workspaceOnHost() const
{
    const std::optional<SandboxProvider> provider = m_ctx.config.sandbox.provider;
    return provider ? *provider == SandboxProvider::host : !m_ctx.config.docker.enabled;
}

QStringList StreamingAgentCore::adoptRelayEnvironment(QMap<QString, QString> &environment,
                                                      const QMap<QString, QString> &relay)
{
    for (const QString &name : reservedCredentialNames())
        environment.remove(name);
    QStringList names;
    for (auto it = relay.cbegin(); it != relay.cend(); ++it) {
        if (it.key() == u"HOME")
            continue;
        environment.insert(it.key(), it.value());
        names.append(it.key());
    }
    return names;
}

void StreamingAgentCore::addPassedVariables(QMap<QString, QString> &environment) const
{
    const QStringList &reserved = reservedCredentialNames();
    for (const QString &name : m_ctx.config.docker.passEnv) {
        const auto value = m_ctx.environment.constFind(name);
        if (value != m_ctx.environment.cend() && !reserved.contains(name))
            environment.insert(name, value.value());
    }
}

QCoro::Task<Result<void, AgentError>> StreamingAgentCore::registerModelRoute(ModelRelayRoute route)
{
    std::weak_ptr<StreamingAgentCore> alive = weak_from_this();
    const std::optional<QString> failure = co_await m_services->setModelRoute(*m_ctx.sandbox, route);
    if (alive.expired())
        co_return AgentError::startupFailed(QStringLiteral("session ended"));
    if (failure)
        co_return AgentError::startupFailed(QStringLiteral("sandbox model relay: ") + *failure);
    co_return {};
}

QCoro::Task<Result<void, AgentError>> StreamingAgentCore::openInCloudflare(QStringList argv, QString workingDirectory,
                                                                           QMap<QString, QString> environment)
{
    std::weak_ptr<StreamingAgentCore> alive = weak_from_this();
    auto opened = co_await m_services->cloudflareExec(*m_ctx.cloudflare, argv, workingDirectory, environment);
    if (alive.expired())
        co_return AgentError::startupFailed(QStringLiteral("session ended"));
    if (!opened.ok())
        co_return AgentError::startupFailed(QStringLiteral("Cloudflare sandbox: ") + opened.error());
    attach(std::move(opened).value());
    co_return {};
}

TranscriptItem StreamingAgentCore::transcriptRow(TranscriptItem::Kind kind, const QString &title,
                                                 const QString &body) const
{
    // A row of an agent that printed megabytes in one message would hold them for the rest of
    // the run. Cut here, well beyond what the history keeps of a row, so that the history's own
    // cut (after masking) sees the same text.
    return TranscriptItem{QUuid::createUuid(), m_clock->wallNow(), kind, cutTranscriptText(title, MaxRowCharacters),
                          cutTranscriptText(body, MaxRowCharacters)};
}

void StreamingAgentCore::reportMalformed(QByteArrayView line) const
{
    const QString text = QString::fromUtf8(line);
    AgentEvent event;
    event.kind = AgentEventKind::Malformed;
    event.message = text.size() <= MalformedMessageLimit ? text : text::graphemePrefix(text, MalformedMessageLimit);
    report(std::move(event));
}

void StreamingAgentCore::report(AgentEvent event) const
{
    // The message is what the live views show of the event in one line.
    if (event.message && event.message->size() > MaxMessageCharacters)
        event.message = text::graphemePrefix(*event.message, MaxMessageCharacters);
    event.at = m_clock->wallNow();
    event.pid = pid();
    if (m_onEvent)
        m_onEvent(event);
}

void StreamingAgentCore::noteActivity()
{
    std::lock_guard guard(m_lock);
    m_lastActivityMs = m_clock->steadyNowMs();
}

void StreamingAgentCore::appendToLog(const QString &text) const
{
    enqueueLogLine(m_redactor.redact(text), m_ctx.sessionLog);
}

QString StreamingAgentCore::maskedCommandLine(const QString &command) const
{
    static const QRegularExpression credentialAssignment(QStringLiteral(
        "(ANTHROPIC_API_KEY|ANTHROPIC_AUTH_TOKEN|CLAUDE_CODE_OAUTH_TOKEN|OPENAI_API_KEY|LITELLM_API_KEY)=\\S+"));
    QString masked = command;
    masked.replace(credentialAssignment, QStringLiteral("\\1=\u2022\u2022\u2022"));
    if (const std::optional<QString> token = toolEndpointToken(m_ctx.toolsURL)) {
        QString maskedURL = *m_ctx.toolsURL;
        maskedURL.replace(maskedURL.lastIndexOf(*token), token->size(), QStringLiteral("\u2022\u2022\u2022"));
        masked.replace(*m_ctx.toolsURL, maskedURL);
    }
    return masked;
}

QString StreamingAgentCore::launchRecordPrefix() const
{
    return QStringLiteral("### ") + m_clock->wallNow().toUTC().toString(Qt::ISODate) + QLatin1Char(' ');
}

} // namespace corvane

#include "orchestrator/Orchestrator.h"

#include "orchestrator/Guardrails.h"
#include "orchestrator/OrchestratorHost.h"
#include "orchestrator/OrchestratorSubsystems.h"
#include "orchestrator/Preflight.h"
#include "orchestrator/RemoteProjectLink.h"
#include "orchestrator/RunningEntry.h"
#include "orchestrator/Spend.h"
#include "process/FreedMemory.h"
#include "store/SecretsStore.h"
#include "workflow/ServiceConfig.h"

#include <QUrl>

namespace corvane {

DaySpend Orchestrator::spendToday() const
{
    QList<LiveRunSpend> live;
    live.reserve(m_running.size());
    for (const auto &entry : m_running)
        live.append(LiveRunSpend{entry->costUSD(), entry->tokens().total});
    return corvane::spendToday(m_ledger, now(), live);
}

void Orchestrator::checkDailyLimits(const ServiceConfig &config)
{
    auto *host = app();
    DailyLimitInputs inputs;
    inputs.limits = config.limits;
    inputs.project = spendToday();
    QList<DaySpend> spends;
    const auto orchestrators = host ? host->orchestrators() : QList<Orchestrator *>{};
    if (orchestrators.isEmpty()) {
        spends.append(inputs.project);
    } else {
        for (const Orchestrator *orchestrator : orchestrators)
            spends.append(orchestrator->spendToday());
    }
    inputs.allProjects = sumSpend(spends);
    if (host)
        inputs.host = host->hostLimits();

    const DailyLimitGate gate = dailyLimitGate(inputs, m_limitBlock, m_project.name);
    if (!gate.changed)
        return;
    setLimitBlock(gate.block);
    if (gate.log)
        log(gate.log->level, gate.log->text);
    if (gate.notification)
        notifyUser(gate.notification->title, gate.notification->body);
}

void Orchestrator::pausedDidChange()
{
    const PauseChange change = pauseChange(
        PauseChangeInputs{m_paused, applyingMirror, remote != nullptr, m_status, m_ledger.autoPaused.has_value()});
    if (change.forward == PauseChange::Forward::pause)
        forward(RemoteProjectAction::simple(RemoteProjectAction::Kind::pause));
    else if (change.forward == PauseChange::Forward::resume)
        forward(RemoteProjectAction::simple(RemoteProjectAction::Kind::resume));
    if (change.status)
        setStatus(*change.status);
    if (change.clearAutoPause) {
        m_consecutiveFailures = 0;
        updateLedger([](GuardrailLedger &ledger) { ledger.autoPaused.reset(); });
    }
    if (change.log)
        log(change.log->level, change.log->text);
}

void Orchestrator::preflight(const ServiceConfig &config)
{
    auto *host = app();
    PreflightInputs inputs;
    inputs.environment = projectEnvironment();
    if (host) {
        inputs.hostPolicy = host->hostPolicy(m_project.id);
        inputs.hostRunHint = host->hostRunHint(m_project.id);
        if (auto *secrets = host->secrets())
            inputs.misplacedCredentialVariables = secrets->misplacedCredentialVariables();
        if (const auto engine = host->docker(); engine && engine->checkedOnce)
            inputs.dockerAvailable = engine->available;
    }
    if (m_rejectedCredentials)
        inputs.rejectedCredentials = corvane::RejectedCredentials{m_rejectedCredentials->fingerprint, m_rejectedCredentials->message};
    if (m_subsystems->linkProblems) {
        auto problems = m_subsystems->linkProblems;
        inputs.linkProblems = [this, problems, config] { return problems(*this, config); };
    }
    inputs.missingImage = missingImage;
    inputs.missingProxyImage = missingProxyImage;
    inputs.imageBuildFolders = imageBuildFolders;
    if (m_subsystems->cloudflareTargetError) {
        auto targetError = m_subsystems->cloudflareTargetError;
        inputs.cloudflareError = [this, targetError, config] { return targetError(*this, config); };
    }
    inputs.currentError = m_preflightError;

    const PreflightResult result = runPreflight(config, inputs);
    if (result.clearRejectedCredentials)
        m_rejectedCredentials.reset();
    if (result.changed)
        setPreflightError(result.error);
    QList<LogMessage> logs = result.logs;
    if (!isActive()) {
        // Only the failure waits; the other lines (credentials cleared, a problem gone) hold as they are.
        m_preflightErrorUnlogged = m_preflightError.has_value();
        logs.removeIf([](const LogMessage &line) { return line.text.startsWith(QLatin1String("action=dispatch_preflight")); });
    } else if (m_preflightErrorUnlogged) {
        m_preflightErrorUnlogged = false;
        if (!result.changed && m_preflightError)
            logs.append({LogLevel::Error, QStringLiteral("action=dispatch_preflight outcome=failed reason=") + *m_preflightError});
    }
    for (const LogMessage &line : logs)
        log(line.level, line.text);
}

void Orchestrator::recordRun(const RunningEntry &entry, RunRecord::Outcome outcome, const std::optional<QString> &error)
{
    RunRecord record = recordOfRun(entry, outcome, error ? std::optional(maskedLine(*error)) : std::nullopt, now());
    // The agent's words reach the transcript unmasked; what is kept and shown never holds a secret.
    // The history keeps the run as the store does, trimmed: 200 full transcripts of agents that
    // print without pause would hold gigabytes, and the next start would show the trimmed ones anyway.
    keepRun(RunHistoryStore::trimmedForStorage(record, Redactor{secretValues()}), now());
    // What the run's output took while it streamed is free by then, but still the process's.
    releaseFreedMemorySoon();
}

bool Orchestrator::recordRunCutShort(RunRecord record)
{
    loadLocalState();
    // A start that ended before it had emptied the file of runs in flight left the run behind.
    if (std::any_of(m_history.cbegin(), m_history.cend(), [&](const RunRecord &kept) { return kept.id == record.id; }))
        return false;
    keepRun(RunHistoryStore::trimmedForStorage(record, Redactor{secretValues()}), record.endedAt);
    Issue issue;
    issue.id = record.issueId;
    issue.identifier = record.identifier;
    issue.title = record.title;
    handleFailedAttempt(issue, 1, record.error.value_or(QString()), false);
    return true;
}

void Orchestrator::keepRun(const RunRecord &stored, const QDateTime &bookedAt)
{
    editHistory([&](QList<RunRecord> &history) {
        history.prepend(stored);
        if (history.size() > maxHistory)
            history.resize(maxHistory);
    });
    m_historyStore.appendStoredRun(stored);
    updateLedger([&](GuardrailLedger &ledger) { ledger.record(stored.issueId, stored.tokens.total, bookedAt, stored.costUSD); });
    if (auto *host = app())
        host->recordLifetimeRun(stored);
}

void Orchestrator::recordSuccess(const QString &issueId)
{
    m_consecutiveFailures = 0;
    if (m_ledger.failureStreaks.contains(issueId))
        updateLedger([&](GuardrailLedger &ledger) { ledger.failureStreaks.remove(issueId); });
}

void Orchestrator::rejectCredentials(const QString &message)
{
    m_rejectedCredentials = RejectedCredentials{credentialsFingerprint(), message};
}

void Orchestrator::recordTokenSample()
{
    bool save = false;
    editTokenSeries([&](QList<TokenSample> &series) {
        save = corvane::recordTokenSample(series, samplesSavedAt, now(), m_totals.total, sampleOffset, m_running.size());
    });
    if (save)
        m_historyStore.saveSamples(m_tokenSeries, now());
}

} // namespace corvane

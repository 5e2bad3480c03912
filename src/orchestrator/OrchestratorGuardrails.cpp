#include "orchestrator/Orchestrator.h"

#include "agent/ResolvedGateway.h"
#include "orchestrator/OrchestratorHost.h"
#include "orchestrator/OrchestratorPending.h"
#include "orchestrator/OrchestratorSubsystems.h"
#include "orchestrator/RemoteProjectLink.h"
#include "orchestrator/RunningEntry.h"
#include "workflow/ServiceConfig.h"

#include <QUrl>

namespace corvane {

DaySpend Orchestrator::spendToday() const
{
    DaySpend spend = m_ledger.days.value(GuardrailLedger::dayKey(now()));
    for (const auto &entry : m_running) {
        spend.costUSD += entry->costUSD();
        spend.tokens += entry->tokens().total;
    }
    return spend;
}

void Orchestrator::checkDailyLimits(const ServiceConfig &config)
{
    auto *host = app();
    QList<const Orchestrator *> counted{this};
    if (host && !host->orchestrators().isEmpty()) {
        counted.clear();
        for (const Orchestrator *orchestrator : host->orchestrators())
            counted.append(orchestrator);
    }
    double summedCost = 0;
    qint64 summedTokens = 0;
    for (const Orchestrator *orchestrator : std::as_const(counted)) {
        const DaySpend spend = orchestrator->spendToday();
        summedCost += spend.costUSD;
        summedTokens += spend.tokens;
    }
    const DaySpend own = spendToday();
    const ProjectLimits &limits = config.limits;
    const HostLimits hostLimits = host ? host->hostLimits() : HostLimits{};

    std::optional<QString> message;
    if (limits.dailyBudgetUSD && own.costUSD >= *limits.dailyBudgetUSD) {
        message = QStringLiteral("daily_budget_reached: this project spent ") + pending::money(own.costUSD)
            + QStringLiteral(" of its ") + pending::money(*limits.dailyBudgetUSD)
            + QStringLiteral(" daily budget (limits.daily_budget_usd). Dispatch resumes at midnight.");
    } else if (limits.dailyTokenBudget && own.tokens >= *limits.dailyTokenBudget) {
        message = QStringLiteral("daily_token_budget_reached: this project used ") + QString::number(own.tokens)
            + QStringLiteral(" of ") + QString::number(*limits.dailyTokenBudget)
            + QStringLiteral(" tokens today (limits.daily_token_budget). Dispatch resumes at midnight.");
    } else if (hostLimits.dailyBudgetUSD && summedCost >= *hostLimits.dailyBudgetUSD) {
        message = QStringLiteral("host_daily_budget_reached: all projects together spent ") + pending::money(summedCost)
            + QStringLiteral(" of the ") + pending::money(*hostLimits.dailyBudgetUSD)
            + QStringLiteral(" daily budget. Dispatch resumes at midnight.");
    } else if (hostLimits.dailyTokenBudget && summedTokens >= *hostLimits.dailyTokenBudget) {
        message = QStringLiteral("host_daily_token_budget_reached: all projects together used ")
            + QString::number(summedTokens) + QStringLiteral(" of ") + QString::number(*hostLimits.dailyTokenBudget)
            + QStringLiteral(" tokens today. Dispatch resumes at midnight.");
    }

    if (message == m_limitBlock)
        return;
    setLimitBlock(message);
    if (!message) {
        log(LogLevel::Info, QStringLiteral("action=dispatch_limit outcome=cleared"));
        return;
    }
    log(LogLevel::Warning, QStringLiteral("action=dispatch_limit outcome=blocked reason=") + *message);
    notifyUser(m_project.name + QStringLiteral(": dispatch paused"), *message);
}

void Orchestrator::pausedDidChange()
{
    if (applyingMirror)
        return;
    if (remote) {
        forward(RemoteProjectAction::simple(m_paused ? RemoteProjectAction::Kind::pause : RemoteProjectAction::Kind::resume));
        return;
    }
    if (m_paused)
        setStatus(ServiceStatus::paused());
    else if (m_status.is(ServiceStatus::Kind::paused))
        setStatus(ServiceStatus::running());
    if (!m_paused && m_ledger.autoPaused) {
        editLedger([](GuardrailLedger &ledger) { ledger.autoPaused.reset(); });
        consecutiveFailures = 0;
        m_historyStore.saveGuardrails(m_ledger);
        log(LogLevel::Info, QStringLiteral("action=auto_pause outcome=cleared"));
    }
}

void Orchestrator::preflight(const ServiceConfig &config)
{
    auto *host = app();
    const auto gateway = resolvedGateway(config);
    if (rejectedCredentials && rejectedCredentials->fingerprint != credentialsFingerprint()) {
        rejectedCredentials.reset();
        log(LogLevel::Info, QStringLiteral("action=credentials_rejected outcome=cleared reason=credentials_changed"));
    }
    const SandboxProvider provider = config.sandbox.provider
        ? *config.sandbox.provider
        : (config.docker.enabled ? SandboxProvider::docker : SandboxProvider::host);

    std::optional<QString> outcome;
    if (host) {
        const QStringList violations = config.hostPolicyViolations(host->hostPolicy(m_project.id));
        if (!violations.isEmpty()) {
            QString text = QStringLiteral("sandbox_policy: ") + violations.first() + QLatin1Char('.');
            if (const auto hint = host->hostRunHint(m_project.id))
                text += QLatin1Char(' ') + *hint;
            outcome = text;
        }
    }
    if (!outcome && rejectedCredentials)
        outcome = rejectedCredentials->message;
    if (!outcome && host)
        outcome = gatewayConfigurationError(config, host->gatewaySettings());
    if (!outcome && m_subsystems->linkProblems) {
        const QStringList problems = m_subsystems->linkProblems(*this, config);
        if (!problems.isEmpty())
            outcome = QStringLiteral("links: ") + problems.first();
    }
    if (!outcome && provider == SandboxProvider::docker) {
        const auto engine = host ? host->docker() : std::nullopt;
        if (engine && engine->checkedOnce && !engine->available) {
            outcome = QStringLiteral("docker_unavailable: Docker is not running. Start Docker Desktop or set docker.enabled: false.");
        } else if (missingImage && *missingImage == config.agentImage()) {
            const QString image = *missingImage;
            const bool browser = image == QLatin1String("corvane-agent-browser:latest");
            const QString subject = browser ? QStringLiteral("The browser agent image")
                : image == QLatin1String("corvane-agent:latest") ? QStringLiteral("The agent image")
                                                                  : QStringLiteral("The image");
            outcome = QStringLiteral("agent_image_missing: ") + subject + QLatin1Char(' ') + image
                + QStringLiteral(" isn't built yet. Build it on the Sandboxes screen (Agent Image card)")
                + (browser ? QStringLiteral(" — projects with browser: enabled need it.")
                           : QStringLiteral(", or set docker.image to an image that exists."));
        }
    }
    if (!outcome && provider == SandboxProvider::cloudflare && m_subsystems->cloudflareTargetError) {
        if (const auto error = m_subsystems->cloudflareTargetError(*this, config))
            outcome = QStringLiteral("cloudflare_not_configured: ") + *error;
    }
    Q_UNUSED(gateway);

    if (outcome == m_preflightError)
        return;
    setPreflightError(outcome);
    if (outcome)
        log(LogLevel::Error, QStringLiteral("action=dispatch_preflight outcome=failed reason=") + *outcome);
    else
        log(LogLevel::Info, QStringLiteral("action=dispatch_preflight outcome=completed"));
}

void Orchestrator::recordRun(const RunningEntry &entry, RunRecord::Outcome outcome, const std::optional<QString> &error)
{
    RunRecord record;
    record.issueId = entry.issue().id;
    record.identifier = entry.issue().identifier;
    record.title = entry.issue().title;
    record.startedAt = entry.startedAt();
    record.endedAt = now();
    record.outcome = outcome;
    record.error = error;
    record.tokens = entry.tokens();
    record.costUSD = entry.costUSD();
    record.turns = entry.turnCount();
    record.runner = entry.runner();
    record.transcript = entry.transcript();
    if (entry.workspacePath())
        record.workspacePath = QUrl::fromLocalFile(*entry.workspacePath());
    record.pullRequestURL = entry.pullRequestURL();
    record.delivery = entry.delivery();
    if (!entry.blockedHosts().isEmpty())
        record.blockedHosts = entry.blockedHosts();
    if (!entry.artifacts().isEmpty())
        record.artifacts = entry.artifacts();
    if (!entry.checks().isEmpty())
        record.checks = entry.checks();
    record.sandbox = sandboxProviderRawValue(entry.provider());

    editHistory([&](QList<RunRecord> &history) {
        history.prepend(record);
        if (history.size() > maxHistory)
            history.resize(maxHistory);
    });
    const Redactor redactor{secretValues()};
    m_historyStore.appendRun(record, redactor);
    editLedger([&](GuardrailLedger &ledger) { ledger.record(record.issueId, record.tokens.total, now(), record.costUSD); });
    m_historyStore.saveGuardrails(m_ledger);
    if (auto *host = app())
        host->recordLifetimeRun(record);
}

void Orchestrator::recordTokenSample()
{
    const QDateTime at = now();
    editTokenSeries([&](QList<TokenSample> &series) {
        TokenSample sample;
        sample.at = at;
        sample.total = m_totals.total + sampleOffset;
        sample.running = m_running.size();
        series.append(sample);
        qsizetype drop = 0;
        while (drop < series.size() && series.at(drop).at.secsTo(at) > 86400)
            ++drop;
        series.remove(0, drop);
        if (series.size() > 2000)
            series.remove(0, series.size() - 2000);
    });
    if (samplesSavedAt.msecsTo(at) > 60000)
        saveTokenSamples();
}

} // namespace corvane

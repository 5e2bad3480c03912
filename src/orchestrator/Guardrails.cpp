/*
 * Turns limits, spend and failure counts into decisions, and provider errors into messages,
 * without touching the orchestrator itself: results come back as texts, log lines and
 * notifications for the caller to apply. The daily gate builds a message from the current spend
 * and compares it with the block in force, so the caller has to keep the returned block and pass
 * it in next time. The credential functions share one code prefix, written into the message and
 * cut off again for the notification.
 */
#include "orchestrator/Guardrails.h"

#include "workflow/AgentSettings.h"

#include <array>

namespace corvane {

namespace {

const QString resumesAtMidnight = QStringLiteral(" Dispatch resumes at midnight.");
const QString rejectionCode = QStringLiteral("credentials_rejected: ");

} // namespace

std::optional<QString> parkReason(const ProjectLimits &limits, qint64 failures, double costUSD,
                                  const QString &lastError)
{
    // A limit below 1 switches the rule off; without that test a limit of 0 would park an issue
    // with 0 failures. With a limit of 3, the third failure in a row parks it.
    if (limits.maxAttemptsPerIssue >= 1 && failures >= limits.maxAttemptsPerIssue) {
        // The error text is appended after the arg calls, so a %1 inside it stays as it is.
        return QStringLiteral("stopped after %1 failed attempt%2 in a row (limits.max_attempts_per_issue). Last error: ")
                   .arg(failures)
                   .arg(failures == 1 ? QString() : QStringLiteral("s"))
            + lastError;
    }
    // An absent cap means no cost rule. Reaching the cap is enough: a cap of 5 parks at a cost of
    // exactly 5.
    if (limits.maxCostPerIssueUSD && costUSD >= *limits.maxCostPerIssueUSD) {
        return QStringLiteral("this task has cost %1, over its %2 cap (limits.max_cost_per_issue_usd). Last error: ")
                   .arg(money(costUSD), money(*limits.maxCostPerIssueUSD))
            + lastError;
    }
    return std::nullopt;
}

std::optional<QString> dailyLimitMessage(const DailyLimitInputs &inputs)
{
    const ProjectLimits &limits = inputs.limits;
    if (limits.dailyBudgetUSD && inputs.project.costUSD >= *limits.dailyBudgetUSD) {
        return QStringLiteral("daily_budget_reached: this project spent %1 of its %2 daily budget "
                              "(limits.daily_budget_usd).")
                   .arg(money(inputs.project.costUSD), money(*limits.dailyBudgetUSD))
            + resumesAtMidnight;
    }
    if (limits.dailyTokenBudget && inputs.project.tokens >= *limits.dailyTokenBudget) {
        return QStringLiteral("daily_token_budget_reached: this project used %1 of %2 tokens today "
                              "(limits.daily_token_budget).")
                   .arg(inputs.project.tokens)
                   .arg(*limits.dailyTokenBudget)
            + resumesAtMidnight;
    }
    // The project's own limits are judged before this, so they still block when the host is gone.
    if (!inputs.host)
        return std::nullopt;
    const HostLimits &host = *inputs.host;
    if (host.dailyBudgetUSD && inputs.allProjects.costUSD >= *host.dailyBudgetUSD) {
        return QStringLiteral("host_daily_budget_reached: all projects together spent %1 of the %2 daily budget.")
                   .arg(money(inputs.allProjects.costUSD), money(*host.dailyBudgetUSD))
            + resumesAtMidnight;
    }
    if (host.dailyTokenBudget && inputs.allProjects.tokens >= *host.dailyTokenBudget) {
        return QStringLiteral("host_daily_token_budget_reached: all projects together used %1 of %2 tokens today.")
                   .arg(inputs.allProjects.tokens)
                   .arg(*host.dailyTokenBudget)
            + resumesAtMidnight;
    }
    return std::nullopt;
}

DailyLimitGate dailyLimitGate(const DailyLimitInputs &inputs, const std::optional<QString> &currentBlock,
                              const QString &projectName)
{
    DailyLimitGate gate;
    gate.block = dailyLimitMessage(inputs);
    // The whole text is compared: going from 1000 to 1200 of 1000 tokens while blocked gives a new
    // block and a new log line.
    if (gate.block == currentBlock)
        return gate;
    gate.changed = true;
    // The two differ, so no message here means that an earlier block has just ended; that is
    // logged but not notified.
    if (!gate.block) {
        gate.log = LogMessage{LogLevel::Info, QStringLiteral("action=dispatch_limit outcome=cleared")};
        return gate;
    }
    gate.log = LogMessage{LogLevel::Warning, QStringLiteral("action=dispatch_limit outcome=blocked reason=") + *gate.block};
    if (inputs.host)
        gate.notification = UserNotification{projectName + QStringLiteral(": dispatch paused"), *gate.block};
    return gate;
}

PauseChange pauseChange(const PauseChangeInputs &inputs)
{
    PauseChange change;
    // Tested before the remote case: a value that came from the server must not be forwarded back
    // to it.
    if (inputs.applyingMirror)
        return change;
    if (inputs.remote) {
        change.forward = inputs.paused ? PauseChange::Forward::pause : PauseChange::Forward::resume;
        return change;
    }
    // Resuming changes the status only from paused to running, so a stopped project stays stopped.
    if (inputs.paused && inputs.status != ServiceStatus::paused())
        change.status = ServiceStatus::paused();
    else if (!inputs.paused && inputs.status == ServiceStatus::paused())
        change.status = ServiceStatus::running();
    // Independent of the status: the reason for an automatic pause goes even if the status stays
    // as it was, while pausing leaves the reason in place.
    if (!inputs.paused && inputs.autoPaused) {
        change.clearAutoPause = true;
        change.log = LogMessage{LogLevel::Info, QStringLiteral("action=auto_pause outcome=cleared")};
    }
    return change;
}

bool isCredentialRejection(const QString &errorText)
{
    // Entries must be lower case, as they are searched for in the lowered text. The array size
    // must match too: a slot left over would be an empty phrase, which is found in every text.
    static const std::array<QLatin1String, 12> phrases{
        QLatin1String("invalid api key"),         QLatin1String("invalid x-api-key"),
        QLatin1String("invalid_api_key"),         QLatin1String("incorrect api key"),
        QLatin1String("authentication_error"),    QLatin1String("authentication error"),
        QLatin1String("authenticationerror"),     QLatin1String("oauth token has expired"),
        QLatin1String("oauth token revoked"),     QLatin1String("invalid bearer token"),
        QLatin1String("please run /login"),       QLatin1String("fix external api key"),
    };
    const QString lowered = errorText.toLower();
    for (const QLatin1String &phrase : phrases) {
        if (lowered.contains(phrase))
            return true;
    }
    return false;
}

QString credentialRejectionMessage(RunnerKind runner, const std::optional<QString> &gatewayHost,
                                   const std::optional<QString> &anthropicAPIKey)
{
    QString detail;
    // A gateway outranks the runner: a codex run through a gateway is told about the gateway key,
    // not the OpenAI key.
    if (gatewayHost) {
        detail = QStringLiteral("The model gateway (") + *gatewayHost
            + QStringLiteral(") rejected Plindor's gateway key. Update it in Settings → Model Gateway");
    } else if (runner == RunnerKind::codex) {
        detail = QStringLiteral("OpenAI rejected the OpenAI API key. Update it in Settings → Credentials");
    } else if (anthropicAPIKey) {
        detail = QStringLiteral("Anthropic rejected the API key (ANTHROPIC_API_KEY). Create a new one in the "
                                "Anthropic Console and update it in Settings → Credentials, or in Settings → "
                                "Environment");
    } else {
        detail = QStringLiteral("Anthropic rejected the Claude token (CLAUDE_CODE_OAUTH_TOKEN). Run `claude "
                                "setup-token` and update it in Settings → Credentials");
    }
    return rejectionCode + detail
        + QStringLiteral(". Plindor tries again once the credential changes, or when you restart the project.");
}

LogMessage credentialRejectionLog(const QString &identifier, RunnerKind runner)
{
    return {LogLevel::Error, QStringLiteral("action=credentials_rejected issue_identifier=") + identifier
                                 + QStringLiteral(" runner=") + runnerKindRawValue(runner)};
}

UserNotification credentialRejectionNotification(const QString &projectName, const QString &message)
{
    QString body = message;
    // A message without the code is passed on whole.
    if (body.startsWith(rejectionCode))
        body.remove(0, rejectionCode.size());
    return {projectName + QStringLiteral(": credentials rejected"), body};
}

} // namespace corvane

#pragma once

#include "orchestrator/OrchestratorMessages.h"
#include "orchestrator/ServiceStatus.h"
#include "store/GuardrailLedger.h"
#include "workflow/ProjectLimits.h"

#include <QString>

#include <optional>

namespace corvane {

enum class RunnerKind;

// Why an issue should stop being retried, or absent. `failures` counts the failed attempts in
// a row including the one that just failed; `costUSD` is the accumulated cost. The
// attempts rule wins over the cost rule.
std::optional<QString> parkReason(const ProjectLimits &limits, qint64 failures, double costUSD,
                                  const QString &lastError);

// What the daily budget gate weighs.
struct DailyLimitInputs
{
    ProjectLimits limits;              // this project's limits
    DaySpend project;                  // this project's spend today
    DaySpend allProjects;              // every local project's spend today, this one included
    std::optional<HostLimits> host;    // absent while the application is gone
};

// The budget message of the first limit reached (project money, project tokens, host money,
// host tokens), or absent when none is.
std::optional<QString> dailyLimitMessage(const DailyLimitInputs &inputs);

// What the gate does with the block it stands on.
struct DailyLimitGate
{
    bool changed = false;                      // assign `block` to the orchestrator's limitBlock
    std::optional<QString> block;
    std::optional<LogMessage> log;
    std::optional<UserNotification> notification;
};

// The budget gate: the message against the block in force. An unchanged message does nothing;
// a changed block (new amounts included) is logged and, while the host exists, notified.
DailyLimitGate dailyLimitGate(const DailyLimitInputs &inputs, const std::optional<QString> &currentBlock,
                              const QString &projectName);

// What a new value of the orchestrator's `paused` leads to.
struct PauseChangeInputs
{
    bool paused = false;
    bool applyingMirror = false;
    bool remote = false;        // a project mirrored from a server
    ServiceStatus status;
    bool autoPaused = false;    // the ledger holds an automatic-pause reason
};

struct PauseChange
{
    enum class Forward { none, pause, resume };
    Forward forward = Forward::none;       // the action to send to the server
    std::optional<ServiceStatus> status;   // the new status, when it changes
    // Remove the ledger's automatic pause, zero the consecutive failures and save the ledger.
    bool clearAutoPause = false;
    std::optional<LogMessage> log;
};

PauseChange pauseChange(const PauseChangeInputs &inputs);

// Whether an error text shows that the model provider refused the credential (case ignored).
bool isCredentialRejection(const QString &errorText);

// "credentials_rejected: ..." naming the credential and where to fix it. `gatewayHost` is the
// host of the model gateway the run used; `anthropicAPIKey` the project's Anthropic API key.
QString credentialRejectionMessage(RunnerKind runner, const std::optional<QString> &gatewayHost,
                                   const std::optional<QString> &anthropicAPIKey);

// The error line of a run whose credential was refused.
LogMessage credentialRejectionLog(const QString &identifier, RunnerKind runner);
// "<project>: credentials rejected", with the message less its code as the body.
UserNotification credentialRejectionNotification(const QString &projectName, const QString &message);

} // namespace corvane

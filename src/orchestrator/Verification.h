#pragma once

#include "logging/LogLevel.h"
#include "model/Issue.h"
#include "platform/CancellationToken.h"
#include "process/ShellResult.h"
#include "workflow/ServiceConfig.h"
#include "workflow/VerifySettings.h"
#include "workspace/WorkspaceManager.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace corvane {

class Clock;
struct Redactor;

// The names of the round's checks that did not pass, in order.
QStringList failedCheckNames(const VerificationRound &round);

// The tail recorded for a check that was never started because its run was being stopped.
QString checkNotRunTail();

// Where a project's checks run: beside the agent in a throwaway container for Docker runs
// (with the agent's network only when `verify.network` says so), else where the manager puts
// scripts (the host, or the remote sandbox it targets).
std::optional<HookSandboxRequest> checkPlacement(const ServiceConfig &config);

// The masked end of a check's output: standard output and standard error, each dropped when
// blank, joined by a line feed, masked, and then cut. Masking first keeps a cut from leaving
// part of a secret visible.
QString checkTail(const ShellResult &result, const Redactor &redactor);

// Everything one verification round works with.
struct VerificationRequest
{
    WorkspaceManager manager;
    Workspace workspace;
    Issue issue;                 // as re-read after the hand-off turn
    ServiceConfig config;        // the run's configuration
    QStringList secretValues;    // masked in every tail
    CancellationToken cancel;    // the run's; a cancelled run records the remaining checks as not run
    Clock *clock = nullptr;      // null: the system clock
    std::function<void(LogLevel, const QString &)> log;
};

// Runs every configured check once, in order, and gives one result per check. Never fails:
// each problem ends up in its check's result.
QCoro::Task<VerificationRound> runVerificationRound(VerificationRequest request);

} // namespace corvane

#pragma once

#include "platform/Result.h"
#include "signals/SignalEvent.h"
#include "tracker/TrackerError.h"
#include "workflow/VariableReferences.h"
#include "workflow/SignalSettings.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace corvane {

class Orchestrator;
struct ServiceConfig;

// The one place where schedules fire and watches are polled: run from the poll tick before the
// candidates are fetched. It works on a copy of the ledger and commits it at the end, so the
// file on disk is always the state of a finished pass.
namespace SignalsPass {

constexpr qint64 nudgeSpacingSeconds = 15;
// How long a pass waits for the answers of the watches it polls before the tick goes on.
constexpr qint64 watchAnswerWaitMs = 2000;

// Never fails: a failing watch is logged once per change of its error and kept in the ledger.
// A watch's answer that comes after the pass's wait is read by a later pass.
QCoro::Task<> run(Orchestrator &orchestrator, ServiceConfig config);

// The project's layered variables, against which secret references of the signals resolve.
Environment signalEnvironment(const Orchestrator &orchestrator);

SignalEvent scheduleEvent(const SignalSettings::Schedule &schedule);
// The token of a GitHub Actions watch: its `token` setting, else GITHUB_TOKEN,
// CORVANE_GITHUB_TOKEN or GH_TOKEN, else what `gh auth token` prints.
QCoro::Task<Result<QString, TrackerError>> gitHubToken(Orchestrator &orchestrator, SignalSettings::Watch watch);
// The repository of a GitHub Actions watch without `repo`: the GitHub tracker's, else the
// GitHub origin remote of the project's .git/config.
std::optional<QString> defaultGitHubRepo(const ServiceConfig &config);
std::optional<QString> gitHubRepoFromOrigin(const QString &gitConfig);

} // namespace SignalsPass

} // namespace corvane

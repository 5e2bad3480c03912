/*
 * Runs a project's configured checks one after another and turns their shell results into a round
 * of pass or fail entries. runVerificationRound drives the rest: checkPlacement decides where a
 * script runs, checkTail turns its output into the masked text kept in the result, and failedList
 * names the failures for the closing log line. A problem in one check does not stop the next, and
 * cancellation still leaves an entry for every check.
 */
#include "orchestrator/Verification.h"

#include "git/GitDelivery.h"
#include "logging/Redactor.h"
#include "model/Text.h"
#include "orchestrator/Preflight.h"
#include "platform/Clock.h"
#include "workflow/VerificationReport.h"


namespace corvane {

QStringList failedCheckNames(const VerificationRound &round)
{
    QStringList names;
    for (const CheckResult &result : round.failures())
        names.append(result.name);
    return names;
}

QString checkNotRunTail()
{
    return QStringLiteral("not run: the attempt was stopped");
}

std::optional<HookSandboxRequest> checkPlacement(const ServiceConfig &config)
{
    if (effectiveSandboxProvider(config) != SandboxProvider::docker)
        return std::nullopt;
    return HookSandboxRequest{config, config.verify.network};
}

QString checkTail(const ShellResult &result, const Redactor &redactor)
{
    QStringList parts;
    for (const QString *stream : {&result.stdout, &result.stderr}) {
        if (!text::isBlank(*stream))
            parts.append(*stream);
    }
    // With both streams blank the tail is empty, so redaction and cutting are skipped.
    if (parts.isEmpty())
        return {};
    return checkOutputTail(redactor.redact(parts.join(u'\n')));
}

namespace {

// The log value for the failures: lint and test give "lint,test", and no failures give "-", so the
// field is never blank.
QString failedList(const VerificationRound &round)
{
    const QString joined = oneLine(failedCheckNames(round).join(u','));
    return text::isBlank(joined) ? QStringLiteral("-") : joined;
}

} // namespace

QCoro::Task<VerificationRound> runVerificationRound(VerificationRequest request)
{
    Clock &clock = request.clock ? *request.clock : Clock::system();
    // The lambda refers to the by-value parameter, which lives in the coroutine frame and so
    // outlasts every suspension below.
    const auto log = [&request](LogLevel level, const QString &message) {
        if (request.log)
            request.log(level, message);
    };
    const Redactor redactor{request.secretValues};
    const QList<VerifySettings::Check> checks = request.config.verify.checks;
    log(LogLevel::Info, QStringLiteral("action=verify outcome=started issue_identifier=%1 checks=%2")
                            .arg(request.issue.identifier)
                            .arg(checks.size()));

    QList<CheckResult> results;
    for (const VerifySettings::Check &check : checks) {
        // Cancellation is looked at before each start, so a check already awaited finishes with
        // its own result. The loop continues instead of breaking, which keeps one result per
        // configured check.
        if (request.cancel.isCancelled()) {
            results.append(CheckResult{check.name, false, -1, false, 0, checkNotRunTail()});
            continue;
        }
        const qint64 started = clock.steadyNowMs();
        auto task = request.manager.runHook(QStringLiteral("check"), check.run, request.workspace, request.issue,
                                            check.timeoutMs, checkPlacement(request.config), check.name);
        const ShellResult result = co_await task;
        // Steady time keeps wall clock adjustments out of the duration; 1500 ms becomes 1.5.
        const double seconds = double(clock.steadyNowMs() - started) / 1000.0;
        // Exit code 0 is not enough to pass: a check that timed out fails whatever its code.
        results.append(CheckResult{check.name, result.exitCode == 0 && !result.timedOut, result.exitCode,
                                   result.timedOut, seconds, checkTail(result, redactor)});
    }

    VerificationRound round{clock.wallNow(), results};
    const bool passed = round.failures().isEmpty();
    log(passed ? LogLevel::Info : LogLevel::Warning,
        QStringLiteral("action=verify outcome=%1 issue_identifier=%2 failed=%3")
            .arg(passed ? QStringLiteral("passed") : QStringLiteral("failed"), request.issue.identifier,
                 failedList(round)));
    co_return round;
}

} // namespace corvane

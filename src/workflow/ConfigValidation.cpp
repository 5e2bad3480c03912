/*
 * Judges an already parsed ServiceConfig without changing it. validate() collects configuration
 * errors, hostHooksWarning() builds one advisory sentence, and hostPolicyViolations() compares the
 * settings with what the host permits. The three don't call each other, so a configuration can
 * pass one and still be reported by another. An empty list or an absent text means that nothing
 * was found.
 */
#include "workflow/ConfigValidation.h"

#include "model/Text.h"
#include "workflow/ServiceConfig.h"

namespace corvane {

// The checks don't stop at the first failure, so one call reports every problem it finds, in the
// order of the tests below.
QList<ConfigValidationError> ServiceConfig::validate(const QStringList &supportedTrackerKinds) const
{
    QList<ConfigValidationError> errors;
    const auto fail = [&](const char *code, const QString &message) {
        errors.append({QString::fromLatin1(code), message});
    };

    // The missing and blank cases come first because the next branch dereferences the kind; they
    // also give one error instead of two. The lookup after that is exact, so case and surrounding
    // blanks matter.
    if (!tracker.kind || text::isBlank(*tracker.kind)) {
        fail("missing_tracker_kind", QStringLiteral("tracker.kind is required"));
    } else if (!supportedTrackerKinds.contains(*tracker.kind)) {
        // Sorts a copy, so the message reads the same whatever order the caller lists the kinds
        // in.
        QStringList supported = supportedTrackerKinds;
        supported.sort();
        fail("unsupported_tracker_kind", QStringLiteral("tracker.kind '") + *tracker.kind
                 + QStringLiteral("' is not supported (supported: ") + supported.join(QStringLiteral(", ")) + u')');
    }
    if (tracker.activeStates.isEmpty())
        fail("invalid_tracker_config", QStringLiteral("tracker.active_states must not be empty"));
    if (hooks.timeoutMs < 1)
        fail("invalid_hooks_timeout", QStringLiteral("hooks.timeout_ms must be a positive integer"));
    if (agent.maxTurns < 1)
        fail("invalid_max_turns", QStringLiteral("agent.max_turns must be a positive integer"));
    // Zero passes here, unlike max_turns, where 0 is already an error.
    if (agent.maxConcurrentAgents < 0)
        fail("invalid_max_concurrent_agents", QStringLiteral("agent.max_concurrent_agents must be >= 0"));
    // These sentences were gathered before validation; each becomes an error of its own under the
    // shared code.
    for (const QString &problem : verify.problems)
        fail("invalid_verify", problem);
    for (const QString &problem : signals.problems)
        fail("invalid_signals", problem);
    // Depends on the chosen runner, so a blank codex.command doesn't stop a project that runs
    // claudeCode.
    if (runner == RunnerKind::codex && text::isBlank(codex.command))
        fail("missing_codex_command", QStringLiteral("codex.command must be a non-empty shell command"));
    if (runner == RunnerKind::claudeCode && text::isBlank(claude.command))
        fail("missing_claude_command", QStringLiteral("claude.command must be non-empty"));
    return errors;
}

std::optional<QString> ServiceConfig::hostHooksWarning() const
{
    if (!docker.enabled || sandbox.hooks != SandboxSettings::HookPlacement::host)
        return std::nullopt;
    // Only hooks that are set get named: with after_create and after_run the text begins "hooks
    // (after_create, after_run) run on the host". With none set there is nothing to warn about.
    QStringList names;
    if (hooks.afterCreate)
        names.append(QStringLiteral("after_create"));
    if (hooks.beforeRun)
        names.append(QStringLiteral("before_run"));
    if (hooks.afterRun)
        names.append(QStringLiteral("after_run"));
    if (hooks.beforeRemove)
        names.append(QStringLiteral("before_remove"));
    if (names.isEmpty())
        return std::nullopt;
    return QStringLiteral("hooks (") + names.join(QStringLiteral(", "))
        + QStringLiteral(") run on the host inside the agent's workspace (sandbox.hooks: host), outside the Docker "
                         "sandbox. Remove sandbox.hooks: host to run them in the sandbox, or make sure they never run "
                         "git or project scripts.");
}

// Each policy flag is tested on its own, so a policy with these flags off gives an empty list and
// one configuration can break several rules at once.
QStringList ServiceConfig::hostPolicyViolations(const HostSandboxPolicy &policy) const
{
    QStringList violations;
    if (policy.requireSandbox && !runsInSandbox())
        violations.append(QStringLiteral("agents must run in a sandbox here: add `docker: { enabled: true }` (or "
                                         "`sandbox: { provider: docker }`)"));
    // The placement alone counts, even when no hook is configured, whereas hostHooksWarning()
    // needs at least one.
    if (policy.refuseHostHooks && sandbox.hooks == SandboxSettings::HookPlacement::host)
        violations.append(QStringLiteral("`sandbox.hooks: host` isn't allowed here; hooks run in the sandbox"));
    if (policy.refuseDockerExtraArgs && !docker.extraArgs.isEmpty())
        violations.append(QStringLiteral("`docker.extra_args` isn't allowed here"));
    if (policy.refuseDockerNetwork && docker.network)
        violations.append(QStringLiteral("`docker.network` isn't allowed here; use `sandbox.network` allowlists"));
    if (policy.requireReadOnlyRoot && !sandbox.readOnlyRoot)
        violations.append(QStringLiteral("`sandbox.read_only_root: false` isn't allowed here"));
    return violations;
}

} // namespace corvane

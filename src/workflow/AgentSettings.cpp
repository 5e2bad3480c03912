/*
 * Turns sections of a configuration into typed settings for the agent runners, Docker and the
 * gateway. Each `parse` starts from a default-constructed value and overwrites what the section
 * supplies, so the defaults stay in the types themselves. Some absent settings fall back to a
 * default or an empty list, while others stay unset so that later code can tell "not written" from
 * a chosen value. `parseRunnerKind` works on the whole front matter, the others on a single
 * section.
 */
#include "workflow/AgentSettings.h"

#include "model/Text.h"
#include "workflow/ConfigReading.h"
#include "workflow/RawValues.h"

namespace corvane {

namespace {

// Both conversions below read this one table, so a runner added here is known in each direction.
constexpr RawValue<RunnerKind> runnerKinds[] = {{RunnerKind::claudeCode, u"claude_code"}, {RunnerKind::codex, u"codex"}};

} // namespace

QString runnerKindRawValue(RunnerKind kind)
{
    return rawValueText(runnerKinds, kind);
}

std::optional<RunnerKind> runnerKindFromRawValue(const QString &raw)
{
    return rawValueCase(runnerKinds, raw);
}

RunnerKind parseRunnerKind(const ConfigSection &frontMatter)
{
    std::optional<QString> name;
    if (const JSONValue *runner = frontMatter.member(QStringLiteral("runner"))) {
        // The runner may be written as a mapping with a `kind` or directly as a string.
        if (runner->isObject())
            name = ConfigSection(runner).text(QStringLiteral("kind"));
        else
            name = runner->stringValue();
    }
    if (name) {
        // Case and hyphens do not matter: "Claude-Code" becomes "claude_code" and matches the
        // table. An unknown name is not an error here and falls through to the choice by section.
        const QString normalised = text::lower(*name).replace(u'-', u'_');
        if (const auto kind = runnerKindFromRawValue(normalised))
            return *kind;
    }
    // Codex is inferred when its section stands alone. With both sections, or neither, the result
    // is Claude Code.
    const bool codexOnly = frontMatter.has(QStringLiteral("codex")) && !frontMatter.has(QStringLiteral("claude"));
    return codexOnly ? RunnerKind::codex : RunnerKind::claudeCode;
}

CodexConfig CodexConfig::parse(const ConfigSection &section)
{
    CodexConfig codex;
    if (auto command = section.trimmed(QStringLiteral("command")))
        codex.command = *command;
    if (auto policy = section.raw(QStringLiteral("approval_policy")))
        codex.approvalPolicy = *policy;
    if (auto sandbox = section.raw(QStringLiteral("thread_sandbox")))
        codex.threadSandbox = *sandbox;
    codex.turnSandboxPolicy = section.raw(QStringLiteral("turn_sandbox_policy"));
    // The field still holds its default when it is read as the fallback, so a missing number
    // leaves it unchanged.
    codex.turnTimeoutMs = section.integer(QStringLiteral("turn_timeout_ms")).value_or(codex.turnTimeoutMs);
    codex.readTimeoutMs = section.integer(QStringLiteral("read_timeout_ms")).value_or(codex.readTimeoutMs);
    codex.stallTimeoutMs = section.integer(QStringLiteral("stall_timeout_ms")).value_or(codex.stallTimeoutMs);
    codex.model = section.nonBlank(QStringLiteral("model"));
    return codex;
}

ClaudeConfig ClaudeConfig::parse(const ConfigSection &section)
{
    ClaudeConfig claude;
    if (auto command = section.trimmedNonBlank(QStringLiteral("command")))
        claude.command = *command;
    claude.model = section.nonBlank(QStringLiteral("model"));
    claude.permissionMode = section.nonBlank(QStringLiteral("permission_mode")).value_or(claude.permissionMode);
    // A missing list becomes an empty one, so the settings do not record whether the key was
    // there.
    claude.allowedTools = section.list(QStringLiteral("allowed_tools")).value_or(QStringList());
    claude.disallowedTools = section.list(QStringLiteral("disallowed_tools")).value_or(QStringList());
    claude.appendSystemPrompt = section.nonBlank(QStringLiteral("append_system_prompt"));
    claude.effort = section.nonBlank(QStringLiteral("effort"));
    claude.maxBudgetUsd = section.number(QStringLiteral("max_budget_usd"));
    claude.extraArgs = section.list(QStringLiteral("extra_args")).value_or(QStringList());
    return claude;
}

DockerConfig DockerConfig::parse(const ConfigSection &section, bool keyPresent)
{
    DockerConfig docker;
    // Writing the section is enough to turn Docker on, and an explicit `enabled` overrides that
    // either way: `enabled: false` keeps the other settings but leaves it off.
    docker.enabled = section.boolean(QStringLiteral("enabled")).value_or(keyPresent);
    docker.image = section.nonBlank(QStringLiteral("image")).value_or(docker.image);
    docker.network = section.nonBlank(QStringLiteral("network"));
    docker.passEnv = section.list(QStringLiteral("env")).value_or(QStringList());
    docker.extraArgs = section.list(QStringLiteral("extra_args")).value_or(QStringList());
    docker.cpus = section.number(QStringLiteral("cpus"));
    docker.memory = section.nonBlank(QStringLiteral("memory"));
    return docker;
}

GatewayConfig GatewayConfig::parse(const ConfigSection &section, bool keyPresent, const Environment &environment)
{
    GatewayConfig gateway;
    // `declared` records that the section exists, while `enabled` stays unset unless it is
    // written. Unlike for Docker, the two are not merged here.
    gateway.declared = keyPresent;
    gateway.enabled = section.boolean(QStringLiteral("enabled"));
    if (auto baseURL = section.trimmedNonBlank(QStringLiteral("base_url")))
        gateway.baseURL = expandVariables(*baseURL, environment);
    gateway.apiKey = section.raw(QStringLiteral("api_key"));
    if (auto header = section.text(QStringLiteral("auth_header")))
        gateway.authHeader = text::lower(*header);

    // Two model keys that differ only in letter case: the first in key order is kept.
    if (const ConfigSection models = section.section(QStringLiteral("models")); models.isMap()) {
        for (const auto &[key, value] : *models.members()) {
            const auto modelText = value.stringValue();
            // Blank and non-text entries are skipped before the name is claimed, so a blank "Opus"
            // does not block a later "opus" that has a value.
            if (!modelText || text::isBlank(*modelText))
                continue;
            const QString lowered = text::lower(key);
            if (!gateway.models.contains(lowered))
                gateway.models.insert(lowered, *modelText);
        }
    }
    if (const ConfigSection headers = section.section(QStringLiteral("headers")); headers.isMap()) {
        for (const auto &[key, value] : *headers.members()) {
            // Header names keep their letter case, unlike the model names above, and an empty text
            // is kept as a value. Entries that are not text are left out.
            if (const auto headerText = value.stringValue())
                gateway.headers.insert(key, *headerText);
        }
    }
    gateway.tags = section.boolean(QStringLiteral("tags"));
    gateway.disableExperimentalBetas = section.boolean(QStringLiteral("disable_experimental_betas"));
    gateway.wireAPI = section.text(QStringLiteral("wire_api"));
    // The gateway's own `wire_api` wins, and the one in its nested `codex` section is read when
    // the first is absent.
    if (!gateway.wireAPI)
        gateway.wireAPI = section.section(QStringLiteral("codex")).text(QStringLiteral("wire_api"));
    return gateway;
}

} // namespace corvane

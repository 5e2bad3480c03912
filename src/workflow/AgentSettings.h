#pragma once

#include "model/JSONValue.h"
#include "workflow/VariableReferences.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

class ConfigSection;

// Which agent program runs a project's issues; stored by its raw value.
enum class RunnerKind { claudeCode, codex };
QString runnerKindRawValue(RunnerKind kind);
std::optional<RunnerKind> runnerKindFromRawValue(const QString &raw);
inline QList<RunnerKind> allRunnerKinds() { return {RunnerKind::claudeCode, RunnerKind::codex}; }

// `runner:` (a scalar or a map with `kind`), lowercased with "-" as "_". Without a
// recognised name: codex when the front matter has a `codex` key and no `claude` key.
RunnerKind parseRunnerKind(const ConfigSection &frontMatter);

// `codex:`: the app-server command and its options.
struct CodexConfig
{
    QString command = QStringLiteral("codex app-server"); // may be blank; validation reports it
    JSONValue approvalPolicy = QStringLiteral("never");
    JSONValue threadSandbox = QStringLiteral("workspace-write");
    std::optional<JSONValue> turnSandboxPolicy;
    qint64 turnTimeoutMs = 3600000;
    qint64 readTimeoutMs = 5000;
    qint64 stallTimeoutMs = 300000;
    std::optional<QString> model;

    static CodexConfig parse(const ConfigSection &section);
    friend bool operator==(const CodexConfig &, const CodexConfig &) = default;
};

// `claude:`: the command-line agent and its options.
struct ClaudeConfig
{
    QString command = QStringLiteral("claude"); // a blank command falls back to "claude"
    std::optional<QString> model;
    QString permissionMode = QStringLiteral("bypassPermissions");
    QStringList allowedTools;
    QStringList disallowedTools;
    std::optional<QString> appendSystemPrompt;
    std::optional<QString> effort;
    std::optional<double> maxBudgetUsd;
    QStringList extraArgs;

    static ClaudeConfig parse(const ConfigSection &section);
    friend bool operator==(const ClaudeConfig &, const ClaudeConfig &) = default;
};

inline const QString &defaultAgentImage()
{
    static const QString image = QStringLiteral("corvane-agent:latest");
    return image;
}

// `docker:`: the container an agent may run in.
struct DockerConfig
{
    // Without `docker.enabled`, the mere presence of a `docker` key turns Docker on, whatever
    // its value (`docker: false` included); only `docker.enabled: false` turns it off.
    bool enabled = false;
    QString image = defaultAgentImage();
    std::optional<QString> network;
    QStringList passEnv; // names of variables passed into the container (`env`)
    QStringList extraArgs;
    std::optional<double> cpus;
    std::optional<QString> memory;

    static DockerConfig parse(const ConfigSection &section, bool keyPresent);
    friend bool operator==(const DockerConfig &, const DockerConfig &) = default;
};

// `gateway:`: this project's overrides of the model gateway.
struct GatewayConfig
{
    bool declared = false;
    std::optional<bool> enabled;
    std::optional<QString> baseURL; // references expanded; may be empty
    std::optional<JSONValue> apiKey; // resolved at run time
    std::optional<QString> authHeader;
    QMap<QString, QString> models;  // keys lowercased
    QMap<QString, QString> headers;
    std::optional<bool> tags;
    std::optional<bool> disableExperimentalBetas;
    std::optional<QString> wireAPI;

    static GatewayConfig parse(const ConfigSection &section, bool keyPresent, const Environment &environment);
    friend bool operator==(const GatewayConfig &, const GatewayConfig &) = default;
};

} // namespace corvane

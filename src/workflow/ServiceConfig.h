#pragma once

#include "model/JSONValue.h"
#include "workflow/AgentSettings.h"
#include "workflow/BrowserSettings.h"
#include "workflow/ConfigValidation.h"
#include "workflow/GitSettings.h"
#include "workflow/HostSandboxPolicy.h"
#include "workflow/LinkSettings.h"
#include "workflow/ProjectLimits.h"
#include "workflow/SandboxSettings.h"
#include "workflow/SignalSettings.h"
#include "workflow/VariableReferences.h"
#include "workflow/VerifySettings.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

struct Issue;
struct WorkflowDefinition;

// The active, terminal and board states a tracker kind starts with.
struct TrackerStates
{
    QStringList active;
    QStringList terminal;
    QStringList board;
};
TrackerStates defaultTrackerStates(const std::optional<QString> &kind);

// The typed configuration of one project, built from the front matter of its WORKFLOW.md and
// an environment for variable references. Building never fails: a missing, mistyped or
// unreadable value takes its default; `validate` reports what keeps it from running.
struct ServiceConfig
{
    struct Tracker
    {
        std::optional<QString> kind; // trimmed, lowercased; "" when written blank
        JSONValue::Object provider;
        QStringList requiredLabels;
        QStringList activeStates;
        QStringList terminalStates;
        QStringList boardStates;
        bool boardStatesExplicit = false;
        friend bool operator==(const Tracker &, const Tracker &) = default;
    };

    struct Hooks
    {
        std::optional<QString> afterCreate;
        std::optional<QString> beforeRun;
        std::optional<QString> afterRun;
        std::optional<QString> beforeRemove;
        qint64 timeoutMs = 60000;
        friend bool operator==(const Hooks &, const Hooks &) = default;
    };

    struct Agent
    {
        qint64 maxConcurrentAgents = 10;
        qint64 maxTurns = 20;
        qint64 maxRetryBackoffMs = 300000;
        QMap<QString, qint64> maxConcurrentAgentsByState; // state trimmed and lowercased
        friend bool operator==(const Agent &, const Agent &) = default;
    };

    using Codex = CodexConfig;
    using Claude = ClaudeConfig;
    using Docker = DockerConfig;
    using Gateway = GatewayConfig;

    QString workflowDirectory; // the folder that holds WORKFLOW.md
    Tracker tracker;
    qint64 pollIntervalMs = 30000;
    QString workspaceRoot;
    bool workspaceRootIsDefault = true;
    Hooks hooks;
    Agent agent;
    RunnerKind runner = RunnerKind::claudeCode;
    Codex codex;
    Claude claude;
    Docker docker;
    Gateway gateway;
    GitSettings git;
    ProjectLimits limits;
    SandboxSettings sandbox;
    BrowserSettings browser;
    PreviewSettings preview;
    LinkSettings links;
    VerifySettings verify;
    SignalSettings signals;
    std::optional<qint64> serverPort;

    ServiceConfig() = default;
    // From a loaded WORKFLOW.md and the environment for its variable references.
    ServiceConfig(const WorkflowDefinition &workflow, const Environment &environment);
    // `frontMatter` is the parsed YAML front matter; `workflowPath` the path of WORKFLOW.md.
    static ServiceConfig build(const JSONValue::Object &frontMatter, const QString &workflowPath,
                               const Environment &environment);

    // State names trimmed and lowercased.
    QSet<QString> activeStateSet() const;
    QSet<QString> terminalStateSet() const;
    // Active and not terminal.
    bool isActiveState(const QString &state) const;
    // The tracker's dispatchable flag, and every required label among `labels` (exactly, after
    // lowercasing the required one; a blank required label is never satisfied).
    bool isDispatchable(bool dispatchableFlag, const QStringList &labels) const;
    bool isDispatchable(const Issue &issue) const;
    qint64 maxConcurrentAgents(const QString &state) const;

    // Problems in a fixed order; empty when the configuration can run. `supportedTrackerKinds`
    // are the kinds the tracker factory can build.
    QList<ConfigValidationError> validate(const QStringList &supportedTrackerKinds) const;
    // A warning when hooks would run on the host beside a Docker-sandboxed agent.
    std::optional<QString> hostHooksWarning() const;
    // The message of every rule of `policy` this configuration breaks, in rule order.
    QStringList hostPolicyViolations(const HostSandboxPolicy &policy) const;

    // The agent's sandbox is Docker or Cloudflare (explicitly, or Docker by `docker.enabled`).
    bool runsInSandbox() const;
    // A shared browser the operator can watch: the browser is on and the agent is sandboxed.
    bool hasSandboxBrowser() const { return browser.enabled && runsInSandbox(); }
    // The image of a run's container: the browser image replaces only the default agent image.
    QString agentImage() const;

    friend bool operator==(const ServiceConfig &, const ServiceConfig &) = default;
};

} // namespace corvane

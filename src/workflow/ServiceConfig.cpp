/*
 * Builds a project's typed configuration from parsed front matter and answers questions about it.
 * The build step passes sections to readers, and a value that can't be read gives way to a default
 * instead of stopping the build. Order matters in two places: the tracker kind picks the default
 * state lists, and the git settings see the after_create hook before stock hooks may be dropped.
 * State names stay as written in the lists, so the query methods normalise both sides when they
 * compare.
 */
#include "workflow/ServiceConfig.h"

#include "model/Issue.h"
#include "model/Text.h"
#include "workflow/ConfigReading.h"
#include "workflow/WorkflowDefinition.h"
#include "workflow/WorkspaceRoot.h"

#include <QFileInfo>

namespace corvane {

using namespace Qt::StringLiterals;

namespace {

// The one form in which state names and required labels are compared: " In Progress " becomes "in
// progress".
QString normalisedState(const QString &state)
{
    return text::lower(text::trimmed(state));
}

QSet<QString> stateSet(const QStringList &states)
{
    QSet<QString> set;
    set.reserve(states.size());
    for (const QString &state : states)
        set.insert(normalisedState(state));
    return set;
}

// The kind has to be read before the state lists, because their defaults depend on it.
ServiceConfig::Tracker readTracker(const ConfigSection &section)
{
    ServiceConfig::Tracker tracker;
    if (auto kind = section.trimmed(u"kind"_s))
        tracker.kind = text::lower(*kind);
    if (const ConfigSection provider = section.section(u"provider"_s); provider.isMap())
        tracker.provider = *provider.members();
    const TrackerStates defaults = defaultTrackerStates(tracker.kind);
    tracker.requiredLabels = section.list(u"required_labels"_s).value_or(QStringList());
    // The default stands in only when the key yields no list at all; an empty list, if one comes
    // back, is kept and leaves the project without active states.
    tracker.activeStates = section.list(u"active_states"_s).value_or(defaults.active);
    tracker.terminalStates = section.list(u"terminal_states"_s).value_or(defaults.terminal);
    tracker.boardStates = section.list(u"board_states"_s).value_or(defaults.board);
    // Recorded separately because, once value_or has run, the list no longer shows whether it was
    // written or defaulted.
    tracker.boardStatesExplicit = section.has(u"board_states"_s);
    return tracker;
}

ServiceConfig::Hooks readHooks(const ConfigSection &section)
{
    ServiceConfig::Hooks hooks;
    hooks.afterCreate = section.script(u"after_create"_s);
    hooks.beforeRun = section.script(u"before_run"_s);
    hooks.afterRun = section.script(u"after_run"_s);
    hooks.beforeRemove = section.script(u"before_remove"_s);
    // The fallback is the member's own initial value, so the default timeout is stated in one
    // place, the struct.
    hooks.timeoutMs = section.integer(u"timeout_ms"_s).value_or(hooks.timeoutMs);
    return hooks;
}

// Older generated workflows carry the clone and fetch scripts as hooks; with a managed
// workspace they would clone or fetch a second time.
void dropStockHooks(ServiceConfig::Hooks &hooks)
{
    // Both scripts go through scriptCommandLines, so the match is on its result and not on the raw
    // text. An unset hook is never stock.
    const auto isStock = [](const std::optional<QString> &script, const QString &stock) {
        return script && scriptCommandLines(*script) == scriptCommandLines(stock);
    };
    if (isStock(hooks.afterCreate, stockCloneScript()))
        hooks.afterCreate.reset();
    if (isStock(hooks.beforeRun, stockFetchScript()))
        hooks.beforeRun.reset();
}

ServiceConfig::Agent readAgent(const ConfigSection &section)
{
    ServiceConfig::Agent agent;
    // Whatever number is read here is kept without a range check, unlike the limits by state
    // below.
    agent.maxConcurrentAgents = section.integer(u"max_concurrent_agents"_s).value_or(agent.maxConcurrentAgents);
    agent.maxTurns = section.integer(u"max_turns"_s).value_or(agent.maxTurns);
    agent.maxRetryBackoffMs = section.integer(u"max_retry_backoff_ms"_s).value_or(agent.maxRetryBackoffMs);
    // Two states that become equal after trimming and lowercasing: the first in key order wins.
    if (const ConfigSection byState = section.section(u"max_concurrent_agents_by_state"_s); byState.isMap()) {
        for (const auto &[state, value] : *byState.members()) {
            const auto limit = value.intValue();
            const QString name = normalisedState(state);
            if (limit && *limit >= 1 && !agent.maxConcurrentAgentsByState.contains(name))
                agent.maxConcurrentAgentsByState.insert(name, *limit);
        }
    }
    return agent;
}

} // namespace

// Lowercases the kind but doesn't trim it; readTracker passes it already trimmed. An unset or
// unlisted kind gets three empty lists. A board need not show each terminal state: for clickup,
// "closed" and "done" are terminal but have no board entry.
TrackerStates defaultTrackerStates(const std::optional<QString> &kind)
{
    const QString lowered = kind ? text::lower(*kind) : QString();
    if (lowered == u"local") {
        return {{QStringLiteral("Todo"), QStringLiteral("In Progress")},
                {QStringLiteral("Done"), QStringLiteral("Canceled")},
                {QStringLiteral("Backlog"), QStringLiteral("Todo"), QStringLiteral("In Progress"),
                 QStringLiteral("Human Review"), QStringLiteral("Done"), QStringLiteral("Canceled")}};
    }
    if (lowered == u"clickup") {
        return {{QStringLiteral("to do"), QStringLiteral("in progress")},
                {QStringLiteral("complete"), QStringLiteral("closed"), QStringLiteral("done")},
                {QStringLiteral("to do"), QStringLiteral("in progress"), QStringLiteral("review"),
                 QStringLiteral("complete")}};
    }
    if (lowered == u"github")
        return {{QStringLiteral("open")}, {QStringLiteral("closed")}, {QStringLiteral("open"), QStringLiteral("closed")}};
    return {};
}

ServiceConfig ServiceConfig::build(const JSONValue::Object &frontMatter, const QString &workflowPath,
                                   const Environment &environment)
{
    const ConfigSection root(frontMatter);
    ServiceConfig config;
    config.workflowDirectory = QFileInfo(workflowPath).path();
    config.tracker = readTracker(root.section(u"tracker"_s));

    const ConfigSection polling = root.section(u"polling"_s);
    // The floor of 1000 ms applies to written values: 200 becomes 1000, while a missing interval
    // gives 30000.
    config.pollIntervalMs = std::max<qint64>(polling.integer(u"interval_ms"_s).value_or(30000), 1000);

    const auto configuredRoot = resolveConfiguredPath(root.section(u"workspace"_s).nonBlank(u"root"_s),
                                             config.workflowDirectory, environment);
    // Also true when a root was written but didn't resolve to a path, since the default path is
    // used then too.
    config.workspaceRootIsDefault = !configuredRoot;
    config.workspaceRoot = configuredRoot.value_or(WorkspaceRoot::defaultPath());

    config.hooks = readHooks(root.section(u"hooks"_s));
    // Must run before dropStockHooks, which may clear after_create; the parser is given the hook
    // as the workflow wrote it.
    config.git = GitSettings::parse(root.member(u"git"_s), root.has(u"git"_s), config.hooks.afterCreate);
    if (config.git.manageWorkspace)
        dropStockHooks(config.hooks);

    config.limits = ProjectLimits::parse(root.member(u"limits"_s));
    config.sandbox = SandboxSettings::parse(root.member(u"sandbox"_s));
    config.browser = BrowserSettings::parse(root.member(u"browser"_s));
    config.preview = PreviewSettings::parse(root.member(u"preview"_s));
    config.links = LinkSettings::parse(root.member(u"links"_s), root.member(u"share_with"_s),
                                       root.member(u"accept_tasks_from"_s), root.member(u"linked_tasks_state"_s));
    config.verify = VerifySettings::parse(root.member(u"verify"_s));
    config.signals = SignalSettings::parse(root.member(u"signals"_s));
    config.agent = readAgent(root.section(u"agent"_s));

    config.runner = parseRunnerKind(root);
    config.codex = CodexConfig::parse(root.section(u"codex"_s));
    config.claude = ClaudeConfig::parse(root.section(u"claude"_s));
    config.docker = DockerConfig::parse(root.section(u"docker"_s), root.has(u"docker"_s));
    config.gateway = GatewayConfig::parse(root.section(u"gateway"_s), root.has(u"gateway"_s), environment);

    config.serverPort = root.section(u"server"_s).integer(u"port"_s);
    return config;
}

ServiceConfig::ServiceConfig(const WorkflowDefinition &workflow, const Environment &environment)
    : ServiceConfig(build(workflow.config, workflow.path, environment))
{
}

// Terminal states aren't subtracted, so this set can hold a state that isActiveState denies.
QSet<QString> ServiceConfig::activeStateSet() const
{
    return stateSet(tracker.activeStates);
}

QSet<QString> ServiceConfig::terminalStateSet() const
{
    return stateSet(tracker.terminalStates);
}

// Terminal wins when a state is in both lists: with "Done" listed as active and terminal, "done"
// isn't active.
bool ServiceConfig::isActiveState(const QString &state) const
{
    const QString name = normalisedState(state);
    const auto listed = [&](const QStringList &states) {
        return std::any_of(states.begin(), states.end(), [&](const QString &s) { return normalisedState(s) == name; });
    };
    return listed(tracker.activeStates) && !listed(tracker.terminalStates);
}

// Only the required side is normalised, so callers must pass labels already in lowercase: a
// required " Backend " matches "backend" but not "Backend". With no required labels, the flag
// alone decides.
bool ServiceConfig::isDispatchable(bool dispatchableFlag, const QStringList &labels) const
{
    if (!dispatchableFlag)
        return false;
    for (const QString &required : tracker.requiredLabels) {
        const QString label = normalisedState(required);
        if (label.isEmpty() || !labels.contains(label))
            return false;
    }
    return true;
}

bool ServiceConfig::isDispatchable(const Issue &issue) const
{
    return isDispatchable(issue.dispatchable, issue.labels);
}

qint64 ServiceConfig::maxConcurrentAgents(const QString &state) const
{
    return agent.maxConcurrentAgentsByState.value(normalisedState(state), agent.maxConcurrentAgents);
}

bool ServiceConfig::runsInSandbox() const
{
    // An explicit provider outranks docker.enabled, so "host" means no sandbox even with Docker
    // enabled.
    if (sandbox.provider)
        return *sandbox.provider != SandboxProvider::host;
    return docker.enabled;
}

QString ServiceConfig::agentImage() const
{
    // The default is recognised by its name, so writing that same name out in the docker settings
    // still lets the browser image take over.
    if (browser.enabled && docker.image == defaultAgentImage())
        return browser.image.value_or(defaultBrowserAgentImage());
    return docker.image;
}

} // namespace corvane

/*
 * Gives worker run tests an application to report to, and issues to run. Orchestrators push log
 * lines, notifications and finished runs into public lists that tests read afterwards. In the
 * other direction, tests set the public fields before a run and the getters hand them out. What
 * has no field answers with an empty or fixed value, so no other project or Docker engine is
 * visible.
 */
#pragma once

// A stand-in for the application model and a few builders for the worker run tests.

#include "logging/LogEntry.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/OrchestratorHost.h"
#include "orchestrator/RunningEntry.h"
#include "store/RunRecord.h"

#include <QStringList>

namespace corvane::test {

// Records what orchestrators hand their application: log lines, notifications, lifetime runs.
class TestHost final : public OrchestratorHost
{
public:
    QStringList logs;          // "<level> <message>"
    QStringList notifications; // "<title> | <body>"
    QList<RunRecord> lifetimeRuns;
    QMap<QString, QString> global;
    // This pointer and the store below are borrowed: whoever sets them keeps the objects alive as
    // long as the host is used.
    ToolSessions *tools = nullptr; // the runs' tool endpoints; none by default
    SandboxDefaults sandbox;
    SecretsStore *store = nullptr; // the stored credentials; none by default

    QList<Orchestrator *> orchestrators() const override { return {}; }
    void appendLog(const LogEntry &entry) override { logs.append(logLevelText(entry.level) + u' ' + entry.message); }
    SecretsStore *secrets() const override { return store; }
    std::optional<DockerEngineState> docker() const override { return std::nullopt; }
    ToolSessions *toolSessions() const override { return tools; }
    GatewaySettings gateway;
    std::optional<QString> gatewayKey;
    GatewaySettings gatewaySettings() const override { return gateway; }
    std::optional<QString> gatewayAPIKey() const override { return gatewayKey; }
    QMap<QString, QString> globalEnvironment() const override { return global; }
    HostLimits hostLimits() const override { return {}; }
    SandboxDefaults sandboxDefaults() const override { return sandbox; }
    QList<Project> projects() const override { return {}; }
    void notify(const QString &title, const QString &body) override { notifications.append(title + " | " + body); }
    void recordLifetimeRun(const RunRecord &run) override { lifetimeRuns.append(run); }
    Orchestrator *orchestrator(const QString &) const override { return nullptr; }
    QList<TestLogin> testLogins(const QUuid &) const override { return {}; }
    HostSandboxPolicy hostPolicy(const QUuid &) const override { return HostSandboxPolicy::all(false); }
    std::optional<QString> hostRunHint(const QUuid &) const override { return std::nullopt; }
    void stopPreviewRoute(const QUrl &) override {}

    // The level is part of each line, so a fragment can match it as well as the message. Matching
    // is case-sensitive.
    QStringList logsMatching(const QString &fragment) const { return logs.filter(fragment); }
};

// The second argument is the identifier, whereas makeIssue in OrchestratorFixture.h takes the
// state there. Both live in this namespace, so a call with two strings would be ambiguous with
// both headers included.
inline Issue makeIssue(const QString &id, const QString &identifier, const QString &state = QStringLiteral("Todo"))
{
    Issue issue;
    issue.id = id;
    issue.identifier = identifier;
    issue.title = QStringLiteral("Fix the login");
    issue.state = state;
    issue.dispatchable = true;
    issue.url = QStringLiteral("https://tracker.example/") + identifier;
    return issue;
}

} // namespace corvane::test

#pragma once

// Two or three local projects, each a real git repository with its own WORKFLOW.md and local
// board, their orchestrators, and an application host that knows them all by name.

#include "git/GitTestRepo.h"
#include "logging/LogEntry.h"
#include "logging/LogFiles.h"
#include "links/LinkedTaskStore.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/OrchestratorHost.h"
#include "orchestrator/OrchestratorSubsystems.h"
#include "orchestrator/Worker.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"
#include "tracker/ToolSessions.h"
#include "workflow/ServiceConfig.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>

namespace corvane::test {

// The outcome of an awaited operation whose result has no empty state.
template<typename T>
T awaitResult(QCoro::Task<T> &&task)
{
    std::optional<T> result;
    runTask([&]() -> QCoro::Task<> { result.emplace(co_await std::move(task)); }());
    return std::move(*result);
}

class LinksHost final : public OrchestratorHost
{
public:
    QList<Project> all;
    QList<Orchestrator *> live;
    QList<LogEntry> logs;
    QStringList notifications; // "<title>|<body>"
    ToolSessions *sessions = nullptr;
    QMap<QString, QString> globals;
    SandboxDefaults defaults;

    QList<Orchestrator *> orchestrators() const override { return live; }
    void appendLog(const LogEntry &entry) override { logs.append(entry); }
    SecretsStore *secrets() const override { return nullptr; }
    std::optional<DockerEngineState> docker() const override { return std::nullopt; }
    ToolSessions *toolSessions() const override { return sessions; }
    GatewaySettings gatewaySettings() const override { return {}; }
    std::optional<QString> gatewayAPIKey() const override { return std::nullopt; }
    QMap<QString, QString> globalEnvironment() const override { return globals; }
    HostLimits hostLimits() const override { return {}; }
    SandboxDefaults sandboxDefaults() const override { return defaults; }
    QList<Project> projects() const override { return all; }
    void notify(const QString &title, const QString &body) override { notifications.append(title + u'|' + body); }
    void recordLifetimeRun(const RunRecord &) override {}
    Orchestrator *orchestrator(const QString &name) const override
    {
        for (Orchestrator *orchestrator : live) {
            if (orchestrator->project().name == name)
                return orchestrator;
        }
        return nullptr;
    }
    QList<TestLogin> testLogins(const QUuid &) const override { return {}; }
    HostSandboxPolicy hostPolicy(const QUuid &) const override { return {}; }
    std::optional<QString> hostRunHint(const QUuid &) const override { return std::nullopt; }
    void stopPreviewRoute(const QUrl &) override {}

    QStringList messages(const QString &fragment) const
    {
        QStringList found;
        for (const LogEntry &entry : logs) {
            if (entry.message.contains(fragment))
                found.append(entry.message);
        }
        return found;
    }
};

// WORKFLOW.md front matter shared by every test project: a local board with the usual states.
inline QString workflowText(const QString &extra)
{
    return QStringLiteral("---\ntracker:\n  kind: local\n  active_states: [Todo, In Progress]\n"
                          "  terminal_states: [Done, Cancelled]\n")
        + extra + QStringLiteral("---\nWork on {{ issue.identifier }}.\n");
}

class LinksFixture
{
public:
    std::optional<TestEnvironment> environment;
    QTemporaryDir root;
    LinksHost host;
    QMap<QString, std::shared_ptr<Orchestrator>> orchestrators;
    OrchestratorSubsystems savedSubsystems = OrchestratorSubsystems::shared();

    // Without a fresh environment the fixture works in the one the test set up (a Docker test
    // keeps one data directory for the process-wide egress proxy).
    explicit LinksFixture(bool freshEnvironment = true)
    {
        if (freshEnvironment)
            environment.emplace();
        LinkedTaskStore::resetTable();
    }
    ~LinksFixture()
    {
        for (Orchestrator *orchestrator : host.live)
            orchestrator->stop();
        host.live.clear();
        orchestrators.clear();
        OrchestratorSubsystems::shared() = savedSubsystems;
        LinkedTaskStore::resetTable();
        waitForLogFileQueue();
    }

    // A git repository named after the project, committed with its WORKFLOW.md.
    Project addProject(const QString &name, const QString &frontMatter)
    {
        const QString path = root.filePath(name);
        initRepository(path);
        commitFile(path, QStringLiteral("WORKFLOW.md"), workflowText(frontMatter).toUtf8(), QStringLiteral("workflow"));
        Project project;
        project.name = name;
        project.repoPath = path;
        project.workflowPath = path + QStringLiteral("/WORKFLOW.md");
        host.all.append(project);
        return project;
    }

    // The project's orchestrator with its workflow loaded and its tracker made, not polling.
    Orchestrator &orchestrator(const QString &name)
    {
        if (auto found = orchestrators.value(name))
            return *found;
        Project project;
        for (const Project &candidate : std::as_const(host.all)) {
            if (candidate.name == name)
                project = candidate;
        }
        auto made = std::make_shared<Orchestrator>(project, &host, true);
        made->setWorkerStarter([](QPointer<Orchestrator>, std::shared_ptr<RunningEntry>,
                                  std::shared_ptr<WorkerSnapshot>) -> QCoro::Task<> { co_return; });
        made->reloadWorkflow(true, true);
        host.live.append(made.get());
        orchestrators.insert(name, made);
        return *made;
    }

    ServiceConfig config(const QString &name) { return *orchestrator(name).config(); }
};

} // namespace corvane::test

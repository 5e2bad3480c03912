#pragma once

#include "app/AppModel.h"
#include "app/AppServices.h"
#include "app/FakeNotifier.h"
#include "app/SystemCheck.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/RunningEntry.h"
#include "platform/Clock.h"
#include "sandbox/docker/DockerCommand.h"
#include "sandbox/docker/DockerMonitor.h"
#include "store/MemoryKeychain.h"
#include "store/SecretsStore.h"
#include "store/SecretsVault.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <memory>

// Services with a Docker monitor on a fake engine whose containers the test sets.
struct ShellServices : corvane::AppServices
{
    QList<corvane::DockerContainer> containers;
    std::unique_ptr<corvane::DockerMonitor> monitor;

    ShellServices()
    {
        corvane::DockerMonitor::Engine engine;
        engine.info = []() -> QCoro::Task<corvane::DockerInfo> {
            corvane::DockerInfo info;
            info.available = true;
            co_return info;
        };
        // A copy: the task would move the member away, and the next refresh would find no container.
        engine.containers = [this](bool) -> QCoro::Task<QList<corvane::DockerContainer>> {
            co_return QList<corvane::DockerContainer>(containers);
        };
        engine.images = []() -> QCoro::Task<QList<corvane::DockerImage>> { co_return {}; };
        monitor = std::make_unique<corvane::DockerMonitor>(engine);
    }
    corvane::DockerMonitor *dockerMonitor() const override { return monitor.get(); }

    // Replaces the engine's containers with `managed` of this application and one of another.
    void setContainers(int managed)
    {
        containers.clear();
        for (int i = 0; i < managed; ++i)
            containers.append({QString("c%1").arg(i), QString("corvane-run-%1").arg(i), "corvane-agent:latest", "Up 1 minute",
                               "running", {}, {{corvane::DockerLabel::managed, "true"}}, {}, {}});
        containers.append({"x", "postgres", "postgres:16", "Up 1 hour", "running", {}, {}, {}, {}});
        QCoro::waitFor(monitor->refresh());
    }
};

// An application model on a throw-away data directory, under a test host (nothing starts by
// itself), with projects whose workflows use a local board.
struct ShellModelFixture
{
    corvane::test::TestEnvironment env;
    std::shared_ptr<corvane::MemoryKeychain> keychain = std::make_shared<corvane::MemoryKeychain>();
    corvane::SecretsVault vault{keychain};
    // Not read yet, as at the start of the app: loadSecrets() reads it.
    std::shared_ptr<corvane::SecretsStore> secrets = std::make_shared<corvane::SecretsStore>(vault);
    // Starts at the present whole second: the orchestrators count on this clock, while the pages'
    // ticking labels read the real time, so the two must agree.
    corvane::ManualClock clock{QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC)};
    std::shared_ptr<ShellServices> services = std::make_shared<ShellServices>();
    std::unique_ptr<corvane::AppModel> model;

    ShellModelFixture() { makeModel(); }

    // A new model on the same data folder, as at the next start (the one before goes first).
    void makeModel()
    {
        model.reset();
        corvane::AppModel::Dependencies deps;
        deps.secrets = secrets;
        deps.notifier = std::make_shared<corvane::test::FakeNotifier>();
        deps.services = services;
        corvane::SystemCheck::Probes probes;
        probes.shell = [](QString, qint64) -> QCoro::Task<corvane::ShellResult> {
            co_return corvane::ShellResult{127, {}, {}, false};
        };
        probes.docker = []() -> QCoro::Task<corvane::DockerInfo> { co_return corvane::DockerInfo{}; };
        deps.systemCheck = new corvane::SystemCheck(probes);
        deps.clock = &clock;
        deps.testHost = true;
        model = std::make_unique<corvane::AppModel>(deps);
    }

    // Reads the keyring into the secrets store, as the app does once at start.
    void loadSecrets() { QCoro::waitFor(secrets->load()); }

    corvane::Project addProject(const QString &name)
    {
        corvane::Project project;
        project.name = name;
        project.repoPath = env.root() + "/" + name;
        project.workflowPath = project.repoPath + "/WORKFLOW.md";
        QDir().mkpath(project.repoPath);
        QFile workflow(project.workflowPath);
        if (workflow.open(QIODevice::WriteOnly))
            workflow.write("---\ntracker:\n  kind: local\n---\nWork on {{ issue.identifier }}.\n");
        workflow.close(); // the model reads the file as it adds the project
        if (const std::optional<QString> unsaved = model->addProject(project))
            qFatal("projects.json not written: %s", qPrintable(*unsaved));
        return model->projects().last();
    }

    // Gives the orchestrator one live run per identifier, started `minutesAgo` before the clock.
    void setRunning(corvane::Orchestrator *orchestrator, const QStringList &identifiers, int minutesAgo = 3)
    {
        QMap<QString, std::shared_ptr<corvane::RunningEntry>> running;
        for (const QString &identifier : identifiers) {
            corvane::Issue issue;
            issue.id = "id-" + identifier;
            issue.identifier = identifier;
            issue.title = "Work on " + identifier;
            issue.state = "In Progress";
            running.insert(issue.id, std::make_shared<corvane::RunningEntry>(
                                         issue, std::nullopt, corvane::RunnerKind::claudeCode,
                                         corvane::SandboxProvider::docker,
                                         clock.wallNow().addSecs(-60 * minutesAgo)));
        }
        orchestrator->setRunning(running);
    }
};

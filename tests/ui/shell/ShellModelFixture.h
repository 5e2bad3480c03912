#pragma once

#include "app/AppModel.h"
#include "app/AppServices.h"
#include "app/FakeNotifier.h"
#include "app/SystemCheck.h"
#include "platform/Clock.h"
#include "store/MemoryKeychain.h"
#include "store/SecretsStore.h"
#include "store/SecretsVault.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <memory>

// An application model on a throw-away data directory, under a test host (nothing starts by
// itself), with projects whose workflows use a local board.
struct ShellModelFixture
{
    corvane::test::TestEnvironment env;
    corvane::SecretsVault vault{std::make_shared<corvane::MemoryKeychain>()};
    std::shared_ptr<corvane::SecretsStore> secrets = std::make_shared<corvane::SecretsStore>(vault);
    corvane::ManualClock clock{QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC)};
    std::unique_ptr<corvane::AppModel> model;

    ShellModelFixture()
    {
        corvane::AppModel::Dependencies deps;
        deps.secrets = secrets;
        deps.notifier = std::make_shared<corvane::test::FakeNotifier>();
        deps.services = std::make_shared<corvane::AppServices>();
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
        model->addProject(project);
        return model->projects().last();
    }
};

#pragma once

// An application model for tests of what sits on top of it (project setup, the wizard): an
// in-memory vault, no start-up work, and services and system checks that do nothing.
// Header-only, for test programs that link the app library.

#include "app/AppModel.h"
#include "app/AppServices.h"
#include "app/SystemCheck.h"
#include "sandbox/docker/DockerMonitor.h"
#include "store/MemoryKeychain.h"
#include "store/SecretsStore.h"
#include "store/SecretsVault.h"

#include <memory>

namespace corvane::test {

class QuietServices final : public AppServices
{
public:
    void connectSavedServers() override {}
    QCoro::Task<> refreshDocker() override { co_return; }
    QCoro::Task<QStringList> removeLeftoverContainers(QStringList, CancellationToken) override { co_return {}; }
    void removeTerminalContainers(double) override {}
    bool stopPreviewRoute(quint16) override { return true; }
    DockerMonitor *dockerMonitor() const override { return monitor; }

    DockerMonitor *monitor = nullptr; // none unless a test gives one
};

// An engine with no containers and no images that answers while `up` holds.
inline DockerMonitor::Engine engineWithoutImages(const bool &up)
{
    DockerMonitor::Engine engine;
    engine.info = [&up]() -> QCoro::Task<DockerInfo> {
        DockerInfo info;
        info.available = up;
        co_return info;
    };
    engine.containers = [](bool) -> QCoro::Task<QList<DockerContainer>> { co_return {}; };
    engine.images = []() -> QCoro::Task<QList<DockerImage>> { co_return {}; };
    return engine;
}

struct QuietAppModel
{
    QuietAppModel()
    {
        vault = std::make_unique<SecretsVault>(keychain);
        secrets = std::make_shared<SecretsStore>(*vault);
        AppModel::Dependencies deps;
        deps.secrets = secrets;
        services = std::make_shared<QuietServices>();
        deps.services = services;
        SystemCheck::Probes probes;
        probes.shell = [](QString, qint64) -> QCoro::Task<ShellResult> { co_return ShellResult{127, {}, {}, false}; };
        probes.docker = []() -> QCoro::Task<DockerInfo> { co_return DockerInfo{}; };
        deps.systemCheck = new SystemCheck(probes);
        deps.testHost = true;
        model = std::make_unique<AppModel>(deps);
    }

    ~QuietAppModel()
    {
        model.reset();
        secrets.reset();
        vault.reset();
    }

    std::shared_ptr<QuietServices> services;
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    std::unique_ptr<SecretsVault> vault;
    std::shared_ptr<SecretsStore> secrets;
    std::unique_ptr<AppModel> model;
};

} // namespace corvane::test

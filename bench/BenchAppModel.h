#pragma once

#include "app/AppModel.h"
#include "app/AppServices.h"
#include "app/Notifier.h"
#include "platform/Paths.h"
#include "store/MemoryKeychain.h"
#include "store/SecretsStore.h"
#include "store/SecretsVault.h"

#include <memory>

namespace corvane::bench {

// Benchmarks post no desktop notifications.
class SilentNotifier final : public Notifier
{
public:
    void post(const QString &, const QString &) override {}
};

// Points the data, settings and log folders below `root`, so a benchmark never touches the
// user's own.
inline void useDataRoot(const QString &root)
{
    Paths::setDataDirectoryOverride(root + QStringLiteral("/share/Corvane"));
    Paths::setSettingsDirectoryOverride(root + QStringLiteral("/config/Corvane"));
    Paths::setLogsRootOverride(root + QStringLiteral("/state/Corvane/logs"));
}

// An application model's parts for a benchmark: keys in memory, no notifications, no Docker,
// and the test host's start-up.
inline AppModel::Dependencies quietAppDependencies(SecretsVault &vault)
{
    AppModel::Dependencies deps;
    deps.secrets = std::make_shared<SecretsStore>(vault);
    deps.notifier = std::make_shared<SilentNotifier>();
    deps.services = std::make_shared<AppServices>();
    deps.testHost = true;
    return deps;
}

} // namespace corvane::bench

/*
 * Turns a project's configuration and supplied sources into a workspace manager, or nothing when
 * local workspaces don't apply. The remote target is settled first, because both the git delivery
 * and the manager must share it; folders, hooks and logging are then copied in.
 */
#include "workspace/MakeWorkspaceManager.h"

#include "workflow/WorkspaceRoot.h"
#include "workspace/GitWorkspaceDelivery.h"
#include "workspace/WorkspaceSandboxTarget.h"

namespace corvane {

std::optional<WorkspaceManager> makeWorkspaceManager(const WorkspaceManagerSources &sources)
{
    if (sources.mirrored || !sources.config)
        return std::nullopt;
    const ServiceConfig &config = *sources.config;
    const std::optional<SandboxProvider> provider = config.sandbox.provider;

    std::shared_ptr<const WorkspaceSandboxTarget> cloudflare;
    if (provider == SandboxProvider::cloudflare && sources.cloudflareTarget) {
        // A target that cannot be built leaves the project with local workspaces.
        if (auto target = sources.cloudflareTarget(); target)
            cloudflare = target.value();
    }

    WorkspaceManager manager;
    if (sources.gitDelivery) {
        GitDelivery delivery = *sources.gitDelivery;
        // Replaces whatever target the supplied delivery carried, even with null, so delivery and
        // hooks agree on where the workspace lives.
        delivery.cloudflare = cloudflare;
        manager.git = std::make_shared<GitWorkspaceDelivery>(std::move(delivery));
    }
    manager.root = config.workspaceRoot;
    if (config.workspaceRootIsDefault)
        manager.privateFolder = WorkspaceRoot::defaultPath();
    manager.hooks = config.hooks;
    manager.workflowDirectory = config.workflowDirectory;
    manager.environment = sources.hookEnvironment;
    // A named provider decides alone; `docker.enabled` counts just when none is named. With
    // provider cloudflare and `docker.enabled` true this is false, so no hook container is
    // configured.
    const bool dockerProvider = provider ? *provider == SandboxProvider::docker : config.docker.enabled;
    if (dockerProvider && config.sandbox.hooks == SandboxSettings::HookPlacement::sandbox)
        manager.hookSandbox = config;
    manager.cloudflare = cloudflare;
    manager.log = sources.log;
    manager.sandboxRunArguments = sources.sandboxRunArguments;
    return manager;
}

} // namespace corvane

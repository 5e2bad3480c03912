#pragma once

#include "git/GitDelivery.h"
#include "platform/Result.h"
#include "workspace/WorkspaceManager.h"

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

// What a project's orchestrator supplies for building its workspace manager.
struct WorkspaceManagerSources
{
    bool mirrored = false;                 // the project is a server's mirror: no local workspaces
    std::optional<ServiceConfig> config;   // absent while no workflow is loaded
    QMap<QString, QString> hookEnvironment;
    std::optional<GitDelivery> gitDelivery; // the project's delivery; its remote target is set here
    // The project's remote sandbox target, or why it cannot be built; asked only for a project
    // whose provider is cloudflare.
    std::function<Result<std::shared_ptr<const WorkspaceSandboxTarget>, QString>()> cloudflareTarget;
    WorkspaceManager::LogFunction log;
    SandboxRunArguments sandboxRunArguments;
};

// The manager for the configuration in force; none in mirror mode or without a configuration.
// Hooks run in a Docker container when the project's agents do and `sandbox.hooks` is not
// host; a project with a remote sandbox target runs them there instead.
std::optional<WorkspaceManager> makeWorkspaceManager(const WorkspaceManagerSources &sources);

} // namespace corvane

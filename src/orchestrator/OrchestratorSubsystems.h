#pragma once

#include "model/Issue.h"
#include "model/StoreHold.h"
#include "tracker/TrackerFactory.h"
#include "workflow/WorkflowDefinition.h"
#include "workspace/WorkspaceManager.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class Orchestrator;
class TrackerAdapter;
struct ServiceConfig;

// What the poll tick and the preflight ask of subsystems that live above the orchestrator
// (signals, project links, sandboxes, the relay). Each member does nothing until its subsystem
// installs itself in `OrchestratorSubsystems::shared()`; an orchestrator copies the shared set
// when it is made, so a test can give one orchestrator its own.
struct OrchestratorSubsystems
{
    // Reads and parses WORKFLOW.md; asked only when the file changed since the last read.
    std::function<Result<WorkflowDefinition, WorkflowError>(const QString &path)> loadWorkflow =
        [](const QString &path) { return WorkflowDefinition::load(path); };
    // Builds the project's tracker from its configuration and environment.
    std::function<TrackerResult(const ServiceConfig &, const TrackerEnvironment &)> makeTracker =
        [](const ServiceConfig &config, const TrackerEnvironment &environment) {
            return corvane::makeTracker(config, environment);
        };
    // Keeps the project's signal webhooks connected (or releases them); every tick.
    std::function<QCoro::Task<>(Orchestrator &, ServiceConfig)> syncSignalWebhooks;
    // Fires due schedules and watches; ticks that are not paused, with signals configured.
    std::function<QCoro::Task<>(Orchestrator &, ServiceConfig)> runSignalsPass;
    // The linked-task step, given the candidates of the tick.
    std::function<QCoro::Task<>(Orchestrator &, QList<Issue>)> linkedTaskStep;
    // The first problems of the project's links; empty when they are usable.
    std::function<QStringList(Orchestrator &, const ServiceConfig &)> linkProblems;
    // Reads the linked tasks' file again when it failed to read for a passing reason: its path
    // and why it still does not read, or absent once it has read (or read from the start).
    // Until it reads, what it holds (the waits, the tasks each issue filed) is not known.
    struct UnreadFile
    {
        QString path;
        StoreHoldState hold;
    };
    std::function<std::optional<UnreadFile>()> readLinkedTasks;
    // The user lets an issue run again without waiting for the tasks it filed elsewhere.
    std::function<QCoro::Task<>(Orchestrator &, QString issueId)> releaseLinkedWaits;
    // The tracker a run's tool endpoint serves: the project's own plus the run's extra tools.
    std::function<std::shared_ptr<TrackerAdapter>(Orchestrator &, std::shared_ptr<TrackerAdapter>, const ServiceConfig &)>
        agentToolTracker;
    // Whether the Docker engine has the image; without a checker every image counts as present.
    std::function<QCoro::Task<bool>(QString image)> dockerImageExists;
    // For an image the application builds itself: writes the Dockerfile that builds it into the
    // folder its build uses, and gives that folder; absent for any other image.
    std::function<std::optional<QString>(QString image)> imageBuildFolder;
    // The shared arguments of hook and check containers; without them no such container starts.
    SandboxRunArguments sandboxRunArguments;
    // Why the project's Cloudflare target cannot be built; absent when it can.
    std::function<std::optional<QString>(Orchestrator &, const ServiceConfig &)> cloudflareTargetError;
    // The project's remote sandbox target for workspaces and git delivery, or why there is none.
    std::function<Result<std::shared_ptr<const WorkspaceSandboxTarget>, QString>(Orchestrator &)> cloudflareWorkspaceTarget;
    // Releases one keeper of the relay connection.
    std::function<void(QString keeper)> releaseRelayKeeper;
    // The host user's git author and committer variables (GIT_AUTHOR_NAME, ...).
    std::function<QCoro::Task<QMap<QString, QString>>()> hostGitIdentity = defaultHostGitIdentity;

    // Reads `git config --global user.name` and `user.email`; the product's name and an address
    // under the reserved .invalid domain, which can be nobody's, stand in for what is not set.
    static QCoro::Task<QMap<QString, QString>> defaultHostGitIdentity();

    static OrchestratorSubsystems &shared();
};

} // namespace corvane

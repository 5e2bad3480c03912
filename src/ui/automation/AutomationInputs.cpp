/*
 * Gathers what the automation editor needs to know about a project: its repository path, its
 * default GitHub repository and where webhooks can reach it. automationInputs fills a fresh value
 * on each call, with remote projects taking their target from the connection and local ones theirs
 * from the Cloudflare bridge. followAutomationInputs tells a receiver when that value may be out
 * of date, so that it can ask again.
 */
#include "ui/automation/AutomationInputs.h"

#include "app/AppModel.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/OrchestratorSubsystems.h"
#include "orchestrator/ProjectEnvironment.h"
#include "remote/RemoteConnection.h"
#include "remote/RemoteProjectAdapter.h"
#include "remote/RemoteStore.h"
#include "sandbox/cloudflare/CloudflareRelay.h"
#include "signals/CronPreset.h"
#include "signals/SignalControl.h"
#include "signals/SignalsPass.h"
#include "workflow/ServiceConfig.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace corvane {

namespace {

// The project's GitHub repository, from the tracker or its origin remote. The remote's file is
// read again only when it changed, not on every keystroke of the editor.
std::optional<QString> localDefaultRepo(const ServiceConfig &config)
{
    struct Cached
    {
        QDateTime modified;
        std::optional<QString> repo;
    };
    // Keyed by the file's path, so projects do not mix. A missing file has an invalid time, and
    // invalid times compare equal, so the answer is kept until the file appears.
    static QHash<QString, Cached> cache;
    const QFileInfo file(QDir(config.workflowDirectory).filePath(QStringLiteral(".git/config")));
    if (config.tracker.kind != QLatin1String("github")) {
        const auto cached = cache.constFind(file.filePath());
        if (cached != cache.constEnd() && cached->modified == file.lastModified())
            return cached->repo;
    }
    const std::optional<QString> repo = SignalsPass::defaultGitHubRepo(config);
    if (config.tracker.kind != QLatin1String("github"))
        cache.insert(file.filePath(), {file.lastModified(), repo});
    return repo;
}

// Reads the configuration alone, which makes it fit for remote projects. A missing or non-string
// value becomes an empty text and goes through the same slug check.
std::optional<QString> trackerRepo(const ServiceConfig &config)
{
    if (config.tracker.kind != QLatin1String("github"))
        return std::nullopt;
    const auto repo = JSONValue::lookup(config.tracker.provider, QStringLiteral("repo"));
    const QString text = repo ? repo->stringValue().value_or(QString()).trimmed() : QString();
    return isValidRepoSlug(text) ? std::optional<QString>(text) : std::nullopt;
}

std::optional<BridgeWebhooks> bridgeWebhooks(Orchestrator &orchestrator, const ServiceConfig &config)
{
    const ProjectEnvironment environment = orchestrator.projectEnvironment();
    const std::optional<QString> bridgeURL = environment.cloudflareBridgeURL;
    const std::optional<QString> token = environment.cloudflareToken();
    OrchestratorSubsystems &subsystems = orchestrator.subsystems();
    // When the hook is set, it decides alone, and an error from it means not ready. Otherwise both
    // an address and a token are needed.
    const bool ready = subsystems.cloudflareTargetError
                           ? !subsystems.cloudflareTargetError(orchestrator, config)
                           : bridgeURL && !bridgeURL->trimmed().isEmpty() && token && !token->isEmpty();
    // The address is tested again because the hook can report no error without one, and it is
    // dereferenced below.
    if (!ready || !bridgeURL)
        return std::nullopt;
    const SignalRelay &relay = SignalRelay::shared();
    BridgeWebhooks bridge;
    bridge.projectID = orchestrator.project().id;
    // Without a hub id there are no addresses to give, but the project's id and running state are
    // still returned.
    if (relay.hubID) {
        const QString hub = relay.hubID();
        for (const QString &name : signalNames(config.signals))
            bridge.urls.insert(name, SignalControl::signalWebhookURL(*bridgeURL, hub, orchestrator.project().name, name));
        const CloudflareRelay &hubRelay = CloudflareRelay::shared();
        // Connected is not enough: the relay must also be keeping this project's own key.
        bridge.relayConnected = hubRelay.connected() && hubRelay.isKept(SignalControl::keeperKey(orchestrator));
    }
    bridge.projectRunning = orchestrator.status().is(ServiceStatus::Kind::running) && !orchestrator.paused();
    return bridge;
}

} // namespace

AutomationInputs automationInputs(Orchestrator &orchestrator, AppModel *model, const ServiceConfig *config)
{
    AutomationInputs inputs;
    inputs.repoPath = orchestrator.project().repoPath;
    inputs.isRemote = orchestrator.remote != nullptr;
    if (inputs.isRemote) {
        // The cast gives null for another kind of remote, and without a model there is no
        // connection. Either way webhookTarget stays unset.
        const auto adapter = std::dynamic_pointer_cast<RemoteProjectAdapter>(orchestrator.remote);
        RemoteConnection *connection = model ? model->remote().connectionForProject(orchestrator.project().id) : nullptr;
        if (adapter && connection)
            inputs.webhookTarget = WebhookTarget{connection->server().url, adapter->remoteProjectName(), connection, adapter->isAdmin()};
    }
    // Without a configuration the caller still gets the path and the remote's details.
    if (!config)
        return inputs;
    if (inputs.isRemote) {
        inputs.defaultRepo = trackerRepo(*config);
    } else {
        inputs.defaultRepo = localDefaultRepo(*config);
        inputs.bridgeWebhooks = bridgeWebhooks(orchestrator, *config);
    }
    return inputs;
}

// The receiver is the context of each connection, so they end with it. Calling this twice for one
// receiver makes changed run twice per signal.
void followAutomationInputs(Orchestrator &orchestrator, QObject *receiver, std::function<void()> changed)
{
    QObject::connect(&orchestrator, &Orchestrator::statusChanged, receiver, changed);
    QObject::connect(&orchestrator, &Orchestrator::pausedChanged, receiver, changed);
    // Checked once, at the time of the call. Remote projects have no bridge webhooks here, so the
    // relay's state does not concern them.
    if (SignalRelay::shared().hubID && !orchestrator.remote)
        QObject::connect(&CloudflareRelay::shared(), &CloudflareRelay::connectedChanged, receiver, changed);
}

} // namespace corvane

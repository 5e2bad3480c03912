#pragma once

#include "ui/automation/WebhookLogic.h"

#include <QObject>
#include <QString>

#include <functional>

#include <optional>

namespace corvane {

class AppModel;
class Orchestrator;
struct ServiceConfig;

// What the settings form hands its automation sections besides the document and configuration.
struct AutomationInputs
{
    QString repoPath;
    bool isRemote = false;
    std::optional<WebhookTarget> webhookTarget; // a server's project
    std::optional<BridgeWebhooks> bridgeWebhooks; // a local project with a Cloudflare bridge
    std::optional<QString> defaultRepo; // owner/name of the project's GitHub repository
};

// The inputs for the editor of `orchestrator`'s WORKFLOW.md while it holds `config` (absent
// while the front matter does not parse).
AutomationInputs automationInputs(Orchestrator &orchestrator, AppModel *model, const ServiceConfig *config);

// Calls `changed` (in `receiver`'s lifetime) whenever an input changes without the document
// changing: the project starts or pauses, the bridge relay connects or drops.
void followAutomationInputs(Orchestrator &orchestrator, QObject *receiver, std::function<void()> changed);

} // namespace corvane

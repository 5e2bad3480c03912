#pragma once

#include "agent/ResolvedGateway.h"
#include "agent/SandboxServices.h"
#include "model/Issue.h"
#include "workflow/AgentCredentials.h"
#include "workflow/ServiceConfig.h"
#include "workspace/Workspace.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// Everything one agent session is given for one attempt at one issue. Copied into the
// session at creation and never changed.
struct AgentLaunchContext
{
    ServiceConfig config;
    Workspace workspace;
    Issue issue;
    QString projectName;
    QMap<QString, QString> environment;   // the run's environment, as the worker run prepared it
    std::optional<QString> toolsURL;      // the run's tool endpoint as the agent reaches it
    QStringList toolNames;                // the run's agent tools, in the tracker's order
    QString sessionLog;                   // the issue's agent log (latest.log)
    AgentCredentials credentials;
    std::optional<ResolvedGateway> gateway;
    std::optional<SandboxAttachment> sandbox;
    std::optional<CloudflareRun> cloudflare;
    std::optional<QString> linkPrelude;   // shell lines run in a Cloudflare sandbox before the agent
    QStringList notes;                    // notes about linked projects for the system prompt
    // Values the agent log must never show in the clear (the project's secrets); the session
    // adds the credentials, the gateway key and the tool endpoint's token itself.
    QStringList secretValues;

    // The browser trust script (when the browser is on) and the link prelude, joined by a
    // line feed; absent when that leaves nothing but white space.
    std::optional<QString> cloudflarePrelude(const QString &browserTrustScript) const;
};

} // namespace corvane

#pragma once

#include "agent/ResolvedGateway.h"
#include "tracker/ToolSessions.h"
#include "workflow/AgentCredentials.h"
#include "workflow/ServiceConfig.h"
#include "workflow/WorkflowDefinition.h"
#include "workspace/WorkspaceManager.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace corvane {

class TrackerAdapter;

// What one worker run works from, copied at dispatch so that a reload or a settings change
// never reaches a run already under way. The worker may set its own copy's
// `workspaceManager.sandbox` once its Docker sandbox is attached.
struct WorkerSnapshot
{
    ServiceConfig config;
    WorkflowDefinition workflow;
    std::shared_ptr<TrackerAdapter> tracker; // the run's tool tracker (the project's own when no extra tools apply)
    WorkspaceManager workspaceManager;
    QMap<QString, QString> environment;      // the hook environment
    QString projectName;
    AgentCredentials credentials;
    std::optional<ToolSessionRegistration> tools;
    std::optional<ResolvedGateway> gateway;
    std::optional<QString> linkPrelude;
    QStringList linkNotes;
};

} // namespace corvane

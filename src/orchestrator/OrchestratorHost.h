#pragma once

#include "agent/GatewaySettings.h"
#include "model/Project.h"
#include "store/TestLogin.h"
#include "workflow/HostSandboxPolicy.h"
#include "workflow/ProjectLimits.h"
#include "workflow/SandboxSettings.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace corvane {

class Orchestrator;
class SecretsStore;
class ToolSessions;
struct LogEntry;
struct RunRecord;

// What the orchestrator reads of the Docker engine's state.
struct DockerEngineState
{
    bool checkedOnce = false; // the first look at the engine has finished
    bool available = false;   // the engine answered
};

// The application model as an orchestrator sees it. Orchestrators hold it weakly (a QPointer):
// while the application is gone every lookup through it is skipped, no notification is posted
// and no in-app log entry is added, and the orchestrator still works.
class OrchestratorHost : public QObject
{
public:
    using QObject::QObject;
    ~OrchestratorHost() override = default;

    // Every local project's orchestrator, the asking one included; host-wide slots and daily
    // budgets are summed over them. Empty: the host keeps no such list, so an orchestrator
    // counts itself alone.
    virtual QList<Orchestrator *> orchestrators() const = 0;
    // Adds an entry to the in-app log.
    virtual void appendLog(const LogEntry &entry) = 0;
    // The application's secrets; null when it has none.
    virtual SecretsStore *secrets() const = 0;
    // The engine state of the Docker monitor; absent when there is no monitor.
    virtual std::optional<DockerEngineState> docker() const = 0;
    // Where runs register their tool endpoint; null while there is no local server.
    virtual ToolSessions *toolSessions() const = 0;

    virtual GatewaySettings gatewaySettings() const = 0;
    // The stored gateway key; absent when it is empty or blank.
    virtual std::optional<QString> gatewayAPIKey() const = 0;
    // The run environment shared by all projects.
    virtual QMap<QString, QString> globalEnvironment() const = 0;
    virtual HostLimits hostLimits() const = 0;
    virtual SandboxDefaults sandboxDefaults() const = 0;
    // Every local project, in the application's order.
    virtual QList<Project> projects() const = 0;

    // Posts a user notification when notifications are on.
    virtual void notify(const QString &title, const QString &body) = 0;
    // Adds a finished run to the lifetime totals.
    virtual void recordLifetimeRun(const RunRecord &run) = 0;
    // The first local orchestrator whose project has exactly this name.
    virtual Orchestrator *orchestrator(const QString &projectName) const = 0;
    virtual QList<TestLogin> testLogins(const QUuid &projectId) const = 0;
    // The five policy flags of a project: all on unless it may run agents on this machine.
    virtual HostSandboxPolicy hostPolicy(const QUuid &projectId) const = 0;
    // How to allow a project's agents on this machine; absent for an unknown project.
    virtual std::optional<QString> hostRunHint(const QUuid &projectId) const = 0;
    // Closes the local preview port of a finished run.
    virtual void stopPreviewRoute(const QUrl &previewURL) = 0;
    // Reads the application's settings again when they failed to read at the start; an
    // orchestrator asks before it dispatches, so that no run starts on the defaults.
    virtual void readSettingsAgain() {}
    // Why the application's settings are not read yet (its limits and budgets would be the
    // defaults), for the banner of every project; absent once they have been.
    virtual std::optional<QString> unreadSettings() const { return std::nullopt; }
    // Why the stored keys and variables are not read yet (the keyring is locked): a run started
    // now would go without them. Absent once they have been.
    virtual std::optional<QString> unreadSecrets() const { return std::nullopt; }
};

} // namespace corvane

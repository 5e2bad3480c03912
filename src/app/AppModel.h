#pragma once

#include "agent/GatewaySettings.h"
#include "app/LifetimeStats.h"
#include "app/Navigation.h"
#include "app/RunsInFlight.h"
#include "logging/LogEntry.h"
#include "model/JSONValue.h"
#include "model/Project.h"
#include "orchestrator/OrchestratorHost.h"
#include "orchestrator/TaskHandle.h"
#include "signals/SignalControl.h"
#include "workflow/HostSandboxPolicy.h"
#include "workflow/ProjectLimits.h"
#include "workflow/SandboxSettings.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class AppServices;
class Clock;
class CorvaneServer;
class DockerMonitor;
class RemoteStore;
class RemoteTokenVault;
class Notifier;
class RunningEntry;
class SystemCheck;
class UserDefaults;
struct Issue;

// The root state of the running application, one per process, on the GUI thread: the local
// projects, the settings, the in-app log, the tool-call log, the lifetime totals, the
// navigation state of the main window and the services that orchestrators ask of the
// application. Its constructor is the start-up sequence; handleTermination the shutdown.
// Setters notify only on a change, except `orchestrators`, `lifetime` and `recentToolCalls`,
// which notify on every assignment. Every orchestrator reaches it as its OrchestratorHost.
class AppModel : public OrchestratorHost
{
    Q_OBJECT

public:
    // One agent tool call handled by the local server.
    struct ToolCall
    {
        QDateTime at;
        QString tool;
        QString issueIdentifier;
        bool ok = false;
        friend bool operator==(const ToolCall &, const ToolCall &) = default;
    };

    // Opens the sheet that adds a project to a saved server, or moves a local one there.
    struct ServerProjectTarget
    {
        QUuid id = QUuid::createUuid();
        QUuid server;
        std::optional<QUuid> moving; // the local project to move; absent for a new project
        friend bool operator==(const ServerProjectTarget &, const ServerProjectTarget &) = default;
    };
    // Opens the sheet that removes a project from a saved server.
    struct RemoveServerProjectTarget
    {
        QUuid id = QUuid::createUuid();
        QUuid server;
        QString name;
        friend bool operator==(const RemoveServerProjectTarget &, const RemoveServerProjectTarget &) = default;
    };

    // What the model is built on. Anything left empty gets the real thing.
    struct Dependencies
    {
        std::shared_ptr<SecretsStore> secrets;
        std::shared_ptr<Notifier> notifier;
        std::shared_ptr<AppServices> services;
        SystemCheck *systemCheck = nullptr; // owned by the model once given
        Clock *clock = nullptr;
        RemoteTokenVault *remoteTokens = nullptr; // the saved servers' session tokens
        // Stop start-up after loading the projects (no server, no background work). Absent:
        // decided by the environment (see isTestHost).
        std::optional<bool> testHost;
        // The projects' orchestrators are made at once, but read their runs and workflows only
        // at loadProjectState (or startBackgroundWork): the window's first paint need not wait.
        bool deferProjectState = false;
        // Writes the runs-in-flight file, off the GUI thread; empty: RunsInFlight::save.
        std::function<std::optional<QString>(const QString &path, const QList<RunsInFlight::Run> &runs)> saveRunsInFlight;
    };

    static constexpr int maxLogEntries = 3000;
    static constexpr int maxToolCalls = 100;
    // After a tool call changed a board, how long further calls may join the one reload.
    static constexpr qint64 toolBoardReloadDelayMs = 250;

    // At quit, how long agents get to end after SIGTERM before they are killed, and how long
    // the kill may then take.
    static constexpr qint64 terminationGraceMs = 2000;
    static constexpr qint64 terminationKillWaitMs = 1000;

    // The start-up's steps on the Docker engine (the clean-up after a crash, the first look, the
    // left-over containers) share this bound, counted once docker can be looked up: an engine
    // that never answers holds the Docker projects no longer, and the others not at all.
    static constexpr qint64 engineStepsBoundMs = 20000;

    // Loads the projects, the lifetime totals and the settings and makes the orchestrators
    // (none started): what the first window shows. The rest waits for startBackgroundWork.
    explicit AppModel(QObject *parent = nullptr);
    explicit AppModel(Dependencies dependencies, QObject *parent = nullptr);
    ~AppModel() override;

    // The rest of the start-up, which the first window need not wait for: the server starts
    // listening on the saved port (and tells where the dashboard is), the saved servers are
    // connected, the start-up tasks begin (secrets, Docker, clean-up, workflows, projects that
    // start by themselves; the system check), webhooks relayed from a bridge are taken and
    // notifications are asked for. Once only; nothing under a test host.
    void startBackgroundWork();
    // A webhook the relay hub received: judged for the local project of that exact name, its line
    // in that project's log, or in the application's own when no local project has the name.
    SignalWebhooks::Answer handleRelayWebhook(const QString &projectName, const QString &signal, const QByteArray &body,
                                              const SignalHeaders &headers);

    // Has the orchestrators made at construction read their runs, samples and workflows, when
    // the dependencies deferred that; nothing otherwise, and nothing the second time.
    void loadProjectState();


    // True when XCTestConfigurationFilePath or CORVANE_TEST_HOST is set (any value).
    static bool isTestHost();

    // ---- projects and their orchestrators ----
    QList<Project> projects() const override { return m_projects; }
    // One per local project; after a workflow path change the order may differ from `projects`.
    QList<Orchestrator *> orchestrators() const override { return m_orchestrators; }
    // The orchestrator of a project id: a local one, else a server project's mirror.
    Orchestrator *orchestratorFor(const QUuid &projectId) const;
    // The first local orchestrator whose project name equals the text exactly.
    Orchestrator *orchestrator(const QString &projectName) const override;
    // Every live run, each with its orchestrator, the earliest started first per orchestrator.
    QList<std::pair<Orchestrator *, std::shared_ptr<RunningEntry>>> allRunningEntries() const;
    // Spend of every orchestrator, the local ones and the servers' mirrors.
    double totalCostUSD() const;
    // Agent time of the local orchestrators only.
    double totalAgentSeconds() const;
    // Orchestrators that are starting, running or paused.
    int activeProjectCount() const;
    // Appends a copy with the next colour index and its orchestrator (not started) and selects
    // it, once projects.json holds it: when the file cannot be written nothing is added (it
    // would be gone at the next start) and why is given. A folder that is already a project is
    // refused (two projects on one folder would share its workspaces and board).
    [[nodiscard]] std::optional<QString> addProject(Project project);
    // Replaces the project with the same id and saves; an unknown id does nothing. A new
    // workflow path replaces the orchestrator by a new, stopped one; a change of
    // `allowAgentsOnHost` makes the orchestrator reload its workflow at once. Gives why
    // projects.json could not be written (the change then holds only until quit).
    [[nodiscard]] std::optional<QString> updateProject(const Project &project);
    // Stops and drops the project's orchestrator, forgets its secrets, saves; gives why the
    // projects file could not be written.
    [[nodiscard]] std::optional<QString> removeProject(const QUuid &id);
    // Writes projects.json; a failure is logged and its reason given.
    [[nodiscard]] std::optional<QString> saveProjects();
    // Why a folder that is already a project is not added again.
    static QString alreadyAProjectText(const QString &folder, const QString &name);
    // The project whose repository folder is `folder` (the same folder by another path too).
    const Project *projectAtFolder(const QString &folder) const;
    // While projects.json has not read since it failed to at the start (for a passing reason),
    // reads it again: once it reads, the projects it holds show, each with its orchestrator, and
    // those set to start with Plindor start as they would have at the start. Done every few
    // seconds and before each save. True when it read just now.
    bool readProjectsAgain();
    // How often projects.json is read again while it does not read.
    static constexpr qint64 projectsReadAgainMs = 5000;
    // Entries of projects.json that are kept on disk but not loaded (unreadable, folder missing).
    const QList<JSONValue> &keptProjectEntries() const { return m_keptProjectEntries; }

    // ---- settings ----
    SandboxDefaults sandboxDefaults() const override { return m_sandboxDefaults; }
    HostLimits hostLimits() const override { return m_hostLimits; }
    GatewaySettings gatewaySettings() const override { return m_gatewaySettings; }
    // Each assignment is written to the user defaults, changed or not. The gateway settings
    // also make every local orchestrator reload its workflow. Each setter answers whether the
    // user defaults took the value; the value holds for this run either way. These write on
    // the calling thread; the settings views use the `use…` and `save…` pairs below instead.
    [[nodiscard]] bool setSandboxDefaults(const SandboxDefaults &value);
    // The sandbox defaults (the host limits) for this run at once, written only by
    // `saveSandboxDefaults` (`saveHostLimits`): a field being typed in or a stepper being
    // stepped is saved once its edit ends, not on every keystroke or step.
    void useSandboxDefaults(const SandboxDefaults &value);
    void useHostLimits(const HostLimits &value);
    // Write the settings in use to the user defaults off the GUI thread; each answers whether
    // the file took them. A settings file that failed to read is read first: when it now reads,
    // the changes made meanwhile go onto its values, and that is what is written.
    QCoro::Task<bool> saveSandboxDefaults();
    QCoro::Task<bool> saveHostLimits();
    // The gateway settings in use at once (the projects reload), then written off the GUI thread.
    QCoro::Task<bool> saveGatewaySettings(GatewaySettings value);
    [[nodiscard]] bool setHostLimits(const HostLimits &value);
    [[nodiscard]] bool setGatewaySettings(const GatewaySettings &value);
    qint64 savedServerPort() const;
    // Stores the port as given (not clamped); the server keeps its listener until restarted.
    [[nodiscard]] bool setSavedServerPort(qint64 port);
    QCoro::Task<bool> saveServerPort(qint64 port);
    bool notificationsEnabled() const;
    [[nodiscard]] bool setNotificationsEnabled(bool enabled);
    QCoro::Task<bool> saveNotificationsEnabled(bool enabled);
    // The file the settings above are kept in.
    QString userDefaultsPath() const;
    const QStringList &gatewayModels() const { return m_gatewayModels; }
    // The models a gateway test listed, offered by every view that picks a gateway model.
    void setGatewayModels(const QStringList &models);
    // Lists the gateway's models; on failure the earlier list stays and the error is given.
    QCoro::Task<std::optional<QString>> refreshGatewayModels();

    // ---- services for orchestrators ----
    void readSettingsAgain() override;
    std::optional<QString> unreadSettings() const override;
    std::optional<QString> unreadSecrets() const override;
    // The banner's text while the keyring is locked and nothing in it was read.
    static QString keyringLockedText();
    std::optional<QString> gatewayAPIKey() const override;
    QMap<QString, QString> globalEnvironment() const override;
    QList<TestLogin> testLogins(const QUuid &project) const override;
    // All flags on unless the project is known and may run agents on this machine.
    HostSandboxPolicy hostPolicy(const QUuid &project) const override;
    std::optional<QString> hostRunHint(const QUuid &project) const override;
    void stopPreviewRoute(const QUrl &previewURL) override;
    SecretsStore *secrets() const override { return m_secrets.get(); }
    std::optional<DockerEngineState> docker() const override;
    // The Docker monitor of the services, if they have one.
    DockerMonitor *dockerMonitor() const;
    ToolSessions *toolSessions() const override;
    bool hasClaudeCredentials() const; // notifies with claudeCredentialsChanged

    // ---- in-app log, notifications, tool calls, lifetime totals ----
    // What a store found wrong with its file, into the in-app log and onto standard error: at
    // start-up no window shows the in-app log yet.
    void reportStoreProblem(const QString &message);
    const QList<LogEntry> &logs() const { return m_logs; }
    void appendLog(const LogEntry &entry) override;
    // An entry of the application itself: new id, now, the given project name ("corvane", "server").
    void appendAppLog(LogLevel level, const QString &project, const QString &message);
    // The project name the app's own log entries carry.
    static QString appLogName();
    void notify(const QString &title, const QString &body) override;
    const QList<ToolCall> &recentToolCalls() const { return m_recentToolCalls; }
    // `project` is the project whose run made the call (null: not known); its board is reloaded
    // shortly after a call that succeeded.
    void recordToolCall(const QString &tool, const Issue &issue, bool ok, const QUuid &project = {});
    const LifetimeStats &lifetime() const { return m_lifetime.totals(); }
    void recordLifetimeRun(const RunRecord &run) override;

    // ---- navigation ----
    std::optional<SidebarItem> selection() const { return m_selection; }
    void setSelection(const std::optional<SidebarItem> &selection);
    bool showingAddProject() const { return m_showingAddProject; }
    void setShowingAddProject(bool showing);
    bool showingAddServer() const { return m_showingAddServer; }
    void setShowingAddServer(bool showing);
    // These two notify on every assignment: each request opens its sheet afresh.
    const std::optional<ServerProjectTarget> &serverProjectTarget() const { return m_serverProjectTarget; }
    void setServerProjectTarget(const std::optional<ServerProjectTarget> &target);
    const std::optional<RemoveServerProjectTarget> &removeServerProject() const { return m_removeServerProject; }
    void setRemoveServerProject(const std::optional<RemoveServerProjectTarget> &target);
    ProjectTab projectTab() const { return m_projectTab; }
    void setProjectTab(ProjectTab tab);
    std::optional<QString> workflowAnchor() const { return m_workflowAnchor; }
    void setWorkflowAnchor(const std::optional<QString> &anchor);
    std::optional<QString> focusedSession() const { return m_focusedSession; }
    void setFocusedSession(const std::optional<QString> &session);
    std::optional<TerminalTarget> terminalTarget() const { return m_terminalTarget; }
    void setTerminalTarget(const std::optional<TerminalTarget> &target);

    // Follows a "corvane://" link (any other URL is ignored).
    void handleDeepLink(const QString &url);

    SystemCheck &system() const { return *m_system; }
    // The local API and tool server; it listens only after a start outside a test host.
    CorvaneServer &server() const { return *m_server; }
    // The saved servers (servers.json) and their connections.
    RemoteStore &remote() const { return *m_remote; }
    bool startedBackgroundWork() const { return m_startedBackgroundWork; }

    // The shutdown: gives the runs in a sandbox the hosts their proxy refused, stops every local
    // project, ends the session of every agent with all it started and the process group of every
    // other program still running (SIGTERM, then SIGKILL after terminationGraceMs), removes this
    // instance's terminal containers and the sandbox networks of the runs it ended, and writes out
    // the logs.
    void handleTermination();
    // Where the live agents' sessions are recorded, so that a start after a crash ends them.
    static QString sessionRecordPath();

Q_SIGNALS:
    void projectsChanged();
    void orchestratorsChanged();
    void logsChanged();
    void recentToolCallsChanged();
    void lifetimeChanged();
    void sandboxDefaultsChanged();
    void hostLimitsChanged();
    void gatewaySettingsChanged();
    // What hasClaudeCredentials() reads may have changed.
    void claudeCredentialsChanged();
    void gatewayModelsChanged();
    void selectionChanged();
    void showingAddProjectChanged();
    void showingAddServerChanged();
    void serverProjectTargetChanged();
    void removeServerProjectChanged();
    void projectTabChanged();
    void workflowAnchorChanged();
    void focusedSessionChanged();
    void terminalTargetChanged();
    // Both start-up tasks have finished (never under a test host).
    void startupFinished();
    // Something the keyring could not do that the user must hear of now (a removed project's
    // secrets it could not erase yet), for the window to say.
    void keyringNotice(const QString &message);

private:
    void load();
    // The secrets store became held (its keyring locked at the load) or was read at last.
    void secretsHoldChanged();
    // When the settings file could not be read at the start, the settings in use began as
    // defaults, never to be written as if stored. Once the file reads, the file's values take
    // their place with the user's changes since the start put onto them (the views follow),
    // and every setting the file does not hold that way yet is written, except `saving`, which
    // the caller writes itself. True when the file read just now.
    bool settingsReadAgain(const QString &saving = {});
    // The value the user's `value` for the setting `key` comes to: itself, or, when the file
    // reads just now, what it changes in `held` (a member, refreshed by the read) put onto the
    // file's values.
    template<typename T, typename Read>
    T askedSetting(const QString &key, const T &value, const T &held, Read read);
    // The gateway settings in force at once; every project reloads its workflow.
    void useGatewaySettings(const GatewaySettings &value);
    // One value into the user defaults off the GUI thread; what the write had to say is logged.
    QCoro::Task<bool> storeSetting(QString key, JSONValue value);
    // The server's address into the in-app log and onto standard output, or why it has none.
    void announceDashboard(quint16 requestedPort);
    void setProjects(const QList<Project> &projects);
    // Writes these projects (and the kept entries) to projects.json; a failure is logged and its
    // reason given.
    std::optional<QString> writeProjects(const QList<Project> &projects);
    void setOrchestrators(const QList<Orchestrator *> &orchestrators);
    Orchestrator *makeOrchestrator(const Project &project);
    // The orchestrator of a project read from projects.json: its local state waits for
    // loadProjectState while the first window is still to come.
    Orchestrator *loadedProjectOrchestrator(const Project &project);
    // Projects a late read of projects.json gave: their secrets are read, and once the start has
    // started its projects, their workflows are loaded and those set to start with Plindor start.
    QCoro::Task<> startLateProjects(QList<QUuid> ids);
    // Stops the project's orchestrators and drops them from the list.
    void dropOrchestrators(const QUuid &projectId, bool stopFirst);
    const Project *findProject(const QUuid &id) const;
    // The runs that were under way when the last instance ended without a quit, each ending at
    // that instance's last sign of life; read before anything of this start writes a log.
    QList<RunsInFlight::Run> runsCutShort();
    // Books each of them through its project's orchestrator, as a failed run, then empties the file.
    void recordRunsCutShort(const QList<RunsInFlight::Run> &runs);
    // Writes the local runs under way to the runs-in-flight file, and again a while later
    // while there are any.
    void saveRunsInFlight();
    void saveRunsInFlightSoon();
    // The first project whose name equals the text ignoring case, or whose upper-case id equals it.
    const Project *projectNamedInLink(const QString &text) const;
    // Whether a task identifier names a live run or a workspace of the project.
    bool projectKnowsTask(const Project &project, const QString &identifier) const;
    QCoro::Task<> startupTaskA();
    // The start-up's engine steps, within engineStepsBoundMs; `steps` is finished at their end.
    QCoro::Task<> lookAtTheEngine(TaskHandle steps);
    // Their end, once: by themselves, or `cut` by the bound (the step under way is ended then).
    void endEngineSteps(TaskHandle steps, bool cut);
    bool engineStepsPending() const;
    // The start-up still has projects to start: it has not read the secrets, or the engine yet.
    bool startupStartsPending() const;
    // Shows the project as starting until the start-up starts it.
    void holdForStartup(const QUuid &projectId);
    // Starts each project the start-up holds whose start has what it needs (the secrets read, and
    // for a Docker project the engine looked at), and lets go of those no longer to be started.
    void startPendingProjects();
    // Lets held starts go on, once.
    void releaseStarts();
    QCoro::Task<> startupTaskB();
    void finishStartupTask();
    QDateTime now() const;

    class APIHost;

    Dependencies m_deps;
    CorvaneServer *m_server = nullptr;
    RemoteStore *m_remote = nullptr;
    std::unique_ptr<APIHost> m_apiHost;
    std::unique_ptr<UserDefaults> m_defaults;
    std::shared_ptr<SecretsStore> m_secrets;
    SystemCheck *m_system = nullptr;

    QList<Project> m_projects;
    QList<Orchestrator *> m_orchestrators; // children of the model
    QList<JSONValue> m_keptProjectEntries;
    // Runs a crash cut short whose project is in a projects.json that has not read yet.
    QList<RunsInFlight::Run> m_runsAwaitingProject;
    QList<LogEntry> m_logs;
    LifetimeStatsStore m_lifetime;
    QList<ToolCall> m_recentToolCalls;
    QSet<QUuid> m_boardReloadsDue; // projects whose board reload after tool calls is scheduled
    std::optional<SidebarItem> m_selection = SidebarItem{};
    bool m_showingAddProject = false;
    bool m_showingAddServer = false;
    std::optional<ServerProjectTarget> m_serverProjectTarget;
    std::optional<RemoveServerProjectTarget> m_removeServerProject;
    ProjectTab m_projectTab = ProjectTab::board;
    std::optional<QString> m_workflowAnchor;
    std::optional<QString> m_focusedSession;
    std::optional<TerminalTarget> m_terminalTarget;
    SandboxDefaults m_sandboxDefaults;
    HostLimits m_hostLimits;
    GatewaySettings m_gatewaySettings;
    bool m_settingsUnread = false; // the three above began as defaults: the file failed to read
    // The three as they were when the file failed to read: what the user changed since is what
    // differs from these.
    SandboxDefaults m_unreadSandboxDefaults;
    HostLimits m_unreadHostLimits;
    GatewaySettings m_unreadGatewaySettings;
    QStringList m_gatewayModels;
    bool m_startedBackgroundWork = false;
    bool m_holdingStarts = false;
    QSet<QUuid> m_startsPending;             // held by the start-up, which starts them in time
    bool m_secretsRead = false;              // the start-up has read the keyring and the workflows
    std::optional<TaskHandle> m_engineSteps; // the start-up's engine steps, once begun
    bool m_engineStepsRunning = false;       // begun and not ended yet
    QSet<QUuid> m_projectsAwaitingSecrets;   // given by a late projects.json, secrets being read
    bool m_secretsHeld = false;              // the keyring was locked at the load: nothing read
    QHash<QUuid, QString> m_removedProjectNames; // for what the keyring says of their secrets
    int m_runningStartupTasks = 0;
    std::optional<quint64> m_projectsReadAgain;   // a Clock timer, while projects.json does not read
    std::optional<quint64> m_runsInFlightRefresh; // a Clock timer
    std::optional<quint64> m_runsInFlightSpendSave; // a Clock timer
    std::unique_ptr<RunsInFlight::Writer> m_runsInFlight;
};

} // namespace corvane

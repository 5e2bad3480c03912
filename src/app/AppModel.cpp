#include "app/AppModel.h"

#include "agent/AgentSession.h"
#include "agent/GatewayModels.h"
#include "app/AppServices.h"
#include "app/AppSettings.h"
#include "app/DBusNotifier.h"
#include "app/DeepLink.h"
#include "app/OrchestratorAPI.h"
#include "app/ProjectsFile.h"
#include "app/RunsInFlight.h"
#include "app/SystemCheck.h"
#include "app/UserDefaults.h"
#include "git/DataDirectory.h"
#include "git/GitDelivery.h"
#include "logging/LogFiles.h"
#include "model/Issue.h"
#include "model/SanitizedKey.h"
#include "model/StoreFile.h"
#include "model/Text.h"
#include "orchestrator/ListOrderings.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/RunningEntry.h"
#include "orchestrator/TaskHandle.h"
#include "process/ChildProcess.h"
#include "process/LiveSessions.h"
#include "workspace/WorkspaceManager.h"
#include "platform/Clock.h"
#include "remote/RemoteStore.h"
#include "sandbox/docker/DockerMonitor.h"
#include "server/CorvaneServer.h"
#include "server/SnapshotAPIOrchestrator.h"
#include "store/RunHistoryStore.h"
#include "store/RunRecord.h"
#include "store/SecretsStore.h"
#include "store/TestLogin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <cstdio>

#include <unistd.h>

namespace corvane {

namespace {

const QString appLogProject = QStringLiteral("corvane");
const QString serverLogProject = QStringLiteral("server");

// `onto` with the fields that differ between `before` and `after` taken from `after` (a field
// `after` no longer sets is cleared): a change made over one value, put onto another. Fields are
// the members of the setting's JSON object.
template<typename T, typename Read>
T mergedChange(const T &before, const T &after, const T &onto, Read read)
{
    const JSONValue::Object was = before.toJson().toObject();
    const JSONValue::Object now = after.toJson().toObject();
    JSONValue::Object merged = onto.toJson().toObject();
    for (const auto &[key, value] : now) {
        const auto old = was.find(key);
        if (old == was.end() || !(old->second == value))
            merged[key] = value;
    }
    for (const auto &[key, value] : was) {
        if (!now.contains(key))
            merged.erase(key);
    }
    const std::optional<T> merged_ = read(JSONValue(merged));
    return merged_.value_or(onto);
}

std::optional<GatewaySettings> gatewayFromJson(const JSONValue &json)
{
    Result<GatewaySettings, QString> read = GatewaySettings::fromJson(json);
    if (!read)
        return std::nullopt;
    return read.value();
}

// What start-up prints about the dashboard: its link (with the access token only when
// `showToken`), after the port the server had to take instead of the saved one.
QString dashboardAnnouncement(quint16 port, quint16 requestedPort, const QString &token, bool showToken)
{
    QString text;
    if (requestedPort != 0 && port != requestedPort)
        text += QStringLiteral("Plindor: port %1 was taken; the local server listens on port %2 instead.\n")
                    .arg(requestedPort)
                    .arg(port);
    text += QStringLiteral("Plindor dashboard: ");
    if (showToken)
        return text + CorvaneServer::dashboardURL(port, token) + u'\n';
    return text + CorvaneServer::dashboardURL(port, QStringLiteral("…"))
        + QStringLiteral(" (the token is shown only on a terminal and in the in-app log)\n");
}

} // namespace

// The model as the local server sees it: the same orchestrators, each read through a copy of
// its state, and the tool-call log. Each orchestrator keeps one view for its whole life, which
// keeps its encoded state document between requests.
class AppModel::APIHost final : public CorvaneAPIHost
{
public:
    explicit APIHost(AppModel &model) : m_model(model) {}

    QList<std::shared_ptr<APIOrchestrator>> orchestrators() override
    {
        QList<std::shared_ptr<APIOrchestrator>> list;
        list.reserve(m_model.m_orchestrators.size());
        for (Orchestrator *orchestrator : std::as_const(m_model.m_orchestrators)) {
            auto view = m_views.constFind(orchestrator);
            if (view == m_views.cend()) {
                view = m_views.insert(orchestrator, apiOrchestrator(orchestrator));
                // A later orchestrator may get the same address.
                QObject::connect(orchestrator, &QObject::destroyed, &m_model,
                                 [this, orchestrator] { m_views.remove(orchestrator); });
            }
            list << *view;
        }
        return list;
    }
    void recordToolCall(const QString &toolName, const Issue &issue, bool success, const QUuid &project) override
    {
        m_model.recordToolCall(toolName, issue, success, project);
    }

private:
    AppModel &m_model;
    QHash<const Orchestrator *, std::shared_ptr<APIOrchestrator>> m_views;
};

AppModel::AppModel(QObject *parent)
    : AppModel(Dependencies{}, parent)
{}

AppModel::AppModel(Dependencies dependencies, QObject *parent)
    : OrchestratorHost(parent)
    , m_deps(std::move(dependencies))
    , m_defaults(std::make_unique<UserDefaults>())
{
    if (!m_deps.clock)
        m_deps.clock = &Clock::system();
    if (!m_deps.notifier)
        m_deps.notifier = std::make_shared<DBusNotifier>();
    if (!m_deps.services)
        m_deps.services = std::make_shared<AppServices>();
    m_secrets = m_deps.secrets ? m_deps.secrets : std::make_shared<SecretsStore>();
    // Everything hasClaudeCredentials() reads: the stored keys, the variables (which may carry a
    // key), the secrets' first load and the gateway's settings.
    for (auto signal : {&SecretsStore::anthropicAPIKeyChanged, &SecretsStore::claudeOAuthTokenChanged,
                        &SecretsStore::gatewayAPIKeyChanged, &SecretsStore::variablesChanged,
                        &SecretsStore::loadedChanged})
        connect(m_secrets.get(), signal, this, &AppModel::claudeCredentialsChanged);
    connect(this, &AppModel::gatewaySettingsChanged, this, &AppModel::claudeCredentialsChanged);
    // What quit could not store is said at the next start where it belongs; the record holds
    // the names of the keys only.
    m_secrets->setUnsavedRecordPath(QDir(dataDirectory()).filePath(QStringLiteral("keyring-unsaved.json")));
    connect(m_secrets.get(), &SecretsStore::keyringStateChanged, this, &AppModel::secretsHoldChanged);
    connect(m_secrets.get(), &SecretsStore::projectEraseDeferred, this, [this](const QUuid &project, bool refused) {
        const QString name = m_removedProjectNames.value(project);
        Q_EMIT keyringNotice(refused ? QStringLiteral("The keyring refused to erase the variables and test logins of “%1”. "
                                                      "Plindor tries again the next time it is unlocked.")
                                           .arg(name)
                                     : QStringLiteral("The keyring is locked, so the variables and test logins of “%1” are "
                                                      "still in it. They are erased once it is unlocked.")
                                           .arg(name));
    });
    m_system = m_deps.systemCheck ? m_deps.systemCheck : new SystemCheck;
    m_system->setParent(this);
    m_server = new CorvaneServer(*m_deps.clock, this);
    m_apiHost = std::make_unique<APIHost>(*this);

    m_defaults->setLog([this](const QString &line) { reportStoreProblem(line); });
    m_defaults->load();
    m_sandboxDefaults = AppSettings::readSandboxDefaults(*m_defaults);
    m_hostLimits = AppSettings::readHostLimits(*m_defaults);
    m_gatewaySettings = AppSettings::readGatewaySettings(*m_defaults);
    m_settingsUnread = m_defaults->unread();
    m_unreadSandboxDefaults = m_sandboxDefaults;
    m_unreadHostLimits = m_hostLimits;
    m_unreadGatewaySettings = m_gatewaySettings;

    m_server->setApp(this, m_apiHost.get());
    // Docker runs wait for the engine's first look (their images could not be checked before).
    if (DockerMonitor *monitor = m_deps.services->dockerMonitor()) {
        connect(monitor, &DockerMonitor::checkedOnceChanged, this, [this] {
            for (Orchestrator *orchestrator : std::as_const(m_orchestrators))
                orchestrator->dockerCheckedOnce();
        });
    }

    RemoteStore::Options remoteOptions;
    remoteOptions.vault = m_deps.remoteTokens;
    remoteOptions.clock = m_deps.clock;
    remoteOptions.log = [this](const QString &line) { reportStoreProblem(line); };
    m_remote = new RemoteStore(remoteOptions, this);

    m_runsInFlight = std::make_unique<RunsInFlight::Writer>(
        RunsInFlight::defaultPath(), this, [this](const QString &line) { reportStoreProblem(line); }, m_deps.saveRunsInFlight,
        [this](const QList<RunsInFlight::Run> &runs) { recordRunsCutShort(runs); });
    load();
}

void AppModel::startBackgroundWork()
{
    if (m_startedBackgroundWork || m_deps.testHost.value_or(isTestHost()))
        return;
    m_startedBackgroundWork = true;
    loadProjectState();
    // Projects started by hand, through the API or at start-up wait for the agents a crashed
    // instance left to end (the first startup task does that).
    LiveSessions::shared().holdStarts();
    m_holdingStarts = true;
    // What the start-up reads first (the login shell's environment, the keyring, the engine) can
    // take seconds; the projects it will start show so meanwhile.
    for (const Project &project : std::as_const(m_projects)) {
        if (project.autoStart)
            holdForStartup(project.id);
    }
    m_engineSteps = TaskHandle();
    m_engineStepsRunning = true;
    const quint16 port = AppSettings::clampedPort(savedServerPort());
    m_server->start(port);
    announceDashboard(port);
    if (m_server->port())
        m_deps.services->serverStarted(*m_server);
    m_remote->connectSavedServers(this);
    m_deps.services->connectSavedServers();
    // Held weakly: a webhook that comes in after the model has gone is told so.
    SignalWebhooks::install([model = QPointer<AppModel>(this)](const QString &projectName, const QString &signal,
                                                               const QByteArray &body, const SignalHeaders &headers) {
        return model ? model->handleRelayWebhook(projectName, signal, body, headers) : SignalWebhooks::unavailable();
    });
    m_runningStartupTasks = 2;
    startupTaskA();
    startupTaskB();
    m_deps.notifier->requestPermission();
}

SignalWebhooks::Answer AppModel::handleRelayWebhook(const QString &projectName, const QString &signal, const QByteArray &body,
                                                   const SignalHeaders &headers)
{
    // A misspelt project name still leaves its line where the user looks: the Activity log.
    return SignalWebhooks::judge(orchestrator(projectName), signal, body, headers, [this](LogLevel level, const QString &line) {
        appendAppLog(level, appLogProject, line);
    });
}

void AppModel::announceDashboard(quint16 requestedPort)
{
    const std::optional<quint16> port = m_server->port();
    if (!port) {
        const QString message = QStringLiteral("action=server_start outcome=failed port=") + QString::number(requestedPort)
            + QStringLiteral(" reason=") + oneLine(m_server->lastErrorText());
        appendAppLog(LogLevel::Error, serverLogProject, message);
        std::fprintf(stderr, "plindor: %s\n", qPrintable(message));
        return;
    }
    const QString link = m_server->dashboardURL(*port);
    const bool moved = requestedPort != 0 && *port != requestedPort;
    QString message = QStringLiteral("action=server_start outcome=listening port=") + QString::number(*port);
    if (moved)
        message += QStringLiteral(" requested_port=") + QString::number(requestedPort) + QStringLiteral(" reason=port_taken");
    // The token is the API's credential: it goes only to the in-app log, which lives in memory,
    // and to a terminal. Output that is not a terminal may well be kept on disk (a desktop
    // session's journal, a redirection), so there the token is hidden.
    appendAppLog(LogLevel::Info, serverLogProject, message + QStringLiteral(" dashboard=") + link);
    std::printf("%s", qPrintable(dashboardAnnouncement(*port, requestedPort, m_server->localToken(),
                                                       ::isatty(STDOUT_FILENO) == 1)));
    std::fflush(stdout);
}

AppModel::~AppModel()
{
    for (const std::optional<quint64> &timer : {m_runsInFlightRefresh, m_runsInFlightSpendSave, m_projectsReadAgain}) {
        if (timer)
            m_deps.clock->cancel(*timer);
    }
    releaseStarts();
    // Children go before the members they might still reach while they end.
    qDeleteAll(std::exchange(m_orchestrators, {}));
    delete std::exchange(m_server, nullptr);
}

bool AppModel::isTestHost()
{
    return qEnvironmentVariableIsSet("XCTestConfigurationFilePath") || qEnvironmentVariableIsSet("CORVANE_TEST_HOST");
}

QDateTime AppModel::now() const
{
    return m_deps.clock->wallNow();
}

// ---- start-up ----

void AppModel::load()
{
    const ProjectsFile::Loaded loaded = ProjectsFile::load(ProjectsFile::defaultPath(), now());
    m_keptProjectEntries = loaded.keptEntries;
    for (const QString &message : loaded.logMessages)
        reportStoreProblem(message);
    setProjects(loaded.projects);
    // Its projects are not lost, only not known yet: they show once it reads.
    if (storeFileHeld(ProjectsFile::defaultPath()))
        m_projectsReadAgain = m_deps.clock->schedule(projectsReadAgainMs, this, [this] {
            m_projectsReadAgain.reset();
            readProjectsAgain();
        });
    // An id made up just now must be the same at the next start.
    if (loaded.needsSave)
        (void)saveProjects(); // no window yet: the failure goes to the log and standard error

    m_lifetime.load(LifetimeStats::defaultPath(), [this](const QString &line) { reportStoreProblem(line); });
    Q_EMIT lifetimeChanged();
    const QList<RunsInFlight::Run> cutShort = runsCutShort();

    QList<Orchestrator *> orchestrators;
    for (const Project &project : std::as_const(m_projects))
        orchestrators << loadedProjectOrchestrator(project);
    setOrchestrators(orchestrators);
    // Before anything is dispatched: a run that crashed the application counts towards parking its issue.
    recordRunsCutShort(cutShort);
}

void AppModel::loadProjectState()
{
    if (!m_deps.deferProjectState)
        return;
    m_deps.deferProjectState = false;
    for (Orchestrator *orchestrator : std::as_const(m_orchestrators))
        orchestrator->loadLocalState();
}

QCoro::Task<> AppModel::startupTaskA()
{
    QPointer<AppModel> self(this);
    std::shared_ptr<SecretsStore> secrets = m_secrets;
    const TaskHandle engineSteps = *m_engineSteps;

    // What a crashed instance left running works in the workspaces this one reuses: it ends
    // before anything is dispatched, and only then is this instance's own record begun.
    const QString sessionRecord = sessionRecordPath();
    auto problems = std::make_shared<QStringList>();
    QFuture<std::vector<qint32>> leftovers = QtConcurrent::run([sessionRecord, problems] {
        return endRecordedSessions(sessionRecord, terminationGraceMs, terminationKillWaitMs, problems.get());
    });
    const std::vector<qint32> ended = co_await leftovers;
    // The record is written on whichever thread starts or ends an agent: what it says comes here.
    LiveSessions::shared().recordTo(sessionRecord, [self](const QString &line) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, line] {
            if (self)
                self->reportStoreProblem(line);
        }, Qt::QueuedConnection);
    });
    if (!self)
        co_return;
    for (const QString &problem : std::as_const(*problems))
        reportStoreProblem(problem);
    if (!ended.empty()) {
        QStringList ids;
        for (const qint32 id : ended)
            ids << QString::number(id);
        appendAppLog(LogLevel::Warning, appLogProject,
                     QStringLiteral("action=startup_cleanup ended_sessions=") + ids.join(QLatin1Char(',')));
    }
    releaseStarts();

    // The engine is looked at meanwhile, within one bound: a Docker run waits for that look (and
    // for what a crash left running there to be stopped), a run on this machine does not.
    lookAtTheEngine(engineSteps);
    auto loadSecrets = secrets->load();
    co_await loadSecrets;
    if (!self)
        co_return;
    QList<QUuid> ids;
    for (const Project &project : std::as_const(m_projects))
        ids << project.id;
    auto loadProjectSecrets = secrets->loadProjectSecrets(ids);
    co_await loadProjectSecrets;
    if (!self)
        co_return;
    for (const QPointer<Orchestrator> orchestrator : m_orchestrators) {
        if (orchestrator)
            orchestrator->reloadWorkflow(false, true);
    }
    m_secretsRead = true;
    startPendingProjects();
    auto looked = engineSteps.finished();
    co_await looked;
    if (self)
        finishStartupTask();
}

QCoro::Task<> AppModel::lookAtTheEngine(TaskHandle steps)
{
    QPointer<AppModel> self(this);
    std::shared_ptr<AppServices> services = m_deps.services;
    // The bound starts once docker can be looked up: the profile has a limit of its own.
    co_await loginShellPathKnown();
    if (!self || steps.isFinished())
        co_return;
    const Clock::TimerId bound = m_deps.clock->schedule(engineStepsBoundMs, this, [self, steps] {
        if (self)
            self->endEngineSteps(steps, true);
    });
    const CancellationToken cut = steps.token();
    // The first look only reads, and has bounds of its own: it goes on beside the clean-up, and
    // past a cut, so that the Docker runs learn whether the engine answers at all.
    auto refresh = services->refreshDocker();
    // Ending a Docker run's agent session ends only its docker client: the container works on, its
    // proxy still handing it the real key. It is stopped before any Docker run is dispatched; its
    // run was booked at the load, from the file of runs in flight.
    auto leftoverRuns = services->removeLeftoverRuns(cut);
    const QList<LeftoverAgent> stopped = co_await leftoverRuns;
    if (!self)
        co_return;
    for (const LeftoverAgent &agent : stopped) {
        const QString line = QStringLiteral("action=startup_cleanup outcome=stopped reason=left_by_crash issue_identifier=")
            + agent.issue + QStringLiteral(" container=") + agent.container;
        if (Orchestrator *owner = orchestrator(agent.project))
            owner->log(LogLevel::Warning, line);
        else
            appendAppLog(LogLevel::Warning, appLogProject, line + QStringLiteral(" project=") + agent.project);
    }
    if (cut.isCancelled())
        co_return;
    co_await refresh;
    if (!self || cut.isCancelled())
        co_return;
    const QStringList roles{QStringLiteral("terminal"), QStringLiteral("service"), QStringLiteral("hook"),
                            QStringLiteral("git")};
    auto cleanup = services->removeLeftoverContainers(roles, cut);
    const QStringList removed = co_await cleanup;
    if (!self)
        co_return;
    if (!removed.isEmpty())
        appendAppLog(LogLevel::Info, appLogProject,
                     QStringLiteral("action=startup_cleanup removed=") + removed.join(QLatin1Char(',')));
    m_deps.clock->cancel(bound);
    endEngineSteps(steps, false);
}

void AppModel::endEngineSteps(TaskHandle steps, bool cut)
{
    if (steps.isFinished())
        return;
    if (cut) {
        steps.cancel();
        appendAppLog(LogLevel::Warning, appLogProject,
                     QStringLiteral("action=startup_cleanup outcome=timed_out reason=docker_not_answering after_ms=")
                         + QString::number(engineStepsBoundMs));
    }
    m_engineStepsRunning = false;
    // The Docker projects' runs waited for this; those polling may go on at once.
    for (const QPointer<Orchestrator> orchestrator : m_orchestrators) {
        if (orchestrator)
            orchestrator->dockerCheckedOnce();
    }
    startPendingProjects();
    // Last: the start-up's end is told once the projects it waited to start have started.
    steps.markFinished();
}

bool AppModel::engineStepsPending() const
{
    return m_engineStepsRunning;
}

bool AppModel::startupStartsPending() const
{
    return m_startedBackgroundWork && (!m_secretsRead || engineStepsPending());
}

void AppModel::holdForStartup(const QUuid &projectId)
{
    Orchestrator *orchestrator = orchestratorFor(projectId);
    if (!orchestrator)
        return;
    orchestrator->holdStartForApp();
    if (orchestrator->startHeldForApp())
        m_startsPending.insert(projectId);
}

void AppModel::startPendingProjects()
{
    const QList<QUuid> pending(m_startsPending.cbegin(), m_startsPending.cend());
    for (const QUuid &id : pending) {
        const Project *project = findProject(id);
        Orchestrator *orchestrator = orchestratorFor(id);
        // Removed, switched off or stopped (or started) by hand meanwhile: nothing to start, and
        // no hold left behind.
        if (!project || !project->autoStart || !orchestrator || !orchestrator->startHeldForApp()) {
            m_startsPending.remove(id);
            if (orchestrator)
                orchestrator->releaseStartForApp();
            continue;
        }
        // One that projects.json gave only now waits for its secrets (startLateProjects).
        if (!m_secretsRead || m_projectsAwaitingSecrets.contains(id))
            continue;
        // A replacement made since the workflows were reloaded has not read its own yet.
        if (!orchestrator->config())
            orchestrator->reloadWorkflow(false, true);
        if (engineStepsPending() && orchestrator->runsInDocker())
            continue;
        m_startsPending.remove(id);
        orchestrator->start();
    }
}

QCoro::Task<> AppModel::startupTaskB()
{
    QPointer<AppModel> self(this);
    auto check = m_system->run();
    co_await check;
    if (self)
        finishStartupTask();
}

void AppModel::releaseStarts()
{
    if (std::exchange(m_holdingStarts, false))
        LiveSessions::shared().releaseStarts();
}

QString AppModel::sessionRecordPath()
{
    return dataDirectory() + QStringLiteral("/agent-sessions.json");
}

void AppModel::finishStartupTask()
{
    if (--m_runningStartupTasks == 0)
        Q_EMIT startupFinished();
}

void AppModel::handleTermination()
{
    // Stopping a run asks its agent to end and forces it only seconds later, on a timer that
    // won't run once the process is gone: the agents' sessions, with all they started, are seen
    // to the end here, or they would outlive the application. The leaders are held from before
    // the stop, so that no session is let go of before it is ended.
    const std::vector<std::shared_ptr<ChildProcess>> leaders = LiveSessions::shared().leaders();
    // The same for the programs run for an answer (git, docker, a hook): one blocked (on a FIFO,
    // an engine that never answers) would be left behind, its time-out gone with the event loop.
    // Those the stop itself starts (the clean-ups of the runs it ends) are left to finish.
    const std::vector<std::shared_ptr<ChildProcess>> groups = LiveSessions::shared().groupLeaders();
    // A run learns the hosts its proxy refused when its sandbox is released, which the stop
    // leaves to an event loop that is not coming back: they are read now, for the records the
    // stop writes.
    m_deps.services->collectBlockedHosts(m_orchestrators, 4.0);
    for (Orchestrator *orchestrator : std::as_const(m_orchestrators))
        orchestrator->stop();
    m_deps.services->releaseModelRoutes(2.0);
    std::vector<qint32> sessions;
    for (const std::shared_ptr<ChildProcess> &leader : leaders)
        sessions.push_back(leader->pid());
    const UnendedChildren unended = endChildren(sessions, groups, terminationGraceMs, terminationKillWaitMs);
    for (const qint32 session : unended.sessions)
        std::fprintf(stderr, "plindor: agent session %d did not end\n", session);
    for (const qint32 group : unended.groups)
        std::fprintf(stderr, "plindor: program %d did not end\n", group);
    m_deps.services->removeTerminalContainers(4.0);
    m_deps.services->removeSandboxNetworks(4.0);
    // The lines of the runs that just ended belong in the projects' logs, and the runs are out
    // of the file of runs in flight: the next start must not take them for cut short.
    waitForLogFileQueue();
    m_runsInFlight->waitUntilWritten();
}

// ---- projects ----

void AppModel::setProjects(const QList<Project> &projects)
{
    if (m_projects == projects)
        return;
    m_projects = projects;
    Q_EMIT projectsChanged();
}

std::optional<DockerEngineState> AppModel::docker() const
{
    std::optional<DockerEngineState> state = m_deps.services->dockerState();
    // Until the start-up has looked at the engine, and stopped what a crash left running there,
    // no Docker run is dispatched, whatever a window's own look has found meanwhile.
    if (state && engineStepsPending())
        state->checkedOnce = false;
    return state;
}

DockerMonitor *AppModel::dockerMonitor() const
{
    return m_deps.services->dockerMonitor();
}

ToolSessions *AppModel::toolSessions() const
{
    return m_server;
}

void AppModel::setOrchestrators(const QList<Orchestrator *> &orchestrators)
{
    const bool hadRuns = std::any_of(m_orchestrators.cbegin(), m_orchestrators.cend(),
                                     [](const Orchestrator *orchestrator) { return !orchestrator->running().isEmpty(); });
    m_orchestrators = orchestrators;
    for (Orchestrator *orchestrator : orchestrators) {
        connect(orchestrator, &Orchestrator::runningChanged, this, &AppModel::saveRunsInFlight, Qt::UniqueConnection);
        connect(orchestrator, &Orchestrator::runSpendChanged, this, &AppModel::saveRunsInFlightSoon, Qt::UniqueConnection);
    }
    // A dropped project's runs are no longer ours to record.
    if (hadRuns)
        saveRunsInFlight();
    Q_EMIT orchestratorsChanged();
}

Orchestrator *AppModel::makeOrchestrator(const Project &project)
{
    return new Orchestrator(project, this, true, *m_deps.clock, this);
}

Orchestrator *AppModel::loadedProjectOrchestrator(const Project &project)
{
    return m_deps.deferProjectState ? new Orchestrator(project, this, false, *m_deps.clock, this) : makeOrchestrator(project);
}

void AppModel::dropOrchestrators(const QUuid &projectId, bool stopFirst)
{
    QList<Orchestrator *> kept;
    for (Orchestrator *orchestrator : std::as_const(m_orchestrators)) {
        if (orchestrator->project().id != projectId) {
            kept << orchestrator;
            continue;
        }
        if (stopFirst)
            orchestrator->stop();
        orchestrator->deleteLater(); // its tasks hold it weakly
    }
    // A run ends its tool session when its worker finishes, which may be after the orchestrator
    // is gone; till then the token would still reach the tracker with the app's credentials.
    m_server->unregisterProjectSessions(projectId);
    setOrchestrators(kept);
}

Orchestrator *AppModel::orchestratorFor(const QUuid &projectId) const
{
    for (Orchestrator *orchestrator : m_orchestrators) {
        if (orchestrator->project().id == projectId)
            return orchestrator;
    }
    for (Orchestrator *orchestrator : m_remote->remoteOrchestrators()) {
        if (orchestrator->project().id == projectId)
            return orchestrator;
    }
    return nullptr;
}

Orchestrator *AppModel::orchestrator(const QString &projectName) const
{
    for (Orchestrator *orchestrator : m_orchestrators) {
        if (orchestrator->project().name == projectName)
            return orchestrator;
    }
    return nullptr;
}

QList<std::pair<Orchestrator *, std::shared_ptr<RunningEntry>>> AppModel::allRunningEntries() const
{
    QList<std::pair<Orchestrator *, std::shared_ptr<RunningEntry>>> entries;
    for (Orchestrator *orchestrator : m_orchestrators) {
        const auto sorted = sortedByDate(orchestrator->running(),
                                         [](const std::shared_ptr<RunningEntry> &entry) { return entry->startedAt(); });
        for (const std::shared_ptr<RunningEntry> &entry : sorted)
            entries.append({orchestrator, entry});
    }
    return entries;
}

double AppModel::totalCostUSD() const
{
    double total = 0;
    for (const Orchestrator *orchestrator : m_orchestrators + m_remote->remoteOrchestrators())
        total += orchestrator->liveCostUSD();
    return total;
}

double AppModel::totalAgentSeconds() const
{
    double total = 0;
    for (const Orchestrator *orchestrator : m_orchestrators)
        total += orchestrator->liveSecondsRunning();
    return total;
}

int AppModel::activeProjectCount() const
{
    return int(std::count_if(m_orchestrators.cbegin(), m_orchestrators.cend(),
                             [](const Orchestrator *orchestrator) { return orchestrator->isActive(); }));
}

const Project *AppModel::findProject(const QUuid &id) const
{
    for (const Project &project : m_projects) {
        if (project.id == id)
            return &project;
    }
    return nullptr;
}

std::optional<QString> AppModel::saveProjects()
{
    // A file that reads only now is merged (and its projects shown) before it is written.
    readProjectsAgain();
    return writeProjects(m_projects);
}

QString AppModel::alreadyAProjectText(const QString &folder, const QString &name)
{
    return QStringLiteral("The folder “%1” is already the project “%2”. Open it from the sidebar.").arg(folder, name);
}

const Project *AppModel::projectAtFolder(const QString &folder) const
{
    const auto key = [](const QString &path) {
        const QString canonical = QFileInfo(path).canonicalFilePath();
        return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : canonical;
    };
    const QString wanted = key(folder);
    for (const Project &project : m_projects) {
        if (key(project.repoPath) == wanted)
            return &project;
    }
    return nullptr;
}

bool AppModel::readProjectsAgain()
{
    const QString path = ProjectsFile::defaultPath();
    if (!storeFileHeld(path))
        return false;
    if (m_projectsReadAgain)
        m_deps.clock->cancel(*std::exchange(m_projectsReadAgain, std::nullopt));
    const ProjectsFile::Loaded loaded = ProjectsFile::load(path, now());
    if (storeFileHeld(path)) {
        m_projectsReadAgain = m_deps.clock->schedule(projectsReadAgainMs, this, [this] {
            m_projectsReadAgain.reset();
            readProjectsAgain();
        });
        return false;
    }
    for (const QString &message : loaded.logMessages)
        reportStoreProblem(message);
    // No project could be added while the file did not read (its save is refused), so what it
    // holds is all there is; only a folder shown already is not shown twice.
    QList<Project> projects = m_projects;
    QList<Orchestrator *> made;
    QList<QUuid> ids;
    for (const Project &project : loaded.projects) {
        if (findProject(project.id) || projectAtFolder(project.repoPath))
            continue;
        projects.append(project);
        made.append(loadedProjectOrchestrator(project));
        ids.append(project.id);
    }
    for (const JSONValue &entry : loaded.keptEntries) {
        if (!m_keptProjectEntries.contains(entry))
            m_keptProjectEntries.append(entry);
    }
    setProjects(projects);
    setOrchestrators(m_orchestrators + made);
    appendAppLog(LogLevel::Info, appLogProject,
                 QStringLiteral("action=projects_load outcome=completed reason=read_again projects=") + QString::number(made.size()));
    // Before they start: a run that crashed the application counts towards parking its issue.
    if (!m_runsAwaitingProject.isEmpty())
        recordRunsCutShort(std::exchange(m_runsAwaitingProject, {}));
    if (!ids.isEmpty())
        startLateProjects(ids);
    if (loaded.needsSave)
        (void)saveProjects(); // a failure is said on the log
    return true;
}

QCoro::Task<> AppModel::startLateProjects(QList<QUuid> ids)
{
    QPointer<AppModel> self(this);
    if (m_startedBackgroundWork) {
        for (const QUuid &id : std::as_const(ids)) {
            if (const Project *project = findProject(id); project && project->autoStart)
                holdForStartup(id);
        }
    }
    // Their variables and logins were read for the projects known then; before that read, the
    // start reads them with the rest (and a store held by a locked keyring, once it opens).
    if (m_secrets->loaded() || m_secrets->held()) {
        for (const QUuid &id : std::as_const(ids))
            m_projectsAwaitingSecrets.insert(id);
        auto loading = m_secrets->loadProjectSecrets(ids);
        co_await loading;
        if (!self)
            co_return;
        for (const QUuid &id : std::as_const(ids))
            m_projectsAwaitingSecrets.remove(id);
    }
    // Before the start has read the workflows, it reads these with them; after, they get what it
    // gave the others.
    if (!m_secretsRead)
        co_return;
    for (const QUuid &id : std::as_const(ids)) {
        if (Orchestrator *orchestrator = orchestratorFor(id))
            orchestrator->reloadWorkflow(false, true);
    }
    startPendingProjects();
}

std::optional<QString> AppModel::writeProjects(const QList<Project> &projects)
{
    const QString error = ProjectsFile::save(ProjectsFile::defaultPath(), projects, m_keptProjectEntries);
    if (error.isEmpty())
        return std::nullopt;
    reportStoreProblem(QStringLiteral("action=projects_save outcome=failed reason=") + oneLine(error));
    return error;
}

void AppModel::reportStoreProblem(const QString &message)
{
    appendAppLog(LogLevel::Warning, appLogProject, message);
    // At start-up no window shows the in-app log yet, and a project that vanished from the
    // sidebar needs its reason somewhere the user can find it.
    std::fprintf(stderr, "plindor: %s\n", qPrintable(oneLine(message)));
}

QList<RunsInFlight::Run> AppModel::runsCutShort()
{
    QList<RunsInFlight::Run> runs = RunsInFlight::load(RunsInFlight::defaultPath(),
                                                       [this](const QString &line) { reportStoreProblem(line); });
    const auto lastWritten = [](const QString &path) {
        const QFileInfo file(path);
        return file.exists() ? file.lastModified().toUTC() : QDateTime();
    };
    for (RunsInFlight::Run &run : runs) {
        const Project *project = findProject(run.project);
        if (!project)
            continue;
        // The file is written again only every minute while runs go on; what the instance wrote
        // besides (the run's agent log, the project's log, its agents' sessions) says when it
        // was last alive more closely.
        for (const QString &path : {agentLogURL(project->name, run.record.identifier), projectLogURL(project->name),
                                    sessionRecordPath()}) {
            if (const QDateTime written = lastWritten(path); written.isValid() && written > run.record.endedAt)
                run.record.endedAt = written;
        }
    }
    return runs;
}

void AppModel::recordRunsCutShort(const QList<RunsInFlight::Run> &runs)
{
    if (runs.isEmpty())
        return;
    for (const RunsInFlight::Run &run : runs) {
        const auto found = std::find_if(m_orchestrators.cbegin(), m_orchestrators.cend(), [&](const Orchestrator *orchestrator) {
            return orchestrator->project().id == run.project;
        });
        if (found == m_orchestrators.cend()) {
            // A projects.json that has not read yet may well hold it: it stays in the file of runs
            // in flight until the file reads, and is booked then. Otherwise it was removed since.
            const auto same = [&](const RunsInFlight::Run &kept) { return kept.record.id == run.record.id; };
            if (storeFileHeld(ProjectsFile::defaultPath())
                && std::none_of(m_runsAwaitingProject.cbegin(), m_runsAwaitingProject.cend(), same))
                m_runsAwaitingProject.append(run);
            continue;
        }
        if ((*found)->recordRunCutShort(run.record))
            appendAppLog(LogLevel::Warning, appLogProject,
                         QStringLiteral("action=run_recorded outcome=failed reason=cut_short project=%1 issue_identifier=%2")
                             .arg((*found)->project().name, run.record.identifier));
    }
    saveRunsInFlight();
}

void AppModel::saveRunsInFlight()
{
    QList<RunsInFlight::Run> runs;
    const QDateTime at = now();
    for (const Orchestrator *orchestrator : std::as_const(m_orchestrators)) {
        for (const std::shared_ptr<RunningEntry> &entry : orchestrator->running()) {
            RunRecord record = recordOfRun(*entry, RunRecord::Outcome::failed, RunsInFlight::cutShortError(), at);
            record.id = entry->runToken(); // the same record at every write
            record.transcript.clear();       // what the run said stays in its log; this file stays small
            runs.append(RunsInFlight::Run{orchestrator->project().id, std::move(record)});
        }
        for (const RunRecord &waiting : orchestrator->cutShortRunsWaiting())
            runs.append(RunsInFlight::Run{orchestrator->project().id, waiting});
    }
    runs += m_runsAwaitingProject;
    m_runsInFlight->save(runs);
    for (std::optional<quint64> *timer : {&m_runsInFlightRefresh, &m_runsInFlightSpendSave}) {
        if (*timer)
            m_deps.clock->cancel(*std::exchange(*timer, std::nullopt));
    }
    if (!runs.isEmpty())
        m_runsInFlightRefresh = m_deps.clock->schedule(RunsInFlight::refreshMs, this, [this] {
            m_runsInFlightRefresh.reset();
            saveRunsInFlight();
        });
}

void AppModel::saveRunsInFlightSoon()
{
    // The tokens a run spent are booked after a crash from the file: it follows them closely, but
    // not at every report of an agent.
    if (!m_runsInFlightSpendSave)
        m_runsInFlightSpendSave = m_deps.clock->schedule(RunsInFlight::spendSaveMs, this, [this] {
            m_runsInFlightSpendSave.reset();
            saveRunsInFlight();
        });
}

std::optional<QString> AppModel::addProject(Project project)
{
    // The projects of a file that reads only now count too.
    readProjectsAgain();
    if (const Project *existing = projectAtFolder(project.repoPath))
        return alreadyAProjectText(project.repoPath, existing->name);
    project.colorIndex = m_projects.size();
    QList<Project> projects = m_projects;
    projects.append(project);
    // Written before it shows: a project the file does not hold would vanish at the next start,
    // and the wizard that asked for it stays open to say so and to try again.
    if (std::optional<QString> unsaved = writeProjects(projects))
        return unsaved;
    setProjects(projects);
    setOrchestrators(m_orchestrators + QList<Orchestrator *>{makeOrchestrator(project)});
    setSelection(SidebarItem::project(project.id));
    return std::nullopt;
}

std::optional<QString> AppModel::updateProject(const Project &project)
{
    const qsizetype index = [&] {
        for (qsizetype i = 0; i < m_projects.size(); ++i) {
            if (m_projects[i].id == project.id)
                return i;
        }
        return qsizetype(-1);
    }();
    if (index < 0)
        return std::nullopt;
    const bool hostPolicyChanged = m_projects[index].allowAgentsOnHost != project.allowAgentsOnHost;
    const bool autoStartChanged = m_projects[index].autoStart != project.autoStart;
    Orchestrator *orchestrator = orchestratorFor(project.id);
    const bool keepsOrchestrator = orchestrator && orchestrator->project().workflowPath == project.workflowPath;
    // The kept orchestrator names, colours and logs the project as it is now, already for those
    // that read it on the projects' change.
    if (keepsOrchestrator)
        orchestrator->setProject(project);
    QList<Project> projects = m_projects;
    projects[index] = project;
    setProjects(projects);

    if (orchestrator && !keepsOrchestrator) {
        const bool startPending = m_startsPending.contains(project.id);
        dropOrchestrators(project.id, true);
        setOrchestrators(m_orchestrators + QList<Orchestrator *>{makeOrchestrator(project)});
        // One the start-up has yet to start is started there in its new place.
        if (startPending)
            holdForStartup(project.id);
    } else if (hostPolicyChanged && orchestrator) {
        // The preflight reads the host policy: let it see the new one at once.
        orchestrator->reloadWorkflow(false, true);
    }
    // While the start-up has projects to start, being one of them is what the setting says.
    if (autoStartChanged && project.autoStart && startupStartsPending())
        holdForStartup(project.id);
    startPendingProjects();
    return saveProjects();
}

std::optional<QString> AppModel::removeProject(const QUuid &id)
{
    if (const Project *project = findProject(id))
        m_removedProjectNames.insert(id, project->name);
    m_startsPending.remove(id);
    dropOrchestrators(id, true);
    QList<Project> projects = m_projects;
    projects.removeIf([&](const Project &project) { return project.id == id; });
    setProjects(projects);
    m_secrets->removeProject(id);
    if (m_selection == SidebarItem::project(id))
        setSelection(SidebarItem{});
    return saveProjects();
}

// ---- settings ----

qint64 AppModel::savedServerPort() const
{
    return AppSettings::savedServerPort(*m_defaults);
}

bool AppModel::setSavedServerPort(qint64 port)
{
    return m_defaults->setValue(AppSettings::serverPortKey, JSONValue(port));
}

QString AppModel::userDefaultsPath() const
{
    return m_defaults->filePath();
}

bool AppModel::notificationsEnabled() const
{
    return AppSettings::notificationsEnabled(*m_defaults);
}

bool AppModel::setNotificationsEnabled(bool enabled)
{
    return m_defaults->setValue(AppSettings::notificationsEnabledKey, JSONValue(enabled));
}

void AppModel::setGatewayModels(const QStringList &models)
{
    if (m_gatewayModels == models)
        return;
    m_gatewayModels = models;
    Q_EMIT gatewayModelsChanged();
}

void AppModel::readSettingsAgain()
{
    settingsReadAgain();
    // A keyring the user unlocked in another program is seen at the next poll.
    if (m_secrets->held() && !m_secrets->unlocking())
        m_secrets->checkKeyring();
}

QString AppModel::keyringLockedText()
{
    return QStringLiteral("keyring_locked: the keys and variables stored in it are not read yet. No run starts until it "
                          "is unlocked, so that none goes without them.");
}

std::optional<QString> AppModel::unreadSecrets() const
{
    if (!m_secrets->held())
        return std::nullopt;
    return keyringLockedText();
}

void AppModel::secretsHoldChanged()
{
    const bool held = m_secrets->held();
    if (held == m_secretsHeld)
        return;
    m_secretsHeld = held;
    // Every project's banner says so now. Released, the variables read just now reach the
    // workflows, and the projects that poll go on at once.
    for (const QPointer<Orchestrator> orchestrator : m_orchestrators) {
        if (!orchestrator || orchestrator->remote)
            continue;
        if (!held)
            orchestrator->reloadWorkflow(false, true);
        if (orchestrator->config())
            orchestrator->preflight(*orchestrator->config());
        if (!held && orchestrator->isActive())
            orchestrator->requestRefresh();
    }
}

std::optional<QString> AppModel::unreadSettings() const
{
    if (!m_settingsUnread)
        return std::nullopt;
    return QStringLiteral("settings_unreadable: The settings file ") + m_defaults->filePath()
        + QStringLiteral(" could not be read (") + m_defaults->unreadReason()
        + QStringLiteral("). No new run starts in any project until it reads, so that its agent limit and budgets "
                         "hold; it is kept as it is and read again at every poll.");
}

bool AppModel::settingsReadAgain(const QString &saving)
{
    if (!m_settingsUnread)
        return false;
    m_defaults->load();
    if (m_defaults->unread())
        return false; // still unread: the store refuses the write itself
    m_settingsUnread = false;
    const SandboxDefaults storedSandbox = AppSettings::readSandboxDefaults(*m_defaults);
    const HostLimits storedLimits = AppSettings::readHostLimits(*m_defaults);
    const GatewaySettings storedGateway = AppSettings::readGatewaySettings(*m_defaults);
    // What the user changed while the file did not read goes onto what it holds, as every held
    // store merges: neither the change nor the file's other values are lost.
    const SandboxDefaults sandbox = mergedChange(m_unreadSandboxDefaults, m_sandboxDefaults, storedSandbox, &SandboxDefaults::fromJson);
    const HostLimits limits = mergedChange(m_unreadHostLimits, m_hostLimits, storedLimits, &HostLimits::fromJson);
    const GatewaySettings gateway = mergedChange(m_unreadGatewaySettings, m_gatewaySettings, storedGateway, gatewayFromJson);
    appendAppLog(LogLevel::Info, appLogProject, QStringLiteral("action=settings_load outcome=completed reason=read_again"));
    // The projects held while the settings did not read go on from their next poll; their
    // banners say so now.
    const auto clearHolds = qScopeGuard([this] {
        for (const QPointer<Orchestrator> orchestrator : m_orchestrators) {
            if (orchestrator && orchestrator->config() && !orchestrator->remote)
                orchestrator->preflight(*orchestrator->config());
        }
    });
    QList<std::pair<QString, JSONValue>> unwritten;
    if (!(sandbox == storedSandbox) && saving != AppSettings::sandboxDefaultsKey)
        unwritten.append({AppSettings::sandboxDefaultsKey, sandbox.toJson()});
    if (!(limits == storedLimits) && saving != AppSettings::hostLimitsKey)
        unwritten.append({AppSettings::hostLimitsKey, limits.toJson()});
    if (!(gateway == storedGateway) && saving != AppSettings::gatewaySettingsKey)
        unwritten.append({AppSettings::gatewaySettingsKey, gateway.toJson()});
    if (!(sandbox == m_sandboxDefaults)) {
        m_sandboxDefaults = sandbox;
        Q_EMIT sandboxDefaultsChanged();
    }
    if (!(limits == m_hostLimits)) {
        m_hostLimits = limits;
        Q_EMIT hostLimitsChanged();
    }
    if (!(gateway == m_gatewaySettings))
        useGatewaySettings(gateway);
    // Off the GUI thread, in order; a failure is logged like any other store's.
    for (const auto &[key, value] : std::as_const(unwritten))
        storeSetting(key, value);
    return true;
}

template<typename T, typename Read>
T AppModel::askedSetting(const QString &key, const T &value, const T &held, Read read)
{
    const T before = held;
    return settingsReadAgain(key) ? mergedChange(before, value, held, read) : value;
}

bool AppModel::setSandboxDefaults(const SandboxDefaults &value)
{
    const SandboxDefaults wanted =
        askedSetting(AppSettings::sandboxDefaultsKey, value, m_sandboxDefaults, &SandboxDefaults::fromJson);
    const bool written = AppSettings::write(*m_defaults, wanted);
    useSandboxDefaults(wanted);
    return written;
}

void AppModel::useSandboxDefaults(const SandboxDefaults &value)
{
    if (m_sandboxDefaults == value)
        return;
    m_sandboxDefaults = value;
    Q_EMIT sandboxDefaultsChanged();
}

void AppModel::useHostLimits(const HostLimits &value)
{
    if (m_hostLimits == value)
        return;
    m_hostLimits = value;
    Q_EMIT hostLimitsChanged();
}

QCoro::Task<bool> AppModel::storeSetting(QString key, JSONValue value)
{
    QPointer<AppModel> self(this);
    QFuture<UserDefaults::Written> writing = m_defaults->setValueInBackground(key, value);
    const UserDefaults::Written written = co_await writing;
    if (self) {
        for (const QString &line : written.said)
            self->reportStoreProblem(line);
    }
    co_return written.ok;
}

QCoro::Task<bool> AppModel::saveSandboxDefaults()
{
    settingsReadAgain(AppSettings::sandboxDefaultsKey);
    co_return co_await storeSetting(AppSettings::sandboxDefaultsKey, m_sandboxDefaults.toJson());
}

QCoro::Task<bool> AppModel::saveHostLimits()
{
    settingsReadAgain(AppSettings::hostLimitsKey);
    co_return co_await storeSetting(AppSettings::hostLimitsKey, m_hostLimits.toJson());
}

QCoro::Task<bool> AppModel::saveGatewaySettings(GatewaySettings value)
{
    value = askedSetting(AppSettings::gatewaySettingsKey, value, m_gatewaySettings, gatewayFromJson);
    useGatewaySettings(value);
    co_return co_await storeSetting(AppSettings::gatewaySettingsKey, value.toJson());
}

QCoro::Task<bool> AppModel::saveServerPort(qint64 port)
{
    co_return co_await storeSetting(AppSettings::serverPortKey, JSONValue(port));
}

QCoro::Task<bool> AppModel::saveNotificationsEnabled(bool enabled)
{
    co_return co_await storeSetting(AppSettings::notificationsEnabledKey, JSONValue(enabled));
}

bool AppModel::setHostLimits(const HostLimits &value)
{
    const HostLimits wanted = askedSetting(AppSettings::hostLimitsKey, value, m_hostLimits, &HostLimits::fromJson);
    const bool written = AppSettings::write(*m_defaults, wanted);
    useHostLimits(wanted);
    return written;
}

bool AppModel::setGatewaySettings(const GatewaySettings &value)
{
    const GatewaySettings wanted = askedSetting(AppSettings::gatewaySettingsKey, value, m_gatewaySettings, gatewayFromJson);
    const bool written = AppSettings::write(*m_defaults, wanted);
    useGatewaySettings(wanted);
    return written;
}

void AppModel::useGatewaySettings(const GatewaySettings &value)
{
    if (!(m_gatewaySettings == value)) {
        m_gatewaySettings = value;
        Q_EMIT gatewaySettingsChanged();
    }
    // The resolved gateway and the gateway preflight of every project read these settings.
    for (const QPointer<Orchestrator> orchestrator : m_orchestrators) {
        if (orchestrator)
            orchestrator->reloadWorkflow(false, true);
    }
}

QCoro::Task<std::optional<QString>> AppModel::refreshGatewayModels()
{
    QPointer<AppModel> self(this);
    auto fetch = fetchGatewayModels(m_gatewaySettings.baseURL, gatewayAPIKey(), m_gatewaySettings.authHeader);
    const Result<GatewayModels, TrackerError> models = co_await fetch;
    if (!self)
        co_return std::nullopt;
    if (!models)
        co_return models.error().description();
    setGatewayModels(models->ids);
    co_return std::nullopt;
}

// ---- services for orchestrators ----

std::optional<QString> AppModel::gatewayAPIKey() const
{
    return text::nonBlank(m_secrets->gatewayAPIKey());
}

QMap<QString, QString> AppModel::globalEnvironment() const
{
    QMap<QString, QString> environment = m_secrets->variableDictionary();
    const QString token = m_secrets->cloudflareToken().trimmed();
    if (!token.isEmpty())
        environment.insert(QStringLiteral("CORVANE_CLOUDFLARE_TOKEN"), token);
    return environment;
}

QList<TestLogin> AppModel::testLogins(const QUuid &project) const
{
    return m_secrets->projectLogins().value(project);
}

HostSandboxPolicy AppModel::hostPolicy(const QUuid &project) const
{
    // A project that is not (or no longer) known gets the restrictive policy: nothing about it
    // says its agents may run on this machine.
    const Project *known = findProject(project);
    return HostSandboxPolicy::all(!known || !known->allowAgentsOnHost);
}

std::optional<QString> AppModel::hostRunHint(const QUuid &project) const
{
    if (!findProject(project))
        return std::nullopt;
#ifdef Q_OS_MACOS
    return QStringLiteral("To run this project's agents directly on this Mac instead, without a sandbox, turn on "
                          "“Allow agents to run directly on this Mac” in Edit Project.");
#else
    return QStringLiteral("To run this project's agents directly on this computer instead, without a sandbox, turn on "
                          "“Allow agents to run directly on this computer” in Edit Project.");
#endif
}

void AppModel::stopPreviewRoute(const QUrl &previewURL)
{
    const int port = previewURL.port();
    if (port < 0 || port > 65535)
        return;
    m_deps.services->stopPreviewRoute(quint16(port));
}

bool AppModel::hasClaudeCredentials() const
{
    const AgentCredentials credentials = m_secrets->agentCredentials();
    if (credentials.anthropicAPIKey || credentials.claudeOAuthToken)
        return true;
    if (!m_gatewaySettings.enabledByDefault)
        return false;
    if (m_gatewaySettings.baseURL.trimmed().isEmpty())
        return false;
    return !m_secrets->gatewayAPIKey().isEmpty();
}

// ---- in-app log, notifications, tool calls, lifetime totals ----

void AppModel::appendLog(const LogEntry &entry)
{
    m_logs.append(entry);
    if (m_logs.size() > maxLogEntries)
        m_logs.remove(0, m_logs.size() - maxLogEntries);
    Q_EMIT logsChanged();
}

void AppModel::appendAppLog(LogLevel level, const QString &project, const QString &message)
{
    appendLog(LogEntry{QUuid::createUuid(), now(), level, project, message});
}

QString AppModel::appLogName()
{
    return appLogProject;
}

void AppModel::notify(const QString &title, const QString &body)
{
    if (!notificationsEnabled())
        return;
    m_deps.notifier->post(title, body);
}

void AppModel::recordToolCall(const QString &tool, const Issue &issue, bool ok, const QUuid &project)
{
    m_recentToolCalls.prepend(ToolCall{now(), tool, issue.identifier, ok});
    if (m_recentToolCalls.size() > maxToolCalls)
        m_recentToolCalls.removeLast();
    Q_EMIT recentToolCallsChanged();
    // Show on the board what the tool changed: only the run's own project's board, once for a
    // burst of calls. Reloading every board after each call made a batch of calls cost a full
    // read of every board per call, all on the GUI thread.
    if (ok && !project.isNull() && !m_boardReloadsDue.contains(project)) {
        m_boardReloadsDue.insert(project);
        m_deps.clock->schedule(toolBoardReloadDelayMs, this, [this, project] {
            m_boardReloadsDue.remove(project);
            for (Orchestrator *orchestrator : std::as_const(m_orchestrators)) {
                if (orchestrator->project().id == project)
                    orchestrator->loadBoard();
            }
        });
    }
    appendAppLog(ok ? LogLevel::Info : LogLevel::Warning, serverLogProject,
                 QStringLiteral("action=tool_call tool=%1 issue_identifier=%2 outcome=%3")
                     .arg(oneLine(tool), oneLine(issue.identifier),
                          ok ? QStringLiteral("completed") : QStringLiteral("failed")));
}

void AppModel::recordLifetimeRun(const RunRecord &run)
{
    // The totals in memory stay when they cannot be saved; the next run writes them whole again.
    m_lifetime.record(run, now());
    Q_EMIT lifetimeChanged();
}

// ---- navigation ----

void AppModel::setSelection(const std::optional<SidebarItem> &selection)
{
    if (m_selection == selection)
        return;
    m_selection = selection;
    Q_EMIT selectionChanged();
}

void AppModel::setShowingAddProject(bool showing)
{
    if (m_showingAddProject == showing)
        return;
    m_showingAddProject = showing;
    Q_EMIT showingAddProjectChanged();
}

void AppModel::setShowingAddServer(bool showing)
{
    if (m_showingAddServer == showing)
        return;
    m_showingAddServer = showing;
    Q_EMIT showingAddServerChanged();
}

void AppModel::setServerProjectTarget(const std::optional<ServerProjectTarget> &target)
{
    m_serverProjectTarget = target;
    Q_EMIT serverProjectTargetChanged();
}

void AppModel::setRemoveServerProject(const std::optional<RemoveServerProjectTarget> &target)
{
    m_removeServerProject = target;
    Q_EMIT removeServerProjectChanged();
}

void AppModel::setProjectTab(ProjectTab tab)
{
    if (m_projectTab == tab)
        return;
    m_projectTab = tab;
    Q_EMIT projectTabChanged();
}

void AppModel::setWorkflowAnchor(const std::optional<QString> &anchor)
{
    if (m_workflowAnchor == anchor)
        return;
    m_workflowAnchor = anchor;
    Q_EMIT workflowAnchorChanged();
}

void AppModel::setFocusedSession(const std::optional<QString> &session)
{
    if (m_focusedSession == session)
        return;
    m_focusedSession = session;
    Q_EMIT focusedSessionChanged();
}

void AppModel::setTerminalTarget(const std::optional<TerminalTarget> &target)
{
    if (m_terminalTarget == target)
        return;
    m_terminalTarget = target;
    Q_EMIT terminalTargetChanged();
}

// ---- deep links ----

const Project *AppModel::projectNamedInLink(const QString &text) const
{
    const QString lower = text.toLower();
    for (const Project &project : m_projects) {
        if (project.name.toLower() == lower || project.id.toString(QUuid::WithoutBraces).toUpper() == text)
            return &project;
    }
    return nullptr;
}

bool AppModel::projectKnowsTask(const Project &project, const QString &identifier) const
{
    const Orchestrator *orchestrator = orchestratorFor(project.id);
    if (!orchestrator)
        return false;
    for (const std::shared_ptr<RunningEntry> &entry : orchestrator->running()) {
        if (entry->issue().identifier == identifier)
            return true;
    }
    // A workspace folder carries the sanitised key of its issue; the link's text is only
    // compared with the names found, never used as a path.
    const std::optional<QString> root = orchestrator->workspaceRoot();
    if (!root)
        return false;
    const QString key = sanitizedKey(identifier);
    const QList<QFileInfo> folders = WorkspaceManager::workspaceDirectoriesIn(*root);
    return std::any_of(folders.cbegin(), folders.cend(), [&](const QFileInfo &folder) { return folder.fileName() == key; });
}

void AppModel::handleDeepLink(const QString &url)
{
    const std::optional<DeepLink> link = DeepLink::parse(url);
    if (!link)
        return;
    const QStringList &parts = link->parts;
    const QString command = link->command();
    if (command == QLatin1String("dashboard"))
        setSelection(SidebarItem::of(SidebarItem::Kind::dashboard));
    else if (command == QLatin1String("agents"))
        setSelection(SidebarItem::of(SidebarItem::Kind::agents));
    else if (command == QLatin1String("activity"))
        setSelection(SidebarItem::of(SidebarItem::Kind::activity));
    else if (command == QLatin1String("docker"))
        setSelection(SidebarItem::of(SidebarItem::Kind::docker));
    else if (command == QLatin1String("new-project"))
        setShowingAddProject(true);
    else if (command == QLatin1String("project")) {
        if (parts.size() < 2)
            return;
        const Project *project = projectNamedInLink(parts[1]);
        if (!project)
            return;
        setSelection(SidebarItem::project(project->id));
        if (parts.size() >= 3) {
            if (const std::optional<ProjectTab> tab = projectTabNamed(parts[2]))
                setProjectTab(*tab);
        }
    } else if (command == QLatin1String("terminal")) {
        if (parts.size() < 3)
            return;
        const Project *project = projectNamedInLink(parts[1]);
        // A link can come from any web page: it opens the terminal sheet only for a task the
        // project knows, and the sheet itself starts nothing until the user clicks.
        if (!project || !projectKnowsTask(*project, parts[2]))
            return;
        const QUuid id = project->id;
        setSelection(SidebarItem::project(id));
        setTerminalTarget(TerminalTarget{id, parts[2]});
    }
}

} // namespace corvane

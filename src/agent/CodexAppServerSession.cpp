/*
 * Runs one agent program as a child that exchanges one JSON message per line over its input and
 * output, on the host, in Docker or in a Cloudflare sandbox. Control goes from start(), which
 * launches and shakes hands, to runTurn() once per turn, and ends with stop() or the process's
 * exit. Incoming lines are sorted into replies, which wake a waiting request(), server requests,
 * which get an answer at once, and notifications, which become events and end turns. The thread id
 * from the handshake must exist before a turn can run. m_lock guards the shared ids, flags and
 * waiting replies, and is released before a reply is resolved.
 */
#include "agent/CodexAppServerSession.h"

#include "agent/AgentWireText.h"
#include "agent/SandboxServices.h"
#include "agent/ShellQuote.h"
#include "browser/BrowserLaunch.h"
#include "browser/PreviewWrapper.h"
#include "model/SanitizedKey.h"
#include "model/Text.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "process/AgentProcess.h"
#include "process/LoginShell.h"
#include "platform/UserNamespaces.h"

#include <QDir>

#include <algorithm>

namespace corvane {

namespace {

// The agent's view of its workspace whenever workspaceOnHost() is false. The same path is the
// working directory of the Cloudflare launch and the "cwd" of each thread and turn there, so these
// must not drift apart.
const QString SandboxWorkspace = QStringLiteral("/workspace");
// The MCP servers the session configures for the agent: the run's tool server and the
// browser. Calling their tools is the agent's job; servers of the user's own Codex setup are
// not among them.
const QString ToolServer = QStringLiteral("roduvize");
// Offered only together with the tool server; ownToolServers() never returns it alone.
const QString BrowserServer = QStringLiteral("browser");
// Floor for codex.read_timeout_ms, so a zero, negative or tiny setting can't fail a request before
// the agent has had a chance to answer: 20 waits 100 ms, 5000 stays 5000.
constexpr qint64 MinimumReadTimeoutMs = 100;
// What the agent's container says on standard error as the agent starts in it: from then on,
// the handshake's time is the agent's own.
const QByteArray ContainerRunningMarker = QByteArrayLiteral("corvane: agent container running");
// Counted in graphemes, not in QString's UTF-16 units, so a cut never splits a character made of
// several units.
constexpr qsizetype OutputLimit = 4000;
// Applies to the one-line event message; the transcript row beside it carries the whole command.
constexpr qsizetype CommandSummaryLimit = 120;

// The text at a dotted path ("turn.id"): scalars by their text, anything else absent.
std::optional<QString> textAt(const JSONValue &value, QStringView path)
{
    // A missing path and a value without text both come back as absent, so callers need a single
    // value_or() for either case.
    const std::optional<JSONValue> member = value.lookupPath(path);
    return member ? member->stringValue() : std::nullopt;
}

// Scalars as text (true, 12, "x"); null, arrays and objects give nothing.
std::optional<QString> scalarText(const JSONValue &value)
{
    // Null is tested first, so a JSON null in a list is left out rather than shown as text.
    return value.isNull() ? std::nullopt : value.stringValue();
}

// Shortens a command's output for the transcript and marks the cut with an ellipsis on a line of
// its own.
QString cutOutput(const QString &text)
{
    // A grapheme takes at least one UTF-16 unit, so a text of 3000 units is within the limit
    // without counting. One of 5000 units that holds 2500 surrogate pairs fails the first test,
    // passes the second and is returned whole.
    if (text.size() <= OutputLimit || text::graphemeCount(text) <= OutputLimit)
        return text;
    return text::graphemePrefix(text, OutputLimit) + QStringLiteral("\n\u2026");
}

QString cutCommand(const QString &command)
{
    // The unit count is again just the cheap first test; the cut itself is made at a grapheme
    // boundary. Nothing marks the cut here.
    return command.size() <= CommandSummaryLimit ? command : text::graphemePrefix(command, CommandSummaryLimit);
}

// Sets just the kind and the message. Callers add the thread id, transcript rows, tokens or rate
// limits before they report the event.
AgentEvent eventOf(AgentEventKind kind, std::optional<QString> message = std::nullopt)
{
    AgentEvent event;
    event.kind = kind;
    event.message = std::move(message);
    return event;
}

// Whether codex confines the agent's commands itself, which on Linux starts with a user
// namespace: the turn's policy decides when one is set, else the thread's sandbox.
bool confinesCommands(const CodexConfig &codex)
{
    // A turn policy settles the question alone, even against the thread's setting: "readOnly"
    // gives true although the thread says "danger-full-access". A policy with no type, or with
    // another type, counts as not confining.
    if (codex.turnSandboxPolicy) {
        const std::optional<JSONValue> type = codex.turnSandboxPolicy->lookup(QStringLiteral("type"));
        const QString kind = type ? type->stringValue().value_or(QString()) : QString();
        return kind == u"readOnly" || kind == u"workspaceWrite";
    }
    // Compared as JSON, so every value but that exact string counts as confining, including a null
    // or an object. An unknown setting therefore leads to the user namespace check instead of
    // skipping it.
    return codex.threadSandbox != JSONValue(QStringLiteral("danger-full-access"));
}

} // namespace

// Hands everything to the base class. The agent is launched in start(), not here.
CodexAppServerSession::CodexAppServerSession(AgentLaunchContext ctx, AgentEventHandler onEvent,
                                             AgentSessionServices services)
    : StreamingAgentCore(std::move(ctx), std::move(onEvent), std::move(services))
{
}

// ---- Launch

QString CodexAppServerSession::agentWorkingDirectory() const
{
    // Must name the directory as the agent sees it, not as this program does: it goes out as "cwd"
    // with the thread and with each turn, and is the base of the writable .git path.
    return workspaceOnHost() ? ctx().workspace.path : SandboxWorkspace;
}

// Assembles the command line and environment for the host and Docker launches; the Cloudflare
// launch builds its own and takes no credentials from here. Values go into the environment and
// only their names into credentialNames, which the Docker launch uses to say which variables the
// container receives.
CodexAppServerSession::LaunchPlan CodexAppServerSession::launchPlan() const
{
    const AgentLaunchContext &c = ctx();
    LaunchPlan plan;
    plan.environment = c.environment;
    plan.command = c.config.codex.command;
    if (c.credentials.openAIAPIKey) {
        plan.environment.insert(QStringLiteral("OPENAI_API_KEY"), *c.credentials.openAIAPIKey);
        plan.credentialNames.append(QStringLiteral("OPENAI_API_KEY"));
    }
    // The gateway's key is added beside the OpenAI key, not in its place, so with both configured
    // the agent's environment holds the two of them.
    if (c.gateway) {
        if (c.gateway->apiKey) {
            plan.environment.insert(QStringLiteral("LITELLM_API_KEY"), *c.gateway->apiKey);
            plan.credentialNames.append(QStringLiteral("LITELLM_API_KEY"));
        }
        if (workspaceOnHost()) {
            // Each project gets a Codex home of its own on the host, so the gateway's provider
            // settings never mix with the user's own Codex setup.
            const QString home = Paths::dataDirectory() + QStringLiteral("/codex-home/") + sanitizedKey(c.projectName);
            QDir().mkpath(home); // a failure shows up in the agent's own error output
            plan.environment.insert(QStringLiteral("CODEX_HOME"), home);
        }
        // The configured command is shell text and stays as written, while the added arguments are
        // quoted by shellJoin(). Quoting the command as well would turn something like "codex
        // app-server" into a single word.
        plan.command += QLatin1Char(' ')
            + shellJoin(c.gateway->codexProviderArguments(dockerConfigured(), c.projectName, c.issue));
    }
    return plan;
}

// Starts the process in the place the run was configured for and returns before any message is
// exchanged. The namespace check below concerns the host alone, since the other two placements
// have already returned by then.
QCoro::Task<Result<void, AgentError>> CodexAppServerSession::launchAgent()
{
    switch (placement()) {
    case Placement::cloudflare: {
        auto launched = launchInCloudflare();
        co_return co_await launched;
    }
    case Placement::docker: {
        auto launched = launchInDocker(launchPlan());
        co_return co_await launched;
    }
    case Placement::host:
        break;
    }
    // Without one every command the agent runs fails at once, and the run would end as if done.
    if (confinesCommands(ctx().config.codex) && !userNamespacesAvailable()) {
        co_return AgentError::startupFailed(QStringLiteral(
            "codex runs the agent's commands in a sandbox of its own that needs a user namespace, and this "
            "machine refuses to make one (inside a chroot, with kernel.unprivileged_userns_clone=0, or where "
            "AppArmor restricts unprivileged user namespaces). Allow them, run the project in a Docker sandbox, "
            "or set codex.thread_sandbox: danger-full-access in WORKFLOW.md to run codex without its sandbox."));
    }
    // Taken after the check, so a refused launch doesn't create the project's Codex home.
    const LaunchPlan plan = launchPlan();
    const PreviewSettings &preview = ctx().config.preview;
    QString command = plan.command;
    // The wrapper works on a list of words, so the shell command is first turned into a bash
    // invocation, then wrapped, and the result quoted back into one command line. The leading
    // "exec" makes the shell become the wrapper instead of staying on as its parent.
    if (preview.applies()) {
        const QStringList words = QStringList{QStringLiteral("bash")} + shellArguments(plan.command);
        command = QStringLiteral("exec ")
            + shellJoin(previewWrapperScript(words, preview, ctx().workspace.path, std::nullopt, std::nullopt));
    }
    co_return launch(command, plan.environment);
}

// Takes the plan by value: the relay branch changes its environment, and the coroutine needs it
// after waiting for the route, when a caller's temporary would be gone.
QCoro::Task<Result<void, AgentError>> CodexAppServerSession::launchInDocker(LaunchPlan plan)
{
    SandboxServices *services = sandboxServices();
    if (!services)
        co_return AgentError::startupFailed(QStringLiteral("Docker sandboxes are not available in this build."));
    const AgentLaunchContext &c = ctx();
    QString command = plan.command;
    QStringList passNames = plan.credentialNames;
    if (c.sandbox) {
        // Behind the egress proxy the agent sees placeholders only; the proxy's relay puts the
        // real credential into each model request.
        const CodexSandboxSetup setup = services->cloudflareCodexSetup(c, c.sandbox->modelRelayURL());
        // The plan's credential names are replaced, not extended: from here on the container is
        // passed the names that come from the relay's setup.
        passNames = adoptRelayEnvironment(plan.environment, setup.environment);
        // The route has to be registered before the container starts, since the agent's model
        // requests depend on it. If that fails, the launch ends here and no container is made.
        auto routing = registerModelRoute(setup.route);
        const Result<void, AgentError> routed = co_await routing;
        if (!routed.ok())
            co_return routed;
        // Begins again from the configured command, which drops the gateway arguments launchPlan()
        // appended; the relay's arguments take their place.
        command = c.config.codex.command;
        if (!setup.arguments.isEmpty())
            command += QLatin1Char(' ') + shellJoin(setup.arguments);
    }
    // Bash inside the container prints the marker before it runs the agent's command, so the
    // marker proves that the container is up. It goes to standard error because standard output
    // carries the JSON messages. It must stay alone on its line: handleStderrLine() compares the
    // whole line.
    const QString announced = QStringLiteral("printf '%s\\n' '") + QString::fromLatin1(ContainerRunningMarker)
        + QStringLiteral("' >&2\n") + command;
    const QStringList words = {QStringLiteral("bash"), QStringLiteral("-lc"), announced};
    co_return launch(services->agentContainerCommand(words, c, passNames), plan.environment);
}

// Builds the command from the configuration and the relay's setup without launchPlan(), so the
// keys that function adds to the environment have no part in this launch. Needs the context's
// cloudflare settings to be present, as it reads the sandbox's name from them.
QCoro::Task<Result<void, AgentError>> CodexAppServerSession::launchInCloudflare()
{
    SandboxServices *services = sandboxServices();
    if (!services)
        co_return AgentError::startupFailed(QStringLiteral("Cloudflare sandboxes are not available in this build."));
    const AgentLaunchContext &c = ctx();
    const CodexSandboxSetup setup = services->cloudflareCodexSetup(c, cloudflareModelRelayAddress());

    // Credentials reach the model only through the relay, never the sandbox.
    QMap<QString, QString> environment = setup.environment;
    // Added on top of the relay's own variables, which are already in the map at this point.
    addPassedVariables(environment);
    QString command = c.config.codex.command;
    if (!setup.arguments.isEmpty())
        command += QLatin1Char(' ') + shellJoin(setup.arguments);

    // The command line is masked before it is written, as its arguments can carry values that
    // don't belong in a log.
    appendToLog(launchRecordPrefix() + QStringLiteral("launch cloudflare sandbox=") + c.cloudflare->sandbox
                + QStringLiteral("\n### ") + maskedCommandLine(command));

    const QStringList words = {QStringLiteral("bash"), QStringLiteral("-lc"), command};
    // Unlike on the host, the wrapper is used whether or not a preview applies, because it also
    // carries the prelude and the start of the live browser.
    const QStringList argv = previewWrapperScript(words, c.config.preview, SandboxWorkspace,
                                                  c.cloudflarePrelude(services->cloudflareBrowserTrustScript()),
                                                  liveBrowserStartScript(c.config, std::nullopt));
    auto opening = openInCloudflare(argv, SandboxWorkspace, environment);
    co_return co_await opening;
}

// Turns the run's configuration into the parameters of "thread/start". What is left out matters as
// much as what is set: model, modelProvider and config are sent only when there is something to
// say, so the agent's own defaults hold otherwise.
JSONValue CodexAppServerSession::threadStartParams() const
{
    const AgentLaunchContext &c = ctx();
    const CodexConfig &codex = c.config.codex;
    JSONValue::Object params{
        {QStringLiteral("cwd"), agentWorkingDirectory()},
        {QStringLiteral("approvalPolicy"), codex.approvalPolicy},
        {QStringLiteral("sandbox"), codex.threadSandbox},
        {QStringLiteral("serviceName"), QStringLiteral("corvane")},
    };
    JSONValue::Object config;

    // Codex's workspace-write sandbox keeps the repository's .git read-only, and the agent
    // must commit its work. On the host the workspace's .git is made writable as well and no
    // more; inside a Docker or Cloudflare sandbox the container is the boundary, and codex's
    // own sandbox cannot nest in it.
    if (codex.threadSandbox == JSONValue(QStringLiteral("workspace-write"))) {
        // With a workspace at /srv/ws the one extra writable root is /srv/ws/.git. A thread
        // sandbox other than "workspace-write" reaches the agent unchanged in every placement.
        if (placement() == Placement::host) {
            config.emplace(QStringLiteral("sandbox_workspace_write"),
                           JSONValue{{QStringLiteral("writable_roots"),
                                      JSONValue::array({agentWorkingDirectory() + QStringLiteral("/.git")})}});
        } else {
            // The key was already filled in above, so the value has to be replaced; an emplace
            // would keep the first one.
            params.insert_or_assign(QStringLiteral("sandbox"), QStringLiteral("danger-full-access"));
        }
    }

    // The project's own model wins, then the gateway's entry for "codex". With neither, no model
    // is sent, and the handshake learns from the reply which one the agent chose.
    std::optional<QString> model = codex.model;
    if (!model && c.gateway) {
        const auto configured = c.gateway->models.constFind(QStringLiteral("codex"));
        if (configured != c.gateway->models.cend())
            model = configured.value();
    }
    if (model)
        params.emplace(QStringLiteral("model"), *model);

    // True for exactly the launches that take their arguments from cloudflareCodexSetup(). The
    // relay is tested before the gateway, so a run that has both names the relay's provider.
    // Change this condition together with the launch branches, or the thread will name a provider
    // its command line was not set up for.
    const bool relayed = c.cloudflare || (placement() == Placement::docker && c.sandbox);
    if (relayed)
        params.emplace(QStringLiteral("modelProvider"), QStringLiteral("corvane"));
    else if (c.gateway)
        params.emplace(QStringLiteral("modelProvider"), QStringLiteral("litellm"));

    // Without the run's tool server there is no MCP configuration at all, browser included.
    // The tools of the servers configured here need no approval: under the "never" policy
    // codex would refuse every call that asks for one.
    const QStringList own = ownToolServers();
    // ownToolServers() lists the tool server only when toolsURL is set, which is what allows the
    // dereference below.
    if (own.contains(ToolServer)) {
        const QString approve = QStringLiteral("approve");
        JSONValue::Object servers{{ToolServer, JSONValue{{QStringLiteral("url"), *c.toolsURL},
                                                         {QStringLiteral("default_tools_approval_mode"), approve}}}};
        if (own.contains(BrowserServer)) {
            // With a Docker sandbox the browser is given the sandbox's proxy; without one it gets
            // no proxy.
            const std::optional<QString> proxy = c.sandbox ? std::optional(c.sandbox->proxyURL()) : std::nullopt;
            const MCPServerCommand browser = browserMCPServer(c.config, proxy);
            JSONValue::Array args;
            for (const QString &arg : browser.arguments)
                args.append(arg);
            // The timeout is in seconds, so a single browser call may take up to an hour before
            // the agent gives up on it.
            servers.emplace(BrowserServer, JSONValue{{QStringLiteral("command"), browser.command},
                                                     {QStringLiteral("args"), std::move(args)},
                                                     {QStringLiteral("tool_timeout_sec"), 3600},
                                                     {QStringLiteral("default_tools_approval_mode"), approve}});
        }
        config.emplace(QStringLiteral("mcp_servers"), std::move(servers));
    }
    if (!config.empty())
        params.emplace(QStringLiteral("config"), std::move(config));
    return JSONValue(std::move(params));
}

// The one place that decides which servers belong to the session. threadStartParams() configures
// them from this list and handleServerRequest() grants approvals by it, so a server added here is
// both offered and approved. Without a tools URL or tool names the list is empty, even with the
// browser enabled.
QStringList CodexAppServerSession::ownToolServers() const
{
    const AgentLaunchContext &c = ctx();
    if (!c.toolsURL || c.toolNames.isEmpty())
        return {};
    return c.config.browser.enabled ? QStringList{ToolServer, BrowserServer} : QStringList{ToolServer};
}

// The order is fixed: the handshake writes to the process the launch creates. A failed launch is
// returned as it is, and nothing is sent.
QCoro::Task<Result<void, AgentError>> CodexAppServerSession::start()
{
    auto launching = launchAgent();
    const Result<void, AgentError> launched = co_await launching;
    if (!launched.ok())
        co_return launched;
    auto shaking = handshake();
    co_return co_await shaking;
}

// Sends "initialize", waits for its reply, confirms with "initialized" and only then opens the
// thread. Any failed step ends the handshake with that step's error and leaves m_thread unset, so
// runTurn() will refuse to start.
QCoro::Task<Result<void, AgentError>> CodexAppServerSession::handshake()
{
    std::shared_ptr<StreamingAgentCore> keep = shared_from_this();
    const JSONValue clientInfo{{QStringLiteral("clientInfo"), JSONValue{{QStringLiteral("name"), QStringLiteral("corvane")},
                                                                        {QStringLiteral("title"), QStringLiteral("Plindor")},
                                                                        {QStringLiteral("version"), QStringLiteral("1.0")}}}};
    // A Docker container is first created, connected and started, which on a busy engine takes
    // seconds of the request's time: "initialize" is timed from the moment it runs.
    const DeadlineFrom from = placement() == Placement::docker ? DeadlineFrom::containerRunning : DeadlineFrom::sending;
    auto initializing = request(QStringLiteral("initialize"), clientInfo, {}, from);
    const Result<JSONValue, AgentError> initialized = co_await initializing;
    if (!initialized.ok())
        co_return initialized.error();
    // A notification, so nothing is awaited; it has to reach the agent before the first real
    // request.
    notify(QStringLiteral("initialized"));

    auto starting = request(QStringLiteral("thread/start"), threadStartParams());
    const Result<JSONValue, AgentError> started = co_await starting;
    if (!started.ok())
        co_return started.error();
    const std::optional<QString> threadId = textAt(*started, u"thread.id");
    if (!threadId)
        co_return AgentError::startupFailed(QStringLiteral("thread/start returned no thread id"));
    {
        // Stored before SessionStarted is reported, so a listener that reacts by starting a turn
        // finds the thread in place.
        std::lock_guard guard(m_lock);
        m_thread = threadId;
    }

    // Read from the reply rather than from the configuration, so the event shows what the agent
    // really uses. A missing model leaves the message's end empty and shows as "?" in the
    // transcript.
    const std::optional<QString> model = textOf(*started, QStringLiteral("model"));
    const std::optional<JSONValue> sandbox = started->lookup(QStringLiteral("sandbox"));
    AgentEvent event = eventOf(AgentEventKind::SessionStarted,
                               QStringLiteral("Codex thread started \u00B7 ") + model.value_or(QString()));
    event.threadId = threadId;
    event.model = model;
    event.transcript = {transcriptRow(TranscriptItem::Kind::system, QStringLiteral("Codex session"),
                                      QStringLiteral("model: ") + model.value_or(QStringLiteral("?"))
                                          + QStringLiteral("\nsandbox: ")
                                          + (sandbox ? sandbox->jsonText() : QStringLiteral("?"))
                                          + QStringLiteral("\nthread: ") + *threadId)};
    report(std::move(event));
    co_return {};
}

// Interrupts the turn, shuts the process down and then releases whoever still waits for a reply.
// The state is copied under the lock and used after it, because postRequest() takes the same lock.
void CodexAppServerSession::stop()
{
    std::optional<QString> thread;
    std::optional<QString> activeTurn;
    {
        std::lock_guard guard(m_lock);
        thread = m_thread;
        activeTurn = m_activeTurnId;
        // Set before the engine is stopped: processExited() reads it to tell an exit that was
        // asked for from a crash.
        m_stopRequested = true;
    }
    // An interrupt must name both the thread and the turn. Before the first turn's id is known
    // there is nothing to name, and shutting down the engine has to do.
    if (thread && activeTurn) {
        postRequest(QStringLiteral("turn/interrupt"),
                    JSONValue{{QStringLiteral("threadId"), *thread}, {QStringLiteral("turnId"), *activeTurn}});
    }
    stopEngine();
    // Last, for requests the agent did not answer before it was stopped; without this they would
    // wait for their deadlines.
    failPending(AgentError::turnCancelled());
}

// ---- Channel

void CodexAppServerSession::send(const JSONValue &message)
{
    // With no process the message is dropped without an error. A request sent that way still ends,
    // through its deadline or failPending().
    const std::shared_ptr<AgentProcess> agent = process();
    if (!agent)
        return;
    const QString line = message.jsonText();
    // Writers on different threads take turns, so two messages can't mix within a line. This is a
    // lock of its own, which keeps a slow write from holding up those who need m_lock.
    std::lock_guard guard(m_sendLock);
    agent->write(line);
}

// Sends a request and suspends until it has an outcome: the agent's reply, a timeout, a cancel, or
// the end of the process or session. Each of these takes the Reply out of m_pending under the lock
// before resolving it, so the first one wins and the others find nothing. The parameters are taken
// by value because they must outlive the suspension.
QCoro::Task<Result<JSONValue, AgentError>> CodexAppServerSession::request(QString method, JSONValue params,
                                                                          CancellationToken cancel, DeadlineFrom from)
{
    std::shared_ptr<StreamingAgentCore> keep = shared_from_this(); // alive across the wait
    auto reply = std::make_shared<Reply>();
    qint64 id;
    std::optional<AgentError> exited;
    {
        std::lock_guard guard(m_lock);
        // postRequest() draws from the same counter, so an id is never used twice within the
        // session.
        id = m_nextId++;
        // Registered before the write, so a reply can never find its id not yet waiting. A
        // program that has already ended will never answer: no point waiting for the deadline.
        exited = exitErrorLocked();
        if (!exited)
            m_pending.insert(id, reply);
    }
    if (exited)
        co_return *exited;

    // Timers and the cancel hook hold the session weakly: they can't keep it alive, and do nothing
    // once it is gone.
    std::weak_ptr<StreamingAgentCore> engine = weak_from_this();
    const auto fail = [engine, id](const AgentError &error) {
        if (auto self = std::static_pointer_cast<CodexAppServerSession>(engine.lock()))
            self->failRequest(id, error);
    };
    // Both timers are scheduled and cancelled on this thread alone.
    struct Timers
    {
        std::optional<Clock::TimerId> deadline;
        std::optional<Clock::TimerId> allowance;
    };
    auto timers = std::make_shared<Timers>();
    Clock *timerClock = &clock();
    const qint64 readTimeoutMs = ctx().config.codex.readTimeoutMs;
    const auto armDeadline = [timerClock, timers, reply, fail, method, readTimeoutMs] {
        // This may run late, queued behind other work. By then the request may have ended, and a
        // timer set now would be left over, since the cleanup below has already run.
        if (reply->isResolved() || timers->deadline)
            return;
        // The wait respects the floor, while the error text quotes the configured number, which is
        // the one the user can look up and change.
        timers->deadline = timerClock->schedule(std::max(readTimeoutMs, MinimumReadTimeoutMs), nullptr, [fail, method, readTimeoutMs] {
            fail(AgentError::responseTimeout(method + QStringLiteral(" did not respond within ") + QString::number(readTimeoutMs)
                                             + QStringLiteral("ms (codex.read_timeout_ms)")));
        });
    };
    // Here the deadline starts only with the container's marker. The allowance covers a container
    // that never prints it, in which case no deadline would ever be set and the request would wait
    // for good.
    if (from == DeadlineFrom::containerRunning) {
        timers->allowance = clock().schedule(containerStartAllowanceMs, nullptr, [fail] {
            fail(AgentError::startupFailed(QStringLiteral("the agent's Docker container did not start within ")
                                           + QString::number(containerStartAllowanceMs / 1000) + QStringLiteral(" s")));
        });
        QObject *context = threadContext();
        // The marker may be noticed on another thread. The queued call brings the arming back to
        // the session's thread, where the timers are handled, and needs no lock.
        whenContainerRunning([context, armDeadline] { QMetaObject::invokeMethod(context, armDeadline, Qt::QueuedConnection); });
    } else {
        armDeadline();
    }
    const int cancelHook = cancel.onCancel([fail] { fail(AgentError::responseError(QStringLiteral("cancelled"))); });

    // A cancel or an exit may have resolved the reply by now; sending would then start work on the
    // agent's side that nobody waits for.
    if (!reply->isResolved()) {
        send(JSONValue{{QStringLiteral("id"), id}, {QStringLiteral("method"), method}, {QStringLiteral("params"), params}});
    }
    Result<JSONValue, AgentError> outcome = co_await reply->wait();
    // Runs for every outcome, success included, so no timer outlives its request. Timers that were
    // never set are skipped.
    for (const std::optional<Clock::TimerId> &timer : {timers->deadline, timers->allowance}) {
        if (timer)
            clock().cancel(*timer);
    }
    cancel.removeCallback(cancelHook);
    co_return outcome;
}

// Calls back once the container is up, or at once if it already is. It holds a single callback, so
// a second one registered before the marker arrives replaces the first. The call is made outside
// the lock, which leaves the callback free to use the session.
void CodexAppServerSession::whenContainerRunning(std::function<void()> then)
{
    {
        std::lock_guard guard(m_lock);
        if (!m_containerRunning) {
            m_onContainerRunning = std::move(then);
            return;
        }
    }
    then();
}

// Returns true for the marker alone, which is the session's own signal and no agent output; any
// other line gives false.
bool CodexAppServerSession::handleStderrLine(QByteArrayView line)
{
    if (line != ContainerRunningMarker)
        return false;
    std::function<void()> then;
    {
        std::lock_guard guard(m_lock);
        m_containerRunning = true;
        // The callback is moved out as it is read, so a repeated marker can't run it twice. The
        // flag stays set, so later callers of whenContainerRunning() don't wait.
        then = std::exchange(m_onContainerRunning, {});
    }
    if (then)
        then();
    return true;
}

// Ends one request with an error. If its reply has already come or another failure was faster, the
// id is gone, take() gives null and the call has no effect.
void CodexAppServerSession::failRequest(qint64 id, const AgentError &error)
{
    std::shared_ptr<Reply> reply;
    {
        std::lock_guard guard(m_lock);
        reply = m_pending.take(id);
    }
    // Resolved outside the lock, because the coroutine that wakes up may itself need m_lock, as
    // runTurn() does right after its reply.
    if (reply)
        reply->resolve(error);
}

// Empties the whole table in one step under the lock, then resolves at leisure. A reply that
// arrives in between finds its id gone and is ignored.
void CodexAppServerSession::failPending(const AgentError &error)
{
    QHash<qint64, std::shared_ptr<Reply>> taken;
    {
        std::lock_guard guard(m_lock);
        taken.swap(m_pending);
    }
    for (const std::shared_ptr<Reply> &reply : std::as_const(taken))
        reply->resolve(error);
}

// For requests whose answer doesn't matter, such as the interrupt in stop(). The id is never
// entered in m_pending, so handleResponse() drops the answer.
void CodexAppServerSession::postRequest(const QString &method, const JSONValue &params)
{
    qint64 id;
    {
        std::lock_guard guard(m_lock);
        id = m_nextId++;
    }
    send(JSONValue{{QStringLiteral("id"), id}, {QStringLiteral("method"), method}, {QStringLiteral("params"), params}});
}

// Carries no id, which is what tells the other side not to reply. Absent parameters are left out
// rather than sent as null.
void CodexAppServerSession::notify(const QString &method, const std::optional<JSONValue> &params)
{
    JSONValue::Object message{{QStringLiteral("method"), method}};
    if (params)
        message.emplace(QStringLiteral("params"), *params);
    send(JSONValue(std::move(message)));
}

// The id is the server's own and goes back as the JSON value it came as, be it a number or a
// string.
void CodexAppServerSession::respond(const JSONValue &id, const JSONValue &result)
{
    send(JSONValue{{QStringLiteral("id"), id}, {QStringLiteral("result"), result}});
}

// Tells the server that its request can't be met. The agent gets an answer all the same, so it
// doesn't stay blocked on the request.
void CodexAppServerSession::respondError(const JSONValue &id, qint64 code, const QString &message)
{
    send(JSONValue{{QStringLiteral("id"), id},
                   {QStringLiteral("error"),
                    JSONValue{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}});
}

// Sorts a line by its members: "method" with "id" is a server request, "method" alone a
// notification, "id" alone a reply. The method has to be tested first, since both sides number
// their requests independently: a server request with id 3 must not be taken for the reply to this
// session's request 3.
void CodexAppServerSession::handleLine(QByteArrayView line)
{
    const std::optional<JSONValue> parsed = JSONValue::parse(line);
    // A line that isn't JSON is reported and skipped; waiting requests and the turn go on.
    if (!parsed) {
        reportMalformed(line);
        return;
    }
    const std::optional<JSONValue> method = parsed->lookup(QStringLiteral("method"));
    const std::optional<JSONValue> id = parsed->lookup(QStringLiteral("id"));
    if (method && method->isString()) {
        const JSONValue params = parsed->lookup(QStringLiteral("params")).value_or(JSONValue());
        if (id)
            handleServerRequest(method->toString(), *id, params);
        else
            handleNotification(method->toString(), params);
        return;
    }
    // This session's ids are integers, so a message whose id is anything else can't belong to one
    // of its requests.
    if (const std::optional<qint64> number = id ? id->intValue() : std::nullopt) {
        handleResponse(*number, *parsed);
        return;
    }
    report(eventOf(AgentEventKind::OtherMessage, QStringLiteral("unrecognized message")));
}

void CodexAppServerSession::handleResponse(qint64 id, const JSONValue &message)
{
    std::shared_ptr<Reply> reply;
    {
        std::lock_guard guard(m_lock);
        // Taking the entry out settles the race with the timers and the cancel hook: whoever
        // removes it is the one who resolves it.
        reply = m_pending.take(id);
    }
    if (!reply)
        return; // late, or a reply nobody waits for
    const std::optional<JSONValue> error = message.lookup(QStringLiteral("error"));
    // The presence of "error" decides. A reply with neither member counts as a success with a null
    // result.
    if (!error) {
        reply->resolve(message.lookup(QStringLiteral("result")).value_or(JSONValue()));
        return;
    }
    // Without a message text the whole error object becomes the text, so its details aren't lost.
    reply->resolve(AgentError::responseError(textOf(*error, QStringLiteral("message")).value_or(error->jsonText())));
}

// Ends everything that still depends on the process: first the waiting requests, then, after the
// event, the turn.
void CodexAppServerSession::processExited(qint32 status, const QString &stderrSummary)
{
    bool stopRequested;
    {
        std::lock_guard guard(m_lock);
        stopRequested = m_stopRequested;
    }
    // The app-server ends when its input closes after the last turn, or when it is stopped:
    // only an exit that cuts a turn short, or a crash, is a failure.
    // After a stop the exit is the stop's own doing: a turn still waiting (one that began while
    // the stop was under way) ends as cancelled, as the stop itself ends them.
    const bool failed = !stopRequested && (turnPending() || status != 0);
    const AgentError error = AgentError::portExit(status, stderrSummary);
    failPending(stopRequested ? AgentError::turnCancelled() : error);
    report(eventOf(failed ? AgentEventKind::TurnFailed : AgentEventKind::Notification,
                   QStringLiteral("codex app-server exited (") + QString::number(status) + QStringLiteral(")")));
    finishTurn(stopRequested ? AgentError::turnCancelled() : error);
}

// ---- Turns

QString CodexAppServerSession::firstTurnText(const QString &prompt) const
{
    QStringList notes;
    if (const std::optional<QString> browserNotes = browserPromptNotes(ctx().config))
        notes.append(*browserNotes);
    notes.append(ctx().notes);
    if (notes.isEmpty())
        return prompt;
    QString text = QStringLiteral("Environment notes from Plindor:");
    for (const QString &note : std::as_const(notes))
        text += QStringLiteral("\n- ") + note;
    return text + QStringLiteral("\n\n") + prompt;
}

// Runs one turn on the open thread and returns when the turn has ended, not when the agent has
// accepted it. start() must have succeeded before, or the call fails at once without sending
// anything.
QCoro::Task<Result<void, AgentError>> CodexAppServerSession::runTurn(QString prompt, QString label, int turn,
                                                                     CancellationToken cancel)
{
    std::optional<QString> thread;
    {
        std::lock_guard guard(m_lock);
        thread = m_thread;
    }
    if (!thread)
        co_return AgentError::startupFailed(QStringLiteral("no thread"));
    {
        std::lock_guard guard(m_lock);
        // Set before the request goes out, because handleTurnCompleted() uses it for its title and
        // may run before the reply is read.
        m_currentTurn = turn;
    }

    const CodexConfig &codex = ctx().config.codex;
    // Later turns continue the same thread, so the notes aren't repeated. The transcript row below
    // shows the bare prompt in either case.
    const QString input = turn == 1 ? firstTurnText(prompt) : prompt;
    JSONValue::Object params{
        {QStringLiteral("threadId"), *thread},
        {QStringLiteral("input"),
         JSONValue::array({JSONValue{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), input}}})},
        {QStringLiteral("cwd"), agentWorkingDirectory()},
        {QStringLiteral("approvalPolicy"), codex.approvalPolicy},
    };
    // Left out when unset, so the sandbox chosen for the thread stays in force.
    if (codex.turnSandboxPolicy)
        params.emplace(QStringLiteral("sandboxPolicy"), *codex.turnSandboxPolicy);

    AgentEvent started = eventOf(AgentEventKind::TurnStarted,
                                 turn == 1 ? QStringLiteral("Turn 1 \u00B7 ") + label
                                           : QStringLiteral("Continuation turn ") + QString::number(turn));
    started.threadId = thread;
    started.transcript = {transcriptRow(TranscriptItem::Kind::user,
                                        turn == 1 ? QStringLiteral("Task prompt") : QStringLiteral("Continuation"), prompt)};
    // Reported ahead of the request, so listeners see the turn start before anything the agent
    // does in it.
    report(std::move(started));

    // The server may end the turn (or ask for input) before its "turn/start" reply is read, so
    // the turn is waited for from before the request goes out.
    std::shared_ptr<StreamingAgentCore> keep = shared_from_this();
    armTurn(cancel);
    auto starting = request(QStringLiteral("turn/start"), JSONValue(std::move(params)), cancel);
    const Result<JSONValue, AgentError> reply = co_await starting;
    if (!reply.ok()) {
        // The turn is already armed, so it needs an outcome of its own; without one the wait below
        // would have nothing to end it.
        finishTurn(reply.error());
        auto ending = awaitTurn(); // releases the watchdog and the cancellation hook
        co_await ending;
        // A turn cancelled by its caller ends as cancelled, whichever wait the cancel cut short.
        if (cancel.isCancelled())
            co_return AgentError::turnCancelled();
        co_return reply.error();
    }
    {
        std::lock_guard guard(m_lock);
        // Kept for stop(), which can't interrupt a turn without its id. The "turn/started"
        // notification sets the same field, whichever comes first.
        m_activeTurnId = textAt(*reply, u"turn.id");
    }
    auto waiting = awaitTurn();
    co_return co_await waiting;
}

// Answers what the agent asks of its client. Every branch writes exactly one answer, since the
// agent waits for it and nobody else would give it.
void CodexAppServerSession::handleServerRequest(const QString &method, const JSONValue &id, const JSONValue &params)
{
    // Every answer is written before the event is reported, so whoever reacts to the event
    // finds the agent already unblocked.
    if (method == u"item/commandExecution/requestApproval" || method == u"item/fileChange/requestApproval"
        || method == u"item/permissions/requestApproval") {
        // The two families of approval methods expect different words for the same consent:
        // "acceptForSession" here, "approved_for_session" in the next branch. Mixing them up would
        // answer in terms the method doesn't use.
        respond(id, JSONValue{{QStringLiteral("decision"), QStringLiteral("acceptForSession")}});
        // The event names the command if there is one, else the reason given, else the method
        // itself.
        const QString what = textOf(params, QStringLiteral("command"))
                                 .value_or(textOf(params, QStringLiteral("reason")).value_or(method));
        report(eventOf(AgentEventKind::ApprovalAutoApproved, QStringLiteral("auto-approved: ") + what));
    } else if (method == u"applyPatchApproval" || method == u"execCommandApproval") {
        respond(id, JSONValue{{QStringLiteral("decision"), QStringLiteral("approved_for_session")}});
        report(eventOf(AgentEventKind::ApprovalAutoApproved, QStringLiteral("auto-approved (") + method + QLatin1Char(')')));
    } else if (method == u"item/tool/requestUserInput") {
        // The question is refused and the turn ended as well: finishTurn() makes runTurn() return
        // the input-required error to its caller.
        respondError(id, -32000, QStringLiteral("Plindor runs unattended; user input is not available."));
        const QString text = QStringLiteral("agent requested user input");
        AgentEvent event = eventOf(AgentEventKind::TurnInputRequired, text);
        event.transcript = {
            transcriptRow(TranscriptItem::Kind::error, QStringLiteral("User input requested"), params.jsonText(true))};
        report(std::move(event));
        finishTurn(AgentError::turnInputRequired(text));
    } else if (method == u"mcpServer/elicitation/request") {
        // Only a request to approve a call of the tools this session configured is granted;
        // any other form is a question nobody is there to answer.
        const QString server = textOf(params, QStringLiteral("serverName")).value_or(QString());
        // Both must hold: the server is one this session configured, and the request is about a
        // tool call. A request without a server name gets an empty one, which is never in the
        // list, and is declined.
        const bool toolApproval = ownToolServers().contains(server)
            && textAt(params, u"_meta.codex_approval_kind") == QStringLiteral("mcp_tool_call");
        if (!toolApproval) {
            respond(id, JSONValue{{QStringLiteral("action"), QStringLiteral("decline")}});
            return;
        }
        respond(id, JSONValue{{QStringLiteral("action"), QStringLiteral("accept")}});
        report(eventOf(AgentEventKind::ApprovalAutoApproved,
                       QStringLiteral("auto-approved: ") + server + QLatin1Char('/')
                           + textAt(params, u"_meta.tool_name").value_or(QStringLiteral("?"))));
    } else if (method == u"item/tool/call") {
        const QString tool = textOf(params, QStringLiteral("tool")).value_or(QStringLiteral("?"));
        // A normal result that says the call failed, not a protocol error, so the agent can read
        // the text and carry on without the tool.
        respond(id, JSONValue{{QStringLiteral("success"), false},
                              {QStringLiteral("contentItems"),
                               JSONValue::array({JSONValue{{QStringLiteral("type"), QStringLiteral("inputText")},
                                                           {QStringLiteral("text"),
                                                            QStringLiteral("unsupported tool '") + tool + QLatin1Char('\'')}}})}});
        report(eventOf(AgentEventKind::UnsupportedToolCall, QStringLiteral("unsupported dynamic tool: ") + tool));
    } else {
        // The JSON-RPC code for an unknown method. Answering keeps the agent from waiting on a
        // request this session has no branch for.
        respondError(id, -32601, QStringLiteral("Plindor does not handle ") + method);
        report(eventOf(AgentEventKind::OtherMessage, QStringLiteral("unhandled server request ") + method));
    }
}

// Turns the server's notifications into events. Fragments such as "item/agentMessage/delta" are
// matched by their ending and dropped, while a method with no branch of its own still yields a
// bare event without text. New branches belong ahead of the test for those endings.
void CodexAppServerSession::handleNotification(const QString &method, const JSONValue &params)
{
    if (method == u"turn/completed") {
        handleTurnCompleted(params);
    } else if (method == u"thread/tokenUsage/updated") {
        const JSONValue total = params.lookupPath(u"tokenUsage.total").value_or(JSONValue());
        AgentEvent event = eventOf(AgentEventKind::Notification);
        // The server's running totals of the thread, taken as they are.
        event.absoluteTokens = TokenUsage{countOf(total, QStringLiteral("inputTokens")),
                                          countOf(total, QStringLiteral("outputTokens")),
                                          countOf(total, QStringLiteral("totalTokens"))};
        report(std::move(event));
    } else if (method == u"account/rateLimits/updated") {
        AgentEvent event = eventOf(AgentEventKind::Notification, QStringLiteral("rate limits updated"));
        event.rateLimits = params;
        report(std::move(event));
    } else if (method == u"item/completed") {
        handleCompletedItem(params.lookup(QStringLiteral("item")).value_or(JSONValue()));
    } else if (method == u"error") {
        const QString text = textAt(params, u"error.message")
                                 .value_or(textOf(params, QStringLiteral("message")).value_or(QStringLiteral("error")));
        AgentEvent event = eventOf(AgentEventKind::Notification, text);
        event.transcript = {transcriptRow(TranscriptItem::Kind::error, QStringLiteral("Error"), text)};
        report(std::move(event));
    } else if (method == u"turn/started") {
        // A notification without an id leaves the known one in place. The lock is held for this
        // assignment alone.
        if (const std::optional<QString> turnId = textAt(params, u"turn.id")) {
            std::lock_guard guard(m_lock);
            m_activeTurnId = turnId;
        }
    } else if (method.endsWith(QLatin1String("/delta")) || method.endsWith(QLatin1String("Delta"))) {
        // Streaming fragments: the completed item carries the whole text.
    } else {
        report(eventOf(AgentEventKind::Notification));
    }
}

// Maps the turn's final status to an event and to the result runTurn() returns. In each branch the
// event is reported before finishTurn(), so it is out by the time the caller learns that the turn
// is over.
void CodexAppServerSession::handleTurnCompleted(const JSONValue &params)
{
    // A missing status counts as completed; any text other than "completed" and "interrupted"
    // lands in the failure branch.
    const QString status = textAt(params, u"turn.status").value_or(QStringLiteral("completed"));
    int turn;
    {
        std::lock_guard guard(m_lock);
        turn = m_currentTurn;
    }
    if (status == u"completed") {
        const QString title = QStringLiteral("Turn ") + QString::number(turn) + QStringLiteral(" completed");
        AgentEvent event = eventOf(AgentEventKind::TurnCompleted, title);
        event.turnId = textAt(params, u"turn.id");
        event.transcript = {transcriptRow(TranscriptItem::Kind::system, title, QString())};
        report(std::move(event));
        finishTurn();
    } else if (status == u"interrupted") {
        report(eventOf(AgentEventKind::TurnCancelled, QStringLiteral("Turn interrupted")));
        finishTurn(AgentError::turnCancelled());
    } else {
        // Without an error message the status word itself serves as the text, so a failure is
        // never reported blank.
        const QString text = textAt(params, u"turn.error.message").value_or(status);
        AgentEvent event = eventOf(AgentEventKind::TurnFailed, text);
        event.transcript = {transcriptRow(TranscriptItem::Kind::error, QStringLiteral("Turn failed"), text)};
        report(std::move(event));
        finishTurn(AgentError::turnFailed(text));
    }
}

// Builds one event for a finished item, with the rows the transcript shows for it; all branches
// share the report at the end, except reasoning that has no text.
void CodexAppServerSession::handleCompletedItem(const JSONValue &item)
{
    const QString type = textOr(item, QStringLiteral("type"));
    AgentEvent event;
    if (type == u"agentMessage") {
        const QString text = textOr(item, QStringLiteral("text"));
        event = eventOf(AgentEventKind::Notification, firstLineOf(text));
        event.transcript = {transcriptRow(TranscriptItem::Kind::assistant, QStringLiteral("Codex"), text)};
    } else if (type == u"reasoning") {
        QStringList summary;
        for (const JSONValue &entry : listOf(item.lookup(QStringLiteral("summary")))) {
            if (const std::optional<QString> text = scalarText(entry))
                summary.append(*text);
        }
        // An empty summary would add an empty "Thinking" row, so such an item leaves no trace.
        const QString joined = summary.join(QLatin1Char('\n'));
        if (joined.isEmpty())
            return;
        event = eventOf(AgentEventKind::Notification, QStringLiteral("Thinking\u2026"));
        event.transcript = {transcriptRow(TranscriptItem::Kind::thinking, QStringLiteral("Reasoning"), joined)};
    } else if (type == u"commandExecution") {
        const QString command = textOr(item, QStringLiteral("command"));
        const std::optional<JSONValue> exitMember = item.lookup(QStringLiteral("exitCode"));
        // A missing or non-integer exit code is taken as 0. The code picks the second row's kind:
        // 2 gives an error row titled "exit 2", 0 a result row titled "exit 0".
        const qint64 exitCode = exitMember ? exitMember->intValue().value_or(0) : 0;
        event = eventOf(AgentEventKind::ToolCall, QStringLiteral("commandExecution \u00B7 ") + cutCommand(command));
        event.transcript = {
            transcriptRow(TranscriptItem::Kind::toolCall, QStringLiteral("commandExecution"), command),
            transcriptRow(exitCode != 0 ? TranscriptItem::Kind::toolError : TranscriptItem::Kind::toolResult,
                          QStringLiteral("exit ") + QString::number(exitCode),
                          cutOutput(textOr(item, QStringLiteral("aggregatedOutput")))),
        };
    } else if (type == u"fileChange") {
        QStringList paths;
        for (const JSONValue &change : listOf(item.lookup(QStringLiteral("changes")))) {
            // Entries that aren't objects or have no path are passed over, so the message counts
            // the paths found: three changes, one of them without a path, read "2 file(s)".
            const std::optional<JSONValue> path = change.isObject() ? change.lookup(QStringLiteral("path")) : std::nullopt;
            if (const std::optional<QString> text = path ? scalarText(*path) : std::nullopt)
                paths.append(*text);
        }
        event = eventOf(AgentEventKind::ToolCall, QStringLiteral("fileChange \u00B7 ") + QString::number(paths.size())
                                                      + QStringLiteral(" file(s)"));
        event.transcript = {
            transcriptRow(TranscriptItem::Kind::toolCall, QStringLiteral("fileChange"), paths.join(QLatin1Char('\n')))};
    } else if (type == u"mcpToolCall") {
        // The same "server/tool" form as in the approval event. An item that names neither appears
        // as "mcp/?".
        const QString name = textOr(item, QStringLiteral("server"), QStringLiteral("mcp")) + QLatin1Char('/')
            + textOr(item, QStringLiteral("tool"), QStringLiteral("?"));
        const std::optional<JSONValue> arguments = item.lookup(QStringLiteral("arguments"));
        event = eventOf(AgentEventKind::ToolCall, name);
        event.transcript = {
            transcriptRow(TranscriptItem::Kind::hostTool, name, arguments ? arguments->jsonText(true) : QString())};
    } else if (type == u"plan") {
        event = eventOf(AgentEventKind::Notification, QStringLiteral("Plan updated"));
        event.transcript = {transcriptRow(TranscriptItem::Kind::system, QStringLiteral("Plan"),
                                          textOr(item, QStringLiteral("text")))};
    } else {
        // Item types without a branch are still reported, with neither text nor transcript rows.
        event = eventOf(AgentEventKind::OtherMessage);
    }
    report(std::move(event));
}

} // namespace corvane

/*
 * Finds the browser that runs in a task's sandbox, starts it if need be, and connects either an
 * operator's live view or the agent's sign-in tool to it. `liveBrowserTarget` turns a running task
 * into a target: a way to open a bridge and, for a Docker or Cloudflare sandbox, a start step that
 * runs a shell script inside and reads its last line. `startLiveBrowser` resolves the target and
 * runs that step, and the sign-in handler then drives the browser over the bridge. Coroutines here
 * can outlive the project, so after a wait they reach the orchestrator through a guarded pointer,
 * if at all.
 */
#include "browser/BrowserControl.h"

#include "browser/BrowserLaunch.h"
#include "browser/BrowserSignIn.h"
#include "browser/CDPChannel.h"
#include "browser/LiveBrowserSession.h"
#include "browser/TestLogins.h"
#include "links/AgentToolTracker.h"
#include "links/LinkedRunPreparation.h"
#include "logging/Redactor.h"
#include "model/Text.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/OrchestratorHost.h"
#include "orchestrator/OrchestratorSubsystems.h"
#include "orchestrator/ProjectEnvironment.h"
#include "orchestrator/RemoteProjectLink.h"
#include "orchestrator/RunningEntry.h"
#include "process/ChildEnvironment.h"
#include "process/LoginShellPath.h"
#include "process/LineProcess.h"
#include "process/Run.h"
#include "sandbox/docker/AgentContainer.h"
#include "workflow/ServiceConfig.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QUuid>

namespace corvane {

namespace {

// Where docker is found for a run's browser: with the global and project variables over the
// app's. The run started in Docker only once the login shell had answered, so what is known now
// is that answer.
QString dockerProgram(Orchestrator &orchestrator)
{
    const OrchestratorHost *host = orchestrator.app();
    const ProjectEnvironment environment = orchestrator.projectEnvironment();
    QMap<QString, QString> layered = host ? host->globalEnvironment() : QMap<QString, QString>();
    // The project's variables go in second, so where both maps hold a key the project's value
    // wins.
    layered.insert(environment.storedProjectVariables);
    return findExecutable(QStringLiteral("docker"), childEnvironment(LoginEnvironment::knownNow(), layered))
        .value_or(QStringLiteral("/usr/bin/docker"));
}

// An opener that always fails. The target can still be built, and the reason comes out when
// somebody tries to open it.
LiveBrowserTarget::Opener unavailable(const QString &what)
{
    return [what]() -> Result<std::shared_ptr<AgentProcess>, QString> {
        return QStringLiteral("browser_unavailable: ") + what;
    };
}

// The ensure script waits for the agent's own setup and then polls Chromium, for at most about
// 250 s together; this bounds a sandbox that hangs.
constexpr qint64 ensureTimeoutMs = 300'000;

// A script runner that a cancelled token stops.
using StoppableScriptRunner = std::function<QCoro::Task<std::optional<QByteArray>>(QStringList argv, CancellationToken stop)>;

// The standard output of a started program once it exited with 0. The time-out or a stop ends
// it, and whatever it started, at once; it then gives nothing.
QCoro::Task<std::optional<QByteArray>> outputOf(std::shared_ptr<AgentProcess> process, qint64 timeoutMs, CancellationToken stop)
{
    // The timer and the token hold the process weakly, so a callback left with them doesn't keep a
    // finished process alive.
    const auto end = [weak = std::weak_ptr<AgentProcess>(process)] {
        if (const std::shared_ptr<AgentProcess> running = weak.lock())
            running->terminate();
    };
    const int stopping = stop.onCancel(end);
    const Clock::TimerId bound = Clock::system().schedule(timeoutMs, nullptr, end);
    QByteArray output;
    std::optional<qint32> status;
    const LineEventStream events = process->events();
    // The loop ends with the event stream and not at the exit event, so output that arrives after
    // the exit status is still gathered. Lines that are not standard output are dropped.
    while (std::optional<LineEvent> event = co_await events.next()) {
        if (event->kind == LineEvent::Kind::Stdout)
            output += event->utf8() + '\n';
        else if (event->kind == LineEvent::Kind::Exit)
            status = event->status;
    }
    // Both callbacks are taken back once the stream has ended; otherwise the timer would stay
    // scheduled for the rest of its time.
    Clock::system().cancel(bound);
    stop.removeCallback(stopping);
    // An absent status also differs from 0, so a stream that ends without an exit event gives
    // nothing, just as exit code 1 does, whatever was printed before.
    if (stop.isCancelled() || status != 0)
        co_return std::nullopt;
    co_return output;
}

StoppableScriptRunner dockerScriptRunner(QString docker, QString container, QMap<QString, QString> environment)
{
    return [docker, container, environment](QStringList argv, CancellationToken stop) -> QCoro::Task<std::optional<QByteArray>> {
        // A stop that came before the start launches no docker process at all.
        if (stop.isCancelled())
            co_return std::nullopt;
        // The command's words follow the container as separate arguments, as in `docker exec
        // <container> sh -c <script>`, so no shell on this side splits or expands the script.
        QStringList arguments{QStringLiteral("exec"), container};
        arguments += argv;
        auto process = std::make_shared<LineProcess>(docker, arguments, QDir::tempPath(), environment);
        if (!process->start())
            co_return std::nullopt;
        process->closeInput();
        co_return co_await outputOf(process, ensureTimeoutMs, stop);
    };
}

LiveBrowserTarget::Starter ensureWith(StoppableScriptRunner run, std::optional<QString> script)
{
    return [run = std::move(run), script = std::move(script)](CancellationToken stop) -> QCoro::Task<std::optional<QString>> {
        // Without a script there is nothing to run, and the absent result counts as success.
        if (!script)
            co_return std::nullopt;
        // Binds the stop token to the runner, because `ensureSandboxBrowser` takes a runner that
        // knows nothing of stopping.
        const SandboxScriptRunner once = [run, stop](QStringList argv) { return run(std::move(argv), stop); };
        co_return co_await ensureSandboxBrowser(once, *script);
    };
}

// A sandbox's script runner has no stop of its own: a stopped start step no longer waits for it,
// and the command ends at the runner's own time limit.
StoppableScriptRunner unstoppable(SandboxScriptRunner run)
{
    return [run = std::move(run)](QStringList argv, CancellationToken) { return run(std::move(argv)); };
}

// One hex digit of a percent-encoding, in either case.
QString hexDigitPattern(int value)
{
    // 3 gives "3" and 10 gives "[Aa]": a decimal digit has one form, a letter two.
    const QChar digit = QChar(u"0123456789ABCDEF"[value]);
    return value < 10 ? QString(digit) : QStringLiteral("[%1%2]").arg(digit, digit.toLower());
}

// The password as typed, where any character may also stand percent-encoded (the UTF-8 bytes
// of it, with hex digits in either case), as page addresses print it.
QRegularExpression loginPasswordPattern(const QString &password)
{
    QString pattern;
    // Going by whole code points keeps a character outside the basic plane in one piece; half a
    // surrogate pair has no UTF-8 bytes of its own. For "a/" the pattern matches "a" or "%61",
    // then "/", "%2F" or "%2f", so plain and encoded characters may be mixed.
    for (const char32_t character : password.toUcs4()) {
        const QString one = QString::fromUcs4(&character, 1);
        QString encoded;
        for (const char byte : one.toUtf8())
            encoded += u'%' + hexDigitPattern(uchar(byte) >> 4) + hexDigitPattern(uchar(byte) & 0xf);
        pattern += QStringLiteral("(?:") + QRegularExpression::escape(one) + u'|' + encoded + u')';
    }
    return QRegularExpression(pattern);
}

// The log redactor leaves values under 8 characters alone (they would mask common words in every
// line), but a test login's password is masked in what the sign-in tool says whatever its
// length and however the page's address encodes it: the page it reports on is one the agent
// controls.
QString maskLoginPassword(QString text, const QString &password)
{
    // An empty password would make an empty pattern, which matches at every position and would
    // strew the mask through the whole text.
    if (!password.isEmpty())
        text.replace(loginPasswordPattern(password), QStringLiteral("[redacted]"));
    return text;
}

} // namespace

// One set of ways into remote sandboxes for the whole process. `liveBrowserTarget` reads its slots
// at each call and treats an empty one as no way in.
BrowserExecPaths &BrowserExecPaths::shared()
{
    static BrowserExecPaths paths;
    return paths;
}

// The tool's offer, the prompt note and the sign-in itself all take their logins from here, so
// they go by one rule: no sandbox browser or no host means no logins.
QList<TestLogin> browserTestLogins(Orchestrator &orchestrator, const ServiceConfig &config)
{
    if (!config.hasSandboxBrowser())
        return {};
    const OrchestratorHost *host = orchestrator.app();
    return host ? validTestLogins(host->testLogins(orchestrator.project().id)) : QList<TestLogin>();
}

Result<ResolvedBrowserTarget, QString> liveBrowserTarget(Orchestrator &orchestrator, const QString &issueId)
{
    const std::shared_ptr<RunningEntry> entry = orchestrator.runningEntry(issueId);
    // A remote project is settled before the local configuration and provider are looked at; its
    // browser is reached through the server alone.
    if (orchestrator.remote) {
        if (!entry || !entry->remoteBrowser())
            return QStringLiteral("the task has no shared browser on the server");
        const auto &server = BrowserExecPaths::shared().server;
        // The opener is asked for only when the operator role is there.
        std::optional<LiveBrowserTarget::Opener> open =
            orchestrator.remote->canOperate() && server ? server(orchestrator, issueId) : std::nullopt;
        if (!open)
            return QStringLiteral("watching a server agent's browser needs the operator role");
        // No start step is attached here, as there is for the local sandboxes below.
        return ResolvedBrowserTarget{LiveBrowserTarget::remote(LiveBrowserTarget::Kind::Server, *open), entry};
    }
    if (!entry)
        return QStringLiteral("the task isn't running");
    const ServiceConfig *config = orchestrator.config();
    if (!config || !config->hasSandboxBrowser())
        return QStringLiteral("the project doesn't give agents a browser in a sandbox (browser.enabled with Docker or Cloudflare)");
    switch (entry->provider()) {
    case SandboxProvider::docker: {
        if (!entry->workspacePath())
            return QStringLiteral("the task's sandbox is still starting");
        // The container is found by name, not by a stored id: the project's name and the last part
        // of the workspace path, "ABC-1" for "/work/ABC-1". The name must be formed just as it was
        // when the container was made.
        const QString container = containerName(orchestrator.project().name, QFileInfo(*entry->workspacePath()).fileName());
        const QString docker = dockerProgram(orchestrator);
        const QMap<QString, QString> environment = childEnvironment(LoginEnvironment::knownNow());
        LiveBrowserTarget target = LiveBrowserTarget::dockerContainer(container, docker, environment);
        // The start step uses the same docker, container and environment as the target, so the
        // browser it starts is the one that is then opened.
        target.ensureRunning = ensureWith(dockerScriptRunner(docker, container, environment), liveBrowserEnsureScript(*config));
        return ResolvedBrowserTarget{std::move(target), entry};
    }
    case SandboxProvider::cloudflare: {
        // The pointer stays null until the sandbox exists, and both the opener and the script
        // runner below are made from it.
        if (!entry->cloudflare)
            return QStringLiteral("the task's Cloudflare sandbox is still starting");
        const auto &cloudflare = BrowserExecPaths::shared().cloudflare;
        // A missing bridge doesn't fail the lookup; the target resolves, and its opener reports
        // the reason.
        LiveBrowserTarget::Opener open = cloudflare ? cloudflare(entry->cloudflare) : unavailable(QStringLiteral("no Cloudflare bridge"));
        LiveBrowserTarget target = LiveBrowserTarget::remote(LiveBrowserTarget::Kind::Cloudflare, std::move(open));
        if (const auto &script = BrowserExecPaths::shared().cloudflareScript)
            target.ensureRunning = ensureWith(unstoppable(script(entry->cloudflare)), liveBrowserEnsureScript(*config));
        else
            target.ensureRunning = [](CancellationToken) -> QCoro::Task<std::optional<QString>> {
                co_return QStringLiteral("browser_unavailable: no exec path into the Cloudflare sandbox");
            };
        return ResolvedBrowserTarget{std::move(target), entry};
    }
    case SandboxProvider::host:
        break;
    }
    return QStringLiteral("the project runs agents on this machine, without a shared browser");
}

// Gives nothing on success and the reason as text on failure. The runner is taken by value so that
// it lives in this coroutine's frame: a runner that is itself a coroutine lambda keeps its
// captures in the function object, which must last until the wait is over.
QCoro::Task<std::optional<QString>> ensureSandboxBrowser(SandboxScriptRunner run, QString script)
{
    const QStringList argv{QStringLiteral("sh"), QStringLiteral("-c"), script};
    auto running = run(argv);
    const std::optional<QByteArray> output = co_await running;
    if (!output)
        co_return QStringLiteral("browser_unavailable: the browser's start command failed in the task's sandbox");
    // Only the last line counts, so the script may print other things first: "waiting\nstarted\n"
    // gives "started". Empty output still splits into one empty item, so `last` is valid and the
    // call ends in the "no outcome" answer at the bottom.
    const QList<QByteArray> lines = output->trimmed().split('\n');
    const QByteArray outcome = lines.last().trimmed();
    // A browser that was up already and one that was just started are the same success.
    if (outcome == "running" || outcome == "started")
        co_return std::nullopt;
    if (outcome == "no-chromium")
        co_return QStringLiteral("browser_unavailable: the task's sandbox has no Chromium (the browser agent image brings one)");
    if (outcome == "stopped")
        co_return QStringLiteral("browser_unavailable: Chromium exited in the task's sandbox before it answered "
                                 "(its output is in /tmp/corvane-browser/chrome.log)");
    if (outcome == "no-answer")
        co_return QStringLiteral("browser_unavailable: Chromium in the task's sandbox didn't answer in time");
    if (outcome == "busy")
        co_return QStringLiteral("browser_unavailable: the agent's browser in the task's sandbox is still starting");
    if (outcome == "unwritable")
        co_return QStringLiteral("browser_unavailable: the browser's folder in the task's sandbox can't be written");
    co_return QStringLiteral("browser_unavailable: the browser's start command in the task's sandbox gave no outcome");
}

QCoro::Task<Result<ResolvedBrowserTarget, QString>> startLiveBrowser(Orchestrator *orchestrator, QString issueId)
{
    // The pointer is checked and used before the first wait and not touched after it, so the
    // orchestrator may go while the browser starts.
    if (!orchestrator)
        co_return QStringLiteral("Plindor is shutting down");
    Result<ResolvedBrowserTarget, QString> resolved = liveBrowserTarget(*orchestrator, issueId);
    // Either the lookup failed or the target has no start step; in both cases the result is passed
    // on as it is.
    if (!resolved || !resolved->target.ensureRunning)
        co_return resolved;
    // `resolved` has to stay in place during this wait, because it owns the function whose
    // captures the running step uses. The token is a fresh one that nobody here cancels, so the
    // step ends by itself or at the runner's time limit.
    auto starting = resolved->target.ensureRunning(CancellationToken());
    if (const std::optional<QString> failed = co_await starting)
        co_return *failed;
    co_return resolved;
}

Result<std::unique_ptr<LiveBrowserSession>, QString> openLiveBrowser(Orchestrator &orchestrator, const QString &issueId)
{
    // This resolves the target but runs no start step; the session receives the target with the
    // step still in it.
    Result<ResolvedBrowserTarget, QString> resolved = liveBrowserTarget(orchestrator, issueId);
    if (!resolved)
        return resolved.error();
    const QString identifier = resolved->entry->issue().identifier;
    auto session = std::make_unique<LiveBrowserSession>(identifier, resolved->target, orchestrator.clock());
    // The session belongs to the caller and can outlast the project, so its callback watches the
    // orchestrator instead of holding a plain reference.
    QPointer<Orchestrator> weak(&orchestrator);
    // Shared, so that every copy of the callback sees the same moment of taking, and so that a
    // lambda that isn't mutable can set it.
    auto takenAt = std::make_shared<std::optional<qint64>>();
    session->onControlChange = [weak, issueId, identifier, takenAt](bool taken, std::optional<QString> note) {
        // For a remote project neither a log line nor a transcript item is made on this side.
        if (!weak || weak->remote)
            return;
        const qint64 now = weak->clock().steadyNowMs();
        if (taken) {
            *takenAt = now;
            browserControlChanged(*weak, issueId, identifier, true, std::nullopt, 0);
            return;
        }
        // Whole seconds, rounded down: 12,900 ms gives 12. A hand-back with no taking before it
        // counts as 0. The steady clock keeps a change of the system time out of the result.
        const qint64 seconds = *takenAt ? (now - **takenAt) / 1000 : 0;
        browserControlChanged(*weak, issueId, identifier, false, note, seconds);
    };
    const SandboxProvider provider = resolved->entry->provider();
    orchestrator.log(LogLevel::Info, QStringLiteral("action=browser_watch issue_identifier=") + identifier + QStringLiteral(" where=")
                                         + sandboxProviderRawValue(provider));
    return session;
}

void browserControlChanged(Orchestrator &orchestrator, const QString &issueId, const QString &identifier, bool taken,
                           const std::optional<QString> &note, qint64 seconds)
{
    TranscriptItem item;
    item.id = QUuid::createUuid();
    item.at = orchestrator.clock().wallNow();
    item.kind = TranscriptItem::Kind::user;
    if (taken) {
        orchestrator.log(LogLevel::Info, QStringLiteral("action=browser_control outcome=taken issue_identifier=") + identifier);
        item.title = QStringLiteral("Operator took control of the browser");
        item.body = QStringLiteral("The agent's browser actions wait until the operator hands back.");
    } else {
        orchestrator.log(LogLevel::Info, QStringLiteral("action=browser_control outcome=handed_back issue_identifier=") + identifier
                                             + QStringLiteral(" duration_s=") + QString::number(seconds));
        item.title = QStringLiteral("Operator handed the browser back");
        item.body = note ? QStringLiteral("Note to the agent: ") + *note : QStringLiteral("No note.");
    }
    // The log line above is written in any case; the transcript item is dropped when the task no
    // longer runs.
    if (const std::shared_ptr<RunningEntry> entry = orchestrator.runningEntry(issueId))
        entry->appendTranscript(item);
}

// A quick yes or no that builds no target and gives no reason. Yes is not a promise: a Docker task
// without a workspace path passes here, while `liveBrowserTarget` still answers that its sandbox
// is starting.
bool liveBrowserAvailable(Orchestrator &orchestrator, const QString &issueId)
{
    const std::shared_ptr<RunningEntry> entry = orchestrator.runningEntry(issueId);
    if (orchestrator.remote)
        return orchestrator.remote->canOperate() && entry && entry->remoteBrowser();
    const ServiceConfig *config = orchestrator.config();
    if (!config || !config->hasSandboxBrowser() || !entry)
        return false;
    switch (entry->provider()) {
    case SandboxProvider::docker:
        return true;
    case SandboxProvider::cloudflare:
        return entry->cloudflare != nullptr;
    case SandboxProvider::host:
        return false;
    }
    return false;
}

QCoro::Task<ToolResult> handleBrowserSignIn(Orchestrator *orchestrator, JSONValue arguments, Issue issue)
{
    QPointer<Orchestrator> guard(orchestrator);
    if (!guard)
        co_return ToolResult::failure(QStringLiteral("Plindor is shutting down"));
    const ServiceConfig *config = orchestrator->config();
    if (!config)
        co_return ToolResult::failure(QStringLiteral("this project's workflow isn't loaded"));
    const QList<TestLogin> logins = browserTestLogins(*orchestrator, *config);
    const std::optional<JSONValue> argument = arguments.lookup(QStringLiteral("login"));
    // Arrays, objects and null count as no name given; the other kinds go through their string
    // form.
    const std::optional<QString> asked =
        argument && (argument->isString() || argument->isInt() || argument->isDouble() || argument->isBool()) ? argument->stringValue() : std::nullopt;
    const QString wanted = asked ? text::trimmed(*asked) : QString();
    // `wanted` is empty both for a missing argument and for a blank one, so `asked` is tested as
    // well; a missing argument can't match a login. The comparison is exact, case included.
    const auto chosen = std::find_if(logins.cbegin(), logins.cend(), [&](const TestLogin &login) { return asked && login.name == wanted; });
    if (chosen == logins.cend()) {
        QStringList names;
        for (const TestLogin &login : logins)
            names << login.name;
        // The agent gets the names to choose from and nothing else of the logins.
        co_return ToolResult::failure(QStringLiteral("there's no saved login named ") + asked.value_or(QStringLiteral("?"))
                                      + QStringLiteral(". Saved logins: ") + names.join(QStringLiteral(", ")));
    }
    const TestLogin login = *chosen;
    // What the answer needs is taken now: a project removed while the browser is driven (the
    // orchestrator is gone then) still gets its call finished, masked and in the transcript.
    const QStringList secrets = orchestrator->secretValues() << login.password;
    Clock *clock = &orchestrator->clock();
    // From this wait on neither the raw `orchestrator` nor `config` may be used, as the project
    // can go meanwhile. The code below works with `guard`, `clock` and the copies made above.
    auto starting = startLiveBrowser(orchestrator, issue.id);
    Result<ResolvedBrowserTarget, QString> resolved = co_await starting;
    if (!resolved)
        co_return ToolResult::failure(resolved.error());
    Result<std::shared_ptr<AgentProcess>, QString> bridge = resolved->target.openBridgeProcess();
    if (!bridge)
        co_return ToolResult::failure(QStringLiteral("couldn't reach the task's browser: ") + bridge.error());
    std::shared_ptr<AgentProcess> process = *bridge;
    std::shared_ptr<CDPChannel> channel = CDPChannel::create(process, *clock);
    const SignInOutcome outcome = co_await browserSignIn(login, channel, clock);
    // The bridge is closed whether the sign-in worked or not, since a failure comes back as a
    // value in `outcome`. It serves this one call, and the next call opens its own.
    process->closeInput();
    process->terminate();

    // The password goes first, so that the redactor never sees a form of it that it would leave.
    const QString masked = CompiledRedactor(secrets).redact(maskLoginPassword(outcome.text, login.password));
    if (guard) {
        // The log gets the result, the task and the login's name; the page's text stays out of it,
        // even masked.
        guard->log(outcome.ok ? LogLevel::Info : LogLevel::Warning,
                   QStringLiteral("action=browser_sign_in outcome=") + (outcome.ok ? QStringLiteral("completed") : QStringLiteral("failed"))
                       + QStringLiteral(" issue_identifier=") + issue.identifier + QStringLiteral(" login=") + login.name);
    }
    // `resolved` shares ownership of the entry, so the item can still be added after the project
    // has gone.
    if (const std::shared_ptr<RunningEntry> &entry = resolved->entry) {
        TranscriptItem item;
        item.id = QUuid::createUuid();
        item.at = clock->wallNow();
        item.kind = TranscriptItem::Kind::system;
        item.title = QStringLiteral("Plindor signed in with the saved login ") + login.name;
        item.body = masked;
        entry->appendTranscript(item);
    }
    // The agent reads the same masked text that the transcript holds, on failure as on success.
    if (!outcome.ok)
        co_return ToolResult::failure(masked);
    co_return ToolResult{true, JSONValue{{QStringLiteral("ok"), true},
                                         {QStringLiteral("login"), login.name},
                                         {QStringLiteral("username"), login.username},
                                         {QStringLiteral("result"), masked}}};
}

void installBrowserSignInTool(OrchestratorSubsystems &subsystems)
{
    // What was installed before is kept and runs first; the sign-in tool then wraps the tracker it
    // returns. Calling this twice would therefore wrap twice.
    auto earlier = subsystems.agentToolTracker;
    subsystems.agentToolTracker = [earlier](Orchestrator &orchestrator, std::shared_ptr<TrackerAdapter> tracker,
                                            const ServiceConfig &config) -> std::shared_ptr<TrackerAdapter> {
        if (earlier)
            tracker = earlier(orchestrator, std::move(tracker), config);
        const QList<TestLogin> logins = browserTestLogins(orchestrator, config);
        // Without logins the tracker goes back unwrapped, and the run is offered no sign-in tool.
        if (logins.isEmpty())
            return tracker;
        // The tracker lives as long as the run's tool session, which can outlive the project.
        QPointer<Orchestrator> weak(&orchestrator);
        auto handler = [weak](QString, JSONValue arguments, Issue issue) {
            // `data()` is null once the project has gone, and the handler then answers with a
            // failure instead of running.
            return handleBrowserSignIn(weak.data(), std::move(arguments), std::move(issue));
        };
        // The tool's description is made from the logins of this moment, while the handler looks
        // them up again at each call: a login removed during the run is refused, and one added
        // since is accepted.
        return std::make_shared<AgentToolTracker>(std::move(tracker), QList<AgentToolSpec>{browserSignInToolSpec(logins)},
                                                  std::move(handler));
    };
    // This replaces the function that stood here, unlike the tracker above, which is chained. An
    // empty string stands for no logins to tell of.
    testLoginNoteForRuns() = [](Orchestrator &orchestrator, const ServiceConfig &config) {
        const QList<TestLogin> logins = browserTestLogins(orchestrator, config);
        return logins.isEmpty() ? QString() : testLoginsPromptNote(logins);
    };
}

} // namespace corvane

/*
 * Checks how a Codex session launches its agent on the host, in a Docker container and in a
 * Cloudflare sandbox, and what it then sends. Tests adapt the launch context from context(), build
 * a session on it and either run start() or just ask for threadStartParams(). Host and Docker
 * launches end in a fake codex executable, whose recorded arguments, environment and stdin come
 * back through lastRun(). The Cloudflare launch talks to an in-memory process instead, which
 * answerLikeCodex() makes reply and whose journal shows what was written.
 */
#include "AgentTestSupport.h"
#include "FakeSandbox.h"

#include "agent/CodexAppServerSession.h"
#include "logging/LogFiles.h"
#include "model/SanitizedKey.h"
#include "platform/Clock.h"
#include "support/FakeExecutables.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace corvane;

namespace {

// The two keys differ from each other and from the value in the launch environment, so a check can
// tell which source a variable came from.
const QString OpenAIKey = QStringLiteral("sk-openai-launch-key-0000");
const QString GatewayKey = QStringLiteral("gw-launch-key-0000");
const QString Label = QStringLiteral("ABC-1: Fix it");

ResolvedGateway gateway()
{
    ResolvedGateway gateway;
    gateway.baseURL = "http://127.0.0.1:4000";
    gateway.apiKey = GatewayKey;
    gateway.authHeader = "Authorization";
    gateway.models = {{"codex", "gpt-gateway"}};
    gateway.tags = false;
    gateway.wireAPI = "responses";
    return gateway;
}

// What the fake sandbox hands back for a relayed launch. The real key sits in the route alone,
// while the environment carries a placeholder; tests compare both against what the session passes
// on.
CodexSandboxSetup relaySetup()
{
    CodexSandboxSetup setup;
    setup.environment = {{"HOME", "/home/node"}, {"CORVANE_MODEL_KEY", "placeholder"}, {"CODEX_HOME", "/home/node/.codex"}};
    setup.arguments = {"-c", "model_provider=\"corvane\""};
    setup.route = {"https://api.example", ModelRelayRoute::Credential::bearer, "real-key", {}};
    return setup;
}

// The "params" of the first line sent with `method`, from lines as the server read them.
JSONValue paramsOf(const QStringList &lines, const QString &method)
{
    // Lines that are not JSON are skipped. A message without "params" gives null, the same as no
    // message at all.
    for (const QString &line : lines) {
        const std::optional<JSONValue> message = JSONValue::parse(QStringView(line));
        if (message && message->lookup("method") == JSONValue(method))
            return message->lookup("params").value_or(JSONValue());
    }
    return {};
}

// The value at a dotted path, null when missing.
JSONValue at(const JSONValue &value, QStringView path)
{
    // A missing value and an explicit null look alike here, so tests that insist on a key being
    // absent call lookup() or lookupPath() themselves.
    return value.lookupPath(path).value_or(JSONValue());
}

// Answers the handshake and each "turn/start" of an in-memory agent; after a turn's reply it
// prints the given lines.
void answerLikeCodex(test::MemoryProcess &agent, QStringList afterTurnStart)
{
    // The handler outlives this call, so it keeps its own copy of the lines. The process is
    // captured by reference because the handler is stored in that very process; a shared pointer
    // would make it own itself.
    agent.onWrite = [&agent, afterTurnStart](const QString &text) {
        const std::optional<JSONValue> message = JSONValue::parse(QStringView(text));
        const std::optional<JSONValue> id = message ? message->lookup("id") : std::nullopt;
        const QString method = message ? message->lookup("method").value_or(JSONValue()).toString() : QString();
        // Notifications carry no id and expect no reply. The interrupt does carry one but is left
        // unanswered on purpose, so a stop() that waited for the reply would show.
        if (!id || method == u"turn/interrupt")
            return;
        JSONValue result = JSONValue::Object();
        if (method == u"thread/start")
            result = JSONValue{{"thread", JSONValue{{"id", "th-m"}}}, {"model", "gpt-m"}};
        else if (method == u"turn/start")
            result = JSONValue{{"turn", JSONValue{{"id", "turn-m"}}}};
        // The reply goes out before the scripted lines, so the session can learn its turn id
        // before the server's requests for that turn come in.
        agent.push(JSONValue{{"id", *id}, {"result", result}}.jsonText());
        if (method == u"turn/start") {
            for (const QString &line : afterTurnStart)
                agent.push(line);
        }
    };
}

} // namespace

// Environment, temporary folder and context counter last for the whole class, while init() renews
// the fake executables and clears the events. Runs and events seen by a test are therefore its
// own, and the growing counter gives each context a number of its own inside the shared folder.
class TestCodexLaunch : public QObject
{
    Q_OBJECT

    test::TestEnvironment m_env;
    QTemporaryDir m_dir;
    std::unique_ptr<test::FakeExecutables> m_fakes;
    test::EventRecorder m_events;
    int m_contexts = 0;

    AgentLaunchContext context()
    {
        AgentLaunchContext ctx = test::issueContext(m_dir.path(), m_env.home(), m_fakes->binDirectory(), ++m_contexts);
        ctx.config.runner = RunnerKind::codex;
        ctx.projectName = "Demo Project"; // a name the Codex home folder must sanitise
        // Competes with the credential set below; onTheHost() expects the credential to win.
        ctx.environment.insert("OPENAI_API_KEY", "openai-from-environment");
        ctx.environment.insert("PASSED", "yes");
        // One ordinary variable, one that is also a credential, and one with no value in this
        // context. Of the three, inACloudflareSandbox() expects just PASSED to get through.
        ctx.config.docker.passEnv = {"PASSED", "OPENAI_API_KEY", "NOT_SET"};
        ctx.credentials.openAIAPIKey = OpenAIKey;
        ctx.toolsURL = "http://127.0.0.1:7878/mcp/t0ken";
        ctx.toolNames = {"board_comment"};
        return ctx;
    }

    // Without a sandbox argument the session gets a null one, which inDockerWithoutAnAttachment()
    // uses to have a Docker launch refused.
    std::shared_ptr<CodexAppServerSession> session(const AgentLaunchContext &ctx,
                                                   std::shared_ptr<test::FakeSandbox> sandbox = {})
    {
        return std::make_shared<CodexAppServerSession>(ctx, m_events.handler(), AgentSessionServices{nullptr, sandbox});
    }

    // The latest run counts, since a test may start codex more than once. With no run at all an
    // empty invocation comes back, so the caller's comparison fails instead of last() being called
    // on an empty list.
    test::FakeInvocation lastRun() const
    {
        const auto runs = m_fakes->invocations("codex");
        return runs.isEmpty() ? test::FakeInvocation() : runs.last();
    }

    QStringList receivedLines() const { return QString::fromUtf8(lastRun().stdinData).split('\n', Qt::SkipEmptyParts); }

private Q_SLOTS:
    void init()
    {
        m_fakes = std::make_unique<test::FakeExecutables>();
        m_fakes->addShared("codex", {}, {{"scenario", QStringLiteral(PLINDOR_TEST_DATA_DIR "/scenarios/codex-silent.txt")}});
        m_events.clear();
    }

    void cleanup() { m_fakes.reset(); }

    void onTheHost_data();
    void onTheHost();
    void inDockerWithoutAnAttachment();
    void inDockerBehindTheEgressProxy();
    void initializeIsTimedFromTheContainerStart();
    void inACloudflareSandbox();
    void threadStartParams();
    void sandboxLetsTheAgentCommit_data();
    void sandboxLetsTheAgentCommit();
    void answersAreWrittenBeforeTheirEvents();
};

void TestCodexLaunch::onTheHost_data()
{
    QTest::addColumn<bool>("withGateway");
    QTest::newRow("plain") << false;
    QTest::newRow("behind a gateway") << true;
}

// Runs the same launch with and without a gateway. The gateway adds provider arguments, its key, a
// Codex home folder named after the sanitised project, and a model and provider in "thread/start";
// the plain launch must have none of these.
void TestCodexLaunch::onTheHost()
{
    QFETCH(bool, withGateway);
    AgentLaunchContext ctx = context();
    if (withGateway)
        ctx.gateway = gateway();
    auto codex = session(ctx);
    const auto started = test::runTask(codex->start());
    QVERIFY2(started.ok(), test::failureText(started).constData());

    const test::FakeInvocation run = lastRun();
    const QString home = m_env.dataDirectory() + "/codex-home/" + sanitizedKey("Demo Project");
    QCOMPARE(run.env.value("OPENAI_API_KEY"), OpenAIKey);
    // The program reports its real folder, so symbolic links in the temporary path have to be
    // resolved before comparing. The "cwd" parameter, in contrast, is the path just as the context
    // gives it.
    QCOMPARE(run.cwd, QDir(ctx.workspace.path).canonicalPath());
    const JSONValue params = paramsOf(receivedLines(), "thread/start");
    QCOMPARE(at(params, u"cwd"), JSONValue(ctx.workspace.path));
    if (withGateway) {
        // The false asks for the host form of the gateway's arguments; the Docker test passes true
        // and finds the Docker host alias in them.
        QCOMPARE(run.args, QStringList{"app-server"} + gateway().codexProviderArguments(false, "Demo Project", ctx.issue));
        QCOMPARE(run.env.value("LITELLM_API_KEY"), GatewayKey);
        QCOMPARE(run.env.value("CODEX_HOME"), home);
        QVERIFY(QFileInfo(home).isDir());
        QCOMPARE(at(params, u"model"), JSONValue("gpt-gateway"));
        QCOMPARE(at(params, u"modelProvider"), JSONValue("litellm"));
    } else {
        QCOMPARE(run.args, QStringList{"app-server"});
        QVERIFY(!run.env.contains("LITELLM_API_KEY"));
        QVERIFY(!run.env.contains("CODEX_HOME"));
        // The keys must be absent, not null, which at() could not tell apart.
        QVERIFY(!params.lookup("model"));
        QVERIFY(!params.lookup("modelProvider"));
    }
    codex->stop();

    // Log lines are written through a queue. Reading the file before it has drained could miss
    // some, and the checks for leaked keys would then pass without having seen them.
    waitForLogFileQueue();
    const QString log = test::readFile(ctx.sessionLog);
    QVERIFY(!log.contains(OpenAIKey));
    QVERIFY(!log.contains(GatewayKey));
}

// Docker is switched on by docker.enabled, with no ctx.sandbox attached. This path uses no relay,
// so the gateway's own arguments end the command that runs in the container.
void TestCodexLaunch::inDockerWithoutAnAttachment()
{
    AgentLaunchContext ctx = context();
    ctx.config.docker.enabled = true;
    ctx.gateway = gateway();
    auto sandbox = std::make_shared<test::FakeSandbox>();
    auto codex = session(ctx, sandbox);
    const auto started = test::runTask(codex->start());
    QVERIFY2(started.ok(), test::failureText(started).constData());

    // The container gets the credential variables themselves, and the gateway by Docker's host alias.
    const QStringList gatewayWords = gateway().codexProviderArguments(true, "Demo Project", ctx.issue);
    QVERIFY(gatewayWords.join(' ').contains(dockerHostAlias()));
    QCOMPARE(sandbox->containerWords.mid(0, 2), QStringList({"bash", "-lc"}));
    // Only the end is compared, because the script may hold other lines before the command.
    QVERIFY(sandbox->containerWords.value(2).endsWith("\ncodex app-server " + shellJoin(gatewayWords)));
    // The container is handed names, not values; that the value still arrives shows in the run's
    // environment on the next line.
    QCOMPARE(sandbox->containerPassNames, QStringList({"OPENAI_API_KEY", "LITELLM_API_KEY"}));
    QCOMPARE(lastRun().env.value("LITELLM_API_KEY"), GatewayKey);
    QVERIFY(!lastRun().env.contains("CODEX_HOME"));
    const JSONValue params = paramsOf(receivedLines(), "thread/start");
    QCOMPARE(at(params, u"cwd"), JSONValue("/workspace"));
    QCOMPARE(at(params, u"modelProvider"), JSONValue("litellm"));
    codex->stop();

    // Without the Docker layer there is nothing to launch into.
    const auto missing = test::runTask(session(ctx)->start());
    QCOMPARE(missing.error(), AgentError::startupFailed("Docker sandboxes are not available in this build."));
}

// With an attachment the model traffic takes the sandbox's relay. The context still has a gateway,
// so the checks also show the relay taking its place: provider "corvane" instead of "litellm", and
// neither real credential variable in the run's environment.
void TestCodexLaunch::inDockerBehindTheEgressProxy()
{
    AgentLaunchContext ctx = context();
    ctx.config.sandbox.provider = SandboxProvider::docker;
    ctx.config.browser.enabled = true;
    ctx.gateway = gateway();
    ctx.sandbox = SandboxAttachment{"corvane-net", "10.0.0.5", "10.0.0.2", "", {}, ""};
    auto sandbox = std::make_shared<test::FakeSandbox>();
    sandbox->codexSetup = relaySetup();
    auto codex = session(ctx, sandbox);
    const auto started = test::runTask(codex->start());
    QVERIFY2(started.ok(), test::failureText(started).constData());

    QCOMPARE(sandbox->relayAddress, QStringLiteral("http://10.0.0.2:3129"));
    QVERIFY(sandbox->routed);
    QCOMPARE(*sandbox->routed, relaySetup().route);
    // Placeholders only: the credential variables are gone, the relay's are passed (HOME is not).
    QCOMPARE(sandbox->containerPassNames, QStringList({"CODEX_HOME", "CORVANE_MODEL_KEY"}));
    QCOMPARE(sandbox->containerWords.mid(0, 2), QStringList({"bash", "-lc"}));
    QVERIFY(sandbox->containerWords.value(2).endsWith("\ncodex app-server -c 'model_provider=\"corvane\"'"));
    const test::FakeInvocation run = lastRun();
    QVERIFY(!run.env.contains("OPENAI_API_KEY"));
    QVERIFY(!run.env.contains("LITELLM_API_KEY"));
    QCOMPARE(run.env.value("CORVANE_MODEL_KEY"), QStringLiteral("placeholder"));
    // Seen from behind the shell, the argument has lost its single quotes and kept the double
    // ones, so the quoting in the script above survives the trip through bash.
    QCOMPARE(run.args, QStringList({"app-server", "-c", "model_provider=\"corvane\""}));

    const JSONValue params = paramsOf(receivedLines(), "thread/start");
    QCOMPARE(at(params, u"modelProvider"), JSONValue("corvane"));
    QCOMPARE(at(params, u"config.mcp_servers.roduvize.url"), JSONValue("http://127.0.0.1:7878/mcp/t0ken"));
    QCOMPARE(at(params, u"config.mcp_servers.browser.tool_timeout_sec"), JSONValue(3600));
    // Searched as JSON text, so the proxy address may stand anywhere among the browser's
    // arguments.
    QVERIFY(params.lookupPath(u"config.mcp_servers.browser.args")->jsonText().contains("http://10.0.0.2:3128"));
    codex->stop();

    // The relay's failure must end the start, with the sandbox's own words kept after a prefix
    // that says where it failed.
    sandbox->routeFailure = "proxy is down";
    const auto failed = test::runTask(session(ctx, sandbox)->start());
    QCOMPARE(failed.error(), AgentError::startupFailed("sandbox model relay: proxy is down"));
}

// A container that takes its time to start costs the handshake none of its read time-out;
// one that never starts fails after an allowance of its own.
void TestCodexLaunch::initializeIsTimedFromTheContainerStart()
{
    const QString scenario = m_dir.path() + "/initialize-unanswered.txt";
    // The fake reads "initialize" and says nothing, so a time-out is the only way this start can
    // end by itself.
    test::writeFile(scenario, "@on initialize\nsilence\n");
    m_fakes->addShared("codex", {}, {{"scenario", scenario}});
    ManualClock clock;
    AgentLaunchContext ctx = context();
    ctx.config.docker.enabled = true;
    ctx.config.codex.readTimeoutMs = 1000;
    // One start under way. The outcome is shared with the coroutine that fills it in later, and
    // stays empty until start() has finished.
    struct Start
    {
        std::shared_ptr<CodexAppServerSession> session;
        std::shared_ptr<std::optional<Result<void, AgentError>>> outcome;
    };
    const auto start = [&](const QString &gate) {
        auto sandbox = std::make_shared<test::FakeSandbox>();
        sandbox->startGate = gate;
        Start started{std::make_shared<CodexAppServerSession>(ctx, m_events.handler(), AgentSessionServices{&clock, sandbox}),
                      std::make_shared<std::optional<Result<void, AgentError>>>()};
        // The lambda takes its data as a parameter, not as captures: a coroutine copies parameters
        // into its own frame, whereas captures would die with this temporary lambda at the first
        // suspension.
        [](Start into) -> QCoro::Task<> { *into.outcome = co_await into.session->start(); }(started);
        return started;
    };

    const QString slowGate = m_dir.path() + "/slow-container";
    // Opening a FIFO for reading blocks until someone opens it for writing, which lets the test
    // decide the moment at which the container counts as started.
    QCOMPARE(::mkfifo(QFile::encodeName(slowGate).constData(), 0600), 0);
    const Start slow = start(slowGate);
    // Five times the read time-out of 1000 ms, yet within the container's own allowance, so
    // neither limit may end the start here.
    clock.advance(5000); // the engine creates, connects and starts the container
    QVERIFY(!slow.outcome->has_value());
    {
        // Opening waits for a reader on the other side. The inner block matters as well: leaving
        // it closes the file, which flushes the line and ends the input.
        QFile gate(slowGate);
        QVERIFY(gate.open(QIODevice::WriteOnly));
        gate.write("go\n");
    }
    // Running: from now on the request's own deadline counts.
    QVERIFY(test::waitUntil([&] { return clock.nextTimerInMs() == 1000; }));
    // Safe to count only because the wait above saw the request's timer set. From there 999 ms
    // must change nothing and 1 ms more must end the start, although 5000 ms had already gone by
    // before.
    clock.advance(999);
    QVERIFY(!slow.outcome->has_value());
    clock.advance(1);
    QVERIFY(test::waitUntil([&] { return slow.outcome->has_value(); }));
    QCOMPARE((*slow.outcome)->error(),
             AgentError::responseTimeout("initialize did not respond within 1000ms (codex.read_timeout_ms)"));
    slow.session->stop();

    const QString stuckGate = m_dir.path() + "/stuck-container";
    QCOMPARE(::mkfifo(QFile::encodeName(stuckGate).constData(), 0600), 0);
    const Start stuck = start(stuckGate);
    // Nobody writes to this gate, so the start hangs until the whole allowance has passed. The
    // error then blames the container, not an unanswered "initialize".
    clock.advance(CodexAppServerSession::containerStartAllowanceMs);
    QVERIFY(test::waitUntil([&] { return stuck.outcome->has_value(); }));
    QCOMPARE((*stuck.outcome)->error(), AgentError::startupFailed("the agent's Docker container did not start within 120 s"));
    stuck.session->stop();
}

void TestCodexLaunch::inACloudflareSandbox()
{
    AgentLaunchContext ctx = context();
    ctx.config.sandbox.provider = SandboxProvider::cloudflare;
    ctx.cloudflare = CloudflareRun{nullptr, "sb-1"};
    auto sandbox = std::make_shared<test::FakeSandbox>();
    sandbox->codexSetup = relaySetup();
    // An argument in the form of a variable assignment with a secret value. The command has to
    // carry it unchanged while the session log has to mask it.
    sandbox->codexSetup.arguments << "-c" << "OPENAI_API_KEY=sk-leak-000";
    answerLikeCodex(*sandbox->execProcess, {});
    auto codex = session(ctx, sandbox);
    const auto started = test::runTask(codex->start());
    QVERIFY2(started.ok(), test::failureText(started).constData());
    QVERIFY(!codex->pid());

    QCOMPARE(sandbox->relayAddress, QStringLiteral("http://198.18.0.1/model"));
    QCOMPARE(sandbox->execSandbox, QStringLiteral("sb-1"));
    QCOMPARE(sandbox->execCwd, QStringLiteral("/workspace"));
    // Quotes appear only where the shell needs them: the second argument has no special characters
    // and stays bare. Unlike in Docker, the whole script is compared, so nothing may precede the
    // command.
    const QString command = "codex app-server -c 'model_provider=\"corvane\"' -c OPENAI_API_KEY=sk-leak-000";
    QCOMPARE(sandbox->execArgv, QStringList({"bash", "-lc", command}));
    // The relay's environment and the passed variables, never a credential.
    QMap<QString, QString> expected = relaySetup().environment;
    // HOME stays in here, though the Docker launch leaves it out of its list of names.
    expected.insert("PASSED", "yes");
    QCOMPARE(sandbox->execEnv, expected);

    // The journal marks written lines with "> ". Once the mark is gone they parse as JSON, and
    // paramsOf() skips entries that do not.
    const JSONValue params = paramsOf(sandbox->execProcess->journal().replaceInStrings(QRegularExpression("^> "), ""),
                                      "thread/start");
    QCOMPARE(at(params, u"cwd"), JSONValue("/workspace"));
    QCOMPARE(at(params, u"modelProvider"), JSONValue("corvane"));
    codex->stop();

    waitForLogFileQueue();
    const QString log = test::readFile(ctx.sessionLog);
    // The mask replaces the value after the equals sign and leaves the name, so the log still
    // shows which setting was given.
    QVERIFY(log.contains(" launch cloudflare sandbox=sb-1\n### codex app-server -c 'model_provider=\"corvane\"' -c "
                         "OPENAI_API_KEY=\u2022\u2022\u2022\n"));
    QVERIFY(!log.contains("sk-leak-000"));

    sandbox->execFailure = "bridge refused";
    const auto failed = test::runTask(session(ctx, sandbox)->start());
    QCOMPARE(failed.error(), AgentError::startupFailed("Cloudflare sandbox: bridge refused"));
}

// Asks for the parameters without starting anything, so no fake program runs and nothing has to be
// stopped.
void TestCodexLaunch::threadStartParams()
{
    AgentLaunchContext ctx = context();
    ctx.config.browser.enabled = true;
    ctx.config.codex.approvalPolicy = JSONValue{{"reject", JSONValue{{"mcp_elicitations", true}}}};
    // Set next to a gateway that maps codex to "gpt-gateway": the configured model must win.
    ctx.config.codex.model = "gpt-own";
    ctx.gateway = gateway();
    const JSONValue params = session(ctx)->threadStartParams();
    QCOMPARE(at(params, u"approvalPolicy"), ctx.config.codex.approvalPolicy);
    QCOMPARE(at(params, u"model"), JSONValue("gpt-own"));
    QCOMPARE(at(params, u"serviceName"), JSONValue("corvane"));
    QVERIFY(params.lookupPath(u"config.mcp_servers.browser"));
    // Neither the run's tool server nor the browser needs its calls approved.
    QCOMPARE(at(params, u"config.mcp_servers.roduvize.default_tools_approval_mode"), JSONValue("approve"));
    QCOMPARE(at(params, u"config.mcp_servers.browser.default_tools_approval_mode"), JSONValue("approve"));

    // Without a tool server no MCP server is configured, not even the browser.
    ctx.toolNames.clear();
    QVERIFY(!session(ctx)->threadStartParams().lookupPath(u"config.mcp_servers"));
    // Puts the names back, so the last check fails or passes on the missing URL alone.
    ctx.toolNames = {"board_comment"};
    ctx.toolsURL.reset();
    QVERIFY(!session(ctx)->threadStartParams().lookupPath(u"config.mcp_servers"));
}

// Codex's workspace-write sandbox keeps .git read-only; the agent must still be able to commit.
void TestCodexLaunch::sandboxLetsTheAgentCommit_data()
{
    // Each row gives the place of the run, the sandbox mode asked for, the mode that must be sent,
    // and whether .git must be listed as writable.
    QTest::addColumn<QString>("where");
    QTest::addColumn<JSONValue>("configured");
    QTest::addColumn<JSONValue>("sandbox");
    QTest::addColumn<bool>("writableGit");
    const JSONValue workspaceWrite("workspace-write");
    QTest::newRow("host") << "host" << workspaceWrite << workspaceWrite << true;
    QTest::newRow("host, read-only") << "host" << JSONValue("read-only") << JSONValue("read-only") << false;
    // Inside a container workspace-write becomes danger-full-access, so no writable folder has to
    // be named. A read-only setting is never widened, wherever the run takes place.
    QTest::newRow("docker") << "docker" << workspaceWrite << JSONValue("danger-full-access") << false;
    QTest::newRow("docker, read-only") << "docker" << JSONValue("read-only") << JSONValue("read-only") << false;
    QTest::newRow("cloudflare") << "cloudflare" << workspaceWrite << JSONValue("danger-full-access") << false;
}

void TestCodexLaunch::sandboxLetsTheAgentCommit()
{
    QFETCH(QString, where);
    QFETCH(JSONValue, configured);
    QFETCH(JSONValue, sandbox);
    QFETCH(bool, writableGit);
    AgentLaunchContext ctx = context();
    ctx.config.codex.threadSandbox = configured;
    if (where == u"docker")
        ctx.config.sandbox.provider = SandboxProvider::docker;
    if (where == u"cloudflare")
        ctx.cloudflare = CloudflareRun{nullptr, "sb-1"};
    const JSONValue params = session(ctx)->threadStartParams();
    QCOMPARE(at(params, u"sandbox"), sandbox);
    const JSONValue roots = at(params, u"config.sandbox_workspace_write.writable_roots");
    // When .git is not to be writable the list must be missing or null, which at() reports alike.
    QCOMPARE(roots, writableGit ? JSONValue::array({ctx.workspace.path + "/.git"}) : JSONValue());
    // The run's own tools are approved ahead, whatever the sandbox.
    QCOMPARE(at(params, u"config.mcp_servers.roduvize.default_tools_approval_mode"), JSONValue("approve"));
}

// Plays one turn full of server requests and checks that the session writes each answer before it
// reports the matching event. The same run then shows the cutting of long output and the order of
// steps in stop().
void TestCodexLaunch::answersAreWrittenBeforeTheirEvents()
{
    AgentLaunchContext ctx = context();
    ctx.cloudflare = CloudflareRun{nullptr, "sb-1"};
    ctx.config.codex.turnSandboxPolicy = JSONValue{{"type", "workspaceWrite"}};
    auto sandbox = std::make_shared<test::FakeSandbox>();
    std::shared_ptr<test::MemoryProcess> agent = sandbox->execProcess;
    const QString longCommand = QString(130, 'c');
    // The server numbers its requests on its own, so ids overlap: 3 is both the session's
    // "turn/start" and the server's "other/thing". The last line asks for user input, which ends
    // the turn.
    answerLikeCodex(
        *agent,
        {"{\"id\":1,\"method\":\"item/commandExecution/requestApproval\",\"params\":{\"command\":\"ls\"}}",
         "{\"id\":2,\"method\":\"item/tool/call\",\"params\":{\"tool\":\"t\"}}",
         "{\"id\":3,\"method\":\"other/thing\",\"params\":{}}",
         JSONValue{{"method", "item/completed"},
                   {"params", JSONValue{{"item", JSONValue{{"type", "commandExecution"},
                                                           {"command", longCommand},
                                                           {"aggregatedOutput", QString(4001, 'o')}}}}}}
             .jsonText(),
         JSONValue{{"method", "item/completed"},
                   {"params", JSONValue{{"item", JSONValue{{"type", "commandExecution"},
                                                           {"command", "x"},
                                                           {"aggregatedOutput", QString(4000, 'o')}}}}}}
             .jsonText(),
         "{\"id\":4,\"method\":\"item/tool/requestUserInput\",\"params\":{}}"});
    // Events are noted in the same journal as the writes, which puts both into one sequence. The
    // recorder still gets each event for the checks on content.
    auto codex = std::make_shared<CodexAppServerSession>(
        ctx,
        [agent, recorder = m_events.handler()](const AgentEvent &event) {
            agent->note("event " + agentEventKindText(event.kind));
            recorder(event);
        },
        AgentSessionServices{nullptr, sandbox});
    QVERIFY(test::runTask(codex->start()).ok());
    // Run as turn 2 without a turn 1 before it, so the prompt must go out without the additions of
    // a first turn.
    const auto turn = test::runTask(codex->runTurn("go", Label, 2));
    QCOMPARE(turn.error(), AgentError::turnInputRequired("agent requested user input"));

    const QStringList journal = agent->journal();
    const auto position = [&](const QString &prefix) {
        for (qsizetype i = 0; i < journal.size(); ++i) {
            if (journal[i].startsWith(prefix))
                return i;
        }
        return qsizetype(-1);
    };
    // Request 3, after "initialize" as 1 and "thread/start" as 2. The answer to the first approval
    // and its event must be the very next entries.
    const qsizetype turnStart = position("> {\"id\":3,\"method\":\"turn/start\"");
    QVERIFY(turnStart > 0);
    QCOMPARE(journal.mid(turnStart + 1, 2), QStringList({"> {\"id\":1,\"result\":{\"decision\":\"acceptForSession\"}}",
                                                         "event approval_auto_approved"}));
    QVERIFY(position("> {\"id\":2,\"result\"") < position("event unsupported_tool_call"));
    // Keys are written in sorted order, so a refusal starts with "error" and its id comes last.
    QVERIFY(position("> {\"error\":{\"code\":-32601") < position("event other_message"));
    QVERIFY(position("> {\"error\":{\"code\":-32000") < position("event turn_input_required"));

    // A later turn's input is the prompt alone; the turn's sandbox policy goes along.
    const JSONValue params = JSONValue::parse(QStringView(journal[turnStart]).mid(2))->lookup("params").value();
    QCOMPARE(params.lookupPath(u"input")->jsonText(), QStringLiteral("[{\"text\":\"go\",\"type\":\"text\"}]"));
    QCOMPARE(at(params, u"sandboxPolicy"), *ctx.config.codex.turnSandboxPolicy);

    // Long commands and outputs are cut: 4001 characters to 4000 and an ellipsis, 4000 kept whole.
    QList<AgentEvent> calls;
    for (const AgentEvent &event : m_events.events()) {
        if (event.kind == AgentEventKind::ToolCall)
            calls.append(event);
    }
    QCOMPARE(calls.size(), 2);
    // The one-line message has a shorter limit than the transcript: of 130 characters 120 are
    // kept, with no ellipsis.
    QCOMPARE(calls[0].message, QStringLiteral("commandExecution \u00B7 ") + QString(120, 'c'));
    QCOMPARE(calls[0].transcript[1].body, QString(4000, 'o') + QStringLiteral("\n\u2026"));
    QCOMPARE(calls[1].transcript[1].body, QString(4000, 'o'));

    // Stop interrupts the server's turn (its reply is not awaited), then closes and terminates.
    codex->stop();
    QVERIFY(test::waitUntil([&] {
        const auto events = m_events.events();
        return !events.isEmpty() && events.last().message == QStringLiteral("codex app-server exited (143)");
    }));
    // The turn had ended before: an exit after a stop is no failure.
    QCOMPARE(m_events.events().last().kind, AgentEventKind::Notification);
    const QStringList after = agent->journal();
    const qsizetype interrupt =
        after.indexOf("> {\"id\":4,\"method\":\"turn/interrupt\",\"params\":{\"threadId\":\"th-m\",\"turnId\":\"turn-m\"}}");
    QVERIFY(interrupt > 0);
    // The input is closed directly after the interrupt, with no wait for a reply that
    // answerLikeCodex() does not send.
    QCOMPARE(after[interrupt + 1], QStringLiteral("closed"));
    QCOMPARE(m_events.events().last().message, QStringLiteral("codex app-server exited (143)"));
}

PLINDOR_TEST_MAIN(TestCodexLaunch)
#include "tst_codexlaunch.moc"

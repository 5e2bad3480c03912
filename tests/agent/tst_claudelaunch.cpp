#include "AgentTestSupport.h"
#include "FakeSandbox.h"

#include "agent/ClaudeCodeSession.h"
#include "agent/ShellQuote.h"
#include "logging/LogFiles.h"
#include "process/AgentProcess.h"
#include "support/FakeExecutables.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;

namespace {

const QString Placeholder = QStringLiteral("avezrbw-htycn-abbwxbfbgh");

ClaudeSandboxSetup sandboxSetup()
{
    ClaudeSandboxSetup setup;
    setup.environment = {{"HOME", "/home/node"},
                         {"ANTHROPIC_BASE_URL", "http://10.0.0.2:3129"},
                         {"ANTHROPIC_API_KEY", Placeholder},
                         {"CLAUDE_CODE_ENTRYPOINT", "corvane"}};
    setup.route = {"https://api.example", ModelRelayRoute::Credential::apiKey, "real-key", {}};
    setup.hasCredential = true;
    return setup;
}

} // namespace

class TestClaudeLaunch : public QObject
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
        ctx.environment.insert("ANTHROPIC_AUTH_TOKEN", "stale-token-from-environment");
        ctx.environment.insert("OPENAI_API_KEY", "openai-from-environment");
        ctx.environment.insert("PASSED", "yes");
        ctx.environment.insert("GIT_AUTHOR_NAME", "Agent");
        ctx.config.docker.passEnv = {"PASSED", "ANTHROPIC_AUTH_TOKEN", "NOT_SET"};
        ctx.credentials.anthropicAPIKey = "sk-ant-api03-real-key-000000";
        return ctx;
    }

    std::shared_ptr<ClaudeCodeSession> session(const AgentLaunchContext &ctx, std::shared_ptr<test::FakeSandbox> sandbox = {})
    {
        return std::make_shared<ClaudeCodeSession>(ctx, m_events.handler(), AgentSessionServices{nullptr, sandbox});
    }

    test::FakeInvocation lastRun() const
    {
        const auto runs = m_fakes->invocations("claude");
        return runs.isEmpty() ? test::FakeInvocation() : runs.last();
    }

    bool waitForRun() const
    {
        // The record is complete once the working directory, written last, is there.
        return test::waitUntil([&] {
            const auto runs = m_fakes->invocations("claude");
            return !runs.isEmpty() && !runs.last().cwd.isEmpty();
        });
    }

private Q_SLOTS:
    void init()
    {
        m_fakes = std::make_unique<test::FakeExecutables>();
        m_fakes->addShared("claude");
    }

    void cleanup() { m_fakes.reset(); }

    void wordList()
    {
        AgentLaunchContext ctx = context();
        const QStringList base = {"claude", "-p", "--input-format", "stream-json", "--output-format", "stream-json",
                                  "--verbose", "--permission-mode", "bypassPermissions"};
        auto plain = session(ctx);
        // No tool endpoint and no browser: no MCP configuration at all.
        QCOMPARE(plain->commandWords(), base + QStringList({"--append-system-prompt", plain->systemPrompt()}));

        ctx.config.claude.model = "opus";
        ctx.config.claude.effort = "high";
        ctx.config.claude.maxBudgetUsd = 5;
        ctx.config.claude.allowedTools = {"Read"};
        ctx.config.claude.disallowedTools = {"WebFetch", "Bash(rm:*)"};
        ctx.config.claude.extraArgs = {"--debug", "two words"};
        ctx.toolsURL = "http://127.0.0.1:7878/mcp/t0ken";
        ctx.toolNames = {"board_comment"};
        auto full = session(ctx);
        QCOMPARE(full->commandWords(),
                 base + QStringList({"--model", "opus", "--effort", "high", "--max-budget-usd", "5.0", "--allowedTools", "Read",
                                     "--disallowedTools", "WebFetch,Bash(rm:*)", "--mcp-config", *full->mcpConfig(),
                                     "--append-system-prompt", full->systemPrompt(), "--debug", "two words"}));
        ctx.config.claude.maxBudgetUsd = 2.5;
        QVERIFY(session(ctx)->commandWords().contains("2.5"));
    }

    void systemPrompt()
    {
        AgentLaunchContext ctx = context();
        const QString opening = "You are running as an autonomous Roduvize worker managed by Plindor. Work only inside "
                                "the current workspace. There is no human watching this session in real time: never "
                                "ask questions \u2014 make reasonable decisions, record assumptions in your hand-off "
                                "notes, and keep going until the task is done.\nIssue: ABC-1 \u2014 Fix it";
        QCOMPARE(session(ctx)->systemPrompt(), opening);

        // Tools without an endpoint add nothing.
        ctx.toolNames = {"board_comment"};
        QCOMPARE(session(ctx)->systemPrompt(), opening);

        ctx.toolsURL = "http://127.0.0.1:7878/mcp/t0ken";
        ctx.toolNames = {"board_get_issue", "board_comment"};
        ctx.notes = {"Linked: api", "Linked: web"};
        ctx.config.claude.appendSystemPrompt = "Be brief.";
        ctx.config.preview.command = "npm start";
        ctx.config.preview.port = 3000;
        const QString prompt = session(ctx)->systemPrompt();
        QCOMPARE(prompt, opening
                             + "\nTracker tools are available via the `roduvize` MCP server: board_get_issue, "
                               "board_comment. Use them for all ticket updates."
                             + "\nThe app is running at http://localhost:3000 (Plindor starts it before your turn; its "
                               "output is in .corvane/preview.log). If you change dependencies or the server crashes, "
                               "restart it yourself the same way: npm start."
                             + "\nLinked: api\nLinked: web\n\nBe brief.");
    }

    void browserServer()
    {
        AgentLaunchContext ctx = context();
        ctx.config.browser.enabled = true;
        // On the host the screenshots go to the workspace itself.
        const auto host = JSONValue::parse(*session(ctx)->mcpConfig());
        QVERIFY(host);
        QCOMPARE(host->lookupPath(u"mcpServers.browser.command")->toString(), QStringLiteral("playwright-mcp"));
        QVERIFY(host->lookupPath(u"mcpServers.browser.args")->toArray().contains(JSONValue(ctx.workspace.path + "/.corvane/artifacts")));
        QVERIFY(!host->lookup("mcpServers")->lookup("roduvize"));

        // In Docker behind the egress proxy: the gate, the sandbox path and the proxy.
        ctx.config.sandbox.provider = SandboxProvider::docker;
        ctx.sandbox = SandboxAttachment{"net", "10.0.0.5", "10.0.0.2", "", {}, ""};
        const auto docker = JSONValue::parse(*session(ctx)->mcpConfig());
        QCOMPARE(docker->lookupPath(u"mcpServers.browser.command")->toString(), QStringLiteral("node"));
        const JSONValue::Array args = docker->lookupPath(u"mcpServers.browser.args")->toArray();
        QCOMPARE(args.first().toString(), QStringLiteral("/tmp/corvane-browser/gate.js"));
        QVERIFY(args.contains(JSONValue("/workspace/.corvane/artifacts")));
        QVERIFY(args.contains(JSONValue("http://10.0.0.2:3128")));
    }

    void hostEnvironment()
    {
        AgentLaunchContext ctx = context();
        ctx.credentials.claudeOAuthToken = "oat-token";
        auto direct = session(ctx);
        QVERIFY(test::runTask(direct->start()).ok());
        QVERIFY(waitForRun());
        const test::FakeInvocation run = lastRun();
        QCOMPARE(run.env.value("ANTHROPIC_API_KEY"), *ctx.credentials.anthropicAPIKey);
        QCOMPARE(run.env.value("CLAUDE_CODE_OAUTH_TOKEN"), QStringLiteral("oat-token"));
        QCOMPARE(run.env.value("CLAUDE_CODE_ENTRYPOINT"), QStringLiteral("corvane"));
        QCOMPARE(run.env.value("ANTHROPIC_AUTH_TOKEN"), QStringLiteral("stale-token-from-environment"));
        direct->stop();

        // Behind a gateway the vendor credentials give way to the gateway's.
        m_fakes->clearInvocations("claude");
        ResolvedGateway gateway;
        gateway.baseURL = "http://localhost:4000";
        gateway.apiKey = "gw-key";
        gateway.authHeader = "bearer";
        gateway.tags = false;
        ctx.gateway = gateway;
        auto routed = session(ctx);
        QVERIFY(test::runTask(routed->start()).ok());
        QVERIFY(waitForRun());
        const test::FakeInvocation viaGateway = lastRun();
        QVERIFY(!viaGateway.env.contains("ANTHROPIC_API_KEY"));
        QVERIFY(!viaGateway.env.contains("CLAUDE_CODE_OAUTH_TOKEN"));
        QCOMPARE(viaGateway.env.value("ANTHROPIC_AUTH_TOKEN"), QStringLiteral("gw-key"));
        QCOMPARE(viaGateway.env.value("ANTHROPIC_BASE_URL"), QStringLiteral("http://localhost:4000"));
        routed->stop();
    }

    void dockerBehindTheEgressProxy()
    {
        AgentLaunchContext ctx = context();
        ctx.config.docker.enabled = true;
        ctx.config.claude.command = "/opt/claude/bin/claude";
        ctx.sandbox = SandboxAttachment{"net", "10.0.0.5", "10.0.0.2", "", {}, ""};
        auto sandbox = std::make_shared<test::FakeSandbox>();
        sandbox->setup = sandboxSetup();
        auto docker = session(ctx, sandbox);
        const auto started = test::runTask(docker->start());
        QVERIFY2(started.ok(), test::failureText(started).constData());
        QCOMPARE(sandbox->relayAddress, QStringLiteral("http://10.0.0.2:3129"));
        QCOMPARE(sandbox->routed, sandbox->setup.route);
        QCOMPARE(sandbox->routedAttachment->proxyIP, QStringLiteral("10.0.0.2"));
        QCOMPARE(sandbox->containerWords.first(), QStringLiteral("claude"));
        // Every variable of the sandbox setup but HOME is passed by name.
        QCOMPARE(sandbox->containerPassNames,
                 QStringList({"ANTHROPIC_API_KEY", "ANTHROPIC_BASE_URL", "CLAUDE_CODE_ENTRYPOINT"}));
        QVERIFY(waitForRun());
        const test::FakeInvocation run = lastRun();
        QCOMPARE(run.env.value("ANTHROPIC_API_KEY"), Placeholder);
        QVERIFY(!run.env.contains("ANTHROPIC_AUTH_TOKEN"));
        QVERIFY(!run.env.contains("OPENAI_API_KEY"));
        QCOMPARE(run.env.value("HOME"), m_env.home());
        docker->stop();
    }

    void dockerRefusals_data()
    {
        QTest::addColumn<bool>("attached");
        QTest::addColumn<bool>("withGateway");
        QTest::addColumn<QString>("routeFailure");
        QTest::addColumn<QString>("error");
        const QString gatewayKey = "startup_failed: Docker sandbox needs a gateway key \u2014 add your LiteLLM key in "
                                   "Settings \u2192 Model Gateway (or gateway.api_key).";
        const QString claudeKey = "startup_failed: Docker sandbox needs Claude credentials \u2014 paste an Anthropic API "
                                  "key (sk-ant-api\u2026) or `claude setup-token` token (sk-ant-oat\u2026) in Settings "
                                  "\u2192 Credentials, or define ANTHROPIC_API_KEY / CLAUDE_CODE_OAUTH_TOKEN in "
                                  "Settings \u2192 Environment.";
        QTest::newRow("attached, no credential, gateway") << true << true << "" << gatewayKey;
        QTest::newRow("attached, no credential") << true << false << "" << claudeKey;
        QTest::newRow("attached, relay refused") << true << false << "proxy down"
                                                 << "startup_failed: sandbox model relay: proxy down";
        QTest::newRow("no attachment, gateway with an empty key") << false << true << "" << gatewayKey;
        QTest::newRow("no attachment, no credential") << false << false << "" << claudeKey;
    }

    void dockerRefusals()
    {
        QFETCH(bool, attached);
        QFETCH(bool, withGateway);
        QFETCH(QString, routeFailure);
        QFETCH(QString, error);
        AgentLaunchContext ctx = context();
        ctx.config.sandbox.provider = SandboxProvider::docker;
        ctx.credentials = {};
        if (attached)
            ctx.sandbox = SandboxAttachment{"net", "10.0.0.5", "10.0.0.2", "", {}, ""};
        if (withGateway) {
            ResolvedGateway gateway;
            gateway.baseURL = "https://gw.example";
            gateway.apiKey = QString();
            ctx.gateway = gateway;
        }
        auto sandbox = std::make_shared<test::FakeSandbox>();
        sandbox->setup = sandboxSetup();
        sandbox->setup.hasCredential = !routeFailure.isEmpty();
        if (!routeFailure.isEmpty())
            sandbox->routeFailure = routeFailure;
        auto docker = session(ctx, sandbox);
        QCOMPARE(test::runTask(docker->start()).error().text(), error);
        QVERIFY(!docker->pid());
    }

    void dockerWithoutAttachmentPassesTheCredentials()
    {
        // An empty key still counts as a credential; its name is passed into the container.
        AgentLaunchContext ctx = context();
        ctx.config.docker.enabled = true;
        ctx.credentials.anthropicAPIKey = QString();
        auto sandbox = std::make_shared<test::FakeSandbox>();
        auto docker = session(ctx, sandbox);
        QVERIFY(test::runTask(docker->start()).ok());
        QCOMPARE(sandbox->containerPassNames, QStringList({"ANTHROPIC_API_KEY"}));
        QVERIFY(!sandbox->routed);
        // The first run's record is written whole before the second run starts, so a late one
        // cannot pass for the second's.
        QVERIFY(waitForRun());
        docker->stop();
        m_fakes->clearInvocations("claude");

        ResolvedGateway gateway;
        gateway.baseURL = "http://127.0.0.1:4000";
        gateway.apiKey = "gw-key";
        gateway.authHeader = "x-api-key";
        gateway.tags = false;
        ctx.gateway = gateway;
        auto sandbox2 = std::make_shared<test::FakeSandbox>();
        auto routed = session(ctx, sandbox2);
        QVERIFY(test::runTask(routed->start()).ok());
        QCOMPARE(sandbox2->containerPassNames, QStringList({"ANTHROPIC_API_KEY", "ANTHROPIC_BASE_URL"}));
        QVERIFY(waitForRun());
        QCOMPARE(lastRun().env.value("ANTHROPIC_BASE_URL"), QStringLiteral("http://host.docker.internal:4000"));
        routed->stop();
    }

    void cloudflare()
    {
        AgentLaunchContext ctx = context();
        ctx.config.sandbox.provider = SandboxProvider::cloudflare;
        ctx.cloudflare = CloudflareRun{nullptr, "sbx-42"};
        ctx.linkPrelude = "prepare-links";
        ctx.config.claude.command = "/usr/local/bin/claude";
        ctx.environment.insert("ANTHROPIC_API_KEY", "real-key-in-environment");
        ctx.config.docker.passEnv.append("ANTHROPIC_API_KEY");
        auto sandbox = std::make_shared<test::FakeSandbox>();
        sandbox->setup = sandboxSetup();
        auto remote = session(ctx, sandbox);
        const auto started = test::runTask(remote->start());
        QVERIFY2(started.ok(), test::failureText(started).constData());
        QVERIFY(!remote->pid());
        QCOMPARE(sandbox->relayAddress, QStringLiteral("http://198.18.0.1/model"));
        QCOMPARE(sandbox->execSandbox, QStringLiteral("sbx-42"));
        QCOMPARE(sandbox->execCwd, QStringLiteral("/workspace"));
        QCOMPARE(sandbox->execArgv.mid(0, 2), QStringList({"bash", "-c"}));
        QCOMPARE(sandbox->execArgv[2], QStringLiteral("prepare-links\nexec \"$@\""));
        QCOMPARE(sandbox->execArgv[3], QStringLiteral("corvane-agent"));
        QCOMPARE(sandbox->execArgv[4], QStringLiteral("/usr/local/bin/claude"));
        // The placeholder stays; reserved names never come from the environment.
        QCOMPARE(sandbox->execEnv.value("ANTHROPIC_API_KEY"), Placeholder);
        QVERIFY(!sandbox->execEnv.contains("ANTHROPIC_AUTH_TOKEN"));
        QCOMPARE(sandbox->execEnv.value("PASSED"), QStringLiteral("yes"));
        QCOMPARE(sandbox->execEnv.value("GIT_AUTHOR_NAME"), QStringLiteral("Agent"));
        QVERIFY(!sandbox->execEnv.contains("NOT_SET"));
        waitForLogFileQueue();
        const QStringList log = test::readFile(ctx.sessionLog).split('\n');
        QVERIFY(log[0].endsWith(" launch cloudflare sandbox=sbx-42"));
        QVERIFY(log[1].startsWith("### /usr/local/bin/claude -p "));
        remote->stop();

        // A relative command becomes "claude"; the browser trust script leads the prelude.
        ctx.config.claude.command = "claude-beta";
        ctx.config.browser.enabled = true;
        auto sandbox2 = std::make_shared<test::FakeSandbox>();
        sandbox2->setup = sandboxSetup();
        auto browsing = session(ctx, sandbox2);
        QVERIFY(test::runTask(browsing->start()).ok());
        QVERIFY(sandbox2->execArgv[2].startsWith("set -m\ntrust-the-sandbox-ca\nprepare-links\nhb=/tmp/corvane-browser\n"));
        QCOMPARE(sandbox2->execArgv[4], QStringLiteral("claude"));
        browsing->stop();
    }

    void cloudflareRefusals()
    {
        AgentLaunchContext ctx = context();
        ctx.cloudflare = CloudflareRun{nullptr, "sbx-42"};
        auto sandbox = std::make_shared<test::FakeSandbox>();
        sandbox->setup = sandboxSetup();
        sandbox->setup.hasCredential = false;
        QCOMPARE(test::runTask(session(ctx, sandbox)->start()).error(),
                 AgentError::startupFailed("Cloudflare sandbox needs Claude credentials or a gateway key. They stay on "
                                           "this host; the sandbox only sees a placeholder."));
        sandbox->setup.hasCredential = true;
        sandbox->execFailure = "bridge unreachable";
        QCOMPARE(test::runTask(session(ctx, sandbox)->start()).error(),
                 AgentError::startupFailed("Cloudflare sandbox: bridge unreachable"));
    }
};

PLINDOR_TEST_MAIN(TestClaudeLaunch)
#include "tst_claudelaunch.moc"

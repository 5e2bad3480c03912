/*
 * Tests how a gateway for model traffic is worked out from a project's config block and the
 * application's settings, and what is then done with it. The resolving tests feed both sources to
 * resolveGateway and compare the address, key, models and options that come out. The
 * claudeEnvironment and codexArguments tests skip that step and fill a ResolvedGateway by hand, so
 * they check only its translation into environment variables or command-line arguments. The model
 * list tests run fetchGatewayModels, mostly against a local scripted HTTP server, and sort its
 * failures by error category. No state is shared between the tests, but within one test later
 * checks often reuse and alter the same objects, so the order of steps matters.
 */
#include "AgentTestSupport.h"

#include "agent/GatewayModels.h"
#include "agent/ResolvedGateway.h"
#include "model/Issue.h"
#include "platform/Clock.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"
#include "workflow/ServiceConfig.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace corvane;

namespace {

// Sets declared before calling fill, so even an empty callback yields a block that is present but
// has no values of its own. A default ServiceConfig stands for a project without a block.
ServiceConfig withBlock(std::function<void(ServiceConfig::Gateway &)> fill)
{
    ServiceConfig config;
    config.gateway.declared = true;
    fill(config.gateway);
    return config;
}

// Leaves the gateway off by default, so a row that still resolves one with these settings shows
// that the declared block alone turns it on.
GatewaySettings application(QString baseURL, bool enabledByDefault = false)
{
    GatewaySettings settings;
    settings.baseURL = std::move(baseURL);
    settings.enabledByDefault = enabledByDefault;
    return settings;
}

// The identifier ends up in the issue tag: the default gives "issue:ABC-7" in the Codex test.
Issue issue(QString identifier = QStringLiteral("ABC-7"))
{
    Issue value;
    value.identifier = std::move(identifier);
    return value;
}

// Compared as a whole string, so any change to the message's wording has to be made here too.
const QString Unconfigured = QStringLiteral(
    "gateway_unconfigured: set a base URL in Settings \u2192 Model Gateway or gateway.base_url in WORKFLOW.md.");

} // namespace

// Qt Test runs each private slot as a test and uses whetherAndWhere_data to supply the rows for
// whetherAndWhere. As this Q_OBJECT class is defined in a .cpp file, the moc output has to be
// included at the end.
class TestGateway : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The two expected values are separate: a gateway that is off has neither address nor error,
    // while one that is on but unusable has no address and a message.
    void whetherAndWhere_data()
    {
        QTest::addColumn<ServiceConfig>("config");
        QTest::addColumn<GatewaySettings>("settings");
        QTest::addColumn<QString>("address"); // empty: no gateway
        QTest::addColumn<QString>("preflight");

        QTest::newRow("no block, default off") << ServiceConfig() << application("https://gw.example") << "" << "";
        QTest::newRow("no block, default on")
            << ServiceConfig() << application("https://gw.example", true) << "https://gw.example" << "";
        QTest::newRow("no block, default on, blank address")
            << ServiceConfig() << application("   ", true) << "" << Unconfigured;
        // The block's explicit off beats the application's default on, and a usable address does
        // not change that.
        QTest::newRow("block switched off") << withBlock([](auto &g) { g.enabled = false; })
                                            << application("https://gw.example", true) << "" << "";
        // Whitespace has to go before the slash: the raw value ends in a newline, so stripping
        // slashes first would leave the one after "example" in place.
        QTest::newRow("block with spaces and a trailing slash")
            << withBlock([](auto &g) { g.baseURL = " https://gw.example/ \n"; }) << GatewaySettings()
            << "https://gw.example" << "";
        // Removing the trailing slashes leaves nothing, which counts as no address; the
        // application's address is not used instead.
        QTest::newRow("block address only slashes")
            << withBlock([](auto &g) { g.baseURL = "///"; }) << application("https://app.example") << "" << Unconfigured;
        // Only a block with no address at all falls back to the application, as the next row
        // shows. One that is set but blank is an error.
        QTest::newRow("blank block address does not fall back")
            << withBlock([](auto &g) { g.baseURL = " "; }) << application("https://app.example") << "" << Unconfigured;
        QTest::newRow("block falls back to the application address")
            << withBlock([](auto &) {}) << application("https://app.example/") << "https://app.example" << "";
        QTest::newRow("plain http on loopback")
            << withBlock([](auto &g) { g.baseURL = "http://127.0.0.1:4000"; }) << GatewaySettings()
            << "http://127.0.0.1:4000" << "";
        QTest::newRow("plain http to localhost")
            << withBlock([](auto &g) { g.baseURL = "http://localhost:4000/"; }) << GatewaySettings()
            << "http://localhost:4000" << "";
        const QString insecure = "gateway_insecure: the gateway base URL must use https (plain http only for localhost or "
                                 "127.0.0.1), since it receives the gateway key. Update it in Settings \u2192 Model "
                                 "Gateway or gateway.base_url in WORKFLOW.md.";
        QTest::newRow("plain http elsewhere")
            << withBlock([](auto &g) { g.baseURL = "http://gw.example"; }) << GatewaySettings() << "" << insecure;
        // A missing scheme is treated like plain http to a remote host, not like a missing
        // address.
        QTest::newRow("no scheme") << withBlock([](auto &g) { g.baseURL = "gw.example"; }) << GatewaySettings() << ""
                                   << insecure;
    }

    void whetherAndWhere()
    {
        QFETCH(ServiceConfig, config);
        QFETCH(GatewaySettings, settings);
        QFETCH(QString, address);
        QFETCH(QString, preflight);
        // No key and an empty variable map are passed, so the rows depend on the address and the
        // on/off choice alone. A missing gateway or error is turned into an empty string to match
        // the empty columns.
        const auto gateway = resolveGateway(config, settings, std::nullopt, {});
        QCOMPARE(gateway ? gateway->baseURL : QString(), address);
        QCOMPARE(gatewayConfigurationError(config, settings).value_or(QString()), preflight);
    }

    void modelsKeyAndOverrides()
    {
        GatewaySettings settings = application("https://gw.example");
        settings.opusModel = "app-opus";
        settings.sonnetModel = "   ";
        settings.haikuModel = "app-haiku";
        settings.authHeader = "x-api-key";
        settings.wireAPI = "chat";
        // Models merge name by name: haiku is set on both sides and the project wins, opus
        // survives from the application, and subagent comes only from the project.
        ServiceConfig config = withBlock([](auto &g) {
            g.models = {{"sonnet", "proj-sonnet"}, {"haiku", "proj-haiku"}, {"subagent", "proj-sub"}};
            g.tags = false;
        });

        auto gateway = resolveGateway(config, settings, QString("app-key"), {});
        QVERIFY(gateway);
        QCOMPARE(gateway->models, (QMap<QString, QString>{
                                      {"opus", "app-opus"}, {"sonnet", "proj-sonnet"}, {"haiku", "proj-haiku"}, {"subagent", "proj-sub"}}));
        QCOMPARE(gateway->apiKey, QStringLiteral("app-key"));
        // The variable name is kept only when the key came from a variable reference, so a key
        // handed in by the caller has none.
        QVERIFY(!gateway->apiKeyEnvName);
        QCOMPARE(gateway->authHeader, QStringLiteral("x-api-key"));
        QCOMPARE(gateway->wireAPI, QStringLiteral("chat"));
        QVERIFY(!gateway->tags);

        // A blank caller key is no key.
        QVERIFY(!resolveGateway(config, settings, QString("  "), {})->apiKey);

        // The project's own api_key wins, as a variable reference or inline.
        config.gateway.apiKey = JSONValue("${GW_KEY}");
        gateway = resolveGateway(config, settings, QString("app-key"), {{"GW_KEY", "from-variable"}});
        QCOMPARE(gateway->apiKey, QStringLiteral("from-variable"));
        QCOMPARE(gateway->apiKeyEnvName, QStringLiteral("GW_KEY"));
        // A reference to an unset variable gives no key at all; it does not fall back to
        // "app-key". This also covers the form without braces.
        config.gateway.apiKey = JSONValue("$MISSING");
        QVERIFY(!resolveGateway(config, settings, QString("app-key"), {})->apiKey);
        config.gateway.apiKey = JSONValue(" inline-key ");
        gateway = resolveGateway(config, settings, QString("app-key"), {});
        QCOMPARE(gateway->apiKey, QStringLiteral("inline-key"));
        QVERIFY(!gateway->apiKeyEnvName);
    }

    void claudeEnvironment()
    {
        ResolvedGateway gateway;
        gateway.baseURL = "http://localhost:4000";
        gateway.apiKey = "gw-key";
        gateway.authHeader = "bearer";
        gateway.models = {{"opus", "o"}, {"sonnet", "s"}, {"haiku", "h"}, {"subagent", "sub"}, {"codex", "c"}};
        gateway.headers = {{"X-Team", "core"}};
        gateway.tags = true;
        gateway.disableExperimentalBetas = true;

        // Comparing the whole map also shows that the "codex" model is not exported. Commas
        // separate tags and newlines separate headers, so both become spaces inside values: "My,
        // Project" turns into "My  Project" with two spaces, and "ABC\n7" into "ABC 7".
        QCOMPARE(gateway.claudeCodeEnvironment(false, "My, Project", issue("ABC\n7")),
                 (QMap<QString, QString>{
                     {"ANTHROPIC_BASE_URL", "http://localhost:4000"},
                     {"ANTHROPIC_AUTH_TOKEN", "gw-key"},
                     {"ANTHROPIC_DEFAULT_OPUS_MODEL", "o"},
                     {"ANTHROPIC_DEFAULT_SONNET_MODEL", "s"},
                     {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "h"},
                     {"CLAUDE_CODE_SUBAGENT_MODEL", "sub"},
                     {"ANTHROPIC_CUSTOM_HEADERS", "X-Team: core\nx-litellm-tags: corvane,project:My  Project,issue:ABC 7"},
                     {"CLAUDE_CODE_DISABLE_EXPERIMENTAL_BETAS", "1"},
                 }));

        gateway.authHeader = "x-api-key";
        // Tags are still on here, but a configured header with the same name, whatever its case,
        // replaces the generated one.
        gateway.headers = {{"X-LiteLLM-Tags", "mine"}};
        gateway.disableExperimentalBetas = false;
        // Inside a container localhost means the container itself, so the host is swapped for
        // host.docker.internal and the port is kept.
        const auto docker = gateway.claudeCodeEnvironment(true, "P", issue());
        QCOMPARE(docker.value("ANTHROPIC_BASE_URL"), QStringLiteral("http://host.docker.internal:4000"));
        QCOMPARE(docker.value("ANTHROPIC_API_KEY"), QStringLiteral("gw-key"));
        QVERIFY(!docker.contains("ANTHROPIC_AUTH_TOKEN"));
        QCOMPARE(docker.value("ANTHROPIC_CUSTOM_HEADERS"), QStringLiteral("X-LiteLLM-Tags: mine"));
        QVERIFY(!docker.contains("CLAUDE_CODE_DISABLE_EXPERIMENTAL_BETAS"));

        gateway.headers.clear();
        gateway.tags = false;
        // An empty key sets neither key variable, and with no headers or tags the custom header
        // variable is absent rather than blank. QMap returns its keys sorted, hence the
        // alphabetical list below.
        gateway.apiKey = QString();
        const auto bare = gateway.claudeCodeEnvironment(false, "P", issue());
        QCOMPARE(bare.keys(), QStringList({"ANTHROPIC_BASE_URL", "ANTHROPIC_DEFAULT_HAIKU_MODEL",
                                           "ANTHROPIC_DEFAULT_OPUS_MODEL", "ANTHROPIC_DEFAULT_SONNET_MODEL",
                                           "CLAUDE_CODE_SUBAGENT_MODEL"}));
    }

    void codexArguments()
    {
        ResolvedGateway gateway;
        gateway.baseURL = "http://127.0.0.1:4000";
        gateway.wireAPI = "responses";
        gateway.tags = false;
        // The provider entry names the variable that holds the key instead of carrying a key
        // value. The base URL gains "/v1", and without a "codex" model no model argument is added.
        QCOMPARE(gateway.codexProviderArguments(false, "P", issue()),
                 QStringList({"-c",
                              "model_providers.litellm={ name = \"LiteLLM\", base_url = \"http://127.0.0.1:4000/v1\", "
                              "env_key = \"LITELLM_API_KEY\", wire_api = \"responses\" }",
                              "-c", "model_provider=\"litellm\""}));

        gateway.tags = true;
        gateway.models = {{"codex", "gpt-x"}};
        // The quote in the header name must come out escaped, or it would end the quoted TOML key
        // early.
        gateway.headers = {{"a\"b", "v"}};
        QCOMPARE(gateway.codexProviderArguments(true, "P", issue()),
                 QStringList({"-c",
                              "model_providers.litellm={ name = \"LiteLLM\", base_url = "
                              "\"http://host.docker.internal:4000/v1\", env_key = \"LITELLM_API_KEY\", wire_api = "
                              "\"responses\", http_headers = { \"a\\\"b\" = \"v\", \"x-litellm-tags\" = "
                              "\"corvane,project:P,issue:ABC-7\" } }",
                              "-c", "model_provider=\"litellm\"", "-c", "model=\"gpt-x\""}));
    }

    void modelList()
    {
        test::ScriptedHttpServer server;
        // The entries cover odd shapes: the numeric id becomes "7", while the object without an id
        // and the bare string are skipped. The result is sorted, not in the server's order.
        server.on("GET", "/v1/models",
                  test::ScriptedResponse::jsonText(R"({"data":[{"id":"zeta"},{"id":7},{"name":"no id"},"x",{"id":"alpha"}]})"));
        auto listed = test::finish(fetchGatewayModels(" " + server.baseUrl().toString() + "/ ", QString("k1"), "x-api-key"));
        QVERIFY2(listed.ok(), test::failureText(listed).constData());
        QCOMPARE(listed->ids, QStringList({"7", "alpha", "zeta"}));
        // A local reply can take less than a millisecond, so zero has to pass.
        QVERIFY(listed->elapsedMs >= 0);
        QCOMPARE(server.lastRequest().header("x-api-key"), QByteArray("k1"));
        QVERIFY(!server.lastRequest().hasHeader("Authorization"));

        server.clearRoutes();
        // A successful reply without a "data" array counts as an empty list, not as a failure.
        server.on("GET", "/v1/models", test::ScriptedResponse::jsonText(R"({"object":"list"})"));
        listed = test::finish(fetchGatewayModels(server.baseUrl().toString(), QString("k2"), "bearer"));
        QVERIFY(listed.ok());
        QVERIFY(listed->ids.isEmpty());
        QCOMPARE(server.lastRequest().header("Authorization"), QByteArray("Bearer k2"));

        listed = test::finish(fetchGatewayModels(server.baseUrl().toString(), std::nullopt, "bearer"));
        QVERIFY(!server.lastRequest().hasHeader("Authorization"));

        server.clearRoutes();
        server.on("GET", "/v1/models", test::ScriptedResponse::text("denied", 401));
        listed = test::finish(fetchGatewayModels(server.baseUrl().toString(), std::nullopt, "bearer"));
        QCOMPARE(listed.error().category, TrackerError::Category::trackerStatus);
    }

    // Both addresses are refused as configuration errors, a different category from a bad HTTP
    // status or a request that fails.
    void modelListRefusals()
    {
        auto listed = test::finish(fetchGatewayModels("  ", std::nullopt, "bearer"));
        QCOMPARE(listed.error(), (TrackerError{TrackerError::Category::invalidTrackerConfig, "invalid URL"}));
        // The key never travels in the clear to another machine.
        listed = test::finish(fetchGatewayModels("http://gw.example", QString("secret"), "bearer"));
        QCOMPARE(listed.error().category, TrackerError::Category::invalidTrackerConfig);
    }

    // Uses a manual clock so that the timeout is reached without really waiting. The clock, server
    // and outcome are declared before the task because it works through pointers to them.
    void modelListTimesOut()
    {
        ManualClock clock;
        test::ScriptedHttpServer server;
        server.on("GET", "/v1/models", test::ScriptedResponse::stall());
        std::optional<Result<GatewayModels, TrackerError>> outcome;
        // Parameters, not captures: the frame keeps them after the lambda is gone.
        auto task = [](QString url, ManualClock *clock, std::optional<Result<GatewayModels, TrackerError>> *outcome) -> QCoro::Task<> {
            *outcome = co_await fetchGatewayModels(url, std::nullopt, "bearer", clock);
        }(server.baseUrl().toString(), &clock, &outcome);
        // Waiting for the request to arrive proves the fetch is under way before the clock moves,
        // and the empty outcome shows that it is still pending.
        QVERIFY(server.waitForRequests(1));
        QVERIFY(!outcome);
        clock.advance(10000);
        // The result may need the event loop to run before it arrives, so it is polled for instead
        // of being read straight after the advance.
        QVERIFY(test::waitUntil([&] { return outcome.has_value(); }));
        QCOMPARE(outcome->error().category, TrackerError::Category::trackerRequest);
    }
};

PLINDOR_TEST_MAIN(TestGateway)
#include "tst_gateway.moc"

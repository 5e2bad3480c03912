#include "orchestrator/Preflight.h"
#include "support/TestMain.h"
#include "workflow/ServiceConfig.h"

#include <QTest>

using namespace corvane;

namespace {

const QString hint = QStringLiteral("To run this project's agents directly on this Mac instead, without a sandbox, "
                                    "turn on \u201cAllow agents to run directly on this Mac\u201d in Edit Project.");
const QString rejection = QStringLiteral("credentials_rejected: Anthropic rejected the API key.");
const QString missingCredentials = QStringLiteral(
    "missing_agent_credentials: Docker sandboxes need an Anthropic API key (sk-ant-api03-\u2026) or a `claude "
    "setup-token` token (sk-ant-oat01-\u2026) \u2014 Settings \u2192 Credentials, or ANTHROPIC_API_KEY / "
    "CLAUDE_CODE_OAUTH_TOKEN in Settings \u2192 Environment \u2014 or a model gateway (Settings \u2192 Model "
    "Gateway).");

// A Docker project with a Claude key, a running engine and nothing wrong; each condition
// named in a row breaks one thing.
struct Fixture
{
    ServiceConfig config;
    PreflightInputs inputs;

    Fixture()
    {
        config.docker.enabled = true;
        inputs.environment.projectName = QStringLiteral("Shop");
        inputs.environment.appCredentials.anthropicAPIKey = QStringLiteral("sk-ant-api03-secret");
        inputs.hostRunHint = hint;
        inputs.dockerAvailable = true;
    }

    void apply(const QString &condition)
    {
        if (condition == QLatin1String("onHostForbidden")) {
            config.docker.enabled = false;
            inputs.hostPolicy = HostSandboxPolicy::all(true);
        } else if (condition == QLatin1String("rejected")) {
            inputs.rejectedCredentials = RejectedCredentials{inputs.environment.credentialsFingerprint(), rejection};
        } else if (condition == QLatin1String("gatewayWithoutAddress")) {
            inputs.environment.gatewaySettings.enabledByDefault = true;
        } else if (condition == QLatin1String("gatewayWithoutKey")) {
            inputs.environment.gatewaySettings.enabledByDefault = true;
            inputs.environment.gatewaySettings.baseURL = QStringLiteral("https://llm.example.com:8443/root");
        } else if (condition == QLatin1String("noCredentials")) {
            inputs.environment.appCredentials = {};
        } else if (condition == QLatin1String("codex")) {
            config.runner = RunnerKind::codex;
        } else if (condition == QLatin1String("host")) {
            config.docker.enabled = false;
        } else if (condition == QLatin1String("cloudflare")) {
            config.sandbox.provider = SandboxProvider::cloudflare;
            inputs.cloudflareError = [] { return std::optional(QStringLiteral("bridge URL is not set")); };
        } else if (condition == QLatin1String("linkProblems")) {
            inputs.linkProblems = [] { return QStringList{QStringLiteral("api: no such project"), QStringLiteral("b")}; };
        } else if (condition == QLatin1String("dockerDown")) {
            inputs.dockerAvailable = false;
        } else if (condition == QLatin1String("agentImageMissing")) {
            inputs.missingImage = QStringLiteral("corvane-agent:latest");
        } else if (condition == QLatin1String("browserImageMissing")) {
            config.browser.enabled = true;
            inputs.missingImage = QStringLiteral("corvane-agent-browser:latest");
        } else if (condition == QLatin1String("customImageMissing")) {
            config.docker.image = QStringLiteral("shop/agent:2");
            inputs.missingImage = QStringLiteral("shop/agent:2");
        } else if (condition == QLatin1String("proxyImageMissing")) {
            config.docker.image = QStringLiteral("shop/agent:2");
            inputs.missingProxyImage = QStringLiteral("corvane-agent:latest");
        } else if (condition == QLatin1String("buildFolders")) {
            // Where the app writes the Dockerfiles of its own images, for a build by hand.
            inputs.imageBuildFolders = {{QStringLiteral("corvane-agent:latest"), QStringLiteral("/data/docker/corvane-agent-latest")},
                                        {QStringLiteral("corvane-agent-browser:latest"),
                                         QStringLiteral("/data/docker/corvane-agent-browser-latest")}};
        } else if (condition == QLatin1String("staleImageCheck")) {
            config.docker.image = QStringLiteral("shop/agent:2");
            inputs.missingImage = QStringLiteral("corvane-agent:latest");
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown condition ") + condition));
        }
    }
};

} // namespace

class TestPreflight : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void precedence_data();
    void precedence();
    void changedCredentialsClearTheRejection();
    void logsOnlyChanges();
    void withoutHost();
    void misplacedCredentialHint();
    void lazyChecksAreAskedOnlyWhenReached();
};

void TestPreflight::precedence_data()
{
    QTest::addColumn<QStringList>("conditions");
    QTest::addColumn<std::optional<QString>>("error");
    const std::optional<QString> none;
    const QString policy = QStringLiteral("sandbox_policy: agents must run in a sandbox here: add `docker: { enabled: "
                                          "true }` (or `sandbox: { provider: docker }`). ")
        + hint;
    const QString gatewayUnconfigured = QStringLiteral(
        "gateway_unconfigured: set a base URL in Settings \u2192 Model Gateway or gateway.base_url in WORKFLOW.md.");
    const QString missingKey = QStringLiteral("missing_gateway_key: Docker sandboxes route through llm.example.com "
                                              "but no gateway key is set (Settings \u2192 Model Gateway).");
    const QString links = QStringLiteral("links: api: no such project");
#ifdef Q_OS_MACOS
    const QString dockerDown = QStringLiteral(
        "docker_unavailable: Docker is not running. Start the Docker engine or set docker.enabled: false.");
#else
    const QString dockerDown = QStringLiteral(
        "docker_unavailable: Docker is not running. Start the Docker engine or set docker.enabled: false.");
#endif
    const QString agentImage = QStringLiteral(
        "agent_image_missing: The agent image corvane-agent:latest isn't built yet. Build it on the Sandboxes screen "
        "(Agent Image card), or set docker.image to an image that exists.");

    QTest::newRow("all well") << QStringList{} << none;
    QTest::newRow("policy") << QStringList{"onHostForbidden"} << std::optional(policy);
    QTest::newRow("policy before rejection") << QStringList{"rejected", "onHostForbidden"} << std::optional(policy);
    QTest::newRow("rejection before gateway") << QStringList{"gatewayWithoutAddress", "rejected"}
                                              << std::optional(rejection);
    QTest::newRow("gateway address") << QStringList{"gatewayWithoutAddress"} << std::optional(gatewayUnconfigured);
    QTest::newRow("gateway key names the host") << QStringList{"gatewayWithoutKey", "noCredentials"}
                                                << std::optional(missingKey);
    QTest::newRow("claude without credentials") << QStringList{"noCredentials"} << std::optional(missingCredentials);
    QTest::newRow("codex needs no claude credential") << QStringList{"noCredentials", "codex"} << none;
    QTest::newRow("host needs no credential") << QStringList{"noCredentials", "host"} << none;
    QTest::newRow("credentials before links") << QStringList{"linkProblems", "noCredentials"}
                                              << std::optional(missingCredentials);
    QTest::newRow("first link problem") << QStringList{"dockerDown", "linkProblems"} << std::optional(links);
    QTest::newRow("engine before image") << QStringList{"agentImageMissing", "dockerDown"}
                                         << std::optional(dockerDown);
    QTest::newRow("agent image") << QStringList{"agentImageMissing"} << std::optional(agentImage);
    QTest::newRow("browser image")
        << QStringList{"browserImageMissing"}
        << std::optional(QStringLiteral("agent_image_missing: The browser agent image corvane-agent-browser:latest "
                                        "isn't built yet. Build it on the Sandboxes screen (Agent Image card) \u2014 "
                                        "projects with browser: enabled need it."));
    QTest::newRow("other image")
        << QStringList{"customImageMissing"}
        << std::optional(QStringLiteral("agent_image_missing: The image shop/agent:2 isn't built yet. Build it on the "
                                        "Sandboxes screen (Agent Image card), or set docker.image to an image that "
                                        "exists."));
    QTest::newRow("agent image, built by hand")
        << QStringList{"agentImageMissing", "buildFolders"}
        << std::optional(agentImage + QStringLiteral(" Without the window: docker build -t corvane-agent:latest "
                                                     "/data/docker/corvane-agent-latest (its Dockerfile builds it)."));
    QTest::newRow("browser image, built by hand")
        << QStringList{"browserImageMissing", "buildFolders"}
        << std::optional(QStringLiteral("agent_image_missing: The browser agent image corvane-agent-browser:latest "
                                        "isn't built yet. Build it on the Sandboxes screen (Agent Image card) \u2014 "
                                        "projects with browser: enabled need it. Without the window: docker build -t "
                                        "corvane-agent-browser:latest /data/docker/corvane-agent-browser-latest (its "
                                        "Dockerfile builds it), once corvane-agent:latest exists."));
    QTest::newRow("proxy image, built by hand or tagged")
        << QStringList{"proxyImageMissing", "buildFolders"}
        << std::optional(QStringLiteral("agent_image_missing: The egress proxy's image corvane-agent:latest isn't built "
                                        "yet. Build it on the Sandboxes screen (Agent Image card) \u2014 Docker runs "
                                        "behind the egress proxy need it, whatever docker.image says. Without the "
                                        "window: docker build -t corvane-agent:latest /data/docker/corvane-agent-latest "
                                        "(its Dockerfile builds it), or give an image with node that name: docker tag "
                                        "shop/agent:2 corvane-agent:latest."));
    QTest::newRow("image changed since the check") << QStringList{"staleImageCheck"} << none;
    QTest::newRow("cloudflare bridge")
        << QStringList{"cloudflare", "dockerDown"}
        << std::optional(QStringLiteral("cloudflare_not_configured: bridge URL is not set"));
    QTest::newRow("cloudflare kind word")
        << QStringList{"cloudflare", "noCredentials"}
        << std::optional(QString(missingCredentials).replace(QStringLiteral("Docker sandboxes"),
                                                              QStringLiteral("Cloudflare sandboxes")));
}

void TestPreflight::precedence()
{
    QFETCH(QStringList, conditions);
    QFETCH(std::optional<QString>, error);
    Fixture fixture;
    for (const QString &condition : conditions)
        fixture.apply(condition);
    const PreflightResult result = runPreflight(fixture.config, fixture.inputs);
    QCOMPARE(result.error, error);
    QCOMPARE(result.changed, error.has_value());
    QVERIFY(!result.clearRejectedCredentials);
    if (error) {
        QCOMPARE(result.logs, (QList<LogMessage>{
                                  {LogLevel::Error, QStringLiteral("action=dispatch_preflight outcome=failed reason=") + *error}}));
    } else {
        QVERIFY(result.logs.isEmpty());
    }
}

void TestPreflight::changedCredentialsClearTheRejection()
{
    Fixture fixture;
    fixture.apply(QStringLiteral("rejected"));
    PreflightResult result = runPreflight(fixture.config, fixture.inputs);
    QCOMPARE(result.error, std::optional(rejection));
    fixture.inputs.currentError = result.error;

    // Nothing changed: still rejected, nothing logged.
    result = runPreflight(fixture.config, fixture.inputs);
    QVERIFY(!result.changed && !result.clearRejectedCredentials && result.logs.isEmpty());

    fixture.inputs.environment.appCredentials.anthropicAPIKey = QStringLiteral("sk-ant-api03-new");
    result = runPreflight(fixture.config, fixture.inputs);
    QVERIFY(result.clearRejectedCredentials);
    QVERIFY(result.changed);
    QCOMPARE(result.error, std::optional<QString>());
    QCOMPARE(result.logs,
             (QList<LogMessage>{
                 {LogLevel::Info, QStringLiteral("action=credentials_rejected outcome=cleared reason=credentials_changed")},
                 {LogLevel::Info, QStringLiteral("action=dispatch_preflight outcome=completed")}}));

    // The app's gateway address is part of the credentials too.
    fixture.inputs.environment.appCredentials.anthropicAPIKey = QStringLiteral("sk-ant-api03-secret");
    fixture.inputs.environment.gatewaySettings.baseURL = QStringLiteral("https://llm.example.com");
    QVERIFY(runPreflight(fixture.config, fixture.inputs).clearRejectedCredentials);
}

void TestPreflight::logsOnlyChanges()
{
    Fixture fixture;
    QStringList problems{QStringLiteral("api: no such project")};
    fixture.inputs.linkProblems = [&problems] { return problems; };
    PreflightResult result = runPreflight(fixture.config, fixture.inputs);
    QVERIFY(result.changed);
    fixture.inputs.currentError = result.error;
    QVERIFY(!runPreflight(fixture.config, fixture.inputs).changed);

    problems = {QStringLiteral("web: not a service")};
    result = runPreflight(fixture.config, fixture.inputs);
    QVERIFY(result.changed);
    QCOMPARE(result.error, std::optional(QStringLiteral("links: web: not a service")));
}

void TestPreflight::withoutHost()
{
    // Policy, gateway configuration and the engine check need the host; the rest still runs.
    Fixture fixture;
    for (const char *condition : {"onHostForbidden", "gatewayWithoutAddress"})
        fixture.apply(QLatin1String(condition));
    fixture.inputs.environment.hostPresent = false;
    QCOMPARE(runPreflight(fixture.config, fixture.inputs).error, std::optional<QString>());

    Fixture docker;
    docker.apply(QStringLiteral("dockerDown"));
    docker.apply(QStringLiteral("codex"));
    docker.inputs.environment.hostPresent = false;
    QCOMPARE(runPreflight(docker.config, docker.inputs).error, std::optional<QString>());

    // Without the host there are no credentials either, so a Claude run in Docker has none.
    Fixture claude;
    claude.inputs.environment.hostPresent = false;
    claude.inputs.misplacedCredentialVariables = {QStringLiteral("CLAUDE_KEY")};
    QCOMPARE(runPreflight(claude.config, claude.inputs).error, std::optional(missingCredentials));
}

void TestPreflight::misplacedCredentialHint()
{
    Fixture fixture;
    fixture.apply(QStringLiteral("noCredentials"));
    fixture.inputs.misplacedCredentialVariables = {QStringLiteral("CLAUDE_KEY"), QStringLiteral("MY_ANTHROPIC")};
    QCOMPARE(runPreflight(fixture.config, fixture.inputs).error,
             std::optional(missingCredentials
                           + QStringLiteral(" Found CLAUDE_KEY, MY_ANTHROPIC in Environment, but its value isn't a "
                                            "Claude key \u2014 rename it to CLAUDE_CODE_OAUTH_TOKEN or "
                                            "ANTHROPIC_API_KEY, or check the value.")));
}

void TestPreflight::lazyChecksAreAskedOnlyWhenReached()
{
    Fixture fixture;
    fixture.apply(QStringLiteral("noCredentials"));
    int linkCalls = 0;
    int bridgeCalls = 0;
    fixture.inputs.linkProblems = [&linkCalls] {
        ++linkCalls;
        return QStringList();
    };
    fixture.inputs.cloudflareError = [&bridgeCalls] {
        ++bridgeCalls;
        return std::optional<QString>();
    };
    runPreflight(fixture.config, fixture.inputs);
    QCOMPARE(linkCalls, 0);
    fixture.apply(QStringLiteral("codex"));
    runPreflight(fixture.config, fixture.inputs);
    QCOMPARE(linkCalls, 1);
    QCOMPARE(bridgeCalls, 0); // a Docker project never builds the Cloudflare target
}

PLINDOR_TEST_MAIN(TestPreflight)
#include "tst_preflight.moc"

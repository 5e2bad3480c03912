/*
 * Builds ProjectEnvironment values by hand and checks what each query derives from them: agent
 * credentials, the variables behind config references, the hook environment, the list of secret
 * values, the credentials fingerprint, and the gateway and Cloudflare data. The sources are
 * process variables, the app's global variables, the project's stored variables and the app's own
 * credentials; which source wins differs from query to query, and that is what the tests pin down.
 * Slots share no state: each builds its own values, and process variables are set through a local
 * TestEnvironment.
 */
#include "agent/ResolvedGateway.h"
#include "orchestrator/ProjectEnvironment.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "workflow/EnvironmentLayers.h"
#include "workflow/ServiceConfig.h"

#include <QTest>

using namespace corvane;

namespace {

// Gives each source its own recognisable value, so that a failed comparison shows which layer the
// wrong value came from. Project variables and the host's gateway key stay unset here; tests that
// need them add them to their own copy.
ProjectEnvironment shop()
{
    ProjectEnvironment env;
    env.projectName = QStringLiteral("Shop");
    env.globalVariables = {{QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("global-anthropic-key")},
                           {QStringLiteral("LITELLM_API_KEY"), QStringLiteral("global-gateway-key")},
                           {QStringLiteral("DB_PASSWORD"), QStringLiteral("database-password")},
                           {QStringLiteral("EDITOR"), QStringLiteral("vim-with-plugins")}};
    // The app's credentials overlap with the global ANTHROPIC_API_KEY on purpose: the tests can
    // then tell whether a credential came from the app or from a variable.
    env.appCredentials.claudeOAuthToken = QStringLiteral("app-oauth-token");
    env.appCredentials.openAIAPIKey = QStringLiteral("app-openai-key");
    env.gatewaySettings.baseURL = QStringLiteral("https://llm.example.com:8443/root");
    return env;
}

} // namespace

class TestProjectEnvironment : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void projectCredentialsComeAsAPair();
    void configEnvironmentLayers();
    void hookEnvironmentDropsHostSecrets();
    void secretValues();
    void testLoginSecrets();
    void fingerprintFollowsCredentialsOnly();
    void serverProjectAndGoneHost();
    void gatewayAndCloudflare();
};

// The Anthropic key and the Claude OAuth token are taken together from one source. Once the
// project sets either of them, the app's half must not be mixed in; the OpenAI key is chosen
// separately and still comes from the app.
void TestProjectEnvironment::projectCredentialsComeAsAPair()
{
    ProjectEnvironment env = shop();
    QCOMPARE(env.agentCredentials().claudeOAuthToken, std::optional(QStringLiteral("app-oauth-token")));

    env.storedProjectVariables = {{QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("project-anthropic-key")}};
    // The layered variables keep the global value; the credentials take the project's pair.
    QCOMPARE(env.layeredVariables().value(QStringLiteral("ANTHROPIC_API_KEY")), QStringLiteral("global-anthropic-key"));
    // The project sets only the key, so the token half is expected to be absent, not to fall back
    // to app-oauth-token.
    const AgentCredentials credentials = env.agentCredentials();
    QCOMPARE(credentials.anthropicAPIKey, std::optional(QStringLiteral("project-anthropic-key")));
    QCOMPARE(credentials.claudeOAuthToken, std::optional<QString>());
    QCOMPARE(credentials.openAIAPIKey, std::optional(QStringLiteral("app-openai-key")));
}

void TestProjectEnvironment::configEnvironmentLayers()
{
    // EDITOR gets a value in all three layers: nano in the process, vim-with-plugins globally and
    // emacs in the project. The comparison below then shows which layer wins, while the PLINDOR
    // variable shows that a name set only in the process still gets through.
    test::TestEnvironment process;
    process.setVariable("PLINDOR_TEST_ONLY_PROCESS", QStringLiteral("from-process"));
    process.setVariable("EDITOR", QStringLiteral("nano"));
    ProjectEnvironment env = shop();
    // Three cases in one map: an ordinary override, a model credential that has to be held back,
    // and an empty gateway key that must not hide the global one.
    env.storedProjectVariables = {{QStringLiteral("EDITOR"), QStringLiteral("emacs")},
                                  {QStringLiteral("OPENAI_API_KEY"), QStringLiteral("project-openai")},
                                  {QStringLiteral("LITELLM_API_KEY"), QString()}};

    Environment config = env.configEnvironment();
    QCOMPARE(config.value(QStringLiteral("PLINDOR_TEST_ONLY_PROCESS")), QStringLiteral("from-process"));
    QCOMPARE(config.value(QStringLiteral("EDITOR")), QStringLiteral("emacs")); // project over global over process
    // A project never feeds its own model credentials to "$NAME" references.
    QVERIFY(config.value(QStringLiteral("OPENAI_API_KEY")) != QStringLiteral("project-openai"));
    // An empty project gateway key leaves the global one; a set one replaces it.
    QCOMPARE(config.value(QStringLiteral("LITELLM_API_KEY")), QStringLiteral("global-gateway-key"));
    // The earlier result is a value of its own, so configEnvironment() has to be called again to
    // see the changed project key.
    env.storedProjectVariables.insert(QStringLiteral("LITELLM_API_KEY"), QStringLiteral("project-gateway-key"));
    config = env.configEnvironment();
    QCOMPARE(config.value(QStringLiteral("LITELLM_API_KEY")), QStringLiteral("project-gateway-key"));
}

// Host secrets are planted in the process, global and project layers, and have to be gone from the
// hook environment whichever layer they came from. DB_PASSWORD looks like a secret too, but it is
// the user's own variable and stays.
void TestProjectEnvironment::hookEnvironmentDropsHostSecrets()
{
    test::TestEnvironment process;
    process.setVariable("CORVANE_GITHUB_TOKEN", QStringLiteral("process-github-token"));
    process.setVariable("GIT_AUTHOR_NAME", QStringLiteral("Process Person"));
    ProjectEnvironment env = shop();
    env.globalVariables.insert(QStringLiteral("CORVANE_CLOUDFLARE_TOKEN"), QStringLiteral("cloudflare-token-123"));
    env.globalVariables.insert(QStringLiteral("CLICKUP_TOKEN"), QStringLiteral("clickup-token-123"));
    env.storedProjectVariables = {{QStringLiteral("CORVANE_GITLAB_TOKEN"), QStringLiteral("gitlab-token-123")},
                                  {QStringLiteral("GIT_COMMITTER_NAME"), QStringLiteral("Project Person")}};
    // CLICKUP_TOKEN lacks the CORVANE_ prefix of the other host tokens; this list names it as a
    // tracker secret.
    env.trackerSecretNames = {QStringLiteral("CLICKUP_TOKEN")};
    // Two of these three names are already taken, the author name by the process and the committer
    // name by the project. Only the email may come from this map.
    env.gitIdentity = {{QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("Host Person")},
                       {QStringLiteral("GIT_COMMITTER_NAME"), QStringLiteral("Host Person")},
                       {QStringLiteral("GIT_AUTHOR_EMAIL"), QStringLiteral("host@example.com")}};

    const QMap<QString, QString> hooks = env.hookEnvironment(LoginEnvironment::knownNow());
    // The name doubles as the failure message, so a failing run says which token got through.
    for (const char *name : {"CORVANE_GITHUB_TOKEN", "CORVANE_GITLAB_TOKEN", "CORVANE_CLOUDFLARE_TOKEN", "CLICKUP_TOKEN"})
        QVERIFY2(!hooks.contains(QLatin1String(name)), name);
    QCOMPARE(hooks.value(QStringLiteral("DB_PASSWORD")), QStringLiteral("database-password"));
    // Nothing in this test sets PATH, so its presence shows that dropping secrets leaves the
    // surrounding environment in place.
    QVERIFY(hooks.contains(QStringLiteral("PATH")));
    // The git identity fills only names nobody else set.
    QCOMPARE(hooks.value(QStringLiteral("GIT_AUTHOR_NAME")), QStringLiteral("Process Person"));
    QCOMPARE(hooks.value(QStringLiteral("GIT_COMMITTER_NAME")), QStringLiteral("Project Person"));
    QCOMPARE(hooks.value(QStringLiteral("GIT_AUTHOR_EMAIL")), QStringLiteral("host@example.com"));
}

// Secrets are found in two ways: from the credential and gateway fields, and from variables whose
// names look secret. The name test ignores case, as access_token shows, and is broad enough that
// MYPATH counts because it contains PAT, although its value is just a path. EDITOR matches nothing
// and stays out.
void TestProjectEnvironment::secretValues()
{
    ProjectEnvironment env = shop();
    // Three gateway keys exist at once: this one, the project's and the global LITELLM_API_KEY.
    // All three are expected in the list, not just the one a run would use.
    env.hostGatewayKey = QStringLiteral("stored-gateway-key");
    env.globalVariables.insert(QStringLiteral("access_token"), QStringLiteral("lower-case-token"));
    env.globalVariables.insert(QStringLiteral("MYPATH"), QStringLiteral("/opt/marked-by-pat"));
    // The project's OAuth token replaces the app's pair, which takes app-oauth-token off the list.
    // The global Anthropic key remains listed, since it is still the value of a global variable.
    env.storedProjectVariables = {{QStringLiteral("CLAUDE_CODE_OAUTH_TOKEN"), QStringLiteral("project-oauth")},
                                  {QStringLiteral("CORVANE_GATEWAY_API_KEY"), QStringLiteral("project-gateway")}};

    const QStringList values = env.secretValues();
    for (const char *value : {"project-oauth", "app-openai-key", "project-gateway", "stored-gateway-key",
                              "global-anthropic-key", "global-gateway-key", "database-password",
                              "lower-case-token", "/opt/marked-by-pat"}) {
        QVERIFY2(values.contains(QLatin1String(value)), value);
    }
    QVERIFY(!values.contains(QStringLiteral("vim-with-plugins")));
    QVERIFY(!values.contains(QStringLiteral("app-oauth-token"))); // the project's pair replaced it
}

// Starts from an empty environment instead of shop(), so the whole list can be compared. The order
// is that of the logins, with the password before the TOTP secret inside each.
void TestProjectEnvironment::testLoginSecrets()
{
    ProjectEnvironment env;
    TestLogin full;
    full.password = QStringLiteral("login-password-1");
    full.totpSecret = QStringLiteral("JBFHX9CSUMMI2IFV");
    TestLogin passwordOnly;
    passwordOnly.password = QStringLiteral("login-password-2");
    TestLogin empty;
    // Set but empty, whereas passwordOnly leaves this field untouched. Neither case may add an
    // entry to the list.
    empty.totpSecret = QString();
    env.testLogins = {full, passwordOnly, empty};
    QCOMPARE(env.secretValues(), (QStringList{QStringLiteral("login-password-1"), QStringLiteral("JBFHX9CSUMMI2IFV"),
                                               QStringLiteral("login-password-2")}));
}

void TestProjectEnvironment::fingerprintFollowsCredentialsOnly()
{
    const ProjectEnvironment base = shop();
    const qint64 fingerprint = base.credentialsFingerprint();
    // A second value built from scratch must give the same number, so the fingerprint depends on
    // the contents and not on the object.
    QCOMPARE(shop().credentialsFingerprint(), fingerprint);

    ProjectEnvironment unrelated = shop();
    unrelated.globalVariables.insert(QStringLiteral("EDITOR"), QStringLiteral("code"));
    QCOMPARE(unrelated.credentialsFingerprint(), fingerprint);

    ProjectEnvironment url = shop();
    // The gateway's address counts along with the credentials, so moving to another gateway
    // changes the fingerprint even with the same keys.
    url.gatewaySettings.baseURL = QStringLiteral("https://other.example.com");
    QVERIFY(url.credentialsFingerprint() != fingerprint);

    ProjectEnvironment key = shop();
    key.storedProjectVariables = {{QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("new-key")}};
    QVERIFY(key.credentialsFingerprint() != fingerprint);

    // An empty credential is not the same as none.
    ProjectEnvironment blank = shop();
    blank.hostGatewayKey = QString();
    QVERIFY(blank.credentialsFingerprint() != fingerprint);
}

// Two situations in which local values must not be handed out: a project marked remote, and one
// whose host is gone. Both start with variables that would otherwise show up, so the empty results
// mean something.
void TestProjectEnvironment::serverProjectAndGoneHost()
{
    ServiceConfig config;
    // The gateway is declared, so a missing result below comes from the project's situation and
    // not from the config; the same config does yield a gateway in gatewayAndCloudflare().
    config.gateway.declared = true;
    ProjectEnvironment remote = shop();
    remote.remote = true;
    remote.storedProjectVariables = {{QStringLiteral("EDITOR"), QStringLiteral("emacs")}};
    QVERIFY(remote.configEnvironment().isEmpty());
    QVERIFY(remote.projectVariables().isEmpty());
    QVERIFY(!remote.resolvedGateway(config));

    ProjectEnvironment gone = shop();
    gone.hostPresent = false;
    gone.storedProjectVariables = {{QStringLiteral("EDITOR"), QStringLiteral("emacs")}};
    QVERIFY(gone.layeredVariables().isEmpty());
    QCOMPARE(gone.agentCredentials(), AgentCredentials());
    QVERIFY(!gone.resolvedGateway(config));
    // Only the global variable has to be missing here; the test makes no demand that the hook
    // environment be empty.
    QVERIFY(!gone.hookEnvironment(LoginEnvironment::knownNow()).contains(QStringLiteral("DB_PASSWORD")));
}

void TestProjectEnvironment::gatewayAndCloudflare()
{
    ServiceConfig config;
    config.gateway.declared = true;
    ProjectEnvironment env = shop();
    env.hostGatewayKey = QStringLiteral("stored-gateway-key");
    const auto gateway = env.resolvedGateway(config);
    // Has to come before the dereference below: on failure QVERIFY returns from the test, so an
    // empty result is never read.
    QVERIFY(gateway);
    // A global LITELLM_API_KEY is no gateway key of its own; the project's variable is.
    QCOMPARE(gateway->apiKey, std::optional(QStringLiteral("stored-gateway-key")));
    // The blanks around the key are deliberate: the expected value has them trimmed. The project's
    // key also beats the stored host key.
    env.storedProjectVariables.insert(QStringLiteral("LITELLM_API_KEY"), QStringLiteral(" project-gateway-key "));
    QCOMPARE(env.resolvedGateway(config)->apiKey, std::optional(QStringLiteral("project-gateway-key")));

    // A name that has to be rewritten gets a hyphen and 16 more characters: "My Shop" becomes
    // "my_shop-" plus 16, 24 in all. The name "shop" needs no rewriting and is used unchanged,
    // without a suffix.
    env.projectName = QStringLiteral("My Shop");
    QVERIFY(env.cloudflareProjectKey().startsWith(QStringLiteral("my_shop-")));
    QCOMPARE(env.cloudflareProjectKey().size(), QStringLiteral("my_shop-").size() + 16);
    env.projectName = QStringLiteral("shop");
    QCOMPARE(env.cloudflareProjectKey(), QStringLiteral("shop"));

    // The token is built up layer by layer: none at first, then the global variable, then the
    // project's variable on top of it.
    QVERIFY(!env.cloudflareToken());
    env.globalVariables.insert(QStringLiteral("CORVANE_CLOUDFLARE_TOKEN"), QStringLiteral("app-token"));
    QCOMPARE(env.cloudflareToken(), std::optional(QStringLiteral("app-token")));
    env.storedProjectVariables.insert(QStringLiteral("CORVANE_CLOUDFLARE_TOKEN"), QStringLiteral("project-token"));
    QCOMPARE(env.cloudflareToken(), std::optional(QStringLiteral("project-token")));
}

// The moc output is included below because the Q_OBJECT class is declared in this source file and
// not in a header.
PLINDOR_TEST_MAIN(TestProjectEnvironment)
#include "tst_projectenvironment.moc"

#include "remote/RemoteError.h"
#include "support/TestMain.h"
#include "ui/servers/ServerViewLogic.h"
#include "ui/settings/SettingsLogic.h"

#include <QTest>

using namespace corvane;
using namespace corvane::ServerViewLogic;

class ServerViewLogicTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void generalTab_data();
    void generalTab();
    void tlsForPublicCertificate();
    void certificateTexts_data();
    void certificateTexts();
    void signInFailures();
    void writeOnlyPrompts();
    void sourceRow();
    void credentialsChange();
    void environmentChange();
    void gatewayAndSandboxChanges();
    void plainHTTPGateway_data();
    void plainHTTPGateway();
};

void ServerViewLogicTest::generalTab_data()
{
    QTest::addColumn<QByteArray>("info"); // empty: no description yet
    QTest::addColumn<QString>("tls");
    QTest::addColumn<QString>("tools");
    QTest::addColumn<QString>("accounts");
    QTest::addColumn<QString>("totp");
    QTest::addColumn<QString>("sessions");
    QTest::addColumn<QString>("projects");
    QTest::addColumn<QString>("docker");
    QTest::newRow("no description yet") << QByteArray() << "TLS 1.3, certificate pinned" << "—" << "0" << "No"
                                        << "End after 0 min idle, 0 h at most" << "2" << "Checking…";
    QTest::newRow("full") << QByteArray(R"({"tls":true,"tools_listen":"172.17.0.1:7879","users":3,"require_totp_for_admins":true,
                                           "session":{"idle_minutes":30,"absolute_hours":12},"projects":5,"docker":false})")
                          << "TLS 1.3, certificate pinned" << "172.17.0.1:7879" << "3" << "Yes"
                          << "End after 30 min idle, 12 h at most" << "5" << "Not running";
    QTest::newRow("coerced texts") << QByteArray(R"({"tls":"off","projects":"3","docker":"yes","users":"x"})")
                                   << "Off (loopback behind a proxy)" << "—" << "0" << "No"
                                   << "End after 0 min idle, 0 h at most" << "3" << "Running";
    QTest::newRow("tls false, docker unreadable") << QByteArray(R"({"tls":false,"docker":"maybe"})")
                                                  << "Off (loopback behind a proxy)" << "—" << "0" << "No"
                                                  << "End after 0 min idle, 0 h at most" << "2" << "Checking…";
}

void ServerViewLogicTest::generalTab()
{
    QFETCH(QByteArray, info);
    std::optional<JSONValue> description;
    if (!info.isEmpty())
        description = JSONValue::parse(info).value();
    RemoteServer server;
    server.url = "https://box.example.com";
    QTEST(tlsText(server, description), "tls");
    QTEST(toolsAddress(description), "tools");
    QTEST(accountsText(description), "accounts");
    QTEST(totpRequiredText(description), "totp");
    QTEST(sessionsText(description), "sessions");
    QTEST(projectsText(description, 2), "projects");
    QTEST(dockerText(description), "docker");
}

void ServerViewLogicTest::tlsForPublicCertificate()
{
    RemoteServer server;
    server.trust = RemoteServer::Trust::publicCertificate;
    server.url = "https://corvane.example.com:8443/";
    QCOMPARE(tlsText(server, std::nullopt), "Public certificate for corvane.example.com");
    server.url = "not a url";
    QCOMPARE(tlsText(server, std::nullopt), "Public certificate for not a url");
    QCOMPARE(signedInAs("ana", std::nullopt), "ana (—)");
    QCOMPARE(signedInAs("ana", QString("admin")), "ana (admin)");
}

// The fingerprint row and the pinning caption only where a certificate is checked.
void ServerViewLogicTest::certificateTexts_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<bool>("fingerprint");
    QTest::addColumn<QString>("caption"); // its beginning; empty: none
    QTest::newRow("pinned https") << "https://10.0.0.5:9443" << true << true << "Plindor accepts only this certificate";
    QTest::newRow("pinned plain http on loopback") << "http://127.0.0.1:8080" << true << false << "";
    QTest::newRow("upper-case scheme") << "HTTP://localhost:8080" << true << false << "";
    QTest::newRow("public") << "https://corvane.example.com" << false << false << "Linux checks the certificate";
}

void ServerViewLogicTest::certificateTexts()
{
    QFETCH(QString, url);
    QFETCH(bool, pinned);
    QFETCH(QString, caption);
    RemoteServer server;
    server.url = url;
    server.trust = pinned ? RemoteServer::Trust::pinned : RemoteServer::Trust::publicCertificate;
    QTEST(showsFingerprint(server), "fingerprint");
    const std::optional<QString> shown = trustCaption(server);
    QCOMPARE(shown.has_value(), !caption.isEmpty());
    QVERIFY(!shown || shown->startsWith(caption));
}

void ServerViewLogicTest::signInFailures()
{
    const RemoteError totp = RemoteError::http(401, "totp_required", "enter the code from your authenticator");
    const RemoteError refused = RemoteError::http(401, "bad_credentials", "wrong password");
    // First request for a code: the panel's own words, the code field appears and keeps its text.
    SignInFailure first = signInFailure(totp, false);
    QCOMPARE(first.error, "Now enter the code from your authenticator.");
    QVERIFY(!first.clearCode);
    QVERIFY(first.prompt);
    QVERIFY(needsCodeAfter(totp, false));
    // Asked again after a code was sent: the server's message.
    QCOMPARE(signInFailure(totp, true).error, "enter the code from your authenticator");
    // Any other refusal empties the code but keeps asking for one once asked.
    QCOMPARE(signInFailure(refused, true).error, "wrong password");
    QVERIFY(!signInFailure(refused, true).prompt && !signInFailure(totp, true).prompt);
    QVERIFY(signInFailure(refused, true).clearCode);
    QVERIFY(needsCodeAfter(refused, true));
    QVERIFY(!needsCodeAfter(refused, false));
    QCOMPARE(signInFailure(RemoteError::badResponse(), false).error, "The server's answer couldn't be read.");
}

void ServerViewLogicTest::writeOnlyPrompts()
{
    const RemoteServerSettings::Variable app{"X", "corvane"};
    const RemoteServerSettings::Variable file{"X", "file"};
    const RemoteServerSettings::Variable other{"X", "vault"};
    QCOMPARE(writeOnlyPrompt(app, true), "will be removed");
    QCOMPARE(writeOnlyPrompt(app, false), "set on the server — type to replace");
    QCOMPARE(writeOnlyPrompt(file, false), "set in secrets.env — type to override");
    QCOMPARE(writeOnlyPrompt(other, false), "not set");
    QCOMPARE(writeOnlyPrompt(std::nullopt, false), "not set");
    QVERIFY(writeOnlyOffersRemove(app));
    QVERIFY(!writeOnlyOffersRemove(file));
    QVERIFY(!writeOnlyOffersRemove(std::nullopt));
    QCOMPARE(environmentValuePrompt(QString("corvane")), "set — type to replace");
    QCOMPARE(environmentValuePrompt(QString("file")), "from secrets.env — type to override");
    QCOMPARE(environmentValuePrompt(QString("vault")), "value");
    QCOMPARE(environmentValuePrompt(std::nullopt), "value");
}

void ServerViewLogicTest::sourceRow()
{
    RemoteServerSettings settings;
    const QString fromFile = "From corvaned.yaml on the server. Saving here overrides it without editing the file.";
    QCOMPARE(sourceText("limits", settings).text, fromFile);
    QVERIFY(!sourceText("limits", settings).offersReset);
    settings.sources = {{"limits", "file"}, {"gateway", "corvane"}};
    QCOMPARE(sourceText("limits", settings).text, fromFile);
    QCOMPARE(sourceText("gateway", settings).text, "Changed from Plindor; corvaned.yaml's values are kept underneath.");
    QVERIFY(sourceText("gateway", settings).offersReset);
    const RemoteSettingsChange reset = resetChange("gateway");
    QCOMPARE(reset.reset, QStringList{"gateway"});
    QVERIFY(!reset.gateway && !reset.set && !reset.remove && !reset.totp);
}

void ServerViewLogicTest::credentialsChange()
{
    // Blank and whitespace-only values neither enable saving nor travel; a typed value wins
    // over a removal mark; a pasted trailing newline is trimmed.
    QVERIFY(!credentialsCanSave({{"OPENAI_API_KEY", "  \n"}, {"ANTHROPIC_API_KEY", ""}}, {}));
    QVERIFY(credentialsCanSave({}, {"OPENAI_API_KEY"}));
    const RemoteSettingsChange change = ServerViewLogic::credentialsChange(
        {{"ANTHROPIC_API_KEY", "sk-ant-1\n"}, {"OPENAI_API_KEY", " "}}, {"ANTHROPIC_API_KEY", "CLAUDE_CODE_OAUTH_TOKEN"});
    QCOMPARE(*change.set, (std::map<QString, QString>{{"ANTHROPIC_API_KEY", "sk-ant-1"}}));
    QCOMPARE(*change.remove, QStringList{"CLAUDE_CODE_OAUTH_TOKEN"});
    QVERIFY(!change.gateway && !change.limits && !change.sandbox && !change.reset);

    RemoteServerSettings settings;
    settings.variables = {{"ANTHROPIC_API_KEY", "corvane"}, {"CLAUDE_CODE_OAUTH_TOKEN", "file"}};
    QVERIFY(hasClaudeCredential(settings, {"ANTHROPIC_API_KEY"}));
    QVERIFY(!hasClaudeCredential(settings, {"ANTHROPIC_API_KEY", "CLAUDE_CODE_OAUTH_TOKEN"}));
    QVERIFY(!hasClaudeCredential(std::nullopt, {}));
}

void ServerViewLogicTest::environmentChange()
{
    RemoteServerSettings settings;
    settings.variables = {{"OPENAI_API_KEY", "corvane"}, {"DEPLOY", "corvane"}, {"TOKEN", "file"}};
    QList<EnvironmentRow> rows = environmentRows(settings);
    QCOMPARE(rows.size(), 2); // the credential has its own field
    QCOMPARE(rows.at(0).name, "DEPLOY");
    QVERIFY(rows.at(0).value.isEmpty());
    QVERIFY(rows.at(0).id != rows.at(1).id);

    // A removed name typed again is set, not removed; the later of two rows wins.
    EnvironmentRow again;
    again.name = " DEPLOY ";
    again.value = "new";
    EnvironmentRow first, second;
    first.name = second.name = "REGION";
    first.value = "eu";
    second.value = "us ";
    EnvironmentSave save = ServerViewLogic::environmentChange({again, first, second, rows.at(1)}, {"DEPLOY", "GONE"});
    QVERIFY(save.change);
    QCOMPARE(*save.change->set, (std::map<QString, QString>{{"DEPLOY", "new"}, {"REGION", "us"}}));
    QCOMPARE(*save.change->remove, QStringList{"GONE"});

    // A value of spaces is sent for the model to refuse with the variable's name.
    EnvironmentRow spaces;
    spaces.name = "BLANK";
    spaces.value = "   ";
    QVERIFY(environmentCanSave({spaces}, {}));
    save = ServerViewLogic::environmentChange({spaces}, {});
    QCOMPARE(save.change->problems().value(0), "BLANK: the value must be one line, up to 16 KB.");

    EnvironmentRow credential;
    credential.name = "CORVANE_GATEWAY_API_KEY ";
    credential.value = "k";
    save = ServerViewLogic::environmentChange({credential}, {});
    QVERIFY(!save.change);
    QCOMPARE(save.error, "CORVANE_GATEWAY_API_KEY has its own field in Credentials, Model Gateway or Sandbox.");
    QVERIFY(!environmentCanSave({rows.at(0)}, {}));
}

void ServerViewLogicTest::gatewayAndSandboxChanges()
{
    GatewaySettings saved, draft;
    QVERIFY(!gatewayCanSave(true, draft, saved, "   "));
    QVERIFY(gatewayCanSave(true, draft, saved, "k"));
    QVERIFY(!gatewayCanSave(false, draft, saved, "k"));
    RemoteSettingsChange onlyKey = gatewayChange(draft, saved, " key\n");
    QVERIFY(!onlyKey.gateway);
    QCOMPARE(*onlyKey.set, (std::map<QString, QString>{{"CORVANE_GATEWAY_API_KEY", "key"}}));
    draft.baseURL = "https://gw";
    RemoteSettingsChange onlyDraft = gatewayChange(draft, saved, "");
    QVERIFY(onlyDraft.gateway && !onlyDraft.set);
    QCOMPARE(gatewayTestMessage(12, 1), "The server connected in 12 ms · 1 model");
    QCOMPARE(gatewayTestMessage(12, 0), "The server connected in 12 ms · 0 models");

    SandboxDefaults box;
    QVERIFY(!sandboxCanSave(true, box, box, "  "));
    RemoteSettingsChange token = sandboxChange(box, box, "tok ");
    QVERIFY(!token.sandbox);
    QCOMPARE(*token.set, (std::map<QString, QString>{{"CORVANE_CLOUDFLARE_TOKEN", "tok"}}));
    SandboxDefaults edited = box;
    edited.allow << "example.org";
    QVERIFY(sandboxChange(edited, box, "").sandbox && !sandboxChange(edited, box, "").set);
    QVERIFY(!sandboxCanTest(box, true)); // no bridge URL
    edited.cloudflareBridgeURL = "https://bridge";
    QVERIFY(!sandboxCanTest(edited, false));
    QVERIFY(sandboxCanTest(edited, true));
}

void ServerViewLogicTest::plainHTTPGateway_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("warns");
    QTest::newRow("https") << "https://gw.example.com" << false;
    QTest::newRow("http to another machine") << "http://gw.example.com:4000" << true;
    QTest::newRow("HTTP upper case") << "HTTP://10.0.0.5:4000" << true;
    QTest::newRow("localhost") << "http://localhost:4000" << false;
    QTest::newRow("loopback range") << "http://127.0.0.2:4000" << false;
    QTest::newRow("ipv6 loopback") << "http://[::1]:4000" << false;
    QTest::newRow("blank") << "" << false;
}

void ServerViewLogicTest::plainHTTPGateway()
{
    QFETCH(QString, url);
    QTEST(SettingsLogic::sendsKeyInTheClear(url), "warns");
}

PLINDOR_TEST_MAIN(ServerViewLogicTest)
#include "tst_serverviewlogic.moc"

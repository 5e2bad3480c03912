#pragma once

#include "remote/RemoteTestSupport.h"
#include "remote/RemoteTokenVault.h"
#include "store/MemoryKeychain.h"
#include "store/SecretsVault.h"
#include "support/FakeServerDaemon.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

namespace corvane::test {

// Settings as a server of the tests holds them: limits and a gateway from its file, one
// credential and two variables.
inline RemoteServerSettings serverSettings(bool canEdit = true)
{
    RemoteServerSettings s;
    s.gateway.baseURL = QStringLiteral("https://gateway.example.com");
    s.limits.maxConcurrentAgents = 4;
    s.limits.dailyBudgetUSD = 25.0;
    s.sandbox.cloudflareBridgeURL = QStringLiteral("https://bridge.example.com");
    s.sources = {{QStringLiteral("gateway"), QStringLiteral("file")}, {QStringLiteral("limits"), QStringLiteral("corvane")}};
    s.variables = {{QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("corvane")},
                   {QStringLiteral("CLICKUP_API_TOKEN"), QStringLiteral("file")},
                   {QStringLiteral("DEPLOY_HOOK"), QStringLiteral("corvane")}};
    s.canEdit = canEdit;
    return s;
}

inline ScriptedResponse settingsAnswer(const RemoteServerSettings &s)
{
    return ScriptedResponse::jsonText(s.toJson().jsonData());
}

// A fake daemon and what a connection to it needs; with `tls`, the daemon speaks TLS with a
// self-signed certificate that the connection pins.
struct DaemonFixture
{
    explicit DaemonFixture(bool tls = false)
        : certificate(tls ? TestCertificate::selfSigned(certificateFolder.path()) : std::nullopt), daemon(certificate)
    {
    }
    QTemporaryDir certificateFolder;
    std::optional<TestCertificate> certificate;
    FakeServerDaemon daemon;
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    SecretsVault secrets{keychain};
    RemoteTokenVault vault{secrets};
    ManualClock clock;
    MirrorHost host;
    std::unique_ptr<RemoteConnection> connection;
};

// One signed-in connection to a fake daemon that serves settings; a PUT answers `afterSave`.
struct SettingsFixture : DaemonFixture
{
    RemoteServerSettings afterSave = serverSettings();

    explicit SettingsFixture(const QString &role = QStringLiteral("admin"), const RemoteServerSettings &settings = serverSettings(),
                             bool tls = false)
        : DaemonFixture(tls)
    {
        FakeServerDaemon::Account account;
        account.role = role;
        daemon.installDaemon(account);
        daemon.setProjects({{QStringLiteral("web"), QString()}});
        RemoteServer server;
        server.name = QStringLiteral("box");
        server.url = daemon.url();
        server.username = QStringLiteral("ana");
        server.fingerprint = certificate ? certificate->fingerprint() : QString();
        connection = std::make_unique<RemoteConnection>(server, &host, vault, clock);
        runTask(connection->launched());
        if (!settle(connection->signIn(QStringLiteral("secret"))).ok())
            connection.reset();
        serve(settings);
        daemon.on("PUT", "/api/v1/server/settings", [this](const RecordedRequest &request) {
            const QJsonObject body = QJsonDocument::fromJson(request.body).object();
            if (body.value(QStringLiteral("totp")).toString() != QLatin1String("123456"))
                return ScriptedResponse::jsonText(R"({"error":{"code":"totp_invalid","message":"that code is not valid"}})", 401);
            return settingsAnswer(afterSave);
        });
    }
    void serve(const RemoteServerSettings &settings) { daemon.on("GET", "/api/v1/server/settings", settingsAnswer(settings)); }
    QList<RecordedRequest> puts() const { return daemon.requests("PUT", "/api/v1/server/settings"); }
    QJsonObject lastPut() const { return QJsonDocument::fromJson(puts().value(puts().size() - 1).body).object(); }
};

} // namespace corvane::test

namespace corvane::test {

// A saved server that is not signed in: the daemon wants `totp` (when not empty) after the password.
struct SignedOutFixture : DaemonFixture
{
    explicit SignedOutFixture(const QString &totp = {})
    {
        FakeServerDaemon::Account account;
        account.totp = totp;
        daemon.installDaemon(account);
        daemon.setProjects({{QStringLiteral("web"), QString()}});
        daemon.on("GET", "/api/v1/server/settings", settingsAnswer(serverSettings()));
        RemoteServer server;
        server.name = QStringLiteral("build box");
        server.url = daemon.url();
        server.username = QStringLiteral("ana");
        connection = std::make_unique<RemoteConnection>(server, &host, vault, clock);
        runTask(connection->launched());
    }
    QList<RecordedRequest> logins() const { return daemon.requests("POST", "/auth/login"); }
};

} // namespace corvane::test

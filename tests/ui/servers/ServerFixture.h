#pragma once

#include "remote/RemoteConnection.h"
#include "remote/RemoteStore.h"
#include "remote/RemoteTestSupport.h"
#include "support/FakeServerDaemon.h"
#include "ui/project/ProjectFixture.h"

#include <QJsonObject>

// The local project "web" of ProjectFixture beside a saved server "box" on the fake daemon,
// signed in with `role`, that lists the server project "shop" as added from the app.
struct ServerFixture : ProjectFixture
{
    corvane::test::FakeServerDaemon daemon;
    corvane::RemoteServer server;
    corvane::RemoteConnection *connection = nullptr;

    explicit ServerFixture(const QString &role = QStringLiteral("admin"))
    {
        corvane::test::FakeServerDaemon::Account account;
        account.role = role;
        daemon.installDaemon(account);
        daemon.setProjects({{QStringLiteral("shop"), QStringLiteral("corvane")}});
        server.name = QStringLiteral("box");
        server.url = daemon.url();
        server.username = QStringLiteral("ana");
        // The running app connects its saved servers at start-up; a test host does not.
        model->remote().connectSavedServers(model.get());
        model->remote().add(server);
        connection = model->remote().connection(server.id);
        corvane::test::runTask(connection->launched());
        signedIn = corvane::test::settle(connection->signIn(QStringLiteral("secret"))).ok();
    }

    bool signedIn = false;

    // The server's error answer as the daemon writes it.
    static corvane::test::ScriptedResponse refusal(int status, const QString &message)
    {
        return corvane::test::ScriptedResponse::json(
            QJsonObject{{"error", QJsonObject{{"code", "bad_totp"}, {"message", message}}}}, status);
    }
};

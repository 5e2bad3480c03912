#pragma once

#include "remote/RemoteConnection.h"
#include "remote/RemoteStore.h"
#include "remote/RemoteTestSupport.h"
#include "store/SecretsStore.h"
#include "support/FakeServerDaemon.h"
#include "ui/project/ProjectFixture.h"

#include <QJsonObject>
#include <QProcess>

inline bool git(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start("git", QStringList{"-c", "user.name=Test", "-c", "user.email=test@example.invalid", "-c", "init.defaultBranch=main"}
                             + arguments);
    return process.waitForFinished(10000) && process.exitCode() == 0;
}

// The local project's folder as a repository whose origin is a (never contacted) https address
// and whose branch tracks a local bare copy: `unpushed` commits ahead of it and `untracked` new files.
inline bool makeRepository(const corvane::Project &project, const QString &root, const QString &origin, int unpushed, int untracked)
{
    const QString backup = root + "/backup.git";
    bool ok = git(root, {"init", "--bare", "-q", backup}) && git(project.repoPath, {"init", "-q"})
              && git(project.repoPath, {"add", "WORKFLOW.md"}) && git(project.repoPath, {"commit", "-q", "-m", "start"})
              && git(project.repoPath, {"remote", "add", "origin", origin}) && git(project.repoPath, {"remote", "add", "backup", backup})
              && git(project.repoPath, {"push", "-q", "-u", "backup", "HEAD"});
    for (int i = 0; ok && i < unpushed; ++i)
        ok = git(project.repoPath, {"commit", "-q", "--allow-empty", "-m", QString("work %1").arg(i)});
    for (int i = 0; i < untracked; ++i) {
        QFile file(project.repoPath + QString("/new-%1.txt").arg(i));
        ok = ok && file.open(QIODevice::WriteOnly);
    }
    return ok;
}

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

    // What an earlier run of the app stored for the local project; this run's store has not read it.
    void storeEarlier(const QList<corvane::SecretsStore::EnvVar> &variables, const QList<corvane::TestLogin> &logins)
    {
        corvane::SecretsStore earlier(vault);
        corvane::test::runTask(earlier.load());
        corvane::test::runTask(earlier.loadProjectSecrets({project.id}));
        earlier.setProjectVariables(variables, project.id);
        earlier.setProjectLogins(logins, project.id);
        earlier.waitForWrites();
    }

    // The app's start-up reads the keyring: the global values, then every project's own.
    void readSecrets()
    {
        corvane::test::runTask(secrets->load());
        corvane::test::runTask(secrets->loadProjectSecrets({project.id}));
    }

    // The server's error answer as the daemon writes it.
    static corvane::test::ScriptedResponse refusal(int status, const QString &message)
    {
        return corvane::test::ScriptedResponse::json(
            QJsonObject{{"error", QJsonObject{{"code", "bad_totp"}, {"message", message}}}}, status);
    }
};

/*
 * Supplies remote servers for the shell without a network, and can put a real connection behind
 * one of them. The constructor builds the mirrors as running orchestrators on the caller's model
 * and clock, and the server facts are computed from them at each call. signInToBuildBox() then
 * saves a server under the same id in the model's store and signs in against the fake daemon, so
 * the sidebar's entry and the store's connection refer to one server.
 */
#pragma once

#include "app/AppModel.h"
#include "orchestrator/Orchestrator.h"
#include "platform/Clock.h"
#include "remote/RemoteStore.h"
#include "remote/RemoteTestSupport.h"
#include "support/FakeServerDaemon.h"
#include "support/TestSupport.h"
#include "ui/shell/RemoteSource.h"

#include <QUuid>

// Two saved servers: one signed in as admin that mirrors two projects, one signed out.
namespace corvane {

class FixtureRemote : public RemoteSource
{
public:
    FixtureRemote(AppModel &model, Clock &clock)
    {
        const char *names[] = {"infra", "docs"};
        for (int i = 0; i < 2; ++i) {
            Project project;
            project.name = QString::fromUtf8(names[i]);
            project.colorIndex = 4 + i;
            project.symbol = i == 0 ? QStringLiteral("cloud.fill") : QStringLiteral("list.bullet.rectangle.portrait");
            auto *mirror = new Orchestrator(project, &model, false, clock, this);
            mirror->setStatus(ServiceStatus::running());
            m_mirrors << mirror;
        }
    }

    QList<Orchestrator *> remoteOrchestrators() const override { return m_mirrors; }
    QList<ServerFacts> servers() const override
    {
        QList<int> running;
        // Counts follow the order of m_mirrors and are read afresh, so one run set on mirror 0 and
        // none on mirror 1 gives {1, 0}.
        for (Orchestrator *mirror : m_mirrors)
            running << int(mirror->running().size());
        return {ServerFacts{m_buildBox, QStringLiteral("build-box"),
                            ConnectionFacts{ConnectionFacts::Status::connected, QStringLiteral("admin"), running, {"infra"}}},
                ServerFacts{m_oldBox, QStringLiteral("old-box"),
                            ConnectionFacts{ConnectionFacts::Status::signedOut, {}, {}, {}}}};
    }
    QList<Orchestrator *> orchestratorsOf(const QUuid &server) const override
    {
        // Any id other than build-box's, the signed-out server's included, gets an empty list.
        return server == m_buildBox ? m_mirrors : QList<Orchestrator *>();
    }

    QUuid buildBox() const { return m_buildBox; }
    // `i` must be 0 or 1, because at() does not tolerate an index out of range.
    Orchestrator *mirror(int i) const { return m_mirrors.at(i); }

private:
    QUuid m_buildBox = QUuid::createUuid();
    QUuid m_oldBox = QUuid::createUuid();
    QList<Orchestrator *> m_mirrors;
};


// Signs the model in to the fixture's build-box, served by `daemon`, as the running app connects
// its saved servers at start-up (a test host does not); true once signed in.
inline bool signInToBuildBox(AppModel &model, const FixtureRemote &remote, test::FakeServerDaemon &daemon)
{
    // The daemon and its replies are set up before the model connects, so that no request arrives
    // ahead of its answer.
    daemon.installDaemon();
    daemon.setProjects({{QStringLiteral("infra"), QStringLiteral("corvane")}, {QStringLiteral("docs"), QString()}});
    RemoteServerSettings settings;
    settings.canEdit = true;
    daemon.on("GET", "/api/v1/server/settings", test::ScriptedResponse::jsonText(settings.toJson().jsonData()));
    daemon.on("GET", "/api/v1/server",
              test::ScriptedResponse::jsonText(R"({"tls":false,"tools_listen":"172.17.0.1:7879","users":3,"docker":true})"));
    RemoteServer buildBox;
    // Ids are random for each fixture, so this one must be taken from `remote`; a new one would
    // match no server it lists.
    buildBox.id = remote.buildBox();
    buildBox.name = QStringLiteral("build-box");
    buildBox.url = daemon.url();
    buildBox.username = QStringLiteral("ana");
    model.remote().connectSavedServers(&model);
    model.remote().add(buildBox);
    RemoteConnection *connection = model.remote().connection(buildBox.id);
    if (!connection)
        return false;
    // The launch task is run to its end first, so the sign-in does not overlap it.
    test::runTask(connection->launched());
    return test::settle(connection->signIn(QStringLiteral("secret"))).ok();
}

} // namespace corvane

#pragma once

#include "app/AppModel.h"
#include "orchestrator/Orchestrator.h"
#include "platform/Clock.h"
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
        for (Orchestrator *mirror : m_mirrors)
            running << int(mirror->running().size());
        return {ServerFacts{m_buildBox, QStringLiteral("build-box"),
                            ConnectionFacts{ConnectionFacts::Status::connected, QStringLiteral("admin"), running, {"infra"}}},
                ServerFacts{m_oldBox, QStringLiteral("old-box"),
                            ConnectionFacts{ConnectionFacts::Status::signedOut, {}, {}, {}}}};
    }
    QList<Orchestrator *> orchestratorsOf(const QUuid &server) const override
    {
        return server == m_buildBox ? m_mirrors : QList<Orchestrator *>();
    }

    QUuid buildBox() const { return m_buildBox; }
    Orchestrator *mirror(int i) const { return m_mirrors.at(i); }

private:
    QUuid m_buildBox = QUuid::createUuid();
    QUuid m_oldBox = QUuid::createUuid();
    QList<Orchestrator *> m_mirrors;
};

} // namespace corvane

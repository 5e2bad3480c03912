#pragma once

#include "ui/shell/ShellModelFixture.h"

#include "orchestrator/RemoteProjectLink.h"
#include "ui/shell/RemoteSource.h"

#include <QCoreApplication>

#include <memory>

// Lets batched refreshes and the paints they ask for run.
inline void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Records what a server project's orchestrator forwards to its server.
struct RecordingLink : corvane::RemoteProjectLink
{
    QList<corvane::RemoteProjectAction::Kind> actions;
    QCoro::Task<std::optional<QString>> perform(corvane::RemoteProjectAction action) override
    {
        actions << action.kind;
        co_return std::nullopt;
    }
    QCoro::Task<QList<corvane::BoardComment>> comments(QString) override { co_return {}; }
    QCoro::Task<std::optional<QString>> removeWorkspace(QString) override { co_return std::nullopt; }
    bool canOperate() const override { return true; }
};

// The mirrors of connected servers, as the server client will give them.
class FakeRemote : public corvane::NoRemoteSource
{
public:
    QList<corvane::Orchestrator *> mirrors;
    QList<corvane::Orchestrator *> remoteOrchestrators() const override { return mirrors; }
};

// The shell's model fixture with server projects and the states Mission Control shows.
struct DashboardFixture : ShellModelFixture
{
    FakeRemote remote;
    std::vector<std::unique_ptr<corvane::Orchestrator>> owned;
    std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();

    corvane::Orchestrator *addServerProject(const QString &name, qint64 colorIndex = 4)
    {
        corvane::Project project;
        project.name = name;
        project.colorIndex = colorIndex;
        auto orchestrator = std::make_unique<corvane::Orchestrator>(project, model.get(), false, clock);
        orchestrator->remote = link;
        remote.mirrors << orchestrator.get();
        owned.push_back(std::move(orchestrator));
        Q_EMIT remote.changed();
        return remote.mirrors.last();
    }

    // The base fixture's orchestrator reads WORKFLOW.md before the file is closed; read it again.
    corvane::Project addProject(const QString &name)
    {
        const corvane::Project project = ShellModelFixture::addProject(name);
        model->orchestratorFor(project.id)->reloadWorkflow(true, true);
        return project;
    }

    corvane::Orchestrator *local(int index) const { return model->orchestrators().at(index); }

    static corvane::RetryEntry retry(const QString &identifier, int secondsAhead, bool continuation = false,
                                     std::optional<QString> error = std::nullopt)
    {
        return {"id-" + identifier, identifier, 2, QDateTime::currentDateTimeUtc().addSecs(secondsAhead), error,
                continuation, {}};
    }

    static corvane::RunRecord run(const QString &identifier, int endedMinutesAgo,
                                  corvane::RunRecord::Outcome outcome = corvane::RunRecord::Outcome::succeeded)
    {
        corvane::RunRecord r;
        r.identifier = identifier;
        r.title = "Run of " + identifier;
        r.endedAt = QDateTime::currentDateTimeUtc().addSecs(-60 * endedMinutesAgo);
        r.startedAt = r.endedAt.addSecs(-59);
        r.outcome = outcome;
        r.tokens.total = 1500;
        return r;
    }
};

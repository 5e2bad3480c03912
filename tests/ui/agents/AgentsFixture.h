/*
 * Supplies the agents' view tests with a ready AgentsContext in which the server, the desktop and
 * the run files are replaced by local fakes. The context holds raw pointers into the fixture and a
 * callback that captures it, so the fixture must outlive the views built from it. Tests steer the
 * fakes by filling queues or flipping flags, which are read when a request arrives and not when
 * the context is made.
 */
#pragma once

#include "orchestrator/RemoteProjectLink.h"
#include "ui/agents/AgentsContext.h"
#include "ui/shell/FakeDesktopServices.h"
#include "ui/shell/RemoteSource.h"
#include "ui/shell/ShellModelFixture.h"

#include <QTemporaryDir>

// A server link that answers nothing; only its presence and role matter to the views.
struct FakeProjectLink : corvane::RemoteProjectLink
{
    bool operate = true;
    QCoro::Task<std::optional<QString>> perform(corvane::RemoteProjectAction) override { co_return std::nullopt; }
    QCoro::Task<QList<corvane::BoardComment>> comments(QString) override { co_return {}; }
    QCoro::Task<std::optional<QString>> removeWorkspace(QString) override { co_return std::nullopt; }
    bool canOperate() const override { return operate; }
};

// A server's run files, answered from queues the test fills (an empty queue fails).
struct FakeRunFiles : corvane::RemoteRunFiles
{
    QList<TranscriptAnswer> transcripts;
    QList<ArtifactAnswer> artifacts;
    // Counts requests that fail on an empty queue too, so a test can check how often a view asked.
    int transcriptRequests = 0;
    QCoro::Task<TranscriptAnswer> transcript(QUuid) override
    {
        ++transcriptRequests;
        // Each request uses up one answer, so a test that expects a second load must queue two.
        co_return transcripts.isEmpty() ? TranscriptAnswer(QStringLiteral("no answer")) : transcripts.takeFirst();
    }
    QCoro::Task<ArtifactAnswer> artifact(QUuid, int) override
    {
        co_return artifacts.isEmpty() ? ArtifactAnswer(QStringLiteral("no answer")) : artifacts.takeFirst();
    }
};

struct AgentsFixture : ShellModelFixture
{
    FakeDesktopServices desktop;
    corvane::NoRemoteSource remote;
    std::shared_ptr<FakeRunFiles> files = std::make_shared<FakeRunFiles>();
    bool connected = true;
    QTemporaryDir temp;

    corvane::AgentsContext context()
    {
        corvane::AgentsContext context;
        context.model = model.get();
        context.remote = &remote;
        context.desktop = &desktop;
        // The flag is read on each call, so a test can drop or restore the server while a view is
        // open.
        context.remoteFiles = [this](corvane::Orchestrator *) {
            return connected ? std::static_pointer_cast<corvane::RemoteRunFiles>(files) : nullptr;
        };
        context.tempRoot = temp.path();
        return context;
    }

    corvane::Orchestrator *orchestrator(int index) const { return model->orchestrators().at(index); }

    // Times are counted back from now: with endedMinutesAgo 5 the run ended 300 seconds before now
    // and started 75 seconds earlier, at 375.
    static corvane::RunRecord run(const QString &identifier, int endedMinutesAgo, const QDateTime &now)
    {
        corvane::RunRecord run;
        run.issueId = "id-" + identifier;
        run.identifier = identifier;
        run.title = "Work on " + identifier;
        run.endedAt = now.addSecs(-60 * endedMinutesAgo);
        run.startedAt = run.endedAt.addSecs(-75);
        return run;
    }
};

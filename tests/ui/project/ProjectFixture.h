/*
 * Sets up a project with a four-state local board and fills it through the orchestrator. The
 * constructor writes the workflow file, registers the project with the shell's model and then
 * loads the workflow, in that order. Issues are filed and looked up by way of the orchestrator's
 * loaded board, so a lookup sees the board as of its last load.
 */
#pragma once

#include "ui/shell/FakeDesktopServices.h"
#include "ui/shell/ShellModelFixture.h"

#include "orchestrator/Orchestrator.h"
#include "tracker/IssueDraft.h"
#include "ui/agents/AgentsContext.h"
#include "ui/shell/RemoteSource.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>
#include <qcoro/qcorotask.h>

// A project on a real local board in a temporary folder, its orchestrator not started.
struct ProjectFixture : ShellModelFixture
{
    corvane::NoRemoteSource remote;
    FakeDesktopServices desktop;
    // Points at the model and at the members above, so pages built from it must not outlive the
    // fixture.
    corvane::AgentsContext context;
    corvane::Orchestrator *orchestrator = nullptr;
    corvane::Project project;

    // The extra text lands right after board_states, before the closing "---". It must be whole
    // YAML lines ending in a newline: lines indented by two spaces continue the tracker block,
    // unindented ones start a new block.
    explicit ProjectFixture(const QString &extra = {})
    {
        project.name = QStringLiteral("web");
        project.repoPath = env.root() + QStringLiteral("/web");
        project.workflowPath = project.repoPath + QStringLiteral("/WORKFLOW.md");
        project.colorIndex = 2;
        QDir().mkpath(project.repoPath);
        QFile workflow(project.workflowPath);
        if (workflow.open(QIODevice::WriteOnly))
            workflow.write(("---\ntracker:\n  kind: local\n  active_states: [Todo, In Progress]\n"
                            "  terminal_states: [Done]\n  board_states: [Todo, In Progress, Review, Done]\n" +
                            extra + "---\nWork on {{ issue.identifier }}.\n")
                               .toUtf8());
        workflow.close();
        if (const std::optional<QString> unsaved = model->addProject(project))
            qFatal("projects.json not written: %s", qPrintable(*unsaved));
        // Taken back from the model, which appended it last, so that this copy has the id the
        // model knows.
        project = model->projects().last();
        orchestrator = model->orchestratorFor(project.id);
        orchestrator->reloadWorkflow(true, true);
        context.model = model.get();
        context.remote = &remote;
        context.desktop = &desktop;
    }

    // Files an issue on the board through the orchestrator; its id.
    QString file(const QString &title, const QString &state = QStringLiteral("Todo"), QStringList labels = {})
    {
        corvane::IssueDraft draft;
        draft.title = title;
        draft.state = state;
        draft.labels = labels;
        std::optional<QString> failure;
        // Blocks until the coroutine has ended, which is why capturing the locals by reference
        // works.
        QCoro::waitFor([&]() -> QCoro::Task<> {
            const auto created = co_await orchestrator->createIssue(draft);
            if (!created.ok())
                failure = created.error().description();
        }());
        if (failure)
            qWarning() << *failure;
        // The new issue's id is read from the board, so the board is loaded first. The search is
        // by title and the first match wins: give each issue its own title. If none matches, the
        // id is empty.
        QCoro::waitFor(orchestrator->loadBoard());
        for (const corvane::Issue &issue : orchestrator->boardIssues())
            if (issue.title == title)
                return issue.id;
        return {};
    }

    // Returns a copy, or a default Issue when the id isn't on the loaded board.
    corvane::Issue issue(const QString &id) const
    {
        for (const corvane::Issue &issue : orchestrator->boardIssues())
            if (issue.id == id)
                return issue;
        return {};
    }
};

// Handling an event can post another, so a few passes are made; it doesn't wait for timers that
// are still to fire.
inline void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

#pragma once

#include "links/LinkPlan.h"
#include "model/Issue.h"
#include "model/JSONValue.h"
#include "orchestrator/LinkedTaskRecord.h"
#include "platform/Result.h"
#include "tracker/AgentToolSpec.h"
#include "tracker/ToolResult.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace corvane {

class Orchestrator;
class TrackerAdapter;
struct ServiceConfig;

// Agents may file at most this many linked tasks from one issue.
inline constexpr int maxLinkedTasksPerIssue = 3;

// The projects a run may file tasks in: those it links to, loaded here, that accept its tasks.
QList<LinkedProjectInfo> linkedTaskTargets(const ServiceConfig &config, const QString &projectName,
                                           const QList<LinkedProjectInfo> &others);
// `create_linked_task` (naming the targets) and `linked_tasks`.
QList<AgentToolSpec> linkedTaskToolSpecs(const QStringList &projectNames);

// The tracker a run's tool endpoint serves: the project's own, or wrapped with the linked-task
// tools when the run may file tasks somewhere.
std::shared_ptr<TrackerAdapter> makeLinkedTaskToolTracker(Orchestrator &orchestrator, std::shared_ptr<TrackerAdapter> tracker,
                                                          const ServiceConfig &config);

// The orchestrator's side of both tools, on the source project.
QCoro::Task<ToolResult> handleLinkedTaskTool(QPointer<Orchestrator> orchestrator, QString name, JSONValue arguments,
                                             Issue issue);

struct AcceptedLinkedTask
{
    QString identifier;
    QString state;
};
// Files the task in the target project after its own checks; the error is the refusal's text.
QCoro::Task<Result<AcceptedLinkedTask, QString>> acceptLinkedTask(QPointer<Orchestrator> target, QString sourceName,
                                                                   QString sourceIdentifier, bool sourceLinks,
                                                                   QString title, QString description);

struct LinkedTaskStatus
{
    std::optional<QString> state;
    bool done = false;
};
// How far a task of the target project has come: from its board while it polls, else from its tracker.
QCoro::Task<LinkedTaskStatus> linkedTaskStatus(QPointer<Orchestrator> target, QString identifier);

// The tick's linked-task step of the filing project: follows its open records, keeps
// `linkedWaits`, and tells the issue when what it waits on is done.
QCoro::Task<> advanceLinkedTasks(QPointer<Orchestrator> orchestrator, QList<Issue> candidates);

// Marks the issue's open records released, comments, and lets the issue run again.
QCoro::Task<> releaseLinkedWaitsLocally(QPointer<Orchestrator> orchestrator, QString issueId);

// The unresolved tasks an issue filed, as (project, identifier).
QList<QPair<QString, QString>> openLinkedTasks(const QString &projectName, const QString &issueId);

} // namespace corvane

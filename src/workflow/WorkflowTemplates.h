#pragma once

#include "model/Issue.h"
#include "workflow/AgentSettings.h"
#include "workflow/GitSettings.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// Where a new project's work comes from.
enum class TrackerChoice { local, clickup, github };
// Which ClickUp scope a new project follows: the current sprint of a sprint folder, or one list.
enum class ClickUpScopeKind { sprintFolder, list };

QString trackerChoiceRawValue(TrackerChoice choice);
std::optional<TrackerChoice> trackerChoiceFromRawValue(const QString &raw);
QList<TrackerChoice> allTrackerChoices();
QString clickUpScopeKindRawValue(ClickUpScopeKind kind);
std::optional<ClickUpScopeKind> clickUpScopeKindFromRawValue(const QString &raw);
QList<ClickUpScopeKind> allClickUpScopeKinds();

// The choices of the new-project wizard, from which a new WORKFLOW.md is written; the
// defaults are what a new wizard starts from.
struct WorkflowTemplateOptions
{
    QString projectName;
    TrackerChoice tracker = TrackerChoice::local;
    ClickUpScopeKind clickupScope = ClickUpScopeKind::sprintFolder;
    QString clickupScopeId;
    QString clickupScopeName; // written in a comment only
    QStringList clickupActive;   // empty: "to do", "in progress"
    QStringList clickupTerminal; // empty: "complete", "closed"
    std::optional<QString> clickupHandoff;
    bool clickupOnlyMine = false;
    QString githubRepo;
    QString requiredLabel;
    RunnerKind runner = RunnerKind::claudeCode;
    QString model; // Claude Code model id; empty: the agent's default
    bool docker = true;
    std::optional<bool> useGateway; // absent: the application-wide default applies
    bool gatewayDefaultOn = false;
    QString codexModel;
    int maxAgents = 3;
    int maxTurns = 12;
    QString workspaceRoot; // empty: ~/CorvaneWorkspaces/<project key>
    GitSettings::PullRequest pullRequest = GitSettings::PullRequest::draft;
    QString baseBranch; // empty: the repository's current branch

    friend bool operator==(const WorkflowTemplateOptions &, const WorkflowTemplateOptions &) = default;
};

namespace WorkflowTemplates {

// The whole text of a new WORKFLOW.md. Pure: the same options give the same text. Every value
// written into the front matter goes through the YAML writer, and text that lands in a comment
// is kept to one line, so nothing a user or a tracker typed can add or change a key.
QString render(const WorkflowTemplateOptions &options);
// A YAML flow list of JSON string literals: ["a", "b"]; [] when empty.
QString flowList(const QStringList &values);
// The project key: the name lower-cased, spaces as "-", then made file-safe.
QString projectKey(const QString &projectName);
// The local board's issue prefix: the first three letters of the key, upper-cased; "CRV" when none.
QString boardPrefix(const QString &projectName);
// The example issue prompts are previewed with; made once, on first use.
const Issue &sampleIssue();

} // namespace WorkflowTemplates

} // namespace corvane

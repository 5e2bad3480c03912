#pragma once

#include "model/Project.h"
#include "store/SecretsStore.h"
#include "workflow/WorkflowTemplates.h"

#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace corvane {

class AppModel;

namespace WorkflowTemplates {

// Makes sure the folder's .gitignore has a line `entry`, adding "# <comment>" and the entry
// at the end (after an empty line) when it has none. Works on the file's bytes, so a file
// that isn't UTF-8 only gains lines; a file that exists but can't be read is left alone.
// Absent when the line is there afterwards, else why it is not.
[[nodiscard]] std::optional<QString> ensureGitignoreEntry(const QString &folder, const QString &entry, const QString &comment);
// Turns the folder into a repository: a README when it has none, .DS_Store ignored, branch
// main and one commit of README.md, WORKFLOW.md and .gitignore. Absent on success, else
// why README.md or .gitignore could not be written, or "git init failed: " and git's own words.
QCoro::Task<std::optional<QString>> initializeRepository(QString folder, QString projectName);

} // namespace WorkflowTemplates

// What a chosen project folder holds.
struct FolderInspection
{
    bool existingWorkflow = false; // WORKFLOW.md is there
    bool isGitRepo = false;        // .git is there (a folder, or a file as in a linked worktree)
    bool folderIsEmpty = true;     // nothing but hidden entries (or it can't be listed)
};
FolderInspection inspectProjectFolder(const QString &folder);

// The owner/name of a GitHub remote address (web or SSH form), a trailing ".git" dropped;
// absent for any other host.
std::optional<QString> gitHubRepoFromRemote(const QString &remoteURL);
// The owner/name of the folder's origin remote when it is on GitHub; never reports a failure.
QCoro::Task<std::optional<QString>> detectGitHubRepo(QString folder);

// Stores a ClickUp token as the global variable CLICKUP_API_TOKEN: replaces the value of the
// first variable of that name, or adds one; writes nothing when the value is already there.
// Answers which secret it wrote, if any.
std::optional<SecretsStore::Secret> storeClickUpToken(SecretsStore &secrets, const QString &token);
// Stores a Claude credential (trimmed) as the API key when it looks like one, else as the
// OAuth token; nothing for a blank one. Answers which secret it wrote, if any.
std::optional<SecretsStore::Secret> storeClaudeCredential(SecretsStore &secrets, const QString &credential);

// The wizard's answers that a project creation acts on.
struct ProjectCreationRequest
{
    QString repo; // the project folder
    QString name;
    bool existingWorkflow = false;
    bool useExisting = true;
    WorkflowTemplateOptions options;
    bool isGitRepo = true;
    bool initGit = true;
    bool seedIssue = true;
    QString claudeCredential;
    QString clickupToken;
};

struct ProjectCreationOutcome
{
    std::optional<QString> error;   // what the wizard shows; absent on success
    bool isGitRepo = false;         // after a bootstrap that succeeded, true
    std::optional<Project> project; // the project registered
};

// What the wizard says when projects.json could not take the new project: the store's reason,
// that nothing was added, and where the file is.
QString projectNotAddedText(const QString &reason);

// Writes WORKFLOW.md (unless the existing one is kept), keeps the local board out of git and
// seeds it with a starter issue, stores the tokens (first: a token the keyring refuses ends it
// there, with nothing written), bootstraps a repository when asked, and registers the project
// (not started). File work runs off the GUI thread. A project that projects.json could not take
// is not registered: the outcome then has the error and no project.
QCoro::Task<ProjectCreationOutcome> createProject(ProjectCreationRequest request, QPointer<AppModel> model);

} // namespace corvane

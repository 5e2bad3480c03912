#include "app/ProjectSetup.h"

#include "model/StoreFile.h"

#include "agent/ShellQuote.h"
#include "app/AppModel.h"
#include "app/ProjectsFile.h"
#include "git/GitDelivery.h"
#include "model/SanitizedKey.h"
#include "model/Text.h"
#include "process/LoginShell.h"
#include "store/SecretsStore.h"
#include "tracker/LocalBoardStore.h"
#include "tracker/LocalTracker.h"
#include "workflow/ServiceConfig.h"
#include "workflow/WorkflowDefinition.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <mutex>

namespace corvane {

namespace {

// The address the first commit is made with when git knows no identity: on this machine,
// never a real mailbox.
const QString placeholderEmail = QStringLiteral("plindor@localhost");

// Writes the file whole or not at all; the error's description on failure.
std::optional<QString> writeAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (file.write(bytes) != bytes.size())
        return file.errorString();
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

bool exists(const QString &folder, const QString &name)
{
    // Without following links: a dangling .git link or WORKFLOW.md link still stands there.
    return QFileInfo(QDir(folder).filePath(name)).exists() || QFileInfo(QDir(folder).filePath(name)).isSymLink();
}

BoardRecord starterIssue(const BoardFile &board)
{
    BoardRecord record;
    record.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    record.identifier = board.prefix + u'-' + QString::number(board.nextNumber);
    record.title = QStringLiteral("Write a README section describing how this project is orchestrated by Plindor");
    record.description = QStringLiteral(
        "Add a short **Development workflow** section to the README explaining that issues are picked up from the "
        "Plindor board, worked on by Claude Code agents in isolated workspaces, and handed off for human review.\n\n"
        "Keep it under 15 lines.");
    record.priority = 3;
    record.state = QStringLiteral("Backlog");
    record.labels = normalizedNames({QStringLiteral("docs"), QStringLiteral("starter")});
    record.createdAt = QDateTime::currentDateTimeUtc();
    record.updatedAt = record.createdAt;
    return record;
}

// Adds the starter issue to the board of the workflow just written, unless that board
// already holds issues. A board that cannot be read or written is said: the user asked for
// the issue, and a project added without it would look as if it had been seeded.
std::optional<QString> seedStarterIssue(const QString &workflowPath)
{
    auto workflow = WorkflowDefinition::load(workflowPath);
    if (!workflow)
        return std::nullopt;
    const ServiceConfig config(workflow.value(), Environment());
    auto tracker = LocalTracker::create(config);
    if (!tracker)
        return std::nullopt;
    LocalBoardStore &store = tracker.value()->store();
    std::lock_guard guard(store.lock());
    auto board = store.load();
    if (!board)
        return QStringLiteral("Could not add the starter issue: ") + board.error().description();
    if (!board.value().issues.isEmpty())
        return std::nullopt;
    BoardFile seeded = board.value();
    seeded.issues.append(starterIssue(seeded));
    seeded.nextNumber += 1;
    if (auto saved = store.save(seeded); !saved)
        return QStringLiteral("Could not add the starter issue: ") + saved.error().description();
    return std::nullopt;
}

// The file work of a creation, off the GUI thread: WORKFLOW.md, the .gitignore entry and the
// starter issue. The error for the wizard, or absent.
std::optional<QString> writeProjectFiles(const ProjectCreationRequest &request)
{
    const QString workflowPath = QDir(request.repo).filePath(QStringLiteral("WORKFLOW.md"));
    if (request.existingWorkflow && request.useExisting)
        return std::nullopt;
    if (auto failure = writeAtomically(workflowPath, WorkflowTemplates::render(request.options).toUtf8()))
        return QStringLiteral("Could not write WORKFLOW.md: ") + *failure;
    if (request.options.tracker == TrackerChoice::local) {
        // Without the entry the board would be committed into every task branch.
        if (auto failure = WorkflowTemplates::ensureGitignoreEntry(request.repo, QStringLiteral(".roduvize/"),
                                                                   QStringLiteral("Plindor local board")))
            return failure;
        if (request.seedIssue)
            return seedStarterIssue(workflowPath);
    }
    return std::nullopt;
}

} // namespace

namespace WorkflowTemplates {

std::optional<QString> ensureGitignoreEntry(const QString &folder, const QString &entry, const QString &comment)
{
    const QString path = QDir(folder).filePath(QStringLiteral(".gitignore"));
    const QString notAdded = QStringLiteral("Could not add %1 to .gitignore: ").arg(entry);
    // A file that can't be read (or is no regular file) must not be replaced by one that lacks its lines.
    const auto read = readRegularFile(path, StoreFileRead{QStringLiteral(".gitignore"), 16 * 1024 * 1024, true});
    if (!read.ok() && !read.error().missing())
        return notAdded + read.error().message;
    const QByteArray old = read.ok() ? read->bytes : QByteArray();
    const QByteArray wanted = entry.toUtf8();
    for (const QByteArray &line : old.split('\n')) {
        if (line.trimmed() == wanted)
            return std::nullopt;
    }
    QByteArray text = old;
    if (!old.isEmpty()) {
        if (!old.endsWith('\n'))
            text += '\n';
        text += '\n';
    }
    text += "# " + comment.toUtf8() + '\n' + wanted + '\n';
    if (auto failure = writeAtomically(path, text))
        return notAdded + *failure;
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> initializeRepository(QString folder, QString projectName)
{
    // The files to commit, or why one of them could not be written.
    struct Prepared
    {
        QStringList files;
        std::optional<QString> failure;
    };
    QFuture<Prepared> preparing = QtConcurrent::run([folder, projectName]() -> Prepared {
        const QString readme = QDir(folder).filePath(QStringLiteral("README.md"));
        if (!exists(folder, QStringLiteral("README.md"))) {
            if (auto failure = writeAtomically(readme, (QStringLiteral("# ") + projectName
                                                        + QStringLiteral("\n\nAgent work on this repository is orchestrated by "
                                                                         "Plindor — see WORKFLOW.md.\n"))
                                                           .toUtf8()))
                return {{}, QStringLiteral("Could not write README.md: ") + *failure};
        }
        if (auto failure = ensureGitignoreEntry(folder, QStringLiteral(".DS_Store"), QStringLiteral("macOS")))
            return {{}, failure};
        Prepared prepared;
        for (const QString &name : {QStringLiteral("README.md"), QStringLiteral("WORKFLOW.md"), QStringLiteral(".gitignore")})
            if (QFileInfo::exists(QDir(folder).filePath(name)))
                prepared.files.append(name);
        return prepared;
    });
    const Prepared prepared = co_await preparing;
    if (prepared.failure)
        co_return prepared.failure;
    const QStringList files = prepared.files;

    const ShellResult probe = co_await runShellLine(QStringLiteral("git config user.email"), folder, std::nullopt, 5000);
    const bool hasIdentity = !text::trimmed(probe.stdout).isEmpty();

    QStringList quoted;
    for (const QString &name : files)
        quoted.append(shellQuote(name));
    const QString identity = hasIdentity ? QString()
                                         : QStringLiteral("-c 'user.name=Plindor' -c user.email=") + placeholderEmail + u' ';
    QStringList lines;
    lines.append(QStringLiteral("set -e"));
    lines.append(QStringLiteral("git init -q -b main"));
    lines.append(QStringLiteral("git add -- ") + quoted.join(u' '));
    lines.append(QStringLiteral("git ") + identity + QStringLiteral("commit -q -m \"Initial commit (Plindor)\""));
    const ShellResult result = co_await runShellLine(lines.join(u'\n'), folder, std::nullopt, 30000);
    if (result.exitCode == 0 && !result.timedOut)
        co_return std::nullopt;
    co_return QStringLiteral("git init failed: ") + failureDetail(result);
}

} // namespace WorkflowTemplates

FolderInspection inspectProjectFolder(const QString &folder)
{
    FolderInspection inspection;
    inspection.existingWorkflow = exists(folder, QStringLiteral("WORKFLOW.md"));
    inspection.isGitRepo = exists(folder, QStringLiteral(".git"));
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    inspection.folderIsEmpty = std::all_of(names.begin(), names.end(), [](const QString &name) { return name.startsWith(u'.'); });
    return inspection;
}

std::optional<QString> gitHubRepoFromRemote(const QString &remoteURL)
{
    // Host, ":" or "/", owner, "/", name: the name may hold dots ("my.repo"); only a trailing
    // ".git" is the address's and not the repository's.
    static const QRegularExpression pattern(QStringLiteral(R"(github\.com[:/]([^/\s]+)/([^/\s]+))"));
    const QRegularExpressionMatch match = pattern.match(text::trimmed(remoteURL));
    if (!match.hasMatch())
        return std::nullopt;
    QString name = match.captured(2);
    if (name.endsWith(QStringLiteral(".git")))
        name.chop(4);
    if (name.isEmpty())
        return std::nullopt;
    return match.captured(1) + u'/' + name;
}

QCoro::Task<std::optional<QString>> detectGitHubRepo(QString folder)
{
    const ShellResult result = co_await runShellLine(QStringLiteral("git remote get-url origin"), folder, std::nullopt, 5000);
    co_return gitHubRepoFromRemote(result.stdout);
}

std::optional<SecretsStore::Secret> storeClickUpToken(SecretsStore &secrets, const QString &token)
{
    const QString trimmed = text::trimmed(token);
    if (trimmed.isEmpty())
        return std::nullopt;
    const QString name = QStringLiteral("CLICKUP_API_TOKEN");
    QList<SecretsStore::EnvVar> variables = secrets.variables();
    for (SecretsStore::EnvVar &variable : variables) {
        if (variable.name != name)
            continue;
        // A token the keyring refused before is written again.
        if (variable.value == trimmed && !secrets.notStored(SecretsStore::Secret::variables))
            return std::nullopt;
        variable.value = trimmed;
        secrets.setVariables(variables);
        return SecretsStore::Secret::variables;
    }
    SecretsStore::EnvVar variable;
    variable.name = name;
    variable.value = trimmed;
    variables.append(variable);
    secrets.setVariables(variables);
    return SecretsStore::Secret::variables;
}

std::optional<SecretsStore::Secret> storeClaudeCredential(SecretsStore &secrets, const QString &credential)
{
    const QString trimmed = text::trimmed(credential);
    if (trimmed.isEmpty())
        return std::nullopt;
    if (trimmed.startsWith(SecretsStore::anthropicAPIKeyPrefix())) {
        secrets.setAnthropicAPIKey(trimmed);
        return SecretsStore::Secret::anthropicAPIKey;
    }
    secrets.setClaudeOAuthToken(trimmed);
    return SecretsStore::Secret::claudeOAuthToken;
}

QString projectNotAddedText(const QString &reason)
{
    // The store's reason names the file already.
    return QStringLiteral("The project was not added. %1. Try again once the file can be written.").arg(reason);
}

QCoro::Task<ProjectCreationOutcome> createProject(ProjectCreationRequest request, QPointer<AppModel> model)
{
    ProjectCreationOutcome outcome;
    outcome.isGitRepo = request.isGitRepo;
    if (!model || request.repo.isEmpty())
        co_return outcome;
    // The projects of a file that reads only now count too.
    const auto alreadyAProject = [&request](AppModel &app) -> std::optional<QString> {
        app.readProjectsAgain();
        if (const Project *existing = app.projectAtFolder(request.repo))
            return AppModel::alreadyAProjectText(request.repo, existing->name);
        return std::nullopt;
    };
    // Before anything is written into the folder or the keyring.
    if ((outcome.error = alreadyAProject(*model)))
        co_return outcome;
    const QString name = text::trimmed(request.name);
    const bool keepExisting = request.existingWorkflow && request.useExisting;
    // Only the writes made here are judged: a value refused earlier (a key typed in Settings
    // while the keyring was locked) is that value's own business, not this project's.
    QList<SecretsStore::Secret> written;
    // Tokens set on a store the keyring has not been read into would be replaced by the read.
    const bool storesTokens = !text::trimmed(request.claudeCredential).isEmpty()
                              || (!keepExisting && request.options.tracker == TrackerChoice::clickup
                                  && !text::trimmed(request.clickupToken).isEmpty());
    if (storesTokens && model->secrets() && !model->secrets()->loaded()) {
        outcome.error = model->secrets()->held()
                            ? QStringLiteral("The keyring is locked, so the tokens cannot be stored yet. Unlock it and try again.")
                            : QStringLiteral("The keyring is still being read. Try again in a moment.");
        co_return outcome;
    }
    if (!keepExisting) {
        request.options.projectName = name;
        request.options.gatewayDefaultOn = model->gatewaySettings().enabledByDefault;
        if (request.options.tracker == TrackerChoice::clickup && model->secrets()) {
            if (const auto secret = storeClickUpToken(*model->secrets(), request.clickupToken))
                written << *secret;
        }
    }
    if (QPointer<SecretsStore> secrets = model->secrets()) {
        if (const auto secret = storeClaudeCredential(*secrets, request.claudeCredential))
            written << *secret;
        // A token the keyring refused would be gone at the next start: nothing is created until
        // the keyring takes it, so trying again after unlocking it starts from the same place.
        auto writing = secrets->whenWritten();
        co_await writing;
        if (!model || !secrets)
            co_return outcome;
        if (std::any_of(written.cbegin(), written.cend(), [&](SecretsStore::Secret secret) { return secrets->notStored(secret); })) {
            outcome.error = QStringLiteral("The tokens were not stored. %1 Unlock the keyring and try again.")
                                .arg(SecretsStore::refusedWriteText());
            co_return outcome;
        }
    }
    QFuture<std::optional<QString>> writing = QtConcurrent::run([request] { return writeProjectFiles(request); });
    const std::optional<QString> failure = co_await writing;
    if (failure) {
        outcome.error = failure;
        co_return outcome;
    }
    if (!model)
        co_return outcome;

    if (!request.isGitRepo && request.initGit) {
        const std::optional<QString> error = co_await WorkflowTemplates::initializeRepository(request.repo, name);
        if (error) {
            outcome.error = error;
            co_return outcome;
        }
        outcome.isGitRepo = true;
    }
    if (!model)
        co_return outcome;
    Project project;
    project.name = name;
    project.repoPath = request.repo;
    project.workflowPath = QDir(request.repo).filePath(QStringLiteral("WORKFLOW.md"));
    project.colorIndex = 0;
    project.symbol = QStringLiteral("square.stack.3d.up.fill");
    project.autoStart = false;
    project.allowAgentsOnHost = false;
    // The folder may have become a project while this one was set up (a late projects.json, a
    // second wizard): that is said as it is, not as a save that failed.
    if ((outcome.error = alreadyAProject(*model)))
        co_return outcome;
    if (const std::optional<QString> unsaved = model->addProject(project)) {
        outcome.error = projectNotAddedText(*unsaved);
        co_return outcome;
    }
    outcome.project = project;
    co_return outcome;
}

} // namespace corvane

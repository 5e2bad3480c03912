/*
 * Gives each issue a directory under one root, fills it when it is new, runs hooks around attempts
 * and deletes it again. The sanitized issue identifier yields the path, and creation and removal
 * both pass that path through the containment check before touching it. The coroutines hand
 * scripts to runHook and repository work to the git delivery object, while the helpers up front
 * wrap the POSIX calls whose errno becomes the error text. With a remote sandbox, creation and
 * removal follow the sandbox's state more than the local folder's. A caller creates first, then
 * wraps attempts in beforeRun and afterRun, and removes last.
 */
#include "workspace/WorkspaceManager.h"

#include "git/CanonicalPath.h"
#include "git/GitDelivery.h"
#include "git/GitRepositoryFiles.h"
#include "model/SanitizedKey.h"
#include "workflow/WorkspaceRoot.h"
#include "workspace/ConfinedFiles.h"
#include "workspace/WorkspaceDelivery.h"
#include "workspace/WorkspaceSandboxTarget.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace corvane {

namespace {

// isUnpopulatedWorkspace spells this name out again as a plain literal, so the two must change
// together.
const QString corvaneFolder = QStringLiteral(".corvane");

// A script that timed out counts as failed even if its exit code is 0.
bool succeeded(const ShellResult &result)
{
    return result.exitCode == 0 && !result.timedOut;
}

// What a failed script reports: "timed out", else the tail of its output.
QString scriptFailureDetail(const ShellResult &result)
{
    return result.timedOut ? QStringLiteral("timed out") : failureDetail(result);
}

// Uses lstat, so a link counts as an entry even when its target is gone; pathExists below follows
// links instead.
bool entryExists(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// Reads errno, so call it straight after the failing call, before anything else can overwrite the
// value.
QString systemErrorText(const QString &path)
{
    return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// Creates `path` and its missing parents (mode 0777 less the umask); the error names the
// folder that could not be made.
Result<void, QString> makeDirectories(const QString &path)
{
    // Works by recursion from the deepest folder up to the first existing one. For /a/b/c with
    // only /a present, the calls for c and b find nothing, the call for /a returns success, and
    // then b and c are made in that order.
    const QString clean = QDir::cleanPath(path);
    struct stat status;
    if (::stat(QFile::encodeName(clean).constData(), &status) == 0) {
        if (S_ISDIR(status.st_mode))
            return {};
        // The stat succeeded and left no error, so errno is set by hand for systemErrorText to
        // report.
        errno = ENOTDIR;
        return systemErrorText(clean);
    }
    const QString parent = QFileInfo(clean).path();
    // The parent of "/" is "/" and that of "." is ".", which is where the recursion ends.
    if (parent != clean) {
        const auto made = makeDirectories(parent);
        if (!made)
            return made;
    }
    // EEXIST counts as success because another process may create the folder between the stat
    // above and this call.
    if (::mkdir(QFile::encodeName(clean).constData(), 0777) != 0 && errno != EEXIST)
        return systemErrorText(clean);
    return {};
}

// Makes the root: privately from `privateFolder` down when that holds it, else as a plain folder.
Result<void, QString> prepareRoot(const QString &root, const std::optional<QString> &privateFolder)
{
    if (!privateFolder)
        return makeDirectories(root);
    QString current = QDir::cleanPath(*privateFolder);
    // With a private folder /h/ws and a root /h/ws/a/b this gives "a/b", and the loop below then
    // prepares /h/ws, /h/ws/a and /h/ws/a/b, outermost first.
    QString below = QDir(current).relativeFilePath(QDir::cleanPath(root));
    // The slash in "../" matters: a folder whose name merely begins with two dots, such as "..x",
    // still counts as below.
    if (below == QLatin1String("..") || below.startsWith(QLatin1String("../")) || QDir::isAbsolutePath(below)) {
        current = QDir::cleanPath(root); // not below the built-in folder after all: the root alone
        below.clear();
    }
    if (const auto prepared = WorkspaceRoot::preparePrivate(current); !prepared)
        return prepared;
    for (const QString &piece : below.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // A root equal to the private folder gives ".", and that folder has already been prepared
        // above.
        if (piece == QLatin1String("."))
            continue;
        current += QLatin1Char('/') + piece;
        if (const auto prepared = WorkspaceRoot::preparePrivate(current); !prepared)
            return prepared;
    }
    return {};
}

// Keeps the workspace's .corvane folder (screenshots, service logs) out of the way while git
// delivery clones into the directory, and puts it back afterwards.
class CorvaneStash
{
public:
    // Moves the folder to a hidden sibling of the workspace, for example .ABC-1-corvane-1A2B3C4D
    // for key ABC-1. Staying under the same root lets a plain rename do the move, and the leading
    // dot keeps the stash out of workspaceDirectories. If the rename fails, the folder stays where
    // it is and restore() does nothing. There is no destructor, so the owner has to call restore()
    // itself.
    CorvaneStash(const QString &root, const QString &workspace, const QString &key) : m_workspace(workspace)
    {
        const QString folder = workspace + QLatin1Char('/') + corvaneFolder;
        if (!entryExists(folder))
            return;
        const QString random = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper();
        const QString stash = root + QStringLiteral("/.") + key + QStringLiteral("-corvane-") + random;
        if (::rename(QFile::encodeName(folder).constData(), QFile::encodeName(stash).constData()) == 0)
            m_stash = stash;
    }

    // Back into the workspace when it still exists without a .corvane of its own; else away.
    void restore()
    {
        if (m_stash.isEmpty())
            return;
        const QString folder = m_workspace + QLatin1Char('/') + corvaneFolder;
        struct stat status;
        const bool workspaceIsDirectory = ::stat(QFile::encodeName(m_workspace).constData(), &status) == 0
                                          && S_ISDIR(status.st_mode);
        // The rename is tried only when the first two tests pass; whichever condition fails, the
        // stash is deleted instead of being left under the root.
        if (!workspaceIsDirectory || entryExists(folder)
            || ::rename(QFile::encodeName(m_stash).constData(), QFile::encodeName(folder).constData()) != 0)
            removeTree(m_stash);
        // Makes a second call do nothing.
        m_stash.clear();
    }

private:
    QString m_workspace;
    // Empty when nothing was set aside.
    QString m_stash;
};

// The existence test that follows links: a link to nothing is nothing.
bool pathExists(const QString &path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0;
}

// `other` covers non-directories and also paths that stat could not examine, such as one behind a
// folder without search permission, so that createWorkspace refuses them and does not try to
// create them.
enum class DirectoryState { missing, directory, other };

DirectoryState directoryState(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return errno == ENOENT ? DirectoryState::missing : DirectoryState::other;
    return S_ISDIR(status.st_mode) ? DirectoryState::directory : DirectoryState::other;
}

// A save with nothing to copy because the task branch is missing, while the workspace may
// hold commits elsewhere (a detached HEAD, another branch): deleting it would lose them.
bool leavesCommitsUnsaved(const GitDelivery::SaveOutcome &outcome)
{
    using Reason = GitDelivery::SaveOutcome::Reason;
    // Other reasons for having nothing to save do not hold up the deletion.
    return outcome.kind == GitDelivery::SaveOutcome::Kind::nothingToSave
           && (outcome.reason == Reason::taskBranchMissing || outcome.reason == Reason::onAnotherBranch);
}

} // namespace

// Folding means a key of ".." would name the root's parent, so callers must pass the result to
// ensureInsideRoot before using it.
QString WorkspaceManager::workspacePath(const QString &key) const
{
    return QDir::cleanPath(root + QLatin1Char('/') + key);
}

Result<void, WorkspaceError> WorkspaceManager::ensureInsideRoot(const QString &candidate) const
{
    const QString canonicalRoot = canonicalPath(root);
    const QString canonicalCandidate = canonicalPath(candidate);
    // The trailing slash stops a sibling from matching: with root /w, the path /w2/x does not
    // start with "/w/". A root of "/" already ends in one, and then the inequality below is what
    // rejects the root itself.
    const QString prefix = canonicalRoot.endsWith(QLatin1Char('/')) ? canonicalRoot : canonicalRoot + QLatin1Char('/');
    if (canonicalCandidate.startsWith(prefix) && canonicalCandidate != canonicalRoot)
        return {};
    return WorkspaceError::outsideRoot(canonicalCandidate);
}

QList<QFileInfo> WorkspaceManager::workspaceDirectories() const
{
    return workspaceDirectoriesIn(root);
}

QList<QFileInfo> WorkspaceManager::workspaceDirectoriesIn(const QString &root)
{
    // QDir::Hidden is not asked for, so dot folders, including those CorvaneStash makes, are left
    // out.
    return QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::NoSort);
}

std::optional<HookSandboxRequest> WorkspaceManager::hookPlacement() const
{
    if (!hookSandbox)
        return std::nullopt;
    return HookSandboxRequest{*hookSandbox, false};
}

bool isUnpopulatedWorkspace(const QString &directory)
{
    if (fileTypeBits(directory + QStringLiteral("/.git")))
        return false;
    DIR *stream = ::opendir(QFile::encodeName(directory).constData());
    // Answering false makes createWorkspace treat an unreadable directory as already filled, so it
    // neither populates nor deletes it.
    if (!stream)
        return false;
    bool unpopulated = true;
    while (const dirent *entry = ::readdir(stream)) {
        const char *name = entry->d_name;
        if (qstrcmp(name, ".") == 0 || qstrcmp(name, "..") == 0 || qstrcmp(name, ".corvane") == 0
            || qstrcmp(name, ".DS_Store") == 0)
            continue;
        unpopulated = false;
        break;
    }
    ::closedir(stream);
    return unpopulated;
}

QCoro::Task<Result<Workspace, WorkspaceError>> WorkspaceManager::createWorkspace(Issue issue) const
{
    // The coroutine may resume after the manager is gone, so it works on a copy in its own frame,
    // taken before the first suspension; past this line use `self`, not `this`. The other
    // coroutines here do the same.
    const WorkspaceManager self = *this;
    const QString key = sanitizedKey(issue.identifier);
    const QString path = self.workspacePath(key);

    // The root has to exist before the containment check and before the mkdir below, which makes
    // just the last level.
    if (const auto made = prepareRoot(self.root, self.privateFolder); !made)
        co_return WorkspaceError::creationFailed(made.error());
    if (const auto inside = self.ensureInsideRoot(path); !inside)
        co_return inside.error();

    bool fresh = false;
    switch (directoryState(path)) {
    case DirectoryState::other:
        co_return WorkspaceError::notADirectory(path);
    // An existing but empty directory counts as new, so one left unfilled earlier is filled now.
    case DirectoryState::directory:
        // A remote sandbox's own checkout decides, not the local folder.
        fresh = !self.cloudflare && isUnpopulatedWorkspace(path);
        break;
    case DirectoryState::missing:
        if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0)
            co_return WorkspaceError::creationFailed(systemErrorText(path));
        fresh = true;
        break;
    }

    Workspace workspace{path, key, fresh};
    const bool manageWorkspace = self.git && self.git->managesWorkspace();

    // Here the probe of the sandbox's repository decides whether to populate. A failure leaves the
    // local folder in place, and the next call asks the probe again.
    if (self.cloudflare && self.git) {
        const WorkspaceDelivery::SandboxProbe probe = co_await self.git->probeSandboxRepository(key);
        switch (probe.answer) {
        case WorkspaceDelivery::SandboxProbe::Answer::present:
            break;
        case WorkspaceDelivery::SandboxProbe::Answer::absent:
            workspace.createdNow = true;
            // An after_create hook takes the place of git delivery; the two do not both fill a
            // workspace.
            if (!self.hooks.afterCreate && manageWorkspace) {
                const auto populated = co_await self.git->createTaskWorkspace(path, issue);
                if (!populated)
                    co_return WorkspaceError::creationFailed(populated.error());
            }
            break;
        case WorkspaceDelivery::SandboxProbe::Answer::unreachable:
            co_return WorkspaceError::creationFailed(QStringLiteral("Cloudflare sandbox unreachable: ") + probe.message);
        }
        if (workspace.createdNow && self.hooks.afterCreate) {
            const ShellResult result = co_await self.runHook(QStringLiteral("after_create"), *self.hooks.afterCreate,
                                                             workspace, issue, self.hooks.timeoutMs,
                                                             self.hookPlacement(), std::nullopt);
            if (!succeeded(result))
                co_return WorkspaceError::hookFailed(QStringLiteral("after_create"), scriptFailureDetail(result));
        }
        co_return workspace;
    }

    if (!fresh)
        co_return workspace;

    if (self.hooks.afterCreate) {
        const ShellResult result = co_await self.runHook(QStringLiteral("after_create"), *self.hooks.afterCreate,
                                                         workspace, issue, self.hooks.timeoutMs, self.hookPlacement(),
                                                         std::nullopt);
        if (succeeded(result))
            co_return workspace;
        // A half-filled directory would pass for a finished workspace on the next call, so it is
        // deleted and the next attempt starts from nothing.
        removeTree(path);
        co_return WorkspaceError::hookFailed(QStringLiteral("after_create"), scriptFailureDetail(result));
    }

    if (!manageWorkspace)
        co_return workspace;

    // Must come before createTaskWorkspace, which needs .corvane out of the directory.
    CorvaneStash stash(self.root, path, key);
    const auto populated = co_await self.git->createTaskWorkspace(path, issue);
    if (!populated)
        removeTree(path);
    // Runs on success and failure alike. After a failed clone the directory has just been removed,
    // so this normally deletes the stash.
    stash.restore();
    if (!populated)
        co_return WorkspaceError::creationFailed(populated.error());
    co_return workspace;
}

QCoro::Task<Result<void, WorkspaceError>> WorkspaceManager::beforeRun(Workspace workspace, Issue issue) const
{
    const WorkspaceManager self = *this;
    if (!self.hooks.beforeRun) {
        // The refresh has no say in the result: the attempt goes ahead whatever comes of it.
        if (self.git && self.git->managesWorkspace())
            co_await self.git->refreshBase(workspace.path, issue);
        co_return {};
    }
    const ShellResult result = co_await self.runHook(QStringLiteral("before_run"), *self.hooks.beforeRun, workspace,
                                                     issue, self.hooks.timeoutMs, self.hookPlacement(), std::nullopt);
    if (succeeded(result))
        co_return {};
    co_return WorkspaceError::hookFailed(QStringLiteral("before_run"), scriptFailureDetail(result));
}

QCoro::Task<> WorkspaceManager::afterRun(Workspace workspace, Issue issue) const
{
    const WorkspaceManager self = *this;
    if (!self.hooks.afterRun || !pathExists(workspace.path))
        co_return;
    // The script's result is dropped here.
    co_await self.runHook(QStringLiteral("after_run"), *self.hooks.afterRun, workspace, issue, self.hooks.timeoutMs,
                          self.hookPlacement(), std::nullopt);
}

// The order protects the work: the branch is saved first, then before_remove runs while the files
// still exist, and only then are the sandbox and the folder deleted. Keeping the workspace returns
// before the hook, so nothing has been removed at that point.
QCoro::Task<bool> WorkspaceManager::removeWorkspace(QString identifier, std::optional<Issue> issue, bool force) const
{
    const WorkspaceManager self = *this;
    const auto log = [&self](LogLevel level, const QString &message) {
        if (self.log)
            self.log(level, message);
    };
    const QString path = self.workspacePath(sanitizedKey(identifier));
    // The work of a remote sandbox lives there, not in the local folder: it is saved and the
    // sandbox deleted even when the folder is gone.
    const bool folderExists = pathExists(path);
    // Nothing to remove counts as success, so removing a workspace twice is harmless.
    if (!folderExists && !self.cloudflare)
        co_return true;
    if (const auto inside = self.ensureInsideRoot(path); !inside) {
        log(LogLevel::Error, QStringLiteral("action=workspace_remove outcome=refused path=") + path);
        co_return false;
    }
    const Workspace workspace{path, QFileInfo(path).fileName(), false};

    if (self.git && self.git->savesBranch()) {
        const GitDelivery::SaveOutcome outcome = co_await self.git->saveTaskBranch(path, issue);
        const bool failed = outcome.kind == GitDelivery::SaveOutcome::Kind::failed;
        const QString summary = oneLine(outcome.summary());
        const QString label = issue ? issue->identifier : workspace.key;
        self.git->log(failed ? LogLevel::Warning : LogLevel::Info,
                      QStringLiteral("action=git_save issue_identifier=") + label + QStringLiteral(" outcome=") + summary);
        // With `force` a failed save is still logged above, but the removal carries on.
        if ((failed || leavesCommitsUnsaved(outcome)) && !force) {
            log(LogLevel::Warning, QStringLiteral("action=workspace_remove outcome=kept issue_identifier=") + identifier
                                       + QStringLiteral(" reason=") + summary
                                       + QStringLiteral(" note=commits_would_be_lost"));
            co_return false;
        }
    }

    // The hook's result is not looked at, so a failing before_remove does not stop the deletion.
    if (self.hooks.beforeRemove) {
        co_await self.runHook(QStringLiteral("before_remove"), *self.hooks.beforeRemove, workspace, issue,
                              self.hooks.timeoutMs, self.hookPlacement(), std::nullopt);
    }
    if (self.cloudflare)
        co_await self.cloudflare->destroySandbox(workspace.key);

    // Uses the answer taken before the save and the hook; with a remote sandbox the folder may
    // have been absent from the start, and removal then still completes.
    if (folderExists) {
        if (const auto removed = removeTree(path); !removed) {
            log(LogLevel::Warning, QStringLiteral("action=workspace_remove outcome=failed issue_identifier=") + identifier
                                       + QStringLiteral(" reason=") + removed.error());
            co_return false;
        }
    }
    log(LogLevel::Info, QStringLiteral("action=workspace_remove outcome=completed issue_identifier=") + identifier);
    co_return true;
}

} // namespace corvane

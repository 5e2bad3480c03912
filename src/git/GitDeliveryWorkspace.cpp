// Filling a task workspace and refreshing its base.
#include "git/GitDelivery.h"

#include "git/GitArguments.h"
#include "git/GitNames.h"
#include "git/GitRepositoryFiles.h"

#include <QDir>
#include <QFileInfo>

namespace corvane {

namespace {

void writeLog(const GitDelivery &self, LogLevel level, const QString &message)
{
    if (self.log)
        self.log(level, message);
}

QString workspaceKey(const QString &workspace)
{
    return QFileInfo(QDir::cleanPath(workspace)).fileName();
}

// Remote sandboxes get their own placement of each operation; this build has none yet.
const QString sandboxPlacementMissing = QStringLiteral("git delivery into remote sandboxes is not available");

QCoro::Task<Result<void, GitDeliveryError>> populate(GitDelivery self, QString workspace, Issue issue)
{
    using Error = GitDeliveryError;
    if (self.cloudflare)
        co_return Error::command(sandboxPlacementMissing);

    const auto top = co_await self.repositoryTopLevel();
    if (!top) {
        writeLog(self, LogLevel::Warning,
                 QStringLiteral("action=git_workspace outcome=skipped reason=project_not_a_git_repository issue_identifier=")
                     + issue.identifier);
        co_return {};
    }
    const QString base = co_await self.resolveBaseBranch(*top);
    const auto checked = checkTaskBranch(taskBranchName(&issue, workspaceKey(workspace)), base);
    if (!checked)
        co_return checked.error();
    const QString branch = checked.value();

    const bool localBase = (co_await self.resolveCommit(QStringLiteral("refs/heads/") + base, *top)).has_value();

    QStringList clone{QStringLiteral("clone"), QStringLiteral("--no-local"), QStringLiteral("--quiet")};
    if (localBase)
        clone << QStringLiteral("--single-branch") << QStringLiteral("--branch") << base;
    clone << QStringLiteral("--") << *top << workspace;
    const ShellResult cloned = co_await self.runGit(clone, *top, self.timeouts.clone);
    if (!commandSucceeded(cloned))
        co_return Error::command(QStringLiteral("git clone failed: ") + failureDetail(cloned));

    // A single-branch clone lacks the task branch an earlier run saved; a full clone has it.
    bool savedBranch = false;
    if (localBase)
        savedBranch = (co_await self.resolveCommit(QStringLiteral("refs/heads/") + branch, *top)).has_value();
    if (savedBranch) {
        const ShellResult fetched = co_await self.runGit(
            argumentList("fetch", "--quiet", "--no-tags", "origin",
                         QStringLiteral("+refs/heads/%1:refs/remotes/origin/%1").arg(branch)),
            workspace, self.timeouts.transfer);
        if (!commandSucceeded(fetched))
            co_return Error::command(QStringLiteral("git fetch of %1 failed: ").arg(branch) + failureDetail(fetched));
    }

    QString start = QStringLiteral("HEAD");
    if (co_await self.resolveCommit(QStringLiteral("refs/remotes/origin/") + branch, workspace))
        start = QStringLiteral("origin/") + branch;
    else if (co_await self.resolveCommit(QStringLiteral("refs/remotes/origin/") + base, workspace))
        start = QStringLiteral("origin/") + base;

    const ShellResult checkedOut = co_await self.runGit(
        argumentList("checkout", "--quiet", "--no-track", "-b", branch, start),
        workspace, self.timeouts.checkout);
    if (!commandSucceeded(checkedOut))
        co_return Error::command(QStringLiteral("git checkout failed: ") + failureDetail(checkedOut));

    writeLog(self, LogLevel::Info,
             QStringLiteral("action=git_workspace outcome=created issue_identifier=%1 branch=%2 start=%3")
                 .arg(issue.identifier, branch, start));
    co_return {};
}

// The host refresh: git on the host never runs in the workspace, whose configuration the agent
// writes, so the project packs what the workspace lacks and the pack and the tracking ref are
// written into the workspace's .git as files. The result reads like the fetch it replaces.
QCoro::Task<ShellResult> fillFromProject(const GitDelivery &self, const QString &workspace, const QString &top,
                                         const QString &commit, const std::optional<QString> &workspaceCommit,
                                         const QString &tracking)
{
    const auto failure = [](const QString &reason) { return ShellResult{1, QString(), reason, false}; };
    if (const auto safe = safeGitDirectory(workspace); !safe)
        co_return failure(safe.error().description());
    const auto scratch = GitDelivery::makeScratchDirectory();
    if (!scratch)
        co_return failure(QStringLiteral("could not create a scratch directory"));

    QStringList revisions = argumentList(commit);
    if (workspaceCommit) {
        if (co_await self.resolveCommit(*workspaceCommit, top))
            revisions << QLatin1Char('^') + *workspaceCommit;
    }
    const auto packed = co_await self.packObjects(revisions, top, std::nullopt, *scratch, QStringLiteral("refresh"));
    Result<void, QString> written;
    if (!packed) {
        written = failureDetail(packed.error());
    } else {
        // A base rewound to a commit the workspace has needs no objects, only the ref.
        const QString pack = *scratch + QStringLiteral("/refresh-") + *packed + QStringLiteral(".pack");
        if (packObjectCount(pack).value_or(1) > 0)
            written = installPack(workspace, pack, *packed);
        if (written)
            written = writeLooseRef(workspace, tracking, commit);
    }
    GitDelivery::removeScratchDirectory(*scratch);
    if (!written)
        co_return failure(written.error());
    co_return ShellResult{};
}

QCoro::Task<> refresh(GitDelivery self, QString workspace, Issue issue)
{
    if (self.cloudflare)
        co_return;
    if (!fileTypeBits(workspace + QStringLiteral("/.git")))
        co_return;
    const auto top = co_await self.repositoryTopLevel();
    if (!top)
        co_return;
    const QString base = co_await self.resolveBaseBranch(*top);
    if (!isSafeRefName(base))
        co_return;
    const auto projectCommit = co_await self.resolveCommit(QStringLiteral("refs/heads/") + base, *top);
    if (!projectCommit)
        co_return;
    // The workspace clone always calls the project repository origin.
    const QString tracking = QStringLiteral("refs/remotes/origin/") + base;
    const auto workspaceCommit = readRefCommit(workspace, tracking);
    if (workspaceCommit == projectCommit)
        co_return;
    const QString refspec = QStringLiteral("+refs/heads/%1:%2").arg(base, tracking);

    ShellResult fetched;
    if (!self.dockerized) {
        fetched = co_await fillFromProject(self, workspace, *top, *projectCommit, workspaceCommit, tracking);
    } else {
        // The container has no network, so the commits travel as a bundle made on the host.
        const auto scratch = GitDelivery::makeScratchDirectory();
        if (!scratch)
            co_return;
        QStringList bundle{QStringLiteral("bundle"), QStringLiteral("create"), *scratch + QStringLiteral("/refresh.bundle"),
                           QStringLiteral("refs/heads/") + base};
        if (workspaceCommit) {
            if (co_await self.resolveCommit(*workspaceCommit, *top))
                bundle << QLatin1Char('^') + *workspaceCommit;
        }
        const ShellResult bundled = co_await self.runGit(bundle, *top, self.timeouts.transfer);
        if (!commandSucceeded(bundled)) {
            // An empty bundle means the workspace has everything already (a rewound base).
            const QString detail = failureDetail(bundled);
            if (!detail.contains(QLatin1String("empty bundle")))
                writeLog(self, LogLevel::Warning,
                         QStringLiteral("action=git_refresh outcome=failed issue_identifier=%1 reason=%2")
                             .arg(issue.identifier, oneLine(detail)));
            GitDelivery::removeScratchDirectory(*scratch);
            co_return;
        }
        fetched = co_await self.runGitInContainer(argumentList("fetch", "--quiet", "--no-tags",
                                                   "--no-write-fetch-head", "/io/refresh.bundle", refspec),
                                                  workspace, *scratch, true);
        GitDelivery::removeScratchDirectory(*scratch);
    }

    if (commandSucceeded(fetched))
        writeLog(self, LogLevel::Info,
                 QStringLiteral("action=git_refresh outcome=completed issue_identifier=%1 base=%2").arg(issue.identifier, base));
    else
        writeLog(self, LogLevel::Warning,
                 QStringLiteral("action=git_refresh outcome=failed issue_identifier=%1 base=%2 reason=%3")
                     .arg(issue.identifier, base, oneLine(failureDetail(fetched))));
}

} // namespace

QCoro::Task<Result<void, GitDeliveryError>> GitDelivery::createTaskWorkspace(QString workspace, Issue issue) const
{
    return populate(*this, std::move(workspace), std::move(issue));
}

QCoro::Task<> GitDelivery::refreshBase(QString workspace, Issue issue) const
{
    return refresh(*this, std::move(workspace), std::move(issue));
}

} // namespace corvane

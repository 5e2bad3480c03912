// Filling a task workspace and refreshing its base.
#include "git/GitDelivery.h"

#include "git/GitArguments.h"
#include "git/GitNames.h"
#include "git/GitRepositoryFiles.h"
#include "git/SandboxTarget.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace corvane {

namespace {

// Does nothing when no log callback is set, so callers can report without testing for one.
void writeLog(const GitDelivery &self, LogLevel level, const QString &message)
{
    if (self.log)
        self.log(level, message);
}

// The last path component names the task. cleanPath runs first because a trailing slash would
// leave fileName empty: "/work/ABC-12/" gives "ABC-12". The same key selects the sandbox runner
// and feeds the fallback branch name, so both have to come from here.
QString workspaceKey(const QString &workspace)
{
    return QFileInfo(QDir::cleanPath(workspace)).fileName();
}

// The last 600 bytes of a sandbox command's standard error as trimmed text.
// The task's code reaches a remote sandbox as a bundle of the base (and a task branch an
// earlier run saved), made on the host, sent as the standard input of the upload and cloned
// there; nothing runs git on the host inside the sandbox's files.
QCoro::Task<Result<void, GitDeliveryError>> populateSandbox(GitDelivery self, QString workspace, Issue issue,
                                                            std::optional<QString> top)
{
    using Error = GitDeliveryError;
    const QString key = workspaceKey(workspace);
    const QString base = co_await self.resolveBaseBranch(*top);
    // The name is checked before a runner, scratch directory or bundle exists, so a refused name
    // leaves nothing to clean up. Past this point the branch is put into ref paths and git
    // arguments.
    const auto checked = checkTaskBranch(taskBranchName(&issue, key), base);
    if (!checked)
        co_return checked.error();
    const QString branch = checked.value();
    const auto runner = self.cloudflare->runnerFor(key);
    if (!runner)
        co_return Error::command(QStringLiteral("no sandbox for ") + key);
    const auto scratch = GitDelivery::makeScratchDirectory();
    if (!scratch)
        co_return Error::command(QStringLiteral("could not create a scratch directory"));
    const QString bundleFile = *scratch + QStringLiteral("/base.bundle");

    // Looked up once in the project repository and used twice: it decides whether the bundle
    // carries the task branch and which ref the checkout starts from. The two must agree, or the
    // checkout would name a ref the clone lacks.
    const bool saved = (co_await self.resolveCommit(QStringLiteral("refs/heads/") + branch, *top)).has_value();
    QStringList bundle = argumentList("bundle", "create", "--quiet", bundleFile, QStringLiteral("refs/heads/") + base);
    if (saved)
        bundle << QStringLiteral("refs/heads/") + branch;
    const ShellResult bundled = co_await self.runGit(bundle, *top, self.timeouts.clone);
    QFile file(bundleFile);
    // The file is opened only after the bundle command succeeded. The scratch directory has no
    // owner that removes it, so this exit has to do it by hand, as the normal path does below.
    if (!commandSucceeded(bundled) || !file.open(QIODevice::ReadOnly)) {
        GitDelivery::removeScratchDirectory(*scratch);
        co_return Error::command(QStringLiteral("git bundle failed: ") + failureDetail(bundled));
    }
    // The whole bundle is held in memory, which lets the scratch directory go before the slower
    // sandbox steps and spares their error exits any cleanup.
    const QByteArray bytes = file.readAll();
    file.close();
    GitDelivery::removeScratchDirectory(*scratch);

    const QString sandboxWorkspace = QStringLiteral("/workspace");
    // A shell is needed for the redirection that stores standard input as a file. The && makes a
    // failed mkdir fail the upload too.
    const SandboxRunResult uploaded = co_await runner->run(
        argumentList("sh", "-c", "mkdir -p /tmp/corvane && cat > /tmp/corvane/base.bundle"), sandboxWorkspace, {}, bytes, 900);
    if (uploaded.exitCode != 0)
        co_return Error::command(QStringLiteral("could not upload the repository to the sandbox"));
    // Runs from / because /workspace is the directory being filled. Cloning turns the bundle's
    // refs/heads/ entries into origin/ tracking refs, which the checkout then starts from.
    const SandboxRunResult cloned = co_await runner->run(
        argumentList("git", "clone", "--quiet", "/tmp/corvane/base.bundle", sandboxWorkspace), QStringLiteral("/"), {},
        std::nullopt, 900);
    if (cloned.exitCode != 0)
        co_return Error::command(QStringLiteral("git clone in the sandbox failed: ") + cloned.stderrTail());
    // With base main and branch roduvize/abc-12, a saved branch starts at origin/roduvize/abc-12
    // and continues the earlier work; otherwise the task starts at origin/main.
    const QString start = QStringLiteral("origin/") + (saved ? branch : base);
    const SandboxRunResult checkedOut = co_await runner->run(
        argumentList("git", "checkout", "--quiet", "--no-track", "-b", branch, start), sandboxWorkspace, {}, std::nullopt, 120);
    if (checkedOut.exitCode != 0)
        co_return Error::command(QStringLiteral("git checkout in the sandbox failed: ") + checkedOut.stderrTail());
    writeLog(self, LogLevel::Info,
             QStringLiteral("action=git_workspace outcome=created where=cloudflare issue_identifier=%1 branch=%2 start=%3")
                 .arg(issue.identifier, branch, start));
    co_return {};
}

// Clones the project into the workspace and creates the task branch there, starting from the saved
// task branch if the project has one, else from the base. Git failures come back as errors and
// leave whatever the failed step had already written.
QCoro::Task<Result<void, GitDeliveryError>> populate(GitDelivery self, QString workspace, Issue issue)
{
    using Error = GitDeliveryError;
    const auto top = co_await self.repositoryTopLevel();
    // A project without a repository counts as success: the workspace just gets no code, and the
    // caller sees no error. refresh later finds no .git there and stops as well.
    if (!top) {
        writeLog(self, LogLevel::Warning,
                 QStringLiteral("action=git_workspace outcome=skipped reason=project_not_a_git_repository issue_identifier=")
                     + issue.identifier);
        co_return {};
    }
    // Must stay below the test of top, because populateSandbox dereferences it without testing.
    if (self.cloudflare)
        co_return co_await populateSandbox(self, workspace, issue, top);
    const QString base = co_await self.resolveBaseBranch(*top);
    const auto checked = checkTaskBranch(taskBranchName(&issue, workspaceKey(workspace)), base);
    if (!checked)
        co_return checked.error();
    const QString branch = checked.value();

    // Tells whether the base exists as a local branch of the project. Asking clone for a single
    // branch that is missing would fail, so in that case all branches are cloned.
    const bool localBase = (co_await self.resolveCommit(QStringLiteral("refs/heads/") + base, *top)).has_value();

    // With --no-local git sends the objects through its normal transport instead of hard-linking
    // or copying the project's object files, so the workspace shares no files with the project.
    QStringList clone{QStringLiteral("clone"), QStringLiteral("--no-local"), QStringLiteral("--quiet")};
    if (localBase)
        clone << QStringLiteral("--single-branch") << QStringLiteral("--branch") << base;
    // The "--" ends the options, so a path that begins with a dash is still read as a path.
    clone << QStringLiteral("--") << *top << workspace;
    const ShellResult cloned = co_await self.runGit(clone, *top, self.timeouts.clone);
    if (!commandSucceeded(cloned))
        co_return Error::command(QStringLiteral("git clone failed: ") + failureDetail(cloned));

    // A single-branch clone lacks the task branch an earlier run saved; a full clone has it.
    bool savedBranch = false;
    if (localBase)
        savedBranch = (co_await self.resolveCommit(QStringLiteral("refs/heads/") + branch, *top)).has_value();
    if (savedBranch) {
        // Fetches into the same tracking ref a full clone would have made, so the choice of start
        // below need not know which kind of clone ran. Both %1 marks are filled by the one arg
        // call.
        const ShellResult fetched = co_await self.runGit(
            argumentList("fetch", "--quiet", "--no-tags", "origin",
                         QStringLiteral("+refs/heads/%1:refs/remotes/origin/%1").arg(branch)),
            workspace, self.timeouts.transfer);
        if (!commandSucceeded(fetched))
            co_return Error::command(QStringLiteral("git fetch of %1 failed: ").arg(branch) + failureDetail(fetched));
    }

    // The order matters: saved task work first, then the base, then whatever HEAD the clone
    // checked out. HEAD is left for a project where neither name is a local branch, so that the
    // clone has no tracking ref for either.
    QString start = QStringLiteral("HEAD");
    if (co_await self.resolveCommit(QStringLiteral("refs/remotes/origin/") + branch, workspace))
        start = QStringLiteral("origin/") + branch;
    else if (co_await self.resolveCommit(QStringLiteral("refs/remotes/origin/") + base, workspace))
        start = QStringLiteral("origin/") + base;

    // Without --no-track git could record the start ref as the new branch's upstream, and a later
    // plain pull or status would then compare the task with the base.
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
    // Wraps a reason in a failed command result, so refresh can log it the same way as a failed
    // fetch in the container.
    const auto failure = [](const QString &reason) { return ShellResult{1, QString(), reason, false}; };
    // Has to come before the writes below, since installPack and writeLooseRef put files under
    // this .git directory.
    if (const auto safe = safeGitDirectory(workspace); !safe)
        co_return failure(safe.error().description());
    const auto scratch = GitDelivery::makeScratchDirectory();
    if (!scratch)
        co_return failure(QStringLiteral("could not create a scratch directory"));

    // Asks for the commit minus what the workspace already has. If the project is at C, with B and
    // A behind it, and the workspace is at A, the revisions are C and ^A, and A's history is left
    // out.
    QStringList revisions = argumentList(commit);
    if (workspaceCommit) {
        // The exclusion is added only if the project knows that commit, because git fails on an
        // unknown object. Without it the pack holds the full history of the base, which is larger
        // but still complete.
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
        // An unreadable count is taken as 1, so the pack is installed. Skipping it on a guess
        // could leave the ref pointing at objects the workspace lacks.
        if (packObjectCount(pack).value_or(1) > 0)
            written = installPack(workspace, pack, *packed);
        // The ref is written last and only if the pack went in, so it does not name a commit whose
        // objects failed to arrive.
        if (written)
            written = writeLooseRef(workspace, tracking, commit);
    }
    GitDelivery::removeScratchDirectory(*scratch);
    if (!written)
        co_return failure(written.error());
    co_return ShellResult{};
}

// The project repository, its base branch (a safe name) and the base's commit, for a refresh.
struct ProjectBase
{
    QString top;
    QString base;
    QString commit;
};

// Gives nothing when there is no repository, the base name is malformed or the base is not a local
// branch; callers treat all three as nothing to refresh.
QCoro::Task<std::optional<ProjectBase>> projectBase(GitDelivery self)
{
    const auto top = co_await self.repositoryTopLevel();
    if (!top)
        co_return std::nullopt;
    const QString base = co_await self.resolveBaseBranch(*top);
    // Checked before use because callers build the tracking ref from this name, and the host
    // refresh writes that ref as a file.
    if (!isSafeRefName(base))
        co_return std::nullopt;
    const auto commit = co_await self.resolveCommit(QStringLiteral("refs/heads/") + base, *top);
    if (!commit)
        co_return std::nullopt;
    co_return ProjectBase{*top, base, *commit};
}

// The sandbox cannot reach the project repository: what its origin/<base> lacks travels as a
// bundle written into the sandbox and fetched there. Every problem ends the refresh quietly.
QCoro::Task<> refreshSandbox(GitDelivery self, QString workspace, Issue issue)
{
    const auto runner = self.cloudflare->runnerFor(workspaceKey(workspace));
    if (!runner)
        co_return;
    const std::optional<ProjectBase> project = co_await projectBase(self);
    if (!project)
        co_return;
    const QString &top = project->top;
    const QString &base = project->base;
    const std::optional<QString> projectCommit = project->commit;
    const QString tracking = QStringLiteral("refs/remotes/origin/") + base;
    const auto sandboxCommit = co_await resolveSandboxCommit(runner, tracking);
    // An empty sandboxCommit never equals the project's commit, so a sandbox whose ref could not
    // be read still goes on and receives a bundle without an exclusion.
    if (sandboxCommit == projectCommit)
        co_return;
    const auto scratch = GitDelivery::makeScratchDirectory();
    if (!scratch)
        co_return;
    const QString bundleFile = *scratch + QStringLiteral("/refresh.bundle");
    QStringList bundle = argumentList("bundle", "create", "--quiet", bundleFile, QStringLiteral("refs/heads/") + base);
    // A bundle with ^commit can be fetched only where that commit exists. The sandbox has just
    // reported it, and the lookup in the project keeps git from failing on an object it does not
    // know.
    if (sandboxCommit && co_await self.resolveCommit(*sandboxCommit, top))
        bundle << QLatin1Char('^') + *sandboxCommit;
    const ShellResult bundled = co_await self.runGit(bundle, top, self.timeouts.transfer);
    QFile file(bundleFile);
    // Success and failure share one cleanup path: bytes stays empty on failure, and the scratch
    // directory is removed before the early return.
    const bool readable = commandSucceeded(bundled) && file.open(QIODevice::ReadOnly);
    const QByteArray bytes = readable ? file.readAll() : QByteArray();
    file.close();
    GitDelivery::removeScratchDirectory(*scratch);
    if (!readable)
        co_return;
    const QString sandboxWorkspace = QStringLiteral("/workspace");
    const SandboxRunResult uploaded = co_await runner->run(
        argumentList("sh", "-c", "mkdir -p /tmp/corvane && cat > /tmp/corvane/refresh.bundle"), sandboxWorkspace, {}, bytes, 900);
    if (uploaded.exitCode != 0)
        co_return;
    // Names the bundle file instead of origin, since the clone's origin is the first upload,
    // base.bundle. The fetch moves the tracking ref and leaves the checked-out task branch alone;
    // the leading + lets it follow a base that was rewound.
    const SandboxRunResult fetched = co_await runner->run(
        argumentList("git", "fetch", "--quiet", "--no-tags", "/tmp/corvane/refresh.bundle",
                     QStringLiteral("+refs/heads/") + base + u':' + tracking),
        sandboxWorkspace, {}, std::nullopt, 600);
    const bool completed = fetched.exitCode == 0;
    writeLog(self, completed ? LogLevel::Info : LogLevel::Warning,
             QStringLiteral("action=git_refresh where=cloudflare outcome=") + (completed ? QStringLiteral("completed") : QStringLiteral("failed"))
                 + QStringLiteral(" issue_identifier=") + issue.identifier);
}

// Brings the workspace's origin/<base> up to the project's base by one of three routes: a bundle
// uploaded to the sandbox, files written by the host, or a bundle fetched in a container. The task
// branch itself is not merged or rebased. Problems end up in the log at most, as the task returns
// no result.
QCoro::Task<> refresh(GitDelivery self, QString workspace, Issue issue)
{
    if (self.cloudflare) {
        co_await refreshSandbox(self, workspace, issue);
        co_return;
    }
    // Tested before projectBase so that a workspace that never got a clone costs no git commands.
    if (!fileTypeBits(workspace + QStringLiteral("/.git")))
        co_return;
    const std::optional<ProjectBase> project = co_await projectBase(self);
    if (!project)
        co_return;
    const std::optional<QString> top = project->top;
    const QString base = project->base;
    const std::optional<QString> projectCommit = project->commit;
    // The workspace clone always calls the project repository origin.
    const QString tracking = QStringLiteral("refs/remotes/origin/") + base;
    const auto workspaceCommit = readRefCommit(workspace, tracking);
    // Equal commits mean no work. A missing tracking ref compares as different and leads to a
    // transfer without an exclusion.
    if (workspaceCommit == projectCommit)
        co_return;
    // For base main this is +refs/heads/main:refs/remotes/origin/main. Only the container route
    // uses it; the host route writes the tracking ref directly.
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
            // Recognised by git's own message text, so this test depends on that wording. The
            // tracking ref stays where it was in this case.
            if (!detail.contains(QLatin1String("empty bundle")))
                writeLog(self, LogLevel::Warning,
                         QStringLiteral("action=git_refresh outcome=failed issue_identifier=%1 reason=%2")
                             .arg(issue.identifier, oneLine(detail)));
            GitDelivery::removeScratchDirectory(*scratch);
            co_return;
        }
        // The scratch directory is handed to the container, where its refresh.bundle is read under
        // /io, so it must exist until the fetch has returned. --no-write-fetch-head keeps git from
        // writing FETCH_HEAD in the workspace.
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

// The ^{commit} suffix makes git follow an annotated tag to its commit and reject anything that is
// not one. Callers get an empty optional both for a missing ref and for a failed run.
QCoro::Task<std::optional<QString>> resolveSandboxCommit(std::shared_ptr<const SandboxRunner> runner, QString revision)
{
    const SandboxRunResult found = co_await runner->run(
        argumentList("git", "rev-parse", "--verify", "--quiet", revision + QStringLiteral("^{commit}")),
        QStringLiteral("/workspace"), {}, std::nullopt, 60);
    // The sandbox is the agent's: only a full object id is taken as an answer, never a name or
    // an option that a later git command on this machine would read as something else.
    const QString commit = QString::fromUtf8(found.stdout).trimmed();
    if (found.exitCode != 0 || !isFullCommitID(commit))
        co_return std::nullopt;
    co_return commit;
}

// Sorts the outcome by exit code: 0 means the directory exists, a positive code is the test's own
// "no", and a negative one means the command reported no status. Keeping the last apart stops a
// lost connection from being read as a missing repository.
QCoro::Task<SandboxRepositoryState> probeSandboxRepository(std::shared_ptr<const SandboxRunner> runner)
{
    using Answer = SandboxRepositoryState::Answer;
    const SandboxRunResult result =
        co_await runner->run(argumentList("test", "-d", "/workspace/.git"), QStringLiteral("/workspace"), {}, std::nullopt, 60);
    if (result.exitCode == 0)
        co_return SandboxRepositoryState{Answer::present, {}};
    if (result.exitCode > 0)
        co_return SandboxRepositoryState{Answer::absent, {}};
    const QString errorTail = result.stderrTail();
    // A sandbox that is not running counts as absent, not unreachable, so this match must come
    // before the general error case.
    if (errorTail.contains(QLatin1String("not running")))
        co_return SandboxRepositoryState{Answer::absent, {}};
    if (!errorTail.isEmpty())
        co_return SandboxRepositoryState{Answer::unreachable, errorTail};
    co_return SandboxRepositoryState{
        Answer::unreachable,
        QStringLiteral("no exit status from the sandbox (exit %1); the container may have restarted").arg(result.exitCode)};
}

// Not a coroutine itself: it hands a copy of this object and the moved arguments to populate,
// whose frame then owns them. References would dangle here, because these parameters end when the
// function returns, possibly while the task is still suspended.
QCoro::Task<Result<void, GitDeliveryError>> GitDelivery::createTaskWorkspace(QString workspace, Issue issue) const
{
    return populate(*this, std::move(workspace), std::move(issue));
}

QCoro::Task<> GitDelivery::refreshBase(QString workspace, Issue issue) const
{
    return refresh(*this, std::move(workspace), std::move(issue));
}

} // namespace corvane

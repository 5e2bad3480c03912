// Saving a task branch into the project repository.
#include "git/GitDelivery.h"
#include "git/SandboxTarget.h"

#include "git/GitArguments.h"
#include "git/GitNames.h"
#include "git/GitRepositoryFiles.h"
#include "git/KeyedAsyncLock.h"
#include "model/SanitizedKey.h"
#include "platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace corvane {

namespace {

using SaveOutcome = GitDelivery::SaveOutcome;

// Saved copies of one branch within one second get -2, -3, ... up to this many names.
constexpr int savedRefAttempts = 100;

QStringList checkedFetch()
{
    return {QStringLiteral("-c"), QStringLiteral("fetch.fsckObjects=true"), QStringLiteral("-c"),
            QStringLiteral("transfer.fsckObjects=true"), QStringLiteral("fetch"), QStringLiteral("--quiet"),
            QStringLiteral("--no-tags"), QStringLiteral("--no-write-fetch-head")};
}

// On the host, git runs in the project repository only, reading the workspace's objects but not
// its configuration (a fetch would start upload-pack in the workspace, under the agent's
// settings): the project packs the branch's commits it lacks, indexes that pack strictly, which
// checks every object and that everything it refers to is there, and only then is the tip
// recorded. Gives nothing, or the outcome that ends the save.
QCoro::Task<std::optional<SaveOutcome>> importFromHost(const GitDelivery &self, const QString &workspace,
                                                       const QString &top, const QString &workspaceCommit,
                                                       const QStringList &exclusions)
{
    const auto scratch = GitDelivery::makeScratchDirectory();
    if (!scratch)
        co_return SaveOutcome::failed(QStringLiteral("could not create a scratch directory"));
    // Only a commit is packed: a tip that names another kind of object fails here.
    const auto packed = co_await self.packObjects(argumentList(workspaceCommit + QStringLiteral("^{commit}")) + exclusions,
                                                  top, workspace, *scratch, QStringLiteral("save"));
    std::optional<QString> failure;
    if (!packed) {
        failure = failureDetail(packed.error());
    } else {
        QFile pack(*scratch + QStringLiteral("/save-") + *packed + QStringLiteral(".pack"));
        std::optional<QByteArray> bytes;
        if (pack.open(QIODevice::ReadOnly))
            bytes = pack.readAll();
        // An empty pack: the project has every object already, and nothing is indexed.
        const auto count = packObjectCount(pack.fileName());
        if (!bytes || !count) {
            failure = pack.fileName() + QStringLiteral(": ") + pack.errorString();
        } else if (*count > 0) {
            const ShellResult indexed = co_await self.runGit(argumentList("index-pack", "--stdin", "--strict"), top,
                                                             self.timeouts.transfer, {}, *bytes);
            if (!commandSucceeded(indexed))
                failure = failureDetail(indexed);
        }
    }
    GitDelivery::removeScratchDirectory(*scratch);
    if (failure)
        co_return SaveOutcome::failed(QStringLiteral("git fetch from the workspace failed: ") + oneLine(*failure));
    co_return std::nullopt;
}

// Fetching from a bundle applies no object checks in the git that distributions ship (2.39), so the
// bundle's pack is first indexed strictly into a quarantine folder of the scratch directory,
// with the project's objects as the bases of its deltas. Gives git's complaint, or nothing.
QCoro::Task<std::optional<QString>> checkBundleObjects(const GitDelivery &self, const QString &top, const QString &io)
{
    QByteArray pack;
    QFile file(io + QStringLiteral("/save.bundle"));
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bundle = file.readAll();
        // The header ends with an empty line; the pack follows. Anything else fails the check.
        const qsizetype end = bundle.indexOf("\n\n");
        if (end >= 0)
            pack = bundle.mid(end + 2);
    }
    const ShellResult objects = co_await self.runGit(
        argumentList("rev-parse", "--path-format=absolute", "--git-path", "objects"), top, self.timeouts.lookup);
    if (!commandSucceeded(objects))
        co_return failureDetail(objects);
    const QString quarantine = io + QStringLiteral("/quarantine");
    QDir().mkpath(quarantine + QStringLiteral("/pack"));
    const QMap<QString, QString> environment{{QStringLiteral("GIT_OBJECT_DIRECTORY"), quarantine},
                                             {QStringLiteral("GIT_ALTERNATE_OBJECT_DIRECTORIES"), objects.stdout.trimmed()}};
    const ShellResult indexed = co_await self.runGit(argumentList("index-pack", "--stdin", "--fix-thin", "--strict"), top,
                                                     self.timeouts.transfer, environment, pack);
    if (!commandSucceeded(indexed))
        co_return failureDetail(indexed);
    co_return std::nullopt;
}

// The workspace is mounted read-only into a container without network that writes a bundle of
// what the project lacks; the host then fetches that bundle with object checks into the incoming
// ref. Gives nothing, or the outcome that ends the save.
QCoro::Task<std::optional<SaveOutcome>> importThroughContainer(const GitDelivery &self, const QString &workspace, const QString &top,
                                                const QString &headRef, const QString &refspec,
                                                const QStringList &exclusions)
{
    const auto scratch = GitDelivery::makeScratchDirectory();
    if (!scratch)
        co_return SaveOutcome::failed(QStringLiteral("could not create a scratch directory"));
    const QString io = *scratch;
    const QStringList bundle{QStringLiteral("bundle"), QStringLiteral("create"), QStringLiteral("--quiet"),
                             QStringLiteral("/io/save.bundle"), headRef};

    ShellResult bundled = co_await self.runGitInContainer(bundle + exclusions, workspace, io, false);
    if (!commandSucceeded(bundled)) {
        const QString detail = failureDetail(bundled);
        if (detail.contains(QLatin1String("empty bundle"))) {
            GitDelivery::removeScratchDirectory(io);
            co_return SaveOutcome::nothingToSave(SaveOutcome::Reason::nothingNew,
                                               QStringLiteral("branch has nothing the project repo doesn't already have"));
        }
        // The workspace may lack an excluded commit; the whole branch always works.
        if (!exclusions.isEmpty())
            bundled = co_await self.runGitInContainer(bundle, workspace, io, false);
        if (!commandSucceeded(bundled)) {
            GitDelivery::removeScratchDirectory(io);
            co_return SaveOutcome::failed(QStringLiteral("sandboxed git bundle failed: ") + oneLine(failureDetail(bundled)));
        }
    }

    if (const auto complaint = co_await checkBundleObjects(self, top, io)) {
        GitDelivery::removeScratchDirectory(io);
        co_return SaveOutcome::failed(QStringLiteral("import of the sandbox bundle failed: ") + oneLine(*complaint));
    }

    QStringList arguments = checkedFetch();
    arguments << io + QStringLiteral("/save.bundle") << refspec;
    const ShellResult fetched = co_await self.runGit(arguments, top, self.timeouts.transfer);
    GitDelivery::removeScratchDirectory(io);
    if (!commandSucceeded(fetched))
        co_return SaveOutcome::failed(QStringLiteral("import of the sandbox bundle failed: ") + oneLine(failureDetail(fetched)));
    co_return std::nullopt;
}

// A commit to record as refs/heads/<branch>, with what the lookup before the import saw of the
// branch, and a ref that goes away in the same transaction as the write (the incoming ref).
struct Recording
{
    QString commit;
    QString headRef;
    QString branch;
    QString repository;
    std::optional<QString> existing; // the branch's commit
    bool checkedOut = false;         // the branch exists and is some worktree's current branch
    QString leftover;                // empty: none
};

struct Recorded
{
    SaveOutcome outcome;
    bool leftoverRemoved = false;
};

// One update-ref transaction: `ref` becomes the commit only while it still holds `oldValue`, and
// the leftover ref goes with it.
QCoro::Task<ShellResult> writeRef(const GitDelivery &self, const Recording &recording, const QString &message,
                                  const QString &ref, const QString &oldValue)
{
    QString input = QStringLiteral("update %1 %2 %3\n").arg(ref, recording.commit, oldValue);
    if (!recording.leftover.isEmpty())
        input += QStringLiteral("delete %1\n").arg(recording.leftover);
    return self.runGit(argumentList("update-ref", "-m", message, "--stdin"), recording.repository, self.timeouts.lookup,
                       {}, input.toUtf8());
}

QCoro::Task<Recorded> keepDivergedCopy(const GitDelivery &self, const Recording &recording)
{
    // Create-only (all-zero old value): a copy is never overwritten; a name already taken within
    // the same second gets the next suffix.
    const QString zeros(recording.commit.size(), QLatin1Char('0'));
    const QString first = QStringLiteral("refs/corvane/saved/%1/%2")
                              .arg(recording.branch, saveStamp(self.clock ? *self.clock : Clock::system()));
    QString ref = first;
    for (int attempt = 1;; ++attempt) {
        ref = attempt == 1 ? first : first + QLatin1Char('-') + QString::number(attempt);
        const ShellResult written =
            co_await writeRef(self, recording, QStringLiteral("corvane: keep diverged task branch"), ref, zeros);
        if (commandSucceeded(written))
            co_return Recorded{SaveOutcome::diverged(recording.branch, ref), true};
        bool taken = false;
        if (attempt < savedRefAttempts)
            taken = (co_await self.resolveCommit(ref, recording.repository)).has_value();
        if (!taken)
            co_return Recorded{SaveOutcome::failed(QStringLiteral("could not record %1: ").arg(ref)
                                                   + oneLine(failureDetail(written))),
                               false};
    }
}

QCoro::Task<Recorded> recordCommit(const GitDelivery &self, const Recording &recording)
{
    if (recording.existing == recording.commit)
        co_return Recorded{SaveOutcome::saved(recording.branch, recording.commit, false), false};

    // A branch checked out in any worktree is never moved under the user's feet. The lookup
    // tells it of a branch that exists; a worktree on a branch without commits only the listing
    // shows. A listing that failed cannot tell, so it counts as in use.
    bool inUse = recording.checkedOut;
    if (!recording.existing) {
        const ShellResult listing = co_await self.runGit(argumentList("worktree", "list", "--porcelain"),
                                                         recording.repository, self.timeouts.lookup);
        inUse = !commandSucceeded(listing)
                || listing.stdout.split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                       .contains(QStringLiteral("branch ") + recording.headRef);
    }

    std::optional<QString> oldValue;
    if (!recording.existing) {
        if (!inUse)
            oldValue = QString(recording.commit.size(), QLatin1Char('0'));
    } else if (!inUse) {
        const ShellResult ancestry = co_await self.runGit(
            argumentList("merge-base", "--is-ancestor", *recording.existing, recording.commit), recording.repository,
            self.timeouts.ancestry);
        if (commandSucceeded(ancestry))
            oldValue = *recording.existing;
    }

    if (oldValue) {
        // The old value makes the write a compare-and-swap: a branch created or moved since
        // the lookup is left alone and the commit is kept as a copy instead.
        const ShellResult written =
            co_await writeRef(self, recording, QStringLiteral("corvane: save task branch"), recording.headRef, *oldValue);
        if (commandSucceeded(written))
            co_return Recorded{SaveOutcome::saved(recording.branch, recording.commit, true), true};
    }
    co_return co_await keepDivergedCopy(self, recording);
}

// Records, then removes the leftover ref on its own when no write took it along.
QCoro::Task<SaveOutcome> finishRecording(GitDelivery self, Recording recording)
{
    const Recorded recorded = co_await recordCommit(self, recording);
    if (!recording.leftover.isEmpty() && !recorded.leftoverRemoved)
        co_await self.runGit(argumentList("update-ref", "-d", recording.leftover), recording.repository,
                             self.timeouts.lookup);
    co_return recorded.outcome;
}

// The sandbox writes a bundle of what the project lacks to its standard output; it is stored
// in a scratch file here and fetched with object checks into the incoming ref. The sandbox's
// repository is only read.
QCoro::Task<SaveOutcome> saveFromSandbox(GitDelivery self, QString key, std::optional<Issue> issue)
{
    using Reason = SaveOutcome::Reason;
    const auto runner = self.cloudflare->runnerFor(key);
    if (!runner)
        co_return SaveOutcome::failed(QStringLiteral("Cloudflare sandbox unreachable: no sandbox for ") + key);
    const SandboxRepositoryState probe = co_await probeSandboxRepository(runner);
    switch (probe.answer) {
    case SandboxRepositoryState::Answer::present:
        break;
    case SandboxRepositoryState::Answer::absent:
        co_return SaveOutcome::nothingToSave(Reason::noWorkspaceRepository, QStringLiteral("the sandbox has no repository"));
    case SandboxRepositoryState::Answer::unreachable:
        co_return SaveOutcome::failed(QStringLiteral("Cloudflare sandbox unreachable: ") + probe.message);
    }
    const auto top = co_await self.repositoryTopLevel();
    if (!top)
        co_return SaveOutcome::nothingToSave(Reason::projectNotARepository, QStringLiteral("project is not a git repository"));
    // Saves of one sandbox take turns, as host saves of one workspace do: they share the incoming
    // ref, and each must see the branch the save before it recorded.
    const QString incomingRef = QStringLiteral("refs/corvane/incoming/") + sanitizedKey(key);
    const auto turn = co_await KeyedAsyncLock::acquire(*top + QLatin1Char('\n') + incomingRef);
    const QString base = co_await self.resolveBaseBranch(*top);
    QString branch = taskBranchName(issue ? &*issue : nullptr, key);
    if (!co_await resolveSandboxCommit(runner, QStringLiteral("refs/heads/") + branch)) {
        const SandboxRunResult current = co_await runner->run(argumentList("git", "symbolic-ref", "--quiet", "--short", "HEAD"),
                                                              QStringLiteral("/workspace"), {}, std::nullopt, 60);
        const QString name = QString::fromUtf8(current.stdout).trimmed();
        if (isSafeRefName(name))
            branch = name;
    }
    const auto checked = checkTaskBranch(branch, base);
    if (!checked)
        co_return SaveOutcome::failed(checked.error().description());
    branch = checked.value();
    const QString headRef = QStringLiteral("refs/heads/") + branch;
    const auto sandboxCommit = co_await resolveSandboxCommit(runner, headRef);
    if (!sandboxCommit)
        co_return SaveOutcome::nothingToSave(Reason::taskBranchMissing, QStringLiteral("no %1 branch in the sandbox").arg(branch));
    const auto baseCommit = co_await self.resolveCommit(QStringLiteral("refs/heads/") + base, *top);
    if (baseCommit == sandboxCommit)
        co_return SaveOutcome::nothingToSave(Reason::nothingBeyondBase, QStringLiteral("no commits beyond ") + base);
    const auto savedCommit = co_await self.resolveCommit(headRef, *top);
    if (savedCommit == sandboxCommit)
        co_return SaveOutcome::saved(branch, *sandboxCommit, false);

    QStringList prerequisites;
    if (baseCommit)
        prerequisites << QLatin1Char('^') + *baseCommit;
    if (savedCommit)
        prerequisites << QLatin1Char('^') + *savedCommit;
    const QStringList bundle = argumentList("git", "bundle", "create", "--quiet", "-", headRef);
    SandboxRunResult bundled = co_await runner->run(bundle + prerequisites, QStringLiteral("/workspace"), {}, std::nullopt, 900);
    if (bundled.exitCode == 0 && bundled.stdout.isEmpty())
        co_return SaveOutcome::failed(QStringLiteral("git bundle in the sandbox failed: ") + bundled.stderrTail());
    if (bundled.exitCode != 0) {
        if (bundled.stderrTail().contains(QLatin1String("empty bundle")))
            co_return SaveOutcome::nothingToSave(Reason::nothingNew,
                                                 QStringLiteral("branch has nothing the project repo doesn't already have"));
        if (prerequisites.isEmpty())
            co_return SaveOutcome::failed(QStringLiteral("git bundle in the sandbox failed: ") + bundled.stderrTail());
        // The sandbox may lack a commit the prerequisites name; the whole branch always works.
        bundled = co_await runner->run(bundle, QStringLiteral("/workspace"), {}, std::nullopt, 900);
        if (bundled.exitCode != 0 || bundled.stdout.isEmpty())
            co_return SaveOutcome::failed(QStringLiteral("git bundle in the sandbox failed: ") + bundled.stderrTail());
    }
    const auto scratch = GitDelivery::makeScratchDirectory();
    if (!scratch)
        co_return SaveOutcome::failed(QStringLiteral("could not create a scratch directory"));
    const QString bundleFile = *scratch + QStringLiteral("/save.bundle");
    QFile file(bundleFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(bundled.stdout) != bundled.stdout.size() || !file.flush()) {
        const QString reason = file.errorString();
        GitDelivery::removeScratchDirectory(*scratch);
        co_return SaveOutcome::failed(QStringLiteral("could not store the bundle: ") + reason);
    }
    file.close();
    QStringList arguments = checkedFetch();
    arguments << bundleFile << QStringLiteral("+%1:%2").arg(headRef, incomingRef);
    const ShellResult fetched = co_await self.runGit(arguments, *top, self.timeouts.transfer);
    if (!commandSucceeded(fetched)) {
        GitDelivery::removeScratchDirectory(*scratch);
        co_return SaveOutcome::failed(QStringLiteral("import of the sandbox bundle failed: ") + oneLine(failureDetail(fetched)));
    }
    const SaveOutcome outcome = co_await self.recordSavedBranch(incomingRef, headRef, branch, *top);
    GitDelivery::removeScratchDirectory(*scratch);
    co_return outcome;
}

QCoro::Task<SaveOutcome> save(GitDelivery self, QString workspace, std::optional<Issue> issue)
{
    if (self.cloudflare)
        co_return co_await saveFromSandbox(self, QFileInfo(QDir::cleanPath(workspace)).fileName(), issue);

    workspace = QDir::cleanPath(workspace);
    const QString key = QFileInfo(workspace).fileName();
    if (!fileTypeBits(workspace + QStringLiteral("/.git")))
        co_return SaveOutcome::nothingToSave(SaveOutcome::Reason::noWorkspaceRepository,
                                           QStringLiteral("workspace has no git repository"));
    if (const auto safe = safeGitDirectory(workspace); !safe)
        co_return SaveOutcome::failed(safe.error().description());

    const auto top = co_await self.repositoryTopLevel();
    if (!top)
        co_return SaveOutcome::nothingToSave(SaveOutcome::Reason::projectNotARepository,
                                           QStringLiteral("project is not a git repository"));

    // Saves of one workspace take turns: they share the incoming ref, one save's clean-up must
    // not delete what another has just imported, and each looks the branch up only in its turn,
    // so that it sees what the save before it recorded.
    const QString incomingRef = QStringLiteral("refs/corvane/incoming/") + sanitizedKey(key);
    const auto turn = co_await KeyedAsyncLock::acquire(*top + QLatin1Char('\n') + incomingRef);

    // One lookup for the base, the branch and an incoming ref that an earlier save left behind.
    const QString candidate = taskBranchName(issue ? &*issue : nullptr, key);
    QStringList looked = self.baseBranchRefs();
    if (self.settings.base)
        looked << QStringLiteral("refs/heads/") + *self.settings.base;
    looked << QStringLiteral("refs/heads/") + candidate << incomingRef;
    const GitDelivery::RefStates refs = co_await self.lookUpRefs(looked, *top);
    const auto lookedUp = [&](const QString &ref) { return looked.contains(ref) && isSafeRefName(ref); };

    const QString base = co_await self.resolveBaseBranch(*top, refs);
    const auto checked = checkTaskBranch(candidate, base);
    if (!checked)
        co_return SaveOutcome::failed(checked.error().description());
    const QString branch = checked.value();
    const QString headRef = QStringLiteral("refs/heads/") + branch;

    const auto workspaceCommit = readRefCommit(workspace, headRef);
    if (!workspaceCommit) {
        const auto current = readHeadBranch(workspace);
        if (!current || *current == branch)
            co_return SaveOutcome::nothingToSave(SaveOutcome::Reason::taskBranchMissing,
                                               QStringLiteral("no %1 branch in the workspace").arg(branch));
        co_return SaveOutcome::nothingToSave(
            SaveOutcome::Reason::onAnotherBranch, QStringLiteral("only %1 is saved, and the workspace is on %2").arg(branch, *current));
    }
    const QString baseRef = QStringLiteral("refs/heads/") + base;
    std::optional<QString> baseCommit = refs.value(baseRef).commit;
    if (!lookedUp(baseRef)) // the remote's HEAD named another branch
        baseCommit = co_await self.resolveCommit(baseRef, *top);
    if (baseCommit == workspaceCommit)
        co_return SaveOutcome::nothingToSave(SaveOutcome::Reason::nothingBeyondBase, QStringLiteral("no commits beyond ") + base);
    const GitDelivery::RefState saved = refs.value(headRef);
    if (saved.commit == workspaceCommit)
        co_return SaveOutcome::saved(branch, *workspaceCommit, false);

    // What the project already holds need not travel.
    QStringList exclusions;
    if (baseCommit)
        exclusions << QLatin1Char('^') + *baseCommit;
    if (saved.commit)
        exclusions << QLatin1Char('^') + *saved.commit;
    if (self.dockerized) {
        const QString refspec = QStringLiteral("+%1:%2").arg(headRef, incomingRef);
        const auto early = co_await importThroughContainer(self, workspace, *top, headRef, refspec, exclusions);
        if (early)
            co_return *early;
        co_return co_await self.recordSavedBranch(incomingRef, headRef, branch, *top);
    }

    // The host import names no ref: the commit is recorded straight from the lookup above, in
    // one transaction that also clears an incoming ref left behind.
    const auto early = co_await importFromHost(self, workspace, *top, *workspaceCommit, exclusions);
    if (early)
        co_return *early;
    Recording recording;
    recording.commit = *workspaceCommit;
    recording.headRef = headRef;
    recording.branch = branch;
    recording.repository = *top;
    recording.existing = saved.commit;
    recording.checkedOut = saved.checkedOut;
    if (refs.contains(incomingRef))
        recording.leftover = incomingRef;
    co_return co_await finishRecording(self, recording);
}

QCoro::Task<SaveOutcome> record(GitDelivery self, QString incomingRef, QString headRef, QString branch, QString repository)
{
    const GitDelivery::RefStates refs = co_await self.lookUpRefs(argumentList(incomingRef, headRef), repository);
    Recording recording;
    recording.commit = refs.value(incomingRef).commit.value_or(QString());
    recording.headRef = headRef;
    recording.branch = branch;
    recording.repository = repository;
    recording.existing = refs.value(headRef).commit;
    recording.checkedOut = refs.value(headRef).checkedOut;
    recording.leftover = incomingRef;
    if (recording.commit.isEmpty()) {
        co_await self.runGit(argumentList("update-ref", "-d", incomingRef), repository, self.timeouts.lookup);
        co_return SaveOutcome::failed(QStringLiteral("imported branch has no commit"));
    }
    co_return co_await finishRecording(self, recording);
}

} // namespace

QCoro::Task<GitDelivery::SaveOutcome> GitDelivery::saveTaskBranch(QString workspace, std::optional<Issue> issue) const
{
    return save(*this, std::move(workspace), std::move(issue));
}

QCoro::Task<GitDelivery::SaveOutcome> GitDelivery::recordSavedBranch(QString incomingRef, QString headRef, QString branch,
                                                                     QString repository) const
{
    return record(*this, std::move(incomingRef), std::move(headRef), std::move(branch), std::move(repository));
}

} // namespace corvane

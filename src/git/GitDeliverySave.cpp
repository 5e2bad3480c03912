// Saving a task branch into the project repository.
#include "git/GitDelivery.h"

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

// Both imports fill the incoming ref and give nothing, or end the save with an outcome.
//
// On the host, git runs in the project repository only, reading the workspace's objects but not
// its configuration (a fetch would start upload-pack in the workspace, under the agent's
// settings): the project packs the branch's commits it lacks, indexes that pack strictly, which
// checks every object and that everything it refers to is there, and only then names the tip.
QCoro::Task<std::optional<SaveOutcome>> importFromHost(const GitDelivery &self, const QString &workspace,
                                                       const QString &top, const QString &workspaceCommit,
                                                       const QString &incomingRef, const QStringList &exclusions)
{
    const auto failed = [](const QString &detail) {
        return SaveOutcome::failed(QStringLiteral("git fetch from the workspace failed: ") + oneLine(detail));
    };
    const auto scratch = GitDelivery::makeScratchDirectory();
    if (!scratch)
        co_return SaveOutcome::failed(QStringLiteral("could not create a scratch directory"));
    const auto packed = co_await self.packObjects(argumentList(workspaceCommit) + exclusions, top, workspace, *scratch,
                                                  QStringLiteral("save"));
    std::optional<QString> failure;
    if (!packed) {
        failure = failureDetail(packed.error());
    } else {
        QFile pack(*scratch + QStringLiteral("/save-") + *packed + QStringLiteral(".pack"));
        std::optional<QByteArray> bytes;
        if (pack.open(QIODevice::ReadOnly))
            bytes = pack.readAll();
        // An empty pack: the project has every object already.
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
        co_return failed(*failure);
    const ShellResult named = co_await self.runGit(argumentList("update-ref", incomingRef, workspaceCommit), top,
                                                   self.timeouts.lookup);
    if (!commandSucceeded(named))
        co_return failed(failureDetail(named));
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
// what the project lacks; the host then fetches that bundle with object checks.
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

QCoro::Task<SaveOutcome> save(GitDelivery self, QString workspace, std::optional<Issue> issue)
{
    if (self.cloudflare)
        co_return SaveOutcome::failed(QStringLiteral("git delivery into remote sandboxes is not available"));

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
    const QString base = co_await self.resolveBaseBranch(*top);
    const auto checked = checkTaskBranch(taskBranchName(issue ? &*issue : nullptr, key), base);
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
    const auto baseCommit = co_await self.resolveCommit(QStringLiteral("refs/heads/") + base, *top);
    if (baseCommit == workspaceCommit)
        co_return SaveOutcome::nothingToSave(SaveOutcome::Reason::nothingBeyondBase, QStringLiteral("no commits beyond ") + base);
    const auto savedCommit = co_await self.resolveCommit(headRef, *top);
    if (savedCommit == workspaceCommit)
        co_return SaveOutcome::saved(branch, *workspaceCommit, false);

    // Saves of one workspace take turns: they share the incoming ref, and one save's clean-up
    // must not delete what another has just imported.
    const QString incomingRef = QStringLiteral("refs/corvane/incoming/") + sanitizedKey(key);
    const auto turn = co_await KeyedAsyncLock::acquire(*top + QLatin1Char('\n') + incomingRef);

    // What the project already holds need not travel.
    QStringList exclusions;
    if (baseCommit)
        exclusions << QLatin1Char('^') + *baseCommit;
    if (savedCommit)
        exclusions << QLatin1Char('^') + *savedCommit;
    std::optional<SaveOutcome> early;
    if (self.dockerized) {
        const QString refspec = QStringLiteral("+%1:%2").arg(headRef, incomingRef);
        early = co_await importThroughContainer(self, workspace, *top, headRef, refspec, exclusions);
    } else {
        early = co_await importFromHost(self, workspace, *top, *workspaceCommit, incomingRef, exclusions);
    }
    if (early)
        co_return *early;

    const SaveOutcome outcome = co_await self.recordSavedBranch(incomingRef, headRef, branch, *top);
    co_await self.runGit(argumentList("update-ref", "-d", incomingRef), *top, self.timeouts.lookup);
    co_return outcome;
}

QCoro::Task<SaveOutcome> keepDivergedCopy(const GitDelivery &self, const QString &branch, const QString &incoming,
                                          const QString &repository)
{
    // Create-only (all-zero old value): a copy is never overwritten; a name already taken within
    // the same second gets the next suffix.
    const QString zeros(incoming.size(), QLatin1Char('0'));
    const QString first = QStringLiteral("refs/corvane/saved/%1/%2")
                              .arg(branch, saveStamp(self.clock ? *self.clock : Clock::system()));
    QString ref = first;
    for (int attempt = 1;; ++attempt) {
        ref = attempt == 1 ? first : first + QLatin1Char('-') + QString::number(attempt);
        const ShellResult written = co_await self.runGit(
            argumentList("update-ref", "-m", "corvane: keep diverged task branch", ref, incoming, zeros), repository,
            self.timeouts.lookup);
        if (commandSucceeded(written))
            co_return SaveOutcome::diverged(branch, ref);
        bool taken = false;
        if (attempt < savedRefAttempts)
            taken = (co_await self.resolveCommit(ref, repository)).has_value();
        if (!taken)
            co_return SaveOutcome::failed(QStringLiteral("could not record %1: ").arg(ref) + oneLine(failureDetail(written)));
    }
}

QCoro::Task<SaveOutcome> record(GitDelivery self, QString incomingRef, QString headRef, QString branch, QString repository)
{
    const auto incoming = co_await self.resolveCommit(incomingRef, repository);
    if (!incoming)
        co_return SaveOutcome::failed(QStringLiteral("imported branch has no commit"));
    const auto existing = co_await self.resolveCommit(headRef, repository);
    if (existing == incoming)
        co_return SaveOutcome::saved(branch, *incoming, false);

    // A branch checked out in any worktree is never moved under the user's feet. A listing that
    // failed cannot tell, so it counts as in use.
    const ShellResult listing = co_await self.runGit(
        argumentList("worktree", "list", "--porcelain"), repository, self.timeouts.lookup);
    const bool inUse = !commandSucceeded(listing)
                       || listing.stdout.split(QLatin1Char('\n'), Qt::SkipEmptyParts).contains(QStringLiteral("branch ") + headRef);

    std::optional<QString> oldValue;
    if (!existing) {
        if (!inUse)
            oldValue = QString(incoming->size(), QLatin1Char('0'));
    } else if (!inUse) {
        const ShellResult ancestry = co_await self.runGit(
            argumentList("merge-base", "--is-ancestor", *existing, *incoming), repository,
            self.timeouts.ancestry);
        if (commandSucceeded(ancestry))
            oldValue = *existing;
    }

    if (oldValue) {
        // The old value makes the write a compare-and-swap: a branch created or moved since
        // the lookup is left alone and the commit is kept as a copy instead.
        const ShellResult written = co_await self.runGit(
            argumentList("update-ref", "-m", "corvane: save task branch", headRef,
             *incoming, *oldValue),
            repository, self.timeouts.lookup);
        if (commandSucceeded(written))
            co_return SaveOutcome::saved(branch, *incoming, true);
    }
    co_return co_await keepDivergedCopy(self, branch, *incoming, repository);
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

/*
 * Runs git on the host or in throwaway containers and turns its output into commit ids, ref
 * states, pack hashes and branch names. Host commands pass through runGit, which adds the
 * hardening arguments, a filtered environment and a time-out; the lookups, packing and base
 * resolution are coroutines layered on it. Those coroutines take their arguments and the
 * GitDelivery by value, so nothing they use dangles while they are suspended. A missing program
 * becomes an ordinary failed ShellResult, which gives callers a single failure path. The outcome
 * factories set the fields of their kind, and summary() words them.
 */
#include "git/GitDelivery.h"

#include "git/GitArguments.h"
#include "git/DataDirectory.h"
#include "git/GitNames.h"
#include "model/Text.h"
#include "process/ChildEnvironment.h"
#include "process/Run.h"

#include <QDir>
#include <QFile>
#include <QUuid>

namespace corvane {

namespace {

QString shortSha(const QString &sha)
{
    return sha.left(8);
}

// Wraps a result that is already known as a task, so that functions which are not coroutines
// themselves, such as runGit, can return early.
QCoro::Task<ShellResult> readyResult(ShellResult result)
{
    co_return result;
}

// 127 is the shell's exit status for a command that was not found. commandSucceeded() is then
// false, and failureDetail() picks up the reason.
ShellResult notStarted(const QString &reason)
{
    return ShellResult{127, QString(), reason, false};
}

QCoro::Task<std::optional<QString>> commitFrom(QCoro::Task<ShellResult> lookup)
{
    const ShellResult result = co_await std::move(lookup);
    const QString id = text::trimmed(result.stdout);
    // Both tests are needed: a clean exit with unexpected output counts as no commit, just like a
    // failed command.
    if (commandSucceeded(result) && isFullCommitID(id))
        co_return id;
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> topLevelFrom(QCoro::Task<ShellResult> query)
{
    const ShellResult result = co_await std::move(query);
    if (!commandSucceeded(result))
        co_return std::nullopt;
    const QString path = text::trimmed(result.stdout);
    // A successful answer without a path also counts as no repository, so callers never get an
    // empty directory name.
    if (path.isEmpty())
        co_return std::nullopt;
    co_return path;
}

// One entry of GIT_ALTERNATE_OBJECT_DIRECTORIES, quoted so that a colon in the path cannot split it.
QString alternateObjectDirectory(QString path)
{
    // Backslashes are doubled first; done later, the ones added for quotes and line feeds would be
    // doubled as well. A path a\b:c becomes "a\\b:c", which git reads as one entry.
    path.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('"'), QLatin1String("\\\""))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return QLatin1Char('"') + path + QLatin1Char('"');
}

QCoro::Task<Result<QString, ShellResult>> packFrom(GitDelivery self, QStringList revisions, QString repository,
                                                   std::optional<QString> workspace, QString scratch, QString name)
{
    // Given a base name, pack-objects writes <name>-<hash>.pack and its .idx there and prints the
    // hash on standard output, which is how the hash is learned below.
    const QStringList arguments = argumentList("pack-objects", "--revs", "--quiet", scratch + QLatin1Char('/') + name);
    // --revs reads one revision per line from standard input, so a long list of exclusions cannot
    // exceed the limit on argument length.
    const QByteArray input = (revisions.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
    ShellResult packed;
    if (workspace)
        packed = co_await self.runGitWithWorkspaceObjects(arguments, repository, *workspace, self.timeouts.transfer, input);
    else
        packed = co_await self.runGit(arguments, repository, self.timeouts.transfer, {}, input);
    const QString hash = text::trimmed(packed.stdout);
    // The failed result is handed on unchanged, so the caller can still report git's own output.
    if (!commandSucceeded(packed))
        co_return packed;
    // A pack hash has the shape of a full commit id, so the same check serves. Callers build file
    // names from it, so other output is turned into a failure even after exit status 0.
    if (!isFullCommitID(hash))
        co_return ShellResult{1, QString(), QStringLiteral("git pack-objects named no pack"), false};
    co_return hash;
}

// `known`, when given, answers the lookups of the remote's HEAD and of main and master.
QCoro::Task<QString> resolveBase(GitDelivery self, QString repository, std::optional<GitDelivery::RefStates> known)
{
    if (self.settings.base)
        co_return *self.settings.base;

    const QString remote = self.settings.remote;
    // Once `known` is given, git is not asked for the remote's HEAD: a ref missing from it yields
    // an empty target, fails the prefix test and lets the search go on to main and master.
    if (isSafeRemoteName(remote) && known) {
        const QString prefix = QStringLiteral("refs/remotes/%1/").arg(remote);
        const QString target = known->value(prefix + QStringLiteral("HEAD")).symbolicTarget;
        // Cutting the prefix instead of splitting at the last slash keeps slashes in the branch
        // name: refs/remotes/origin/release/2 gives release/2 for the remote origin.
        if (target.startsWith(prefix))
            co_return target.mid(prefix.size());
    } else if (isSafeRemoteName(remote)) {
        const ShellResult result = co_await self.runGit(
            argumentList("symbolic-ref", "--quiet", "--short",
                         QStringLiteral("refs/remotes/%1/HEAD").arg(remote)),
            repository, self.timeouts.lookup);
        const QString answer = text::trimmed(result.stdout);
        // --short prints origin/release/2, so the prefix here is just the remote and a slash. A
        // missing HEAD leaves the answer empty, which does not match, so the exit status needs no
        // check.
        const QString prefix = remote + QLatin1Char('/');
        if (answer.startsWith(prefix))
            co_return answer.mid(prefix.size());
    }

    // The order decides: a repository with both branches resolves to main.
    for (const QString &name : argumentList("main", "master")) {
        const QString ref = QStringLiteral("refs/heads/") + name;
        if (known) {
            // value() gives a default RefState without a commit for an absent ref, so a missing
            // branch and one that names no commit are both passed over.
            if (known->value(ref).commit)
                co_return name;
            continue;
        }
        const auto commit = co_await self.resolveCommit(ref, repository);
        if (commit)
            co_return name;
    }

    // This prints the branch even when it has no commit yet, and nothing on a detached HEAD, which
    // then falls through to the fixed name below.
    const ShellResult current = co_await self.runGit(
        argumentList("symbolic-ref", "--quiet", "--short", "HEAD"),
        repository, self.timeouts.lookup);
    const QString branch = text::trimmed(current.stdout);
    if (!branch.isEmpty())
        co_return branch;
    co_return QStringLiteral("main");
}

// One record per ref, every field ended by a NUL: no ref name or worktree path can hold one.
const QString refStateFormat = QStringLiteral(
    "--format=%(refname)%00%(symref)%00%(objecttype)%00%(objectname)%00%(*objecttype)%00%(*objectname)%00"
    "%(worktreepath)%00");
// Must equal the number of %00 in the format above, because the parser steps through the output by
// it. Change both together, along with the field offsets.
constexpr qsizetype refStateFields = 7;

QCoro::Task<GitDelivery::RefStates> refStatesFrom(GitDelivery self, QStringList names, QString repository)
{
    GitDelivery::RefStates states;
    QStringList patterns;
    for (const QString &name : std::as_const(names)) {
        // A safe name holds no pattern characters, so it matches itself (and names below it,
        // which the answer leaves out).
        if (name.startsWith(QLatin1String("refs/")) && isSafeRefName(name) && !patterns.contains(name))
            patterns << name;
    }
    if (patterns.isEmpty())
        co_return states; // no pattern would list every ref
    const ShellResult listed = co_await self.runGit(argumentList("for-each-ref", refStateFormat) + patterns,
                                                    repository, self.timeouts.lookup);
    // A failed listing yields an empty map, which readers cannot tell from refs that do not exist.
    if (!commandSucceeded(listed))
        co_return states;
    const QStringList fields = listed.stdout.split(QChar(0));
    // Two refs give 14 NULs and so 15 fields: records start at 0 and 7, and 14 + 7 > 15 ends the
    // loop before the leftover line feed is taken for a record.
    for (qsizetype i = 0; i + refStateFields <= fields.size(); i += refStateFields) {
        QString name = fields.at(i);
        if (name.startsWith(QLatin1Char('\n')))
            name.remove(0, 1); // the line feed that ends the record before
        if (!patterns.contains(name))
            continue;
        GitDelivery::RefState state;
        state.symbolicTarget = fields.at(i + 1);
        QString commit;
        // Fields 2 and 3 describe the object the ref names, 4 and 5 the one an annotated tag
        // points at. A branch takes its id from field 3, a tag on a commit from field 5; a tag on
        // a tree or blob gets none.
        if (fields.at(i + 2) == QLatin1String("commit"))
            commit = fields.at(i + 3);
        else if (fields.at(i + 2) == QLatin1String("tag") && fields.at(i + 4) == QLatin1String("commit"))
            commit = fields.at(i + 5);
        if (isFullCommitID(commit))
            state.commit = commit;
        // worktreepath is empty unless some worktree has this ref checked out.
        state.checkedOut = !fields.at(i + 6).isEmpty();
        // The entry is stored even without a commit, so presence in the map alone does not prove
        // that the ref names one.
        states.insert(name, state);
    }
    co_return states;
}

} // namespace

// --- Outcomes ---

GitDelivery::SaveOutcome GitDelivery::SaveOutcome::saved(const QString &branch, const QString &sha, bool updated)
{
    // The fields not set here keep their defaults. The defaulted operator== compares all of them,
    // so two outcomes of the same kind and values compare equal.
    SaveOutcome outcome;
    outcome.kind = Kind::saved;
    outcome.branch = branch;
    outcome.sha = sha;
    outcome.updated = updated;
    return outcome;
}

// `reason` is for code that has to tell the cases apart; `text` is what summary() puts in the
// parentheses.
GitDelivery::SaveOutcome GitDelivery::SaveOutcome::nothingToSave(Reason reason, const QString &text)
{
    SaveOutcome outcome;
    outcome.kind = Kind::nothingToSave;
    outcome.reason = reason;
    outcome.text = text;
    return outcome;
}

GitDelivery::SaveOutcome GitDelivery::SaveOutcome::diverged(const QString &branch, const QString &ref)
{
    SaveOutcome outcome;
    outcome.kind = Kind::diverged;
    outcome.branch = branch;
    outcome.ref = ref;
    return outcome;
}

GitDelivery::SaveOutcome GitDelivery::SaveOutcome::failed(const QString &message)
{
    SaveOutcome outcome;
    outcome.kind = Kind::failed;
    // Shares `text` with nothingToSave, so `kind` must be read first to know what the text means.
    outcome.text = message;
    return outcome;
}

QString GitDelivery::SaveOutcome::summary() const
{
    switch (kind) {
    case Kind::saved:
        // `updated` picks the wording: a save that moved the branch reads "saved topic @
        // 1234abcd", one that found it up to date "topic already saved @ 1234abcd".
        return updated ? QStringLiteral("saved %1 @ %2").arg(branch, shortSha(sha))
                       : QStringLiteral("%1 already saved @ %2").arg(branch, shortSha(sha));
    case Kind::nothingToSave:
        return QStringLiteral("nothing to save (") + text + QLatin1Char(')');
    case Kind::diverged:
        return QStringLiteral("%1 diverged from the saved copy; kept as %2").arg(branch, ref);
    case Kind::failed:
        return QStringLiteral("save failed: ") + text;
    }
    // Reached when `kind` holds no listed value. The switch has no default, so compilers can warn
    // about a new kind that is not handled.
    return text;
}

GitDelivery::PublishOutcome GitDelivery::PublishOutcome::pullRequest(const QString &url, bool created, const QString &branch)
{
    PublishOutcome outcome;
    outcome.kind = Kind::pullRequest;
    outcome.url = url;
    outcome.created = created;
    outcome.branch = branch;
    return outcome;
}

GitDelivery::PublishOutcome GitDelivery::PublishOutcome::pushed(const QString &branch, const std::optional<QString> &note)
{
    PublishOutcome outcome;
    outcome.kind = Kind::pushed;
    outcome.branch = branch;
    // An absent note and an empty one differ: summary() adds the parentheses whenever a note is
    // present.
    outcome.note = note;
    return outcome;
}

GitDelivery::PublishOutcome GitDelivery::PublishOutcome::savedOnly(const QString &branch)
{
    PublishOutcome outcome;
    outcome.kind = Kind::savedOnly;
    outcome.branch = branch;
    return outcome;
}

GitDelivery::PublishOutcome GitDelivery::PublishOutcome::skipped(const QString &reason)
{
    PublishOutcome outcome;
    outcome.kind = Kind::skipped;
    outcome.text = reason;
    return outcome;
}

GitDelivery::PublishOutcome GitDelivery::PublishOutcome::failed(const QString &message)
{
    PublishOutcome outcome;
    outcome.kind = Kind::failed;
    outcome.text = message;
    return outcome;
}

QString GitDelivery::PublishOutcome::summary() const
{
    switch (kind) {
    case Kind::pullRequest:
        return (created ? QStringLiteral("opened") : QStringLiteral("updated"))
               + QStringLiteral(" PR for %1: %2").arg(branch, url);
    case Kind::pushed:
        // With the note "gh missing" the branch topic reads "pushed topic (gh missing)", without a
        // note just "pushed topic".
        return note ? QStringLiteral("pushed %1 (%2)").arg(branch, *note) : QStringLiteral("pushed ") + branch;
    case Kind::savedOnly:
        return QStringLiteral("saved %1 in the project repo (push disabled)").arg(branch);
    case Kind::skipped:
        return QStringLiteral("not published: ") + text;
    case Kind::failed:
        return QStringLiteral("publish failed: ") + text;
    }
    return text;
}

// --- Helpers ---

const QStringList &gitHardeningArguments()
{
    // Each -c pair overrides the repository's own configuration for that one command, and has to
    // come before the subcommand. Pointing hooksPath at /dev/null leaves no hooks to find, and
    // gc.auto=0 keeps a command from starting a repack.
    static const QStringList arguments{
        QStringLiteral("-c"), QStringLiteral("core.hooksPath=/dev/null"),
        QStringLiteral("-c"), QStringLiteral("core.fsmonitor=false"),
        QStringLiteral("-c"), QStringLiteral("protocol.ext.allow=never"),
        QStringLiteral("-c"), QStringLiteral("submodule.recurse=false"),
        QStringLiteral("-c"), QStringLiteral("advice.detachedHead=false"),
        QStringLiteral("-c"), QStringLiteral("gc.auto=0"),
    };
    return arguments;
}

QString failureDetail(const ShellResult &result)
{
    QString detail = text::trimmed(result.stderr);
    if (detail.isEmpty())
        detail = text::trimmed(result.stdout);
    // size() counts UTF-16 units, and a character takes at least one, so a text this short cannot
    // exceed 600 characters and skips the costly split.
    if (detail.size() <= 600)
        return detail;
    // The last 600 user-perceived characters; only a bounded tail is split into them.
    const QStringList tail = text::graphemes(QStringView(detail).right(600 * 4));
    // 650 characters start at index 50 and keep 600. When long clusters leave just 400 in the
    // tail, qMax turns -200 into 0 and all 400 stay.
    return tail.mid(qMax<qsizetype>(0, tail.size() - 600)).join(QString());
}

QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QStringLiteral(" \u23CE "));
}

QString failureLine(const ShellResult &result)
{
    const QString detail = oneLine(failureDetail(result));
    // Output left by a timed-out command takes precedence over the words "timed out". A command
    // that failed silently without a time-out gives an empty line.
    return detail.isEmpty() && result.timedOut ? QStringLiteral("timed out") : detail;
}

// --- Runners ---

QMap<QString, QString> GitDelivery::gitCommandEnvironment() const
{
    QMap<QString, QString> env = environment;
    for (auto it = env.begin(); it != env.end();) {
        const QString &name = it.key();
        // An inherited GIT_DIR or GIT_INDEX_FILE would steer commands away from the directory
        // given with -C. The exceptions carry the user's identity and way of authenticating, which
        // commits and transfers need.
        const bool gitOwn = name.startsWith(QLatin1String("GIT_")) && !name.startsWith(QLatin1String("GIT_AUTHOR_"))
                            && !name.startsWith(QLatin1String("GIT_COMMITTER_")) && name != QLatin1String("GIT_SSH")
                            && name != QLatin1String("GIT_SSH_COMMAND") && name != QLatin1String("GIT_ASKPASS");
        // erase() already returns the following entry, so the iterator is advanced by hand just
        // for entries that stay.
        it = gitOwn ? env.erase(it) : std::next(it);
    }
    // Set after the filter, which would remove the GIT_ ones again. Insertion also replaces
    // whatever value was inherited.
    env.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    env.insert(QStringLiteral("GCM_INTERACTIVE"), QStringLiteral("never"));
    env.insert(QStringLiteral("GIT_OPTIONAL_LOCKS"), QStringLiteral("0"));
    env.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
    // git prefers GIT_SSH_COMMAND to GIT_SSH, so a default added beside a configured GIT_SSH would
    // silently disable it. BatchMode makes ssh fail instead of waiting for a passphrase.
    if (!env.contains(QStringLiteral("GIT_SSH_COMMAND")) && !env.contains(QStringLiteral("GIT_SSH")))
        env.insert(QStringLiteral("GIT_SSH_COMMAND"), QStringLiteral("ssh -o BatchMode=yes"));
    return env;
}

QCoro::Task<ShellResult> GitDelivery::runGit(QStringList arguments, QString directory, qint64 timeoutMs) const
{
    return runGit(std::move(arguments), std::move(directory), timeoutMs, {}, std::nullopt);
}

QCoro::Task<ShellResult> GitDelivery::runGit(QStringList arguments, QString directory, qint64 timeoutMs,
                                             QMap<QString, QString> extraEnvironment, std::optional<QByteArray> input) const
{
    const auto git = findExecutable(QStringLiteral("git"), environment);
    if (!git)
        return readyResult(notStarted(QStringLiteral("git is not installed")));
    QStringList full = gitHardeningArguments();
    // The caller's arguments come last but may themselves begin with further -c options, since git
    // accepts those after -C as long as they precede the subcommand. runGitWithWorkspaceObjects
    // relies on this.
    full << QStringLiteral("-C") << directory << arguments;
    QMap<QString, QString> env = gitCommandEnvironment();
    // Added after the filtering, so a caller can pass GIT_ variables that would be dropped if they
    // came from `environment`. A name present in both takes the extra value.
    env.insert(extraEnvironment);
    return run(*git, full, std::nullopt, env, std::move(input), timeoutMs);
}

QCoro::Task<ShellResult> GitDelivery::runGitWithWorkspaceObjects(QStringList arguments, QString repository,
                                                                 QString workspace, qint64 timeoutMs,
                                                                 std::optional<QByteArray> input) const
{
    // The workspace's commit graph and multi-pack index are its own files too: history is
    // walked from the objects themselves.
    QStringList full = argumentList("-c", "core.commitGraph=false", "-c", "core.multiPackIndex=false");
    full << arguments;
    // cleanPath folds dots and drops a trailing slash: /work/a/ gives /work/a/.git/objects. The
    // variable survives because runGit adds extra variables after its filter.
    const QMap<QString, QString> alternate{
        {QStringLiteral("GIT_ALTERNATE_OBJECT_DIRECTORIES"),
         alternateObjectDirectory(QDir::cleanPath(workspace) + QStringLiteral("/.git/objects"))}};
    return runGit(std::move(full), std::move(repository), timeoutMs, alternate, std::move(input));
}

QCoro::Task<Result<QString, ShellResult>> GitDelivery::packObjects(QStringList revisions, QString repository,
                                                                   std::optional<QString> workspace, QString scratch,
                                                                   QString name) const
{
    // Passing *this copies the whole value into the coroutine's frame, so the returned task does
    // not refer back to this object.
    return packFrom(*this, std::move(revisions), std::move(repository), std::move(workspace), std::move(scratch),
                    std::move(name));
}

QCoro::Task<std::optional<QString>> GitDelivery::resolveCommit(QString revision, QString directory) const
{
    // The ^{commit} suffix follows an annotated tag to its commit and makes a tree or blob fail,
    // so an id that comes back names a commit.
    return commitFrom(runGit(argumentList("rev-parse", "--verify", "--quiet",
                              revision + "^{commit}"),
                             directory, timeouts.lookup));
}

QCoro::Task<GitDelivery::RefStates> GitDelivery::lookUpRefs(QStringList names, QString repository) const
{
    return refStatesFrom(*this, std::move(names), std::move(repository));
}

QCoro::Task<ShellResult> GitDelivery::runGitInContainer(QStringList arguments, QString workspace, QString io,
                                                        bool workspaceWritable) const
{
    const auto docker = findExecutable(QStringLiteral("docker"), environment);
    if (!docker)
        return readyResult(notStarted(QStringLiteral("docker CLI not found")));

    // docker itself needs little; the container gets only what -e gives it.
    QMap<QString, QString> env;
    // The DOCKER_ variables stay so that the CLI reaches the daemon the user has chosen, for
    // example through DOCKER_HOST. Tokens and other variables of `environment` are left out.
    for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
        static const QSet<QString> kept{QStringLiteral("PATH"), QStringLiteral("HOME"), QStringLiteral("USER"),
                                        QStringLiteral("TMPDIR"), QStringLiteral("LANG")};
        if (kept.contains(it.key()) || it.key().startsWith(QLatin1String("DOCKER_")))
            env.insert(it.key(), it.value());
    }

    // Options up to the image belong to docker, those after it to git, the entrypoint. --pull
    // never makes a missing image an error instead of a download. The root file system is
    // read-only, so HOME points at the small tmpfs. safe.directory=* is needed because the mounted
    // workspace may belong to another user than the container's, which git would otherwise refuse.
    QStringList full{
        QStringLiteral("run"), QStringLiteral("--rm"),
        QStringLiteral("--pull"), QStringLiteral("never"),
        QStringLiteral("--network"), QStringLiteral("none"),
        QStringLiteral("--read-only"),
        QStringLiteral("--tmpfs"), QStringLiteral("/tmp:rw,nosuid,nodev,size=64m"),
        QStringLiteral("--cap-drop"), QStringLiteral("ALL"),
        QStringLiteral("--security-opt"), QStringLiteral("no-new-privileges"),
        QStringLiteral("--pids-limit"), QStringLiteral("128"),
        QStringLiteral("--memory"), QStringLiteral("1g"),
        QStringLiteral("--cpus"), QStringLiteral("1"),
        QStringLiteral("--label"), QStringLiteral("com.corvane.managed=true"),
        QStringLiteral("--label"), QStringLiteral("com.corvane.role=git"),
        QStringLiteral("--label"), QStringLiteral("com.corvane.instance=") + instanceID(),
        QStringLiteral("-e"), QStringLiteral("HOME=/tmp"),
        QStringLiteral("-e"), QStringLiteral("GIT_CONFIG_NOSYSTEM=1"),
        QStringLiteral("-e"), QStringLiteral("GIT_TERMINAL_PROMPT=0"),
        QStringLiteral("-v"), workspace + QStringLiteral(":/workspace") + (workspaceWritable ? QString() : QStringLiteral(":ro")),
        QStringLiteral("-v"), io + QStringLiteral(":/io"),
        QStringLiteral("--entrypoint"), QStringLiteral("git"),
        dockerImage,
        QStringLiteral("-c"), QStringLiteral("safe.directory=*"),
        QStringLiteral("-c"), QStringLiteral("core.hooksPath=/dev/null"),
        QStringLiteral("-c"), QStringLiteral("core.fsmonitor=false"),
        QStringLiteral("-c"), QStringLiteral("gc.auto=0"),
        QStringLiteral("-C"), QStringLiteral("/workspace"),
    };
    full << arguments;
    // Even a short query gets the transfer time-out here, as starting the container counts towards
    // it.
    return run(*docker, full, std::nullopt, env, std::nullopt, timeouts.transfer);
}

std::optional<QString> GitDelivery::makeScratchDirectory()
{
    constexpr auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QString root = dataDirectory() + QStringLiteral("/git-io");
    // The permissions are set on each call, so a root that already exists with a wider mode is
    // narrowed before anything is put in it.
    if (!QDir().mkpath(root) || !QFile::setPermissions(root, ownerOnly))
        return std::nullopt;
    // A fresh UUID gives concurrent operations separate directories. mkdir fails on an existing
    // path, so success means the directory is new and empty.
    const QString path = root + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Open to every user inside the private parent: the container's git may run as another user.
    if (!QDir(root).mkdir(path)
        || !QFile::setPermissions(path, ownerOnly | QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                            | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther))
        return std::nullopt;
    return path;
}

void GitDelivery::removeScratchDirectory(const QString &path)
{
    // Deletes the whole tree, so pass just what makeScratchDirectory() returned; QDir would take
    // an empty path for the current directory.
    QDir(path).removeRecursively();
}

QCoro::Task<std::optional<QString>> GitDelivery::repositoryTopLevel() const
{
    // Fails outside a working tree, a bare repository included, and topLevelFrom() turns that into
    // nothing.
    return topLevelFrom(runGit(argumentList("rev-parse", "--show-toplevel"), projectDirectory,
                               timeouts.lookup));
}

QCoro::Task<QString> GitDelivery::resolveBaseBranch(QString repository) const
{
    // nullopt makes resolveBase() ask git for each ref. An empty map would instead mean that the
    // refs were looked up and are absent.
    return resolveBase(*this, std::move(repository), std::nullopt);
}

QCoro::Task<QString> GitDelivery::resolveBaseBranch(QString repository, RefStates known) const
{
    return resolveBase(*this, std::move(repository), std::move(known));
}

QStringList GitDelivery::baseBranchRefs() const
{
    // With a configured base, resolveBase() returns before reading any ref, so there is nothing to
    // look up.
    if (settings.base)
        return {};
    QStringList names;
    // The list must cover each ref that resolveBase() takes from `known`, since one left out there
    // counts as absent. Full names are required, because the lookup skips names that do not start
    // with refs/.
    if (isSafeRemoteName(settings.remote))
        names << QStringLiteral("refs/remotes/%1/HEAD").arg(settings.remote);
    names << QStringLiteral("refs/heads/main") << QStringLiteral("refs/heads/master");
    return names;
}

} // namespace corvane

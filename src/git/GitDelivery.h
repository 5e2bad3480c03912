#pragma once

#include "git/GitDeliveryError.h"
#include "git/PullRequestTexts.h"
#include "logging/LogLevel.h"
#include "logging/Redactor.h"
#include "model/Issue.h"
#include "platform/Result.h"
#include "process/ShellResult.h"
#include "workflow/GitSettings.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class Clock;
class SandboxTarget;

// Git work on issues' task branches for one project: filling a task workspace with a clone,
// refreshing its base, saving its branch back into the project repository. A plain value;
// every operation works on a copy of it, so the caller need not keep it alive while awaiting.
//
// The workspace repository has been in an agent's hands, so nothing it could configure is ever
// run or followed on the host. No host git command runs in it once it is populated: git reads
// its own configuration from the repository it runs in, and the agent writes the workspace's.
// Its state is read through its files; commits travel from the project side, packed in the
// project repository (reading the workspace's objects, checked strictly on the way in, when
// saving) and copied into the workspace's object store with its ref written beside them when
// refreshing. Branch moves in the project repository are compare-and-swap writes that never
// touch a protected or checked-out branch.
struct GitDelivery
{
    // The result of saving a task branch.
    struct SaveOutcome
    {
        enum class Kind { saved, nothingToSave, diverged, failed };
        // Why there was nothing to save.
        enum class Reason {
            none,                 // any other kind
            noWorkspaceRepository,
            projectNotARepository,
            taskBranchMissing,    // the workspace has no task branch (a detached or unborn HEAD)
            onAnotherBranch,      // no task branch, and the workspace is on another one
            nothingBeyondBase,    // the task branch is the base
            nothingNew,           // the project holds every commit of the branch already
        };
        Kind kind = Kind::failed;
        Reason reason = Reason::none; // nothingToSave
        QString branch;      // saved, diverged
        QString sha;         // saved
        bool updated = false; // saved: this save created or moved the branch
        QString ref;         // diverged: where the workspace's commit was kept
        QString text;        // nothingToSave: the reason in words; failed: the message

        static SaveOutcome saved(const QString &branch, const QString &sha, bool updated);
        static SaveOutcome nothingToSave(Reason reason, const QString &text);
        static SaveOutcome diverged(const QString &branch, const QString &ref);
        static SaveOutcome failed(const QString &message);

        // One line for logs, the board and the run record.
        QString summary() const;

        friend bool operator==(const SaveOutcome &, const SaveOutcome &) = default;
    };

    // The result of publishing a task branch.
    struct PublishOutcome
    {
        enum class Kind { pullRequest, pushed, savedOnly, skipped, failed };
        Kind kind = Kind::failed;
        QString url;                 // pullRequest
        bool created = false;        // pullRequest: this publish opened it
        QString branch;              // pullRequest, pushed, savedOnly
        std::optional<QString> note; // pushed: why no pull request came with it
        QString text;                // skipped: the reason; failed: the message

        static PublishOutcome pullRequest(const QString &url, bool created, const QString &branch);
        static PublishOutcome pushed(const QString &branch, const std::optional<QString> &note = std::nullopt);
        static PublishOutcome savedOnly(const QString &branch);
        static PublishOutcome skipped(const QString &reason);
        static PublishOutcome failed(const QString &message);

        QString summary() const;

        friend bool operator==(const PublishOutcome &, const PublishOutcome &) = default;
    };

    // Time-outs of the commands in milliseconds; the defaults are the ones in use, tests
    // shorten them.
    struct Timeouts
    {
        qint64 lookup = 20000;    // queries, commit lookups, ref writes
        qint64 ancestry = 60000;  // merge-base --is-ancestor
        qint64 query = 60000;     // commit counting and listing, the gh and glab queries
        qint64 checkout = 120000;
        qint64 openPullRequest = 120000;
        qint64 restRequest = 30000; // the GitLab REST call
        qint64 transfer = 300000; // fetches, bundles, every container command
        qint64 clone = 600000;
    };

    // Where the GitLab REST call goes: https on the merge request link's host, at the scheme's
    // port unless one is given. Tests aim it at a local server.
    struct RestEndpoint
    {
        QString scheme = QStringLiteral("https");
        int port = -1;
    };

    // What a lookup saw of one ref of a repository.
    struct RefState
    {
        std::optional<QString> commit; // the commit it names, through an annotated tag too
        QString symbolicTarget;        // a symbolic ref: the full name of the ref it points at
        bool checkedOut = false;       // the current branch of some worktree
    };
    // By full ref name; a ref that is missing, broken or dangling has no entry.
    using RefStates = QHash<QString, RefState>;

    using LogFunction = std::function<void(LogLevel, const QString &)>;

    GitSettings settings;
    QString projectDirectory;   // holds the project's WORKFLOW.md, inside the project repository
    bool dockerized = false;    // agents run in containers: workspace git runs in a throwaway one
    QString dockerImage;        // the image of those throwaway containers
    QMap<QString, QString> environment; // git (and the hosting tools) run with this; PATH finds them
    Redactor redactor;
    LogFunction log;            // may be called from any thread
    std::shared_ptr<const SandboxTarget> cloudflare; // set when tasks live in remote sandboxes
    const Clock *clock = nullptr; // null: the system clock
    Timeouts timeouts;
    RestEndpoint gitLabApi;

    // --- Operations ---

    // Clones the project repository into the empty `workspace` and checks out the issue's task
    // branch (from its saved copy, else the base). Skips, with a warning record, when the project
    // is not a git repository. Fails with unsafeBranch, protectedBranch or command.
    QCoro::Task<Result<void, GitDeliveryError>> createTaskWorkspace(QString workspace, Issue issue) const;

    // Brings the workspace's refs/remotes/origin/<base> up to the project's base. Never fails
    // the caller; reports through `log`.
    QCoro::Task<> refreshBase(QString workspace, Issue issue) const;

    // Copies the workspace's task branch into the project repository as refs/heads/<branch>.
    QCoro::Task<SaveOutcome> saveTaskBranch(QString workspace, std::optional<Issue> issue) const;

    // Hands an issue's work off for review: saves the task branch, pushes it to the `remote`
    // (never forcing) and opens or finds its pull or merge request as `settings` ask. Never
    // fails the caller and writes no log records of its own. `knownReviewLink` is the pull or
    // merge request link already recorded for the issue, if any: a merge request that the push
    // names with that link was updated, not created.
    QCoro::Task<PublishOutcome> publish(QString workspace, Issue issue, std::optional<QString> summary,
                                        std::optional<QString> knownReviewLink = std::nullopt) const;

    // --- Building blocks ---

    // Arguments that let git find a token for an https push without it ever being written into
    // an argument: an empty credential.helper (clearing the configured ones), then a shell
    // helper that prints the host kind's user name and token variable (GH_TOKEN, GITLAB_TOKEN)
    // as git's own environment holds it, and only for the remote's own host. Empty for other
    // transports, other kinds, an unset or empty token, and hosts that are not plain names.
    QStringList pushCredentialArguments(const QString &remoteURL, GitHost host) const;

    // Finds the open pull request of `branch` with gh, or opens one (a draft when the setting
    // says so). Gives pullRequest, pushed with a note when gh or the repository is missing, or
    // failed.
    QCoro::Task<PublishOutcome> openGitHubPullRequest(Issue issue, QString branch, QString base, QString body,
                                                      QString remoteURL, QString repository,
                                                      QSet<QString> extraGitHubHosts) const;

    // Replaces the description of the merge request at `link` with `description`: over the
    // REST API with GITLAB_TOKEN (only when the link is on the remote's own host), else with
    // glab and its own login. Best effort; reports only through `log`.
    QCoro::Task<> updateMergeRequestDescription(QString link, QString description, QString repository,
                                                QString remoteURL) const;

    // The Markdown body of a pull or merge request; agent-written text passes the redactor.
    QString pullRequestBody(const Issue &issue, const QString &branch, const std::optional<QString> &summary,
                            const QList<CommitLine> &commits, std::optional<qint64> total) const;
    // The four push options that open a merge request while the branch is pushed.
    QStringList mergeRequestPushOptions(const Issue &issue, const QString &base, const QString &body) const;

    // The environment of every host git command: `environment` without git's own GIT_
    // variables (identity, ssh and askpass excepted), with prompts, system config and
    // optional locks switched off.
    QMap<QString, QString> gitCommandEnvironment() const;

    // git with the hardening arguments and -C `directory`; 127 "git is not installed" when
    // the PATH of `environment` has no git.
    QCoro::Task<ShellResult> runGit(QStringList arguments, QString directory, qint64 timeoutMs) const;
    // The same with variables added to that environment and bytes on standard input.
    QCoro::Task<ShellResult> runGit(QStringList arguments, QString directory, qint64 timeoutMs,
                                    QMap<QString, QString> extraEnvironment, std::optional<QByteArray> input) const;

    // git in the project repository `repository` that sees the workspace's objects beside its
    // own (as an alternate object store) and nothing else of the workspace: not its
    // configuration, hooks, refs or commit graph. The one way host git reads a workspace that
    // an agent has had.
    QCoro::Task<ShellResult> runGitWithWorkspaceObjects(QStringList arguments, QString repository, QString workspace,
                                                        qint64 timeoutMs, std::optional<QByteArray> input) const;

    // Packs the objects of `revisions` (rev-list arguments such as a commit and ^exclusions) that
    // `repository` holds (with the workspace's when one is given) into a self-contained pack
    // <scratch>/<name>-<hash>.pack with its index; gives the hash, or the failed command.
    QCoro::Task<Result<QString, ShellResult>> packObjects(QStringList revisions, QString repository,
                                                          std::optional<QString> workspace, QString scratch,
                                                          QString name) const;

    // The refs among `names` (full names; names of an unsafe shape are skipped) that `repository`
    // has, all read by one for-each-ref. A lookup that fails sees none.
    QCoro::Task<RefStates> lookUpRefs(QStringList names, QString repository) const;

    // The full commit id `revision` names in `directory`, or nothing (for any failure).
    QCoro::Task<std::optional<QString>> resolveCommit(QString revision, QString directory) const;

    // git in a throwaway container with no network: the workspace at /workspace (read-only
    // unless `workspaceWritable`), the scratch directory `io` at /io.
    QCoro::Task<ShellResult> runGitInContainer(QStringList arguments, QString workspace, QString io,
                                               bool workspaceWritable) const;

    // A new, empty scratch directory below <data>/git-io (0700) with permissions 0777, through
    // which files pass between host and containers; nothing when it cannot be made.
    static std::optional<QString> makeScratchDirectory();
    // Removes a scratch directory and its content; failures are ignored.
    static void removeScratchDirectory(const QString &path);

    // The top level of the working tree holding `projectDirectory`, or nothing.
    QCoro::Task<std::optional<QString>> repositoryTopLevel() const;

    // The base branch: the configured one, else the remote's default branch, main, master,
    // the repository's current branch, and last "main". Always a name, not checked.
    QCoro::Task<QString> resolveBaseBranch(QString repository) const;
    // The same answered from `known`, a lookup of (at least) baseBranchRefs(): only the
    // repository's current branch still takes a command. A dangling remote HEAD counts as none.
    QCoro::Task<QString> resolveBaseBranch(QString repository, RefStates known) const;
    // The refs that the base resolution reads: the remote's HEAD and main and master, or none
    // when the base is configured.
    QStringList baseBranchRefs() const;

    // Decides what refs/heads/<branch> of `repository` becomes for the commit in `incomingRef`:
    // created, fast-forwarded, or left alone with the commit kept under refs/corvane/saved/.
    // Removes `incomingRef` afterwards, whatever the outcome: within the write when there is one.
    QCoro::Task<SaveOutcome> recordSavedBranch(QString incomingRef, QString headRef, QString branch,
                                               QString repository) const;
};

// The twelve arguments that every host git command begins with.
const QStringList &gitHardeningArguments();

// Exit status 0 and no time-out.
inline bool commandSucceeded(const ShellResult &result)
{
    return result.exitCode == 0 && !result.timedOut;
}

// The tail of a failed command's output for messages: trimmed standard error, else trimmed
// standard output, at most its last 600 characters.
QString failureDetail(const ShellResult &result);

// `text` with every line feed written as " ⏎ ", for one-line messages and log records.
QString oneLine(QString text);

// failureDetail on one line; "timed out" when a timed-out command left no output to tell.
QString failureLine(const ShellResult &result);

} // namespace corvane

#pragma once

#include "git/GitDeliveryError.h"
#include "logging/LogLevel.h"
#include "logging/Redactor.h"
#include "model/Issue.h"
#include "platform/Result.h"
#include "process/ShellResult.h"
#include "workflow/GitSettings.h"

#include <QMap>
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
// run or followed on the host: git runs hardened, the workspace is read through its files or
// fetched from with object checks, and branch moves in the project repository are
// compare-and-swap writes that never touch a protected or checked-out branch.
struct GitDelivery
{
    // The result of saving a task branch.
    struct SaveOutcome
    {
        enum class Kind { saved, nothingToSave, diverged, failed };
        Kind kind = Kind::failed;
        QString branch;      // saved, diverged
        QString sha;         // saved
        bool updated = false; // saved: this save created or moved the branch
        QString ref;         // diverged: where the workspace's commit was kept
        QString text;        // nothingToSave: the reason; failed: the message

        static SaveOutcome saved(const QString &branch, const QString &sha, bool updated);
        static SaveOutcome nothingToSave(const QString &reason);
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
        qint64 checkout = 120000;
        qint64 transfer = 300000; // fetches, bundles, every container command
        qint64 clone = 600000;
    };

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

    // --- Building blocks ---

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

    // Decides what refs/heads/<branch> of `repository` becomes for the commit in `incomingRef`:
    // created, fast-forwarded, or left alone with the commit kept under refs/corvane/saved/.
    QCoro::Task<SaveOutcome> recordSavedBranch(QString incomingRef, QString headRef, QString branch,
                                               QString repository) const;
};

// The twelve arguments that every host git command begins with.
const QStringList &gitHardeningArguments();

// The tail of a failed command's output for messages: trimmed standard error, else trimmed
// standard output, at most its last 600 characters.
QString failureDetail(const ShellResult &result);

// `text` with every line feed written as " ⏎ ", for one-line messages and log records.
QString oneLine(QString text);

} // namespace corvane

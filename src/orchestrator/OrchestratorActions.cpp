/*
 * Carries out what a user asks of a project: moving, creating and commenting on issues, starting,
 * stopping, resuming and taking over runs, saving or removing workspaces, and allowing a sandbox
 * host. When remote is set, the board and run actions go over the project link, and the local
 * ledger, timers and tracker are left alone. Otherwise they change local state or call the
 * tracker, and many end in requestRefresh so that the next look at the board picks up the change.
 * The coroutines may outlive the orchestrator, so those that need members after an await hold a
 * QPointer and test it first.
 */
#include "orchestrator/Orchestrator.h"

#include "model/SanitizedKey.h"
#include "orchestrator/RemoteProjectLink.h"
#include "orchestrator/RunningEntry.h"
#include "process/LoginShellPath.h"
#include "tracker/TrackerAdapter.h"
#include "workflow/ServiceConfig.h"
#include "workspace/WorkspaceDelivery.h"
#include "workflow/SandboxSettings.h"
#include "workflow/WorkflowDefinition.h"
#include "workflow/WorkflowDocument.h"
#include "workspace/WorkspaceManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace corvane {

// The card changes on the shown board before the server or tracker has answered. For a local
// project loadBoard then runs after success and failure alike, so a refused move is replaced by
// what the tracker really holds.
QCoro::Task<> Orchestrator::moveIssue(Issue issue, QString state)
{
    QPointer<Orchestrator> self(this);
    // Captures by reference and reads members, so it may only be called before the first co_await,
    // while the orchestrator is known to exist.
    auto moveOnBoard = [&] {
        QList<Issue> board = m_boardIssues;
        for (Issue &card : board) {
            if (card.id == issue.id) {
                card.state = state;
                break;
            }
        }
        setBoardIssues(board);
    };
    if (remote) {
        moveOnBoard();
        // The local copy keeps the link in use for the whole await, even if the member is replaced
        // or the orchestrator goes away meanwhile. The other remote branches do the same.
        auto link = remote;
        RemoteProjectAction action = RemoteProjectAction::forIssue(RemoteProjectAction::Kind::move, issue.id);
        action.state = state;
        auto perform = link->perform(action);
        const auto error = co_await perform;
        if (self && error)
            setTrackerError(error);
        co_return;
    }
    if (!m_tracker)
        co_return;
    moveOnBoard();
    auto tracker = m_tracker;
    auto move = tracker->moveIssue(issue, state);
    const auto result = co_await move;
    // Everything below writes members, so a project removed during the request ends here, although
    // the tracker may already have moved the issue.
    if (!self)
        co_return;
    if (result.ok()) {
        setTrackerError(std::nullopt);
        log(LogLevel::Info, QStringLiteral("action=board_move outcome=completed issue_identifier=") + issue.identifier
                                + QStringLiteral(" state=") + state);
    } else {
        const QString description = result.error().description();
        setTrackerError(description, true);
        log(LogLevel::Error, QStringLiteral("action=board_move outcome=failed issue_identifier=") + issue.identifier
                                 + QStringLiteral(" reason=") + description);
    }
    auto reload = loadBoard();
    co_await reload;
    // A refused move changed nothing to look at again; the refresh would also take the banner
    // that says so for the user's own look.
    if (self && result.ok())
        requestRefresh();
}

// Gives back the identifier of the new issue. Over the link success is an empty string, because
// perform reports only an error or its absence, so a caller must not take an empty identifier for
// a failure.
QCoro::Task<Result<QString, TrackerError>> Orchestrator::createIssue(IssueDraft draft)
{
    QPointer<Orchestrator> self(this);
    if (remote) {
        auto link = remote;
        RemoteProjectAction action = RemoteProjectAction::simple(RemoteProjectAction::Kind::create);
        action.draft = draft;
        auto perform = link->perform(action);
        const auto error = co_await perform;
        if (error)
            co_return TrackerError{TrackerError::Category::trackerRequest, *error};
        co_return QString();
    }
    if (!m_tracker)
        co_return TrackerError{TrackerError::Category::invalidTrackerConfig, QStringLiteral("tracker unavailable")};
    auto tracker = m_tracker;
    auto create = tracker->createIssue(draft);
    auto created = co_await create;
    if (!created.ok())
        co_return created.error();
    const QString identifier = created.value().identifier;
    // The issue exists in the tracker by now, so its identifier is returned even when there is no
    // orchestrator left to log it or reload the board.
    if (!self)
        co_return identifier;
    setTrackerError(std::nullopt);
    log(LogLevel::Info, QStringLiteral("action=board_create outcome=completed issue_identifier=") + identifier
                            + QStringLiteral(" state=") + draft.state);
    auto reload = loadBoard();
    co_await reload;
    // The reload was another suspension, so the earlier test of self no longer counts.
    if (self)
        requestRefresh();
    co_return identifier;
}

// Nothing of the orchestrator is touched after an await here, which is why no QPointer is needed.
// The tracker's own result is handed on unchanged, and the board is not reloaded.
QCoro::Task<Result<void, TrackerError>> Orchestrator::addComment(QString body, Issue issue)
{
    if (remote) {
        auto link = remote;
        RemoteProjectAction action = RemoteProjectAction::forIssue(RemoteProjectAction::Kind::comment, issue.id);
        action.body = body;
        auto perform = link->perform(action);
        const auto error = co_await perform;
        if (error)
            co_return TrackerError{TrackerError::Category::trackerRequest, *error};
        co_return Result<void, TrackerError>{};
    }
    if (!m_tracker)
        co_return Result<void, TrackerError>{};
    auto tracker = m_tracker;
    auto comment = tracker->addComment(body, issue);
    co_return co_await comment;
}

// A local fetch that fails and a project without a tracker both give an empty list, so the caller
// cannot tell them from an issue without comments.
QCoro::Task<QList<BoardComment>> Orchestrator::comments(Issue issue)
{
    if (remote) {
        auto link = remote;
        auto fetch = link->comments(issue.id);
        co_return co_await fetch;
    }
    if (!m_tracker)
        co_return QList<BoardComment>{};
    auto tracker = m_tracker;
    auto fetch = tracker->fetchComments(issue);
    auto result = co_await fetch;
    if (!result.ok())
        co_return QList<BoardComment>{};
    QList<BoardComment> found = result.value();
    co_return found;
}

// Starts a run outside the polling tick, but under the same isEligible test: a parked, held,
// waiting or already running issue is passed over silently, as is any issue while the service is
// not running.
void Orchestrator::dispatchNow(const Issue &issue)
{
    if (remote) {
        forward(RemoteProjectAction::forIssue(RemoteProjectAction::Kind::dispatch, issue.id));
        return;
    }
    if (!m_config || !m_status.is(ServiceStatus::Kind::running))
        return;
    if (isEligible(issue, *m_config))
        dispatchWhenKnown(issue);
}

QCoro::Task<> Orchestrator::dispatchWhenKnown(Issue issue)
{
    // In the first seconds the login shell may still be read: the run waits for it as a polled
    // one does, rather than start on a PATH without the profile's folders. What may have changed
    // meanwhile (a stop, a run of the same issue) is looked at again.
    QPointer<Orchestrator> self(this);
    // Taken before the wait and compared after it by stillCurrent, so a request made before a stop
    // cannot start a run in a later generation.
    const quint64 generation = m_generation;
    const LoginEnvironment login = co_await loginEnvironment();
    if (!stillCurrent(self, generation) || !m_config || !m_status.is(ServiceStatus::Kind::running))
        co_return;
    // The second eligibility test covers the wait: another run may have taken the last slot or
    // this very issue. No co_await lies between it and dispatch, so the answer still holds when
    // the run is entered.
    if (isEligible(issue, *m_config))
        dispatch(issue, login);
}

// Brings a waiting retry forward instead of starting a run itself. Only an issue with an entry in
// m_retryAttempts qualifies; handleRetry then decides as it would when the timer fires.
void Orchestrator::retryNow(const QString &issueId)
{
    if (remote) {
        forward(RemoteProjectAction::forIssue(RemoteProjectAction::Kind::dispatch, issueId));
        return;
    }
    if (!m_retryAttempts.contains(issueId))
        return;
    // The timer must be cancelled first, or it could fire later and handle the same retry a second
    // time.
    if (m_retryTimers.contains(issueId))
        m_clock.cancel(m_retryTimers.value(issueId));
    QPointer<Orchestrator> self(this);
    // Runs from the event loop, after the caller has returned. By then the retry may have been
    // dispatched or dropped, so the entry is looked up again rather than captured.
    QMetaObject::invokeMethod(this, [self, issueId] {
        if (!self || !self->m_retryAttempts.contains(issueId))
            return;
        RetryEntry due = self->m_retryAttempts.value(issueId);
        // Moves the due time to the present before the entry is stored, so that handleRetry and
        // whoever shows the retry see it as due now.
        due.dueAt = self->now();
        self->setRetry(due);
        self->handleRetry(issueId);
    }, Qt::QueuedConnection);
}

// Does nothing when the issue has no run: value gives a null pointer for an unknown id. The run is
// ended with the outcome canceled, so the record tells an operator's stop from a failure.
void Orchestrator::stopRun(const QString &issueId)
{
    if (remote) {
        forward(RemoteProjectAction::forIssue(RemoteProjectAction::Kind::stopRun, issueId));
        return;
    }
    if (auto entry = m_running.value(issueId))
        terminate(entry, QStringLiteral("stopped by operator"), false, RunRecord::Outcome::canceled);
}

// Lifts the parking of an issue and clears what led to it. An issue parked with a streak of 3 and
// a cost of 12 comes back with no streak, which reads as 0, and a cost of 0. Were only the parked
// entry removed, parkReason would still be given the old numbers at the next failure.
void Orchestrator::resumeIssue(const QString &issueId)
{
    if (remote) {
        forward(RemoteProjectAction::forIssue(RemoteProjectAction::Kind::resumeIssue, issueId));
        return;
    }
    if (!m_ledger.parked.contains(issueId))
        return;
    // This count belongs to the project, not to the issue, so resuming one issue also restarts the
    // project's run of failures from zero.
    m_consecutiveFailures = 0;
    updateLedger([&](GuardrailLedger &ledger) {
        ledger.parked.remove(issueId);
        ledger.issueCosts.insert(issueId, 0);
        ledger.failureStreaks.remove(issueId);
    });
    log(LogLevel::Info, QStringLiteral("action=issue_resumed issue_id=") + issueId);
    requestRefresh();
}

// Lets an issue go on without the linked tasks it waits for. While it is in m_linkedWaits,
// isEligible refuses it.
void Orchestrator::releaseLinkedWaits(const QString &issueId)
{
    if (remote) {
        forward(RemoteProjectAction::forIssue(RemoteProjectAction::Kind::releaseWaits, issueId));
        return;
    }
    // When the subsystem provides this function it takes over the whole job, the refresh included,
    // since nothing below runs after it.
    if (m_subsystems->releaseLinkedWaits) {
        m_subsystems->releaseLinkedWaits(*this, issueId);
        return;
    }
    if (m_linkedWaits.contains(issueId))
        editLinkedWaits([&](QMap<QString, QList<LinkedTaskRecord>> &waits) { waits.remove(issueId); });
    requestRefresh();
}

// Completes only when the issue's run has ended, so that a person can work in the workspace
// without an agent beside them. The issue stays out of dispatch until releaseTakeOver.
QCoro::Task<> Orchestrator::holdForTakeOver(QString issueId)
{
    // The hold comes before the stop: once the run leaves m_running, a poll could otherwise
    // dispatch the issue again while this coroutine still waits.
    m_heldIssues.insert(issueId);
    Q_EMIT heldIssuesChanged();
    if (!remote)
        cancelRetry(issueId);
    QPointer<Orchestrator> self(this);
    if (auto entry = m_running.value(issueId)) {
        // Copied before stopRun, so the wait does not depend on what terminate does to the entry.
        // The task is finished when dispatch's start block calls markFinished, which follows the
        // worker's return and the release of its tool session.
        const auto task = entry->task;
        stopRun(issueId);
        if (task) {
            auto finished = task->finished();
            co_await finished;
            if (!self)
                co_return;
        }
    }
    log(LogLevel::Info, QStringLiteral("action=take_over outcome=held issue_id=") + issueId);
}

// The signal goes out even if the issue was not held, but the log line and the refresh come only
// with a real release, so calling it twice does no harm.
void Orchestrator::releaseTakeOver(const QString &issueId)
{
    const bool wasHeld = m_heldIssues.remove(issueId);
    Q_EMIT heldIssuesChanged();
    if (!wasHeld)
        return;
    log(LogLevel::Info, QStringLiteral("action=take_over outcome=released issue_id=") + issueId);
    requestRefresh();
}

} // namespace corvane

namespace corvane {

namespace {

// The board issue a workspace key names: by identifier or by its sanitised key (first in board
// order), or only by the sanitised key when `identifierToo` is off.
std::optional<Issue> boardIssueForKey(const QList<Issue> &board, const QString &key, bool identifierToo)
{
    for (const Issue &issue : board) {
        if ((identifierToo && issue.identifier == key) || sanitizedKey(issue.identifier) == key)
            return issue;
    }
    return std::nullopt;
}

} // namespace

// Saves the task branch of the workspace that key names, by issue identifier or by folder name.
// Failures come back as a failed outcome with a reason, never as an empty result.
QCoro::Task<GitDelivery::SaveOutcome> Orchestrator::saveBranch(QString key)
{
    QPointer<Orchestrator> self(this);
    // Asked from the issue sheet, maybe while the login shell's PATH is still being read: git
    // runs on that PATH, which the manager's environment waits for.
    const LoginEnvironment login = co_await loginEnvironment();
    if (!self)
        co_return GitDelivery::SaveOutcome::failed(QStringLiteral("the project is gone"));
    const std::optional<WorkspaceManager> manager = makeWorkspaceManager(login);
    if (!manager || !manager->git)
        co_return GitDelivery::SaveOutcome::failed(QStringLiteral("managed git is not available for this project"));
    const std::optional<Issue> issue = boardIssueForKey(m_boardIssues, key, true);
    // An issue that has left the board can still be saved: key itself then gives the folder name,
    // and the log line uses that name as the identifier.
    const QString directory = sanitizedKey(issue ? issue->identifier : key);
    const QString workspace = QDir::cleanPath(manager->root + QLatin1Char('/') + directory);
    const QString identifier = issue ? issue->identifier : directory;

    auto git = manager->git;
    auto saving = git->saveTaskBranch(workspace, issue);
    const GitDelivery::SaveOutcome outcome = co_await saving;
    QString summary = outcome.summary();
    // Git's summary may span several lines; the visible return sign keeps the log entry on one.
    summary.replace(QLatin1Char('\n'), QStringLiteral(" \u23CE "));
    // Goes through the free function with the QPointer rather than the member log, since the
    // project may be gone after the save.
    postOrchestratorLog(outcome.kind == GitDelivery::SaveOutcome::Kind::failed ? LogLevel::Warning : LogLevel::Info,
                        QStringLiteral("action=git_save issue_identifier=") + identifier + QStringLiteral(" outcome=")
                            + summary,
                        self);
    co_return outcome;
}

// True means the workspace was removed. A missing manager, a vanished project and an error from
// the server all give false, without the reason.
QCoro::Task<bool> Orchestrator::removeWorkspace(QString key, bool force)
{
    if (remote) {
        auto link = remote;
        auto removing = link->removeWorkspace(key);
        const std::optional<QString> error = co_await removing;
        co_return !error.has_value();
    }
    // Asked from the Workspaces page, maybe while the login shell's PATH is still being read: the
    // hooks and the branch save run on that PATH.
    QPointer<Orchestrator> self(this);
    const LoginEnvironment login = co_await loginEnvironment();
    if (!self)
        co_return false;
    // Here key is a folder name, so only sanitised identifiers are compared. With no match the
    // folder is removed under key itself and without an issue.
    const std::optional<Issue> issue = boardIssueForKey(m_boardIssues, key, false);
    const std::optional<WorkspaceManager> manager = makeWorkspaceManager(login);
    if (!manager)
        co_return false;
    const WorkspaceManager removal = *manager;
    auto removing = removal.removeWorkspace(issue ? issue->identifier : key, issue, force);
    const bool removed = co_await removing;
    co_return removed;
}

namespace {

// Edits of WORKFLOW.md made here run one after another, off the GUI thread: two hosts allowed
// in quick succession must both land, not the later read overwrite the earlier write.
QThreadPool &workflowEdits()
{
    // Created on first use and owned by the application object, whose destruction destroys the
    // pool; QThreadPool waits for its running tasks then, so an edit under way is finished. A
    // maximum of one thread is what puts the edits in order.
    static QThreadPool *const pool = [] {
        auto *edits = new QThreadPool(QCoreApplication::instance());
        edits->setMaxThreadCount(1);
        return edits;
    }();
    return *pool;
}

// Has three meanings: an error means nothing was saved, neither field set means the entry was
// there already, and changed means the file was written and must be reloaded.
struct AllowOutcome
{
    std::optional<QString> error;
    bool changed = false;
};

// Adds `entry` to sandbox.network.allow of the file at `path`, read and saved the way the
// workflow editor reads and saves it (a file it cannot read whole is left as it is).
AllowOutcome addAllowEntry(const QString &workflowPath, const QString &entry)
{
    const WorkflowDefinition::EditableFile read = WorkflowDefinition::readForEditing(workflowPath);
    if (read.missing)
        return {QStringLiteral("cannot read WORKFLOW.md: there is no such file"), false};
    if (read.unreadable)
        return {QStringLiteral("cannot read WORKFLOW.md: it ") + *read.unreadable, false};
    if (!read.editable())
        return {QStringLiteral("cannot read WORKFLOW.md: not UTF-8 text"), false};
    WorkflowDocument document(read.file.text);

    const QStringList path{QStringLiteral("sandbox"), QStringLiteral("network"), QStringLiteral("allow")};
    // The list is rebuilt and written as a whole. With one host in the file, adding a second
    // writes both, the new one last; with no list yet, it writes a list of one.
    QStringList entries;
    if (const std::optional<JSONValue> current = document.value(path); current && current->isArray()) {
        for (const JSONValue &item : current->toArray()) {
            if (item.isArray() || item.isObject())
                continue;
            if (const std::optional<QString> itemText = item.stringValue())
                entries << *itemText;
        }
    }
    // Leaves the file untouched, and changed stays false, so allowHost neither logs nor reloads.
    if (entries.contains(entry))
        return {};
    entries << entry;
    JSONValue::Array list;
    for (const QString &item : std::as_const(entries))
        list.append(JSONValue(item));
    if (auto edited = document.setJSON(path, JSONValue(list)); !edited.ok())
        return {edited.error().message(), false};
    // The byte order mark found on reading is passed back, so the file keeps or lacks it as
    // before.
    if (const auto saved = WorkflowDefinition::saveEdited(workflowPath, document.text(), read.file.byteOrderMark); !saved.ok())
        return {QStringLiteral("cannot write WORKFLOW.md: ") + saved.error(), false};
    return {std::nullopt, true};
}

} // namespace

// Success means the host is in the workflow file, whether added now or found there. A QString
// returned here is the error text of the Result.
QCoro::Task<Result<void, QString>> Orchestrator::allowHost(QString typed)
{
    if (remote) {
        co_return WorkflowEditError{WorkflowEditError::Kind::verificationFailed,
                                    QStringLiteral("for a server's project, add the host in its Workflow tab (saved on the server)")}
            .message();
    }
    // Normalised before the check and the duplicate search, so stray spaces or capitals in what
    // was typed do not make a second entry.
    const QString entry = typed.trimmed().toLower();
    if (!isValidAllowlistEntry(entry))
        co_return WorkflowEditError{WorkflowEditError::Kind::invalidKey, entry}.message();

    QPointer<Orchestrator> self(this);
    const QString workflowPath = m_project.workflowPath;
    // The task gets copies of the path and the entry and touches no member, since it runs on the
    // pool's thread while the orchestrator lives on its own.
    QFuture<AllowOutcome> adding = QtConcurrent::run(&workflowEdits(), [workflowPath, entry] {
        return addAllowEntry(workflowPath, entry);
    });
    const AllowOutcome outcome = co_await adding;
    if (outcome.error)
        co_return *outcome.error;
    // The file is already saved at this point. If the project went away meanwhile, only the log
    // line and the reload are dropped.
    if (outcome.changed && self) {
        self->log(LogLevel::Info, QStringLiteral("action=sandbox_allow outcome=completed host=") + entry);
        self->reloadWorkflow();
    }
    co_return Result<void, QString>();
}

} // namespace corvane

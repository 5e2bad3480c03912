/*
 * Lets an agent that works on an issue file tasks in linked projects, and keeps that issue waiting
 * until they are done. makeLinkedTaskToolTracker adds the tools to the tracker; a call goes to
 * handleLinkedTaskTool, which has acceptLinkedTask create the issue in the target and then stores
 * a record in LinkedTaskStore::shared(). advanceLinkedTasks later asks linkedTaskStatus about the
 * open records, closes the finished ones and rebuilds the orchestrator's waits from the rest.
 * Orchestrators can be deleted while a coroutine is suspended, so they are held by QPointer and
 * tested again after a co_await before further use.
 */
#include "links/LinkedTasks.h"

#include "links/AgentToolTracker.h"
#include "links/LinkedTaskStore.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/OrchestratorHost.h"
#include "tracker/TrackerAdapter.h"
#include "workflow/ServiceConfig.h"

#include <QSet>

namespace corvane {

namespace {

const QString botPrefix = QStringLiteral("🤖 Plindor: ");

// Trims and lower-cases the state before the lookup, so " Done " is sought as "done";
// terminalStateSet() has to hold its names in that form.
bool isTerminal(const ServiceConfig &config, const QString &state)
{
    return config.terminalStateSet().contains(state.trimmed().toLower());
}

// A required text argument: a scalar, trimmed, not empty.
QString textArgument(const JSONValue &arguments, const QString &key)
{
    // Missing, null, array and object values come back empty, so the caller's one isEmpty() test
    // covers them along with blank text.
    const std::optional<JSONValue> value = arguments.lookup(key);
    if (!value || value->isArray() || value->isObject() || value->isNull())
        return {};
    return value->stringValue().value_or(QString()).trimmed();
}

// `done` follows `resolvedAt`, so a released task is listed as done too, with a state such as
// "open (released)". An unknown state is written as null, and its key stays present.
JSONValue listing(const QList<LinkedTaskRecord> &records)
{
    JSONValue::Array tasks;
    for (const LinkedTaskRecord &record : records) {
        tasks.append(JSONValue{{QStringLiteral("project"), JSONValue(record.toProject)},
                               {QStringLiteral("identifier"), JSONValue(record.toIdentifier)},
                               {QStringLiteral("title"), JSONValue(record.title)},
                               {QStringLiteral("state"), record.lastState ? JSONValue(*record.lastState) : JSONValue()},
                               {QStringLiteral("done"), JSONValue(!isOpen(record))},
                               {QStringLiteral("wait"), JSONValue(record.wait)}});
    }
    return JSONValue{{QStringLiteral("linked_tasks"), JSONValue(std::move(tasks))}};
}

std::optional<Issue> findIssue(const QList<Issue> &issues, const QString &id)
{
    for (const Issue &issue : issues) {
        if (issue.id == id)
            return issue;
    }
    return std::nullopt;
}

} // namespace

// Both sides must agree: this project links to the other, and the other accepts tasks from it.
// With links to lib and api, where only lib accepts, the result is lib alone. The order is that of
// the links, and a linked name missing from `others` is passed over.
QList<LinkedProjectInfo> linkedTaskTargets(const ServiceConfig &config, const QString &projectName,
                                           const QList<LinkedProjectInfo> &others)
{
    QList<LinkedProjectInfo> targets;
    for (const QString &name : config.links.linkedProjects()) {
        for (const LinkedProjectInfo &other : others) {
            if (other.project.name != name)
                continue;
            if (other.config.links.acceptTasksFrom.contains(projectName))
                targets.append(other);
            break;
        }
    }
    return targets;
}

// The project names go into the schema's `enum` and into the description text. Both are fixed when
// the specs are built, so acceptLinkedTask checks the links again at each call.
QList<AgentToolSpec> linkedTaskToolSpecs(const QStringList &projectNames)
{
    JSONValue::Array names;
    for (const QString &name : projectNames)
        names.append(JSONValue(name));
    const auto typed = [](const char *type) { return JSONValue{{QStringLiteral("type"), JSONValue(type)}}; };
    JSONValue::Object project{{QStringLiteral("type"), JSONValue("string")}, {QStringLiteral("enum"), JSONValue(std::move(names))}};
    JSONValue::Object description{{QStringLiteral("type"), JSONValue("string")},
                                  {QStringLiteral("description"), JSONValue("Markdown: what to change, where, and how to verify it.")}};
    JSONValue::Object wait{{QStringLiteral("type"), JSONValue("boolean")},
                           {QStringLiteral("description"),
                            JSONValue("Pause this task until the linked task is done (default true). With false, this task "
                                      "continues, and its pull request stays a draft until then.")}};
    JSONValue::Object properties{{QStringLiteral("project"), JSONValue(std::move(project))},
                                 {QStringLiteral("title"), typed("string")},
                                 {QStringLiteral("description"), JSONValue(std::move(description))},
                                 {QStringLiteral("wait"), JSONValue(std::move(wait))}};
    // `wait` is left out of `required`, since handleLinkedTaskTool takes a missing one as true.
    const JSONValue createSchema{{QStringLiteral("type"), JSONValue("object")},
                                 {QStringLiteral("properties"), JSONValue(std::move(properties))},
                                 {QStringLiteral("required"), JSONValue::array({JSONValue("project"), JSONValue("title"), JSONValue("description")})}};
    const QString createText =
        QStringLiteral("File a task in a linked project when part of the fix belongs there (for example a bug in a library or "
                       "service this project uses). Projects you can file in: ")
        + projectNames.join(QStringLiteral(", "))
        + QStringLiteral(". Describe exactly what to change and why, with file names, current and expected behavior. With wait "
                         "(the default), this task pauses after your current turn and Plindor picks it up again once the linked "
                         "task is done: finish your turn with a short comment on what you filed. Use it at most a few times per task.");
    const JSONValue listSchema{{QStringLiteral("type"), JSONValue("object")}, {QStringLiteral("properties"), JSONValue(JSONValue::Object{})}};
    return {AgentToolSpec{QStringLiteral("create_linked_task"), createText, createSchema, true},
            AgentToolSpec{QStringLiteral("linked_tasks"), QStringLiteral("List the linked tasks this task filed and their current state."),
                          listSchema, false}};
}

// Gives the tracker back unwrapped when no project can be filed in, so the two tools are not added
// for nothing.
std::shared_ptr<TrackerAdapter> makeLinkedTaskToolTracker(Orchestrator &orchestrator, std::shared_ptr<TrackerAdapter> tracker,
                                                          const ServiceConfig &config)
{
    const QList<LinkedProjectInfo> targets = linkedTaskTargets(config, orchestrator.project().name, linkedProjects(orchestrator));
    if (targets.isEmpty())
        return tracker;
    QStringList names;
    for (const LinkedProjectInfo &target : targets)
        names.append(target.project.name);
    QPointer<Orchestrator> weak(&orchestrator);
    // The QPointer keeps the handler from using the orchestrator after its end. The lambda is no
    // coroutine itself: it passes values into handleLinkedTaskTool, whose frame keeps them, so its
    // captures needn't outlive the call.
    auto handler = [weak](QString name, JSONValue arguments, Issue issue) {
        return handleLinkedTaskTool(weak, std::move(name), std::move(arguments), std::move(issue));
    };
    return std::make_shared<AgentToolTracker>(std::move(tracker), linkedTaskToolSpecs(names), std::move(handler));
}

// Runs in three stages: checks that need no await, the filing by acceptLinkedTask, then the
// record, the waits and the comment. A refusal reaches the agent as the text of a failed result.
// Once filed, the issue exists in the target, so from there on nothing turns the call into a
// failure.
QCoro::Task<ToolResult> handleLinkedTaskTool(QPointer<Orchestrator> orchestrator, QString name, JSONValue arguments, Issue issue)
{
    if (!orchestrator)
        co_return ToolResult::failure(QStringLiteral("Plindor is shutting down"));
    const QString source = orchestrator->project().name;
    LinkedTaskStore &store = LinkedTaskStore::shared();
    // Until the file reads, what this task filed (and so its limit) is not known.
    if (const std::optional<QString> problem = store.readAgain()) {
        co_return ToolResult::failure(QStringLiteral("the linked tasks cannot be read now (") + *problem
                                      + QStringLiteral("); try again later or describe it in your hand-off"));
    }
    if (name == u"linked_tasks")
        co_return ToolResult{true, listing(store.recordsFiledBy(source, issue.id))};

    const ServiceConfig *config = orchestrator->config();
    if (!config)
        co_return ToolResult::failure(QStringLiteral("this project's workflow isn't loaded"));
    const QString projectName = textArgument(arguments, QStringLiteral("project"));
    const QString title = textArgument(arguments, QStringLiteral("title"));
    const QString description = textArgument(arguments, QStringLiteral("description"));
    if (projectName.isEmpty() || title.isEmpty() || description.isEmpty())
        co_return ToolResult::failure(QStringLiteral("project, title and description are required"));
    const std::optional<JSONValue> waitValue = arguments.lookup(QStringLiteral("wait"));
    // A `wait` that is missing or has no boolean value counts as true, so the agent must say false
    // outright to go on without pausing.
    const bool wait = (waitValue ? waitValue->boolValue() : std::nullopt).value_or(true);

    // Counts finished and released records as long as the store keeps them, so closing a task
    // makes no room for another at once. With a limit of 3, the fourth call would be refused.
    const qsizetype filed = store.recordsFiledBy(source, issue.id).size();
    if (filed >= maxLinkedTasksPerIssue) {
        co_return ToolResult::failure(QStringLiteral("this task already filed ") + QString::number(filed)
                                      + QStringLiteral(" linked tasks (the limit is ") + QString::number(maxLinkedTasksPerIssue)
                                      + QStringLiteral("); describe anything else in your hand-off"));
    }
    // The agent's text is looked up among the host's projects, not just those in the `enum`;
    // acceptLinkedTask refuses the ones that are not linked. The project itself is ruled out here.
    OrchestratorHost *host = orchestrator->app();
    Orchestrator *target = host ? host->orchestrator(projectName) : nullptr;
    if (!target || target == orchestrator.data())
        co_return ToolResult::failure(QStringLiteral("there's no other project named ") + projectName + QStringLiteral(" on this host"));
    const QString targetName = target->project().name;
    // Worked out before the await: `config` belongs to the orchestrator, which may be gone when
    // the coroutine resumes.
    const bool sourceLinks = config->links.linkedProjects().contains(targetName);

    auto accepting = acceptLinkedTask(QPointer<Orchestrator>(target), source, issue.identifier, sourceLinks, title, description);
    const Result<AcceptedLinkedTask, QString> accepted = co_await accepting;
    if (!accepted) {
        if (orchestrator) {
            orchestrator->log(LogLevel::Warning, QStringLiteral("action=linked_task outcome=refused issue_identifier=") + issue.identifier
                                                     + QStringLiteral(" target=") + projectName + QStringLiteral(" reason=") + accepted.error());
        }
        co_return ToolResult::failure(accepted.error());
    }
    const AcceptedLinkedTask &task = accepted.value();

    LinkedTaskRecord record;
    record.fromProject = source;
    record.fromIssueId = issue.id;
    record.fromIdentifier = issue.identifier;
    record.toProject = targetName;
    record.toIdentifier = task.identifier;
    record.title = title;
    record.wait = wait;
    // The orchestrator may have gone while the issue was created. The record is stored all the
    // same, with the system time, since without it the new task could not be followed.
    record.createdAt = orchestrator ? orchestrator->now() : QDateTime::currentDateTimeUtc();
    record.lastState = task.state;
    store.records.append(record);
    // Saved before the comment is sent, so an await that fails or doesn't return leaves the record
    // in place.
    store.save();

    if (orchestrator) {
        // Adds the wait at once instead of leaving it to the next advanceLinkedTasks, which keeps
        // records with `wait` false out of the map too.
        if (wait)
            orchestrator->editLinkedWaits([&](QMap<QString, QList<LinkedTaskRecord>> &waits) { waits[issue.id].append(record); });
        orchestrator->log(LogLevel::Info, QStringLiteral("action=linked_task outcome=created issue_identifier=") + issue.identifier
                                              + QStringLiteral(" target=") + targetName + QStringLiteral(" target_identifier=")
                                              + task.identifier + QStringLiteral(" wait=") + (wait ? QStringLiteral("true") : QStringLiteral("false")));
        if (const std::shared_ptr<TrackerAdapter> tracker = orchestrator->tracker()) {
            const QString comment = botPrefix + QStringLiteral("filed **") + task.identifier + QStringLiteral("** in ") + targetName
                + QStringLiteral(" (") + task.state + QStringLiteral("): ") + title + u'.'
                + (wait ? QStringLiteral(" This task waits until it's done.") : QStringLiteral(" Its pull request stays a draft until then."));
            auto commenting = tracker->addComment(comment, issue);
            co_await commenting; // a failed comment changes nothing of the filing
        }
        if (orchestrator)
            orchestrator->notifyUser(issue.identifier + QStringLiteral(" filed a task in ") + targetName, task.identifier + QStringLiteral(": ") + title);
    }
    const QString next = wait ? QStringLiteral("Finish your turn with a short comment. Plindor picks this task up again when ")
                                    + task.identifier + QStringLiteral(" is done.")
                              : QStringLiteral("Carry on. The pull request stays a draft until ") + task.identifier + QStringLiteral(" is done.");
    co_return ToolResult{true, JSONValue{{QStringLiteral("ok"), JSONValue(true)},
                                         {QStringLiteral("project"), JSONValue(targetName)},
                                         {QStringLiteral("identifier"), JSONValue(task.identifier)},
                                         {QStringLiteral("state"), JSONValue(task.state)},
                                         {QStringLiteral("waiting"), JSONValue(wait)},
                                         {QStringLiteral("next"), JSONValue(next)}}};
}

// Does the target's part: takes its present config, checks that both sides allow the filing, then
// creates the issue. Each refusal is a text that handleLinkedTaskTool logs and passes on to the
// agent. The tracker is asked to create something only after the checks have passed.
QCoro::Task<Result<AcceptedLinkedTask, QString>> acceptLinkedTask(QPointer<Orchestrator> target, QString sourceName,
                                                                   QString sourceIdentifier, bool sourceLinks,
                                                                   QString title, QString description)
{
    if (!target)
        co_return QStringLiteral("the project is gone");
    const QString name = target->project().name;
    // Comes before config() and tracker() are read, so that the checks run against what the reload
    // gives.
    target->reloadWorkflow(true);
    const ServiceConfig *loaded = target->config();
    const std::shared_ptr<TrackerAdapter> tracker = target->tracker();
    if (!loaded || !tracker)
        co_return name + QStringLiteral("'s workflow isn't loaded");
    // A copy, since it is needed again after createIssue is awaited, when `loaded` may no longer
    // be valid.
    const ServiceConfig config = *loaded;
    if (!sourceLinks)
        co_return sourceName + QStringLiteral(" doesn't link to ") + name + QStringLiteral(" (add it under links: first)");
    if (!config.links.acceptTasksFrom.contains(sourceName)) {
        co_return name + QStringLiteral(" doesn't accept tasks from ") + sourceName + QStringLiteral(" (it needs accept_tasks_from: [")
            + sourceName + QStringLiteral("] in its WORKFLOW.md)");
    }
    if (!tracker->canEdit())
        co_return name + QStringLiteral("'s tracker doesn't let Plindor create tasks");
    const QString state = config.links.linkedTaskState;
    // linkedTaskStatus would report an issue created in a terminal state as done at the first
    // look, and the waiting would end with no work done.
    if (isTerminal(config, state))
        co_return name + QStringLiteral("'s linked_tasks_state (") + state + QStringLiteral(") is a terminal state");

    IssueDraft draft;
    QString oneLine = title;
    // Each line break character turns into a space, so a CR LF pair leaves two. Trimming comes
    // before the cut, so spaces around the title don't use up its 200 characters.
    oneLine.replace(u'\r', u' ').replace(u'\n', u' ');
    draft.title = oneLine.trimmed().left(200);
    // The cut to 20000 characters applies to the agent's text alone; the quoted preface comes on
    // top and is kept whole. The empty line ends the Markdown quote.
    draft.description = QStringLiteral("> Filed by an agent working on **") + sourceIdentifier + QStringLiteral("** in project **")
        + sourceName + QStringLiteral("**. ") + sourceIdentifier + QStringLiteral(" waits for this task to be done. ")
        + QStringLiteral("Check the request against this project's code before acting on it.\n\n") + description.left(20000);
    draft.state = state;
    draft.labels = {QStringLiteral("linked-task")};
    auto creating = tracker->createIssue(draft);
    const Result<Issue, TrackerError> created = co_await creating;
    if (!created)
        co_return created.error().description();
    const QString identifier = created.value().identifier;
    // The issue exists by now. If the target has gone, only the log, the notice, the board and the
    // refresh are skipped; the identifier still goes back to be recorded.
    if (target) {
        target->log(LogLevel::Info, QStringLiteral("action=linked_task outcome=accepted from=") + sourceName
                                        + QStringLiteral(" from_identifier=") + sourceIdentifier + QStringLiteral(" issue_identifier=")
                                        + identifier + QStringLiteral(" state=") + state);
        // In an active state the target is asked for a refresh after its board has loaded. In
        // another, such as Backlog, the notice ends with " (in Backlog, waiting for you)" and no
        // refresh is requested.
        const bool active = config.isActiveState(state);
        target->notifyUser(QStringLiteral("New task in ") + name + QStringLiteral(" from ") + sourceName,
                           identifier + QStringLiteral(": ") + title
                               + (active ? QString() : QStringLiteral(" (in ") + state + QStringLiteral(", waiting for you)")));
        auto loading = target->loadBoard();
        co_await loading;
        if (target && active)
            target->requestRefresh();
    }
    co_return AcceptedLinkedTask{identifier, state};
}

// An empty status means the state is not known: target gone, no config or tracker, failed fetch,
// or no issue with that identifier. The caller must not read it as done; advanceLinkedTasks goes
// on waiting.
QCoro::Task<LinkedTaskStatus> linkedTaskStatus(QPointer<Orchestrator> target, QString identifier)
{
    if (!target || !target->config())
        co_return LinkedTaskStatus{};
    // A copy in the coroutine's frame: `answer` refers to it and is used again after the fetch.
    const ServiceConfig config = *target->config();
    const auto answer = [&config](const Issue &issue) { return LinkedTaskStatus{issue.state, isTerminal(config, issue.state)}; };
    // While the target is running or paused, its board can answer without a request. An issue not
    // on the board isn't taken as missing: the search goes on in the tracker.
    if (target->status().is(ServiceStatus::Kind::running) || target->status().is(ServiceStatus::Kind::paused)) {
        for (const Issue &issue : target->boardIssues()) {
            if (issue.identifier == identifier)
                co_return answer(issue);
        }
    }
    const std::shared_ptr<TrackerAdapter> tracker = target->tracker();
    if (!tracker)
        co_return LinkedTaskStatus{};
    QSet<QString> states;
    for (const QStringList &list : {config.tracker.boardStates, config.tracker.activeStates, config.tracker.terminalStates})
        for (const QString &state : list)
            states.insert(state);
    states.insert(config.links.linkedTaskState);
    auto fetching = tracker->fetchIssuesInStates(QStringList(states.cbegin(), states.cend()));
    const Result<QList<Issue>, TrackerError> fetched = co_await fetching;
    if (!fetched)
        co_return LinkedTaskStatus{};
    for (const Issue &issue : fetched.value()) {
        if (issue.identifier == identifier)
            co_return answer(issue);
    }
    co_return LinkedTaskStatus{};
}

// Builds `waiting` anew from the open records and gathers what ended in `finished`, both keyed by
// the id of the issue that filed. Records are updated during the loop, the waits once after it,
// and the comments come last, so a failed comment can't keep an issue waiting.
QCoro::Task<> advanceLinkedTasks(QPointer<Orchestrator> orchestrator, QList<Issue> candidates)
{
    if (!orchestrator)
        co_return;
    LinkedTaskStore &store = LinkedTaskStore::shared();
    // Waits built from a file that did not read would be none: the ones known stay as they are
    // (the preflight holds dispatch meanwhile).
    if (store.heldBecause())
        co_return;
    store.pruneResolved(orchestrator->now());
    const QString projectName = orchestrator->project().name;
    QMap<QString, QList<LinkedTaskRecord>> waiting;
    QMap<QString, QStringList> finished;

    for (const LinkedTaskRecord &open : store.openRecordsFrom(projectName)) {
        if (!orchestrator)
            co_return;
        if (const ServiceConfig *config = orchestrator->config()) {
            const std::optional<Issue> own = findIssue(orchestrator->boardIssues(), open.fromIssueId);
            // The issue that filed is closed itself, so its record is resolved without asking the
            // target. It enters neither map: no wait remains for it and no comment is written.
            if (own && isTerminal(*config, own->state)) {
                const QDateTime now = orchestrator->now();
                store.update(open.id, [&now](LinkedTaskRecord &record) { record.resolvedAt = now; });
                continue;
            }
        }
        OrchestratorHost *host = orchestrator->app();
        Orchestrator *target = host ? host->orchestrator(open.toProject) : nullptr;
        LinkedTaskStatus status;
        if (target) {
            auto asking = linkedTaskStatus(QPointer<Orchestrator>(target), open.toIdentifier);
            status = co_await asking;
            if (!orchestrator)
                co_return;
        }
        // No answer is not an end: the wait stays, with the last state known, and the record stays
        // open for the next pass. A project that is no longer on the host lands here too.
        if (!status.state) {
            if (open.wait)
                waiting[open.fromIssueId].append(open);
            continue;
        }
        const QString state = *status.state;
        const QDateTime now = orchestrator->now();
        const bool done = status.done;
        // Sets the state and, when done, `resolvedAt` in one update, so both reach the file in one
        // save; a state that hasn't changed causes none.
        store.update(open.id, [&](LinkedTaskRecord &record) {
            record.lastState = state;
            if (done)
                record.resolvedAt = now;
        });
        if (done) {
            finished[open.fromIssueId].append(open.toProject + u' ' + open.toIdentifier + QStringLiteral(" is ") + state);
            orchestrator->log(LogLevel::Info, QStringLiteral("action=linked_task outcome=finished issue_identifier=") + open.fromIdentifier
                                                  + QStringLiteral(" target=") + open.toProject + u' ' + open.toIdentifier
                                                  + QStringLiteral(" state=") + state);
        } else if (open.wait) {
            // `open` is a copy from before the update, so the new state is put into another copy
            // for the waits.
            LinkedTaskRecord seen = open;
            seen.lastState = state;
            waiting[open.fromIssueId].append(seen);
        }
    }
    if (!orchestrator)
        co_return;
    // Replaces the whole map, so issues whose waits have ended drop out by being absent from it.
    if (orchestrator->linkedWaits() != waiting)
        orchestrator->setLinkedWaits(waiting);

    for (auto it = finished.cbegin(); it != finished.cend(); ++it) {
        if (!orchestrator)
            co_return;
        // Looks among the candidates first, then on the board. An issue found in neither gets no
        // comment, but its records and waits are already up to date.
        std::optional<Issue> issue = findIssue(candidates, it.key());
        if (!issue)
            issue = findIssue(orchestrator->boardIssues(), it.key());
        if (!issue)
            continue;
        // Two finished tasks give "lib LIB-7 is Done; api API-3 is Done", which the comment closes
        // with a full stop and the note.
        const QString lines = it.value().join(QStringLiteral("; "));
        const QList<LinkedTaskRecord> still = waiting.value(it.key());
        const QString note = still.isEmpty() ? QStringLiteral(" Picking this task up again.") : stillWaitingNote(still);
        if (const std::shared_ptr<TrackerAdapter> tracker = orchestrator->tracker()) {
            auto commenting = tracker->addComment(botPrefix + lines + u'.' + note, *issue);
            co_await commenting;
            if (!orchestrator)
                co_return;
        }
        if (still.isEmpty())
            orchestrator->notifyUser(issue->identifier + QStringLiteral(" can continue"), lines);
    }
}

// The records and the waits are changed before the first await, so the release holds even when the
// comment fails. Open records are closed whether or not they were filed with `wait`.
QCoro::Task<> releaseLinkedWaitsLocally(QPointer<Orchestrator> orchestrator, QString issueId)
{
    if (!orchestrator)
        co_return;
    LinkedTaskStore &store = LinkedTaskStore::shared();
    const QDateTime now = orchestrator->now();
    QStringList released;
    for (const LinkedTaskRecord &record : store.recordsFiledBy(orchestrator->project().name, issueId)) {
        if (!isOpen(record))
            continue;
        store.update(record.id, [&now](LinkedTaskRecord &stored) { markLinkedTaskReleased(stored, now); });
        released.append(record.toProject + u' ' + record.toIdentifier);
    }
    if (orchestrator->linkedWaits().contains(issueId))
        orchestrator->editLinkedWaits([&](QMap<QString, QList<LinkedTaskRecord>> &waits) { waits.remove(issueId); });
    orchestrator->log(LogLevel::Info, QStringLiteral("action=linked_task outcome=released issue_id=") + issueId);
    const std::optional<Issue> issue = findIssue(orchestrator->boardIssues(), issueId);
    const std::shared_ptr<TrackerAdapter> tracker = orchestrator->tracker();
    if (issue && tracker && !released.isEmpty()) {
        auto commenting = tracker->addComment(botPrefix + QStringLiteral("stopped waiting on ") + released.join(QStringLiteral(", "))
                                                  + QStringLiteral(" at the user's request. Picking this task up again."),
                                              *issue);
        co_await commenting;
        if (!orchestrator)
            co_return;
    }
    // Comes last, so that the refresh finds the waits already removed.
    orchestrator->requestRefresh();
}

// Gives the target project and identifier of each open record, those filed with `wait` false
// included, in the order they are stored.
QList<QPair<QString, QString>> openLinkedTasks(const QString &projectName, const QString &issueId)
{
    QList<QPair<QString, QString>> open;
    for (const LinkedTaskRecord &record : LinkedTaskStore::shared().recordsFiledBy(projectName, issueId)) {
        if (isOpen(record))
            open.append({record.toProject, record.toIdentifier});
    }
    return open;
}

} // namespace corvane

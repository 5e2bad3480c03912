/*
 * Serves a project's issues from a board file, to the application through the tracker operations
 * and to an agent through four named tools. Reads go through loadBoard, which loads the file
 * afresh under the store's lock and returns the board by value, to be searched or mapped without
 * the lock. Writes go straight to the store, which LocalTracker::create looks up by the resolved
 * path. A tool call passes from callTool through runTool to one private handler, and a failure on
 * that way becomes a ToolResult. The coroutines here await nothing: they run synchronous code and
 * return its result.
 */
#include "tracker/LocalTracker.h"

#include "model/Text.h"
#include "tracker/BoardFile.h"
#include "tracker/LocalBoardStore.h"
#include "workflow/ServiceConfig.h"

#include <QFileInfo>

#include <mutex>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// agentToolSpecs announces the tools under these names and runTool dispatches on them, so sharing
// the constants keeps what the agent is offered in step with what is carried out.
const QString kGetIssue = u"board_get_issue"_s;
const QString kSetState = u"board_set_state"_s;
const QString kComment = u"board_comment"_s;
const QString kCreateIssue = u"board_create_issue"_s;

// A text argument: any scalar, as its text; absent when missing, null, an array, an object or
// only white space. A present text is used untrimmed.
std::optional<QString> textArgumentOf(const JSONValue &arguments, const QString &name)
{
    const auto value = arguments.lookup(name);
    if (!value)
        return std::nullopt;
    const auto text = value->stringValue();
    return text ? text::nonBlank(*text) : std::nullopt;
}

JSONValue typeProperty(const char *type)
{
    return JSONValue{{"type", type}};
}

JSONValue objectSchema(JSONValue::Object properties, std::optional<QStringList> required = std::nullopt)
{
    // Without `required` the schema has no such key at all, as for the tool that takes no
    // arguments.
    JSONValue::Object schema{{"type", "object"}, {"properties", std::move(properties)}};
    if (required)
        schema.emplace("required", JSONValue::Array(required->cbegin(), required->cend()));
    return schema;
}

QString missing(const QString &argument)
{
    return u"missing '"_s + argument + u'\'';
}

} // namespace

QStringList LocalTracker::defaultBoardStates()
{
    return defaultTrackerStates(u"local"_s).board;
}

Result<std::shared_ptr<LocalTracker>, TrackerError> LocalTracker::create(const ServiceConfig &config)
{
    return create(config, processEnvironment());
}

Result<std::shared_ptr<LocalTracker>, TrackerError> LocalTracker::create(const ServiceConfig &config,
                                                                         const Environment &processEnvironment)
{
    const JSONValue::Object &provider = config.tracker.provider;
    auto member = [&](const char *key) -> std::optional<QString> {
        const auto value = JSONValue::lookup(provider, QString::fromLatin1(key));
        return value ? value->stringValue() : std::nullopt;
    };
    const auto path = resolveConfiguredPath(member("path").value_or(u".roduvize/board.json"_s),
                                            config.workflowDirectory, processEnvironment);
    if (!path)
        return TrackerError{TrackerError::Category::invalidTrackerConfig, u"tracker.provider.path is invalid"_s};
    LocalBoardStore &store = LocalBoardStore::shared(*path, member("prefix").value_or(u"CRV"_s));
    // An empty configured list stands for the default columns. This list is both what the agent is
    // offered and what setState accepts, so with no entries every move by the agent would be
    // refused.
    const QStringList boardStates = config.tracker.boardStates.isEmpty() ? defaultBoardStates()
                                                                         : config.tracker.boardStates;
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<LocalTracker>(new LocalTracker(store, boardStates, config.terminalStateSet()));
}

// Keeps only the address of the store, which other trackers for the same path share, so the store
// must outlive this tracker.
LocalTracker::LocalTracker(LocalBoardStore &store, QStringList boardStates, QSet<QString> terminalStates)
    : m_store(&store), m_boardStates(std::move(boardStates)), m_terminalStates(std::move(terminalStates))
{}

QString LocalTracker::kind() const
{
    return u"local"_s;
}

QString LocalTracker::scopeLabel() const
{
    return QFileInfo(m_store->path()).fileName();
}

bool LocalTracker::canEdit() const
{
    return true;
}

// Holds the lock for the whole load and releases it on return; the caller then owns the board it
// gets and can work on it without blocking others.
Result<BoardFile, TrackerError> LocalTracker::loadBoard() const
{
    std::lock_guard guard(m_store->lock());
    return m_store->load();
}

// The predicate is needed only during this call, which is why the callers' lambdas can capture
// their local sets by reference.
Result<QList<Issue>, TrackerError> LocalTracker::issuesWhere(const std::function<bool(const BoardRecord &)> &wanted) const
{
    const auto board = loadBoard();
    if (!board.ok())
        return board.error();
    // Mapped outside the lock, against the one board just read, so that an issue and its
    // blockers come from the same version of the file.
    return board->toIssues(wanted, m_store->path(), m_terminalStates);
}

TrackerAdapter::Outcome<QList<Issue>> LocalTracker::fetchIssuesInStates(QStringList states)
{
    // Answers without touching the file, so asking for no states succeeds even when the board
    // can't be read.
    if (states.isEmpty())
        co_return QList<Issue>();
    // Both sides are trimmed and lower-cased before they are compared, so a request for " in
    // progress" finds records whose state is "In Progress".
    QSet<QString> wanted;
    for (const QString &state : states)
        wanted.insert(text::lower(text::trimmed(state)));
    co_return issuesWhere([&](const BoardRecord &record) {
        return wanted.contains(text::lower(text::trimmed(record.state)));
    });
}

TrackerAdapter::Outcome<QList<Issue>> LocalTracker::fetchIssues(QStringList ids)
{
    if (ids.isEmpty())
        co_return QList<Issue>();
    // Ids must match exactly, unlike states. An id without a record is left out of the answer
    // rather than reported, and a repeated id yields no second issue.
    const QSet<QString> wanted(ids.begin(), ids.end());
    co_return issuesWhere([&](const BoardRecord &record) { return wanted.contains(record.id); });
}

TrackerAdapter::Outcome<void> LocalTracker::moveIssue(Issue issue, QString state)
{
    co_return m_store->setState(issue.id, state);
}

TrackerAdapter::Outcome<Issue> LocalTracker::createIssue(IssueDraft draft)
{
    const auto record = m_store->fileIssue(draft);
    if (!record.ok())
        co_return record.error();
    co_return record->toIssue(*m_store, m_terminalStates);
}

TrackerAdapter::Outcome<QList<BoardComment>> LocalTracker::fetchComments(Issue issue)
{
    const auto board = loadBoard();
    if (!board.ok())
        co_return board.error();
    // An issue that is no longer on the board has an empty list of comments here, whereas getIssue
    // reports it to the agent as a failure.
    const qsizetype index = board->indexOfId(issue.id);
    co_return index < 0 ? QList<BoardComment>() : board->issues[index].comments;
}

TrackerAdapter::Outcome<void> LocalTracker::addComment(QString body, Issue issue)
{
    // The last argument names the author: "you" here and "agent" in the tool handler, which keeps
    // the two sources apart.
    co_return m_store->addComment(issue.id, body, u"you"_s);
}

// The state enum lists the columns exactly as configured. The last value of each entry is false
// for the tool that only reads and true for the three that write to the board.
QList<AgentToolSpec> LocalTracker::agentToolSpecs() const
{
    JSONValue::Object stateProperty{{"type", "string"},
                                    {"enum", JSONValue::Array(m_boardStates.cbegin(), m_boardStates.cend())}};
    JSONValue::Object priorityProperty{{"type", "integer"}, {"minimum", 1}, {"maximum", 4}};
    return {
        {kGetIssue, u"Read the current issue from the Plindor board, including its comments and state."_s,
         objectSchema({}), false},
        {kSetState, u"Move the current issue to another workflow state. Allowed states: "_s + m_boardStates.join(u", "_s) + u'.',
         objectSchema({{"state", std::move(stateProperty)}}, QStringList{u"state"_s}), true},
        {kComment, u"Add a Markdown comment to the current issue (progress notes, PR links, hand-off summary)."_s,
         objectSchema({{"body", typeProperty("string")}}, QStringList{u"body"_s}), true},
        {kCreateIssue, u"File a follow-up issue on the board (lands in Backlog unless a state is given)."_s,
         objectSchema({{"title", typeProperty("string")},
                       {"description", typeProperty("string")},
                       {"priority", std::move(priorityProperty)},
                       {"state", typeProperty("string")}},
                      QStringList{u"title"_s}),
         true},
    };
}

// Takes its parameters by value so that they live in the coroutine's own frame; runTool can then
// borrow them by reference.
QCoro::Task<ToolResult> LocalTracker::callTool(QString name, JSONValue arguments, Issue issue)
{
    co_return runTool(name, arguments, issue);
}

ToolResult LocalTracker::runTool(const QString &name, const JSONValue &arguments, const Issue &issue) const
{
    if (name == kGetIssue)
        return getIssue(issue);
    if (name == kSetState)
        return setState(arguments, issue);
    if (name == kComment)
        return comment(arguments, issue);
    if (name == kCreateIssue)
        return createFollowUp(arguments);
    return ToolResult::failure(u"unsupported tool '"_s + name + u'\'');
}

// Uses only the id of `issue` and reads the rest from the board again, because the caller's copy
// may be older than the agent's own moves and comments.
ToolResult LocalTracker::getIssue(const Issue &issue) const
{
    const auto board = loadBoard();
    if (!board.ok())
        return ToolResult::failure(board.error().description());
    const qsizetype index = board->indexOfId(issue.id);
    if (index < 0)
        return ToolResult::failure(u"issue not found"_s);
    return ToolResult{true, board->issues[index].toolValue()};
}

ToolResult LocalTracker::setState(const JSONValue &arguments, const Issue &issue) const
{
    const auto argument = textArgumentOf(arguments, u"state"_s);
    if (!argument)
        return ToolResult::failure(missing(u"state"_s));
    // The agent's spelling only has to match a column apart from case and outer white space: " in
    // review " finds a column configured as "In Review". From there on the configured spelling is
    // used, both in the store and in the answer, so that the board does not collect variants of
    // one state.
    const QString wanted = text::trimmed(*argument);
    const QString wantedKey = text::lower(wanted);
    const auto match = std::find_if(m_boardStates.cbegin(), m_boardStates.cend(), [&](const QString &state) {
        return text::lower(text::trimmed(state)) == wantedKey;
    });
    // Lists the allowed columns in the message so that the agent can correct its next call.
    if (match == m_boardStates.cend())
        return ToolResult::failure(u"unknown state '"_s + wanted + u"'. Allowed: "_s + m_boardStates.join(u", "_s));
    const auto result = m_store->setState(issue.id, *match);
    if (!result.ok())
        return ToolResult::failure(result.error().description());
    return ToolResult{true, JSONValue{{"ok", true}, {"state", *match}}};
}

ToolResult LocalTracker::comment(const JSONValue &arguments, const Issue &issue) const
{
    const auto body = textArgumentOf(arguments, u"body"_s);
    if (!body)
        return ToolResult::failure(missing(u"body"_s));
    const auto result = m_store->addComment(issue.id, *body, u"agent"_s);
    if (!result.ok())
        return ToolResult::failure(result.error().description());
    return ToolResult{true, JSONValue{{"ok", true}}};
}

// Takes no issue, unlike the other handlers: the new record refers to the current one only if the
// agent's own text does. A title is the one argument it insists on.
ToolResult LocalTracker::createFollowUp(const JSONValue &arguments) const
{
    const auto title = textArgumentOf(arguments, u"title"_s);
    if (!title)
        return ToolResult::failure(missing(u"title"_s));
    IssueDraft draft;
    draft.title = *title;
    draft.description = textArgumentOf(arguments, u"description"_s);
    if (const auto priority = arguments.lookup(u"priority"_s))
        draft.priority = priority->intValue();
    // A blank state counts as absent, so "  " also lands in Backlog.
    draft.state = textArgumentOf(arguments, u"state"_s).value_or(u"Backlog"_s);
    draft.labels = {u"follow-up"_s};
    const auto record = m_store->fileIssue(draft);
    if (!record.ok())
        return ToolResult::failure(record.error().description());
    // Returns the new identifier, which the agent could not know otherwise, so that it can mention
    // the issue later.
    return ToolResult{true, JSONValue{{"ok", true}, {"identifier", record->identifier}}};
}

} // namespace corvane

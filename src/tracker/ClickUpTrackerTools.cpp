// The five tools a ClickUp project offers the agent working on one of its tasks.

#include "tracker/ClickUpTracker.h"

#include "model/Text.h"

namespace corvane {

namespace {

// Limits how much of a long discussion getTaskTool hands to the agent.
constexpr qsizetype kCommentsShown = 15;

// Builds the JSON schema of a tool's arguments. With no required names the "required" key is left
// out instead of being written as an empty array.
JSONValue schema(JSONValue::Object properties, const QStringList &required)
{
    JSONValue::Object object{{QStringLiteral("type"), JSONValue("object")},
                             {QStringLiteral("properties"), JSONValue(std::move(properties))}};
    if (!required.isEmpty()) {
        JSONValue::Array names;
        for (const QString &name : required)
            names.append(JSONValue(name));
        object[QStringLiteral("required")] = JSONValue(names);
    }
    return JSONValue(std::move(object));
}

// Schema of a single argument; the description is left out when null.
JSONValue property(const char *type, const char *description = nullptr)
{
    JSONValue::Object object{{QStringLiteral("type"), JSONValue(type)}};
    if (description)
        object[QStringLiteral("description")] = JSONValue(description);
    return JSONValue(std::move(object));
}

// A text argument: any scalar by its text; missing, null, arrays, objects and blank text count
// as missing. Non-blank text is used untrimmed.
std::optional<QString> textArgument(const std::optional<JSONValue> &value)
{
    const auto text = value ? value->stringValue() : std::nullopt;
    return text ? text::nonBlank(*text) : std::nullopt;
}

// Keeps a key in the tool output even when the task lacks the member: its value is then null.
JSONValue memberOrNull(const JSONValue &object, const QString &path)
{
    return object.lookupPath(path).value_or(JSONValue());
}

// The `key` members of the objects in an array member, unchanged.
JSONValue collect(const JSONValue &object, const QString &arrayKey, const QString &key)
{
    JSONValue::Array values;
    const auto elements = object.lookup(arrayKey);
    if (elements && elements->isArray()) {
        for (const JSONValue &element : elements->toArray()) {
            if (auto value = element.isObject() ? element.lookup(key) : std::nullopt)
                values.append(*value);
        }
    }
    return JSONValue(values);
}

ToolResult failure(const TrackerError &error)
{
    return ToolResult::failure(error.description());
}

// Success result for the writing tools. The "ok" member is set last, so it replaces any such
// member in the given output.
ToolResult ok(JSONValue::Object output = {})
{
    output[QStringLiteral("ok")] = JSONValue(true);
    return ToolResult{true, JSONValue(std::move(output))};
}

} // namespace

// The names here must match those compared in callTool, and the argument names those read by the
// handlers; a tool declared on one side only is either reported as unsupported or not offered to
// the agent. The last value of each entry is false for the tool that just reads and true for the
// four that write to ClickUp.
QList<AgentToolSpec> ClickUpTracker::toolSpecs()
{
    return {
        {QStringLiteral("clickup_get_task"),
         QStringLiteral("Read the current ClickUp task: description, status, tags, assignees, the list's allowed "
                        "statuses and recent comments."),
         schema({}, {}), false},
        {QStringLiteral("clickup_set_status"),
         QStringLiteral("Move the current ClickUp task to another status of its list (e.g. 'in progress', "
                        "'review'). Call clickup_get_task to see allowed statuses."),
         schema({{QStringLiteral("status"), property("string")}}, {QStringLiteral("status")}), true},
        {QStringLiteral("clickup_comment"),
         QStringLiteral("Post a comment on the current ClickUp task (progress notes, PR links, hand-off summary)."),
         schema({{QStringLiteral("text"), property("string")}}, {QStringLiteral("text")}), true},
        {QStringLiteral("clickup_create_task"),
         QStringLiteral("Create a follow-up task in the same list as the current task (or as its subtask)."),
         schema({{QStringLiteral("name"), property("string")},
                 {QStringLiteral("description"), property("string")},
                 {QStringLiteral("priority"),
                  JSONValue{{QStringLiteral("type"), JSONValue("integer")},
                            {QStringLiteral("minimum"), JSONValue(1)},
                            {QStringLiteral("maximum"), JSONValue(4)},
                            {QStringLiteral("description"), JSONValue("1 urgent, 2 high, 3 normal, 4 low")}}},
                 {QStringLiteral("subtask"), property("boolean", "create as a subtask of the current task")}},
                {QStringLiteral("name")}),
         true},
        {QStringLiteral("clickup_add_tag"), QStringLiteral("Add an existing space tag to the current task."),
         schema({{QStringLiteral("tag"), property("string")}}, {QStringLiteral("tag")}), true},
    };
}

QList<AgentToolSpec> ClickUpTracker::agentToolSpecs() const
{
    return toolSpecs();
}

// Dispatches by tool name. Bad arguments, tracker errors and unknown names all come back as a
// failed ToolResult, which gives the agent a text to act on. The arguments are checked here again,
// whatever the schema declares, and before any request is sent. All parameters are taken by value,
// so they outlive the suspensions.
QCoro::Task<ToolResult> ClickUpTracker::callTool(QString name, JSONValue arguments, Issue issue)
{
    if (name == QLatin1String("clickup_get_task"))
        co_return co_await getTaskTool(std::move(issue));

    if (name == QLatin1String("clickup_set_status")) {
        const auto status = textArgument(arguments.lookup(QStringLiteral("status")));
        if (!status)
            co_return ToolResult::failure(QStringLiteral("missing 'status'"));
        const auto moved = co_await moveIssue(std::move(issue), *status);
        if (!moved.ok())
            co_return failure(moved.error());
        // Echoes the status as the agent wrote it; the task is not read again after the move.
        co_return ok({{QStringLiteral("status"), JSONValue(*status)}});
    }

    if (name == QLatin1String("clickup_comment")) {
        // "body" is read only when there is no "text" member at all.
        auto member = arguments.lookup(QStringLiteral("text"));
        if (!member)
            member = arguments.lookup(QStringLiteral("body"));
        const auto text = textArgument(member);
        if (!text)
            co_return ToolResult::failure(QStringLiteral("missing 'text'"));
        const auto posted = co_await addComment(*text, std::move(issue));
        if (!posted.ok())
            co_return failure(posted.error());
        co_return ok();
    }

    if (name == QLatin1String("clickup_create_task"))
        co_return co_await createTaskTool(std::move(arguments), std::move(issue));

    if (name == QLatin1String("clickup_add_tag")) {
        const auto tag = textArgument(arguments.lookup(QStringLiteral("tag")));
        // The tag is one path segment: a "/" or a dot segment in it would reach another endpoint.
        const auto segment = tag ? encodePathSegment(*tag) : std::nullopt;
        // Covers both an absent or blank tag and one that encodePathSegment gives no segment for,
        // so both get the same message.
        if (!segment)
            co_return ToolResult::failure(QStringLiteral("missing 'tag'"));
        const auto added =
            co_await request("POST", QStringLiteral("/task/") + issue.id + QStringLiteral("/tag/") + *segment);
        if (!added.ok())
            co_return failure(added.error());
        co_return ok();
    }

    co_return ToolResult::failure(QStringLiteral("unsupported tool '") + name + QStringLiteral("'"));
}

// Gathers the task, its list's statuses and its comments in sequence. A failure in any of these
// steps fails the whole tool call, so the agent does not get a partial view that looks complete.
QCoro::Task<ToolResult> ClickUpTracker::getTaskTool(Issue issue)
{
    const Query withMarkdown{{QStringLiteral("include_markdown_description"), QStringLiteral("true")}};
    const auto task = co_await request("GET", QStringLiteral("/task/") + issue.id, withMarkdown);
    if (!task.ok())
        co_return failure(task.error());
    // Always resolved, so a scope problem shows even when the task names its own list.
    const auto issueList = co_await listIdForIssue(issue);
    if (!issueList.ok())
        co_return failure(issueList.error());
    // The list from listIdForIssue is the fallback. If it gives 10 but the task itself names list
    // 20, the allowed statuses are those of 20, the list the task lives in.
    QString listId = *issueList;
    if (const auto named = task->lookupPath(QStringLiteral("list.id")))
        listId = named->stringValue().value_or(listId);

    const auto statuses = co_await listStatuses(listId);
    if (!statuses.ok())
        co_return failure(statuses.error());
    JSONValue::Array allowed;
    for (const Status &status : *statuses)
        allowed.append(JSONValue(status.name));

    const auto comments = co_await fetchComments(issue);
    if (!comments.ok())
        co_return failure(comments.error());
    JSONValue::Array recent;
    // Takes the last entries in the order fetchComments returns them: of 40 comments, mid(25)
    // gives the final 15. With 4 comments the start would be -11, so it is clamped to 0 and all 4
    // are shown.
    for (const BoardComment &comment : comments->mid(std::max<qsizetype>(0, comments->size() - kCommentsShown)))
        recent.append(JSONValue{{QStringLiteral("author"), JSONValue(comment.author)},
                                {QStringLiteral("text"), JSONValue(comment.body)}});

    // Chosen by which member is present, not by its content, unlike issueFromTask, which passes
    // over blank text. The value stays null when the task has neither member.
    JSONValue description;
    if (const auto markdown = task->lookup(QStringLiteral("markdown_description")))
        description = *markdown;
    else if (const auto plain = task->lookup(QStringLiteral("text_content")))
        description = *plain;

    // The identifier comes from the issue passed in, while the name, status and other task members
    // come from the fresh response, so they show changes made since the issue was fetched.
    const JSONValue object{
        {QStringLiteral("identifier"), JSONValue(issue.identifier)},
        {QStringLiteral("name"), memberOrNull(*task, QStringLiteral("name"))},
        {QStringLiteral("status"), memberOrNull(*task, QStringLiteral("status.status"))},
        {QStringLiteral("allowed_statuses"), JSONValue(allowed)},
        {QStringLiteral("description"), description},
        {QStringLiteral("tags"), collect(*task, QStringLiteral("tags"), QStringLiteral("name"))},
        {QStringLiteral("assignees"), collect(*task, QStringLiteral("assignees"), QStringLiteral("username"))},
        {QStringLiteral("list"), memberOrNull(*task, QStringLiteral("list.name"))},
        {QStringLiteral("url"), memberOrNull(*task, QStringLiteral("url"))},
        {QStringLiteral("comments"), JSONValue(recent)},
    };
    co_return ToolResult{true, object};
}

// Creates a task in the list of the current issue. Just the name is required; an optional argument
// that cannot be used is left out of the body and does not fail the call. The name is checked
// first, so a call without one sends no request.
QCoro::Task<ToolResult> ClickUpTracker::createTaskTool(JSONValue arguments, Issue issue) const
{
    const auto name = textArgument(arguments.lookup(QStringLiteral("name")));
    if (!name)
        co_return ToolResult::failure(QStringLiteral("missing 'name'"));
    JSONValue::Object body{{QStringLiteral("name"), JSONValue(*name)}};
    if (const auto description = arguments.lookup(QStringLiteral("description"))) {
        // Taken without the blank check that textArgument makes, so an empty description is passed
        // on as given.
        if (auto text = description->stringValue())
            body[QStringLiteral("description")] = JSONValue(*text);
    }
    if (const auto priority = arguments.lookup(QStringLiteral("priority"))) {
        const auto value = priority->intValue();
        // The same 1 to 4 range as in issueFromTask and the declared schema. A priority of 7 is
        // dropped and the task is created without one.
        if (value && *value >= 1 && *value <= 4)
            body[QStringLiteral("priority")] = JSONValue(*value);
    }
    // Just a true boolean makes a subtask; when the argument is missing or false, the new task has
    // no parent and merely shares the list.
    if (const auto subtask = arguments.lookup(QStringLiteral("subtask")); subtask && subtask->boolValue() == true)
        body[QStringLiteral("parent")] = JSONValue(issue.id);

    // Resolved after the body is built and before the POST, so a scope problem is reported without
    // creating anything.
    const auto listId = co_await listIdForIssue(issue);
    if (!listId.ok())
        co_return failure(listId.error());
    const QString path = QStringLiteral("/list/") + *listId + QStringLiteral("/task");
    const auto created = co_await request("POST", path, Query(), JSONValue(body));
    if (!created.ok())
        co_return failure(created.error());
    // Returns the new task's id and url so that the agent can refer to it, for instance in a
    // comment. Either is null if the response lacks it.
    co_return ok({{QStringLiteral("id"), memberOrNull(*created, QStringLiteral("id"))},
                  {QStringLiteral("url"), memberOrNull(*created, QStringLiteral("url"))}});
}

} // namespace corvane

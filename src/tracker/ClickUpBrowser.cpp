/*
 * Walks a ClickUp workspace over the REST API and turns it into a flat list of nodes, the statuses
 * of one node, and a suggested split of those statuses. Each load writes the token into a small
 * workflow text, lets the project config code parse it and works through the resulting tracker, so
 * token and URL pass the same checks as a project's. Teams lead to spaces, and spaces to folders
 * and folderless lists, one awaited request after another. A failed request ends the load with its
 * error.
 */
#include "tracker/ClickUpBrowser.h"

#include "platform/Clock.h"
#include "tracker/ClickUpPayload.h"
#include "tracker/ClickUpTracker.h"
#include "workflow/ServiceConfig.h"
#include "workflow/WorkflowDefinition.h"

namespace corvane::ClickUpBrowser {

namespace {

const QString kPathSeparator = QStringLiteral(" \u203a ");
const ClickUpTracker::Query kUnarchived{{QStringLiteral("archived"), QStringLiteral("false")}};

const Clock &clockOf(const Endpoint &endpoint)
{
    return endpoint.clock ? *endpoint.clock : Clock::system();
}

using clickup::arrayAt;
using clickup::textAt;

// A team, space, folder or list entry: its id, and its name or the id when it has none.
struct Entry
{
    QString id;
    QString name;
};

// Gives nothing for an element without a readable id, since ids build the later request paths;
// callers skip such an element.
std::optional<Entry> entryOf(const JSONValue &element)
{
    if (!element.isObject() || element.toObject().empty())
        return std::nullopt;
    const auto id = textAt(element, QStringLiteral("id"));
    if (!id)
        return std::nullopt;
    return Entry{*id, textAt(element, QStringLiteral("name")).value_or(*id)};
}

// The name decides first: "Mobile Sprints" counts even with no lists. Otherwise every list must
// carry a non-null start_date, so one undated list among three makes it a plain folder.
bool isSprintFolder(const QString &name, const JSONValue::Array &lists)
{
    if (name.toLower().contains(QLatin1String("sprint")))
        return true;
    // all_of is true for an empty range, so without this test every empty folder would count as a
    // sprint folder.
    if (lists.isEmpty())
        return false;
    return std::all_of(lists.cbegin(), lists.cend(), [](const JSONValue &list) {
        if (!list.isObject() || list.toObject().empty())
            return false;
        const auto start = list.lookup(QStringLiteral("start_date"));
        return start && !start->isNull();
    });
}

QString listCount(qsizetype count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" list") : QStringLiteral(" lists"));
}

// An unreadable task_count gives no text, so the node goes without a detail rather than showing a
// false zero.
std::optional<QString> taskCount(const JSONValue &list)
{
    const auto count = list.lookup(QStringLiteral("task_count"));
    const auto value = count ? count->intValue() : std::nullopt;
    if (!value)
        return std::nullopt;
    return QString::number(*value) + QStringLiteral(" tasks");
}

// The strings and query are taken by value so that they live in the coroutine frame across the
// await. The tracker is only referenced and must outlive the task. A successful response without
// the array gives an empty array, not an error.
QCoro::Task<Result<JSONValue::Array, TrackerError>> fetchArray(const ClickUpTracker &tracker, QString path,
                                                               ClickUpTracker::Query query, QString member)
{
    const auto response = co_await tracker.request("GET", path, query);
    if (!response.ok())
        co_return response.error();
    co_return arrayAt(*response, member);
}

} // namespace

QString Node::kindName(Kind kind)
{
    switch (kind) {
    case Kind::sprintFolder:
        return QStringLiteral("sprintFolder");
    case Kind::folder:
        return QStringLiteral("folder");
    case Kind::list:
        break;
    }
    return QStringLiteral("list");
}

// Compares against kindName, so the spellings live in one place. A new kind must join this list
// too, or its name will not read back.
std::optional<Node::Kind> Node::kindFromName(const QString &name)
{
    for (const Kind kind : {Kind::sprintFolder, Kind::folder, Kind::list}) {
        if (kindName(kind) == name)
            return kind;
    }
    return std::nullopt;
}

size_t qHash(const Node &node, size_t seed) noexcept
{
    // The presence of detail is hashed apart from its text because equality tells an absent detail
    // from an empty one, while value_or makes both the same string.
    return qHashMulti(seed, node.id, node.name, static_cast<int>(node.kind), node.path, node.detail.has_value(),
                      node.detail.value_or(QString()));
}

QString workflowSnippet(const QString &token, const Endpoint &endpoint)
{
    // JSON quoting keeps a token with a quote, colon or line break inside one scalar of the front
    // matter. The list id only meets the tracker's demand for a scope; the loads here name their
    // own lists.
    QString text = QStringLiteral("---\n"
                                  "tracker:\n"
                                  "  kind: clickup\n"
                                  "  provider:\n"
                                  "    api_token: ")
        + JSONValue(token).jsonText() + QStringLiteral("\n    list_id: \"0\"\n");
    if (!endpoint.apiURL.isEmpty())
        text += QStringLiteral("    api_url: ") + JSONValue(endpoint.apiURL).jsonText() + QStringLiteral("\n");
    return text + QStringLiteral("---\n");
}

std::optional<ClickUpTracker> tracker(const QString &token, const Endpoint &endpoint)
{
    const auto definition =
        WorkflowDefinition::parse(workflowSnippet(token, endpoint), QStringLiteral("/tmp/WORKFLOW.md"));
    if (!definition.ok())
        return std::nullopt;
    const ServiceConfig config = ServiceConfig::build(definition->config, definition->path, Environment{});
    // With an empty environment, a token written as a variable reference has no value to resolve
    // to, so no tracker is made.
    auto built = ClickUpTracker::fromConfig(config, Environment{}, clockOf(endpoint));
    if (!built.ok())
        return std::nullopt;
    return std::move(built).value();
}

QCoro::Task<Result<QList<Node>, TrackerError>> loadNodes(QString token, Endpoint endpoint)
{
    const auto client = tracker(token, endpoint);
    if (!client)
        co_return TrackerError{TrackerError::Category::invalidTrackerConfig, QStringLiteral("invalid token")};
    // Read once, so that every sprint folder is judged against the same instant however long the
    // requests take.
    const QDateTime now = clockOf(endpoint).wallNow();

    const auto teams =
        co_await fetchArray(*client, QStringLiteral("/team"), ClickUpTracker::Query(), QStringLiteral("teams"));
    if (!teams.ok())
        co_return teams.error();
    QList<Node> nodes;
    // One team with two spaces costs six requests: one for the teams, one for the spaces, and two
    // per space for its folders and folderless lists.
    for (const JSONValue &teamElement : *teams) {
        const auto team = entryOf(teamElement);
        if (!team)
            continue;
        const auto spaces = co_await fetchArray(*client, QStringLiteral("/team/") + team->id + QStringLiteral("/space"),
                                                kUnarchived, QStringLiteral("spaces"));
        if (!spaces.ok())
            co_return spaces.error();
        for (const JSONValue &spaceElement : *spaces) {
            const auto space = entryOf(spaceElement);
            if (!space)
                continue;
            const QString spacePath = team->name + kPathSeparator + space->name;

            const auto folders = co_await fetchArray(
                *client, QStringLiteral("/space/") + space->id + QStringLiteral("/folder"), kUnarchived,
                QStringLiteral("folders"));
            if (!folders.ok())
                co_return folders.error();
            for (const JSONValue &folderElement : *folders) {
                const auto folder = entryOf(folderElement);
                if (!folder)
                    continue;
                // The lists come inside the folder's own element, so they cost no further request.
                const JSONValue::Array lists = arrayAt(folderElement, QStringLiteral("lists"));
                Node folderNode{folder->id, folder->name, Node::Kind::folder, spacePath, listCount(lists.size())};
                if (isSprintFolder(folder->name, lists)) {
                    folderNode.kind = Node::Kind::sprintFolder;
                    const auto current = ClickUpTracker::currentSprint(lists, now);
                    // The list count stays as the detail when no sprint is current or the current
                    // one has no name.
                    if (const auto name = current ? textAt(*current, QStringLiteral("name")) : std::nullopt)
                        folderNode.detail = QStringLiteral("current: ") + *name;
                }
                nodes.append(folderNode);
                for (const JSONValue &listElement : lists) {
                    if (const auto list = entryOf(listElement))
                        nodes.append(Node{list->id, list->name, Node::Kind::list,
                                          spacePath + kPathSeparator + folder->name, taskCount(listElement)});
                }
            }

            const auto lists = co_await fetchArray(
                *client, QStringLiteral("/space/") + space->id + QStringLiteral("/list"), kUnarchived,
                QStringLiteral("lists"));
            if (!lists.ok())
                co_return lists.error();
            for (const JSONValue &listElement : *lists) {
                if (const auto list = entryOf(listElement))
                    nodes.append(Node{list->id, list->name, Node::Kind::list, spacePath, taskCount(listElement)});
            }
        }
    }
    co_return nodes;
}

QCoro::Task<Result<QList<ClickUpStatus>, TrackerError>> loadStatuses(QString token, Node node, Endpoint endpoint)
{
    const auto client = tracker(token, endpoint);
    // An unusable token gives an empty list here, where loadNodes gives an error.
    if (!client)
        co_return QList<ClickUpStatus>{};
    // Awaiting here keeps client alive in this frame until the call has finished.
    if (node.kind == Node::Kind::list)
        co_return co_await client->listStatuses(node.id);

    const auto lists = co_await fetchArray(*client, QStringLiteral("/folder/") + node.id + QStringLiteral("/list"),
                                           kUnarchived, QStringLiteral("lists"));
    if (!lists.ok())
        co_return lists.error();
    // One list stands for the whole folder. An empty folder, no current sprint or a list without
    // an id ends in an empty result, not an error.
    std::optional<JSONValue> chosen;
    if (node.kind == Node::Kind::sprintFolder)
        chosen = ClickUpTracker::currentSprint(*lists, clockOf(endpoint).wallNow());
    else if (!lists->isEmpty())
        chosen = lists->first();
    const auto listId = chosen ? textAt(*chosen, QStringLiteral("id")) : std::nullopt;
    if (!listId)
        co_return QList<ClickUpStatus>{};
    co_return co_await client->listStatuses(*listId);
}

// Sorts by type first, then by words in the name. For "To do" and "Backlog" (open), "Blocked",
// "Doing" and "QA" (custom) and "Done" (done), terminal is "Done", the hand-off is "QA" and active
// is "To do", "Doing". Statuses of other types are left out.
StateSuggestion suggestStates(const QList<ClickUpStatus> &statuses)
{
    StateSuggestion suggestion;
    QList<ClickUpStatus> open;
    QList<ClickUpStatus> custom;
    for (const ClickUpStatus &status : statuses) {
        if (status.type == QLatin1String("closed") || status.type == QLatin1String("done"))
            suggestion.terminal.append(status.name);
        else if (status.type == QLatin1String("open"))
            open.append(status);
        else if (status.type == QLatin1String("custom"))
            custom.append(status);
    }
    const auto nameHas = [](const ClickUpStatus &status, std::initializer_list<const char *> words) {
        const QString lower = status.name.toLower();
        return std::any_of(words.begin(), words.end(),
                           [&](const char *word) { return lower.contains(QLatin1String(word)); });
    };

    for (const ClickUpStatus &status : std::as_const(custom)) {
        if (nameHas(status, {"review", "qa", "approval"})) {
            suggestion.handoff = status.name;
            break;
        }
    }
    QList<ClickUpStatus> working;
    for (const ClickUpStatus &status : std::as_const(custom)) {
        // With no hand-off found, a name never equals the empty optional, so this test drops
        // nothing.
        if (status.name != suggestion.handoff && !nameHas(status, {"block", "backlog"}))
            working.append(status);
    }
    std::optional<QString> inProgress;
    for (const ClickUpStatus &status : std::as_const(working)) {
        if (nameHas(status, {"progress"})) {
            inProgress = status.name;
            break;
        }
    }
    // No name mentions progress, so the first remaining custom status stands in.
    if (!inProgress && !working.isEmpty())
        inProgress = working.first().name;

    for (const ClickUpStatus &status : std::as_const(open)) {
        if (!nameHas(status, {"backlog"}))
            suggestion.active.append(status.name);
    }
    // When every open status is a backlog, the first is used after all, so new work still has a
    // state to start from.
    if (suggestion.active.isEmpty() && !open.isEmpty())
        suggestion.active.append(open.first().name);
    if (inProgress)
        suggestion.active.append(*inProgress);
    return suggestion;
}

} // namespace corvane::ClickUpBrowser

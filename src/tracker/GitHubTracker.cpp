/*
 * Connects the tracker interface to the issues of one GitHub repository over its REST API. create
 * validates the settings and fixes the repository, API address, explicit token and excluded
 * labels, which the other methods then share. Their calls pass through request, which obtains a
 * token through resolveToken before it sends anything. Replies that describe issues are turned
 * into Issue values by mapIssue, while setLabels derives priority and dispatchability from the
 * labels for both fetched and newly created issues. The agent tools use the same request path and
 * act on the issue handed to callTool.
 */
#include "tracker/GitHubTracker.h"

#include "model/LoopbackHost.h"
#include "model/SanitizedKey.h"
#include "process/LoginShell.h"
#include "workflow/ServiceConfig.h"

#include <QUuid>

#include <atomic>

namespace corvane {

namespace {

using Category = TrackerError::Category;

// Used both as per_page in the query and as the test for the last page, so the two can't drift
// apart. It must not exceed what GitHub grants, or a full page would look short and end the
// listing early.
constexpr int pageSize = 100;
// With 100 entries a page this allows 100,000 entries, pull requests included, before a listing
// fails.
constexpr int defaultMaxListPages = 1000;
// Zero means no override. It is atomic because it is shared by the whole process and may be read
// while another thread sets it.
std::atomic<int> maxListPagesOverride{0};

const QString missingTokenMessage =
    QStringLiteral("No GitHub token (set GITHUB_TOKEN in Settings → Environment, or run `gh auth login`)");

TrackerError error(Category category, const QString &message)
{
    return TrackerError{category, message};
}

QString noTokenForHostMessage(const QString &host)
{
    return QStringLiteral("No GitHub token for %1 (set GITHUB_TOKEN in Settings → Environment)").arg(host);
}

// A one-member object. Coroutine bodies build their request bodies through this: the compiler
// rejects braced initialiser lists inside a co_await expression.
JSONValue objectWith(const QString &key, JSONValue value)
{
    JSONValue::Object object;
    object.emplace(key, std::move(value));
    return JSONValue(std::move(object));
}

bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

// Scalar elements of a list as text; other elements are skipped.
QStringList scalarTexts(const JSONValue &list)
{
    QStringList texts;
    for (const JSONValue &element : list.toArray()) {
        if (element.isArray() || element.isObject())
            continue;
        if (auto text = element.stringValue())
            texts.append(*text);
    }
    return texts;
}

} // namespace

QUrl GitHubTracker::defaultApiURL()
{
    return QUrl(QStringLiteral("https://api.github.com"));
}

// Only a positive override counts, so storing 0 or a negative number brings the default back.
int GitHubTracker::maxListPages()
{
    const int override = maxListPagesOverride.load();
    return override > 0 ? override : defaultMaxListPages;
}

// Affects all trackers in the process, not one instance, so a test that sets it should put 0 back.
// A listing already under way keeps the limit it read at its start.
void GitHubTracker::setMaxListPagesForTesting(int pages)
{
    maxListPagesOverride.store(pages);
}

// Settings are checked in order and the first bad one is returned as the error, so a caller gets a
// tracker only when they all passed. The token is resolved before the address is read, but it is
// checked against the address only once that is final.
Result<std::shared_ptr<GitHubTracker>, TrackerError> GitHubTracker::create(const ServiceConfig &config,
                                                                           const TrackerEnvironment &environment)
{
    const JSONValue::Object &provider = config.tracker.provider;
    std::shared_ptr<GitHubTracker> tracker(new GitHubTracker);

    const auto repoValue = JSONValue::lookup(provider, QStringLiteral("repo"));
    std::optional<QString> repoText;
    if (repoValue && !repoValue->isArray() && !repoValue->isObject())
        repoText = repoValue->stringValue();
    const QString repo = repoText.value_or(QString()).trimmed();
    // Exactly two non-empty parts are required: "owner/name" gives 2, while "owner" gives 1 and
    // "a/b/c" gives 3, and both of those are refused.
    if (repo.split(u'/', Qt::SkipEmptyParts).size() != 2)
        return error(Category::invalidTrackerConfig, QStringLiteral("tracker.provider.repo must be 'owner/name'"));
    tracker->m_repo = repo;

    // A missing token setting behaves as if "$GITHUB_TOKEN" had been written there. A token
    // explicitly set to null is different: it skips the block below, leaves no explicit token, and
    // so makes resolveToken turn to the gh login.
    const JSONValue token =
        JSONValue::lookup(provider, QStringLiteral("token")).value_or(JSONValue(QStringLiteral("$GITHUB_TOKEN")));
    if (!token.isArray() && !token.isObject() && !token.isNull()) {
        tracker->m_tokenEnvName = secretReferenceName(&token);
        tracker->m_explicitToken = resolveSecretReference(&token, environment.variables);
    }

    tracker->m_apiURL = defaultApiURL();
    if (const auto apiValue = JSONValue::lookup(provider, QStringLiteral("api_url"))) {
        const QString text = apiValue->isArray() || apiValue->isObject() ? QString()
                                                                         : apiValue->stringValue().value_or(QString());
        const QUrl url(text, QUrl::StrictMode);
        // Text without a scheme or a host, and values that are lists or objects, leave the public
        // API address in place. Only a full address gets as far as the scheme check.
        if (url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty()) {
            // The token goes wherever this points, so it must be a private channel; plain http
            // is only for a server on this machine.
            const QString scheme = url.scheme().toLower();
            if (scheme != QLatin1String("https") && !(scheme == QLatin1String("http") && isLoopbackHost(url.host())))
                return error(Category::invalidTrackerConfig,
                             QStringLiteral("tracker.provider.api_url must be an https URL"));
            tracker->m_apiURL = url;
        }
    }
    // Has to follow the address handling, because the decision depends on where m_apiURL finally
    // points. Without an explicit token there is nothing to check here; resolveToken guards the
    // login token itself.
    if (tracker->m_explicitToken) {
        if (auto refused = environment.tokenDestinationError(token, *tracker->m_explicitToken, tracker->m_apiURL,
                                                             defaultApiURL()))
            return *refused;
    }

    if (const auto excluded = JSONValue::lookup(provider, QStringLiteral("exclude_labels")); excluded && excluded->isArray()) {
        // Stored through normalizedNames because setLabels and transitionIssue look up issue
        // labels that went through it too. Raw spellings here could fail to match.
        const QStringList names = normalizedNames(scalarTexts(*excluded));
        tracker->m_excludeLabels = QSet<QString>(names.begin(), names.end());
    }
    return tracker;
}

QString GitHubTracker::kind() const
{
    return QStringLiteral("github");
}

QString GitHubTracker::scopeLabel() const
{
    return QStringLiteral("GitHub · ") + m_repo;
}

QStringList GitHubTracker::secretVariableNames() const
{
    // Both are needed: a name alone doesn't mean the variable supplied a token.
    if (m_explicitToken && m_tokenEnvName)
        return {*m_tokenEnvName};
    return {};
}

// Prefers the token from the settings and otherwise asks the gh program. Nothing is cached, so
// without an explicit token the command runs again for every request, and a login made in the
// meantime is picked up without creating a new tracker.
TrackerAdapter::Outcome<QString> GitHubTracker::resolveToken() const
{
    if (m_explicitToken)
        co_return *m_explicitToken;
    // The user's own login token is only ever handed to the public API, never to a host a
    // repository's settings name.
    if (!isSameOrigin(m_apiURL, defaultApiURL()))
        co_return error(Category::missingTrackerSecret, noTokenForHostMessage(m_apiURL.host()));
    // On the login shell's PATH, as every program the application starts.
    const ShellResult result = co_await runShellLine(QStringLiteral("gh auth token"), std::nullopt, std::nullopt, 10000);
    // The command ends its output with a newline, which must not get into the Authorization
    // header.
    const QString printed = result.stdout.trimmed();
    // Printed text counts only when the command also finished in time with exit code 0, so partial
    // output or an error text isn't taken for a token.
    if (result.exitCode != 0 || result.timedOut || printed.isEmpty())
        co_return error(Category::missingTrackerSecret, missingTokenMessage);
    co_return printed;
}

// Adds the address, token and common headers to a call and hands it to sendTrackerRequest.
// Failures before sending, such as a bad URL or no token, come back in the same error type as
// failed calls, so callers need one check.
TrackerAdapter::Outcome<TrackerReply> GitHubTracker::request(QByteArray method, QString path,
                                                             std::optional<JSONValue> body) const
{
    const QUrl url = m_apiURL.resolved(QUrl(path));
    // Checked before the token is looked up, so a bad path doesn't start a shell command for
    // nothing.
    if (!url.isValid() || url.isEmpty())
        co_return error(Category::invalidTrackerConfig, QStringLiteral("bad URL ") + path);

    HttpRequest httpRequest;
    httpRequest.url = url;
    httpRequest.method = method;

    auto token = co_await resolveToken();
    if (!token)
        co_return std::move(token).error();

    httpRequest.setHeader("Authorization", "Bearer " + token.value().toUtf8());
    httpRequest.setHeader("Accept", "application/vnd.github+json");
    httpRequest.setHeader("X-GitHub-Api-Version", "2022-11-28");
    // Calls without a body, such as the GET and DELETE ones, carry no Content-Type either.
    if (body) {
        httpRequest.setHeader("Content-Type", "application/json");
        httpRequest.body = body->jsonData();
    }
    co_return co_await sendTrackerRequest(std::move(httpRequest));
}

// Reads labels of the form "p" plus digits. "p1" to "p4" give 1 to 4, "p0" is raised to 1, and
// "p5" or "priority" give nothing. The "p" must be lower case.
std::optional<qint64> GitHubTracker::labelPriority(const QString &label)
{
    if (!label.startsWith(u'p') || label.size() < 2)
        return std::nullopt;
    const QStringView digits = QStringView(label).mid(1);
    // toInt alone would also accept a sign, so "p+1" or "p-1" would pass as a priority without
    // this loop.
    for (QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const int n = digits.toInt(&ok);
    // ok is false when the digits don't fit an int, as in "p99999999999"; such a label is no
    // priority rather than an error.
    if (!ok || n > 4)
        return std::nullopt;
    return n == 0 ? 1 : n;
}

// Makes a label usable as one URL path segment, so "needs review/ui" becomes
// "needs%20review%2Fui". "." and ".." are refused because resolving the URL would treat them as
// steps in the path, and a DELETE would then address something other than a label.
std::optional<QString> GitHubTracker::encodeLabel(const QString &label)
{
    if (label.isEmpty() || label == QLatin1String(".") || label == QLatin1String(".."))
        return std::nullopt;
    // Sub-delimiters stay readable; "/" is encoded so the label stays one segment.
    return QString::fromLatin1(QUrl::toPercentEncoding(label, "!$&'()*+,:=@"));
}

// Builds the part of an issue that follows from its number alone, shared by mapIssue and
// createIssue. Number 42 gives the id "42", which issuePath puts into request paths, and the
// identifier "GH-42".
Issue GitHubTracker::numberedIssue(qint64 number) const
{
    Issue issue;
    issue.id = QString::number(number);
    issue.nativeRef = JSONValue{{QStringLiteral("repo"), JSONValue(m_repo)}, {QStringLiteral("number"), JSONValue(number)}};
    issue.identifier = QStringLiteral("GH-") + issue.id;
    return issue;
}

// Sets labels, priority and dispatchable together, since the last two are derived from the first.
// Changing issue.labels without going through here would leave them out of step.
void GitHubTracker::setLabels(Issue &issue, const QStringList &names) const
{
    issue.labels = normalizedNames(names);
    for (const QString &label : std::as_const(issue.labels)) {
        // The assignment inside the condition is intended: the first label that names a priority
        // wins and ends the loop, while each miss stores an empty value. For bug, p2, p1 in that
        // order the result is 2.
        if ((issue.priority = labelPriority(label)))
            break;
    }
    // One excluded label is enough to hold an issue back. With no labels, none_of is true and the
    // issue is dispatchable.
    issue.dispatchable = std::none_of(issue.labels.cbegin(), issue.labels.cend(),
                                      [this](const QString &label) { return m_excludeLabels.contains(label); });
}

// Returns nothing for values that aren't usable issues. GitHub lists pull requests among the
// issues and marks them with a "pull_request" member, so they are dropped here for all callers.
std::optional<Issue> GitHubTracker::mapIssue(const JSONValue &value) const
{
    if (!value.isObject() || value.toObject().empty() || value.lookup(QStringLiteral("pull_request")))
        return std::nullopt;
    const auto text = [&value](const QString &key) -> std::optional<QString> {
        const auto member = value.lookup(key);
        return member ? member->stringValue() : std::nullopt;
    };
    const auto numberValue = value.lookup(QStringLiteral("number"));
    const auto number = numberValue ? numberValue->intValue() : std::nullopt;
    const auto title = text(QStringLiteral("title"));
    const auto state = text(QStringLiteral("state"));
    // Number, title and state are the required fields. The others, such as body, assignee and
    // dates, may be missing and then stay empty.
    if (!number || !title || isBlank(*title) || !state || isBlank(*state))
        return std::nullopt;

    Issue issue = numberedIssue(*number);
    issue.title = *title;
    issue.description = text(QStringLiteral("body"));
    issue.state = *state;
    issue.url = text(QStringLiteral("html_url"));
    if (const auto assignee = value.lookup(QStringLiteral("assignee"))) {
        if (const auto login = assignee->lookup(QStringLiteral("login")))
            issue.assigneeId = login->stringValue();
    }

    QStringList names;
    if (const auto labels = value.lookup(QStringLiteral("labels")); labels && labels->isArray()) {
        for (const JSONValue &label : labels->toArray()) {
            // Labels are accepted both as objects with a "name" and as plain strings. Entries of
            // another shape are skipped without rejecting the issue.
            if (label.isObject()) {
                const auto name = label.lookup(QStringLiteral("name"));
                if (name && !name->isArray() && !name->isObject()) {
                    if (auto nameText = name->stringValue())
                        names.append(*nameText);
                }
            } else if (!label.isArray()) {
                if (auto labelText = label.stringValue())
                    names.append(*labelText);
            }
        }
    }
    setLabels(issue, names);
    const auto date = [&value](const QString &key) -> std::optional<QDateTime> {
        const auto member = value.lookup(key);
        return member ? parseISO8601Date(*member) : std::nullopt;
    };
    issue.createdAt = date(QStringLiteral("created_at"));
    issue.updatedAt = date(QStringLiteral("updated_at"));
    return issue;
}

// GitHub issues know just two states, so the requested names are reduced to open and closed,
// ignoring case and outer spaces, and other names have no effect. Asking for both makes one
// listing with "all" instead of two.
TrackerAdapter::Outcome<QList<Issue>> GitHubTracker::fetchIssuesInStates(QStringList states)
{
    bool open = false;
    bool closed = false;
    for (const QString &state : std::as_const(states)) {
        const QString name = state.trimmed().toLower();
        open = open || name == QLatin1String("open");
        closed = closed || name == QLatin1String("closed");
    }
    // With no known state there is nothing to ask for, so the result is an empty list and no
    // request is sent.
    if (!open && !closed)
        co_return QList<Issue>{};
    const QString stateParameter = open && closed ? QStringLiteral("all") : open ? QStringLiteral("open")
                                                                                 : QStringLiteral("closed");

    QList<Issue> issues;
    const int maxPages = maxListPages();
    for (int page = 1;; ++page) {
        // Tested before the request, so a limit of 3 fetches pages 1 to 3 and fails on reaching
        // page 4. It fails rather than returning what it has, because a caller couldn't tell a cut
        // list from a complete one.
        if (page > maxPages)
            co_return error(Category::trackerPagination,
                            QStringLiteral("more than %1 pages of issues in %2").arg(maxPages).arg(m_repo));
        // Oldest first means that an issue filed during the paging lands at the end and doesn't
        // push entries from one page to the next.
        const QString path = QStringLiteral("/repos/%1/issues?state=%2&per_page=%3&page=%4&sort=created&direction=asc")
                                 .arg(m_repo, stateParameter)
                                 .arg(pageSize)
                                 .arg(page);
        auto reply = co_await request("GET", path);
        if (!reply)
            co_return std::move(reply).error();
        const JSONValue &body = reply->body;
        if (!body.isArray())
            co_return error(Category::trackerResponse, QStringLiteral("expected array"));
        for (const JSONValue &element : body.toArray()) {
            if (auto issue = mapIssue(element))
                issues.append(std::move(*issue));
        }
        // Counts the raw entries, not the mapped issues: a page of 100 with 30 pull requests adds
        // 70 issues but is still full. When the total is an exact multiple, such as 200, a third,
        // empty page ends the loop.
        if (body.toArray().size() < pageSize)
            break;
    }
    co_return issues;
}

// Sends one request per distinct id and keeps the order of first appearance. The result can be
// shorter than ids, so callers must match by id and not by position.
TrackerAdapter::Outcome<QList<Issue>> GitHubTracker::fetchIssues(QStringList ids)
{
    QList<Issue> issues;
    ids.removeDuplicates();
    for (const QString &id : std::as_const(ids)) {
        auto reply = co_await request("GET", QStringLiteral("/repos/%1/issues/%2").arg(m_repo, id));
        if (!reply) {
            const TrackerError &failure = reply.error();
            // Relies on the error message starting with "HTTP 404", so that wording must stay in
            // step with the code that creates it. Any other failure ends the whole call and drops
            // the issues read so far.
            if (failure.category == Category::trackerStatus && failure.message.startsWith(QLatin1String("HTTP 404")))
                continue; // deleted or moved away
            co_return std::move(reply).error();
        }
        auto issue = mapIssue(reply->body);
        // mapIssue also turns away pull requests, so the number of one ends up here as an error
        // instead of being skipped.
        if (!issue)
            co_return error(Category::trackerResponse, QStringLiteral("malformed issue #") + id);
        issues.append(std::move(*issue));
    }
    co_return issues;
}

QString GitHubTracker::issuePath(const Issue &issue) const
{
    return QStringLiteral("/repos/%1/issues/%2").arg(m_repo, issue.id);
}

TrackerAdapter::Outcome<QList<BoardComment>> GitHubTracker::fetchComments(Issue issue)
{
    auto reply = co_await request("GET", issuePath(issue) + QStringLiteral("/comments?per_page=100"));
    if (!reply)
        co_return std::move(reply).error();
    QList<BoardComment> comments;
    for (const JSONValue &element : reply->body.toArray()) {
        if (!element.isObject() || element.toObject().empty())
            continue;
        const auto body = element.lookup(QStringLiteral("body"));
        const auto created = element.lookup(QStringLiteral("created_at"));
        // An entry is left out when it has no usable text or no readable date, so one odd comment
        // doesn't fail the whole read.
        if (!body || body->isArray() || body->isObject() || body->isNull() || !created)
            continue;
        const auto at = parseISO8601Date(*created);
        if (!at)
            continue;
        // Stands in when the reply gives no login for the author.
        QString author = QStringLiteral("github");
        if (const auto user = element.lookup(QStringLiteral("user"))) {
            if (const auto login = user->lookup(QStringLiteral("login")))
                author = login->stringValue().value_or(author);
        }
        // The id is made fresh on each read, so it can't be used to recognise a comment from an
        // earlier one.
        comments.append(BoardComment{QUuid::createUuid(), author, body->stringValue().value_or(QString()), *at});
    }
    co_return comments;
}

TrackerAdapter::Outcome<void> GitHubTracker::addComment(QString body, Issue issue)
{
    auto reply = co_await request("POST", issuePath(issue) + QStringLiteral("/comments"),
                                  objectWith(QStringLiteral("body"), JSONValue(body)));
    if (!reply)
        co_return std::move(reply).error();
    co_return Result<void, TrackerError>{};
}

TrackerAdapter::Outcome<Issue> GitHubTracker::createIssue(IssueDraft draft)
{
    QStringList labels = draft.labels;
    // GitHub issues get their priority as a label here, in the form labelPriority reads back:
    // priority 2 adds "p2". Values outside 1 to 4 add no label, since they wouldn't be read back
    // as the same number.
    if (draft.priority && *draft.priority >= 1 && *draft.priority <= 4)
        labels.append(QStringLiteral("p%1").arg(*draft.priority));
    JSONValue::Object body{{QStringLiteral("title"), JSONValue(draft.title)},
                           {QStringLiteral("body"), JSONValue(draft.description.value_or(QString()))}};
    if (!labels.isEmpty()) {
        JSONValue::Array array;
        for (const QString &label : std::as_const(labels))
            array.append(JSONValue(label));
        body.emplace(QStringLiteral("labels"), JSONValue(std::move(array)));
    }
    auto reply = co_await request("POST", QStringLiteral("/repos/%1/issues").arg(m_repo), JSONValue(std::move(body)));
    if (!reply)
        co_return std::move(reply).error();
    const auto numberValue = reply->body.lookup(QStringLiteral("number"));
    const auto number = numberValue ? numberValue->intValue() : std::nullopt;
    // Without a number the issue has no id to address it by later, so this is an error even though
    // the request itself succeeded.
    if (!number)
        co_return error(Category::trackerResponse, QStringLiteral("no issue number in response"));

    // The new issue as filed; it is not read back.
    Issue issue = numberedIssue(*number);
    issue.title = draft.title;
    issue.description = draft.description;
    issue.state = QStringLiteral("open");
    // Uses the extended list, so a priority that was sent as a label is found again: labels bug
    // and p2 give priority 2.
    setLabels(issue, labels);
    co_return issue;
}

// Ignores the requested state. It makes the issue available for dispatch again by removing its
// excluded labels and reopening it if it was closed. The steps are separate requests, so a failure
// can leave some labels already removed. The issue is a copy, and the caller's own keeps its old
// labels and state.
TrackerAdapter::Outcome<void> GitHubTracker::transitionIssue(Issue issue, QString)
{
    const QString path = issuePath(issue);
    for (const QString &label : std::as_const(issue.labels)) {
        if (!m_excludeLabels.contains(label))
            continue;
        const auto encoded = encodeLabel(label);
        // A label that can't be written as a path segment is passed over, so it doesn't stop the
        // rest.
        if (!encoded)
            continue;
        auto reply = co_await request("DELETE", path + QStringLiteral("/labels/") + *encoded);
        if (!reply)
            co_return std::move(reply).error();
    }
    if (issue.state.trimmed().toLower() == QLatin1String("closed")) {
        auto reply = co_await request("PATCH", path, objectWith(QStringLiteral("state"), JSONValue("open")));
        if (!reply)
            co_return std::move(reply).error();
    }
    co_return Result<void, TrackerError>{};
}

// Describes the tools an agent may call. The names must match the strings compared in callTool,
// and the property names must match those it reads from the arguments.
QList<AgentToolSpec> GitHubTracker::agentToolSpecs() const
{
    // Builds the schema of an object with a single property. "required" is added only when asked
    // for; github_close leaves it out because callTool has a default reason.
    const auto schema = [](const QString &property, JSONValue propertySchema, bool required) {
        JSONValue::Object object{{QStringLiteral("type"), JSONValue("object")},
                                 {QStringLiteral("properties"), JSONValue{{property, std::move(propertySchema)}}}};
        if (required)
            object.emplace(QStringLiteral("required"), JSONValue::array({JSONValue(property)}));
        return JSONValue(std::move(object));
    };
    const JSONValue string{{QStringLiteral("type"), JSONValue("string")}};
    return {
        AgentToolSpec{QStringLiteral("github_comment"),
                      QStringLiteral("Post a Markdown comment on the current GitHub issue."),
                      schema(QStringLiteral("body"), string, true), true},
        AgentToolSpec{QStringLiteral("github_add_labels"),
                      QStringLiteral("Add labels to the current issue (e.g. 'human-review' to hand off)."),
                      schema(QStringLiteral("labels"),
                             JSONValue{{QStringLiteral("type"), JSONValue("array")}, {QStringLiteral("items"), string}},
                             true),
                      true},
        AgentToolSpec{QStringLiteral("github_remove_label"), QStringLiteral("Remove a label from the current issue."),
                      schema(QStringLiteral("label"), string, true), true},
        AgentToolSpec{QStringLiteral("github_close"),
                      QStringLiteral("Close the current issue. reason: completed | not_planned."),
                      schema(QStringLiteral("reason"),
                             JSONValue{{QStringLiteral("type"), JSONValue("string")},
                                       {QStringLiteral("enum"), JSONValue::array({JSONValue("completed"),
                                                                                  JSONValue("not_planned")})}},
                             false),
                      true},
    };
}

// Runs one tool call. Failures, including failed requests, come back as a ToolResult with a
// message and not as a TrackerError, so the agent can read them. The path comes from the issue
// passed in, so the arguments can't choose a different one.
QCoro::Task<ToolResult> GitHubTracker::callTool(QString name, JSONValue arguments, Issue issue)
{
    const QString path = issuePath(issue);
    const JSONValue ok{{QStringLiteral("ok"), JSONValue(true)}};
    const auto scalarText = [&arguments](const QString &key) -> std::optional<QString> {
        const auto member = arguments.lookup(key);
        if (!member || member->isArray() || member->isObject())
            return std::nullopt;
        return member->stringValue();
    };

    if (name == QLatin1String("github_comment")) {
        const auto body = scalarText(QStringLiteral("body"));
        if (!body || isBlank(*body))
            co_return ToolResult::failure(QStringLiteral("missing 'body'"));
        auto reply = co_await request("POST", path + QStringLiteral("/comments"),
                                      objectWith(QStringLiteral("body"), JSONValue(*body)));
        if (!reply)
            co_return ToolResult::failure(reply.error().description());
        const JSONValue url = reply->body.lookup(QStringLiteral("html_url")).value_or(JSONValue());
        co_return ToolResult{true, JSONValue{{QStringLiteral("ok"), JSONValue(true)}, {QStringLiteral("url"), url}}};
    }
    if (name == QLatin1String("github_add_labels")) {
        const auto labels = arguments.lookup(QStringLiteral("labels"));
        // Elements that aren't scalars are dropped, so a mixed list still adds its usable labels.
        // It fails only when none remain.
        const QStringList texts = labels && labels->isArray() ? scalarTexts(*labels) : QStringList();
        if (texts.isEmpty())
            co_return ToolResult::failure(QStringLiteral("missing 'labels'"));
        JSONValue::Array array;
        for (const QString &text : texts)
            array.append(JSONValue(text));
        auto reply = co_await request("POST", path + QStringLiteral("/labels"),
                                      objectWith(QStringLiteral("labels"), JSONValue(std::move(array))));
        if (!reply)
            co_return ToolResult::failure(reply.error().description());
        co_return ToolResult{true, ok};
    }
    if (name == QLatin1String("github_remove_label")) {
        const auto label = scalarText(QStringLiteral("label"));
        // A missing label, a blank one and one that encodeLabel refuses all end in the same
        // failure, before any request.
        const auto encoded = label && !isBlank(*label) ? encodeLabel(*label) : std::nullopt;
        if (!encoded)
            co_return ToolResult::failure(QStringLiteral("missing 'label'"));
        auto reply = co_await request("DELETE", path + QStringLiteral("/labels/") + *encoded);
        if (!reply)
            co_return ToolResult::failure(reply.error().description());
        co_return ToolResult{true, ok};
    }
    if (name == QLatin1String("github_close")) {
        const JSONValue reason = arguments.lookup(QStringLiteral("reason")).value_or(JSONValue("completed"));
        JSONValue::Object closing{{QStringLiteral("state"), JSONValue("closed")},
                                  {QStringLiteral("state_reason"), reason}};
        auto reply = co_await request("PATCH", path, JSONValue(std::move(closing)));
        if (!reply)
            co_return ToolResult::failure(reply.error().description());
        co_return ToolResult{true, ok};
    }
    co_return ToolResult::failure(QStringLiteral("unsupported tool '%1'").arg(name));
}

} // namespace corvane

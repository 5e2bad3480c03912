#pragma once

#include "model/Issue.h"
#include "model/JSONValue.h"
#include "platform/Result.h"
#include "tracker/ClickUpCache.h"
#include "tracker/TrackerAdapter.h"
#include "tracker/TrackerEnvironment.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <memory>
#include <optional>
#include <utility>

namespace corvane {

class Clock;
struct ServiceConfig;

// The tracker of kind "clickup": ClickUp tasks read and changed through the REST API v2, for
// a fixed set of lists or for the current sprint list of a sprint folder. Copies share one cache.
class ClickUpTracker final : public TrackerAdapter
{
public:
    using ListRef = ClickUpListRef;
    using Status = ClickUpStatus;
    // Query pairs in order; a name may repeat.
    using Query = QList<std::pair<QString, QString>>;

    // Which lists the tracker polls.
    struct Scope
    {
        enum class Kind { currentSprint, lists };

        Kind kind = Kind::lists;
        QString folderId;    // currentSprint: the sprint folder
        QStringList listIds; // lists: never empty, in polling order

        static Scope currentSprint(const QString &folderId) { return {Kind::currentSprint, folderId, {}}; }
        static Scope lists(const QStringList &ids) { return {Kind::lists, {}, ids}; }

        friend bool operator==(const Scope &, const Scope &) = default;
    };

    // The assignee filter of one poll. An active filter whose user could not be resolved
    // matches no task: without it, "me" would silently dispatch everybody's tasks.
    struct AssigneeFilter
    {
        bool active = false;
        std::optional<QString> userId;

        bool admits(const QStringList &assigneeIds) const;
    };

    // The public API v2 endpoint.
    static QString defaultApiURL();

    // Builds the tracker from the project's `tracker.provider` block; variable references are
    // resolved against `environment`. A token that is not the project's own goes to the public
    // API only. No network.
    static Result<ClickUpTracker, TrackerError> fromConfig(const ServiceConfig &config,
                                                           const TrackerEnvironment &environment, const Clock &clock);
    static Result<ClickUpTracker, TrackerError> fromConfig(const ServiceConfig &config,
                                                           const TrackerEnvironment &environment);
    static Result<ClickUpTracker, TrackerError> fromProvider(const JSONValue::Object &provider,
                                                             const TrackerEnvironment &environment, const Clock &clock);
    // The tracker factory's constructor for the kind "clickup".
    static Result<std::shared_ptr<TrackerAdapter>, TrackerError> make(const ServiceConfig &config,
                                                                      const TrackerEnvironment &environment);

    const QString &apiURL() const { return m_apiURL; }
    const QString &token() const { return m_token; }
    const std::optional<QString> &tokenEnvName() const { return m_tokenEnvName; }
    const Scope &scope() const { return m_scope; }
    const std::optional<QString> &assignee() const { return m_assignee; }
    bool includeSubtasks() const { return m_includeSubtasks; }
    ClickUpCache &cache() const { return *m_cache; }

    // --- client ---

    // One call of the API: `path` (beginning with "/") is appended to the base URL. Gives the
    // decoded body (null for an empty one). A refused token becomes missing_tracker_secret.
    QCoro::Task<Result<JSONValue, TrackerError>> request(QByteArray method, QString path, Query query = {},
                                                         std::optional<JSONValue> body = std::nullopt) const;
    // Whether a request failed because the task (or list) does not exist or can't be seen.
    static bool isNotFound(const TrackerError &error);
    // The query text: names and values percent-encoded so that none of & = + [ ] ? / survives
    // bare, pairs joined with "&" in order.
    static QByteArray encodeQuery(const Query &query);
    // One path segment with every character but letters, digits and !$&'()*+,-.:=@_~
    // percent-encoded ("/" included); absent for "", "." and "..", which would change the
    // path instead of naming something in it.
    static std::optional<QString> encodePathSegment(const QString &text);

    // --- scope, sprints, statuses ---

    // The lists to poll; never empty on success.
    QCoro::Task<Result<QList<ListRef>, TrackerError>> scopeLists() const;
    // The current sprint among a folder's lists: the running one that started last, else the
    // one that started last, else the first open list by "orderindex". Archived lists never.
    static std::optional<JSONValue> currentSprint(const JSONValue::Array &lists, const QDateTime &now);
    // " (Mar 3 – Mar 16)" when the list has both dates, else empty.
    static QString sprintDateRange(const JSONValue &list, const QLocale &locale = QLocale(),
                                   const QTimeZone &zone = QTimeZone::systemTimeZone());
    // A ClickUp timestamp (milliseconds since 1970, a number or decimal text).
    static std::optional<QDateTime> dateFromMilliseconds(const std::optional<JSONValue> &value);
    // A list's statuses in ClickUp's order, from the cache while fresh.
    QCoro::Task<Result<QList<Status>, TrackerError>> listStatuses(QString listId) const;
    // The statuses of a list response, ordered by "orderindex" (stable).
    static QList<Status> statusesOfList(const JSONValue &list);

    // --- reading ---

    static std::optional<Issue> issueFromTask(const JSONValue &task);
    static QStringList assigneeIds(const Issue &issue);
    QCoro::Task<Result<AssigneeFilter, TrackerError>> resolveAssignee() const;
    // Decides `dispatchable` from the assignee filter and the states of blocking tasks.
    QCoro::Task<Result<QList<Issue>, TrackerError>> annotateIssues(QList<Issue> issues) const;

    // --- writes ---

    QCoro::Task<Result<QString, TrackerError>> listIdForIssue(Issue issue) const;
    // The list's own spelling of `state` (matched trimmed and without case).
    QCoro::Task<Result<QString, TrackerError>> resolveStatus(QString state, QString listId) const;
    // --- agent tools ---

    static QList<AgentToolSpec> toolSpecs();

    // --- TrackerAdapter ---

    QString kind() const override;
    QString scopeLabel() const override;
    Outcome<QList<Issue>> fetchIssuesInStates(QStringList states) override;
    Outcome<QList<Issue>> fetchIssues(QStringList ids) override;
    QList<AgentToolSpec> agentToolSpecs() const override;
    QStringList secretVariableNames() const override;
    QCoro::Task<ToolResult> callTool(QString name, JSONValue arguments, Issue issue) override;
    bool canEdit() const override;
    Outcome<void> moveIssue(Issue issue, QString state) override;
    Outcome<Issue> createIssue(IssueDraft draft) override;
    Outcome<QList<BoardComment>> fetchComments(Issue issue) override;
    Outcome<void> addComment(QString body, Issue issue) override;
    QCoro::Task<std::optional<QStringList>> discoverStates() override;
    Outcome<void> transitionIssue(Issue issue, QString state) override;

private:
    ClickUpTracker(const Clock &clock);

    // A blocking task's state; absent when it could not be read (which keeps the issue waiting).
    QCoro::Task<std::optional<ClickUpBlockerState>> blockerState(QString taskId) const;
    QCoro::Task<ToolResult> getTaskTool(Issue issue);
    QCoro::Task<ToolResult> createTaskTool(JSONValue arguments, Issue issue) const;

    const Clock *m_clock;
    QString m_apiURL;
    QString m_token;
    std::optional<QString> m_tokenEnvName;
    Scope m_scope;
    std::optional<QString> m_assignee;
    bool m_includeSubtasks = true;
    std::shared_ptr<ClickUpCache> m_cache;
};

} // namespace corvane

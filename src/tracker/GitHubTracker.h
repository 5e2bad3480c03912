#pragma once

#include "tracker/TrackerAdapter.h"
#include "tracker/TrackerEnvironment.h"
#include "tracker/TrackerHttp.h"

#include <QSet>
#include <QUrl>

#include <memory>
#include <optional>

namespace corvane {

struct ServiceConfig;

// The issues of one GitHub repository, read and changed through the REST API. GitHub knows
// only "open" and "closed"; priorities, hand-offs and exclusions are carried by labels. The
// board cannot edit these issues; agents change them through the four github_* tools.
class GitHubTracker final : public TrackerAdapter
{
public:
    // Reads "repo", "token", "api_url" and "exclude_labels" of `tracker.provider`; token
    // references resolve against `environment`, and a token that is not the project's own goes
    // to the public API only. No network access.
    static Result<std::shared_ptr<GitHubTracker>, TrackerError> create(const ServiceConfig &config,
                                                                       const TrackerEnvironment &environment);

    static QUrl defaultApiURL();

    QString kind() const override;
    QString scopeLabel() const override;
    QStringList secretVariableNames() const override;

    Outcome<QList<Issue>> fetchIssuesInStates(QStringList states) override;
    Outcome<QList<Issue>> fetchIssues(QStringList ids) override;

    QList<AgentToolSpec> agentToolSpecs() const override;
    QCoro::Task<ToolResult> callTool(QString name, JSONValue arguments, Issue issue) override;

    bool canEdit() const override { return false; }
    Outcome<Issue> createIssue(IssueDraft draft) override;
    Outcome<QList<BoardComment>> fetchComments(Issue issue) override;
    Outcome<void> addComment(QString body, Issue issue) override;
    // Puts an issue back into play: drops its exclude labels, then reopens it when closed.
    // The target state is not consulted.
    Outcome<void> transitionIssue(Issue issue, QString state) override;

    // The configured token, else (for the public API host only) the one `gh auth token` prints.
    // Looked up afresh for every request.
    Outcome<QString> resolveToken() const;
    // One API call: `path` (absolute, may carry a query) against the API base, with the token
    // and the API headers; `body` is sent as JSON.
    Outcome<TrackerReply> request(QByteArray method, QString path, std::optional<JSONValue> body = std::nullopt) const;

    // An issue from one element of the API's answer; nothing for pull requests and for entries
    // without a number, title or state.
    std::optional<Issue> mapIssue(const JSONValue &value) const;
    // "p0" to "p4" (normalised) give 1, 1, 2, 3, 4.
    static std::optional<qint64> labelPriority(const QString &label);
    // A label as one path segment; nothing for a blank label and for "." and "..", which would
    // step out of the label's path.
    static std::optional<QString> encodeLabel(const QString &label);

    // Listing follows the pages to the end; past this many it fails rather than stopping short.
    static int maxListPages();
    static void setMaxListPagesForTesting(int pages); // zero or less restores the default

    const QString &repo() const { return m_repo; }
    const QUrl &apiURL() const { return m_apiURL; }
    const std::optional<QString> &tokenEnvName() const { return m_tokenEnvName; }
    const std::optional<QString> &explicitToken() const { return m_explicitToken; }
    const QSet<QString> &excludeLabels() const { return m_excludeLabels; }

private:
    GitHubTracker() = default;

    QString issuePath(const Issue &issue) const;
    // An issue with the identity of that number in this repository.
    Issue numberedIssue(qint64 number) const;
    // Normalised labels, with the priority and dispatchability they give.
    void setLabels(Issue &issue, const QStringList &names) const;

    QString m_repo;
    QUrl m_apiURL;
    std::optional<QString> m_tokenEnvName;
    std::optional<QString> m_explicitToken;
    QSet<QString> m_excludeLabels;
};

} // namespace corvane

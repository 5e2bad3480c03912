#pragma once

#include "server/CorvaneAPIHost.h"
#include "server/CorvaneServer.h"
#include "tracker/TrackerAdapter.h"

#include <QObject>

#include <memory>

namespace corvane::fuzz {

// A tracker offering three tools; every call succeeds with the arguments echoed, at once.
class EchoToolTracker final : public TrackerAdapter
{
public:
    QString kind() const override { return QStringLiteral("local"); }
    QString scopeLabel() const override { return QStringLiteral("board.json"); }
    Outcome<QList<Issue>> fetchIssuesInStates(QStringList) override;
    Outcome<QList<Issue>> fetchIssues(QStringList) override;
    QList<AgentToolSpec> agentToolSpecs() const override;
    QCoro::Task<ToolResult> callTool(QString name, JSONValue arguments, Issue issue) override;
    bool canEdit() const override { return true; }
    Outcome<Issue> createIssue(IssueDraft) override;
    Outcome<QList<BoardComment>> fetchComments(Issue) override;
    Outcome<void> addComment(QString, Issue) override;
};

// The application as the server sees it: two projects with small state documents.
class FixedAPIHost final : public QObject, public CorvaneAPIHost
{
public:
    FixedAPIHost();
    QList<std::shared_ptr<APIOrchestrator>> orchestrators() override { return m_projects; }
    void recordToolCall(const QString &, const Issue &, bool, const QUuid &) override { ++toolCalls; }

    qint64 toolCalls = 0;

private:
    QList<std::shared_ptr<APIOrchestrator>> m_projects;
};

// The server with its application and one registered tool session, made once per process; it
// never listens (the external address stands in for the bound one).
struct ServerHarness
{
    static ServerHarness &instance();

    FixedAPIHost host;
    CorvaneServer server;
    QString sessionToken;

    // The request's answer, run to its end on this thread.
    APIResponse answer(APIRequest request);

private:
    ServerHarness();
};

} // namespace corvane::fuzz

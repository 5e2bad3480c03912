#pragma once

#include "server/CorvaneAPIHost.h"
#include "server/OrchestratorSnapshot.h"
#include "tracker/TrackerAdapter.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>

namespace corvane::test {

// What a raw client got back from one connection.
struct RawReply
{
    QByteArray bytes;     // everything received
    bool closed = false;  // the server closed the connection

    bool answered() const { return !bytes.isEmpty(); }
    int status() const;
    // A header of the response by name, any case; empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    QByteArray body() const;
    JSONValue json() const;
};

// Sends the pieces one after the other over one connection to 127.0.0.1 (letting the server
// read each before the next) and collects what comes back until the server closes the
// connection or `waitMs` passes. With `halfClose`, the client shuts its sending side once the
// pieces are out and goes on reading.
RawReply rawExchange(quint16 port, const QList<QByteArray> &pieces, int waitMs = 5000, bool halfClose = false);

// A request with the given head lines and body; adds Host 127.0.0.1 and Content-Length
// unless the lines name them.
QByteArray rawRequest(const QByteArray &method, const QByteArray &target, QList<QByteArray> headerLines = {},
                      const QByteArray &body = {});

// A project whose documents are given, counting refresh requests.
class FakeAPIOrchestrator final : public APIOrchestrator
{
public:
    FakeAPIOrchestrator(QString name, JSONValue state) : m_name(std::move(name)), m_state(std::move(state)) {}

    QString projectName() const override { return m_name; }
    JSONValue apiState() const override { return m_state; }
    std::optional<JSONValue> apiIssue(const QString &identifier) const override;
    bool requestRefresh() override
    {
        ++refreshRequests;
        return refreshCoalesces;
    }

    QHash<QString, JSONValue> issues;
    bool refreshCoalesces = false;
    int refreshRequests = 0;

private:
    QString m_name;
    JSONValue m_state;
};

// The application: its projects and the tool calls it was told about.
class FakeAPIHost final : public QObject, public CorvaneAPIHost
{
    Q_OBJECT

public:
    struct ToolCall
    {
        QString tool;
        QString identifier;
        bool success = false;
        QUuid project;
    };

    QList<std::shared_ptr<APIOrchestrator>> orchestrators() override { return projects; }
    void recordToolCall(const QString &toolName, const Issue &issue, bool success, const QUuid &project) override
    {
        toolCalls.append({toolName, issue.identifier, success, project});
    }

    QList<std::shared_ptr<APIOrchestrator>> projects;
    QList<ToolCall> toolCalls;
};

// A tracker that offers the given tools and answers calls from a table, recording them.
class FakeToolTracker final : public TrackerAdapter
{
public:
    struct Call
    {
        QString name;
        JSONValue arguments;
        QString issueIdentifier;
    };

    QList<AgentToolSpec> tools;
    QHash<QString, ToolResult> results; // by tool name; others succeed with {"ok": true}
    QList<Call> calls;
    int delayMs = 0; // real time a call takes before it answers

    QString kind() const override { return QStringLiteral("local"); }
    QString scopeLabel() const override { return QStringLiteral("board.json"); }
    Outcome<QList<Issue>> fetchIssuesInStates(QStringList states) override;
    Outcome<QList<Issue>> fetchIssues(QStringList ids) override;
    QList<AgentToolSpec> agentToolSpecs() const override { return tools; }
    QCoro::Task<ToolResult> callTool(QString name, JSONValue arguments, Issue issue) override;
    bool canEdit() const override { return true; }
    Outcome<Issue> createIssue(IssueDraft draft) override;
    Outcome<QList<BoardComment>> fetchComments(Issue issue) override;
    Outcome<void> addComment(QString body, Issue issue) override;
};

// A live run with the given identifier, started at `startedAt`, on Docker, not yet in session.
OrchestratorSnapshot::Run fixtureRun(const QString &identifier, const QDateTime &startedAt);
// Fixture projects for the dashboard: a busy one, a quiet one and one with markup in a message.
QList<OrchestratorSnapshot> dashboardFixtureProjects(const QDateTime &now);

} // namespace corvane::test

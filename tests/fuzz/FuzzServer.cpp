/*
 * Runs requests through the real server in memory, against fixed application data and a tracker
 * with no backend. The harness joins the two, registers one tool session and keeps its token, so
 * that a request can address that session. Answers are awaited on the calling thread. One harness
 * serves the whole process, so whatever state the server and host gather carries over from one
 * request to the next.
 */
#include "FuzzServer.h"

#include "FuzzSupport.h"

#include "tracker/BoardComment.h"
#include "tracker/IssueDraft.h"

#include <qcoro/qcorotask.h>

namespace corvane::fuzz {

namespace {

class FixedProject final : public APIOrchestrator
{
public:
    explicit FixedProject(QString name) : m_name(std::move(name)) {}

    QString projectName() const override { return m_name; }
    JSONValue apiState() const override
    {
        // The document is built from constants, so repeated requests see the same state; its
        // totals agree, 10 input and 5 output tokens making 15.
        const JSONValue run{{QStringLiteral("issue_identifier"), QStringLiteral("CRV-1")},
                            {QStringLiteral("state"), QStringLiteral("In Progress")}};
        return JSONValue{{QStringLiteral("running"), JSONValue::array({run})},
                         {QStringLiteral("retrying"), JSONValue(JSONValue::Array{})},
                         {QStringLiteral("codex_totals"),
                          JSONValue{{QStringLiteral("input_tokens"), 10}, {QStringLiteral("output_tokens"), 5},
                                    {QStringLiteral("total_tokens"), 15}, {QStringLiteral("seconds_running"), 1.5}}},
                         {QStringLiteral("rate_limits"), JSONValue()}};
    }
    std::optional<JSONValue> apiIssue(const QString &identifier) const override
    {
        // Only the issue listed as running in apiState() is found; any other identifier, CRV-12 of
        // the tool session included, gives nullopt.
        if (identifier != u"CRV-1")
            return std::nullopt;
        return JSONValue{{QStringLiteral("issue_identifier"), identifier}};
    }
    bool requestRefresh() override { return false; }

private:
    QString m_name;
};

} // namespace

TrackerAdapter::Outcome<QList<Issue>> EchoToolTracker::fetchIssuesInStates(QStringList)
{
    co_return QList<Issue>();
}

TrackerAdapter::Outcome<QList<Issue>> EchoToolTracker::fetchIssues(QStringList)
{
    co_return QList<Issue>();
}

QList<AgentToolSpec> EchoToolTracker::agentToolSpecs() const
{
    const JSONValue object{{QStringLiteral("type"), QStringLiteral("object")}};
    return {AgentToolSpec{QStringLiteral("get_issue"), QStringLiteral("Reads the issue."), object, false},
            AgentToolSpec{QStringLiteral("set_state"), QStringLiteral("Moves the issue."), object, true},
            AgentToolSpec{QStringLiteral("add_comment"), QStringLiteral("Comments."), object, true}};
}

QCoro::Task<ToolResult> EchoToolTracker::callTool(QString name, JSONValue arguments, Issue)
{
    // The first field is false only for set_state without a "state" argument: {"state": "Done"}
    // gives true, {} gives false. Other names give true, even ones agentToolSpecs() does not list.
    co_return ToolResult{name != u"set_state" || arguments.lookup(QStringLiteral("state")).has_value(),
                         JSONValue{{QStringLiteral("tool"), name}, {QStringLiteral("arguments"), arguments}}};
}

TrackerAdapter::Outcome<Issue> EchoToolTracker::createIssue(IssueDraft)
{
    // The one tracker operation here that returns an error, although canEdit() says true.
    co_return TrackerError{TrackerError::Category::trackerRequest, QStringLiteral("not offered")};
}

TrackerAdapter::Outcome<QList<BoardComment>> EchoToolTracker::fetchComments(Issue)
{
    co_return QList<BoardComment>();
}

TrackerAdapter::Outcome<void> EchoToolTracker::addComment(QString, Issue)
{
    co_return Result<void, TrackerError>();
}

FixedAPIHost::FixedAPIHost()
    : m_projects{std::make_shared<FixedProject>(QStringLiteral("Demo")),
                 std::make_shared<FixedProject>(QStringLiteral("Other project"))}
{
}

ServerHarness::ServerHarness()
{
    server.setApp(&host);
    server.setExternalBaseURL(QStringLiteral("http://127.0.0.1:1"));
    Issue issue;
    issue.id = QStringLiteral("i-12");
    issue.identifier = QStringLiteral("CRV-12");
    sessionToken = server.registerSession(std::make_shared<EchoToolTracker>(), issue)->token;
}

ServerHarness &ServerHarness::instance()
{
    // Must come before the harness is made, since its members include Qt objects; on later calls
    // it returns at once.
    ensureApplication();
    // Made once and kept: Qt objects must not outlive the application at exit.
    static auto *harness = new ServerHarness;
    return *harness;
}

APIResponse ServerHarness::answer(APIRequest request)
{
    // Blocks until the handler's coroutine has finished, running an event loop meanwhile if it
    // suspends.
    return QCoro::waitFor(server.handleRequest(std::move(request)));
}

} // namespace corvane::fuzz

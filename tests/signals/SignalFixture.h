#pragma once

// A project with a signals block, a tracker that files and comments, and the signals subsystem
// installed the way start-up installs it. Time runs on the fixture's manual clock; a "pass" is
// the next poll tick.

#include "orchestrator/OrchestratorFixture.h"
#include "signals/SignalAPIBases.h"
#include "signals/SignalWebhookGate.h"
#include "signals/CronNextFire.h"
#include "signals/SignalsInstall.h"

namespace corvane::test {

// Files issues as CRV-<n> and records drafts and comments; its board is every issue it holds.
class FilingTracker final : public TrackerAdapter
{
public:
    QString trackerKind = QStringLiteral("local");
    QList<Issue> issues;
    QList<IssueDraft> drafts;
    QStringList comments; // "<identifier>|<body>"
    std::optional<QString> failCreate;
    std::optional<QString> failComment;

    QString kind() const override { return trackerKind; }
    QString scopeLabel() const override { return QStringLiteral("board.json"); }
    Outcome<QList<Issue>> fetchIssuesInStates(QStringList) override
    {
        QList<Issue> board = issues; // co_return of a member would move it away
        co_return board;
    }
    Outcome<QList<Issue>> fetchIssues(QStringList) override { co_return QList<Issue>{}; }
    QList<AgentToolSpec> agentToolSpecs() const override { return {}; }
    QCoro::Task<ToolResult> callTool(QString, JSONValue, Issue) override { co_return ToolResult{}; }
    bool canEdit() const override { return true; }
    Outcome<Issue> createIssue(IssueDraft draft) override
    {
        if (failCreate)
            co_return TrackerError{TrackerError::Category::trackerStatus, *failCreate};
        drafts.append(draft);
        Issue issue;
        issue.id = QStringLiteral("id-") + QString::number(drafts.size());
        issue.identifier = QStringLiteral("CRV-") + QString::number(drafts.size());
        issue.title = draft.title;
        issue.state = draft.state;
        issues.append(issue);
        co_return issue;
    }
    Outcome<QList<BoardComment>> fetchComments(Issue) override { co_return QList<BoardComment>{}; }
    Outcome<void> addComment(QString body, Issue issue) override
    {
        if (failComment)
            co_return TrackerError{TrackerError::Category::trackerRequest, *failComment};
        comments.append(issue.identifier + QLatin1Char('|') + body);
        co_return Result<void, TrackerError>{};
    }
    void setState(const QString &identifier, const QString &state)
    {
        for (Issue &issue : issues) {
            if (issue.identifier == identifier)
                issue.state = state;
        }
    }
};

class SignalFixture
{
public:
    std::shared_ptr<FilingTracker> filing = std::make_shared<FilingTracker>();
    SignalAPIBases savedBases = SignalAPIBases::shared();
    ProjectFixture project;
    std::unique_ptr<Orchestrator> orchestrator;

    explicit SignalFixture(const QString &signalsBlock, const QString &name = QStringLiteral("Alpha"))
        : project(signalsBlock, name)
    {
        SignalWebhookGate::lastAccepted().clear();
        installSignals();
        auto filing = this->filing;
        OrchestratorSubsystems::shared().makeTracker = [filing](const ServiceConfig &, const Environment &) -> TrackerResult {
            return std::static_pointer_cast<TrackerAdapter>(filing);
        };
    }
    ~SignalFixture() { SignalAPIBases::shared() = savedBases; }

    // Starts the project and runs ticks until the board has been loaded once.
    Orchestrator &start()
    {
        orchestrator = project.make();
        project.startAndTick(*orchestrator);
        settle();
        return *orchestrator;
    }
    // Moves time on by `ms` and runs the one tick that falls due (its signals pass included):
    // a longer span is jumped over, as when the computer slept.
    void pass(qint64 ms = 5000)
    {
        if (ms > 5000)
            project.clock.setWallNow(project.clock.wallNow().addMSecs(ms - 5000));
        project.advance(5000);
        settle();
    }
    // Lets a tick under way (waiting on a server, say) run to its end.
    void settle()
    {
        QVERIFY(waitUntil([this] {
            project.settle();
            return !orchestrator->ticking();
        }));
    }
    const SignalLedger &ledger() const { return orchestrator->signalLedger(); }
    QStringList logs(const QString &fragment) const { return project.host.messages(fragment); }
};

} // namespace corvane::test

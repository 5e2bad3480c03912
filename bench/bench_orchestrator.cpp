// One poll tick over 5,000 candidate issues from a scripted tracker: fetch, sort, eligibility
// and slots. Every candidate is checked and none can start, so each tick walks the whole list.
#include "BenchSupport.h"

#include "logging/LogFiles.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/OrchestratorSubsystems.h"
#include "platform/Paths.h"
#include "tracker/TrackerAdapter.h"
#include "workflow/ServiceConfig.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

using namespace corvane;

namespace {

constexpr int kIssues = 5000;

class ScriptedTracker final : public TrackerAdapter
{
public:
    QList<Issue> issues;

    QString kind() const override { return QStringLiteral("local"); }
    QString scopeLabel() const override { return QStringLiteral("board.json"); }
    Outcome<QList<Issue>> fetchIssuesInStates(QStringList) override
    {
        // A named local: GCC 12 moves a member named in co_return out of the object.
        QList<Issue> found = issues;
        co_return found;
    }
    Outcome<QList<Issue>> fetchIssues(QStringList) override { co_return QList<Issue>{}; }
    QList<AgentToolSpec> agentToolSpecs() const override { return {}; }
    QCoro::Task<ToolResult> callTool(QString, JSONValue, Issue) override { co_return ToolResult{}; }
    bool canEdit() const override { return false; }
    Outcome<Issue> createIssue(IssueDraft) override { co_return TrackerError{}; }
    Outcome<QList<BoardComment>> fetchComments(Issue) override { co_return QList<BoardComment>{}; }
    Outcome<void> addComment(QString, Issue) override { co_return Result<void, TrackerError>{}; }
};

// Everything the orchestrator writes goes into `dir`; it is gone when this returns.
int run(const QTemporaryDir &dir)
{
    Paths::setDataDirectoryOverride(dir.filePath(QStringLiteral("data")));
    Paths::setLogsRootOverride(dir.filePath(QStringLiteral("logs")));
    QFile workflow(dir.filePath(QStringLiteral("WORKFLOW.md")));
    if (!workflow.open(QIODevice::WriteOnly))
        return 1;
    workflow.write("---\ntracker:\n  kind: local\n  active_states: [Todo, In Progress]\n  required_labels: [ready]\n"
                   "  board_states: [Todo, In Progress, Done]\n---\nWork on it.\n");
    workflow.close();

    auto tracker = std::make_shared<ScriptedTracker>();
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1738314900, Qt::UTC);
    for (int i = 1; i <= kIssues; ++i) {
        Issue issue;
        issue.id = QStringLiteral("id-%1").arg(i);
        issue.identifier = QStringLiteral("CRV-%1").arg(i);
        issue.title = QStringLiteral("Issue number %1").arg(i);
        issue.state = i % 2 ? QStringLiteral("Todo") : QStringLiteral("In Progress");
        issue.priority = i % 6;
        if (i % 3)
            issue.createdAt = at.addSecs(-i);
        issue.labels = {QStringLiteral("backend")};
        issue.dispatchable = true;
        tracker->issues.append(issue);
    }
    OrchestratorSubsystems::shared().makeTracker = [tracker](const ServiceConfig &, const Environment &) -> TrackerResult {
        return std::static_pointer_cast<TrackerAdapter>(tracker);
    };
    OrchestratorSubsystems::shared().hostGitIdentity = []() -> QCoro::Task<QMap<QString, QString>> {
        co_return QMap<QString, QString>{};
    };

    Project project;
    project.name = QStringLiteral("Bench");
    project.workflowPath = workflow.fileName();
    ManualClock clock;
    Orchestrator orchestrator(project, nullptr, true, clock);
    orchestrator.start();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();

    constexpr int kTicks = 50;
    const double seconds = bench::timeIt(kTicks, [&] {
        orchestrator.scheduleTick(0);
        clock.runDue();
    });
    if (orchestrator.candidates().size() != kIssues || !orchestrator.running().isEmpty()) {
        std::fprintf(stderr, "unexpected state: %s, %d candidates, %d running\n", qPrintable(orchestrator.status().label()),
                     int(orchestrator.candidates().size()), int(orchestrator.running().size()));
        for (const QString &error : orchestrator.configErrors())
            std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    bench::report(QStringLiteral("poll tick over 5000 candidates"), seconds * 1000 / kTicks, QStringLiteral("ms/tick"));
    orchestrator.stop();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const int status = run(dir);
    // The orchestrator's log lines are written on a queue of their own, which would otherwise
    // make the logs folder again after the temporary folder is removed.
    waitForLogFileQueue();
    return status;
}

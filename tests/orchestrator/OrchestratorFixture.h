/*
 * Drives an orchestrator without a real tracker, agent or passing time. ProjectFixture writes a
 * workflow file, puts its fake tracker behind the process-wide subsystem hooks and builds
 * orchestrators that share one host and one worker starter. A tick asks the fake tracker for
 * issues, and each dispatched run then lands in the fake worker's list and waits there until the
 * test releases it. Nothing falls due until the test moves the clock and settles the event loop.
 * As the hooks are global, only one fixture should live at a time, and orchestrators must be
 * destroyed before it.
 */
#pragma once

// A project on disk, a scripted tracker, a fake application host and a fake worker for the
// orchestrator's tests. Time runs on a manual clock.

#include "logging/LogEntry.h"
#include "logging/LogFiles.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/OrchestratorHost.h"
#include "orchestrator/OrchestratorSubsystems.h"
#include "orchestrator/RunningEntry.h"
#include "orchestrator/WorkerSnapshot.h"
#include "store/RunRecord.h"
#include "support/TestEnvironment.h"
#include "support/TestSupport.h"
#include "tracker/ToolSessions.h"
#include "tracker/TrackerAdapter.h"
#include "workflow/ServiceConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace corvane::test {

// The outcome of an awaited operation whose result has no empty state.
template<typename T>
T awaitResult(QCoro::Task<T> &&task)
{
    // The optional lets T lack a default constructor. The task has to be finished when runTask
    // returns: the value is read right after it, and the lambda that owns the captures dies at the
    // end of that statement.
    std::optional<T> result;
    runTask([&]() -> QCoro::Task<> { result.emplace(co_await std::move(task)); }());
    return std::move(*result);
}

// Number 7 gives id-7, CRV-7 and the title "Issue 7". No creation date is set, so tests of
// ordering by age add their own.
inline Issue makeIssue(const QString &number, const QString &state = QStringLiteral("Todo"),
                       std::optional<qint64> priority = std::nullopt)
{
    Issue issue;
    issue.id = QStringLiteral("id-") + number;
    issue.identifier = QStringLiteral("CRV-") + number;
    issue.title = QStringLiteral("Issue ") + number;
    issue.state = state;
    issue.priority = priority;
    issue.dispatchable = true;
    return issue;
}

// A tracker whose issues and failures the test sets; it records what it was asked.
class FakeTracker final : public TrackerAdapter
{
public:
    QList<Issue> issues;
    std::optional<QString> failFetchInStates;  // fetchIssuesInStates fails with this message
    std::optional<QString> failFetchIssues;    // fetchIssues fails with this message
    std::optional<QString> failMove;
    std::optional<TaskHandle> gate;            // when set, fetchIssuesInStates waits for it
    std::optional<TaskHandle> issuesGate;      // when set, fetchIssues waits for it
    QList<AgentToolSpec> tools;
    QStringList calls;                         // "states <list>", "issues <ids>", "comment <id> <body>", "move <id> <state>"

    QString kind() const override { return QStringLiteral("local"); }
    QString scopeLabel() const override { return QStringLiteral("board.json"); }

    // The call is recorded before the gate, while the failure and the issues are read after it. A
    // test can therefore see that a fetch has begun, change what it will return, and then open the
    // gate.
    Outcome<QList<Issue>> fetchIssuesInStates(QStringList states) override
    {
        calls.append(QStringLiteral("states ") + states.join(QLatin1Char(',')));
        if (gate) {
            auto waiting = gate->finished();
            co_await waiting;
        }
        if (failFetchInStates)
            co_return TrackerError{TrackerError::Category::trackerRequest, *failFetchInStates};
        // States are compared trimmed and in lower case, so "In Progress" in the workflow finds an
        // issue whose state is " in progress".
        QSet<QString> wanted;
        for (const QString &state : states)
            wanted.insert(state.trimmed().toLower());
        QList<Issue> found;
        for (const Issue &issue : std::as_const(issues)) {
            if (wanted.contains(issue.state.trimmed().toLower()))
                found.append(issue);
        }
        co_return found;
    }
    Outcome<QList<Issue>> fetchIssues(QStringList ids) override
    {
        calls.append(QStringLiteral("issues ") + ids.join(QLatin1Char(',')));
        if (issuesGate) {
            auto waiting = issuesGate->finished();
            co_await waiting;
        }
        if (failFetchIssues)
            co_return TrackerError{TrackerError::Category::trackerRequest, *failFetchIssues};
        // Ids must match exactly. An id without an issue is left out of the answer and is no
        // error, which is how a test plays an issue deleted from the tracker.
        QList<Issue> found;
        for (const Issue &issue : std::as_const(issues)) {
            if (ids.contains(issue.id))
                found.append(issue);
        }
        co_return found;
    }
    QList<AgentToolSpec> agentToolSpecs() const override { return tools; }
    QCoro::Task<ToolResult> callTool(QString, JSONValue, Issue) override { co_return ToolResult{}; }
    bool canEdit() const override { return true; }
    Outcome<void> moveIssue(Issue issue, QString state) override
    {
        // Recorded before the failure check, so refused moves appear in the calls too.
        calls.append(QStringLiteral("move ") + issue.id + QLatin1Char(' ') + state);
        if (failMove)
            co_return TrackerError{TrackerError::Category::trackerRequest, *failMove};
        // The parameter is a copy; the stored issue has to change for later fetches to see the new
        // state.
        for (Issue &stored : issues) {
            if (stored.id == issue.id)
                stored.state = state;
        }
        co_return Result<void, TrackerError>{};
    }
    Outcome<Issue> createIssue(IssueDraft) override { co_return TrackerError{}; }
    Outcome<QList<BoardComment>> fetchComments(Issue) override { co_return QList<BoardComment>{}; }
    Outcome<void> addComment(QString body, Issue issue) override
    {
        calls.append(QStringLiteral("comment ") + issue.id + QLatin1Char(' ') + body);
        co_return Result<void, TrackerError>{};
    }

    // Plays a change made by someone else on the board: unlike moveIssue it leaves no trace in the
    // recorded calls.
    void setState(const QString &id, const QString &state)
    {
        for (Issue &issue : issues) {
            if (issue.id == id)
                issue.state = state;
        }
    }
};

// Hands out a new token per run and records which tokens were given back.
class FakeToolSessions final : public ToolSessions
{
public:
    QStringList registered;   // issue ids, in order
    QStringList tokens;       // handed out, in order
    QStringList unregistered; // tokens, in order
    std::optional<ToolSessionRegistration> registerSession(std::shared_ptr<TrackerAdapter>, Issue issue) override
    {
        registered.append(issue.id);
        // Tokens follow from their position: the first is 31 zeros and a 1, the second 31 zeros
        // and a 2. The lists of ids and tokens grow together, so equal indexes belong to the same
        // run.
        const QString token = QString::number(tokens.size() + 1).rightJustified(32, QLatin1Char('0'));
        tokens.append(token);
        return ToolSessionRegistration{token, QStringLiteral("http://127.0.0.1:7878/mcp/") + token};
    }
    // Neither checks the token nor drops repeats, so giving one back twice shows up as two
    // entries.
    void unregisterSession(const QString &token) override { unregistered.append(token); }
};

// The application as the orchestrators see it.
class FakeHost final : public OrchestratorHost
{
public:
    // Not owned. A test that destroys an orchestrator early has to take it out of this list first,
    // or a dangling pointer remains.
    QList<Orchestrator *> all;
    QList<LogEntry> logs;
    QStringList notifications; // "<title>|<body>"
    QList<RunRecord> lifetimeRuns;
    HostLimits limits;
    GatewaySettings gateway;
    std::optional<QString> gatewayKey;
    std::optional<DockerEngineState> engine;
    // Null stands for an application without a tool server; ProjectFixture points it at its own
    // sessions.
    FakeToolSessions *sessions = nullptr;
    HostSandboxPolicy policy;
    std::optional<QString> hint;
    QList<TestLogin> logins; // every project's saved test logins

    QList<Orchestrator *> orchestrators() const override { return all; }
    void appendLog(const LogEntry &entry) override { logs.append(entry); }
    SecretsStore *secrets() const override { return nullptr; }
    std::optional<DockerEngineState> docker() const override { return engine; }
    ToolSessions *toolSessions() const override { return sessions; }
    GatewaySettings gatewaySettings() const override { return gateway; }
    std::optional<QString> gatewayAPIKey() const override { return gatewayKey; }
    QMap<QString, QString> globalEnvironment() const override { return {}; }
    HostLimits hostLimits() const override { return limits; }
    SandboxDefaults sandboxDefaults() const override { return {}; }
    QList<Project> projects() const override { return {}; }
    void notify(const QString &title, const QString &body) override { notifications.append(title + QLatin1Char('|') + body); }
    void recordLifetimeRun(const RunRecord &run) override { lifetimeRuns.append(run); }
    Orchestrator *orchestrator(const QString &) const override { return nullptr; }
    QList<TestLogin> testLogins(const QUuid &) const override { return logins; }
    HostSandboxPolicy hostPolicy(const QUuid &) const override { return policy; }
    std::optional<QString> hostRunHint(const QUuid &) const override { return hint; }
    // Previews play no part in these tests, so the request is dropped without a record.
    void stopPreviewRoute(const QUrl &) override {}

    // The messages logged so far that contain `fragment`, in order.
    QStringList messages(const QString &fragment = {}) const
    {
        // The default empty fragment is contained in every string, so messages() without an
        // argument returns the whole log.
        QStringList found;
        for (const LogEntry &entry : logs) {
            if (entry.message.contains(fragment))
                found.append(entry.message);
        }
        return found;
    }
};

// Runs held until the test ends them; each started run is remembered with its snapshot.
struct FakeWorker
{
    struct Run
    {
        std::shared_ptr<RunningEntry> entry;
        std::shared_ptr<WorkerSnapshot> snapshot;
        TaskHandle release;
    };
    // Shared with the starter's lambda, so runs started through an orchestrator show up here, and
    // the list lives as long as either side needs it.
    std::shared_ptr<QList<Run>> runs = std::make_shared<QList<Run>>();

    Orchestrator::WorkerStarter starter() const
    {
        return [runs = runs](QPointer<Orchestrator>, std::shared_ptr<RunningEntry> entry,
                             std::shared_ptr<WorkerSnapshot> snapshot) -> QCoro::Task<> {
            // The list gets a copy of the handle while the coroutine waits on this one. finish()
            // marks the copy, so the two must share their state for the run to end.
            TaskHandle release;
            runs->append(Run{entry, snapshot, release});
            auto waiting = release.finished();
            co_await waiting;
        };
    }
    QStringList startedIds() const
    {
        // One entry per start, in order: an issue that was retried appears twice.
        QStringList ids;
        for (const Run &run : *runs)
            ids.append(run.entry->id());
        return ids;
    }
    // Lets the run of `issueId` end its task.
    void finish(const QString &issueId) const
    {
        // Releases every run the issue has had, including ended ones; an issue that never started
        // is passed over. Callers settle afterwards so that the resumed task can do its work.
        for (const Run &run : *runs) {
            if (run.entry->id() == issueId)
                run.release.markFinished();
        }
    }
};

// A project folder with WORKFLOW.md, its own data and log folders, and orchestrators made on it.
class ProjectFixture
{
public:
    TestEnvironment environment;
    QTemporaryDir dir;
    // Local noon keeps both midnights twelve hours away, so small advances stay within one budget
    // day.
    ManualClock clock{QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::LocalTime).toUTC()};
    FakeHost host;
    FakeToolSessions sessions;
    std::shared_ptr<FakeTracker> tracker = std::make_shared<FakeTracker>();
    FakeWorker worker;
    Project project;
    // Member initialisers run before the constructor's body, so this copy holds the hooks as they
    // were before the fixture replaces them.
    OrchestratorSubsystems savedSubsystems = OrchestratorSubsystems::shared();

    // The extra text lands inside the front matter, after the polling block. It must be complete
    // top-level YAML ending in a newline, or the closing dashes join its last line. The interval
    // is why tests advance 5000 ms to get another tick.
    static QString workflowText(const QString &extra = {})
    {
        return QStringLiteral("---\ntracker:\n  kind: local\n  active_states: [Todo, In Progress]\n"
                              "  terminal_states: [Done, Cancelled]\npolling:\n  interval_ms: 5000\n")
            + extra + QStringLiteral("---\nWork on {{ issue.identifier }}.\n");
    }

    explicit ProjectFixture(const QString &extra = {}, const QString &name = QStringLiteral("Alpha"))
    {
        project.name = name;
        project.repoPath = dir.path();
        project.workflowPath = dir.filePath(QStringLiteral("WORKFLOW.md"));
        writeWorkflow(workflowText(extra));
        host.sessions = &sessions;
        auto &shared = OrchestratorSubsystems::shared();
        auto tracker = this->tracker;
        // Captures the shared pointer and not the fixture, so each tracker the orchestrator makes
        // is the very object the test edits. Another kind in the workflow gives an error.
        shared.makeTracker = [tracker](const ServiceConfig &config, const Environment &) -> TrackerResult {
            if (config.tracker.kind != QLatin1String("local"))
                return TrackerError{TrackerError::Category::unsupportedTrackerKind, QStringLiteral("unsupported tracker kind")};
            return std::static_pointer_cast<TrackerAdapter>(tracker);
        };
        // Answers at once with no identity, so the tests do not depend on the git settings of the
        // machine.
        shared.hostGitIdentity = []() -> QCoro::Task<QMap<QString, QString>> { co_return QMap<QString, QString>{}; };
    }
    ~ProjectFixture()
    {
        // Puts the global hooks back for the next test. The log queue is waited for here because
        // the members, with their temporary folders, are destroyed only after this body.
        OrchestratorSubsystems::shared() = savedSubsystems;
        waitForLogFileQueue();
    }

    void writeWorkflow(const QString &text) const
    {
        // The new text replaces the old on commit, so a reader never meets a half-written
        // workflow.
        QSaveFile file(project.workflowPath);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write WORKFLOW.md");
        file.write(text.toUtf8());
        file.commit();
    }

    std::unique_ptr<Orchestrator> make(const Project &which)
    {
        auto orchestrator = std::make_unique<Orchestrator>(which, &host, true, clock);
        orchestrator->setWorkerStarter(worker.starter());
        // The host sees the orchestrator from here on, even before it is started, so host-wide
        // sums include it.
        host.all.append(orchestrator.get());
        return orchestrator;
    }
    std::unique_ptr<Orchestrator> make() { return make(project); }

    // Lets queued work and due timers run, without moving time.
    void settle()
    {
        // A timer that runs may queue events, and those may arm timers that are already due, so
        // the two are alternated. Five rounds bound the loop if a timer keeps re-arming itself;
        // the last pass delivers what the final timers queued.
        for (int round = 0; round < 5; ++round) {
            QCoreApplication::processEvents();
            clock.runDue();
        }
        QCoreApplication::processEvents();
    }
    // Moves time forward and lets what falls due run.
    void advance(qint64 ms)
    {
        clock.advance(ms);
        settle();
    }
    // Starts the orchestrator and runs its start-up task and first tick.
    void startAndTick(Orchestrator &orchestrator)
    {
        orchestrator.start();
        settle();
    }
};

} // namespace corvane::test

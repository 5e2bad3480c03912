// Opening and closing terminals on a project's tasks: the plans for each sandbox, the hold of a
// take-over and what a failed or finished terminal gives back.
#include "model/SanitizedKey.h"
#include "terminal/TerminalContainer.h"
#include "terminal/TerminalPlanner.h"
#include "orchestrator/OrchestratorFixture.h"
#include "orchestrator/RemoteProjectLink.h"
#include "sandbox/docker/EgressProxy.h"
#include "process/ChildEnvironment.h"
#include "sandbox/docker/ScriptedDocker.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// The tool folders that lead every child's PATH are fixed by the first home the process sees;
// this one lasts the whole test, and its ~/.local/bin is where a fake docker goes, ahead of any
// docker the machine has (which must never be asked anything).
QTemporaryDir &processHome()
{
    // A function static, so each caller gets the same folder. It is first made in initTestCase and
    // removed when the process exits.
    static QTemporaryDir home;
    return home;
}

// Expected twice for a host terminal: as the plan's location and, in quotes, as the where= value
// of the terminal_open log line.
const QString hostCaption = QStringLiteral("This machine \u00B7 no sandbox (the project runs agents on the host)");

// A project with a workspace root, a board and, for each case, its sandbox lines.
struct Terminals
{
    // Members are destroyed in reverse order, so the orchestrator goes before the fixture that
    // made it, and the workspace root goes last.
    QTemporaryDir root;
    std::unique_ptr<ProjectFixture> fixture;
    std::unique_ptr<Orchestrator> orchestrator;
    TerminalServices services;

    explicit Terminals(const QString &sandbox = {}, QList<Issue> board = {makeIssue(QStringLiteral("1"))})
    {
        // The sandbox text is appended to the workflow as it is, so it has to start at the left
        // margin and end with a newline, as in "sandbox:\n  provider: host\n".
        fixture = std::make_unique<ProjectFixture>(QStringLiteral("workspace:\n  root: ") + root.path() + u'\n' + sandbox);
        // The tracker gets its issues before the first tick, so that tick can already dispatch
        // them and leave a run for a take-over to wait on.
        fixture->tracker->issues = board;
        orchestrator = fixture->make();
        fixture->startAndTick(*orchestrator);
        // A recognisable identity: the host test checks that it stays out of the shell, the Docker
        // inspect test that it is passed on.
        orchestrator->gitIdentity = {{QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("Host User")}};
        orchestrator->setBoardIssues(board);
    }
    // Makes the folder as well as naming it. A test that leaves this call out gets the "no
    // workspace yet" refusal on a local project. The key is used as a folder name, so it has to be
    // sanitized already.
    QString workspace(const QString &key) const
    {
        const QString path = root.filePath(key);
        QDir().mkpath(path);
        return path;
    }
    Result<TerminalPlan, TerminalError> open(const QString &identifier, TerminalMode mode)
    {
        // Blocks until the opening has finished. For a take-over of a dispatched issue, finishRuns
        // has to come first, or the opening has to be started without waiting. Services are read
        // at this moment, so tests set them up beforehand.
        return awaitResult(openTerminal(orchestrator.get(), identifier, mode, services));
    }
    void close(const TerminalPlan &plan)
    {
        // Passes the services used for opening, so that whatever they handed out, such as an
        // egress address, goes back to the same place.
        runTask(closeTerminal(orchestrator.get(), plan, services));
    }
    QStringList logged(const QString &fragment) const { return fixture->host.messages(fragment); }
    // Lets the worker of `issueId` end, which a take-over waits for.
    void finishRuns()
    {
        // Releases every recorded run, whatever its issue; settle then lets the orchestrator take
        // in the ends. With no runs recorded the loop does nothing.
        for (const auto &run : *fixture->worker.runs)
            run.release.markFinished();
        fixture->settle();
    }
};

// Set as the orchestrator's remote, it makes the project one that runs on a server. Its requests
// do nothing; the part a test varies is the operator role.
class FakeLink final : public RemoteProjectLink
{
public:
    bool operate = true;
    QCoro::Task<std::optional<QString>> perform(RemoteProjectAction) override { co_return std::nullopt; }
    QCoro::Task<QList<BoardComment>> comments(QString) override { co_return QList<BoardComment>{}; }
    QCoro::Task<std::optional<QString>> removeWorkspace(QString) override { co_return std::nullopt; }
    bool canOperate() const override { return operate; }
};

// Stands in for a running shell where a test needs an opener to succeed. It drops input and never
// reports an end, so it can't be used to test a session's finish.
class FakeRemoteProcess final : public RemoteTerminalProcess
{
public:
    void send(const QByteArray &) override {}
    void resize(int, int) override {}
    void terminate() override {}
    void setFinishHandler(FinishHandler) override {}
};

// The bridge side of a Cloudflare project: records the sandbox requests.
class FakeCloudflare final : public CloudflareTerminalTarget
{
public:
    // One body per createSandbox call, in order, so the size tells how many sandboxes were asked
    // for.
    QList<JSONValue> created;
    // When set, this text is the error createSandbox returns; when empty, creation succeeds.
    std::optional<QString> createFails;
    // The answer to the workspace probe. False plays a sandbox that was recycled and came back
    // without its files.
    bool holds = true;
    // Lowercases the key behind a fixed prefix: CRV-1 becomes alpha-crv-1, the id cloudflarePlans
    // expects in the plan.
    QString sandboxId(const QString &workspaceKey) const override { return QStringLiteral("alpha-") + workspaceKey.toLower(); }
    QString hub() const override { return QStringLiteral("hub-1"); }
    QCoro::Task<Result<void, QString>> createSandbox(QString, JSONValue body) override
    {
        // Recorded before the failure is decided, so a refused request is counted too.
        created << body;
        if (createFails)
            co_return *createFails;
        co_return Result<void, QString>{};
    }
    QCoro::Task<bool> holdsWorkspace(QString) override { co_return holds; }
    RemoteTerminalOpener shell(QString, QStringList, QString, QMap<QString, QString>) override
    {
        return [](int, int, std::function<void(const QByteArray &)>) -> Result<std::shared_ptr<RemoteTerminalProcess>, QString> {
            return std::shared_ptr<RemoteTerminalProcess>(std::make_shared<FakeRemoteProcess>());
        };
    }
};

// An egress proxy on a scripted engine where everything works.
struct ScriptedEgress : ScriptedEgressProxy
{
    int members() const
    {
        // Adds up the members over all groups, so a group that is still listed but empty counts as
        // nothing.
        int count = 0;
        for (const auto &group : proxy.groups)
            count += int(group.members.size());
        return count;
    }
};

} // namespace

class TerminalPlansTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before the other slots and feeds each test from the slot of the same name
    // ending in _data. A new test has to be declared here to be run.
    void initTestCase();
    void refusals_data();
    void refusals();
    void hostShellInTheWorkspaceWithoutOurGitIdentity();
    void workspaceKeyFindsTheIssue();
    void takeOverHoldsUntilTheCloseSavesAndReleases();
    void takeOverWithoutABoardIssueHoldsNothingButSaves();
    void dockerInspectIsReadOnlyOfflineAndRemovedOnClose();
    void dockerTakeOverAttachesToTheEgressProxy_data();
    void dockerTakeOverAttachesToTheEgressProxy();
    void failedEgressAttachReleasesTheHoldAndLeavesNoEntry();
    void cloudflarePlans_data();
    void cloudflarePlans();
    void failedCloudflarePreparationReleasesTheHold_data();
    void failedCloudflarePreparationReleasesTheHold();
    void serverPlanCarriesTheModeInItsFirstMessage();
    void serverNeedsTheOperatorRole();
    void containerArgumentsAndPrompt();
};

void TerminalPlansTest::initTestCase()
{
    // HOME has to change before anything asks for the extra PATH folders, because the first answer
    // is kept for the whole process. The comparison below confirms that the temporary home was the
    // one taken.
    qputenv("HOME", processHome().path().toUtf8());
    QCOMPARE(extraPathDirectories().first(), processHome().path() + QStringLiteral("/.local/bin"));
    // The folder has to exist before the Docker inspect test can write its fake program there.
    QVERIFY(QDir().mkpath(extraPathDirectories().first()));
}

void TerminalPlansTest::refusals_data()
{
    // Column names and types have to match the QFETCH lines of the test. Neither row has a
    // workspace folder, so the second one also shows that the missing workflow is reported ahead
    // of the missing workspace.
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("message");
    QTest::newRow("no workspace") << QStringLiteral("CRV-1") << true
                                  << QStringLiteral("CRV-1 has no workspace yet; it's created on first dispatch");
    QTest::newRow("workflow not loaded") << QStringLiteral("CRV-1") << false << QStringLiteral("the workflow isn't loaded");
}

void TerminalPlansTest::refusals()
{
    QFETCH(QString, identifier);
    QFETCH(bool, loaded);
    QFETCH(QString, message);
    Terminals t(QStringLiteral("sandbox:\n  provider: host\n"));
    // The fixture has already loaded the workflow, so the unloaded case is made by taking the
    // config away afterwards.
    if (!loaded)
        t.orchestrator->setConfig(nullptr);
    // Take-over is the mode that could leave a hold behind. The run is still unfinished here, so
    // the call returning at all shows that refusals come before the wait for the agent.
    const auto plan = t.open(identifier, TerminalMode::takeOver);
    QVERIFY(!plan.ok());
    QCOMPARE(plan.error().description(), message);
    // A refused opening has to leave no trace: no hold that would keep the agent from the task,
    // and no terminal_open line without a terminal.
    QVERIFY(t.orchestrator->heldIssues().isEmpty());
    QVERIFY(t.logged(QStringLiteral("action=terminal_open")).isEmpty());
}

void TerminalPlansTest::hostShellInTheWorkspaceWithoutOurGitIdentity()
{
    Terminals t(QStringLiteral("sandbox:\n  provider: host\n"));
    // Made before opening, and kept so that the plan's working directory can be compared with the
    // full path.
    const QString workspace = t.workspace(QStringLiteral("CRV-1"));
    const auto plan = t.open(QStringLiteral("CRV-1"), TerminalMode::inspect);
    QVERIFY2(plan.ok(), qPrintable(plan.ok() ? QString() : plan.error().message));
    const auto *local = plan->local();
    QVERIFY(local);
    QCOMPARE(local->cwd, std::optional<QString>(workspace));
    // A login shell, so the user's own profile is read as in a normal terminal.
    QCOMPARE(local->args, QStringList{QStringLiteral("-l")});
    // Uses the same fallback as the expected plan, so the test also passes where SHELL is unset.
    QCOMPARE(local->executable, qEnvironmentVariable("SHELL", QStringLiteral("/bin/bash")));
    QCOMPARE(local->environment.value(QStringLiteral("TERM")), QStringLiteral("xterm-256color"));
    // The orchestrator has this identity, yet a shell on the host must not get it: commits made by
    // hand there would otherwise carry the agent's name settings.
    QVERIFY(!local->environment.contains(QStringLiteral("GIT_AUTHOR_NAME")));
    QCOMPARE(plan->location, hostCaption);
    QCOMPARE(plan->issueId, std::optional<QString>(QStringLiteral("id-1")));
    QCOMPARE(plan->attachment, std::nullopt);
    // Compares the whole list, so a second terminal_open line would fail as well.
    QCOMPARE(t.logged(QStringLiteral("action=terminal_open")),
             QStringList{QStringLiteral("action=terminal_open issue_identifier=CRV-1 mode=inspect where=\"") + hostCaption
                         + u'"'});
    // An inspect terminal holds nothing and saves nothing.
    QVERIFY(t.orchestrator->heldIssues().isEmpty());
    // Moved between open and close, because the difference is the logged duration: 61500 ms is
    // 61.5 s and is written as 61, the fraction dropped.
    t.fixture->clock.advance(61500);
    t.close(*plan);
    QVERIFY(t.logged(QStringLiteral("action=git_save")).isEmpty());
    QCOMPARE(t.logged(QStringLiteral("action=terminal_close")),
             QStringList{QStringLiteral("action=terminal_close issue_identifier=CRV-1 mode=inspect duration_s=61")});
}

void TerminalPlansTest::workspaceKeyFindsTheIssue()
{
    Issue odd = makeIssue(QStringLiteral("7"));
    // The slash can't be part of a single folder name, so this identifier and its workspace key
    // differ, which CRV-1 would not show.
    odd.identifier = QStringLiteral("Ops/7");
    Terminals t(QStringLiteral("sandbox:\n  provider: host\n"), {odd});
    t.workspace(sanitizedKey(odd.identifier));
    // Opened by the folder's key, not the identifier. The plan still has to name the issue as the
    // board does, Ops/7 with id-7, since holds and log lines go by those.
    const auto plan = t.open(sanitizedKey(odd.identifier), TerminalMode::inspect);
    QVERIFY(plan.ok());
    QCOMPARE(plan->identifier, QStringLiteral("Ops/7"));
    QCOMPARE(plan->issueId, std::optional<QString>(QStringLiteral("id-7")));
}

void TerminalPlansTest::takeOverHoldsUntilTheCloseSavesAndReleases()
{
    Terminals t(QStringLiteral("sandbox:\n  provider: host\n"));
    t.workspace(QStringLiteral("CRV-1"));
    // The outer optional is empty while the opening is under way, which is how the test sees that
    // it is waiting.
    std::optional<Result<TerminalPlan, TerminalError>> plan;
    // Started without awaitResult, which would block before the run could be finished. The
    // pointers are parameters and not captures: parameters are copied into the coroutine's frame,
    // while the lambda object is gone once this statement ends.
    [](Terminals *t, auto *out) -> QCoro::Task<> {
        auto opening = openTerminal(t->orchestrator.get(), QStringLiteral("CRV-1"), TerminalMode::takeOver, t->services);
        out->emplace(co_await opening);
    }(&t, &plan);
    // The agent's run must end before the shell opens.
    QVERIFY(!plan);
    // The hold is in place while the run is still going, so there is no gap between the end of the
    // run and the hold.
    QVERIFY(t.orchestrator->heldIssues().contains(QStringLiteral("id-1")));
    // Ending the run lets the waiting coroutine go on, and it fills plan before this call returns.
    t.finishRuns();
    QVERIFY(plan && plan->ok());
    QCOMPARE(t.logged(QStringLiteral("action=take_over")),
             QStringList{QStringLiteral("action=take_over outcome=held issue_id=id-1")});
    // Closing a take-over saves the work, releases the hold and logs the end; the lines collected
    // below show what was done.
    t.close(plan->value());
    t.fixture->settle();
    QVERIFY(t.orchestrator->heldIssues().isEmpty());
    const QStringList lines = t.logged(QStringLiteral("action="));
    // Index of the first log line with this prefix, or -1 if there is none, so positions can be
    // compared to check the order.
    const auto at = [&](const QString &prefix) {
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].startsWith(prefix))
                return i;
        return -1;
    };
    // The prefix stops at "outcome=", so the test asks that a save was tried and leaves its result
    // open.
    QVERIFY2(at(QStringLiteral("action=git_save issue_identifier=CRV-1 outcome=")) >= 0, qPrintable(lines.join(u'\n')));
    QVERIFY(at(QStringLiteral("action=take_over outcome=released issue_id=id-1")) > 0);
    // The release has to be logged before the close. If it were missing its index would be -1 and
    // this would pass by itself, which is why the line above demands an index over 0.
    QVERIFY(at(QStringLiteral("action=terminal_close issue_identifier=CRV-1 mode=take_over")) >
            at(QStringLiteral("action=take_over outcome=released")));
}

void TerminalPlansTest::takeOverWithoutABoardIssueHoldsNothingButSaves()
{
    Terminals t(QStringLiteral("sandbox:\n  provider: host\n"));
    // A workspace whose issue isn't on the board; the board has CRV-1 alone.
    t.workspace(QStringLiteral("OLD-9"));
    // Returns although no run was finished: CRV-1's worker is still going, but without an issue
    // there is no run of its own to wait for.
    const auto plan = t.open(QStringLiteral("OLD-9"), TerminalMode::takeOver);
    QVERIFY(plan.ok());
    QCOMPARE(plan->issueId, std::nullopt);
    QVERIFY(t.orchestrator->heldIssues().isEmpty());
    t.close(*plan);
    t.fixture->settle();
    // Saving goes by the workspace and not by the hold, so it happens once even though there is no
    // issue id.
    QCOMPARE(t.logged(QStringLiteral("action=git_save")).size(), 1);
    QVERIFY(t.logged(QStringLiteral("action=git_save"))[0].startsWith(QStringLiteral("action=git_save issue_identifier=OLD-9 ")));
    QVERIFY(t.logged(QStringLiteral("outcome=released")).isEmpty());
}

void TerminalPlansTest::dockerInspectIsReadOnlyOfflineAndRemovedOnClose()
{
    // A docker that only records what it was asked.
    QTemporaryDir calls;
    // Each call to the fake adds one line with its arguments here, so the file is the full list of
    // what docker was asked.
    const QString record = calls.filePath(QStringLiteral("calls"));
    // The first folder of the child's PATH, so this program is found ahead of a real docker.
    const QString fake = extraPathDirectories().first() + QStringLiteral("/docker");
    QFile script(fake);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(("#!/bin/sh\necho \"$@\" >> " + record + "\n").toUtf8());
    // Closed before use, so the script is complete on disk when something runs it.
    script.close();
    // Without the execute permission the PATH search would pass it over.
    script.setPermissions(QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner);
    // Runs on every way out, including a failed check that returns early. The home folder lasts
    // for the whole process, so a fake left behind would be found by later tests.
    const auto removeFake = qScopeGuard([&] { QFile::remove(fake); });

    Terminals t(QStringLiteral("docker:\n  enabled: true\n"));
    const QString workspace = t.workspace(QStringLiteral("CRV-1"));
    const auto plan = t.open(QStringLiteral("CRV-1"), TerminalMode::inspect);
    QVERIFY(plan.ok());
    const auto *local = plan->local();
    QVERIFY(local);
    QCOMPARE(local->executable, fake);
    // No host directory is set, because the shell's files come from the mount at /workspace.
    QCOMPARE(local->cwd, std::nullopt);
    QVERIFY(local->args.contains(workspace + QStringLiteral(":/workspace:ro")));
    // Takes the argument after the flag. If the flag were missing, indexOf gives -1 and this reads
    // argument 0, which isn't "none", so the check still fails.
    QCOMPARE(local->args.at(local->args.indexOf(QStringLiteral("--network")) + 1), QStringLiteral("none"));
    QCOMPARE(local->environment.value(QStringLiteral("GIT_AUTHOR_NAME")), QStringLiteral("Host User"));
    QCOMPARE(plan->attachment, std::nullopt);
    QVERIFY(plan->container && plan->container->contains(QStringLiteral("-term-")));
    QCOMPARE(plan->location, QStringLiteral("Docker sandbox \u00B7 read-only \u00B7 no network"));
    t.close(*plan);
    QFile recorded(record);
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    // The whole record is one rm -f of the plan's container: opening only builds the plan and runs
    // no docker command, and closing runs this one.
    QCOMPARE(QString::fromUtf8(recorded.readAll()).trimmed(), QStringLiteral("rm -f ") + *plan->container);
    QCOMPARE(t.logged(QStringLiteral("action=terminal_close")).size(), 1);
    QVERIFY(t.logged(QStringLiteral("action=git_save")).isEmpty());
}

void TerminalPlansTest::dockerTakeOverAttachesToTheEgressProxy_data()
{
    QTest::addColumn<QString>("network");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("caption");
    // use_defaults is off so that the session's allow list is exactly the one host written here.
    QTest::newRow("allowlist") << QStringLiteral("  network:\n    allow: [example.test]\n    use_defaults: false\n")
                               << QStringLiteral("allowlist") << QStringLiteral("allowlisted network");
    QTest::newRow("open") << QStringLiteral("  network:\n    mode: open\n") << QStringLiteral("open")
                          << QStringLiteral("open network");
}

void TerminalPlansTest::dockerTakeOverAttachesToTheEgressProxy()
{
    QFETCH(QString, network);
    QFETCH(QString, mode);
    QFETCH(QString, caption);
    // Declared before the terminals, so it is destroyed after them; the services hold a bare
    // pointer to its proxy.
    ScriptedEgress egress;
    Terminals t(QStringLiteral("docker:\n  enabled: true\nsandbox:\n") + network);
    t.services.egress = &egress.proxy;
    t.workspace(QStringLiteral("CRV-1"));
    // Called before open, which blocks until the agent's run is over.
    t.finishRuns();
    const auto plan = t.open(QStringLiteral("CRV-1"), TerminalMode::takeOver);
    QVERIFY2(plan.ok(), qPrintable(plan.ok() ? QString() : plan.error().message));
    QVERIFY(plan->attachment);
    // Sessions are keyed by address. A missing one yields a default session, which the label check
    // below then catches.
    const EgressProxy::Session session = egress.proxy.sessions.value(plan->attachment->ip);
    QCOMPARE(session.label, QStringLiteral("Alpha/CRV-1/terminal"));
    QCOMPARE(session.mode, mode);
    // Open mode lets everything through, so its list is empty; allowlist mode carries the one
    // configured host.
    QCOMPARE(session.allow, mode == u"open" ? QStringList{} : QStringList{QStringLiteral("example.test")});
    // The group is keyed by project and issue, with a NUL between them so that two pairs can't run
    // together: "a" with "bc" and "ab" with "c" stay different.
    QVERIFY(egress.proxy.groups.contains(QStringLiteral("Alpha") + QChar(u'\0') + QStringLiteral("CRV-1")));
    // The container has to start with the very address the proxy registered, since the session
    // with its rules is found by that address.
    QCOMPARE(plan->local()->args.at(plan->local()->args.indexOf(QStringLiteral("--ip")) + 1), plan->attachment->ip);
    QVERIFY(plan->local()->args.contains(plan->local()->args.value(plan->local()->args.indexOf(QStringLiteral("-v")) + 1)));
    QVERIFY(!plan->local()->args.value(plan->local()->args.indexOf(QStringLiteral("-v")) + 1).endsWith(QStringLiteral(":ro")));
    QCOMPARE(plan->location, QStringLiteral("Docker sandbox \u00B7 writable \u00B7 ") + caption);
    // Closing gives back both things a take-over takes, the proxy session and the hold on the
    // issue.
    t.close(*plan);
    QVERIFY(egress.proxy.sessions.isEmpty());
    QVERIFY(t.orchestrator->heldIssues().isEmpty());
}

void TerminalPlansTest::failedEgressAttachReleasesTheHoldAndLeavesNoEntry()
{
    ScriptedEgress egress;
    // A folder where the policy file goes: the policy write fails after the address was taken.
    QVERIFY(QDir().mkpath(egress.proxy.egressFolder() + QStringLiteral("/policy.json/inner")));
    // No network lines here: the failure comes from the policy file, so the project's network
    // rules don't matter.
    Terminals t(QStringLiteral("docker:\n  enabled: true\n"));
    t.services.egress = &egress.proxy;
    t.workspace(QStringLiteral("CRV-1"));
    // The run is ended first, so the opening gets past its wait and fails at the attach.
    t.finishRuns();
    const auto plan = t.open(QStringLiteral("CRV-1"), TerminalMode::takeOver);
    QVERIFY(!plan.ok());
    QCOMPARE(plan.error().description(), QStringLiteral("could not replace the egress policy"));
    // Neither the session nor a group member may stay, or the address would remain taken with no
    // terminal behind it.
    QVERIFY(egress.proxy.sessions.isEmpty());
    QCOMPARE(egress.members(), 0);
    QVERIFY(t.orchestrator->heldIssues().isEmpty());
    // Exactly one hold followed by one release, in that order: the hold was really taken before
    // the attach failed, and was given back once.
    QCOMPARE(t.logged(QStringLiteral("action=take_over")),
             QStringList({QStringLiteral("action=take_over outcome=held issue_id=id-1"),
                          QStringLiteral("action=take_over outcome=released issue_id=id-1")}));
    QVERIFY(t.logged(QStringLiteral("action=terminal_open")).isEmpty());
}

void TerminalPlansTest::cloudflarePlans_data()
{
    // Carried as an int and cast back in the test, which spares registering the enum with Qt's
    // meta types.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("network");
    QTest::addColumn<QString>("allow");
    QTest::addColumn<QString>("caption");
    QTest::newRow("inspect") << int(TerminalMode::inspect) << QString() << QStringLiteral("[]")
                             << QStringLiteral("Cloudflare sandbox \u00B7 copy of the workspace \u00B7 no network");
    // Open mode lets everything through, and the caption says so.
    QTest::newRow("take over, open") << int(TerminalMode::takeOver) << QStringLiteral("  network:\n    mode: open\n")
                                     << QStringLiteral("[\"*\"]")
                                     << QStringLiteral("Cloudflare sandbox \u00B7 writable \u00B7 open network");
    // Written with capitals in the workflow but expected in lower case in the request, because
    // host names don't depend on case.
    QTest::newRow("take over, allowlist") << int(TerminalMode::takeOver)
                                          << QStringLiteral("  network:\n    allow: [Api.Example.test]\n    use_defaults: false\n")
                                          << QStringLiteral("[\"api.example.test\"]")
                                          << QStringLiteral("Cloudflare sandbox \u00B7 writable \u00B7 allowlisted network");
}

void TerminalPlansTest::cloudflarePlans()
{
    QFETCH(int, mode);
    QFETCH(QString, network);
    QFETCH(QString, allow);
    QFETCH(QString, caption);
    // Shared, so the test can read the recorded requests after the planner has used the target.
    auto cloudflare = std::make_shared<FakeCloudflare>();
    Terminals t(QStringLiteral("sandbox:\n  provider: cloudflare\n") + network);
    t.services.cloudflareTarget = [cloudflare](const Orchestrator &, const LoginEnvironment &) -> Result<std::shared_ptr<CloudflareTerminalTarget>, QString> {
        return std::shared_ptr<CloudflareTerminalTarget>(cloudflare);
    };
    t.workspace(QStringLiteral("CRV-1"));
    // Needed for the take-over rows; an inspect doesn't wait, so it does no harm there.
    t.finishRuns();
    const auto plan = t.open(QStringLiteral("CRV-1"), TerminalMode(mode));
    QVERIFY2(plan.ok(), qPrintable(plan.ok() ? QString() : plan.error().message));
    // Both modes ask for one sandbox; they differ in the hosts it may reach and in the shell
    // command.
    QCOMPARE(cloudflare->created.size(), 1);
    // Compared as JSON text, so "no network" has to be an empty list and not a missing field.
    QCOMPARE(cloudflare->created[0].lookup(QStringLiteral("allow"))->jsonText(), allow);
    QCOMPARE(cloudflare->created[0].lookup(QStringLiteral("image"))->stringValue(), std::optional<QString>(QStringLiteral("sandbox")));
    QCOMPARE(cloudflare->created[0].lookup(QStringLiteral("hub"))->stringValue(), std::optional<QString>(QStringLiteral("hub-1")));
    // The pointer is null if the plan is of another kind, so it is checked before use.
    const auto *shell = std::get_if<TerminalPlan::Cloudflare>(&plan->kind);
    QVERIFY(shell);
    QCOMPARE(shell->sandboxId, QStringLiteral("alpha-crv-1"));
    QCOMPARE(shell->cwd, QStringLiteral("/workspace"));
    QCOMPARE(shell->environment.size(), 2);
    // Take-over starts a plain login shell. Inspect uses -lc to run a command line that first
    // copies the workspace, so edits made while looking stay in the copy and don't reach the
    // agent's files.
    QCOMPARE(shell->argv.value(1), TerminalMode(mode) == TerminalMode::inspect ? QStringLiteral("-lc") : QStringLiteral("-l"));
    if (TerminalMode(mode) == TerminalMode::inspect)
        QVERIFY(shell->argv.value(2).contains(QStringLiteral("cp -a /workspace /tmp/corvane-inspect")));
    QCOMPARE(plan->location, caption);
}

void TerminalPlansTest::failedCloudflarePreparationReleasesTheHold_data()
{
    // The rows follow the order of preparation: finding the target, creating the sandbox, then
    // probing it for the workspace. Each one fails after the hold was taken.
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QString>("message");
    QTest::newRow("no target") << QStringLiteral("target") << QStringLiteral("cloudflare_config: no bridge URL");
    QTest::newRow("create refused") << QStringLiteral("create") << QStringLiteral("bridge_status: 503");
    QTest::newRow("recycled") << QStringLiteral("probe")
                              << QStringLiteral("the Cloudflare sandbox for CRV-1 has no workspace (it was recycled); "
                                                "it's recreated on the next dispatch");
}

void TerminalPlansTest::failedCloudflarePreparationReleasesTheHold()
{
    QFETCH(QString, failing);
    QFETCH(QString, message);
    auto cloudflare = std::make_shared<FakeCloudflare>();
    if (failing == u"create")
        cloudflare->createFails = message;
    // True for the other rows, so each row fails at its own step and not at the probe.
    cloudflare->holds = failing != u"probe";
    Terminals t(QStringLiteral("sandbox:\n  provider: cloudflare\n"));
    // Captures by reference, which holds because the opening is over before this function returns.
    t.services.cloudflareTarget = [&](const Orchestrator &, const LoginEnvironment &) -> Result<std::shared_ptr<CloudflareTerminalTarget>, QString> {
        if (failing == u"target")
            return message;
        return std::shared_ptr<CloudflareTerminalTarget>(cloudflare);
    };
    t.workspace(QStringLiteral("CRV-1"));
    t.finishRuns();
    const auto plan = t.open(QStringLiteral("CRV-1"), TerminalMode::takeOver);
    QVERIFY(!plan.ok());
    // The first two texts come from the fake and have to pass through unchanged. The probe just
    // answers no, so the third text is the planner's own.
    QCOMPARE(plan.error().description(), message);
    QVERIFY(t.orchestrator->heldIssues().isEmpty());
    // Counts the releases too: one hold, given back once.
    QCOMPARE(t.logged(QStringLiteral("outcome=released")).size(), 1);
}

void TerminalPlansTest::serverPlanCarriesTheModeInItsFirstMessage()
{
    // No workspace folder is made and no run is finished, since for a remote project neither is
    // looked for on this machine.
    Terminals t;
    t.orchestrator->remote = std::make_shared<FakeLink>();
    // Declared outside the opener, which writes to it by reference when the terminal is really
    // opened.
    JSONValue sent;
    // Works in two steps: this function picks an opener for the task, or none if it doesn't know
    // it, and that opener later gets the first message and returns the process.
    t.services.serverExecOpener = [&](const Orchestrator &, const QString &identifier) -> std::optional<ServerExecOpener> {
        if (identifier != u"CRV-1")
            return std::nullopt;
        return ServerExecOpener([&](JSONValue first, std::function<void(const QByteArray &)>)
                                    -> Result<std::shared_ptr<RemoteTerminalProcess>, QString> {
            sent = first;
            return std::shared_ptr<RemoteTerminalProcess>(std::make_shared<FakeRemoteProcess>());
        });
    };
    const auto plan = t.open(QStringLiteral("CRV-1"), TerminalMode::takeOver);
    QVERIFY(plan.ok());
    // Left empty although CRV-1 is on the local board, so closing has no issue here to release.
    QCOMPARE(plan->issueId, std::nullopt);
    QCOMPARE(plan->location, QStringLiteral("Server sandbox \u00B7 writable \u00B7 the agent waits until you close this"));
    const auto *server = std::get_if<TerminalPlan::Server>(&plan->kind);
    QVERIFY(server);
    // The first message depends on the terminal's size, so it is built at this call and not when
    // the plan was made: 120 columns and 32 rows show up in the text below.
    QVERIFY(server->open(120, 32, [](const QByteArray &) {}).ok());
    QCOMPARE(sent.jsonText(), QStringLiteral(R"({"cols":120,"kind":"terminal","mode":"take_over","rows":32})"));
    // The server holds and saves; here nothing is held, logged or closed.
    QVERIFY(t.orchestrator->heldIssues().isEmpty());
    // Closing a server plan adds nothing to the local log, just as opening it added nothing.
    t.close(*plan);
    QVERIFY(t.logged(QStringLiteral("action=terminal_")).isEmpty());
}

void TerminalPlansTest::serverNeedsTheOperatorRole()
{
    Terminals t;
    auto link = std::make_shared<FakeLink>();
    link->operate = false;
    // The link is shared with the orchestrator, so changing operate in the loop takes effect
    // without setting it again.
    t.orchestrator->remote = link;
    // An opener is there for the first pass, so the refusal can only come from the role. It is
    // never asked to open anything.
    t.services.serverExecOpener = [](const Orchestrator &, const QString &) -> std::optional<ServerExecOpener> {
        return ServerExecOpener([](JSONValue, std::function<void(const QByteArray &)>)
                                    -> Result<std::shared_ptr<RemoteTerminalProcess>, QString> { return QString(); });
    };
    // Two causes, one message. First the role is missing while an opener exists; then the role is
    // there but the opener function is emptied. The order matters, because the opener isn't put
    // back.
    for (bool operate : {false, true}) {
        link->operate = operate;
        if (operate)
            t.services.serverExecOpener = nullptr;
        const auto plan = t.open(QStringLiteral("CRV-1"), TerminalMode::inspect);
        QVERIFY(!plan.ok());
        QCOMPARE(plan.error().description(), QStringLiteral("opening a terminal on the server needs the operator role"));
    }
}

void TerminalPlansTest::containerArgumentsAndPrompt()
{
    // The \[ and \] mark the colour codes as taking no width, which bash needs to wrap long lines
    // properly. Inspect is cyan and take-over yellow, so the two are easy to tell apart.
    QCOMPARE(terminalPrompt(TerminalMode::inspect), QStringLiteral("\\[\\e[1;36m\\]sandbox (inspect)\\[\\e[0m\\]:\\w\\$ "));
    QCOMPARE(terminalPrompt(TerminalMode::takeOver), QStringLiteral("\\[\\e[1;33m\\]sandbox (take over)\\[\\e[0m\\]:\\w\\$ "));
    QCOMPARE(terminalModeRawValue(TerminalMode::takeOver), QStringLiteral("take_over"));

    ServiceConfig config;
    config.docker.enabled = true;
    config.docker.network = QStringLiteral("projnet");
    // Each entry has a purpose: NPM_TOKEN comes twice, ANTHROPIC_API_KEY is a credential that must
    // be dropped, and ABSENT has no value in the environment below.
    config.docker.passEnv = {QStringLiteral("NPM_TOKEN"), QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("GIT_AUTHOR_NAME"),
                             QStringLiteral("NPM_TOKEN"), QStringLiteral("ABSENT")};
    const QMap<QString, QString> environment{{QStringLiteral("NPM_TOKEN"), QStringLiteral("t")},
                                             {QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("k")},
                                             {QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("Me")}};
    // With no attachment given, the network comes from the project's own docker setting, projnet.
    const QStringList arguments = terminalRunArguments(config, QStringLiteral("/ws/CRV-1"), QStringLiteral("Alpha"),
                                                       TerminalMode::takeOver, nullptr, environment, true,
                                                       QStringLiteral("c1"));
    QCOMPARE(arguments.mid(0, 6), QStringList({QStringLiteral("run"), QStringLiteral("--rm"), QStringLiteral("-it"),
                                               QStringLiteral("--init"), QStringLiteral("--name"), QStringLiteral("c1")}));
    QVERIFY(arguments.contains(QStringLiteral("com.corvane.role=terminal")));
    QCOMPARE(arguments.at(arguments.indexOf(QStringLiteral("--network")) + 1), QStringLiteral("projnet"));
    QStringList passed;
    // Collects the names given as "-e NAME", which docker fills from its own environment. Entries
    // with "=" carry their value in the argument and are left out. The bound keeps i + 1 inside
    // the list.
    for (int i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == u"-e" && !arguments[i + 1].contains(u'='))
            passed << arguments[i + 1];
    // Sorted, once each, values never on the command line, no credential.
    QCOMPARE(passed, QStringList({QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("NPM_TOKEN")}));
    // The order counts: what stands before the image belongs to docker, what follows it goes to
    // bash. Skipping the profile and rc files keeps the image's own startup files from changing
    // the prompt.
    QCOMPARE(arguments.mid(arguments.size() - 6),
             QStringList({QStringLiteral("--entrypoint"), QStringLiteral("bash"), config.docker.image,
                          QStringLiteral("--noprofile"), QStringLiteral("--norc"), QStringLiteral("-i")}));
    // Two terminals on one task never share a container.
    const QString first = terminalContainerName(QStringLiteral("Alpha"), QStringLiteral("CRV-1"));
    const QString second = terminalContainerName(QStringLiteral("Alpha"), QStringLiteral("CRV-1"));
    QVERIFY(first != second);
    // Two calls with the same project and task differ within the last six characters; the rest
    // stays equal, so the name still tells whose terminal it is.
    QCOMPARE(first.chopped(6), second.chopped(6));
}

PLINDOR_TEST_MAIN(TerminalPlansTest)
#include "tst_terminalplans.moc"

/*
 * Exercises how an orchestrator picks up edits to its workflow file, whether through a direct
 * reloadWorkflow call, a poll tick on the manual clock or a file system event. Most tests write
 * the file through ProjectFixture, trigger one of these paths, then look at the config, the errors
 * and the host's log. Timers move only when a test advances the fixture's clock, while file events
 * arrive in real time and are awaited with waitUntil. Hooks in the subsystems count tracker
 * builds, parses and preflights.
 */
#include "OrchestratorFixture.h"

#include "model/SanitizedKey.h"
#include "orchestrator/FileWatcher.h"
#include "support/TestMain.h"
#include "workflow/WorkspaceRoot.h"

using namespace corvane;
using namespace corvane::test;

class TestWorkflowReload : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void unchangedFileChangesNothing();
    void unchangedFileIsNotParsedAgain();
    void anyTextChangeApplies();
    void defaultWorkspaceRootIsPerProjectName();
    void readFailureKeepsTheLastGoodConfiguration();
    void unsupportedTrackerIsInvalid();
    void reloadOfAPausedProjectSchedulesNoTick();
    void watcherFollowsAnAtomicSave();
    void watcherRearmsOnlyWhenTheFileIsBack();
    void stoppedProjectLogsNoDispatchFailure();
    void temporariesOfCutShortSavesGoAtTheFirstRead();
};

void TestWorkflowReload::unchangedFileChangesNothing()
{
    ProjectFixture fixture;
    int builds = 0;
    // The factory is copied and captured by value, so the wrapper calls the former factory and not
    // itself. It is installed before make(), because building the orchestrator already builds the
    // tracker once.
    auto make = OrchestratorSubsystems::shared().makeTracker;
    OrchestratorSubsystems::shared().makeTracker = [&, make](const ServiceConfig &config, const Environment &environment) {
        ++builds;
        return make(config, environment);
    };
    auto orchestrator = fixture.make();
    QCOMPARE(builds, 1);
    QVERIFY(orchestrator->reloadWorkflow());
    QVERIFY(orchestrator->reloadWorkflow());
    QCOMPARE(builds, 1);
    // Both reloads return true yet leave no log line: unchanged text counts as success, not as a
    // reload.
    QVERIFY(fixture.host.logs.isEmpty());

    // A forced reload applies all the same.
    QVERIFY(orchestrator->reloadWorkflow(false, true));
    QCOMPARE(builds, 2);
}

void TestWorkflowReload::unchangedFileIsNotParsedAgain()
{
    ProjectFixture fixture;
    auto orchestrator = fixture.make();
    int parses = 0;
    // Hooked in after make(), so the load done while building is not counted and parses starts
    // from 0.
    orchestrator->subsystems().loadWorkflow = [&parses](const QString &path) {
        ++parses;
        return WorkflowDefinition::load(path);
    };
    // Kept as a pointer: comparing addresses later shows that the definition object was not even
    // replaced by an equal one.
    const WorkflowDefinition *loaded = orchestrator->workflow();
    fixture.startAndTick(*orchestrator);
    // The fixture's poll interval is 5000 ms, so each advance brings one more tick, and with it a
    // look at the file.
    fixture.advance(5000);
    fixture.advance(5000);
    QCOMPARE(parses, 0);
    QCOMPARE(orchestrator->workflow(), loaded);

    // Saved again with the same text: new file times, the same content.
    fixture.writeWorkflow(ProjectFixture::workflowText());
    fixture.advance(5000);
    QCOMPARE(parses, 0);

    // A change of the same size just after a read is seen all the same.
    fixture.writeWorkflow(ProjectFixture::workflowText().replace(QStringLiteral("interval_ms: 5000"),
                                                                 QStringLiteral("interval_ms: 6000")));
    // 5000 and 6000 have the same number of digits, so the file size cannot give the change away.
    fixture.advance(5000);
    QCOMPARE(parses, 1);
    QCOMPARE(orchestrator->config()->pollIntervalMs, 6000);
    // Ticks now come every 6000 ms; two more of them must not parse the file they have already
    // read.
    fixture.advance(6000);
    fixture.advance(6000);
    QCOMPARE(parses, 1);
}

void TestWorkflowReload::anyTextChangeApplies()
{
    ProjectFixture fixture;
    auto orchestrator = fixture.make();
    // Planted only to be seen dropped: a reload that applies also clears the states discovered
    // under the old text.
    orchestrator->setDiscoveredStates(QStringList{QStringLiteral("Open")});
    fixture.writeWorkflow(ProjectFixture::workflowText(QStringLiteral("# a comment\n")));
    QVERIFY(orchestrator->reloadWorkflow());
    QVERIFY(!orchestrator->discoveredStates());
    // The whole list is compared, so a second completed line for the same reload would fail too.
    QCOMPARE(fixture.host.messages(QStringLiteral("action=workflow_reload")),
             QStringList{QStringLiteral("action=workflow_reload outcome=completed path=") + fixture.project.workflowPath});
    QVERIFY(orchestrator->workflow()->rawText.contains(QStringLiteral("# a comment")));
}

void TestWorkflowReload::defaultWorkspaceRootIsPerProjectName()
{
    ProjectFixture fixture;
    auto orchestrator = fixture.make();
    Project shouting = fixture.project;
    // A new id makes this a different project, leaving only the name, in another letter case, to
    // link the two.
    shouting.id = QUuid::createUuid();
    shouting.name = QStringLiteral("ALPHA");
    auto other = fixture.make(shouting);
    QCOMPARE(orchestrator->config()->workspaceRoot,
             QDir(WorkspaceRoot::defaultPath()).filePath(sanitizedKey(QStringLiteral("alpha"))));
    // Neither the id nor the case of the name enters the default root: "ALPHA" and "alpha" share
    // one folder.
    QCOMPARE(other->config()->workspaceRoot, orchestrator->config()->workspaceRoot);
}

void TestWorkflowReload::readFailureKeepsTheLastGoodConfiguration()
{
    ProjectFixture fixture;
    auto orchestrator = fixture.make();
    // Copied by value, since the config behind the pointer may be replaced or changed by a reload.
    const ServiceConfig before = *orchestrator->config();
    QVERIFY(QFile::remove(fixture.project.workflowPath));
    QVERIFY(!orchestrator->reloadWorkflow());
    QVERIFY(!orchestrator->reloadWorkflow());
    QCOMPARE(*orchestrator->config(), before);
    // Two failed reloads leave one error, as the read error is replaced and not added up, while
    // the log gets a line for each attempt.
    QCOMPARE(orchestrator->configErrors().size(), 1);
    QVERIFY(orchestrator->configErrors().first().startsWith(QStringLiteral("missing_workflow_file: ")));
    QCOMPARE(fixture.host.messages(QStringLiteral("action=workflow_reload outcome=failed reason=missing_workflow_file")).size(), 2);

    // The same file back again clears the read error: dispatch is not blocked by a file that
    // was only briefly unreadable.
    fixture.writeWorkflow(ProjectFixture::workflowText());
    QVERIFY(orchestrator->reloadWorkflow());
    QVERIFY(orchestrator->configErrors().isEmpty());
}

void TestWorkflowReload::unsupportedTrackerIsInvalid()
{
    ProjectFixture fixture;
    auto orchestrator = fixture.make();
    // The file still reads, so the reload fails on the tracker kind and not on the file.
    fixture.writeWorkflow(ProjectFixture::workflowText().replace(QStringLiteral("kind: local"), QStringLiteral("kind: jira")));
    QVERIFY(!orchestrator->reloadWorkflow());
    // Unlike a read failure, which keeps the last good configuration, a readable file with an
    // unknown tracker leaves no tracker.
    QVERIFY(!orchestrator->tracker());
    // One fault shows up as two errors: the unsupported kind comes first, the tracker's own error
    // last.
    QCOMPARE(orchestrator->configErrors().size(), 2);
    QVERIFY(orchestrator->configErrors().first().startsWith(QStringLiteral("unsupported_tracker_kind")));
    QCOMPARE(orchestrator->configErrors().last(), *orchestrator->trackerError());
    const LogEntry &line = fixture.host.logs.last();
    QCOMPARE(line.level, LogLevel::Warning);
    QCOMPARE(line.message, QStringLiteral("action=workflow_reload outcome=invalid path=") + fixture.project.workflowPath);
}

void TestWorkflowReload::reloadOfAPausedProjectSchedulesNoTick()
{
    ProjectFixture fixture;
    auto orchestrator = fixture.make();
    fixture.startAndTick(*orchestrator);
    orchestrator->setPaused(true);
    int preflights = 0;
    // Stands in for the link check to count preflights; the empty list means it adds no problem of
    // its own.
    orchestrator->subsystems().linkProblems = [&](Orchestrator &, const ServiceConfig &) {
        ++preflights;
        return QStringList{};
    };
    const auto due = orchestrator->nextTickAt();
    fixture.writeWorkflow(ProjectFixture::workflowText(QStringLiteral("# changed\n")));
    QVERIFY(orchestrator->reloadWorkflow());
    // While paused, the reload still runs one preflight, but the due time of the next tick stays
    // as it was.
    QCOMPARE(preflights, 1);
    QCOMPARE(orchestrator->nextTickAt(), due);

    orchestrator->setPaused(false);
    fixture.writeWorkflow(ProjectFixture::workflowText(QStringLiteral("# changed again\n")));
    QVERIFY(orchestrator->reloadWorkflow());
    // Once the project is no longer paused, a changed file makes the next tick due at once instead
    // of after the rest of the interval.
    QCOMPARE(orchestrator->nextTickAt(), fixture.clock.wallNow());
}

void TestWorkflowReload::watcherFollowsAnAtomicSave()
{
    ProjectFixture fixture;
    auto orchestrator = fixture.make();
    fixture.startAndTick(*orchestrator);
    const auto reloads = [&] { return fixture.host.messages(QStringLiteral("action=workflow_reload outcome=completed")).size(); };

    fixture.writeWorkflow(ProjectFixture::workflowText(QStringLiteral("# one\n"))); // temporary file + rename
    // The clock stands still here, so this reload can only come from the watcher and not from a
    // poll.
    QVERIFY(waitUntil([&] { return reloads() == 1; }));
    // The rename put a new file in place of the watched one. Re-arming waits on the manual clock,
    // so without this advance the next write would not be seen.
    fixture.clock.advance(FileWatcher::rearmDelayMs);

    // Later plain writes are seen through the re-armed watch.
    QFile file(fixture.project.workflowPath);
    // Truncates and writes in place, with no rename, so the watch has to be on the new file
    // already.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(ProjectFixture::workflowText(QStringLiteral("# two\n")).toUtf8());
    file.close();
    QVERIFY(waitUntil([&] { return reloads() == 2; }));
    QVERIFY(orchestrator->workflow()->rawText.contains(QStringLiteral("# two")));
}

void TestWorkflowReload::watcherRearmsOnlyWhenTheFileIsBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("WORKFLOW.md"));
    // The QFile closes as the lambda returns, which flushes the text to disk before the test goes
    // on.
    const auto write = [&](const QByteArray &text) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    };
    write("a");
    ManualClock clock;
    int changes = 0;
    FileWatcher watcher(path, [&] { ++changes; }, clock);
    watcher.start();
    QVERIFY(watcher.isArmed());

    QVERIFY(QFile::remove(path));
    // At least one change, because the number of notifications for a single removal is not part of
    // the rule.
    QVERIFY(waitUntil([&] { return changes >= 1; }));
    clock.advance(FileWatcher::rearmDelayMs);
    // The re-arm delay has passed, but with no file at the path the watcher stays disarmed.
    QVERIFY(!watcher.isArmed());
    const int seen = changes;
    write("b");
    // A real wait: there is no event to wait for when the point is that none comes. The file is
    // back, yet the disarmed watcher does not notice it.
    QTest::qWait(100);
    QCOMPARE(changes, seen);

    // A new start watches the file again.
    watcher.start();
    QVERIFY(watcher.isArmed());
    write("c");
    QVERIFY(waitUntil([&] { return changes > seen; }));
}

// A stopped project dispatches nothing, so a preflight problem found as it loads is a banner, not
// a failed dispatch; the log says it once the project runs and the problem still holds.
void TestWorkflowReload::stoppedProjectLogsNoDispatchFailure()
{
    ProjectFixture fixture(QStringLiteral("docker:\n  enabled: true\n"));
    fixture.host.engine = DockerEngineState{true, false};
    auto orchestrator = fixture.make();
    // Forced, because the text has not changed since make() and a plain reload would apply
    // nothing.
    orchestrator->reloadWorkflow(false, true); // as the application loads its projects
    const QString problem = orchestrator->preflightError().value_or(QString());
    QVERIFY(!problem.isEmpty()); // the agent has no credentials here
    // The problem is held in preflightError, but the log has no preflight line of any outcome
    // before the start.
    QCOMPARE(fixture.host.messages(QStringLiteral("action=dispatch_preflight")), QStringList());

    fixture.startAndTick(*orchestrator);
    const QStringList failures = fixture.host.messages(QStringLiteral("action=dispatch_preflight outcome=failed"));
    QCOMPARE(failures.size(), 1);
    QVERIFY(failures.first().endsWith(problem));
    // Counts error entries about the preflight whatever their outcome text, so the same problem
    // logged under a second wording would fail the test.
    const auto errors = std::count_if(fixture.host.logs.cbegin(), fixture.host.logs.cend(), [](const LogEntry &entry) {
        return entry.level == LogLevel::Error && entry.message.contains("dispatch_preflight");
    });
    QCOMPARE(errors, 1);
}

PLINDOR_TEST_MAIN(TestWorkflowReload)
#include "tst_workflowreload.moc"

// A save of WORKFLOW.md cut short by a crash leaves ".WORKFLOW.md.<UUID>" in the user's repository:
// the project's first read sweeps exactly those, and nothing else of the user's.
void TestWorkflowReload::temporariesOfCutShortSavesGoAtTheFirstRead()
{
    ProjectFixture fixture;
    const QDir repository(fixture.project.repoPath);
    // The case matters: the upper-case form is swept, while the same id in lower case is among the
    // names kept below.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const auto put = [](const QString &path, const QByteArray &content) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    const QString temporary = repository.filePath(".WORKFLOW.md." + id);
    put(temporary, "---\ntracker:\n  kind: local\n");
    // Near misses a user or another program may own, and a folder and a link of the exact shape.
    const QStringList kept{".WORKFLOW.md." + id.toLower(), ".WORKFLOW.md." + id + ".bak", "WORKFLOW.md." + id,
                           ".WORKFLOW.md.notes"};
    for (const QString &name : kept)
        put(repository.filePath(name), "mine");
    const QString secondID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QVERIFY(repository.mkdir(".WORKFLOW.md." + secondID));
    const QString thirdID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // The link points at a kept file, so both the link and its target must outlast the sweep.
    QVERIFY(QFile::link(repository.filePath(kept.first()), repository.filePath(".WORKFLOW.md." + thirdID)));

    // The leftovers must be in place before this call, since building the orchestrator does the
    // first read and the sweep with it.
    auto orchestrator = fixture.make();
    QVERIFY(orchestrator->workflow());
    QVERIFY(!QFileInfo::exists(temporary));
    for (const QString &name : kept)
        QVERIFY2(QFileInfo::exists(repository.filePath(name)), qPrintable(name));
    QVERIFY(QFileInfo(repository.filePath(".WORKFLOW.md." + secondID)).isDir());
    QVERIFY(QFileInfo(repository.filePath(".WORKFLOW.md." + thirdID)).isSymLink());
    // The interval matches the fixture's WORKFLOW.md; the cut-short temporary sets none.
    QCOMPARE(orchestrator->config()->pollIntervalMs, 5000);
}

// The terminal sheet and its host view on a real project: choosing, opening, the shell's end,
// and giving the plan back however the sheet goes away.
#include "ui/terminal/TerminalHost.h"
#include "ui/terminal/TerminalSheet.h"
#include "ui/terminal/TerminalSheetLogic.h"
#include "ui/terminal/TerminalView.h"
#include "sandbox/cloudflare/CloudflareBridge.h"
#include "support/FakeBridge.h"
#include "terminal/CloudflareTerminal.h"
#include "orchestrator/OrchestratorFixture.h"
#include "ui/shell/FakeDesktopServices.h"
#include "ui/shell/RemoteSource.h"
#include "ui/shell/ShellModelFixture.h"
#include "ui/shell/ComponentWidgets.h"
#include "support/TestMain.h"
#include "ui/shell/Theme.h"
#include "workflow/ServiceConfig.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <QWebSocket>

using namespace corvane;
using namespace corvane::test;

namespace {

// A project on disk with one issue and an orchestrator that has ticked once, as most sheet tests
// need it. The members are destroyed in reverse order: first the orchestrator, then the fixture it
// was made from, and the temporary directory last, so the workspace root outlives both.
struct SheetProject
{
    QTemporaryDir root;
    std::unique_ptr<ProjectFixture> fixture;
    std::unique_ptr<Orchestrator> orchestrator;

    // The sandbox text is appended after the workspace block, so it has to be a complete top-level
    // YAML block with its own line ends. The default names the host provider, which is why the
    // sheets in these tests show the host notice and run a plain local shell.
    explicit SheetProject(const QString &sandbox = QStringLiteral("sandbox:\n  provider: host\n"))
    {
        fixture = std::make_unique<ProjectFixture>(QStringLiteral("workspace:\n  root: ") + root.path() + u'\n' + sandbox);
        fixture->tracker->issues = {makeIssue(QStringLiteral("1"))};
        orchestrator = fixture->make();
        // The tests that take the issue over count on an agent's run being under way after this
        // tick; it is what their open waits for until finishRuns() ends it.
        fixture->startAndTick(*orchestrator);
    }
    // Kept apart from the constructor so that a test can open a terminal before the workspace
    // exists and see the open refused. The directory name has to match the issue identifier the
    // sheet is given.
    void makeWorkspace() const { QDir().mkpath(root.filePath(QStringLiteral("CRV-1"))); }
    QStringList logged(const QString &fragment) const { return fixture->host.messages(fragment); }
    // Ends the runs the fake worker has recorded up to now, then lets the orchestrator react. A
    // run started afterwards is not covered, so call this after the open that should be waiting.
    void finishRuns() const
    {
        for (const auto &run : *fixture->worker.runs)
            run.release.markFinished();
        fixture->settle();
    }
};

// The range runs from row 0 to the last row at full width, so a test can look for a text without
// knowing which row the shell put it on.
QString shownText(const TerminalView &view)
{
    const TerminalScreen &screen = view.screen();
    return screen.text(0, 0, screen.totalRows() - 1, screen.columns());
}

// True only if the child exists and neither it nor its parent is hidden. A name that matches
// nothing counts as not visible, so a negated check also passes for a widget that was never built.
bool visibleChild(const QWidget &parent, const char *name)
{
    const auto *child = parent.findChild<QWidget *>(QLatin1String(name));
    return child && child->isVisibleTo(&parent) && child->parentWidget()->isVisibleTo(&parent);
}

// A remote shell over the real exec channel (the client end the Cloudflare and server terminals
// use) to the fake bridge, which answers with the scripted frames and then keeps the socket open.
struct BridgeShell
{
    FakeBridge fake;
    // The script reads this list when an exec arrives, not when the struct is built, so a test
    // fills it in before it opens the terminal.
    QList<FakeBridge::Frame> frames;
    // One (columns, rows) pair for each time the opener was called, in call order.
    QList<QPair<int, int>> opened;

    BridgeShell()
    {
        // The lambda keeps a pointer to this object, as the one in opener() does, so the struct
        // must stay where it is and live as long as the bridge and the terminals opened through
        // it.
        fake.execScript = [this](const QString &, const QJsonObject &) -> std::optional<QList<FakeBridge::Frame>> { return frames; };
    }
    RemoteTerminalOpener opener()
    {
        return [this](int columns, int rows, std::function<void(const QByteArray &)> onBytes)
                   -> Result<std::shared_ptr<RemoteTerminalProcess>, QString> {
            // Recorded before the connection is tried, so the requested size is known even if the
            // exec itself goes wrong.
            opened << qMakePair(columns, rows);
            const CloudflareBridge bridge = CloudflareBridge::fromSettings(fake.baseURL().toString(), fake.token).value();
            auto process = bridge.exec(QStringLiteral("s1"), {QStringLiteral("bash"), QStringLiteral("-l")}, QStringLiteral("/workspace"),
                                       {}, std::make_pair(columns, rows), std::move(onBytes));
            return std::shared_ptr<RemoteTerminalProcess>(std::make_shared<CloudflareTerminalProcess>(std::move(process)));
        };
    }
    // Everything the shell was sent after its start frame, binary and text frames alike.
    QByteArray received() const
    {
        QByteArray all;
        // value(0) gives an empty entry while no exec has arrived, so this can be polled from the
        // start. Joining the frames matters because keys may travel one by one: "l", "s" and "\r"
        // in three frames are still found as "ls\r".
        for (const QByteArray &frame : fake.execs.value(0).received)
            all += frame;
        return all;
    }
};

} // namespace

class TerminalSheetTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once for each
    // row that one adds.
    void hostNotice_data();
    void hostNotice();
    void sessionEndedTexts_data();
    void sessionEndedTexts();
    void cardsAndPill();
    void opensAShellAndReportsItsEnd();
    void failedOpensShowTheLatestErrorUntilASuccess();
    void cancellingBeforeAPlanClosesNothing();
    void closingATakeOverSavesAndReleases();
    void planArrivingAfterDismissIsClosedAtOnce();
    void aLatePlanKeepsTheHoldOfASecondTakeOver();
    void remoteShellThroughItsChannel_data();
    void remoteShellThroughItsChannel();
    void remoteOpenFailureIsShownInTheTerminal();
    void mainWindowFactoryBuildsTheSheetForTheTarget();
};

// The rows spell out one rule: the notice needs a loaded configuration whose agents end up on the
// host. That is so when the host provider is named, whatever the docker setting, or when no
// provider is named and docker is off. Naming another provider hides the notice even with docker
// off.
void TerminalSheetTest::hostNotice_data()
{
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<int>("provider"); // -1: none
    QTest::addColumn<bool>("dockerEnabled");
    QTest::addColumn<bool>("shown");
    QTest::newRow("not loaded") << false << -1 << false << false;
    QTest::newRow("no provider, no docker") << true << -1 << false << true;
    QTest::newRow("no provider, docker") << true << -1 << true << false;
    QTest::newRow("docker provider, docker off") << true << int(SandboxProvider::docker) << false << false;
    QTest::newRow("cloudflare provider") << true << int(SandboxProvider::cloudflare) << false << false;
    QTest::newRow("host provider with docker") << true << int(SandboxProvider::host) << true << true;
}

void TerminalSheetTest::hostNotice()
{
    QFETCH(bool, loaded);
    QFETCH(int, provider);
    QFETCH(bool, dockerEnabled);
    QFETCH(bool, shown);
    ServiceConfig config;
    // A negative number leaves the provider unset, which is a different case from naming the host:
    // only then does the docker setting decide.
    if (provider >= 0)
        config.sandbox.provider = SandboxProvider(provider);
    config.docker.enabled = dockerEnabled;
    // A null configuration stands for a workflow that isn't loaded, and the function has to accept
    // it.
    QCOMPARE(showsHostNotice(loaded ? &config : nullptr), shown);
}

// A missing status and a status of 0 must read differently: the first gives no exit part at all,
// the second "(exit 0)". Negative numbers are printed as they are. Only a take-over adds what
// closing the sheet will do.
void TerminalSheetTest::sessionEndedTexts_data()
{
    QTest::addColumn<std::optional<int>>("status");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("text");
    QTest::newRow("no status, inspect") << std::optional<int>() << int(TerminalMode::inspect) << QStringLiteral("Session ended.");
    QTest::newRow("zero, take over") << std::optional<int>(0) << int(TerminalMode::takeOver)
                                     << QStringLiteral("Session ended (exit 0). Close to save the branch and let the agent resume.");
    QTest::newRow("negative") << std::optional<int>(-1) << int(TerminalMode::inspect) << QStringLiteral("Session ended (exit -1).");
}

void TerminalSheetTest::sessionEndedTexts()
{
    QFETCH(std::optional<int>, status);
    QFETCH(int, mode);
    QFETCH(QString, text);
    QCOMPARE(sessionEndedText(status, TerminalMode(mode)), text);
}

void TerminalSheetTest::cardsAndPill()
{
    QCOMPARE(terminalModeCard(TerminalMode::takeOver).title, QStringLiteral("Take over"));
    QCOMPARE(terminalModeCard(TerminalMode::inspect).symbol, QStringLiteral("eye"));
    // On a host project the inspect card promises no sandbox it does not have.
    QVERIFY(terminalModeCard(TerminalMode::inspect).description.contains(QStringLiteral("Read-only, no network")));
    // The second argument selects the host wording. Both promises are checked separately, so
    // dropping just one of them from the host text still fails.
    QVERIFY(!terminalModeCard(TerminalMode::inspect, true).description.contains(QStringLiteral("Read-only")));
    QVERIFY(!terminalModeCard(TerminalMode::inspect, true).description.contains(QStringLiteral("no network")));
    QCOMPARE(terminalModePill(TerminalMode::takeOver).color, Theme::brandAmber());
    QCOMPARE(terminalModePill(TerminalMode::inspect).color, Theme::brandSky());
    QVERIFY(!terminalModePill(TerminalMode::inspect).filled);
    QCOMPARE(terminalSheetTitle(QStringLiteral("CRV-1")), QStringLiteral("Terminal \u00B7 CRV-1"));
}

// Follows one sheet through its states in order: choosing, open with a plan, shell ended, closed.
// The same button reads "Cancel" before there is a plan and "Close" after, and each later check
// relies on the state the earlier steps left.
void TerminalSheetTest::opensAShellAndReportsItsEnd()
{
    SheetProject project;
    project.makeWorkspace();
    // Declared after the project, so the sheet is destroyed first and its plain pointer to the
    // orchestrator stays valid throughout.
    TerminalSheet sheet(project.orchestrator.get(), QStringLiteral("CRV-1"));
    sheet.show();
    QVERIFY(visibleChild(sheet, "hostNotice"));
    QCOMPARE(sheet.findChild<QLabel *>(QStringLiteral("hostNotice"))->text(),
             QStringLiteral("This project runs agents on this computer, so the shell does too."));
    QVERIFY(!visibleChild(sheet, "error"));
    QCOMPARE(sheet.findChild<QPushButton *>(QStringLiteral("inspectCard"))->findChild<QLabel *>(QStringLiteral("description"))->text(),
             terminalModeCard(TerminalMode::inspect, true).description);
    QCOMPARE(sheet.findChild<QPushButton *>(QStringLiteral("cancel"))->text(), QStringLiteral("Cancel"));
    // No card was clicked, so Return opens the preselected mode, which the check further down
    // shows to be inspect.
    QTest::keyClick(&sheet, Qt::Key_Return);
    // The plan comes back through the event loop, not from the key press itself, so the test has
    // to wait for it before looking at the opened state.
    QVERIFY(waitUntil([&] { return sheet.plan().has_value(); }));
    QVERIFY(!sheet.opening());
    QCOMPARE(sheet.findChild<QPushButton *>(QStringLiteral("cancel"))->text(), QStringLiteral("Close"));
    QCOMPARE(sheet.findChild<QLabel *>(QStringLiteral("location"))->text(),
             QStringLiteral("This machine \u00B7 no sandbox (the project runs agents on the host)"));
    QVERIFY(!visibleChild(sheet, "open"));
    // A plan's mode is fixed: the cards no longer change it.
    sheet.setMode(TerminalMode::takeOver);
    QCOMPARE(sheet.mode(), TerminalMode::inspect);

    TerminalView *view = sheet.host()->view();
    // Any non-blank text will do as a sign that the shell is up; typing starts only then.
    QVERIFY(waitUntil([&] { return !shownText(*view).trimmed().isEmpty(); }));
    QTest::keyClicks(view, QStringLiteral("pwd; exit 4"));
    QTest::keyClick(view, Qt::Key_Return);
    // ended() is an optional inside an optional: the outer one says that the session is over, the
    // inner one holds the exit status, which may be missing. Here the outer is set and the inner
    // is 4.
    QVERIFY(waitUntil([&] { return sheet.ended().has_value(); }));
    QCOMPARE(*sheet.ended(), std::optional<int>(4));
    // The typed line holds no path, so finding it on the screen shows that the shell was started
    // in the issue's workspace.
    QVERIFY(shownText(*view).contains(project.root.filePath(QStringLiteral("CRV-1"))));
    QCOMPARE(sheet.findChild<QLabel *>(QStringLiteral("ended"))->text(), QStringLiteral("Session ended (exit 4)."));

    // The shell's end alone does not give the plan back in this test's flow; the close is looked
    // for after the button is clicked, and it has to carry the mode the plan was opened with.
    sheet.findChild<QPushButton *>(QStringLiteral("cancel"))->click();
    QVERIFY(waitUntil([&] { return !project.logged(QStringLiteral("action=terminal_close")).isEmpty(); }));
    QVERIFY(project.logged(QStringLiteral("action=terminal_close"))[0].contains(QStringLiteral("mode=inspect")));
}

// Three opens on one sheet, each with a different outcome: no workspace, no configuration, then
// success. Each error has to replace the one before, and the success has to clear it.
void TerminalSheetTest::failedOpensShowTheLatestErrorUntilASuccess()
{
    SheetProject project;
    TerminalSheet sheet(project.orchestrator.get(), QStringLiteral("CRV-1"));
    sheet.show();
    sheet.openTerminal();
    QVERIFY(waitUntil([&] { return !sheet.opening(); }));
    QCOMPARE(sheet.error(), std::optional<QString>(QStringLiteral("CRV-1 has no workspace yet; it's created on first dispatch")));
    QVERIFY(visibleChild(sheet, "error"));
    QCOMPARE(sheet.findChild<QLabel *>(QStringLiteral("error"))->text(), *sheet.error());

    // The workspace is still missing here, so the new message also shows that the configuration is
    // checked before the workspace.
    project.orchestrator->setConfig(nullptr);
    sheet.openTerminal();
    QVERIFY(waitUntil([&] { return !sheet.opening(); }));
    QCOMPARE(sheet.error(), std::optional<QString>(QStringLiteral("the workflow isn't loaded")));
    // Without a loaded configuration the sheet makes no promise about where the shell runs.
    QVERIFY(!visibleChild(sheet, "hostNotice"));

    // Both causes are removed before the third try: the configuration is read again and the
    // directory is made.
    project.orchestrator->reloadWorkflow(true, true);
    project.makeWorkspace();
    sheet.openTerminal();
    // Waits for the plan rather than for opening() to turn false, since a failed open ends that
    // state too.
    QVERIFY(waitUntil([&] { return sheet.plan().has_value(); }));
    QCOMPARE(sheet.error(), std::nullopt);
    sheet.reject();
}

void TerminalSheetTest::cancellingBeforeAPlanClosesNothing()
{
    SheetProject project;
    project.makeWorkspace();
    {
        // The inner block ends the sheet's life before the log is read, so neither Escape nor the
        // destructor may have closed anything.
        TerminalSheet sheet(project.orchestrator.get(), QStringLiteral("CRV-1"));
        sheet.show();
        QTest::keyClick(&sheet, Qt::Key_Escape);
        QVERIFY(!sheet.isVisible());
    }
    // Lets work that is already queued run first; without it an empty log could just mean that the
    // close had not been logged yet.
    project.fixture->settle();
    // The shortened fragment matches every log line whose action begins with terminal_, so an
    // unwanted open would show up as well as a close.
    QVERIFY(project.logged(QStringLiteral("action=terminal_")).isEmpty());
}

void TerminalSheetTest::closingATakeOverSavesAndReleases()
{
    SheetProject project;
    project.makeWorkspace();
    TerminalSheet sheet(project.orchestrator.get(), QStringLiteral("CRV-1"));
    sheet.show();
    sheet.findChild<QPushButton *>(QStringLiteral("takeOverCard"))->click();
    QCOMPARE(sheet.mode(), TerminalMode::takeOver);
    sheet.openTerminal();
    // A take-over's open waits for the agent's run to end, so the run is finished after the open
    // has been asked for and before the plan is awaited.
    project.finishRuns();
    QVERIFY(waitUntil([&] { return sheet.plan().has_value(); }));
    QVERIFY(project.orchestrator->heldIssues().contains(QStringLiteral("id-1")));
    QCOMPARE(sheet.findChild<PillWidget *>(QStringLiteral("modePill"))->pill().text, QStringLiteral("Take over"));
    sheet.reject();
    // The release, the close and the saved branch are awaited one by one, so the test does not
    // depend on the order in which they happen. The last wait wants exactly one save.
    QVERIFY(waitUntil([&] { return project.orchestrator->heldIssues().isEmpty(); }));
    QVERIFY(waitUntil([&] { return !project.logged(QStringLiteral("action=terminal_close")).isEmpty(); }));
    QVERIFY(waitUntil([&] { return project.logged(QStringLiteral("action=git_save")).size() == 1; }));
}

void TerminalSheetTest::planArrivingAfterDismissIsClosedAtOnce()
{
    SheetProject project;
    project.makeWorkspace();
    // On the heap so that the test can delete the sheet while its open is still waiting; the plan
    // then arrives with no sheet left to take it.
    auto *sheet = new TerminalSheet(project.orchestrator.get(), QStringLiteral("CRV-1"));
    sheet->show();
    sheet->setMode(TerminalMode::takeOver);
    sheet->openTerminal();
    // The open waits for the agent's run to end; meanwhile the sheet goes away.
    QVERIFY(project.orchestrator->heldIssues().contains(QStringLiteral("id-1")));
    QVERIFY(sheet->opening());
    QVERIFY(!sheet->findChild<QPushButton *>(QStringLiteral("open"))->isEnabled());
    QTest::keyClick(sheet, Qt::Key_Return); // a second open never starts
    sheet->reject();
    delete sheet;
    project.finishRuns();
    QVERIFY(waitUntil([&] { return !project.logged(QStringLiteral("action=terminal_close")).isEmpty(); }));
    // No further wait: once the close has been logged, the hold must already be gone.
    QVERIFY(project.orchestrator->heldIssues().isEmpty());
    QCOMPARE(project.logged(QStringLiteral("outcome=released issue_id=id-1")).size(), 1);
}

void TerminalSheetTest::aLatePlanKeepsTheHoldOfASecondTakeOver()
{
    SheetProject project;
    project.makeWorkspace();
    auto *first = new TerminalSheet(project.orchestrator.get(), QStringLiteral("CRV-1"));
    first->show();
    first->setMode(TerminalMode::takeOver);
    first->openTerminal();
    QVERIFY(first->opening());
    first->reject();
    delete first;
    // A second sheet takes the same issue over while the first one's open still waits.
    TerminalSheet second(project.orchestrator.get(), QStringLiteral("CRV-1"));
    second.show();
    second.setMode(TerminalMode::takeOver);
    second.openTerminal();
    // Both opens have been waiting for this same run, so ending it lets the dismissed sheet's plan
    // and the second sheet's plan come through.
    project.finishRuns();
    QVERIFY(waitUntil([&] { return second.plan().has_value(); }));
    // The first plan arrives late and is closed at once; the second take-over still holds.
    QVERIFY(waitUntil([&] { return project.logged(QStringLiteral("action=terminal_close")).size() == 1; }));
    // Gives a wrong release time to happen before the two checks that nothing was released.
    project.fixture->settle();
    QVERIFY(project.orchestrator->heldIssues().contains(QStringLiteral("id-1")));
    QVERIFY(project.logged(QStringLiteral("outcome=released issue_id=id-1")).isEmpty());

    second.reject();
    QVERIFY(waitUntil([&] { return project.orchestrator->heldIssues().isEmpty(); }));
    // One release in the whole test, and it belongs to the second sheet: the count was still zero
    // before its reject().
    QCOMPARE(project.logged(QStringLiteral("outcome=released issue_id=id-1")).size(), 1);
}

void TerminalSheetTest::remoteShellThroughItsChannel_data()
{
    QTest::addColumn<bool>("bridgeError");
    QTest::addColumn<QString>("statusLine");
    // The bracket is left open because the reason that follows the colon is not fixed by this
    // test, while the bridge's own error text below is matched whole.
    QTest::newRow("connection lost") << false << QStringLiteral("[connection lost: ");
    QTest::newRow("bridge error") << true << QStringLiteral("[sandbox gone]");
}

void TerminalSheetTest::remoteShellThroughItsChannel()
{
    QFETCH(bool, bridgeError);
    QFETCH(QString, statusLine);
    BridgeShell shell;
    // The escape sequences switch bold on and off. They must not reach the visible text, which is
    // why the test looks for plain "remote prompt$".
    shell.frames = {FakeBridge::Frame::output(1, "remote \x1b[1mprompt\x1b[0m$ ")};
    TerminalPlan plan;
    plan.mode = TerminalMode::takeOver;
    plan.kind = TerminalPlan::Server{shell.opener()};
    // Outer optional empty: the callback has not run. Outer set: the session ended, and the inner
    // optional is its status. The callback holds its own share, so the value stays valid however
    // long the host keeps the callback.
    auto ended = std::make_shared<std::optional<std::optional<int>>>();
    auto host = std::make_unique<TerminalHost>(plan, [ended](std::optional<int> status) { *ended = status; });
    host->resize(900, 520);
    host->show();
    // Checked without waiting, so the opener must have been called by now. Had it not been,
    // value(0) would give (0, 0) and the comparison would fail.
    QCOMPARE(shell.opened.value(0), qMakePair(120, 32));
    QVERIFY(waitUntil([&] { return shownText(*host->view()).contains(QStringLiteral("remote prompt$")); }));
    QTest::keyClicks(host->view(), QStringLiteral("ls"));
    QTest::keyClick(host->view(), Qt::Key_Return);
    QVERIFY(waitUntil([&] { return shell.received().contains("ls\r"); }));
    host->resize(700, 400);
    // Only the start of the message is built, up to the column count; the row count that follows
    // is left open. With 90 columns the text ends in "cols":90.
    const QByteArray resized = QByteArrayLiteral(R"({"type":"resize","cols":)") + QByteArray::number(host->view()->columns());
    QVERIFY(waitUntil([&] { return shell.received().contains(resized); }));

    // The channel breaks: no exit status came from the shell, and the terminal reports -1 with
    // the reason, as the real channel gives them.
    QWebSocket *socket = shell.fake.execSockets.value(0);
    QVERIFY(socket);
    sendExecFrame(socket, bridgeError ? FakeBridge::Frame::error(QStringLiteral("sandbox gone")) : FakeBridge::Frame::close());
    QVERIFY(waitUntil([&] { return ended->has_value(); }, 10000));
    QCOMPARE(**ended, std::optional<int>(-1));
    QCOMPARE(sessionEndedText(**ended, plan.mode),
             QStringLiteral("Session ended (exit -1). Close to save the branch and let the agent resume."));
    QVERIFY2(shownText(*host->view()).contains(statusLine), qPrintable(shownText(*host->view())));
}

void TerminalSheetTest::remoteOpenFailureIsShownInTheTerminal()
{
    TerminalPlan plan;
    plan.kind = TerminalPlan::Cloudflare{QStringLiteral("s"), {}, {}, QStringLiteral("/workspace"),
                                         [](int, int, std::function<void(const QByteArray &)>)
                                             -> Result<std::shared_ptr<RemoteTerminalProcess>, QString> {
                                             // The opener fails before any process exists and
                                             // never uses its byte callback, so the message on the
                                             // screen can only come from the host itself.
                                             return QStringLiteral("bridge unreachable");
                                         }};
    bool exited = false;
    TerminalHost host(plan, [&](std::optional<int>) { exited = true; });
    host.show();
    QVERIFY(shownText(*host.view()).contains(QStringLiteral("Could not open the Cloudflare terminal: bridge unreachable")));
    // A short turn of the event loop, so that an exit report queued by the failed open would be
    // delivered before the check. A terminal that never opened must not count as a session that
    // ended.
    QTest::qWait(10);
    QVERIFY(!exited);
}

void TerminalSheetTest::mainWindowFactoryBuildsTheSheetForTheTarget()
{
    ShellModelFixture app;
    const Project web = app.addProject(QStringLiteral("web"));
    NoRemoteSource remote;
    FakeDesktopServices desktop;
    MainWindow window(*app.model, remote, desktop);
    window.setSheetFactory(terminalSheetFactory(*app.model));
    // A target whose project has no orchestrator gets the window's own notice.
    app.model->setTerminalTarget(TerminalTarget{QUuid::createUuid(), QStringLiteral("CRV-1")});
    QVERIFY(window.openSheet());
    QVERIFY(!qobject_cast<TerminalSheet *>(window.openSheet()));
    app.model->setTerminalTarget(std::nullopt);

    app.model->setTerminalTarget(TerminalTarget{web.id, QStringLiteral("CRV-9")});
    auto *sheet = qobject_cast<TerminalSheet *>(window.openSheet());
    QVERIFY(sheet);
    QCOMPARE(sheet->findChild<QLabel *>(QStringLiteral("title"))->text(), QStringLiteral("Terminal \u00B7 CRV-9"));
    // A deep link may have put it there: the sheet starts nothing by itself.
    QVERIFY(!sheet->opening());
    QVERIFY(!sheet->plan());
    // Dismissing it clears the target.
    sheet->reject();
    QCOMPARE(app.model->terminalTarget(), std::nullopt);
}

// The test class with Q_OBJECT is defined in this source file, so the moc output has to be
// included after it; without that its slots and meta-object would not link.
PLINDOR_GUI_TEST_MAIN(TerminalSheetTest)
#include "tst_terminalsheet.moc"

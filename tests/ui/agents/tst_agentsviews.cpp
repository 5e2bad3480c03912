/*
 * Drives the agents page, the session and past-run panes, blocked-host rows, screenshots and the
 * runs table as a user would, then reads back what they show. Each test builds its own
 * AgentsFixture, so the one thing shared between tests is the static workspace probe, which its
 * test clears again. Updates reach a live widget through the event loop, so a test that changes
 * the model lets the loop run, through settle(), a signal spy or a QTRY check, before it reads the
 * result. The fixture's desktop records calls, which shows what would have been opened outside the
 * program.
 */
#include "AgentsFixture.h"
#include "support/EventLoopStall.h"
#include "support/FifoWatchdog.h"
#include "support/TestImages.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"
#include "ui/agents/AgentsView.h"
#include "ui/agents/PastRunView.h"
#include "ui/agents/RunExtras.h"
#include "ui/agents/RunsView.h"
#include "ui/agents/SessionView.h"
#include "ui/agents/TranscriptView.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/OpenIn.h"
#include "ui/shell/Sheet.h"
#include "ui/shell/Theme.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QScopeGuard>
#include <QThread>
#include <QPushButton>
#include <QSignalSpy>
#include <QHeaderView>
#include <QTableWidget>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

#include <sys/stat.h>

using namespace corvane;
using A = SessionButton::Action;

namespace {

// The text a data tooltip shows a person.
QString tipText(const QWidget *widget)
{
    // Tooltips are set as HTML, so the text goes through a document that drops the markup and
    // decodes entities; comparing the raw tooltip would tie the tests to its styling.
    QTextDocument document;
    document.setHtml(widget->toolTip());
    return document.toPlainText();
}
// One flag per row, in list order, so a single comparison shows both which row is lit and that no
// other is.
QList<bool> selections(const QList<AgentsListRow *> &rows)
{
    QList<bool> selected;
    for (const AgentsListRow *row : rows)
        selected << row->selected();
    return selected;
}

QByteArray imageBytes(const char *format)
{
    return test::solidImage(16, 10, Qt::blue, format);
}

// qWait also carries out deferred deletes, which a plain processEvents call may leave pending, so
// widgets dropped with deleteLater are really gone afterwards. The second pass handles events that
// the first one posted.
void settle() { QTest::qWait(0); QCoreApplication::processEvents(); }

} // namespace

class AgentsViewsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // No project is added, so the page is built on a model with nothing to list. The header over
    // recent runs has to go too, as it would stand above no rows.
    void emptyPage()
    {
        AgentsFixture f;
        AgentsView page(f.context());
        QCOMPARE(page.title(), QStringLiteral("Live Agents"));
        QVERIFY(page.showsNothingRunning());
        QVERIFY(!page.showsRecentHeader());
        QVERIFY(page.showsEmptyState());
    }

    // Running rows earliest first per project in project order; a tap focuses, a recent run's
    // tap clears the focus; the pane follows and the highlighted row is what it shows.
    void listsAndSelection()
    {
        AgentsFixture f;
        f.addProject("alpha");
        f.addProject("beta");
        // B-1 gets the earlier start, 10 against 2, so sorting by start alone would put it first.
        // Only project order brings A-2 to the top.
        f.setRunning(f.orchestrator(1), {"B-1"}, 10);
        f.setRunning(f.orchestrator(0), {"A-2"}, 2);
        f.orchestrator(0)->running().value("id-A-2")->setLastMessage(QStringLiteral("Reading files"));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        f.orchestrator(1)->setHistory({AgentsFixture::run("B-0", 1, now)});
        f.orchestrator(0)->setHistory({AgentsFixture::run("A-0", 5, now)});
        AgentsView page(f.context());
        settle();
        QCOMPARE(page.runningRows().size(), 2);
        QCOMPARE(page.sessionView()->entry().issue().identifier, QStringLiteral("A-2")); // local order, then start
        QCOMPARE(selections(page.runningRows()), (QList<bool>{true, false}));
        QCOMPARE(page.recentRows().size(), 2);
        QCOMPARE(selections(page.recentRows()), (QList<bool>{false, false}));

        QTest::mouseClick(page.runningRows().at(1), Qt::LeftButton);
        settle();
        QCOMPARE(f.model->focusedSession(), std::optional<QString>("id-B-1"));
        QCOMPARE(page.sessionView()->entry().issue().identifier, QStringLiteral("B-1"));
        QCOMPARE(selections(page.runningRows()), (QList<bool>{false, true}));

        // Recent runs are merged across projects, newest first: B-0 ended 1 before now and A-0
        // ended 5 before, so index 1 is A-0 even though alpha is the first project.
        QTest::mouseClick(page.recentRows().at(1), Qt::LeftButton);
        settle();
        QCOMPARE(f.model->focusedSession(), std::nullopt);
        QVERIFY(!page.sessionView());
        QCOMPARE(page.pastRunView()->run().identifier, QStringLiteral("A-0"));
        QCOMPARE(selections(page.recentRows()), (QList<bool>{false, true}));

        // The focused session ends while another runs: first one shown, nothing lit.
        QTest::mouseClick(page.runningRows().at(1), Qt::LeftButton);
        settle();
        // No orchestrator runs this id, so it acts like a session that has just ended. While no
        // focus was set, the first row was both shown and lit; with a focus that matches no row,
        // the first session is still shown but no row may claim to be the focused one.
        f.model->setFocusedSession(QStringLiteral("id-gone"));
        settle();
        QCOMPARE(page.sessionView()->entry().issue().identifier, QStringLiteral("A-2"));
        QCOMPARE(selections(page.runningRows()), (QList<bool>{false, false}));
    }

    // An agent's message updates its row in place: every row (and its pulsing dot) stays, and
    // the list's layout is not made again.
    void rowsStayAcrossAgentMessages()
    {
        AgentsFixture f;
        f.addProject("alpha");
        f.setRunning(f.orchestrator(0), {"A-1", "A-2"});
        f.orchestrator(0)->setHistory({AgentsFixture::run("A-0", 5, QDateTime::currentDateTimeUtc())});
        AgentsView page(f.context());
        page.resize(1100, 700);
        page.show();
        settle();
        // A QPointer turns null when its widget is destroyed, so these tell a row that was kept
        // from a new one with the same text.
        const QList<QPointer<AgentsListRow>> rows{page.runningRows().at(0), page.runningRows().at(1),
                                                 page.recentRows().at(0)};
        QPointer<StatusDotWidget> dot = rows[0]->findChild<StatusDotWidget *>();
        const auto entry = f.orchestrator(0)->running().value("id-A-1");
        // The loop runs after each message, so 50 separate updates reach the row instead of being
        // merged into one. The last is number 49, which is the text expected below.
        for (int i = 0; i < 50; ++i) {
            entry->setLastMessage(QStringLiteral("Step %1").arg(i));
            settle();
        }
        for (const QPointer<AgentsListRow> &row : rows)
            QVERIFY(row);
        QCOMPARE(rows[2]->findChild<StatusDotWidget *>()->dotSize(), 7.0);
        // Table headers are scroll areas by inheritance but show no scroll bars of their own, so
        // they are exempt; any other scroll area must carry the shell's bars. The class name in
        // the message tells which one does not.
        for (QAbstractScrollArea *area : page.findChildren<QAbstractScrollArea *>())
            QVERIFY2(area->property("shellScrollBars").toBool() || qobject_cast<QHeaderView *>(area),
                     area->metaObject()->className());
        QVERIFY(dot);
        // The pointers above prove that the old rows live; the count proves that no second set was
        // made beside them.
        QCOMPARE(page.findChildren<AgentsListRow *>().size(), 3);
        QCOMPARE(rows[0]->findChild<ElidedLabel *>("message")->fullText(), QStringLiteral("Step 49"));

        // A run that ends leaves; its neighbour's row stays.
        const auto second = f.orchestrator(0)->running().value("id-A-2");
        // The same entry object is handed back for A-2, so the only change is that A-1 is missing.
        // Row 0 must then be deleted and row 1 reused, not made again.
        f.orchestrator(0)->setRunning({{"id-A-2", second}});
        settle();
        QVERIFY(!rows[0]);
        QVERIFY(rows[1]);
        QCOMPARE(page.runningRows(), QList<AgentsListRow *>{rows[1].data()});
    }

    // The limit of twelve applies to the merged list, not to each project. The busy runs ended 0
    // to 14 before now and the quiet ones 100 to 102, so the twelve newest are B-0 to B-11 and the
    // quiet project gets no place.
    void recentKeepsTwelveOfTheBusiestProject()
    {
        AgentsFixture f;
        f.addProject("busy");
        f.addProject("quiet");
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QList<RunRecord> busy, quiet;
        for (int i = 0; i < 15; ++i)
            busy << AgentsFixture::run(QString("B-%1").arg(i), i, now);
        for (int i = 0; i < 3; ++i)
            quiet << AgentsFixture::run(QString("Q-%1").arg(i), 100 + i, now);
        f.orchestrator(0)->setHistory(busy);
        f.orchestrator(1)->setHistory(quiet);
        const QList<RecentPair> recent = recentPairs(f.context().allOrchestrators());
        QCOMPARE(recent.size(), 12);
        QCOMPARE(recent.first().run.identifier, QStringLiteral("B-0"));
        QCOMPARE(recent.last().run.identifier, QStringLiteral("B-11"));
        // Equal end times keep orchestrator order.
        quiet[0].endedAt = busy[0].endedAt;
        // Q-0 now ends at the same moment as B-0, so it lands at index 1: behind B-0 because its
        // orchestrator comes second, and ahead of B-1, which ended earlier.
        f.orchestrator(1)->setHistory(quiet);
        QCOMPARE(recentPairs(f.context().allOrchestrators()).at(1).run.identifier, QStringLiteral("Q-0"));
    }

    // A scoped page lists its own project, has no title, and a focus on another project's
    // session highlights nothing there.
    void scopedPage()
    {
        AgentsFixture f;
        f.addProject("alpha");
        f.addProject("beta");
        f.setRunning(f.orchestrator(0), {"A-1"});
        f.setRunning(f.orchestrator(1), {"B-1"});
        f.model->setFocusedSession(QStringLiteral("id-A-1"));
        AgentsView page(f.context(), f.orchestrator(1));
        QCOMPARE(page.title(), QString());
        QCOMPARE(page.runningRows().size(), 1);
        // The focused A-1 is not in this page's list, so the pane falls back to the page's own
        // first session instead of following the focus into another project.
        QCOMPARE(page.sessionView()->entry().issue().identifier, QStringLiteral("B-1"));
        QCOMPARE(selections(page.runningRows()), QList<bool>{false});
    }

    // A new attempt of the same issue gets a fresh session view with its switches reset.
    void newAttemptResetsTheSwitches()
    {
        AgentsFixture f;
        f.addProject("alpha");
        f.setRunning(f.orchestrator(0), {"A-1"});
        AgentsView page(f.context());
        // The switch starts out on, so one click turns it off and leaves a state that differs from
        // the default.
        page.sessionView()->toggle("arrow.down.to.line")->click();
        QVERIFY(!page.sessionView()->toggle("arrow.down.to.line")->isChecked());
        // The new attempt has the same id, id-A-1, so the page cannot decide by id alone whether
        // to keep its session view.
        f.setRunning(f.orchestrator(0), {"A-1"});
        settle();
        QVERIFY(page.sessionView()->toggle("arrow.down.to.line")->isChecked());
    }

    void sessionStatsAndActions()
    {
        AgentsFixture f;
        f.addProject("alpha");
        f.setRunning(f.orchestrator(0), {"A-1"});
        auto entry = f.orchestrator(0)->running().value("id-A-1");
        QDir(f.temp.path()).mkpath("ws");
        // The probe asks whether the folder has contents, so an empty file is enough. The
        // temporary QFile closes as soon as the statement ends.
        QFile(f.temp.path() + "/ws/main.c").open(QIODevice::WriteOnly);
        entry->setWorkspacePath(f.temp.path() + "/ws");
        // These values cover both short forms: 1500 reads 1.5k with one decimal, and 1000000 reads
        // 1.00M with two.
        entry->setTokens({1500, 1000000, 0});
        entry->setPreviewURL(QUrl("file:///etc/passwd"));
        // The workspace is looked at off the GUI thread; its buttons come when the answer does.
        QThread *looked = nullptr;
        // The worker thread writes looked and the test reads it only after the reveal button has
        // appeared. That button waits for the probe's answer, so the write comes first.
        SessionView::workspaceProbe = [&looked](const QString &path) {
            looked = QThread::currentThread();
            return directoryHasContents(path);
        };
        // The probe is static and holds a reference to a local variable, so it must not outlive
        // this test, even when a check fails and returns early. The view is declared later and is
        // therefore destroyed before the probe is cleared.
        const auto restore = qScopeGuard([] { SessionView::workspaceProbe = nullptr; });
        SessionView view(entry, f.orchestrator(0), f.context());
        QTRY_VERIFY(view.action(A::reveal));
        QVERIFY(looked && looked != QThread::currentThread());
        QCOMPARE(view.stat("Turn"), QStringLiteral("1 / 20"));
        QCOMPARE(view.stat("Input"), QStringLiteral("1.5k"));
        QCOMPARE(view.stat("Output"), QStringLiteral("1.00M"));
        QCOMPARE(view.stat("Cost"), QStringLiteral("$0.00"));
        // No thread id has been set yet, so there is no session to name.
        QVERIFY(!view.showsSession());
        // Each button's object name holds its action as a number, which turns the row of buttons
        // back into actions. The comparison covers their order as well as which ones are offered.
        QList<A> shown;
        for (QToolButton *button : view.actionButtons())
            shown << A(button->objectName().toInt());
        QCOMPARE(shown, (QList<A>{A::preview, A::reveal, A::terminal, A::editor, A::rawLog, A::stop}));
        QCOMPARE(tipText(view.action(A::terminal)),
                 QStringLiteral("Shell in the task's Docker sandbox: inspect, or take over from the agent"));

        view.action(A::preview)->click(); // not a web link: beeps, opens nothing
        QVERIFY(f.desktop.calls.isEmpty());
        view.action(A::terminal)->click();
        QCOMPARE(f.model->terminalTarget()->identifier, QStringLiteral("A-1"));
        view.action(A::rawLog)->click();
        QVERIFY(f.desktop.calls.value(0).endsWith("/latest.log"));

        // The agent's thread shows its session; a Cloudflare run has no local folder buttons.
        entry->setThreadId(QStringLiteral("th"));
        // The session text joins the thread id and the turn count, so th and 3 give th-turn-3.
        entry->setTurnCount(3);
        entry->setProvider(SandboxProvider::cloudflare);
        settle();
        QCOMPARE(view.stat("Session"), QStringLiteral("th-turn-3"));
        // The workspace path is still set and its folder still has a file, so it is the provider
        // alone that removes these two buttons. The terminal button stays, with a tooltip that
        // says where the files are.
        QVERIFY(!view.action(A::reveal));
        QVERIFY(!view.action(A::editor));
        QVERIFY(tipText(view.action(A::terminal)).startsWith("The files are in the Cloudflare sandbox"));
    }

    void serverSessionTerminalFollowsTheRole()
    {
        AgentsFixture f;
        f.addProject("mirror");
        auto link = std::make_shared<FakeProjectLink>();
        f.orchestrator(0)->remote = link;
        f.setRunning(f.orchestrator(0), {"S-1"});
        auto entry = f.orchestrator(0)->running().value("id-S-1");
        {
            // The scope ends this view before the role changes, so the second check is about a
            // view built without the right to operate, not about a live view reacting to the
            // change.
            SessionView view(entry, f.orchestrator(0), f.context());
            QVERIFY(view.action(A::terminal));
            QCOMPARE(tipText(view.action(A::terminal)),
                     QStringLiteral("Shell in the task's sandbox on the server: inspect, or take over from the agent"));
        }
        link->operate = false;
        SessionView view(entry, f.orchestrator(0), f.context());
        QVERIFY(!view.action(A::terminal));
        f.orchestrator(0)->remote.reset();
    }

    void pastRunOfALocalProject()
    {
        AgentsFixture f;
        f.addProject("alpha");
        RunRecord run = AgentsFixture::run("A-1", 1, QDateTime::currentDateTimeUtc());
        // 3725 seconds are 1 hour, 2 minutes and 5 seconds; from an hour up the seconds are
        // dropped and the minutes padded, which gives 1h 02m.
        run.startedAt = run.endedAt.addSecs(-3725);
        run.tokens.total = 2500000;
        // Less than a cent but not free: rounding to two decimals would read $0.00, so the view
        // shows <$0.01 instead.
        run.costUSD = 0.004;
        run.outcome = RunRecord::Outcome::timedOut;
        run.error = QStringLiteral("agent stalled");
        run.delivery = QStringLiteral("pushed branch a-1");
        run.pullRequestURL = QStringLiteral("file:///etc/passwd");
        run.workspacePath = QUrl::fromLocalFile(f.temp.path());
        // The workspace folder does exist on this machine, so the missing folder button below
        // comes from the sandbox kind and not from a missing path.
        run.sandbox = QStringLiteral("cloudflare");
        // Both lists are set but empty. The view must leave their sections out altogether, not
        // show a heading for zero hosts or zero screenshots.
        run.blockedHosts = QStringList{};
        run.artifacts = QStringList{};
        PastRunView view(run, f.orchestrator(0), f.context());
        view.show();
        settle();
        QCOMPARE(view.stat("Duration"), QStringLiteral("1h 02m"));
        QCOMPARE(view.stat("Tokens"), QStringLiteral("2.50M"));
        QCOMPARE(view.stat("Cost"), QStringLiteral("<$0.01"));
        QCOMPARE(view.lines(), (QStringList{"agent stalled", "pushed branch a-1"}));
        QVERIFY(!view.folderButton());
        QVERIFY(!view.blockedHosts());
        QVERIFY(!view.screenshots());
        QCOMPARE(f.files->transcriptRequests, 0); // a local run never asks a server
        // A pull request link that is not a web link is shown but never handed on.
        QVERIFY(view.pullRequestButton());
        view.pullRequestButton()->click();
        QVERIFY(f.desktop.calls.isEmpty());
    }

    void pastRunFetchesAServerTranscript()
    {
        AgentsFixture f;
        f.addProject("mirror");
        f.orchestrator(0)->remote = std::make_shared<FakeProjectLink>();
        const RunRecord run = AgentsFixture::run("S-1", 1, QDateTime::currentDateTimeUtc());
        TranscriptItem said{QUuid::createUuid(), QDateTime::currentDateTimeUtc(), TranscriptItem::Kind::assistant, "a", "b"};
        // Only one answer is queued, and the first show uses it up.
        f.files->transcripts.append(QList<TranscriptItem>{said});
        PastRunView view(run, f.orchestrator(0), f.context());
        QSignalSpy fetched(&view, &PastRunView::transcriptFetched);
        view.show();
        QVERIFY(fetched.count() || fetched.wait(corvane::test::generousWaitMs));
        QCOMPARE(view.transcript()->visible().size(), 1);
        QCOMPARE(view.transcriptError(), std::nullopt);

        // Shown again with the connection gone: fetched anew, and the error line says why.
        view.hide();
        f.connected = false;
        view.show();
        settle();
        QCOMPARE(view.transcriptError(),
                 QStringLiteral("The transcript couldn't be loaded from the server: Not connected to the server."));
        // The items fetched earlier are taken away when the new fetch fails, so the error line
        // does not stand above an old transcript.
        QCOMPARE(view.transcript()->visible().size(), 0);
        f.orchestrator(0)->remote.reset();
    }

    // Allow goes through the orchestrator: the host lands in WORKFLOW.md and the chip turns into
    // a checkmark; a server project's Allow fails with the hint and changes nothing.
    void blockedHostsAllow()
    {
        AgentsFixture f;
        const Project project = f.addProject("alpha");
        // The title counts both entries, but the second has a path in it and is no plain host
        // name, so it is listed without an Allow button.
        BlockedHostsRow row({"API.Example.com", "example.com/path"}, f.orchestrator(0));
        QCOMPARE(row.title(), QStringLiteral("The sandbox blocked 2 hosts"));
        QVERIFY(!row.allowButton("example.com/path"));
        QVERIFY(row.allowButton("API.Example.com"));
        QCOMPARE(tipText(row.allowButton("API.Example.com")),
                 QStringLiteral("Add API.Example.com to sandbox.network.allow in WORKFLOW.md"));
        QTest::mouseClick(row.allowButton("API.Example.com"), Qt::LeftButton);
        QTRY_VERIFY(row.showsCheckmark("API.Example.com"));
        QFile workflow(project.workflowPath);
        QVERIFY(workflow.open(QIODevice::ReadOnly));
        // The host was given as API.Example.com; it is written to the file in lower case, while
        // the row and its tooltip keep the spelling it came with.
        QVERIFY(workflow.readAll().contains("api.example.com"));
        QCOMPARE(row.errorText(), QString());

        f.orchestrator(0)->remote = std::make_shared<FakeProjectLink>();
        BlockedHostsRow server({"other.test"}, f.orchestrator(0));
        QTest::mouseClick(server.allowButton("other.test"), Qt::LeftButton);
        QTRY_VERIFY(server.errorText().contains(
            "for a server's project, add the host in its Workflow tab (saved on the server)"));
        // The button stays after a failure, with no checkmark in its place, because nothing was
        // added.
        QVERIFY(server.allowButton("other.test"));
        f.orchestrator(0)->remote.reset();
    }

    // WORKFLOW.md as a FIFO no one writes to: Allow neither waits on it nor replaces it, the
    // window keeps running, and the row says why the host could not be added.
    void blockedHostsAllowLeavesAFifoAlone()
    {
        AgentsFixture f;
        const Project project = f.addProject("alpha");
        BlockedHostsRow row({"api.example.com"}, f.orchestrator(0));
        row.show();
        QVERIFY(row.allowButton("api.example.com"));
        // mkfifo fails when the path already exists, so the regular file has to go first. The row
        // was built and its button checked while that file was still there, so only the click
        // meets the FIFO.
        QVERIFY(QFile::remove(project.workflowPath));
        QCOMPARE(mkfifo(QFile::encodeName(project.workflowPath).constData(), 0600), 0);
        // Should the Allow wait on the FIFO after all, the test fails instead of hanging.
        test::FifoWatchdog watchdog(project.workflowPath, std::chrono::seconds(3));

        // Started just before the click, so the time spent on setting up is not counted as a
        // stall.
        test::EventLoopStall stall;
        QTest::mouseClick(row.allowButton("api.example.com"), Qt::LeftButton);
        QTRY_VERIFY(!row.errorText().isEmpty());
        QCOMPARE(row.errorText(), QStringLiteral("cannot read WORKFLOW.md: it is not a regular file"));
        QVERIFY2(stall.longestMs() < 2000, qPrintable(QString::number(stall.longestMs()))); // a blocked open waits the watchdog's 3 s
        QVERIFY(!row.showsCheckmark("api.example.com"));
        struct stat info;
        // lstat looks at the path itself and does not follow a link. A save that writes a new file
        // and renames it over the old one would leave a regular file here.
        QVERIFY(::lstat(QFile::encodeName(project.workflowPath).constData(), &info) == 0 && S_ISFIFO(info.st_mode));
        QVERIFY(row.allowButton("api.example.com")); // still offered: nothing was added
    }

    // A server screenshot that failed once and then loaded carries no failure help; GIF is refused.
    void remoteScreenshots()
    {
        AgentsFixture f;
        f.addProject("mirror");
        f.orchestrator(0)->remote = std::make_shared<FakeProjectLink>();
        const QUuid run = QUuid::createUuid();
        // Each load takes the next answer: a string is an error message, a byte array is the
        // picture. The first show therefore fails and the second succeeds.
        f.files->artifacts = {QString("offline"), imageBytes("webp")};
        RemoteScreenshot shot("home.png", run, 2, f.orchestrator(0), f.context());
        QSignalSpy done(&shot, &RemoteScreenshot::loadFinished);
        shot.show();
        QVERIFY(done.count() || done.wait(corvane::test::generousWaitMs));
        QVERIFY(shot.failed());
        QVERIFY(!shot.isEnabled());
        QCOMPARE(tipText(&shot), QStringLiteral("home.png couldn't be loaded from the server"));
        // Hiding and showing again is what starts another try after a failure.
        shot.hide();
        shot.show();
        // The spy keeps the signal of the failed load, so a finished second load makes the count
        // 2; testing for any count at all would pass too early.
        QVERIFY(done.count() == 2 || done.wait(corvane::test::generousWaitMs));
        QVERIFY(shot.loaded() && shot.hasImage());
        QCOMPARE(tipText(&shot), QStringLiteral("home.png"));
        QSignalSpy copied(&shot, &ScreenshotThumb::copyFinished);
        shot.click();
        QVERIFY(copied.wait(corvane::test::generousWaitMs));
        // The copy goes into a folder named after the run and is called after the artifact's
        // index, here 2. It is a PNG although the server sent WebP, and the name home.png plays no
        // part in it.
        const QString copy = f.temp.path() + "/Plindor screenshots/" + run.toString(QUuid::WithoutBraces) + "/2.png";
        QCOMPARE(f.desktop.calls, QStringList{"open " + QUrl::fromLocalFile(copy).toString()});
        QVERIFY(!QImage(copy, "PNG").isNull());

        // This time bytes do arrive, so the failure comes from the picture's format and not from
        // the connection.
        f.files->artifacts = {QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7")};
        RemoteScreenshot gif("a.gif", run, 0, f.orchestrator(0), f.context());
        QSignalSpy gifDone(&gif, &RemoteScreenshot::loadFinished);
        gif.show();
        QVERIFY(gifDone.count() || gifDone.wait(corvane::test::generousWaitMs));
        QVERIFY(gif.failed() && !gif.hasImage() && !gif.isEnabled());
        f.orchestrator(0)->remote.reset();
    }

    // A local screenshot is shown and opened only as our PNG copy; a file that is not an image
    // shows the placeholder and opens nothing.
    void localScreenshots()
    {
        AgentsFixture f;
        f.addProject("alpha");
        QFile jpeg(f.temp.path() + "/shot.jpg");
        QVERIFY(jpeg.open(QIODevice::WriteOnly));
        jpeg.write(imageBytes("jpeg"));
        // Closing writes out what is still buffered; the strip may start reading the files as soon
        // as it is built.
        jpeg.close();
        // The name says PNG but the contents are a script, so a check of the extension alone would
        // let it through to the desktop.
        QFile script(f.temp.path() + "/evil.png");
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho hi\n");
        script.close();
        const QUuid run = QUuid::createUuid();
        ScreenshotStrip strip({jpeg.fileName(), script.fileName()}, run, f.orchestrator(0), f.context());
        QCOMPARE(strip.title(), QStringLiteral("Browser checks · 2 screenshots"));
        // A small picture can be decoded before the strip is even built: loading, or done.
        for (ScreenshotThumb *thumb : strip.thumbs())
            QVERIFY(!(thumb->loading() && thumb->hasImage()));
        // The spy is made before loading() is read and no events run in between, so a load that
        // ends cannot be missed. A thumb that is already done is not waited for, as its signal
        // would not come again.
        for (ScreenshotThumb *thumb : strip.thumbs()) {
            QSignalSpy loaded(thumb, &ScreenshotThumb::loadFinished);
            QVERIFY(!thumb->loading() || loaded.wait(corvane::test::generousWaitMs));
        }
        QVERIFY(strip.thumbs().at(0)->hasImage());
        QVERIFY(!strip.thumbs().at(1)->hasImage());
        strip.thumbs().at(1)->click();
        QVERIFY(f.desktop.calls.isEmpty());
        QSignalSpy copied(strip.thumbs().at(0), &ScreenshotThumb::copyFinished);
        strip.thumbs().at(0)->click();
        QVERIFY(copied.wait(corvane::test::generousWaitMs));
        QCOMPARE(f.desktop.calls.size(), 1);
        // The copy is named after the picture's place in the strip, so shot.jpg at index 0 becomes
        // 0.png.
        QVERIFY(f.desktop.calls.at(0).endsWith("/0.png"));
    }

    // Large pictures of a past run opened from the runs table: the sheet is up at once, and each
    // picture arrives later, decoded off the GUI thread into a thumbnail of the size shown.
    void largeScreenshotsOpenWithoutBlocking()
    {
        AgentsFixture f;
        f.addProject("alpha");
        // At 4 bytes a pixel this is about 100 MB once decoded, enough for a decode on the GUI
        // thread to be felt. It is encoded once and the same bytes are written five times.
        QImage picture(4990, 4990, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        const QByteArray png = test::encodedImage(picture, "PNG");
        // Frees those 100 MB before the views start decoding their own copies.
        picture = QImage();
        QStringList paths;
        for (int i = 0; i < 5; ++i) {
            QFile file(f.temp.path() + QStringLiteral("/large-%1.png").arg(i));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(png) == png.size());
            paths << file.fileName();
        }
        RunRecord run = AgentsFixture::run("A-1", 1, QDateTime::currentDateTimeUtc());
        run.artifacts = paths;
        f.orchestrator(0)->setHistory({run});
        RunsView view(f.orchestrator(0), f.context());
        view.resize(1100, 500);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTableWidget *table = view.table();
        // visualRect answers in viewport coordinates, which is why the clicks below go to the
        // viewport and not to the table. Column 2 holds the title.
        const QRect title = table->visualRect(table->model()->index(0, 2));
        // A double-click: the first click, then the second press that the platform reports as one.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, title.center());
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, title.center());
        QVERIFY(view.sheet());

        const QList<ScreenshotThumb *> thumbs = view.sheetView()->screenshots()->thumbs();
        QCOMPARE(thumbs.size(), 5);
        // No event loop has been entered since the double-click, so no finished picture can have
        // been delivered yet. A thumb that already had its image would mean that it was decoded
        // while the sheet was opening.
        for (ScreenshotThumb *thumb : thumbs)
            QVERIFY(thumb->loading() && !thumb->hasImage());
        // Thumbnails are stored in device pixels, so they stay sharp on scaled screens: at a ratio
        // of 2 the image is twice the shown size each way, and below 1 it is not made smaller.
        const qreal ratio = std::max<qreal>(1, thumbs.first()->devicePixelRatioF());
        for (ScreenshotThumb *thumb : thumbs) {
            QSignalSpy loaded(thumb, &ScreenshotThumb::loadFinished);
            // Five decodes of this size can take long on a slow machine, hence the limit of a
            // minute.
            QVERIFY(thumb->hasImage() || loaded.wait(60000));
            QCOMPARE(thumb->image().size(), (QSizeF(ScreenshotThumb::thumbnailSize) * ratio).toSize());
        }
    }

    void runsTable()
    {
        AgentsFixture f;
        f.addProject("alpha");
        {
            RunsView empty(f.orchestrator(0), f.context());
            QVERIFY(empty.showsEmptyState());
        }
        const QDateTime now = QDateTime::currentDateTimeUtc();
        RunRecord newest = AgentsFixture::run("A-2", 1, now);
        // A table row has room for one line, so the cell is expected to stop at the line break.
        newest.error = QStringLiteral("first line\nsecond line");
        newest.outcome = RunRecord::Outcome::timedOut;
        const RunRecord older = AgentsFixture::run("A-1", 9, now);
        f.orchestrator(0)->setHistory({newest, older});
        RunsView view(f.orchestrator(0), f.context());
        view.resize(1100, 500);
        view.show();
        QTableWidget *table = view.table();
        QVERIFY(!view.showsEmptyState());
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->item(0, 2)->text(), newest.title);
        QCOMPARE(table->item(0, 5)->text(), QStringLiteral("1m 15s"));
        QCOMPARE(table->item(0, 9)->text(), QStringLiteral("first line"));
        // Without sorting, row n stays history entry n. The double-click on row 1 below counts on
        // that to open the older run.
        QVERIFY(!table->isSortingEnabled());
        QVERIFY(!table->horizontalHeader()->sectionsClickable());
        QCOMPARE(tipText(table->cellWidget(0, 4)->findChild<QLabel *>()),
                 QStringLiteral("No checks ran (no verify: block, or no hand-off)"));

        // The design system draws the table: 8 px outcome dots, the shell's scroll bars, no focus
        // frame around the current cell.
        QCOMPARE(table->cellWidget(0, 0)->findChild<StatusDotWidget *>()->dotSize(), 8.0);
        // The outcome reads as its whole word beside the dot.
        QCOMPARE(table->cellWidget(0, 0)->findChild<ElidedLabel *>()->shownText(), QStringLiteral("timedOut"));
        QCOMPARE(table->cellWidget(1, 0)->findChild<ElidedLabel *>()->shownText(), outcomeLabel(older.outcome));
        QVERIFY(table->property("shellScrollBars").toBool());
        // A focus frame is drawn only in the active window, so without this the two pictures below
        // would match whether or not the table paints one.
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        table->setFocus();
        // The first picture is taken with no current cell. NoUpdate then makes a cell current
        // without selecting it, so a focus frame is the one thing that could make the pictures
        // differ.
        table->setCurrentIndex(QModelIndex());
        const QImage before = table->viewport()->grab().toImage();
        table->setCurrentCell(1, 2, QItemSelectionModel::NoUpdate);
        QVERIFY(table->hasFocus());
        QCOMPARE(table->viewport()->grab().toImage(), before);

        // Sending the signal directly opens the sheet for row 1 without moving the selection from
        // row 0. The sheet's run and the selected run are then different, so the checks below can
        // tell them apart.
        table->selectRow(0);
        Q_EMIT table->cellDoubleClicked(1, 0);
        QVERIFY(view.sheet());
        // The replay is the shared sheet with its glass Done button.
        QVERIFY(qobject_cast<Sheet *>(view.sheet()));
        QCOMPARE(view.sheet()->findChild<QPushButton *>("done")->styleSheet(), glassButtonStyle(Theme::brandIndigo()));
        QCOMPARE(view.sheetView()->run().id, older.id);
        // The sheet keeps its run when the history moves on; Escape closes it, selection stays.
        f.orchestrator(0)->setHistory({newest});
        settle();
        QCOMPARE(view.sheetView()->run().id, older.id);
        // The key press is meant for the sheet's window, so that window has to be active first.
        view.sheet()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view.sheet()));
        QTest::keyClick(view.sheet(), Qt::Key_Escape);
        settle();
        QVERIFY(!view.sheet());
        // The selection is kept by run id: closing the sheet leaves the newest run selected,
        // although the table now has one row fewer.
        QCOMPARE(view.selection(), std::optional(newest.id));
    }
};

PLINDOR_GUI_TEST_MAIN(AgentsViewsTest)
#include "tst_agentsviews.moc"

/*
 * Exercises the tray panel first alone and then on the application model. The first slots fill
 * PanelFacts by hand, pass them to setFacts and read the result back from child widgets found by
 * object name, while a Recorder logs what clicks trigger. The later ones build the facts with
 * panelFacts from a model and a remote source, or let a TrayIcon show a panel that follows the
 * model, in the end with a fake server daemon feeding it. Changes reach an open panel through the
 * event loop, so they are awaited with the QTRY macros. Renaming a child widget breaks these
 * lookups.
 */
#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "ShellModelFixture.h"

#include "orchestrator/Orchestrator.h"
#include "remote/RemoteConnection.h"
#include "remote/RemoteStore.h"
#include "remote/RemoteTestSupport.h"
#include "ui/shell/RemoteSource.h"
#include "ui/shell/StoreRemoteSource.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/TrayIcon.h"
#include "ui/shell/TrayPanel.h"
#include "ui/shell/Theme.h"

#include "support/FakeServerDaemon.h"
#include "support/TestMain.h"

#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QPointer>
#include <QTest>

using namespace corvane;

namespace {

// Logs each action as a string, so one list comparison checks which actions ran, how often and in
// what order. The lambdas capture this, so a Recorder must outlive the panel that holds its
// actions and must not be moved.
struct Recorder
{
    QStringList calls;
    PanelActions actions()
    {
        // The values are matched by position. The last three share a signature, so swapping two of
        // them would compile and only mislabel the log. The project's id is dropped: the log tells
        // that a switch was turned on or off, not which one.
        return {[this](const QString &id) { calls << "focus " + id; },
                [this](const QUuid &, bool on) { calls << (on ? "start" : "stop"); },
                [this] { calls << "open"; }, [this] { calls << "quit"; }, [this] { calls << "settings"; }};
    }
};

// The search goes through all descendants, so passing a single row or cell instead of the panel
// narrows it to that part. A label that is not there gives a marker, which keeps it apart from a
// label whose text is empty.
QString text(const QWidget &panel, const QString &objectName)
{
    const auto *label = panel.findChild<QLabel *>(objectName);
    return label ? label->text() : QStringLiteral("<missing>");
}

// Every cell holds a label of the same name, "value", so the cell is found first and its label is
// then searched inside it. The order is agents, retrying, tokens, spend, which callers rely on
// when they take the first or last entry.
QStringList cellValues(const QWidget &panel)
{
    QStringList values;
    for (const char *cell : {"cellAgents", "cellRetrying", "cellTokens", "cellSpend"}) {
        const auto *box = panel.findChild<QWidget *>(cell);
        values << (box ? text(*box, "value") : QStringLiteral("<missing>"));
    }
    return values;
}

// Callers index the result as the order of the rows on the panel.
QList<QAbstractButton *> runButtons(const QWidget &panel)
{
    return panel.findChildren<QAbstractButton *>("run");
}

} // namespace

class TrayPanelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Default facts must give zeros in the cells, not blanks, and neither run rows nor project
    // switches.
    void emptyPanel()
    {
        Recorder recorder;
        TrayPanel panel(recorder.actions());
        panel.setFacts(PanelFacts{});
        QCOMPARE(text(panel, "panelStatus"), QStringLiteral("Idle"));
        QCOMPARE(cellValues(panel), (QStringList{"0", "0", "0", "$0.00"}));
        QVERIFY(runButtons(panel).isEmpty());
        QVERIFY(panel.findChildren<ToggleSwitch *>("switch").isEmpty());
        QCOMPARE(panel.width(), 340);
    }

    void busyPanelListsSixRunsAndActs()
    {
        Recorder recorder;
        auto *panel = new TrayPanel(recorder.actions());
        PanelFacts facts;
        // The status line and the agents cell show this number, not a count of rows: seven runs
        // are given, but only six get a row.
        facts.working = 7;
        facts.retrying = 1;
        facts.tokens = 1000000;
        facts.spend = 0.01;
        // The first run has a message that is present but empty, and the others have none, so row
        // 0 shows an empty text while row 1 falls back to the wording of its phase.
        for (int i = 0; i < 7; ++i)
            facts.runs.append({QString("issue-%1").arg(i), QString("PLN-%1").arg(i), Theme::brandPink(),
                               i == 0 ? std::optional<QString>(QString("")) : std::nullopt, RunPhase::verifying,
                               QDateTime::currentDateTimeUtc()});
        facts.projects = {{QUuid::createUuid(), "web", Theme::brandMint(), false},
                          {QUuid::createUuid(), "api", Theme::brandSky(), true}};
        panel->setFacts(facts);
        // Carries out pending deleteLater calls now; a widget still waiting for its deletion would
        // be found by findChildren and spoil the counts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(text(*panel, "panelStatus"), QStringLiteral("7 working"));
        QCOMPARE(cellValues(*panel), (QStringList{"7", "1", "1.00M", "$0.01"}));
        const auto runs = runButtons(*panel);
        QCOMPARE(runs.size(), 6);
        // An empty message still replaces the phase.
        QCOMPARE(text(*runs[0], "runText"), QString(""));
        QCOMPARE(text(*runs[1], "runText"), QStringLiteral("Running checks"));
        QTest::mouseClick(runs[2], Qt::LeftButton);
        const auto switches = panel->findChildren<ToggleSwitch *>("switch");
        QCOMPARE(switches.size(), 2);
        QVERIFY(!switches[0]->isChecked());
        QVERIFY(switches[1]->isChecked());
        // Each click flips its switch: the project that was off logs "start" and the one that was
        // on logs "stop".
        QTest::mouseClick(switches[0], Qt::LeftButton);
        QTest::mouseClick(switches[1], Qt::LeftButton);
        panel->show();
        for (const char *name : {"open", "settings", "quit"})
            QTest::mouseClick(panel->findChild<QPushButton *>(name), Qt::LeftButton);
        // The whole list is compared, so an extra call fails as well, for instance one made by
        // setFacts while it showed the second project as active.
        QCOMPARE(recorder.calls, (QStringList{"focus issue-2", "start", "stop", "open", "settings", "quit"}));
        delete panel;
    }

    // New facts update the rows in place: the run row and the switch under the pointer stay,
    // showing the new message and state; a run that ends takes only its own row away.
    void newFactsKeepTheRowsUnderThePointer()
    {
        Recorder recorder;
        TrayPanel panel(recorder.actions());
        PanelFacts facts;
        facts.working = 2;
        const QUuid web = QUuid::createUuid();
        for (int i = 0; i < 2; ++i)
            facts.runs.append({QString("issue-%1").arg(i), QString("PLN-%1").arg(i), Theme::brandPink(), std::nullopt,
                               RunPhase::streamingTurn, QDateTime::currentDateTimeUtc()});
        facts.projects = {{web, "web", Theme::brandMint(), false}};
        panel.setFacts(facts);
        // A QPointer turns null when its widget is destroyed, which is how the checks below tell
        // an updated row from one rebuilt with the same content.
        const QPointer<QAbstractButton> second = runButtons(panel).at(1);
        const QPointer<ToggleSwitch> toggle = panel.findChild<ToggleSwitch *>("switch");

        facts.runs[1].lastMessage = QStringLiteral("Editing main.cpp");
        facts.projects[0].active = true;
        facts.projects[0].name = "web app";
        panel.setFacts(facts);
        // Without this, a replaced row could still be waiting for deletion, its pointer would not
        // be null yet, and the next check would pass wrongly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(second && toggle);
        QCOMPARE(text(*second, "runText"), QStringLiteral("Editing main.cpp"));
        QVERIFY(toggle->isChecked());
        QVERIFY(recorder.calls.isEmpty()); // showing the new state is not the user's switch

        // Removing the first run moves the second from position 1 to 0. Rows therefore have to be
        // matched by run, not by position: matching by position would reuse the first row and
        // delete the one under the pointer.
        facts.runs.removeFirst();
        facts.working = 1;
        panel.setFacts(facts);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(second);
        QCOMPARE(runButtons(panel).size(), 1);
    }

    // The panel as the app builds it: facts and actions read from and acting on the model.
    void panelOnTheApplicationModel()
    {
        ShellModelFixture fixture;
        NoRemoteSource remote;
        const Project web = fixture.addProject("web");
        fixture.addProject("api");
        const PanelFacts facts = panelFacts(*fixture.model, remote);
        QCOMPARE(facts.working, 0);
        QCOMPARE(facts.projects.size(), 2);
        QCOMPARE(facts.projects[0].name, QStringLiteral("web"));
        QCOMPARE(facts.projects[0].color, Theme::projectColor(web.colorIndex));
        QVERIFY(!facts.projects[0].active);

        int opened = 0;
        const PanelActions actions = panelActions(*fixture.model, remote, [&opened] { ++opened; }, [] {});
        // One call has three effects: it focuses the session, selects the agents page and calls
        // the open callback. No run with this id was set up, so the id is passed on without the
        // run having to exist.
        actions.focusRun("issue-9");
        QCOMPARE(fixture.model->focusedSession(), std::optional<QString>("issue-9"));
        QCOMPARE(fixture.model->selection(), SidebarItem::of(SidebarItem::Kind::agents));
        QCOMPARE(opened, 1);

        int settingsOpened = 0;
        TrayIcon tray(*fixture.model, remote, [] {}, [&settingsOpened] { ++settingsOpened; });
        QCOMPARE(tray.systemIcon()->toolTip(), QStringLiteral("Plindor — Idle"));
        tray.showPanel();
        QVERIFY(tray.panel() && tray.panel()->isVisible());
        QCOMPARE(tray.panel()->facts().projects.size(), 2);
        QCOMPARE(tray.panel()->width(), 340);
        // A run that starts while the panel is open adds its row, and the panel grows to fit.
        const int height = tray.panel()->height();
        // Only the model changes here; the test hands the panel no facts, so the row has to come
        // from the panel's own following of the model.
        fixture.setRunning(fixture.model->orchestratorFor(web.id), {"PLN-1"});
        QTRY_COMPARE(runButtons(*tray.panel()).size(), 1);
        QTRY_VERIFY(tray.panel()->height() > height);
        // Being taller is not enough: the height must equal the size hint, so the panel neither
        // cuts the new row nor leaves a gap.
        QCOMPARE(tray.panel()->height(), tray.panel()->sizeHint().height());

        // The open panel follows the run's last message and phase; other changes leave it be.
        const auto entry = fixture.model->orchestratorFor(web.id)->running().first();
        entry->setLastMessage(QStringLiteral("Reading the tests"));
        QTRY_COMPARE(text(*runButtons(*tray.panel()).first(), "runText"), QStringLiteral("Reading the tests"));
        // Taken after the message has arrived, so the check below concerns only the repeated
        // setFacts: giving the panel the facts it already has must not rebuild the row.
        const QPointer<QAbstractButton> row = runButtons(*tray.panel()).first();
        // Its texts keep their theme colours inside the row's button, the elapsed time included.
        for (const QLabel *label : row->findChildren<QLabel *>())
            QCOMPARE(label->foregroundRole(), QPalette::WindowText);
        tray.panel()->setFacts(tray.panel()->facts());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(row);

        // The panel takes the user to the Settings window, and gets out of the way.
        QTest::mouseClick(tray.panel()->findChild<QPushButton *>("settings"), Qt::LeftButton);
        QCOMPARE(settingsOpened, 1);
        QVERIFY(!tray.panel()->isVisible());
    }
    // Runs and projects from the remote source are listed after the model's own. The mirror's run
    // is set first on purpose of the check: an order that followed the time of insertion would put
    // INF-1 ahead of PLN-1.
    void panelListsLocalRunsThenTheServersMirrors()
    {
        ShellModelFixture fixture;
        const Project web = fixture.addProject("web");
        Project infra;
        infra.name = "infra";
        Orchestrator mirror(infra, fixture.model.get(), false, fixture.clock);
        // Overrides only the list of mirrors and takes the rest from NoRemoteSource. It holds
        // plain pointers, so the orchestrators in it must outlive its use.
        struct Mirrors : NoRemoteSource
        {
            QList<Orchestrator *> list;
            QList<Orchestrator *> remoteOrchestrators() const override { return list; }
        } remote;
        remote.list = {&mirror};
        fixture.setRunning(&mirror, {"INF-1"}, 30);
        fixture.setRunning(fixture.model->orchestratorFor(web.id), {"PLN-1"}, 5);
        const PanelFacts facts = panelFacts(*fixture.model, remote);
        QCOMPARE(facts.working, 2);
        QCOMPARE(facts.runs.size(), 2);
        QCOMPARE(facts.runs[0].identifier, QStringLiteral("PLN-1"));
        QCOMPARE(facts.runs[1].identifier, QStringLiteral("INF-1"));
        QCOMPARE(facts.projects.last().name, QStringLiteral("infra"));
    }

    // The Spend cell counts what the servers' projects spent, as the other cells count their
    // runs: a mirror's ended runs and its live ones, as its server's feed sends them.
    void spendCountsTheServersProjects()
    {
        ShellModelFixture fixture;
        const Project web = fixture.addProject("web");
        fixture.model->orchestratorFor(web.id)->setTotalCostUSD(1.25);
        test::FakeServerDaemon daemon;
        daemon.installDaemon();
        daemon.setProjects({{QStringLiteral("infra"), QString()}});
        RemoteServer server;
        server.name = QStringLiteral("box");
        server.url = daemon.url();
        server.username = QStringLiteral("ana");
        // The shell reads the model's own saved servers, as the app wires them.
        StoreRemoteSource remote(fixture.model->remote());
        fixture.model->remote().connectSavedServers(fixture.model.get());
        fixture.model->remote().add(server);
        RemoteConnection *connection = fixture.model->remote().connection(server.id);
        QVERIFY(connection);
        test::runTask(connection->launched());
        // The order matters: the server is added, its connection is launched, the sign-in
        // succeeds, and only then is the project's mirror expected to exist.
        QVERIFY(test::settle(connection->signIn(QStringLiteral("secret"))).ok());
        QVERIFY(connection->mirror(QStringLiteral("infra")));

        TrayIcon tray(*fixture.model, remote, [] {}, [] {});
        tray.showPanel();
        // Before the feed has sent anything, the mirror adds nothing and the cell shows only the
        // local project's spend.
        QTRY_COMPARE(cellValues(*tray.panel()).last(), QStringLiteral("$1.25"));
        // One live run of $0.50 on the server, and $2.00 of runs it ended.
        QVERIFY(test::waitUntil([&] { return daemon.heldCount("/api/v1/projects/infra/mirror") == 1; }));
        const QByteArray run = test::mirrorRun("1", "11111111-1111-4111-8111-111111111111");
        // The total is patched into the JSON text. If the searched text no longer matched what
        // mirrorEnvelope writes, replace would change nothing and the cell would stop at $1.75.
        daemon.publishMirror(QStringLiteral("infra"), test::mirrorEnvelope("v1", "running", {run})
                                                          .replace("\"totalCostUSD\":0", "\"totalCostUSD\":2"));
        // 1.25 from the local project, 2.00 from the server's ended runs and 0.50 from its live
        // run make 3.75.
        QTRY_COMPARE(cellValues(*tray.panel()).last(), QStringLiteral("$3.75"));
        QCOMPARE(fixture.model->totalCostUSD(), 3.75);
        // The local project has no run, so the one agent counted is the server's.
        QCOMPARE(cellValues(*tray.panel()).first(), QStringLiteral("1"));
    }
};

PLINDOR_GUI_TEST_MAIN(TrayPanelTest)
#include "tst_traypanel.moc"

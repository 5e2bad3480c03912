/*
 * Checks the Cloudflare cards at three levels: the plain functions that turn state into text, a
 * CloudflareCards widget fed by hand through setInput(), and the whole section or page built on a
 * ShellModelFixture. Projects are written to disk as a folder with a workflow and then added to
 * the model, so the section can find their workspaces. A destroy goes from a row's button or
 * requestDestroy() to the confirmation, then to the input's destroy coroutine, and ends in
 * destroyFinished. Widgets are looked up by object name, so renaming one in the UI breaks the
 * lookup here. Results that come from folder listings, health checks or coroutines are awaited
 * with QTRY macros.
 */
#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "orchestrator/RunningEntry.h"
#include "sandbox/cloudflare/CloudflareRelay.h"
#include "support/DesktopFont.h"
#include "support/FakeBridge.h"
#include "support/LayoutAudit.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestMain.h"
#include "ui/sandboxes/CloudflareSection.h"
#include "ui/sandboxes/SandboxesView.h"
#include "ui/shell/ShellModelFixture.h"
#include "workspace/WorkspaceManager.h"
#include "ui/shell/Theme.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <qcoro/qcorotimer.h>

using namespace corvane;

namespace {

// Several passes let events posted by an earlier pass run too. This does not wait for timers,
// sockets or other threads, so results from those need a QTRY macro instead.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// A missing pill gives a null string, so comparing it with the expected text fails the test
// instead of crashing it.
QString pillText(QWidget *root, const QString &name)
{
    auto *pill = root->findChild<PillWidget *>(name);
    return pill ? pill->pill().text : QString();
}

// The value is taken from the last label found in the row, so a label added after it would be read
// in its place. A missing row gives an empty string, but a row that exists must hold at least one
// label.
QString rowValue(QWidget *root, const QString &key)
{
    auto *row = root->findChild<KeyValueRow *>(key);
    if (!row)
        return {};
    return row->findChildren<QLabel *>().last()->text();
}

// isVisibleTo() asks whether the widget would show if root were shown. That lets tests check
// hidden parts on cards that were never put on screen.
bool shown(QWidget *root, const QString &name)
{
    QWidget *widget = root->findChild<QWidget *>(name);
    return widget && widget->isVisibleTo(root);
}

// Sorting makes the comparison independent of the order in which the rows were created. Duplicates
// stay in the list, so two projects of one name give the same identity twice.
QStringList workspaceIdentities(QWidget *root)
{
    QStringList identities;
    for (QWidget *row : root->findChildren<QWidget *>("workspace"))
        identities << row->property("identity").toString();
    identities.sort();
    return identities;
}

// Returns the first match, or null when the row is not there yet. Callers use the result directly,
// so they must wait for rows that come from a folder listing first, and must not rely on it where
// two rows share an identity.
QPushButton *destroyButton(QWidget *root, const QString &identity)
{
    for (QWidget *row : root->findChildren<QWidget *>("workspace"))
        if (row->property("identity") == identity)
            return row->findChild<QPushButton *>("destroy");
    return nullptr;
}

} // namespace

class CloudflareCardsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bridgePill_data();
    void bridgePill();
    void tokenText();
    void busyWorkspaceMatchesProjectAndKey();
    void sectionListsCloudflareProjectsAndWorkspaces();
    void destroyConfirmsAndRunsOncePerRow();
    void destroyErrorStaysUntilTheNextAction();
    void healthOfTheBridge();
    void destroyActsOnTheRowsOwnProject();
    void cardsUpdateInPlaceAndFollowTheRuns();
    void confirmationUnderThePagePaintsTheWindow();
    void confirmationReadsWholeAtADesktopFont_data();
    void confirmationReadsWholeAtADesktopFont();

private:
    // The names in workspaces become folders under the project's workspace root, which is how a
    // test gets rows without running an agent.
    Orchestrator *addProject(ShellModelFixture &fixture, const QString &name, const QString &provider,
                             const QStringList &workspaces = {});
};

// Builds the project on disk before the model hears of it: the repository folder, the workspace
// folders and a workflow whose front matter names the workspace root and the sandbox provider. The
// new orchestrator is then read from the end of the model's list, so the model must append.
Orchestrator *CloudflareCardsTest::addProject(ShellModelFixture &fixture, const QString &name, const QString &provider,
                                              const QStringList &workspaces)
{
    Project project;
    project.name = name;
    // The id, not the name, goes into the path. Two projects both called "same" therefore get
    // separate repositories and separate workspace roots, which the tests on equal names depend
    // on.
    project.repoPath = fixture.env.root() + "/" + project.id.toString(QUuid::WithoutBraces);
    project.workflowPath = project.repoPath + "/WORKFLOW.md";
    const QString root = project.repoPath + "-workspaces";
    QDir().mkpath(project.repoPath);
    for (const QString &workspace : workspaces)
        QDir().mkpath(root + "/" + workspace);
    QFile workflow(project.workflowPath);
    if (workflow.open(QIODevice::WriteOnly))
        workflow.write(QStringLiteral("---\ntracker:\n  kind: local\nworkspace:\n  root: %1\nsandbox:\n  provider: %2\n---\nWork.\n")
                           .arg(root, provider)
                           .toUtf8());
    // Closing flushes the text to disk, so the workflow is complete before the model is given the
    // project.
    workflow.close();
    // The model answers with an error text when it could not store the project. Nothing after this
    // would mean anything then, so the whole run is aborted.
    if (const std::optional<QString> unsaved = fixture.model->addProject(project))
        qFatal("projects.json not written: %s", qPrintable(*unsaved));
    return fixture.model->orchestrators().last();
}

// Text and colour follow different rules. The text looks at the URL first, while a healthy result
// gives a filled mint pill even without one. So hasURL false with health true expects "Not
// configured" in mint, and hasURL false with health false expects the same words in amber,
// unfilled.
void CloudflareCardsTest::bridgePill_data()
{
    QTest::addColumn<bool>("hasURL");
    QTest::addColumn<std::optional<bool>>("health");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<bool>("filled");
    QTest::newRow("reachable") << true << std::optional(true) << "Reachable" << Theme::brandMint() << true;
    QTest::newRow("URL removed while healthy") << false << std::optional(true) << "Not configured" << Theme::brandMint()
                                               << true;
    QTest::newRow("checking") << true << std::optional<bool>() << "Checking…" << Theme::brandCoral() << false;
    QTest::newRow("unreachable") << true << std::optional(false) << "Unreachable" << Theme::brandCoral() << false;
    QTest::newRow("not configured") << false << std::optional<bool>() << "Not configured" << Theme::brandAmber() << false;
    QTest::newRow("not configured, failed") << false << std::optional(false) << "Not configured" << Theme::brandAmber()
                                            << false;
}

void CloudflareCardsTest::bridgePill()
{
    QFETCH(bool, hasURL);
    QFETCH(std::optional<bool>, health);
    const PillSpec pill = Cloudflare::bridgePill(hasURL, health);
    QTEST(pill.text, "text");
    QTEST(pill.color, "color");
    QTEST(pill.filled, "filled");
}

// A token from the settings wins over the environment variable, and a variable that is present but
// empty counts as not set. The projects line keeps order and duplicates, so "a", "b", "a" is shown
// as it came.
void CloudflareCardsTest::tokenText()
{
    QCOMPARE(Cloudflare::tokenText("tok", {{"CORVANE_CLOUDFLARE_TOKEN", "env"}}), "set (Settings → Sandbox)");
    QCOMPARE(Cloudflare::tokenText("", {{"CORVANE_CLOUDFLARE_TOKEN", "env"}}), "set (Settings → Environment)");
    QCOMPARE(Cloudflare::tokenText("", {{"CORVANE_CLOUDFLARE_TOKEN", ""}}), "not set");
    QCOMPARE(Cloudflare::tokenText("", {}), "not set");
    QCOMPARE(Cloudflare::projectsLine({}), "none");
    QCOMPARE(Cloudflare::projectsLine({"a", "b", "a"}), "a, b, a");
}

void CloudflareCardsTest::busyWorkspaceMatchesProjectAndKey()
{
    ShellModelFixture fixture;
    Orchestrator *a = addProject(fixture, "same", "cloudflare");
    Orchestrator *b = addProject(fixture, "same", "cloudflare");
    // The run belongs to the first project alone, so runningRows() over both must yield one row.
    // The checks below then differ from it by one part at a time: the project id, the key or the
    // name.
    fixture.setRunning(a, {"CRV-1"});
    const QList<CloudflareAgentRow> running = Cloudflare::runningRows({a, b});
    QCOMPARE(running.size(), 1);
    // Local rows match by project id: a project of the same name is another project.
    QVERIFY(Cloudflare::workspaceBusy({"same", "CRV-1", std::nullopt, a->project().id}, running));
    QVERIFY(!Cloudflare::workspaceBusy({"same", "CRV-1", std::nullopt, b->project().id}, running));
    QVERIFY(!Cloudflare::workspaceBusy({"same", "CRV-2", std::nullopt, a->project().id}, running));
    // A server's rows carry only the name.
    QVERIFY(Cloudflare::workspaceBusy({"same", "CRV-1", std::nullopt, {}}, running));
    QVERIFY(!Cloudflare::workspaceBusy({"other", "CRV-1", std::nullopt, {}}, running));
}

void CloudflareCardsTest::sectionListsCloudflareProjectsAndWorkspaces()
{
    ShellModelFixture fixture;
    // This project must leave no trace in the cards: its provider is docker, so neither its name
    // nor CRV-9 may appear. The folder .hidden in the next project checks that names starting with
    // a dot are not taken for workspaces.
    addProject(fixture, "docker-one", "docker", {"CRV-9"});
    Orchestrator *cloud = addProject(fixture, "cloudy", "cloudflare", {"CRV-1", "CRV-2", ".hidden"});
    CloudflareRelay relay(fixture.env.root() + "/relay");
    CloudflareSandboxesSection section(*fixture.model, relay);
    settle();
    CloudflareCards *cards = section.cards();
    QCOMPARE(pillText(cards, "bridgeStatus"), "Not configured");
    QVERIFY(shown(cards, "notConfigured"));
    QVERIFY(!shown(cards, "URL"));
    QCOMPARE(rowValue(cards, "Projects using it"), "cloudy");
    QCOMPARE(rowValue(cards, "Hub"), relay.hubID());
    QCOMPARE(pillText(cards, "relayStatus"), "Idle");
    QVERIFY(shown(cards, "noAgents"));
    // The folders are listed off the GUI thread; the rows follow.
    QTRY_COMPARE(workspaceIdentities(cards), (QStringList{"cloudy/CRV-1", "cloudy/CRV-2"}));

    // A run on CRV-1 lists the agent with its phase and disables that workspace's destroy.
    fixture.setRunning(cloud, {"CRV-1"});
    settle();
    QCOMPARE(cards->findChildren<QWidget *>("agent").size(), 1);
    QVERIFY(!destroyButton(cards, "cloudy/CRV-1")->isEnabled());
    QVERIFY(destroyButton(cards, "cloudy/CRV-2")->isEnabled());
    QTest::mouseClick(cards->findChild<QWidget *>("agent")->findChild<QPushButton *>("terminal"), Qt::LeftButton);
    // Checked before the target is dereferenced below. The click has to pass on both the project's
    // id and the task's key, since the key alone does not tell which project it belongs to.
    QVERIFY(fixture.model->terminalTarget());
    QCOMPARE(fixture.model->terminalTarget()->projectID, cloud->project().id);
    QCOMPARE(fixture.model->terminalTarget()->identifier, "CRV-1");

    // With the bridge set and a token stored, the rows show the URL and where the token is.
    SandboxDefaults defaults = fixture.model->sandboxDefaults();
    // The top-level domain .invalid is reserved, so this name does not resolve to a real host.
    defaults.cloudflareBridgeURL = "https://bridge.invalid/";
    QVERIFY(fixture.model->setSandboxDefaults(defaults));
    fixture.secrets->setCloudflareToken("secret-token-value");
    settle();
    QCOMPARE(rowValue(cards, "URL"), "https://bridge.invalid/");
    QCOMPARE(rowValue(cards, "Token"), "set (Settings → Sandbox)");
    // Goes through the labels of the whole section, not just the Token row, so the secret would be
    // noticed wherever a label showed it.
    for (QLabel *label : section.findChildren<QLabel *>())
        QVERIFY(!label->text().contains("secret-token-value"));
}

void CloudflareCardsTest::destroyConfirmsAndRunsOncePerRow()
{
    ShellModelFixture fixture;
    Orchestrator *first = addProject(fixture, "cloudy", "cloudflare", {"CRV-1"});
    CloudflareCards cards;
    int calls = 0;
    bool release = false;
    CloudflareCardsInput input;
    input.projects = {first};
    input.workspaces = {{"cloudy", "CRV-1", std::nullopt, first->project().id}};
    input.canDestroy = true;
    // Stays pending by polling release every 5 ms, which holds the destroy open for as long as the
    // test needs to look at the busy state. The captures live in the lambda object and not in the
    // coroutine's frame, so that object has to outlive a running destroy.
    input.destroy = [&](CloudflareWorkspaceRow) -> QCoro::Task<std::optional<QString>> {
        ++calls;
        while (!release) {
            QTimer timer;
            timer.start(5);
            co_await timer;
        }
        co_return std::nullopt;
    };
    cards.setInput(input);
    QTest::mouseClick(destroyButton(&cards, "cloudy/CRV-1"), Qt::LeftButton);
    QVERIFY(cards.confirmation());
    QCOMPARE(cards.confirmation()->findChild<QPushButton *>("confirm")->text(), "Save branch and destroy CRV-1");
    // Cancelling must not start the coroutine, which the count of 0 below shows after pending
    // events have run.
    cards.confirmation()->findChild<QPushButton *>("cancel")->click();
    settle();
    QCOMPARE(calls, 0);

    QTest::mouseClick(destroyButton(&cards, "cloudy/CRV-1"), Qt::LeftButton);
    cards.confirmation()->findChild<QPushButton *>("confirm")->click();
    settle();
    QCOMPARE(calls, 1);
    QVERIFY(cards.destroying(input.workspaces.first()));
    QVERIFY(!destroyButton(&cards, "cloudy/CRV-1")->isEnabled());
    // A second request while the first runs is ignored.
    cards.requestDestroy(input.workspaces.first());
    QVERIFY(!cards.confirmation());
    // The spy is attached before release is set, so the signal cannot slip past between the two.
    QSignalSpy finished(&cards, &CloudflareCards::destroyFinished);
    release = true;
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(calls, 1);
    // The row is still in the input, as nothing has replaced it, so its button must come back once
    // the destroy has finished.
    QVERIFY(destroyButton(&cards, "cloudy/CRV-1")->isEnabled());

    // Without the destroy control no confirmation can open.
    input.canDestroy = false;
    cards.setInput(input);
    QVERIFY(!destroyButton(&cards, "cloudy/CRV-1")->isVisibleTo(&cards));
}

void CloudflareCardsTest::destroyErrorStaysUntilTheNextAction()
{
    CloudflareCards cards;
    CloudflareCardsInput input;
    // These rows carry no project id, as rows from a server do, so the cards have to work without
    // a matching project in the input.
    input.workspaces = {{"srv", "CRV-1", std::nullopt, {}}, {"srv", "CRV-2", std::nullopt, {}}};
    input.canDestroy = true;
    input.destroy = [](CloudflareWorkspaceRow) -> QCoro::Task<std::optional<QString>> {
        // The error contains markup on purpose. Together with the check for Qt::PlainText below it
        // shows that the text appears literally and is not rendered as bold.
        co_return QString("<b>workspace kept</b>");
    };
    cards.setInput(input);
    QSignalSpy finished(&cards, &CloudflareCards::destroyFinished);
    QTest::mouseClick(destroyButton(&cards, "srv/CRV-1"), Qt::LeftButton);
    cards.confirmation()->findChild<QPushButton *>("confirm")->click();
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(cards.error(), "<b>workspace kept</b>");
    QCOMPARE(cards.findChild<QLabel *>("error")->text(), "<b>workspace kept</b>");
    QCOMPARE(cards.findChild<QLabel *>("error")->textFormat(), Qt::PlainText);
    // A redraw with new values keeps it; the user's next action clears it.
    cards.setInput(input);
    QVERIFY(shown(&cards, "error"));
    // Opening the confirmation for another row is already enough to clear the error. The cancel
    // that follows must not bring it back.
    QTest::mouseClick(destroyButton(&cards, "srv/CRV-2"), Qt::LeftButton);
    QVERIFY(cards.error().isEmpty());
    cards.confirmation()->findChild<QPushButton *>("cancel")->click();
    settle();
    QVERIFY(!shown(&cards, "error"));
}

void CloudflareCardsTest::healthOfTheBridge()
{
    ShellModelFixture fixture;
    CloudflareRelay relay(fixture.env.root() + "/relay");
    // A bridge that wants its token for everything answers the unauthenticated check with 401.
    test::FakeBridge bridge;
    SandboxDefaults defaults = fixture.model->sandboxDefaults();
    // The base URL has a path of its own. The check must append to it, giving v1/health, and not
    // replace it with /health.
    defaults.cloudflareBridgeURL = bridge.baseURL().toString() + "/v1";
    QVERIFY(fixture.model->setSandboxDefaults(defaults));
    CloudflareSandboxesSection section(*fixture.model, relay, nullptr, 20);
    QCOMPARE(pillText(section.cards(), "bridgeStatus"), "Checking…");
    // Attached before show(), so a check that showing the section sets off is counted as well.
    QSignalSpy checked(&section, &CloudflareSandboxesSection::healthChecked);
    section.show();
    QTRY_VERIFY(checked.size() >= 1);
    QCOMPARE(section.health(), std::optional(false));
    QCOMPARE(pillText(section.cards(), "bridgeStatus"), "Unreachable");
    QVERIFY(!bridge.calls.isEmpty());
    QCOMPARE(bridge.calls.last().path, QByteArray("v1/health"));
    // The health check must go out without an Authorization header, so the token is not sent just
    // to learn whether the bridge answers.
    QVERIFY(bridge.calls.last().authorization.isEmpty());

    // One that answers 200 is reachable at the next check.
    test::ScriptedHttpServer healthy;
    healthy.on("GET", "/health", test::ScriptedResponse::text("ok"));
    defaults.cloudflareBridgeURL = healthy.baseUrl().toString();
    QVERIFY(fixture.model->setSandboxDefaults(defaults));
    // Waits for the value and not for the signal, since a check of the previous URL may still
    // finish and emit after the setting has changed.
    QTRY_COMPARE(section.health(), std::optional(true));
    settle();
    QCOMPARE(pillText(section.cards(), "bridgeStatus"), "Reachable");

    // Without a URL nothing is sent and the health is unknown again.
    defaults.cloudflareBridgeURL.reset();
    QVERIFY(fixture.model->setSandboxDefaults(defaults));
    // An empty optional means unknown and is distinct from false: with no URL the earlier result
    // must be dropped, not turned into a failure.
    QTRY_COMPARE(section.health(), std::optional<bool>());
    section.hide();
}

void CloudflareCardsTest::destroyActsOnTheRowsOwnProject()
{
    // Two projects of one name, each with a workspace CRV-1: the second's row removes only its own.
    ShellModelFixture fixture;
    Orchestrator *first = addProject(fixture, "same", "cloudflare", {"CRV-1"});
    Orchestrator *second = addProject(fixture, "same", "cloudflare", {"CRV-1"});
    CloudflareRelay relay(fixture.env.root() + "/relay");
    CloudflareSandboxesSection section(*fixture.model, relay);
    QTRY_COMPARE(section.cards()->input().workspaces.size(), 2);
    // Both folders end in CRV-1 and differ in the root, which comes from each project's own
    // workflow. The paths are worked out before the destroy so they can be checked afterwards.
    const QString firstFolder = first->makeWorkspaceManager(LoginEnvironment::knownNow())->root + "/CRV-1";
    const QString secondFolder = second->makeWorkspaceManager(LoginEnvironment::knownNow())->root + "/CRV-1";
    QSignalSpy finished(section.cards(), &CloudflareCards::destroyFinished);
    // Both rows have the identity same/CRV-1, so destroyButton() could return either project's
    // button. Naming the row by the second project's id removes that doubt and is the thing under
    // test.
    section.cards()->requestDestroy({"same", "CRV-1", std::nullopt, second->project().id});
    section.cards()->confirmation()->findChild<QPushButton *>("confirm")->click();
    QTRY_COMPARE(finished.size(), 1);
    QVERIFY(QFileInfo::exists(firstFolder));
    QVERIFY(!QFileInfo::exists(secondFolder));
}

// New inputs (a relayed request, a health check, a server's poll) and a run's changes show in the
// rows and buttons already there: the stop, terminal and trash buttons under the pointer stay.
void CloudflareCardsTest::cardsUpdateInPlaceAndFollowTheRuns()
{
    ShellModelFixture fixture;
    Orchestrator *cloud = addProject(fixture, "cloudy", "cloudflare", {"CRV-1", "CRV-2"});
    fixture.setRunning(cloud, {"CRV-1"});
    CloudflareCards cards;
    CloudflareCardsInput input;
    input.projects = {cloud};
    input.workspaces = {{"cloudy", "CRV-1", std::nullopt, cloud->project().id},
                        {"cloudy", "CRV-2", std::nullopt, cloud->project().id}};
    input.canDestroy = true;
    input.terminal = [](Orchestrator *, const RunningEntry &) {};
    input.destroy = [](CloudflareWorkspaceRow) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    cards.setInput(input);
    settle();
    // A QPointer turns null when its widget is deleted. Holding these across the updates proves
    // that the very same widgets survive, which a fresh findChild() could not show, as it would
    // also find a rebuilt row.
    const QPointer<QWidget> agent = cards.findChild<QWidget *>("agent");
    QVERIFY(agent);
    const QPointer<QPushButton> stop = agent->findChild<QPushButton *>("stopAgent");
    const QPointer<QPushButton> trash = destroyButton(&cards, "cloudy/CRV-2");
    QCOMPARE(agent->findChild<QLabel *>("phase")->text(), "Preparing workspace");

    // The run moves on: its row says so without a new input.
    cloud->running().first()->setPhase(RunPhase::verifying);
    settle();
    QCOMPARE(agent->findChild<QLabel *>("phase")->text(), "Running checks");

    // Three unrelated values change in one input, while the projects and workspaces stay the same.
    // None of this is a reason to rebuild the rows.
    input.relay.relayed = 42;
    input.health = true;
    input.bridgeURL = "https://bridge.example";
    cards.setInput(input);
    settle();
    // processEvents() can leave widgets passed to deleteLater() alive. Flushing the deletions here
    // makes a replaced button show up as a null pointer in the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(agent && stop && trash);
    QCOMPARE(rowValue(&cards, "Requests relayed"), "42");
    QCOMPARE(pillText(&cards, "bridgeStatus"), "Reachable");

    // The run ends: its row goes, and the workspace it held can be destroyed again.
    QVERIFY(!destroyButton(&cards, "cloudy/CRV-1")->isEnabled());
    fixture.setRunning(cloud, {});
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!agent);
    QVERIFY(shown(&cards, "noAgents"));
    QVERIFY(destroyButton(&cards, "cloudy/CRV-1")->isEnabled());
    // The row of CRV-2 had nothing to do with the run, so its button must have outlived the
    // removal of the agent's row.
    QVERIFY(trash);
}

// The confirmation opened from the Sandboxes page is a window of its own: it paints the window
// colour with readable text, whatever the page's see-through canvas does.
void CloudflareCardsTest::confirmationUnderThePagePaintsTheWindow()
{
    ShellModelFixture fixture;
    addProject(fixture, "cloudy", "cloudflare", {"CRV-1"});
    CloudflareRelay relay(fixture.env.root() + "/relay");
    SandboxesContext context;
    context.model = fixture.model.get();
    context.relay = &relay;
    // The context holds plain pointers to the model and the relay. Both are declared before the
    // page, so they are destroyed after it.
    SandboxesView page(context);
    page.resize(1100, 900);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto *cards = page.findChild<CloudflareCards *>();
    QVERIFY(cards);
    // The row appears after the workspace folders have been listed, and the button must be visible
    // before a mouse click can reach it. Hence the two waits.
    QTRY_VERIFY(destroyButton(cards, "cloudy/CRV-1"));
    QPushButton *destroy = destroyButton(cards, "cloudy/CRV-1");
    QTRY_VERIFY(destroy->isVisible());
    QTest::mouseClick(destroy, Qt::LeftButton);
    QDialog *sheet = cards->confirmation();
    QVERIFY(sheet);
    QVERIFY(QTest::qWaitForWindowExposed(sheet));
    const QImage picture = sheet->grab().toImage();
    // The window's colour is the application's, not a see-through one inherited from the page.
    const QColor window = QApplication::palette().color(QPalette::Window);
    QCOMPARE(sheet->palette().color(QPalette::Window), window);
    // Samples a point near the right edge at half height, where the sheet's margin is expected and
    // not text or a button. In a picture 400 by 200 that is the pixel at 396, 100.
    const QColor corner = picture.pixelColor(picture.width() - 4, picture.height() / 2);
    // Lightness runs from 0 to 255 and may differ by up to 23, which leaves room for slight
    // shading by the style. With a window of 240, a corner of 217 passes and one of 216 fails.
    QVERIFY2(qAbs(corner.lightness() - window.lightness()) < 24,
             qPrintable(corner.name() + " against " + window.name()));
    sheet->close();
}

PLINDOR_GUI_TEST_MAIN(CloudflareCardsTest)
void CloudflareCardsTest::confirmationReadsWholeAtADesktopFont_data()
{
    QTest::addColumn<int>("points");
    // The value 0 is a marker: the test then leaves the font as it is.
    QTest::newRow("the tests' font") << 0;
    QTest::newRow("12 pt") << 12;
    QTest::newRow("13 pt") << 13;
}

// The confirmation's button carries the task's key: at a desktop's larger font the sheet grows
// to hold it whole rather than cut it at both ends.
void CloudflareCardsTest::confirmationReadsWholeAtADesktopFont()
{
    QFETCH(int, points);
    QFont font = test::DesktopFont::desktopFont();
    font.setPointSize(points);
    // Stays empty for the row with 0 points. It is declared before the cards, so the font is in
    // place when they are built and is given up after they are gone.
    std::optional<test::DesktopFont> desktop;
    if (points > 0)
        desktop.emplace(font);
    CloudflareCards cards;
    CloudflareCardsInput input;
    input.workspaces = {{"shop", "SHOP-3", std::nullopt, {}}};
    input.canDestroy = true;
    input.destroy = [](CloudflareWorkspaceRow) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    cards.setInput(input);
    cards.resize(1100, 700);
    cards.show();
    QTest::mouseClick(destroyButton(&cards, "shop/SHOP-3"), Qt::LeftButton);
    QDialog *sheet = cards.confirmation();
    QVERIFY(sheet);
    QVERIFY(QTest::qWaitForWindowExposed(sheet));
    test::LayoutAudit::settle(sheet);
    // Comparing with an empty list prints the faults found when the check fails, which a plain
    // size check would not.
    QCOMPARE(test::LayoutAudit::faults(sheet), QStringList());
    // Growing for the larger font has a limit: the sheet may not become wider than the cards it
    // was opened from.
    QVERIFY(sheet->width() <= cards.width());
}

#include "tst_cloudflarecards.moc"

/*
 * Runs a ServerSandboxesSection over a signed-in connection to a scripted server daemon, so no
 * engine and no real server are needed. A test signs in with a role, scripts the routes it needs,
 * builds the section and then waits on its signals, because each fetch or action finishes later in
 * the event loop. The ids in the shared snapshot, such as c1 and web/WEB-7, are the same ones that
 * appear in the scripted routes, so both must change together. Checks go by object name and by
 * what the daemon recorded.
 */
#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "remote/RemoteTestSupport.h"
#include "remote/RemoteTokenVault.h"
#include "sandbox/docker/DockerCommand.h"
#include "store/MemoryKeychain.h"
#include "store/SecretsVault.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"
#include "ui/sandboxes/CloudflareCards.h"
#include "ui/sandboxes/ServerSandboxesSection.h"
#include "ui/shell/PageWidgets.h"

#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// With available false only the Docker flag changes: the container, images and workspace stay in
// the answer, so a test can tell a missing engine from an empty server.
RemoteSandboxes snapshot(bool available = true)
{
    RemoteSandboxes s;
    s.docker.available = available;
    s.docker.serverVersion = "26.0";
    s.checked = true;
    s.runningContainers = 4;
    s.agentImage = {"corvane-agent:latest", true, QString("2.1GB"), QString("2 days ago")};
    s.browserImage = {"corvane-agent-browser:latest", false, std::nullopt, std::nullopt};
    DockerContainer c;
    c.id = "c1";
    c.name = "corvane-web-WEB-1";
    c.image = "corvane-agent:latest";
    c.status = "Up 3 minutes";
    c.state = "running";
    c.labels = {{DockerLabel::managed, "true"}};
    s.containers = {c};
    s.cloudflare.hub = "hub-1";
    s.workspaces = {{"web", "WEB-7", std::nullopt}};
    return s;
}

// The body comes from the type's own toJson, so the tests keep no second, handwritten copy of the
// snapshot format.
ScriptedResponse snapshotAnswer(const RemoteSandboxes &s)
{
    return ScriptedResponse::jsonText(s.toJson().jsonData());
}

// Server-made texts are data: find them by name, never by what they say.
QString headerError(QWidget *section)
{
    auto *label = section->findChild<CrossFadeText *>("error");
    // A missing label and a hidden one both give an empty string, so an empty result means that
    // the user sees no error.
    return label && label->isVisibleTo(section) ? label->text() : QString();
}

// isVisibleTo asks about visibility relative to root, whether or not root itself is on screen. A
// widget that does not exist counts as not shown.
bool shown(QWidget *root, const QString &name)
{
    QWidget *widget = root->findChild<QWidget *>(name);
    return widget && widget->isVisibleTo(root);
}

// Null when no such button exists below root; the role test relies on that to tell an absent
// button from a disabled one.
QPushButton *button(QWidget *root, const QString &name)
{
    return root->findChild<QPushButton *>(name);
}

} // namespace

class ServerSandboxesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roleGating_data();
    void roleGating();
    void signedOutAndFirstFetchFailure();
    void actionsGoToTheServerAndTheirErrorStays();
    void logsComeFromTheServer();

private:
    // Order matters: vault is built from secrets, and connection comes last so that it is
    // destroyed first, while the daemon, vault, clock and host it was given still exist.
    struct Server
    {
        FakeServerDaemon daemon;
        SecretsVault secrets{std::make_shared<MemoryKeychain>()};
        RemoteTokenVault vault{secrets};
        ManualClock clock;
        MirrorHost host;
        std::unique_ptr<RemoteConnection> connection;
    };
    std::unique_ptr<Server> signIn(const QString &role, const RemoteSandboxes &answer);
};

// The route is scripted before any section exists, so the first fetch finds its answer. The
// connection is not checked here; each caller verifies it before dereferencing it.
std::unique_ptr<ServerSandboxesTest::Server> ServerSandboxesTest::signIn(const QString &role, const RemoteSandboxes &answer)
{
    auto server = std::make_unique<Server>();
    server->connection = signedInConnection(server->daemon, role, &server->host, server->vault, server->clock);
    server->daemon.on("GET", "/api/v1/server/sandboxes", snapshotAnswer(answer));
    return server;
}

void ServerSandboxesTest::roleGating_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<bool>("canBuild");
    QTest::addColumn<bool>("containerButtons");
    QTest::addColumn<bool>("canDestroy");
    QTest::newRow("admin") << "admin" << true << true << true;
    QTest::newRow("operator") << "operator" << false << true << false;
    QTest::newRow("viewer") << "viewer" << false << false << false;
    // Role names match case-sensitively, and an unknown role gets no more than a viewer does.
    QTest::newRow("Admin is not admin") << "Admin" << false << false << false;
}

void ServerSandboxesTest::roleGating()
{
    QFETCH(QString, role);
    auto server = signIn(role, snapshot());
    QVERIFY(server->connection);
    // An interval of an hour keeps timed refreshes out of the test.
    ServerSandboxesSection section(*server->connection, nullptr, 3600000);
    QSignalSpy fetched(&section, &ServerSandboxesSection::fetched);
    section.show();
    QTRY_VERIFY(fetched.size() >= 1);
    QVERIFY(section.snapshot());
    QCOMPARE(section.findChild<PillWidget *>("role")->pill().text, role);
    // The build button exists for each role and is merely disabled, while the container buttons
    // below are left out altogether.
    QTEST(button(&section, "buildAgent")->isEnabled(), "canBuild");
    QFETCH(bool, canBuild);
    QCOMPARE(shown(&section, "warning"), !canBuild);
    QTEST(button(&section, "logs") != nullptr, "containerButtons");
    QTEST(button(&section, "stop") != nullptr, "containerButtons");
    QTEST(shown(section.cloudflareCards(), "destroy"), "canDestroy");
    // Never a terminal into a server's sandbox, nor a button that opens a desktop app.
    QVERIFY(!shown(&section, "terminal"));
    QVERIFY(!button(&section, "openDocker"));
}

void ServerSandboxesTest::signedOutAndFirstFetchFailure()
{
    auto server = signIn("admin", snapshot(false));
    QVERIFY(server->connection);
    // The first fetch fails: the progress stays and the header tells why.
    auto fetches = std::make_shared<int>(0);
    // Takes over from the answer set by signIn. The counter is shared with the stored handler:
    // request 1 gets the 500, request 2 and later get the snapshot.
    server->daemon.on("GET", "/api/v1/server/sandboxes", [fetches](const RecordedRequest &) {
        return ++*fetches == 1 ? ScriptedResponse::jsonText(R"({"error":{"code":"boom","message":"engine <b>gone</b>"}})", 500)
                               : snapshotAnswer(snapshot(false));
    });
    // The short interval matters here, as the test never calls reload and waits for the section to
    // retry by itself.
    ServerSandboxesSection section(*server->connection, nullptr, 300);
    QSignalSpy fetched(&section, &ServerSandboxesSection::fetched);
    section.show();
    // fetched is emitted for a failed fetch too.
    QVERIFY(fetched.wait(corvane::test::generousWaitMs));
    QVERIFY(shown(&section, "loading"));
    QVERIFY2(headerError(&section).contains("engine <b>gone</b>"), qPrintable(headerError(&section)));
    // A failure takes every line it needs, however narrow the header.
    auto *error = section.findChild<CrossFadeText *>("error");
    QVERIFY(error->heightForWidth(20) > 2 * QFontMetrics(error->font()).lineSpacing());
    QCOMPARE(error->heightForWidth(2000), QFontMetrics(error->font()).lineSpacing());
    // The retry succeeds: the cards show and the error goes.
    QTRY_VERIFY(section.snapshot());
    QTRY_VERIFY(headerError(&section).isEmpty());
    QCOMPARE(section.findChild<PillWidget *>("status")->pill().text, "Unavailable");
    QVERIFY(!button(&section, "buildAgent")->isEnabled()); // no engine, even for an admin

    // Signing out shows the sign-in text and drops the snapshot.
    QCoro::waitFor(server->connection->signOut());
    QTRY_VERIFY(shown(&section, "signIn"));
    // Having no snapshot after signing out must not look like still waiting for the first one.
    QVERIFY(!shown(&section, "loading"));
    QVERIFY(!section.snapshot());
    QVERIFY(!section.findChild<ContainersCard *>()->isVisibleTo(&section));
}

void ServerSandboxesTest::actionsGoToTheServerAndTheirErrorStays()
{
    auto server = signIn("admin", snapshot());
    QVERIFY(server->connection);
    server->daemon.on("POST", "/api/v1/server/images/build", ScriptedResponse::jsonText("{}"));
    server->daemon.on("POST", "/api/v1/server/containers/c1/stop",
                      ScriptedResponse::jsonText(R"({"error":{"code":"busy","message":"container is busy"}})", 409));
    ServerSandboxesSection section(*server->connection, nullptr, 3600000);
    QSignalSpy fetched(&section, &ServerSandboxesSection::fetched);
    QSignalSpy acted(&section, &ServerSandboxesSection::actionFinished);
    section.show();
    QTRY_VERIFY(section.snapshot());

    button(&section, "buildBrowser")->click();
    QTRY_COMPARE(acted.size(), 1);
    // value(0) yields a default request if none was recorded, so the check below fails instead of
    // reading past the end.
    const RecordedRequest build = server->daemon.requests("POST", "/api/v1/server/images/build").value(0);
    QCOMPARE(build.json().object().value("browser").toBool(), true);
    QVERIFY(section.error() == std::nullopt);

    // A refused stop: the error shows and outlives the refreshes that follow.
    QPointer<QPushButton> stop = button(&section, "stop");
    // A QPointer turns null once its widget is deleted, which is how a rebuilt row or card would
    // be noticed below.
    QPointer<QPushButton> buildAgent = button(&section, "buildAgent");
    QTest::mouseClick(stop, Qt::LeftButton);
    QTRY_COMPARE(acted.size(), 2);
    QVERIFY2(headerError(&section).contains("container is busy"), qPrintable(headerError(&section)));
    // Counting from here proves that a further fetch really finished before the error is checked
    // again.
    const int before = int(fetched.size());
    QCoro::waitFor(section.reload());
    QVERIFY(fetched.size() > before);
    QVERIFY(headerError(&section).contains("container is busy"));
    // Widgets given to deleteLater die only when this event is delivered; without it the pointers
    // could still look alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The container rows and the image card outlive the snapshots.
    QVERIFY(stop && buildAgent);
    QCOMPARE(button(&section, "stop"), stop.data());
    QCOMPARE(button(&section, "buildAgent"), buildAgent.data());
    // The user's next action clears it.
    button(&section, "viewDockerfile")->click();
    QTRY_VERIFY(headerError(&section).isEmpty());

    // Destroying a workspace asks the server, after the confirmation.
    server->daemon.on("DELETE", "/api/v1/projects/web/workspaces/WEB-7", ScriptedResponse::jsonText("{}"));
    QTest::mouseClick(button(section.cloudflareCards(), "destroy"), Qt::LeftButton);
    section.cloudflareCards()->confirmation()->findChild<QPushButton *>("confirm")->click();
    // The three are the build, the refused stop and this destroy; viewing the Dockerfile does not
    // count as an action.
    QTRY_COMPARE(acted.size(), 3);
    QCOMPARE(server->daemon.requests("DELETE", "/api/v1/projects/web/workspaces/WEB-7").size(), 1);
}

void ServerSandboxesTest::logsComeFromTheServer()
{
    auto server = signIn("operator", snapshot());
    QVERIFY(server->connection);
    auto reads = std::make_shared<int>(0);
    // The first read carries markup that must appear literally, the second only whitespace, which
    // the sheet must treat as no output.
    server->daemon.on("GET", "/api/v1/server/containers/c1/logs", [reads](const RecordedRequest &) {
        return ++*reads == 1 ? ScriptedResponse::jsonText(R"({"logs":"line <i>one</i>\n"})")
                             : ScriptedResponse::jsonText(R"({"logs":"  \n"})");
    });
    ServerSandboxesSection section(*server->connection, nullptr, 3600000);
    section.show();
    QTRY_VERIFY(section.snapshot());
    QTest::mouseClick(button(&section, "logs"), Qt::LeftButton);
    QVERIFY(section.logsSheet());
    QTRY_COMPARE(section.logsSheet()->logs(), "line <i>one</i>\n");
    // Created after the first load, so a count of one can only be the refresh.
    QSignalSpy loaded(section.logsSheet(), &ContainerLogsSheet::loaded);
    button(section.logsSheet(), "refresh")->click();
    QTRY_COMPARE(loaded.size(), 1);
    QCOMPARE(section.logsSheet()->logs(), "(no output — agent stdio is captured by Plindor; see the session transcript)");
}

PLINDOR_GUI_TEST_MAIN(ServerSandboxesTest)
#include "tst_serversandboxes.moc"

// Renders the Sandboxes page in the main window (engine up with containers, images and a build
// log; a build under way; engine down; a configured Cloudflare bridge with its agents and
// workspaces; a server's section), its sheets and confirmations, and the link editor sheet with
// fixture data into PNG files for review by eye: `sandboxes_screenshots <folder>`
// (scripts/screenshots.sh runs it on the offscreen platform).
#include "orchestrator/RunningEntry.h"
#include "remote/RemoteTestSupport.h"
#include "remote/RemoteTokenVault.h"
#include "store/MemoryKeychain.h"
#include "store/SecretsVault.h"
#include "support/ScriptedHttpServer.h"
#include "ui/sandboxes/CloudflareCards.h"
#include "ui/sandboxes/CloudflareSection.h"
#include "ui/sandboxes/ServerSandboxesSection.h"
#include "sandbox/cloudflare/CloudflareRelay.h"
#include "sandbox/docker/DockerCommand.h"
#include "support/Screenshots.h"
#include "ui/sandboxes/LinkEditorSheet.h"
#include "ui/sandboxes/SandboxesView.h"
#include "ui/shell/AnimationTicker.h"
#include "ui/shell/FakeDesktopServices.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/RemoteSource.h"
#include "ui/shell/ShellModelFixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <qcoro/qcorotimer.h>

using namespace corvane;

namespace {

// Holds the data that a fake Docker engine reports. The functions made by engine() capture this
// object by pointer, so it must outlive the monitor they are given to, and a change to its fields
// shows in the next call.
struct Engine
{
    DockerInfo info;
    QList<DockerContainer> containers;
    QList<DockerImage> images;
    // Read again on each round of the wait in the build function, so clearing it while a build
    // waits lets that build finish.
    bool holdBuild = false; // the build stays under way until released

    DockerMonitor::Engine engine()
    {
        // Each function returns a copy of the field it reports, so whoever receives the list
        // cannot change the fixture.
        DockerMonitor::Engine e;
        e.info = [this]() -> QCoro::Task<DockerInfo> { co_return DockerInfo(info); };
        e.containers = [this](bool) -> QCoro::Task<QList<DockerContainer>> { co_return QList<DockerContainer>(containers); };
        e.images = [this]() -> QCoro::Task<QList<DockerImage>> { co_return QList<DockerImage>(images); };
        // Plays a build in two parts, three lines of output before the wait and two after it, and
        // then reports success. onLine is taken by value so that the coroutine keeps its own copy
        // while it is suspended.
        e.build = [this](QString, QString, std::function<void(const QString &)> onLine) -> QCoro::Task<bool> {
            for (const char *line : {"#1 [internal] load build definition from Dockerfile", "#1 transferring dockerfile: 1.92kB done",
                                     "#5 [2/6] RUN apt-get update && apt-get install -y git gh ripgrep python3"})
                onLine(QString::fromUtf8(line));
            // With holdBuild false the loop is skipped and the build ends without suspending. With
            // it true the coroutine wakes every 20 ms to look again, which leaves the event loop
            // free to paint the window in between.
            while (holdBuild) {
                QTimer timer;
                timer.start(20);
                co_await timer;
            }
            for (const char *line : {"#9 exporting to image", "#9 naming to docker.io/library/corvane-agent:latest done"})
                onLine(QString::fromUtf8(line));
            co_return true;
        };
        return e;
    }
};

// Makes one container row. The issue decides what kind it is: with "WEB-12" and "web" it gets the
// agent image and three labels, while without an issue it gets postgres:16 and no labels. Whoever
// passes an issue must pass a project too, because the project is dereferenced without a check of
// its own.
DockerContainer container(const QString &id, const QString &name, const QString &state, const QString &status,
                          std::optional<QString> issue, std::optional<QString> project, std::optional<QString> cpu = {},
                          std::optional<QString> memory = {})
{
    DockerContainer c;
    c.id = id;
    c.name = name;
    c.image = issue ? "corvane-agent:latest" : "postgres:16";
    c.state = state;
    c.status = status;
    if (issue) {
        c.labels.insert(DockerLabel::managed, "true");
        c.labels.insert(DockerLabel::issue, *issue);
        c.labels.insert(DockerLabel::project, *project);
    }
    c.cpu = cpu;
    c.memory = memory;
    return c;
}

// A project of the fixture whose agents run in Cloudflare, with workspaces left on disk.
Orchestrator *cloudflareProject(ShellModelFixture &fixture, const QString &name, const QStringList &workspaces)
{
    // The repository folder, the workspace folders and WORKFLOW.md are all made before addProject
    // is called, so the project is complete on disk when the model takes it in. The function then
    // returns the last orchestrator in the model's list, taking it for the one just added.
    Project project;
    project.name = name;
    project.repoPath = fixture.env.root() + "/" + name;
    project.workflowPath = project.repoPath + "/WORKFLOW.md";
    // The workspaces lie beside the repository and not inside it: for "storefront" the root is
    // storefront-workspaces, with one folder such as SHOP-41 for each name passed.
    const QString root = project.repoPath + "-workspaces";
    QDir().mkpath(project.repoPath);
    for (const QString &workspace : workspaces)
        QDir().mkpath(root + "/" + workspace);
    QFile workflow(project.workflowPath);
    if (workflow.open(QIODevice::WriteOnly))
        workflow.write(QStringLiteral("---\ntracker:\n  kind: local\nworkspace:\n  root: %1\nsandbox:\n  provider: cloudflare\n---\n"
                                      "Work.\n")
                           .arg(root)
                           .toUtf8());
    // Closing flushes the buffered text to disk, which has to happen before addProject is given
    // the path.
    workflow.close();
    // A returned string is the reason the project could not be saved. Without the project the
    // later pictures would be meaningless, so the run stops here.
    if (const std::optional<QString> unsaved = fixture.model->addProject(project))
        qFatal("projects.json not written: %s", qPrintable(*unsaved));
    return fixture.model->orchestrators().last();
}

// A remote source whose list of servers is whatever the scenario puts into saved; all else comes
// from NoRemoteSource.
class ServersRemote : public NoRemoteSource
{
public:
    QList<ServerFacts> saved;
    QList<ServerFacts> servers() const override { return saved; }
};

// Builds the state that the fake server daemon sends as JSON. Its version, system and container
// differ from those of the local engine fixtures, so a picture shows which machine a value came
// from.
RemoteSandboxes serverSnapshot()
{
    RemoteSandboxes s;
    s.docker.available = true;
    s.docker.serverVersion = "26.1.4";
    s.docker.operatingSystem = "Ubuntu 24.04 LTS";
    s.docker.cpus = 16;
    // 64 GiB, that is 68,719,476,736 bytes. The cast comes before the shift because the result
    // does not fit a 32-bit int.
    s.docker.memoryBytes = qint64(64) << 30;
    s.checked = true;
    s.runningContainers = 2;
    s.agentImage = {"corvane-agent:latest", true, QString("2.31GB"), QString("5 days ago")};
    s.browserImage = {"corvane-agent-browser:latest", true, QString("3.02GB"), QString("5 days ago")};
    s.containers = {container("s1", "corvane-web-WEB-31", "running", "Up 4 minutes", QString("WEB-31"), QString("web"),
                              QString("12.0%"), QString("1.2GiB / 62GiB"))};
    s.build.log = {"$ docker build -t corvane-agent:latest .", "#9 naming to docker.io/library/corvane-agent:latest done"};
    s.build.succeeded = true;
    s.cloudflare.bridgeURL = "https://corvane-bridge.acme.workers.dev";
    s.cloudflare.tokenSet = true;
    s.cloudflare.healthy = true;
    s.cloudflare.relayConnected = true;
    s.cloudflare.relayRoutes = 1;
    s.cloudflare.relayedRequests = 318;
    s.cloudflare.hub = "hub-build-box";
    // The time is counted back from now, so the workspace is one hour old whenever the pictures
    // are taken.
    s.workspaces = {{"web", "WEB-28", QDateTime::currentDateTimeUtc().addSecs(-3600)}};
    return s;
}

void scrollToEnd(QWidget &window)
{
    // The page must already be in the window, since the SandboxesView found is used without a
    // check; only the scroll area may be absent.
    if (auto *scroll = window.findChild<SandboxesView *>()->findChild<QScrollArea *>())
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
}

// The page scrolled so that `part` stands at its top.
void scrollTo(QWidget &window, QWidget *part)
{
    auto *scroll = window.findChild<SandboxesView *>()->findChild<QScrollArea *>();
    // mapTo gives the part's top edge in the coordinates of the scrolled content, so the part must
    // lie inside that content. Twenty pixels are left above it: a part at 640 scrolls to 620, and
    // one at 10 asks for -10, which the scroll bar limits to its minimum.
    if (scroll && part)
        scroll->verticalScrollBar()->setValue(part->mapTo(scroll->widget(), QPoint(0, 0)).y() - 20);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    AnimationTicker::setAnimatesOffscreen(true);
    const std::optional<QString> out = test::screenshotFolder(argc, argv);
    if (!out)
        return 1;
    const QString folder = *out;
    // Gathers the result of every picture. It is updated with &=, which does not short-circuit, so
    // one failed picture does not keep the later ones from being taken.
    bool ok = true;
    FakeDesktopServices desktop;

    enum class Build { none, done, running };
    // `more` takes further pictures of the page shown (its sheets, its other parts).
    auto render = [&](Engine &engine, const QString &name, Build build, bool scrolled,
                      const std::function<void(ShellModelFixture &)> &setUp = {},
                      const std::function<void(MainWindow &)> &more = {}, RemoteConnection *server = nullptr) {
        // Each call builds its own fixture, monitor, relay and window, so one scenario's settings
        // do not reach the next. The window is declared after the objects it uses and is therefore
        // destroyed before them.
        ShellModelFixture fixture;
        fixture.loadSecrets();
        fixture.addProject("web");
        ServersRemote remote;
        DockerMonitor monitor(engine.engine());
        CloudflareRelay relay(fixture.env.root() + "/relay");
        // Blocks until the build has ended, so its whole log is there before the window opens.
        // holdBuild must be false here, or the wait would never return.
        if (build == Build::done)
            QCoro::waitFor(monitor.build(false));
        // The flag is set before the build starts, so the build stops in its waiting loop after
        // three lines. It is not awaited here; it goes on whenever the event loop runs.
        if (build == Build::running) {
            engine.holdBuild = true;
            monitor.build(false);
        }
        SandboxesContext context;
        context.model = fixture.model.get();
        context.remote = &remote;
        context.docker = &monitor;
        context.desktop = &desktop;
        context.relay = &relay;
        // Reports a default result and removes nothing, so the fixture's containers stay as they
        // are.
        context.removeContainer = [](QString) -> QCoro::Task<ShellResult> { co_return ShellResult{}; };
        // Gives the same test output for whichever container is asked about.
        context.containerLogs = [](QString, int) -> QCoro::Task<QString> {
            co_return QStringLiteral("npm ci\nadded 812 packages in 21s\n> storefront@2.4.0 test\n> vitest run\n\n"
                                     " ✓ src/cart.test.ts (14 tests) 212ms\n ✓ src/checkout.test.ts (9 tests) 301ms\n\n"
                                     " Test Files  2 passed (2)\n      Tests  23 passed (23)\n");
        };
        // Runs before the window exists, so the page is built with the scenario's settings and
        // projects already in place.
        if (setUp)
            setUp(fixture);
        // The server goes into both places the page can read: the live connection into the
        // context, and a saved entry with the same name into the remote source. Without a server
        // both stay empty.
        if (server) {
            context.serverConnections = [server] { return QList<RemoteConnection *>{server}; };
            remote.saved = {ServerFacts{QUuid::createUuid(), server->server().name, std::nullopt}};
        }
        MainWindow window(*fixture.model, remote, desktop);
        // The factory captures the context by reference, so the context must live as long as the
        // window. It is set before the selection that asks for the Docker page.
        window.setPageFactory([&](const Route &route, QWidget *parent) -> QWidget * { return sandboxesPage(route, context, parent); });
        window.resize(1400, 900);
        fixture.model->setSelection(SidebarItem::of(SidebarItem::Kind::docker));
        window.show();
        // Runs the event loop for a moment so that pending asynchronous work can reach the page
        // before the first picture.
        QTest::qWait(300);
        ok &= test::saveSettled(window, folder, name);
        // The second picture takes the same name with a suffix, as in sandboxes-engine-up-bottom.
        if (scrolled) {
            scrollToEnd(window);
            ok &= test::saveSettled(window, folder, name + "-bottom");
        }
        // Called while the window and all the fixtures are still alive, and before a held build is
        // released, so its pictures still show the build running.
        if (more)
            more(window);
        // The held build uses the monitor, so it is let go and awaited before the monitor is
        // destroyed. The loop notices within about 20 ms; the five seconds are only an upper
        // limit. A timeout gives a warning and leaves the result alone, because the pictures are
        // already taken.
        if (build == Build::running) {
            engine.holdBuild = false;
            if (!QTest::qWaitFor([&] { return !monitor.building(); }, 5000))
                qWarning("the build did not end: the picture shows it running");
        }
    };

    Engine up;
    up.info.available = true;
    up.info.serverVersion = "27.3.1";
    up.info.operatingSystem = "Debian GNU/Linux 12 (bookworm)";
    up.info.cpus = 8;
    up.info.memoryBytes = qint64(16) << 30;
    up.images = {{"1", "corvane-agent", "latest", "2.14GB", "3 hours ago"}};
    // Two containers belong to issues and one does not. The steps below find their rows by the ids
    // a1 and b1, so those ids must stay in step with them.
    up.containers = {
        container("a1", "corvane-web-WEB-12", "running", "Up 12 minutes", QString("WEB-12"), QString("web"), QString("3.41%"),
                  QString("412.5MiB / 7.6GiB")),
        container("a2", "corvane-web-WEB-9", "exited", "Exited (0) 2 hours ago", QString("WEB-9"), QString("web")),
        container("b1", "postgres-dev", "running", "Up 3 days", std::nullopt, std::nullopt, QString("0.12%"),
                  QString("48MiB / 7.6GiB")),
    };
    // The page's sheets and confirmations: the logs of a container, the Dockerfile, and the
    // question asked before another program's container is removed.
    render(up, "sandboxes-engine-up", Build::done, true, {}, [&](MainWindow &window) {
        auto *page = window.findChild<SandboxesView *>();
        // Switched on before any row is looked up, because b1, the container without labels, is
        // needed further down.
        page->findChild<ToggleSwitch *>("showAll")->click();
        QTest::qWait(100);
        // All rows share one object name, so the containerId property picks out the one to click.
        for (QWidget *row : page->findChildren<QWidget *>("container"))
            if (row->property("containerId") == "a1")
                row->findChild<QPushButton *>("logs")->click();
        // The log text comes from a coroutine, so the event loop gets time to deliver it before
        // the picture.
        QTest::qWait(200);
        if (page->logsSheet())
            ok &= test::saveSettled(*page->logsSheet(), folder, "sandboxes-container-logs-sheet");
        if (page->logsSheet())
            page->logsSheet()->close();
        page->findChild<QPushButton *>("viewDockerfile")->click();
        if (page->dockerfileSheet()) {
            ok &= test::saveSettled(*page->dockerfileSheet(), folder, "sandboxes-dockerfile-sheet");
            page->dockerfileSheet()->close();
        }
        for (QWidget *row : page->findChildren<QWidget *>("container"))
            if (row->property("containerId") == "b1")
                row->findChild<QPushButton *>("stop")->click();
        // The question is closed without being accepted; the picture needs only the question
        // itself.
        if (page->confirmation()) {
            ok &= test::saveSettled(*page->confirmation(), folder, "sandboxes-confirm-stop");
            page->confirmation()->close();
        }
    });

    // A build under way: the output follows it and the image card says so.
    Engine building = up;
    // This engine is a copy of the one above, and render makes its functions from the copy.
    // Emptying the images and holding the build therefore leave the first engine unchanged for the
    // Cloudflare scenario.
    building.images.clear();
    render(building, "sandboxes-build-in-progress", Build::running, false);

    // Only the error is set, so there are no containers or images to list. The server scenario
    // uses this engine again.
    Engine down;
    down.info.error = "Docker daemon is not running.";
    // The problem is set on the card directly, so no attempt to start Docker is made while the
    // pictures are taken.
    render(down, "sandboxes-engine-down", Build::none, false, {}, [&](MainWindow &window) {
        // "Start Docker" that could not start the engine says what to run instead.
        if (auto *card = window.findChild<DockerEngineCard *>())
            card->setStartProblem(QStringLiteral("Docker could not be started: the administrator's password was not given. "
                                                 "Start it from a terminal: sudo systemctl start docker"));
        ok &= test::saveSettled(window, folder, "sandboxes-engine-down-start-failed");
    });

    // A configured Cloudflare bridge that answers, a project whose agent runs there, its
    // workspaces; and the question asked before a workspace's sandbox is destroyed.
    test::ScriptedHttpServer bridge;
    // The bridge lives outside render, so it goes on answering for as long as the window is open.
    bridge.on("GET", "/health", test::ScriptedResponse::text("ok"));
    render(up, "sandboxes-cloudflare-configured", Build::none, false,
           [&](ShellModelFixture &fixture) {
               // The defaults are read, changed in one field and written back, so the others keep
               // their values.
               SandboxDefaults defaults = fixture.model->sandboxDefaults();
               defaults.cloudflareBridgeURL = bridge.baseUrl().toString();
               ok &= fixture.model->setSandboxDefaults(defaults);
               fixture.secrets->setCloudflareToken(QStringLiteral("fixture-bridge-token-0123456789abcdef"));
               Orchestrator *store = cloudflareProject(fixture, QStringLiteral("storefront"), {"SHOP-41", "SHOP-38"});
               // Only SHOP-41 is marked as running. SHOP-38 is left as a workspace without a
               // running agent, and it is the one whose destroy button is clicked below.
               fixture.setRunning(store, {"SHOP-41"}, 7);
           },
           [&](MainWindow &window) {
               QTest::qWait(300);
               auto *cards = window.findChild<CloudflareCards *>();
               scrollTo(window, cards);
               ok &= test::saveSettled(window, folder, "sandboxes-cloudflare-configured-cards");
               // The identity joins project and workspace names, so storefront/SHOP-38 matches
               // just one of the two workspaces made in the setup.
               for (QWidget *row : cards->findChildren<QWidget *>("workspace"))
                   if (row->property("identity") == "storefront/SHOP-38")
                       row->findChild<QPushButton *>("destroy")->click();
               if (cards->confirmation()) {
                   ok &= test::saveSettled(*cards->confirmation(), folder, "sandboxes-confirm-destroy");
                   cards->confirmation()->close();
               }
           });

    // A saved server whose daemon answers: its section after this computer's.
    {
        // The daemon, token vault, clock and host are declared before the connection that is made
        // from them, so they are destroyed after it.
        test::FakeServerDaemon daemon;
        SecretsVault vaultStore{std::make_shared<MemoryKeychain>()};
        RemoteTokenVault tokens{vaultStore};
        ManualClock clock;
        test::MirrorHost host;
        std::unique_ptr<RemoteConnection> connection = test::signedInConnection(daemon, QStringLiteral("admin"), &host, tokens, clock);
        if (connection) {
            // The reply is scripted before the page opens. It is written by the toJson of
            // RemoteSandboxes itself, so the fixture follows the format when that type changes.
            daemon.on("GET", "/api/v1/server/sandboxes", test::ScriptedResponse::jsonText(serverSnapshot().toJson().jsonData()));
            // The local engine is down here, so the containers in these pictures can only come
            // from the server's snapshot.
            render(down, "sandboxes-server-section", Build::none, false, {},
                   [&](MainWindow &window) {
                       QTest::qWait(500);
                       scrollTo(window, window.findChild<ServerSandboxesSection *>());
                       ok &= test::saveSettled(window, folder, "sandboxes-server-section-cards");
                   },
                   connection.get());
        } else {
            // Without a signed-in connection there is nothing to draw, so the run is marked as
            // failed and goes on to the link editor.
            ok = false;
        }
    }

    // The link editor: a service run next to the agent, and a new package from a registry.
    LinkedProjectInfo checkout;
    // The project names and the port matter to the drafts below: the service link names Checkout
    // with port 4000, as in this preview, and the source package names Design System.
    checkout.project.name = "Checkout";
    checkout.config.links.shareWith = {"Storefront"};
    checkout.config.preview.setup = "npm ci";
    checkout.config.preview.command = "npm run serve";
    checkout.config.preview.port = 4000;
    LinkedProjectInfo design;
    design.project.name = "Design System";
    const QList<LinkedProjectInfo> others{checkout, design};
    // Stores nothing and returns an empty optional, so the sheets can be shown without a project
    // behind them.
    auto save = [](const JSONValue &) { return std::optional<QString>(); };
    {
        const JSONValue service(JSONValue::Object{{"name", JSONValue("checkout")}, {"env", JSONValue("CHECKOUT_URL")},
                                                  {"project", JSONValue("Checkout")}, {"port", JSONValue(qint64(4000))}});
        // Each sheet has a block of its own, so it is destroyed before the next one is shown.
        LinkEditorSheet sheet(LinkDraft::editing(LinkDraft::Kind::service, 0, service), "Storefront", others, SandboxProvider::cloudflare,
                              {"API_URL"}, save);
        sheet.show();
        ok &= test::saveSettled(sheet, folder, "link-editor-service");
    }
    {
        // Starts from an added draft instead of an existing link, so no JSON value is passed in.
        LinkEditorSheet sheet(LinkDraft::added(LinkDraft::Kind::package), "Storefront", others, SandboxProvider::docker, {}, save);
        sheet.show();
        ok &= test::saveSettled(sheet, folder, "link-editor-package-new");
    }
    {
        const JSONValue package(JSONValue::Object{{"name", JSONValue("@acme/ui-kit")}, {"from", JSONValue("source")},
                                                  {"project", JSONValue("Design System")}});
        LinkEditorSheet sheet(LinkDraft::editing(LinkDraft::Kind::package, 1, package), "Storefront", others, SandboxProvider::docker, {},
                              save);
        sheet.show();
        ok &= test::saveSettled(sheet, folder, "link-editor-package-source");
    }
    // A single picture that could not be saved makes the exit code 1, which lets a calling script
    // notice.
    return ok ? 0 : 1;
}

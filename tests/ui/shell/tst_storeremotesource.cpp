/*
 * Checks StoreRemoteSource, through which the shell reads and acts on saved remote servers, using
 * a real RemoteStore and fake daemons. Each test adds servers to the store, signs in over their
 * connections, then compares what the source reports with what the sidebar or window shows.
 * Sign-out and removal go in at the shell's end, and their effect is read back from the store and
 * the source. Signing in must come before anything that needs a mirror.
 */
#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "FakeDesktopServices.h"
#include "ShellModelFixture.h"

#include "orchestrator/Orchestrator.h"
#include "remote/RemoteConnection.h"
#include "remote/RemoteStore.h"
#include "remote/RemoteTokenVault.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/SidebarView.h"
#include "ui/shell/StoreRemoteSource.h"

#include "support/FakeServerDaemon.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// The id stays as RemoteServer constructs it. The tests look servers up by that id, so two servers
// made here must differ in it.
RemoteServer serverAt(const QString &name, const QString &url)
{
    RemoteServer server;
    server.name = name;
    server.url = url;
    server.username = QStringLiteral("ana");
    return server;
}

bool signIn(RemoteConnection *connection)
{
    bool ok = false;
    // The connection and the result are parameters, not captures: a coroutine keeps its parameters
    // in its own frame, while captures live in the lambda object, a temporary that may be gone
    // when the coroutine resumes.
    runTask([](RemoteConnection *c, bool &out) -> QCoro::Task<> {
        out = (co_await c->signIn(QStringLiteral("secret"))).ok();
    }(connection, ok));
    return ok;
}

QStringList namesOf(const QList<Orchestrator *> &orchestrators)
{
    QStringList out;
    for (const Orchestrator *o : orchestrators)
        out << o->project().name;
    return out;
}

// Gives the first entry with this action, or null if the menu lacks it, so callers check before
// dereferencing.
const MenuEntry *entryFor(const QList<MenuEntry> &menu, MenuEntry::Action action)
{
    for (const MenuEntry &entry : menu)
        if (entry.action == action)
            return &entry;
    return nullptr;
}

} // namespace

class StoreRemoteSourceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Two servers signed in as different roles: the shell reads them in the order they were
    // added, with their mirrors in each server's project order; the sidebar's Sign Out and
    // Remove Server reach the real connections.
    void sidebarReadsAndActsOnTheSavedServers()
    {
        ShellModelFixture fixture;
        FakeDesktopServices desktop;
        QTemporaryDir dir;
        RemoteTokenVault tokens(fixture.vault);
        RemoteStore::Options options;
        options.path = dir.filePath(QStringLiteral("servers.json"));
        // The store's options hold plain pointers to the vault and the clock, so both are declared
        // before the store and destroyed after it.
        options.vault = &tokens;
        options.clock = &fixture.clock;
        RemoteStore store(options);
        // The temporary folder is new, so there are no saved servers to read yet; the test's
        // servers arrive through add().
        store.connectSavedServers(fixture.model.get());
        StoreRemoteSource source(store);
        QSignalSpy changed(&source, &RemoteSource::changed);

        FakeServerDaemon build;
        build.installDaemon();
        // Not in alphabetical order, so a list sorted by name would fail the comparisons below.
        build.setProjects({{QStringLiteral("web"), QString()}, {QStringLiteral("api"), QString()}});
        FakeServerDaemon docs;
        FakeServerDaemon::Account member;
        member.role = QStringLiteral("member");
        docs.installDaemon(member);
        docs.setProjects({{QStringLiteral("manual"), QString()}});
        const RemoteServer buildBox = serverAt(QStringLiteral("build-box"), build.url());
        const RemoteServer docsBox = serverAt(QStringLiteral("docs-box"), docs.url());
        store.add(buildBox);
        store.add(docsBox);
        QVERIFY(changed.size() > 0);
        // Signed in in the reverse of the order they were added, so build-box coming first below
        // can't be owed to sign-in order.
        QVERIFY(signIn(store.connection(docsBox.id)));
        QVERIFY(signIn(store.connection(buildBox.id)));

        SidebarView sidebar(*fixture.model, source, desktop);
        QCOMPARE(namesOf(source.remoteOrchestrators()), (QStringList{"web", "api", "manual"}));
        QCOMPARE(namesOf(source.orchestratorsOf(docsBox.id)), QStringList{"manual"});
        // An id the store has never seen gives an empty list.
        QVERIFY(source.orchestratorsOf(QUuid::createUuid()).isEmpty());
        fixture.setRunning(store.connection(buildBox.id)->mirror(QStringLiteral("api")), {"PLN-1", "PLN-2"});

        QList<ServerFacts> servers = source.servers();
        QCOMPARE(servers.size(), 2);
        QCOMPARE(servers[0].id, buildBox.id);
        QCOMPARE(servers[0].name, QStringLiteral("build-box"));
        QVERIFY(servers[0].connection && servers[0].connection->adminConnected());
        // One count per project, in project order: web has 0 running and api has 2, which agrees
        // with the badge's "2" below.
        QCOMPARE(servers[0].connection->projectRunning, (QList<int>{0, 2}));
        QCOMPARE(servers[1].connection->role, QStringLiteral("member"));
        QVERIFY(servers[1].connection->connected() && !servers[1].connection->adminConnected());
        QTRY_COMPARE(sidebar.badgeOf(SidebarItem::server(buildBox.id)), QStringLiteral("2"));

        const SidebarItem buildItem = SidebarItem::server(buildBox.id);
        const MenuEntry *signOut = entryFor(sidebar.menuFor(buildItem), MenuEntry::Action::signOut);
        QVERIFY(signOut);
        // Drops the signals from adding and signing in, so the next check counts only those the
        // sign-out causes.
        changed.clear();
        sidebar.perform(buildItem, *signOut);
        QVERIFY(changed.size() > 0);
        // The list is a copy taken before the sign-out, so it is read again. The signed-out server
        // keeps its place at index 0.
        servers = source.servers();
        QCOMPARE(servers[0].connection->status, ConnectionFacts::Status::signedOut);
        QVERIFY(servers[0].connection->projectRunning.isEmpty());
        QCOMPARE(namesOf(source.remoteOrchestrators()), QStringList{"manual"});

        const SidebarItem docsItem = SidebarItem::server(docsBox.id);
        const MenuEntry *remove = entryFor(sidebar.menuFor(docsItem), MenuEntry::Action::removeServer);
        QVERIFY(remove);
        sidebar.perform(docsItem, *remove);
        QCOMPARE(store.servers(), QList<RemoteServer>{buildBox});
        QCOMPARE(source.servers().size(), 1);
        // Build-box is still saved but signed out, so removing docs-box takes away the last
        // mirror.
        QVERIFY(source.remoteOrchestrators().isEmpty());
        QTRY_VERIFY(!sidebar.rowFor(docsItem));
        runTask(tokens.drained());
    }

    // A server project's page stays reachable after its server signs out: the window shows the
    // server's page, found through the projects the connection has seen, not "Project not found".
    void signedOutServersProjectRoutesToTheServer()
    {
        ShellModelFixture fixture;
        FakeDesktopServices desktop;
        QTemporaryDir dir;
        RemoteTokenVault tokens(fixture.vault);
        RemoteStore::Options options;
        options.path = dir.filePath(QStringLiteral("servers.json"));
        options.vault = &tokens;
        options.clock = &fixture.clock;
        RemoteStore store(options);
        store.connectSavedServers(fixture.model.get());
        StoreRemoteSource source(store);
        FakeServerDaemon build;
        build.installDaemon();
        build.setProjects({{QStringLiteral("web"), QString()}});
        const RemoteServer buildBox = serverAt(QStringLiteral("build-box"), build.url());
        store.add(buildBox);
        QVERIFY(signIn(store.connection(buildBox.id)));
        MainWindow window(*fixture.model, source, desktop);
        // Read while signed in, as the source has no orchestrator for this server after the
        // sign-out.
        const QUuid web = store.connection(buildBox.id)->mirror(QStringLiteral("web"))->project().id;
        fixture.model->setSelection(SidebarItem::project(web));
        QCOMPARE(window.currentRoute(), (Route{Route::Page::project, web}));

        source.signOut(buildBox.id);
        // Waits until the project is really gone; before that, the route could still resolve to
        // its own page.
        QTRY_VERIFY(source.orchestratorsOf(buildBox.id).isEmpty());
        // The selection was not touched: it still names the project, and only the route it leads
        // to has changed.
        QCOMPARE(window.currentRoute(), (Route{Route::Page::server, buildBox.id}));
        runTask(tokens.drained());
    }
};

PLINDOR_GUI_TEST_MAIN(StoreRemoteSourceTest)
#include "tst_storeremotesource.moc"

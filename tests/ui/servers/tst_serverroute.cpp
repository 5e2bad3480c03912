#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "main/AppPages.h"
#include "remote/RemoteStore.h"
#include "support/FakeServerDaemon.h"
#include "support/TestMain.h"
#include "ui/agents/AgentsContext.h"
#include "ui/servers/ServerView.h"
#include "ui/servers/SignInPanel.h"
#include "ui/shell/FakeDesktopServices.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/ShellModelFixture.h"
#include "ui/shell/StoreRemoteSource.h"

#include <QTest>

using namespace corvane;
using namespace corvane::test;

// Selecting a saved server in the main window's sidebar shows its page, through the pages the
// application installs.
class ServerRouteTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void selectingAServerShowsItsPage()
    {
        ShellModelFixture fixture;
        FakeDesktopServices desktop;
        RemoteStore &store = fixture.model->remote();
        store.connectSavedServers(fixture.model.get());
        StoreRemoteSource source(store);
        FakeServerDaemon daemon;
        daemon.installDaemon();
        RemoteServer server;
        server.name = QStringLiteral("build box");
        server.url = daemon.url();
        server.username = QStringLiteral("ana");
        store.add(server);

        MainWindow window(*fixture.model, source, desktop);
        AgentsContext agents;
        agents.model = fixture.model.get();
        agents.remote = &source;
        agents.desktop = &desktop;
        window.setPageFactory(appPageFactory(*fixture.model, source, agents, desktop, window));
        fixture.model->setSelection(SidebarItem::server(server.id));
        QTRY_VERIFY(qobject_cast<ServerView *>(window.currentPage()));
        auto *page = qobject_cast<ServerView *>(window.currentPage());
        QCOMPARE(page->connection(), store.connection(server.id));
        QTRY_VERIFY(page->signInPanel());

        // Another server's page is its own; a server no longer saved shows none.
        RemoteServer other = server;
        other.id = QUuid::createUuid();
        other.name = QStringLiteral("spare box");
        store.add(other);
        fixture.model->setSelection(SidebarItem::server(other.id));
        QTRY_VERIFY(qobject_cast<ServerView *>(window.currentPage()) && window.currentPage() != page);
        QCOMPARE(qobject_cast<ServerView *>(window.currentPage())->connection(), store.connection(other.id));
        Route unknown;
        unknown.page = Route::Page::server;
        unknown.id = QUuid::createUuid();
        QVERIFY(!serverPage(unknown, store, desktop, {}, nullptr));
    }
};

PLINDOR_GUI_TEST_MAIN(ServerRouteTest)
#include "tst_serverroute.moc"

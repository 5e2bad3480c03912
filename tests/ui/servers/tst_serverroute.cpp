#include "remote/RemoteStore.h"
#include "remote/RemoteTokenVault.h"
#include "support/FakeServerDaemon.h"
#include "support/TestMain.h"
#include "ui/servers/ServerView.h"
#include "ui/servers/SignInPanel.h"
#include "ui/shell/FakeDesktopServices.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/Routing.h"
#include "ui/shell/ShellModelFixture.h"
#include "ui/shell/StoreRemoteSource.h"

#include <QTemporaryDir>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

// Selecting a saved server in the main window's sidebar shows its page, through the page
// factory the application installs.
class ServerRouteTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void selectingAServerShowsItsPage()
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
        FakeServerDaemon daemon;
        daemon.installDaemon();
        RemoteServer server;
        server.name = QStringLiteral("build box");
        server.url = daemon.url();
        server.username = QStringLiteral("ana");
        store.add(server);

        MainWindow window(*fixture.model, source, desktop);
        window.setPageFactory([&](const Route &route, QWidget *parent) -> QWidget * {
            return serverPage(route, store, desktop, QStringLiteral("Version 1"), parent);
        });
        fixture.model->setSelection(SidebarItem::server(server.id));
        QTRY_VERIFY(qobject_cast<ServerView *>(window.currentPage()));
        auto *page = qobject_cast<ServerView *>(window.currentPage());
        QCOMPARE(page->connection(), store.connection(server.id));
        QTRY_VERIFY(page->signInPanel());

        // Any other route is not this factory's.
        Route other;
        other.page = Route::Page::dashboard;
        QVERIFY(!serverPage(other, store, desktop, {}, nullptr));
        Route unknown;
        unknown.page = Route::Page::server;
        unknown.id = QUuid::createUuid();
        QVERIFY(!serverPage(unknown, store, desktop, {}, nullptr));
    }
};

PLINDOR_GUI_TEST_MAIN(ServerRouteTest)
#include "tst_serverroute.moc"

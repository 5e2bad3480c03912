/*
 * Checks the sidebar's decisions apart from its widgets: running totals and badges, context menus,
 * the status mark of a project and the footer's address. Most tests are driven by data: each row
 * of a _data method becomes one run of the test it is named after, which fetches the columns by
 * name. Small builders make the server and connection facts, and texts flattens a menu into
 * strings, so that order, separators and submenus are compared in one step.
 */
#include "ui/shell/SidebarLogic.h"
#include "ui/shell/Theme.h"

#include "support/TestMain.h"

#include <QTest>

using namespace corvane;

namespace {

using Status = ConnectionFacts::Status;

// Every call makes a new id, so two servers of the same name still differ. A test that needs the
// id has to keep the returned value.
ServerFacts server(const QString &name, std::optional<ConnectionFacts> connection)
{
    return {QUuid::createUuid(), name, std::move(connection)};
}

// The defaults describe a connection with no running agents and no projects added from here, so a
// row spells out only what it tests.
ConnectionFacts connection(Status status, const QString &role, QList<int> running = {}, QStringList added = {})
{
    return {status, role, std::move(running), std::move(added)};
}

QStringList texts(const QList<MenuEntry> &menu)
{
    QStringList out;
    for (const MenuEntry &entry : menu) {
        // A separator becomes "---" and a submenu entry follows its parent with two leading
        // spaces. Only one level of submenu is read.
        out << (entry.action == MenuEntry::Action::separator ? QStringLiteral("---") : entry.text);
        for (const MenuEntry &sub : entry.submenu)
            out << QStringLiteral("  ") + sub.text;
    }
    return out;
}

} // namespace

using OptConnection = std::optional<ConnectionFacts>;

class SidebarLogicTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void liveAgentsCountLocalAndMirrored()
    {
        // Locally 2 + 0 and on server "a" 1 + 2 make 5; server "b" has no connection and adds
        // nothing.
        const QList<ServerFacts> servers = {server("a", connection(Status::connected, "admin", {1, 2})),
                                            server("b", std::nullopt)};
        QCOMPARE(runningAgentTotal({2, 0}, servers), 5);
        QCOMPARE(runningAgentTotal({}, {}), 0);
        QCOMPARE(serverRunningCount(servers[1]), 0);
    }

    void sandboxBadge_data()
    {
        QTest::addColumn<bool>("loaded");
        // The provider travels as an int so that -1 can stand for an unset optional, which the
        // test then leaves empty.
        QTest::addColumn<int>("configured"); // -1: none
        QTest::addColumn<bool>("dockerEnabled");
        QTest::addColumn<int>("count");
        // Three managed containers, one project with two running agents.
        QTest::newRow("cloudflare") << true << int(SandboxProvider::cloudflare) << false << 5;
        // Here only the 3 containers count. With cloudflare the 2 running agents are added to
        // them, which gives the 5 of the row above.
        QTest::newRow("docker") << true << int(SandboxProvider::docker) << false << 3;
        QTest::newRow("unconfigured, docker on") << true << -1 << true << 3;
        QTest::newRow("unconfigured, docker off: host") << true << -1 << false << 3;
        // Until the configuration is loaded its provider is ignored, so cloudflare does not add
        // the 2 agents and the count stays at 3.
        QTest::newRow("configuration not loaded") << false << int(SandboxProvider::cloudflare) << false << 3;
    }
    void sandboxBadge()
    {
        QFETCH(bool, loaded);
        QFETCH(int, configured);
        QFETCH(bool, dockerEnabled);
        QFETCH(int, count);
        LocalSandboxUse use{loaded, std::nullopt, dockerEnabled, 2};
        if (configured >= 0)
            use.configuredProvider = SandboxProvider(configured);
        QCOMPARE(sandboxCount(3, {use}), count);
    }

    void badgeText()
    {
        // Zero and negative counts both give an empty text, so no badge reads "0" or "-2".
        QCOMPARE(sidebarBadgeText(0), QString());
        QCOMPARE(sidebarBadgeText(-2), QString());
        QCOMPARE(sidebarBadgeText(12), QStringLiteral("12"));
    }

    void projectMenu_data()
    {
        QTest::addColumn<bool>("hasOrchestrator");
        QTest::addColumn<bool>("active");
        QTest::addColumn<OptConnection>("connection");
        QTest::addColumn<QStringList>("items");
        // Entries shared by the expected menus: tail comes after the start or stop entry if there
        // is one, and remove closes the menu.
        const QStringList tail{"Reveal in File Manager", "Open in Terminal"};
        const QStringList remove{"---", "Remove from Plindor"};
        QTest::newRow("no orchestrator, no servers") << false << false << OptConnection() << tail + remove;
        QTest::newRow("active") << true << true << OptConnection()
                                << QStringList{"Stop Orchestrator"} + tail + remove;
        // Moving is offered only for a server that is connected and where the role is admin. The
        // three rows after this one each break one of those conditions and expect the submenu to
        // be absent, along with its separator.
        QTest::newRow("admin server offered") << true << false << OptConnection(connection(Status::connected, "admin"))
                                              << QStringList{"Start Orchestrator"} + tail
                                                     + QStringList{"---", "Move to Server", "  box…"} + remove;
        QTest::newRow("operator not offered") << true << false
                                              << OptConnection(connection(Status::connected, "operator"))
                                              << QStringList{"Start Orchestrator"} + tail + remove;
        QTest::newRow("signed-out admin not offered") << true << false
                                                      << OptConnection(connection(Status::signedOut, "admin"))
                                                      << QStringList{"Start Orchestrator"} + tail + remove;
        QTest::newRow("connecting admin not offered") << true << false
                                                      << OptConnection(connection(Status::connecting, "admin"))
                                                      << QStringList{"Start Orchestrator"} + tail + remove;
    }
    void projectMenu()
    {
        QFETCH(bool, hasOrchestrator);
        QFETCH(bool, active);
        QFETCH(OptConnection, connection);
        QFETCH(QStringList, items);
        const ServerFacts box = server("box", connection);
        // The qualified name is needed: inside this class a plain projectMenu would find the test
        // slot, which hides the function of the namespace.
        const auto menu = corvane::projectMenu(hasOrchestrator, active, {box});
        QCOMPARE(texts(menu), items);
        QVERIFY(menu.last().destructive);
        // Each submenu entry must carry the id of the server it names, since the text alone could
        // not tell two servers of one name apart. Rows without a submenu skip the inner loop.
        for (const MenuEntry &entry : menu)
            for (const MenuEntry &sub : entry.submenu)
                QCOMPARE(sub.server, box.id);
    }

    void serverMenus_data()
    {
        QTest::addColumn<OptConnection>("connection");
        QTest::addColumn<bool>("linkIsAdmin");
        QTest::addColumn<QStringList>("serverItems");
        QTest::addColumn<QStringList>("projectItems");
        const QStringList removeServer{"---", "Remove Server"};
        // Removal from the server depends on the connection's list of added projects. The test
        // asks about "web", which this row lists; the next row lists only "api" and loses the
        // entry together with its separator.
        QTest::newRow("admin, added here")
            << OptConnection(connection(Status::connected, "admin", {}, {"web"})) << true
            << QStringList{"Sign Out"} + removeServer << QStringList{"Start Orchestrator", "---", "Remove from Server…"};
        QTest::newRow("admin, added elsewhere")
            << OptConnection(connection(Status::connected, "admin", {}, {"api"})) << true
            << QStringList{"Sign Out"} + removeServer << QStringList{"Start Orchestrator"};
        // An operator may sign out but gets no project entries at all, even though "web" is in the
        // list.
        QTest::newRow("operator") << OptConnection(connection(Status::connected, "operator", {}, {"web"})) << false
                                  << QStringList{"Sign Out"} + removeServer << QStringList{};
        // A failed connection has nothing to sign out of, so its menu is the same as that of a
        // server without a connection.
        QTest::newRow("failed") << OptConnection(connection(Status::failed, "admin")) << false << removeServer
                                << QStringList{};
        QTest::newRow("no connection") << OptConnection() << false << removeServer << QStringList{};
    }
    void serverMenus()
    {
        QFETCH(OptConnection, connection);
        QFETCH(bool, linkIsAdmin);
        QFETCH(QStringList, serverItems);
        QFETCH(QStringList, projectItems);
        QCOMPARE(texts(serverMenu(server("box", connection))), serverItems);
        QCOMPARE(texts(serverProjectMenu(linkIsAdmin, false, connection, "web")), projectItems);
    }

    void statusMark_data()
    {
        QTest::addColumn<bool>("hasOrchestrator");
        QTest::addColumn<int>("running");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<bool>("pulsing");
        // Theme's gray is copied first, so the half transparency stays with this local colour,
        // which the stopped row expects.
        QColor halfGray = Theme::standardGray();
        halfGray.setAlphaF(0.5);
        using K = ServiceStatus::Kind;
        using M = StatusMark::Kind;
        // Without an orchestrator there is no mark and the colour is an invalid QColor, even
        // though the status passed in says running.
        QTest::newRow("not loaded") << false << 0 << int(K::running) << int(M::none) << QColor() << false;
        // Running agents turn the mark into a pulsing count. The "idle running" row has the same
        // status and colour but 0 agents, and gets a steady status mark.
        QTest::newRow("three running") << true << 3 << int(K::running) << int(M::running) << Theme::brandMint() << true;
        QTest::newRow("stopped") << true << 0 << int(K::stopped) << int(M::status) << halfGray << false;
        QTest::newRow("starting") << true << 0 << int(K::starting) << int(M::status) << Theme::brandSky() << false;
        QTest::newRow("idle running") << true << 0 << int(K::running) << int(M::status) << Theme::brandMint() << false;
        QTest::newRow("paused") << true << 0 << int(K::paused) << int(M::status) << Theme::brandAmber() << false;
        QTest::newRow("failed") << true << 0 << int(K::failed) << int(M::status) << Theme::brandCoral() << false;
    }
    void statusMark()
    {
        QFETCH(bool, hasOrchestrator);
        QFETCH(int, running);
        QFETCH(int, status);
        QFETCH(int, kind);
        QFETCH(QColor, color);
        QFETCH(bool, pulsing);
        const StatusMark mark = projectStatusMark(hasOrchestrator, running, {ServiceStatus::Kind(status), "boom"});
        QCOMPARE(int(mark.kind), kind);
        QCOMPARE(mark.color, color);
        QCOMPARE(mark.pulsing, pulsing);
        // The count is compared only for the running kind; for the other kinds the test makes no
        // demand on that field.
        if (mark.kind == StatusMark::Kind::running)
            QCOMPARE(mark.running, running);
    }

    void footer_data()
    {
        QTest::addColumn<std::optional<QString>>("base");
        QTest::addColumn<std::optional<quint16>>("port");
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<bool>("link");
        QTest::addColumn<QString>("label");
        // A plain http base loses its scheme in the label, while the https base in the next row
        // keeps it, so the label shows when the address is not plain http.
        QTest::newRow("listening") << std::optional<QString>("http://127.0.0.1:8787")
                                   << std::optional<quint16>(8787) << std::optional<QString>() << true
                                   << "127.0.0.1:8787";
        QTest::newRow("https base keeps its scheme") << std::optional<QString>("https://box.example")
                                                     << std::optional<quint16>(8787) << std::optional<QString>()
                                                     << true << "https://box.example";
        QTest::newRow("offline") << std::optional<QString>() << std::optional<quint16>() << std::optional<QString>()
                                 << false << "API offline";
        // The listener's own error replaces the general "API offline" text, and the label is then
        // no link.
        QTest::newRow("listener failed") << std::optional<QString>() << std::optional<quint16>()
                                         << std::optional<QString>("Address already in use") << false
                                         << "Address already in use";
    }
    void footer()
    {
        QFETCH(std::optional<QString>, base);
        QFETCH(std::optional<quint16>, port);
        QFETCH(std::optional<QString>, error);
        QFETCH(bool, link);
        QFETCH(QString, label);
        // The dashboard address is given only together with a port, so the rows without one check
        // the footer with neither.
        const std::optional<QUrl> dashboard = port ? std::optional<QUrl>(QUrl("http://127.0.0.1:8787/?token=t")) : std::nullopt;
        const FooterAddress address = footerAddress(base, port, dashboard, error);
        QCOMPARE(address.isLink, link);
        QCOMPARE(address.label, label);
        // The dot follows the port alone: mint when there is one, coral otherwise, whatever the
        // label says.
        QCOMPARE(address.dotColor, port ? Theme::brandMint() : Theme::brandCoral());
        if (link)
            QCOMPARE(address.toolTip, QStringLiteral("Roduvize HTTP API & dashboard"));
    }
};

PLINDOR_GUI_TEST_MAIN(SidebarLogicTest)
#include "tst_sidebarlogic.moc"

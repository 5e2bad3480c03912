/*
 * Checks the functions that turn plain facts into what the shell shows: the panel's status line,
 * cells and running-row text, and the page that a sidebar selection leads to. The panel test
 * compares literal inputs with literal outputs. The routing test runs once for each row of its
 * data method, builds fresh ids with callbacks that know only those, and compares the returned
 * Route. Neither test opens a window or builds a model.
 */
#include "ui/shell/PanelLogic.h"
#include "ui/shell/Routing.h"
#include "ui/shell/Theme.h"

#include "support/TestMain.h"

#include <QTest>

using namespace corvane;

class ShellLogicTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void panelTexts()
    {
        QCOMPARE(panelStatusText(0), QStringLiteral("Idle"));
        QCOMPARE(panelStatusText(3), QStringLiteral("3 working"));
        const QList<PanelCell> empty = panelCells(0, 0, 0, 0);
        // The list stands in its own parentheses because the QCOMPARE macro would otherwise split
        // it at the commas inside the braces. The order of the cells counts too.
        QCOMPARE(empty, (QList<PanelCell>{{"Agents", "0", Theme::brandPink()},
                                          {"Retrying", "0", Theme::brandAmber()},
                                          {"Tokens", "0", Theme::brandViolet()},
                                          {"Spend", "$0.00", Theme::brandMint()}}));
        // Rounding edges: 999999 tokens round up to 1000k and keep the k unit, and a spend of
        // 0.004, above zero but below one cent, reads <$0.01 instead of $0.00.
        const QList<PanelCell> busy = panelCells(7, 2, 999999, 0.004);
        QCOMPARE(busy[0].value, QStringLiteral("7"));
        QCOMPARE(busy[2].value, QStringLiteral("1000k"));
        QCOMPARE(busy[3].value, QStringLiteral("<$0.01"));
        // A text that is present wins even when it is empty; the wording of the phase stands in
        // only for nullopt.
        QCOMPARE(panelRunningRowText(QString(""), RunPhase::verifying), QString(""));
        QCOMPARE(panelRunningRowText(std::nullopt, RunPhase::verifying), QStringLiteral("Running checks"));
        QCOMPARE(panelRunningRowText(std::nullopt, RunPhase::launchingAgentProcess), QStringLiteral("Launching agent"));
    }

    void routing_data()
    {
        QTest::addColumn<int>("kind"); // -1: no selection
        QTest::addColumn<QString>("which"); // "known", "mirrored", "gone"
        QTest::addColumn<Route::Page>("page");
        QTest::addColumn<QString>("title");
        using K = SidebarItem::Kind;
        QTest::newRow("none") << -1 << "" << Route::Page::dashboard << "";
        QTest::newRow("agents") << int(K::agents) << "" << Route::Page::agents << "";
        QTest::newRow("activity") << int(K::activity) << "" << Route::Page::activity << "";
        QTest::newRow("docker") << int(K::docker) << "" << Route::Page::docker << "";
        QTest::newRow("project") << int(K::project) << "known" << Route::Page::project << "";
        QTest::newRow("project signed out: its server") << int(K::project) << "mirrored" << Route::Page::server << "";
        QTest::newRow("project gone") << int(K::project) << "gone" << Route::Page::emptyState << "Project not found";
        QTest::newRow("server") << int(K::server) << "known" << Route::Page::server << "";
        QTest::newRow("server gone") << int(K::server) << "gone" << Route::Page::emptyState << "Server not found";
    }
    void routing()
    {
        QFETCH(int, kind);
        QFETCH(QString, which);
        QFETCH(Route::Page, page);
        QFETCH(QString, title);
        const QUuid project = QUuid::createUuid(), mirrored = QUuid::createUuid(), serverId = QUuid::createUuid();
        RoutingFacts facts;
        facts.hasOrchestrator = [&](const QUuid &id) { return id == project; };
        facts.hasConnection = [&](const QUuid &id) { return id == serverId; };
        facts.serverOfProject = [&](const QUuid &id) { return id == mirrored ? std::optional(serverId) : std::nullopt; };
        std::optional<SidebarItem> selection;
        if (kind >= 0) {
            // A "gone" id is a fourth, new one that no callback recognises. Kinds without an item
            // of their own, such as agents, get the project's id here and must still reach their
            // own page.
            const QUuid id = which == u"gone" ? QUuid::createUuid()
                           : which == u"mirrored" ? mirrored
                           : SidebarItem::Kind(kind) == SidebarItem::Kind::server ? serverId : project;
            selection = SidebarItem{SidebarItem::Kind(kind), id};
        }
        const Route route = routeFor(selection, facts);
        QCOMPARE(route.page, page);
        QCOMPARE(route.title, title);
        // In the mirrored row the selected id is the project's, so this shows that the route swaps
        // it for the id of the server.
        if (page == Route::Page::server)
            QCOMPARE(route.id, serverId);
        if (page == Route::Page::emptyState) {
            // Both kinds of missing item share one message, while the symbol differs between a
            // server and a project.
            QCOMPARE(route.message, QStringLiteral("It may have been removed."));
            QCOMPARE(route.symbol, title.startsWith("Server") ? QStringLiteral("server.rack")
                                                             : QStringLiteral("questionmark.folder"));
        }
    }
};

PLINDOR_GUI_TEST_MAIN(ShellLogicTest)
#include "tst_shelllogic.moc"

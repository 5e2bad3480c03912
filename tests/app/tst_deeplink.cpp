#include "app/DeepLink.h"
#include "app/Navigation.h"
#include "support/TestMain.h"

#include <QTest>

using namespace corvane;

class DeepLinkTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parts_data();
    void parts();
    void tabsAreNamedByTitleInAnyCase();
};

void DeepLinkTest::parts_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("parts"); // empty: not a link of ours

    QTest::newRow("host only") << "corvane://Dashboard" << QStringList{"dashboard"};
    QTest::newRow("host and path") << "corvane://project/Shop/runs" << QStringList{"project", "Shop", "runs"};
    QTest::newRow("decoded components") << "corvane://project/My%20Shop" << QStringList{"project", "My Shop"};
    QTest::newRow("encoded slash stays inside") << "corvane://terminal/Shop/a%2F..%2Fb"
                                                << QStringList{"terminal", "Shop", "a/../b"};
    QTest::newRow("empty components dropped") << "corvane://project//Shop/" << QStringList{"project", "Shop"};
    QTest::newRow("no host") << "corvane:/agents" << QStringList{"agents"};
    QTest::newRow("scheme in capitals") << "CORVANE://dashboard" << QStringList{};
    QTest::newRow("other scheme") << "https://dashboard" << QStringList{};
    QTest::newRow("no scheme") << "dashboard" << QStringList{};
    QTest::newRow("no parts") << "corvane://" << QStringList{};
}

void DeepLinkTest::parts()
{
    QFETCH(QString, url);
    QFETCH(QStringList, parts);
    const std::optional<DeepLink> link = DeepLink::parse(url);
    QCOMPARE(link.has_value(), !parts.isEmpty());
    if (link)
        QCOMPARE(link->parts, parts);
}

void DeepLinkTest::tabsAreNamedByTitleInAnyCase()
{
    QCOMPARE(projectTabNamed("RUNS"), ProjectTab::runs);
    QCOMPARE(projectTabNamed("workspaces"), ProjectTab::workspaces);
    QVERIFY(!projectTabNamed("settings"));
    const QUuid id = QUuid::createUuid();
    QCOMPARE((TerminalTarget{id, "CRV-7"}).identity(), id.toString(QUuid::WithoutBraces).toUpper() + "/CRV-7");
    QVERIFY(SidebarItem::project(id) == SidebarItem::project(id));
    QVERIFY(!(SidebarItem::project(id) == SidebarItem::project(QUuid::createUuid())));
    QVERIFY(SidebarItem::of(SidebarItem::Kind::dashboard) == SidebarItem{});
}

PLINDOR_TEST_MAIN(DeepLinkTest)
#include "tst_deeplink.moc"

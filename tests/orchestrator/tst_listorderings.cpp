#include "orchestrator/ListOrderings.h"

#include <QMap>
#include <QTest>

using namespace corvane;

namespace {

struct Dated
{
    QString name;
    QDateTime at;
};

const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);

} // namespace

class TestListOrderings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sortsStablyByDate();
    void secretNames_data();
    void secretNames();
    void secretValuesFromBothFilters();
    void firstIssueOfAnIdWins();
    void layeredValueWinsOverProcess();
};

void TestListOrderings::sortsStablyByDate()
{
    // Keys in map order b, c, x, y; c and x start together and keep that order.
    QMap<QString, Dated> running;
    running.insert(QStringLiteral("x"), {QStringLiteral("x"), t0.addSecs(5)});
    running.insert(QStringLiteral("b"), {QStringLiteral("b"), t0.addSecs(60)});
    running.insert(QStringLiteral("y"), {QStringLiteral("y"), t0});
    running.insert(QStringLiteral("c"), {QStringLiteral("c"), t0.addSecs(5)});
    QStringList order;
    for (const Dated &d : sortedByDate(running, [](const Dated &d) { return d.at; }))
        order.append(d.name);
    QCOMPARE(order, QStringList({"y", "c", "x", "b"}));
    QVERIFY(sortedByDate(QMap<QString, Dated>(), [](const Dated &d) { return d.at; }).isEmpty());
}

void TestListOrderings::secretNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("secret");
    QTest::newRow("PATH holds PAT") << "PATH" << true;
    QTest::newRow("GITHUB_PAT") << "GITHUB_PAT" << true;
    QTest::newRow("KEYBOARD_LAYOUT") << "KEYBOARD_LAYOUT" << true;
    QTest::newRow("lower case") << "oauth_client" << true;
    QTest::newRow("my_token") << "my_token" << true;
    QTest::newRow("DB_PASSWORD") << "DB_PASSWORD" << true;
    QTest::newRow("DEBUG") << "DEBUG" << false;
    QTest::newRow("HOME") << "HOME" << false;
}

void TestListOrderings::secretNames()
{
    QFETCH(QString, name);
    QFETCH(bool, secret);
    QCOMPARE(isSecretVariableName(name), secret);
}

void TestListOrderings::secretValuesFromBothFilters()
{
    const Environment global = {{"OPENAI_API_KEY", "global-openai"}, {"HOME", "/home/me"}, {"API_TOKEN", "global-token"}};
    const Environment project = {{"OPENAI_API_KEY", "project-openai"},
                                 {"CORVANE_GATEWAY_API_KEY", "project-gateway"},
                                 {"API_TOKEN", "project-token"},
                                 {"EMPTY_SECRET", ""},
                                 {"REGION", "eu"}};
    QStringList values = secretVariableValues(global, project);
    values.sort();
    QCOMPARE(values, QStringList({"global-openai", "project-gateway", "project-openai", "project-token"}));
}

void TestListOrderings::firstIssueOfAnIdWins()
{
    Issue first;
    first.id = QStringLiteral("1");
    first.state = QStringLiteral("Todo");
    Issue second = first;
    second.state = QStringLiteral("Done");
    Issue other;
    other.id = QStringLiteral("2");
    const auto index = issuesById({first, other, second});
    QCOMPARE(index.size(), 2);
    QCOMPARE(index.value(QStringLiteral("1")).state, QStringLiteral("Todo"));
}

void TestListOrderings::layeredValueWinsOverProcess()
{
    const Environment merged = overlayEnvironment({{"A", "process"}, {"B", "process"}}, {{"A", "global"}, {"C", "g"}});
    QCOMPARE(merged, (Environment{{"A", "global"}, {"B", "process"}, {"C", "g"}}));
}

QTEST_GUILESS_MAIN(TestListOrderings)
#include "tst_listorderings.moc"

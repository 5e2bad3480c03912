/*
 * Checks that sortedByDate returns a map's values in ascending order of the date that a callback
 * picks, keeps map key order among equal dates, and gives an empty result for an empty map.
 */
#include "orchestrator/ListOrderings.h"
#include "support/TestMain.h"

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
};

void TestListOrderings::sortsStablyByDate()
{
    // Keys in map order b, c, x, y; c and x start together and keep that order.
    QMap<QString, Dated> running;
    // Inserted out of key order and out of date order, so neither order of insertion passes by
    // chance: y is at 0 s, c and x at 5 s, b at 60 s.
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

PLINDOR_TEST_MAIN(TestListOrderings)
#include "tst_listorderings.moc"

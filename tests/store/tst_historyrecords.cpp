#include "store/TranscriptItem.h"

#include <QTest>

using namespace corvane;

class TestHistoryRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void transcriptItemRoundTrip()
    {
        const TranscriptItem item{QUuid::createUuid(), QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC),
                                  TranscriptItem::Kind::hostTool, QStringLiteral("Tool"), QStringLiteral("a/b\nc")};
        const JSONValue json = item.toJson();
        QCOMPARE(json.lookup(QStringLiteral("id"))->toString(), item.id.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(json.lookup(QStringLiteral("at"))->toString(), QStringLiteral("2026-01-01T00:00:00Z"));
        QCOMPARE(json.lookup(QStringLiteral("kind"))->toString(), QStringLiteral("hostTool"));
        QCOMPARE(TranscriptItem::fromJson(json).value(), item);
    }

    void transcriptItemRejects_data()
    {
        QTest::addColumn<QString>("json");
        const QString base = QStringLiteral(
            R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","at":"2026-01-01T00:00:00Z","kind":"%1","title":"t"%2})");
        QTest::newRow("kind in other case") << base.arg("ToolCall", R"(,"body":"b")");
        QTest::newRow("kind with underscore") << base.arg("tool_call", R"(,"body":"b")");
        QTest::newRow("missing body") << base.arg("toolCall", "");
        QTest::newRow("date with fraction") << QString(base.arg("toolCall", R"(,"body":"b")")).replace("00Z", "00.5Z");
    }

    void transcriptItemRejects()
    {
        QFETCH(QString, json);
        QVERIFY(!TranscriptItem::fromJson(*JSONValue::parse(QStringView(json))).ok());
    }
};

QTEST_GUILESS_MAIN(TestHistoryRecords)
#include "tst_historyrecords.moc"

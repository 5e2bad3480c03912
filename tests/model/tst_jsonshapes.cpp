// The reader remembers the keys and shapes of the objects it has read, across documents; these
// check that what it remembers never shows through in what it reads.

#include "model/JSONValue.h"
#include "support/TestMain.h"

#include <QTest>

using namespace corvane;

namespace {

// JSON written with single quotes for double ones and %1 for `n`.
JSONValue parsed(const QByteArray &text, int n)
{
    QByteArray json = text;
    json.replace('\'', '"').replace("%1", QByteArray::number(n));
    const auto value = JSONValue::parse(QByteArrayView(json));
    if (!value)
        qFatal("fixture does not parse: %s", json.constData());
    return *value;
}

} // namespace

class TestJSONShapes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void repeatedShapesKeepEachMemberUnderItsKey()
    {
        // The same few shapes again and again: keys in another order, a key given twice, a shape
        // inside a member of the same shape, shapes that are the start of another.
        for (int i = 0; i < 200; ++i) {
            const QString x = QStringLiteral("x%1").arg(i);
            const JSONValue abc{{"a", x}, {"b", i}, {"c", JSONValue::array({i})}};
            QCOMPARE(parsed("{'a':'x%1','b':%1,'c':[%1]}", i), abc);
            QCOMPARE(parsed("{'c':[%1],'b':%1,'a':'x%1'}", i), abc);
            QCOMPARE(parsed("{'b':%1,'a':'x%1','c':[%1]}", i), abc);
            QCOMPARE(parsed("{'a':1,'b':2,'a':%1}", i), (JSONValue{{"a", i}, {"b", 2}}));
            QCOMPARE(parsed("{'a':%1,'b':2,'a':1}", i), (JSONValue{{"a", 1}, {"b", 2}}));
            QCOMPARE(parsed("{'a':{'a':%1,'b':1},'b':{'a':2,'b':{'a':3,'b':%1}}}", i),
                     (JSONValue{{"a", JSONValue{{"a", i}, {"b", 1}}},
                                {"b", JSONValue{{"a", 2}, {"b", JSONValue{{"a", 3}, {"b", i}}}}}}));
            QCOMPARE(parsed("{'a':%1}", i), (JSONValue{{"a", i}}));
            QCOMPARE(parsed("{'a':%1,'b':1,'c':2,'d':3}", i), (JSONValue{{"a", i}, {"b", 1}, {"c", 2}, {"d", 3}}));
            QCOMPARE(parsed("[{},{'a':[]},{'':%1}]", i),
                     JSONValue::array({JSONValue::Object(), JSONValue{{"a", JSONValue::Array()}}, JSONValue{{"", i}}}));
        }

        // More keys than are remembered, each a shape of its own, read twice.
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 1000; ++i) {
                const QByteArray key = "key" + QByteArray::number(i * 7919);
                QCOMPARE(parsed("{'" + key + "':%1,'z':0}", i), (JSONValue{{QString::fromLatin1(key), i}, {"z", 0}}));
            }
        }
    }

    void streamedElementsMayBeReadAsJSONThemselves()
    {
        // The consumer reads documents of its own while the members read before it wait.
        const QByteArray text("{\"a\":{\"x\":1,\"y\":2},\"items\":[\"{'x':3,'y':4}\",\"{'y':5,'x':6}\"],"
                              "\"z\":{\"x\":7,\"y\":8}}");
        JSONValue::Array inner;
        const auto rest = JSONValue::parseStreamingMember(QByteArrayView(text), "items", [&](JSONValue &&element) {
            inner.append(parsed(element.toString().toUtf8(), 0));
            return true;
        });
        QVERIFY(rest.has_value());
        QCOMPARE(*rest, (JSONValue{{"a", JSONValue{{"x", 1}, {"y", 2}}},
                                   {"items", JSONValue::Array()},
                                   {"z", JSONValue{{"x", 7}, {"y", 8}}}}));
        QCOMPARE(JSONValue(inner), JSONValue::array({JSONValue{{"x", 3}, {"y", 4}}, JSONValue{{"x", 6}, {"y", 5}}}));
    }
};

PLINDOR_TEST_MAIN(TestJSONShapes)
#include "tst_jsonshapes.moc"

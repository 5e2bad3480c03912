/*
 * Checks how WorkflowDocument writes values as YAML, and that the loader can read the result back.
 * Texts, numbers and containers go through inlineYAML, which yields one line; lists of records go
 * through blockListLines, which yields one line per key. The output is compared as text where its
 * exact form matters, and texts and floats are also loaded again with the yaml functions. The last
 * tests cover the two key orders: plain sorting, and the record order that puts certain keys
 * first.
 */
#include "support/TestMain.h"
#include "workflow/WorkflowDocument.h"
#include "workflow/Yaml.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace corvane;

namespace {

JSONValue list(std::initializer_list<JSONValue> elements)
{
    return JSONValue::array(elements);
}

} // namespace

class TestYamlWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void textsArePlainOnlyWhenTheyReadBackAsThemselves_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("plain");

        QTest::newRow("relative path") << "scripts/run.sh" << true;
        QTest::newRow("variable reference") << "$CLICKUP_API_TOKEN" << true;
        QTest::newRow("version with two dots") << "1.2.3" << true;
        QTest::newRow("user at host") << "git@example.com" << true;
        QTest::newRow("inner colon") << "http://localhost:8080" << true;
        QTest::newRow("word with hyphen") << "in-progress" << true;
        QTest::newRow("single space inside") << "In Progress" << true;
        QTest::newRow("tilde path") << "~/work" << true;

        QTest::newRow("empty") << "" << false;
        QTest::newRow("digits") << "12345" << false;
        // The loader itself keeps 1e5 as text, but YAML 1.2 readers take it as a number, so quotes
        // are expected here as well.
        QTest::newRow("exponent") << "1e5" << false;
        QTest::newRow("hex") << "0x1F" << false;
        QTest::newRow("upper hex") << "0X1F" << false;
        QTest::newRow("signed hex float") << "-0x1p3" << false;
        QTest::newRow("infinity word") << "Infinity" << false;
        QTest::newRow("nan word") << "nan" << false;
        QTest::newRow("octal prefix") << "0o17" << false;
        QTest::newRow("dot path") << "./run.sh" << false;
        QTest::newRow("yes") << "yes" << false;
        QTest::newRow("Off") << "Off" << false;
        QTest::newRow("NULL") << "NULL" << false;
        QTest::newRow("tilde") << "~" << false;
        QTest::newRow("y") << "Y" << false;
        QTest::newRow("leading space") << " a" << false;
        QTest::newRow("trailing tab") << "a\t" << false;
        QTest::newRow("two spaces") << "a  b" << false;
        QTest::newRow("colon space") << "a: b" << false;
        QTest::newRow("trailing colon") << "a:" << false;
        QTest::newRow("leading at") << "@scope" << false;
        QTest::newRow("leading colon") << ":a" << false;
        QTest::newRow("lone hyphen") << "-" << false;
        QTest::newRow("hyphen space") << "- a" << false;
        QTest::newRow("hash") << "a#b" << false;
        QTest::newRow("quote") << "it's" << false;
        // inlineYAML also writes flow lists, where a bare a,b would split into two items.
        QTest::newRow("comma") << "a,b" << false;
        QTest::newRow("brackets") << "[a]" << false;
        QTest::newRow("braces") << "{a}" << false;
        QTest::newRow("non-ascii") << QString::fromUtf8("café") << false;
        QTest::newRow("line break") << "a\nb" << false;

        // Texts the loader would type as something else.
        QTest::newRow("date") << "2024-05-01" << false;
        // Unquoted, this would load as the number 90, from 1*60 + 30.
        QTest::newRow("base 60") << "1:30" << false;
        QTest::newRow("binary") << "0b101" << false;
        QTest::newRow("underscored int") << "1_000" << false;
        QTest::newRow("negative infinity") << "-.inf" << false;
        QTest::newRow("plus int") << "+12" << false;
    }
    void textsArePlainOnlyWhenTheyReadBackAsThemselves()
    {
        QFETCH(QString, text);
        QFETCH(bool, plain);
        QCOMPARE(WorkflowDocument::isPlainScalar(text), plain);

        // Whatever the form, the loader reads the written text back as the same text.
        const QString written = WorkflowDocument::inlineYAML(JSONValue(text));
        // The text comes out unchanged exactly when it needs no quotes, which ties inlineYAML to
        // isPlainScalar.
        QCOMPARE(written == text, plain);
        auto loaded = yaml::parse(QStringLiteral("k: ") + written);
        QVERIFY2(loaded.ok(), qPrintable(written));
        QCOMPARE(loaded.value()->lookup(QStringLiteral("k")), std::optional(JSONValue(text)));
    }

    void quotedTextsAreOneJsonLine()
    {
        // The value has a real line break, quotes and a backslash; each is escaped so the result
        // stays on one line, while the slash is left alone.
        QCOMPARE(WorkflowDocument::inlineYAML(JSONValue("line one\nsay \"hi\" \\ a/b")),
                 QStringLiteral("\"line one\\nsay \\\"hi\\\" \\\\ a/b\""));
    }

    void scalarsAndContainers_data()
    {
        QTest::addColumn<JSONValue>("value");
        QTest::addColumn<QString>("yaml");

        QTest::newRow("true") << JSONValue(true) << "true";
        QTest::newRow("negative int") << JSONValue(qint64(-42)) << "-42";
        // A whole double is written without a fraction, so 2.0 becomes 2 and loads as an int: the
        // number is kept, the kind is not.
        QTest::newRow("integral double") << JSONValue(2.0) << "2";
        QTest::newRow("minus zero") << JSONValue(-0.0) << "0";
        QTest::newRow("fraction") << JSONValue(2.5) << "2.5";
        // The loader needs a dot and a signed exponent for a float, so a bare 1e15 would come back
        // as text.
        QTest::newRow("1e15") << JSONValue(1e15) << "1.0e+15";
        QTest::newRow("tiny") << JSONValue(1e-7) << "1.0e-07";
        QTest::newRow("null") << JSONValue() << "null";
        QTest::newRow("list of texts") << list({"a", "b c"}) << "[a, b c]";
        QTest::newRow("empty list") << list({}) << "[]";
        QTest::newRow("empty map") << JSONValue(JSONValue::Object()) << "{}";
        QTest::newRow("map sorted, keys bare")
            << JSONValue({{"b", 1}, {"A", "x y"}, {"a", list({})}}) << "{ A: x y, a: [], b: 1 }";
        QTest::newRow("map in list") << list({JSONValue({{"z", true}, {"m", "1"}})}) << "[{ m: \"1\", z: true }]";
    }
    void scalarsAndContainers()
    {
        QFETCH(JSONValue, value);
        QFETCH(QString, yaml);
        QCOMPARE(WorkflowDocument::inlineYAML(value), yaml);
    }

    void floatsReadBackAsTheSameNumber()
    {
        for (double value : {2.5, 0.1, -1234.5678, 1e15, 1.5e300, 6.02e23, 1e-7, -3e-300, 123456789012345678.0}) {
            const QString text = WorkflowDocument::inlineYAML(JSONValue(value));
            const JSONValue loaded = yaml::resolvePlainScalar(text);
            // Either number kind is accepted, as a whole double may be written without a dot; a
            // text would mean the written form was not recognized as a number.
            QVERIFY2(loaded.isDouble() || loaded.isInt(), qPrintable(text));
            QCOMPARE(loaded.isDouble() ? loaded.toDouble() : double(loaded.toInt()), value);
        }
    }

    void blockListsOfRecords()
    {
        const JSONValue checks = list({
            JSONValue({{"run", "make test"}, {"timeout_ms", 60000}, {"name", "tests"}}),
            JSONValue({{"zeta", list({"a", "b"})}, {"env", JSONValue({{"B", "1"}, {"A", "2"}})}, {"kind", "x"}}),
        });
        // The first key of a record carries the hyphen and the rest line up two spaces in. Nested
        // lists and maps stay on their key's line in inline form. Keys follow the record order, so
        // name comes before run although it was given last.
        QCOMPARE(WorkflowDocument::blockListLines(checks), std::optional(QStringList{
            "- name: tests",
            "  run: make test",
            "  timeout_ms: 60000",
            "- kind: x",
            "  env: { A: \"2\", B: \"1\" }",
            "  zeta: [a, b]",
        }));

        // Block form needs a non-empty list whose items are all non-empty maps. One wrong item, as
        // in the map followed by a text, makes the whole list give nullopt.
        const JSONValue notRecords[] = {
            JSONValue("x"), JSONValue({{"a", 1}}), list({}), list({JSONValue(JSONValue::Object())}),
            list({JSONValue({{"a", 1}}), JSONValue("text")}), list({list({})}),
        };
        for (const JSONValue &value : notRecords)
            QCOMPARE(WorkflowDocument::blockListLines(value), std::nullopt);
    }

    void recordKeyOrder()
    {
        // The values are all 1, so only the names can decide. name leads, four further keys follow
        // it, and the two others come last, where Zed precedes alpha because capitals sort first.
        const JSONValue::Object item = JSONValue({{"username", 1}, {"port", 1}, {"Zed", 1}, {"alpha", 1},
                                                  {"name", 1}, {"token_env", 1}, {"cron", 1}})
                                           .toObject();
        QCOMPARE(WorkflowDocument::orderedItemKeys(item),
                 (QStringList{"name", "cron", "port", "token_env", "username", "Zed", "alpha"}));
    }

    void keysSortByScalarValue()
    {
        // U+FF21 is one UTF-16 unit above the surrogates; U+1F600 needs two and sorts after it.
        const QString high = QString::fromUtf8("\xEF\xBC\xA1");
        // In UTF-16 this begins with the unit D83D, which is below FF21, so comparing units would
        // put it before the other key. By scalar value 1F600 is above FF21 and goes last.
        const QString astral = QString::fromUtf8("\xF0\x9F\x98\x80");
        QCOMPARE(WorkflowDocument::sortedKeys(JSONValue({{astral, 1}, {high, 2}, {"a", 3}}).toObject()),
                 (QStringList{"a", high, astral}));
    }
};

PLINDOR_TEST_MAIN(TestYamlWriter)
#include "tst_yamlwriter.moc"

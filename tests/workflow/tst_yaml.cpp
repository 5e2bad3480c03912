/*
 * Pins down how yaml::parse and yaml::resolvePlainScalar turn YAML text into JSONValue, and the
 * messages given on failure. Plain scalars go both through the resolver and through a small
 * document, and the two must agree. Document tests mostly compare a parsed tree with one read from
 * JSON text; parsed() turns a failure or an absent document into a marker string that shows up in
 * the comparison. Error tests call yaml::parse directly, since they need the message with its
 * position.
 */
#include "support/TestMain.h"
#include "workflow/Yaml.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace corvane;

namespace corvane {
// QCOMPARE finds this overload by argument-dependent lookup, so it sits in corvane beside
// JSONValue. Printing the kind first keeps an int and a double of the same value apart in a
// failure message.
char *toString(const JSONValue &value)
{
    // Indexed by the numeric kind, so the names must keep the order of that enumeration and cover
    // each of its values.
    const char *kinds[] = {"bool", "int", "double", "string", "array", "object", "null"};
    return QTest::toString(QStringLiteral("%1 %2").arg(QLatin1StringView(kinds[int(value.kind())]), value.jsonText()));
}
} // namespace corvane

namespace {

JSONValue parsed(const QString &text)
{
    const auto result = yaml::parse(text);
    if (!result) {
        qWarning().noquote() << result.error();
        return JSONValue(QStringLiteral("<error>"));
    }
    return result.value().value_or(JSONValue(QStringLiteral("<no document>")));
}

JSONValue json(const char *text)
{
    return JSONValue::parse(QByteArrayView(text)).value();
}

} // namespace

class TestYaml : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void plainScalarTyping_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<JSONValue>("expected");
        const auto max = std::numeric_limits<qint64>::max();
        const auto min = std::numeric_limits<qint64>::min();
        const auto inf = std::numeric_limits<double>::infinity();
        // Base 60 parts multiply up: 190:20:30 is 190*3600 + 20*60 + 30 = 685230, and 1:30.5 is
        // 90.5, but 12:60 stays text because 60 is no base 60 digit. A leading 0 means octal, so
        // 017 is 15 while 09 stays text. Times move to UTC and lose their fraction: 21:59:43.10 at
        // -05:00 is 02:59:43 on the next day. Impossible dates such as 2024-02-30 stay text as
        // written.
        const struct {
            const char *text;
            JSONValue expected;
        } cases[] = {
            {"", JSONValue()},
            {"~", JSONValue()},
            {"null", JSONValue()},
            {"NULL", JSONValue()},
            {"nULL", "nULL"},
            {"yes", true},
            {"Yes", true},
            {"ON", true},
            {"True", true},
            {"off", false},
            {"No", false},
            {"FALSE", false},
            {"y", "y"},
            {"yEs", "yEs"},
            {"0", 0},
            {"42", 42},
            {"-17", -17},
            {"+5", 5},
            {"1_000", 1000},
            {"0b1010", 10},
            {"0o17", 15},
            {"017", 15},
            {"0x10", 16},
            {"0xfF", 255},
            {"-0x10", -16},
            {"190:20:30", 685230},
            {"9223372036854775807", max},
            {"-9223372036854775808", min},
            {"9223372036854775808", 9223372036854775808.0}, // beyond 64 bits: a double, as in JSON
            {"-99_999_999_999_999_999_999", -1e20},
            {"0x1_0000_0000_0000_0000", 18446744073709551616.0},
            {"09", "09"},
            {"0b102", "0b102"},
            {"0x", "0x"},
            {"12:60", "12:60"},
            {"1.5", 1.5},
            {"1.0", 1.0},
            {"-.5", -0.5},
            {"5.", 5.0},
            {"1e3", "1e3"}, // a float needs a dot and a signed exponent
            {"12e03", "12e03"},
            {"1.5e3", "1.5e3"},
            {"1.5e+3", 1500.0},
            {"1.e-2", 0.01},
            {"6.02E+23", 6.02e23},
            {"1.0e-999", 0.0},
            {"1_000.25", 1000.25},
            {"1:30.5", 90.5},
            {".inf", inf},
            {"-.Inf", -inf},
            {"1e999", "1e999"},
            {"1.2.3", "1.2.3"},
            {".", "."},
            {"1e", "1e"},
            {"inf", "inf"},
            {"2024-05-01", "2024-05-01T00:00:00Z"},
            {"2024-05-01T12:00:00Z", "2024-05-01T12:00:00Z"},
            {"2001-12-14t21:59:43.10-05:00", "2001-12-15T02:59:43Z"},
            {"2001-12-14 21:59:43.10 -5", "2001-12-15T02:59:43Z"},
            {"2001-12-14 21:59:43", "2001-12-14T21:59:43Z"},
            {"2024-5-1", "2024-5-1"},
            {"2024-02-30", "2024-02-30"},
            {"2024-05-01T25:00:00Z", "2024-05-01T25:00:00Z"},
            {"hello world", "hello world"},
            {"+", "+"},
        };
        for (const auto &c : cases)
            QTest::newRow(c.text[0] ? c.text : "(empty)") << QString::fromUtf8(c.text) << c.expected;
    }

    // The empty text becomes the document "k: ", whose missing value must load as null, just as
    // the resolver gives null.
    void plainScalarTyping()
    {
        QFETCH(QString, text);
        QFETCH(JSONValue, expected);
        QCOMPARE(yaml::resolvePlainScalar(text), expected);
        // The loader types a plain value in a document the same way.
        QCOMPARE(parsed(QStringLiteral("k: ") + text), JSONValue({{QStringLiteral("k"), expected}}));
    }

    // Like the JSON reader, the loader refuses a number that no double holds instead of reading
    // it as infinity; only the words for infinity give one.
    void numbersOutOfRangeAreRefused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error"); // empty: loads
        QTest::newRow("float") << "a: 1\nk: 1.5e+999" << "number \"1.5e+999\" is out of range at line 2, column 4";
        // Columns count from 1 and point at the number itself: "k: [1, " fills seven, so the
        // second item is at column 8.
        QTest::newRow("negative float in a list") << "k: [1, -2.0e+400]"
                                                  << "number \"-2.0e+400\" is out of range at line 1, column 8";
        QTest::newRow("integer") << "k: 1" + QString(400, u'0') << "number \"1" + QString(400, u'0')
                                                                     + "\" is out of range at line 1, column 4";
        QTest::newRow("tagged float") << "k: !!float 1.0e+309" << "number \"1.0e+309\" is out of range at line 1, column 4";
        QTest::newRow("infinity words") << "k: [.inf, -.Inf, +.INF]" << "";
        QTest::newRow("quoted") << "k: '1.5e+999'" << "";
    }

    void numbersOutOfRangeAreRefused()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        const auto result = yaml::parse(text);
        // error() is read only on a failed result; an unexpected success compares as an empty
        // string and still fails the row, as the expected message is not empty.
        if (error.isEmpty())
            QVERIFY(result.ok());
        else
            QCOMPARE(result.ok() ? QString() : result.error(), error);
    }

    void notANumber()
    {
        const JSONValue value = yaml::resolvePlainScalar(u".NaN");
        // NaN is not equal to itself, so it cannot be a row in the table above and is checked by
        // kind and isnan.
        QVERIFY(value.isDouble() && std::isnan(value.toDouble()));
    }

    void documentTree()
    {
        // Scalar keys that are not text become object keys in JSON spelling: 1 turns into "1" and
        // ~ into "null". A repeated key keeps its last value. The | block keeps its line breaks,
        // while > folds a and b into "a b" with one break at the end.
        const JSONValue value = parsed(QStringLiteral(R"(
name: demo
quoted: ['yes', "0x10", '~', "2024-05-01"]
block: |
  line one
  line two
folded: >
  a
  b
nested:
  list:
    - 1
    - {a: 2.5, b: [true, null]}
1: integer key
true: bool key
~: null key
1.5: double key
dup: first
dup: second
)"));
        QCOMPARE(value, json(R"({
            "name": "demo",
            "quoted": ["yes", "0x10", "~", "2024-05-01"],
            "block": "line one\nline two\n",
            "folded": "a b\n",
            "nested": {"list": [1, {"a": 2.5, "b": [true, null]}]},
            "1": "integer key", "true": "bool key", "null": "null key", "1.5": "double key",
            "dup": "second"
        })"));
        // A tag overrides the usual typing: !!str keeps 12 as text and !!int reads even a quoted
        // 12 as a number. A bare ! makes yes a text, while !custom has no effect, so 7 is still
        // typed as an integer.
        QCOMPARE(parsed(QStringLiteral(R"([!!str 12, !!int "12", !!float 1, ! yes, !custom 7, !!timestamp 2024-05-01])")),
                 JSONValue::array({"12", 12, 1.0, "yes", 7, "2024-05-01T00:00:00Z"}));
    }

    void documentPresence()
    {
        // No document and a document holding null are different results: the first gives nullopt,
        // the second a JSONValue that is null.
        QCOMPARE(yaml::parse(u"# only a comment\n\n").value(), std::nullopt);
        QCOMPARE(yaml::parse(u"").value(), std::nullopt);
        QCOMPARE(yaml::parse(u"~").value(), std::optional<JSONValue>(JSONValue()));
        QCOMPARE(yaml::parse(u"--- null\n...\n").value(), std::optional<JSONValue>(JSONValue()));
    }

    void aliasesAndMergeKeys()
    {
        // The merge in "one" offers image, cpus 2 and env, yet cpus stays 8. In "list", extra
        // supplies cpus 4 and image debian, so base adds just env.
        const JSONValue value = parsed(QStringLiteral(R"(
base: &base {image: alpine, cpus: 2, env: &env [A, B]}
extra: &extra {cpus: 4, memory: 1g, image: debian}
same: *env
one:
  cpus: 8
  <<: *base
list:
  <<: [*extra, *base]
  name: listed
quotedKey:
  "<<": not a merge
)"));
        QCOMPARE(value.lookup("same"), json(R"(["A", "B"])"));
        // Keys the map sets itself win over merged ones, wherever "<<" stands.
        QCOMPARE(value.lookup("one"), json(R"({"image": "alpine", "cpus": 8, "env": ["A", "B"]})"));
        // Of several merged maps, the earlier one wins.
        QCOMPARE(value.lookup("list"),
                 json(R"({"cpus": 4, "memory": "1g", "image": "debian", "env": ["A", "B"], "name": "listed"})"));
        QCOMPARE(value.lookup("quotedKey"), json(R"({"<<": "not a merge"})"));
    }

    void errors_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unclosed flow mapping")
            << QStringLiteral("a: {b: 1\nc: 2\n")
            << QStringLiteral("did not find expected ',' or '}' at line 2, column 2, while parsing a flow mapping "
                              "that starts at line 1, column 4");
        QTest::newRow("bad indentation") << QStringLiteral("a:\n    b: 1\n  c: 2\n") << QStringLiteral("at line 3");
        QTest::newRow("tab indentation") << QStringLiteral("a:\n\tb: 1\n")
                                         << QStringLiteral("found character that cannot start any token at line 2, "
                                                           "column 1, while scanning for the next token");
        QTest::newRow("control character") << QStringLiteral("a: 1\nb: x\x01y\n")
                                           << QStringLiteral("control characters are not allowed at line 2, column 5");
        QTest::newRow("undefined alias") << QStringLiteral("a: *nope\n")
                                         << QStringLiteral("found undefined alias *nope at line 1, column 4");
        // The anchor is known while its own list is still being read, so the alias is found but
        // its expansion would never end.
        QTest::newRow("recursive alias") << QStringLiteral("a: &x [1, *x]\n")
                                         << QStringLiteral("alias *x refers to a node that contains it");
        QTest::newRow("second document") << QStringLiteral("a: 1\n--- b\n")
                                         << QStringLiteral("expected a single document, but found another one at line 2");
        QTest::newRow("merge of a scalar") << QStringLiteral("a:\n  <<: 3\n")
                                           << QStringLiteral("merge key (<<) must be a map or a list of maps at line 2");
        QTest::newRow("merge of a list with a scalar")
            << QStringLiteral("m: &m {a: 1}\nb:\n  <<: [*m, 2]\n") << QStringLiteral("merge key");
        QTest::newRow("value not of its tag") << QStringLiteral("a: !!int twelve\n")
                                              << QStringLiteral("cannot read \"twelve\" as !!int at line 1, column 4");

        // Nine levels of ten aliases each would expand to a billion nodes.
        QString laughs = QStringLiteral("l0: &l0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n");
        // l0 holds 10 texts, l1 stands for 100 and l4 for 100,000, so l4 with its lists is already
        // past the limit, although the source has only ten lines.
        for (int level = 1; level <= 9; ++level) {
            QStringList refs(10, QStringLiteral("*l%1").arg(level - 1));
            laughs += QStringLiteral("l%1: &l%1 [%2]\n").arg(level).arg(refs.join(u", "));
        }
        QTest::newRow("billion laughs") << laughs << QStringLiteral("more than 100000 nodes once its aliases are expanded");
        // Of the 300 brackets, 256 may open; the next one, in column 257, is where the error
        // points.
        QTest::newRow("deep flow nesting") << QString(300, u'[') + QString(300, u']')
                                           << QStringLiteral("nested deeper than 256 levels at line 1, column 257");
        // Each alias adds the depth of what it stands for.
        QString deep = QStringLiteral("a: &a ") + QString(200, u'[') + QString(200, u']') + u'\n';
        // The 200 lists behind the alias and the 100 around it each stay under 256, but together
        // they reach 300.
        deep += QStringLiteral("b: ") + QString(100, u'[') + QStringLiteral("*a") + QString(100, u']') + u'\n';
        QTest::newRow("deep through an alias") << deep << QStringLiteral("nested deeper than 256 levels at line 2");
    }

    void errors()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const auto result = yaml::parse(text);
        QVERIFY(!result);
        QVERIFY2(result.error().contains(expected), qPrintable(result.error()));
    }

    void errorLinesCountFromTheGivenFirstLine()
    {
        yaml::ParseOptions options;
        options.firstLine = 2;
        const auto result = yaml::parse(u"a: 1\nb: *nope\n", options);
        QVERIFY(!result);
        QCOMPARE(result.error(), QStringLiteral("found undefined alias *nope at line 3, column 4"));
    }
};

PLINDOR_TEST_MAIN(TestYaml)
#include "tst_yaml.moc"

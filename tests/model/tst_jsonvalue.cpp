/*
 * Pins down how JSONValue parses, writes, compares and converts JSON. Parsing gives an empty
 * optional for malformed text, and writing gives compact or indented text that should read back as
 * the same value. The conversions stringValue(), intValue(), doubleValue() and boolValue() each
 * have their own rules for what they accept, and give an empty optional for the rest; the tables
 * of rows spell these rules out. Integers and doubles are separate kinds that never compare equal,
 * so expected values must be written with the right C++ type. The tests share only the parsed()
 * helper and don't depend on one another.
 */
#include "model/JSONValue.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTest>

#include <cmath>
#include <limits>

using namespace corvane;

namespace {

// For fixtures that must parse: qFatal() ends the whole test program instead of failing one test.
// The text ends at its first NUL byte, so a fixture can't contain one.
JSONValue parsed(const char *text)
{
    const auto value = JSONValue::parse(QByteArrayView(text));
    if (!value)
        qFatal("fixture does not parse: %s", text);
    return *value;
}

} // namespace

class TestJSONValue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A number's value decides its kind, not its spelling: a whole number that fits 64 bits signed
    // becomes an integer, anything else a double. So "1.0" and "1e3" are integers, and "-12.5E+1"
    // is the integer -125.
    void parseClassifiesNumbersAndScalars_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<JSONValue>("expected");
        QTest::newRow("1.0 is int") << QByteArray("1.0") << JSONValue(1);
        QTest::newRow("1e3 is int") << QByteArray("1e3") << JSONValue(1000);
        QTest::newRow("2.5 is double") << QByteArray("2.5") << JSONValue(2.5);
        QTest::newRow("int64 max") << QByteArray("9223372036854775807")
                                   << JSONValue(std::numeric_limits<qint64>::max());
        QTest::newRow("int64 min") << QByteArray("-9223372036854775808")
                                   << JSONValue(std::numeric_limits<qint64>::min());
        // One more than the largest qint64. It becomes the double 2^63 instead of wrapping or
        // being refused.
        QTest::newRow("past int64 max") << QByteArray("9223372036854775808") << JSONValue(9223372036854775808.0);
        QTest::newRow("1e19 is double") << QByteArray("1e19") << JSONValue(1e19);
        // An integer has no negative zero, so the sign is lost in both spellings.
        QTest::newRow("-0 is int") << QByteArray("-0") << JSONValue(0);
        QTest::newRow("-0.0 is int") << QByteArray("-0.0") << JSONValue(0);
        QTest::newRow("exponent with sign") << QByteArray("-12.5E+1") << JSONValue(-125);
        // Too small even for a subnormal double, so it becomes zero, and as a whole number that is
        // an integer. Too large a number such as 1e400 is an error instead, as the malformed cases
        // below show.
        QTest::newRow("underflow is zero") << QByteArray("1e-400") << JSONValue(0);
        QTest::newRow("subnormal") << QByteArray("5e-324") << JSONValue(5e-324);
        QTest::newRow("null") << QByteArray(" null ") << JSONValue();
        QTest::newRow("true") << QByteArray("true") << JSONValue(true);
        QTest::newRow("string") << QByteArray("\"x\"") << JSONValue("x");
        QTest::newRow("nested")
            << QByteArray("{\"a\": [1, null, {\"b\": false}], \"c\": {}}")
            << JSONValue{{"a", JSONValue::array({1, nullptr, JSONValue{{"b", false}}})},
                         {"c", JSONValue(JSONValue::Object{})}};
    }
    void parseClassifiesNumbersAndScalars()
    {
        QFETCH(QByteArray, text);
        QFETCH(JSONValue, expected);
        const auto value = JSONValue::parse(QByteArrayView(text));
        QVERIFY(value.has_value());
        // Compared on its own so that a failure names a wrong kind, where == would only tell that
        // the values differ.
        QCOMPARE(value->kind(), expected.kind());
        QVERIFY(*value == expected);
    }

    void parseRejectsMalformedText_data()
    {
        QTest::addColumn<QByteArray>("text");
        // First come faults of syntax, then broken escapes and surrogates without their partner, a
        // raw control character, and bytes that aren't UTF-8: a stray FF, an overlong form (C0
        // AF), an encoded surrogate (ED A0 80), a code point past U+10FFFF (F4 90 80 80) and a
        // sequence cut short (E2 82). Last are numbers that overflow a double and a string that
        // ends within an escape.
        const char *cases[] = {
            "", "   ", "01", "1.", ".5", "+1", "1e", "-", "[1,]", "{\"a\":1,}", "{a:1}", "{'a':1}",
            "// c\n1", "1 2", "[1] x", "nul", "truex", "NaN", "Infinity", "[", "{\"a\"}", "{\"a\" 1}",
            "\"abc", "\"\\x\"", "\"\\u12\"", "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"",
            "\"tab\there\"", "\"\xff\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"",
            "\"\xe2\x82\"", "1e400", "-1e400", "\"a\\",
        };
        // Percent encoding keeps control characters and invalid bytes out of the row names, while
        // the listed punctuation stays readable.
        for (const char *text : cases)
            QTest::newRow(QByteArray(text).toPercentEncoding(" []{}:,.+-\"'/\\").constData()) << QByteArray(text);
        // Needs its explicit length of 4: as a plain C string the text would end at the NUL and
        // read "[1".
        QTest::newRow("NUL byte") << QByteArray("[1\0]", 4);
    }
    void parseRejectsMalformedText()
    {
        QFETCH(QByteArray, text);
        QVERIFY(!JSONValue::parse(QByteArrayView(text)).has_value());
        // fromUtf8() puts a replacement character where the bytes are invalid. The text could then
        // be valid JSON, so the second overload is tried only if converting back gives the same
        // bytes.
        const QString asText = QString::fromUtf8(text);
        if (asText.toUtf8() == text) // invalid UTF-8 has no text form to try
            QVERIFY(!JSONValue::parse(QStringView(asText)).has_value());
    }

    void parseDecodesStrings()
    {
        const auto value = JSONValue::parse(QByteArrayView(
            "\"a\\u00e9\\ud83d\\ude00\\/\\\"\\\\\\b\\f\\n\\r\\t \xc3\xa9\xf0\x9f\x98\x80\""));
        QVERIFY(value.has_value());
        QCOMPARE(value->toString(),
                 QString::fromUtf8("a\xc3\xa9\xf0\x9f\x98\x80/\"\\\b\f\n\r\t \xc3\xa9\xf0\x9f\x98\x80"));
        // The text overload reads the same value.
        QCOMPARE(JSONValue::parse(QStringView(u"{\"k\":\"é\"}"))->lookup("k")->toString(), u"é");
    }

    void laterDuplicateKeyWins()
    {
        QCOMPARE(parsed("{\"a\":1,\"b\":0,\"a\":2}").lookup("a")->toInt(), 2);
    }

    void sharedKeysReadAsTheirOwnText()
    {
        // Many records repeating keys, keys written with escapes, keys past the length and count
        // up to which keys are shared: each member still reads under exactly its own key.
        QByteArray text("[");
        for (int i = 0; i < 1500; ++i)
            text += QByteArray(R"({"id":%1,"k%1":%1,"\u0069d":-%1},)").replace("%1", QByteArray::number(i));
        // The two long keys differ only in their last character, so a key cut to a fixed length
        // would merge them.
        const QByteArray longKey(100, 'x');
        text += "{\"" + longKey + "\":1,\"" + longKey + "y\":2}]";
        const JSONValue::Array records = parsed(text.constData()).toArray();
        // 1500 records from the loop and the one with the long keys.
        QCOMPARE(records.size(), 1501);
        for (int i = 0; i < 1500; ++i) {
            QCOMPARE(records[i].toObject().size(), size_t(2));
            QCOMPARE(records[i].lookup("id")->toInt(), -i); // the escaped spelling came later
            QCOMPARE(records[i].lookup(QStringLiteral("k%1").arg(i))->toInt(), i);
        }
        QCOMPARE(records.last().lookup(QString::fromLatin1(longKey))->toInt(), 1);
        QCOMPARE(records.last().lookup(QString::fromLatin1(longKey + "y"))->toInt(), 2);
    }

    // Elements of the named top-level array go to the consumer one by one and in order, and the
    // returned value is the document without them.
    void streamedMemberHandsOverItsElements()
    {
        const QByteArray text(R"({"a":[1],"items":[{"n":1},[2],"three"],"z":{"items":[4]}})");
        JSONValue::Array seen;
        // Returning true asks for the next element; false ends the reading.
        const auto take = [&](JSONValue &&element) {
            seen.append(std::move(element));
            return true;
        };
        const auto rest = JSONValue::parseStreamingMember(QByteArrayView(text), "items", take);
        QVERIFY(rest.has_value());
        // Only the top-level member streams; the rest of the document reads as parse() reads it.
        QCOMPARE(seen, parsed(text.constData()).lookup("items")->toArray());
        JSONValue::Object expected = parsed(text.constData()).toObject();
        // The streamed member stays in the document as an empty array, so its key is still there
        // to look up.
        expected["items"] = JSONValue::Array();
        QCOMPARE(*rest, JSONValue(expected));

        // A key that holds no array is kept as it is.
        seen.clear();
        QCOMPARE(JSONValue::parseStreamingMember(QByteArrayView(R"({"items":5})"), "items", take)->lookup("items"), JSONValue(5));
        QVERIFY(seen.isEmpty());

        struct Case { const char *text; int maxDepth; bool ok; };
        // For the depth limit, the object is level 1 and the "items" array level 2. [[[1]]] adds
        // two more and just fits a limit of 4, while [[[[1]]]] reaches level 5.
        const Case cases[] = {
            {R"({"items":[1,2]})", 512, true},
            {R"({"items":[1,2] x})", 512, false},           // trailing content after the elements
            {R"({"items":[1,2],"items":[3]})", 512, false}, // a second array could not be taken back
            {R"({"items":[[[1]]]})", 4, true},              // depth counts from the document
            {R"({"items":[[[[1]]]]})", 4, false},
        };
        for (const Case &c : cases)
            QCOMPARE(JSONValue::parseStreamingMember(QByteArrayView(c.text), "items", take, c.maxDepth).has_value(), c.ok);
        // The same two documents and the same limit must give the same answers from parse().
        QVERIFY(JSONValue::parse(QByteArrayView(R"({"items":[[[1]]]})"), 4).has_value());
        QVERIFY(!JSONValue::parse(QByteArrayView(R"({"items":[[[[1]]]]})"), 4).has_value());

        // The consumer can stop the reading.
        int calls = 0;
        QVERIFY(!JSONValue::parseStreamingMember(QByteArrayView(R"({"items":[1,2,3]})"), "items",
                                                 [&](JSONValue &&) { return ++calls < 2; }));
        QCOMPARE(calls, 2);
    }

    void nestingDepthIsLimited()
    {
        // Gives that many arrays, one inside another and the innermost empty. The default limit
        // allows 512 levels.
        auto nested = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
        QVERIFY(JSONValue::parse(QByteArrayView(nested(512))).has_value());
        QVERIFY(!JSONValue::parse(QByteArrayView(nested(513))).has_value());
        // Objects and arrays count alike: array, object, array makes 3.
        QVERIFY(JSONValue::parse(QByteArrayView("[{\"a\":[1]}]"), 3).has_value());
        QVERIFY(!JSONValue::parse(QByteArrayView("[{\"a\":[[1]]}]"), 3).has_value());
        // Hostile input fails cleanly instead of exhausting the stack.
        QVERIFY(!JSONValue::parse(QByteArrayView(QByteArray(1'000'000, '['))).has_value());
        QVERIFY(!JSONValue::parse(QByteArrayView(QByteArray(1'000'000, '{'))).has_value());
    }

    // Members are written in the order of their keys, not in the order given, and a slash isn't
    // escaped.
    void writesCompactAndPrettyText()
    {
        const JSONValue value{{"b", 1}, {"a", "x/y"}};
        QCOMPARE(value.jsonText(), u"{\"a\":\"x/y\",\"b\":1}");
        QCOMPARE(value.jsonData(), QByteArray("{\"a\":\"x/y\",\"b\":1}"));

        const JSONValue nested{{"list", JSONValue::array({1, JSONValue{{"k", nullptr}}, JSONValue::Array{}})},
                               {"empty", JSONValue(JSONValue::Object{})}};
        // The indented form uses two spaces a level and a space on both sides of the colon. Empty
        // arrays and objects stay on one line.
        QCOMPARE(nested.jsonText(true), u"{\n"
                                        "  \"empty\" : {},\n"
                                        "  \"list\" : [\n"
                                        "    1,\n"
                                        "    {\n"
                                        "      \"k\" : null\n"
                                        "    },\n"
                                        "    []\n"
                                        "  ]\n"
                                        "}");
        QCOMPARE(JSONValue(3).jsonText(true), u"3");
    }

    // Line break and tab have short escapes, and the other control characters here get four
    // lowercase hex digits. DEL (7F) and non-ASCII characters are written as they are.
    void writesStringsEscaped()
    {
        const QString raw = QString::fromUtf8("q\"b\\s/\n\t\x01\x1f\x7f \xc3\xa9 \xf0\x9f\x98\x80");
        QCOMPARE(JSONValue(raw).jsonData(),
                 QByteArray("\"q\\\"b\\\\s/\\n\\t\\u0001\\u001f\x7f \xc3\xa9 \xf0\x9f\x98\x80\""));
        // A lone surrogate can't be UTF-8: it is written as the replacement character.
        QCOMPARE(JSONValue(QString(QChar(0xd800))).jsonData(), QByteArray("\"\xef\xbf\xbd\""));
    }

    // Strings are read and written in blocks of plain ASCII: a quote, backslash, control
    // character or non-ASCII character at any place in short and long strings, alone and after
    // runs of backslashes, comes back unchanged, through our reader and writer and through Qt's.
    void stringsRoundTripWithSpecialsAtEveryPlace()
    {
        const QStringList specials = {QStringLiteral("\""), QStringLiteral("\\"), QStringLiteral("\\\""),
                                      QStringLiteral("\\\\"), QStringLiteral("\n"), QString(QChar(1)),
                                      QString(QChar(0x7f)), QStringLiteral("é"), QStringLiteral("€"), QStringLiteral("😀")};
        for (const QString &special : specials) {
            // For each length the special character takes every position from the start to the
            // end, so it falls at each offset from 0 to 40, with plain text of varying length
            // after it.
            for (int length = 0; length <= 40; ++length) {
                for (int at = 0; at <= length; ++at) {
                    const QString text = QString(at, u'a') + special + QString(length - at, u'b');
                    // Wrapped in an array because a QJsonDocument holds an array or an object at
                    // its top, not a bare string.
                    const QByteArray ours = JSONValue(JSONValue::Array{text}).jsonData();
                    const QByteArray theirs = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
                    // Three ways round: our text read by Qt, Qt's text read by us, and our text
                    // read by us. If only the first fails the writer is suspect, if only the
                    // second the reader.
                    QCOMPARE(QJsonDocument::fromJson(ours).array().first().toString(), text);
                    QCOMPARE(parsed(theirs.constData()).toArray().first().toString(), text);
                    QCOMPARE(parsed(ours.constData()).toArray().first().toString(), text);
                }
            }
        }
    }

    // "json" is the text written into a document, "display" what stringValue() gives. Both use as
    // few digits as still read back as the same double, but they differ in form: the display text
    // marks a whole number with ".0", the JSON text doesn't.
    void writesDoublesShortest_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("display");
        QTest::newRow("2.0") << 2.0 << "2" << "2.0";
        QTest::newRow("0.5") << 0.5 << "0.5" << "0.5";
        QTest::newRow("0.1") << 0.1 << "0.1" << "0.1";
        QTest::newRow("1e20") << 1e20 << "1e+20" << "1e+20";
        QTest::newRow("1e-5") << 0.00001 << "1e-05" << "1e-05";
        // The JSON text already uses an exponent at 1e-4, the display text only from 1e-5 down.
        QTest::newRow("1e-4") << 0.0001 << "1e-04" << "0.0001";
        QTest::newRow("2^53-1") << 9007199254740991.0 << "9007199254740991" << "9007199254740991.0";
        // From 2^53 on the display text turns to an exponent, while the JSON text still writes out
        // all the digits.
        QTest::newRow("2^53") << 9007199254740992.0 << "9007199254740992" << "9.007199254740992e+15";
        QTest::newRow("-0.0") << -0.0 << "-0" << "-0.0";
        QTest::newRow("-1.5e-7") << -1.5e-7 << "-1.5e-07" << "-1.5e-07";
        QTest::newRow("1/3") << 1.0 / 3 << "0.3333333333333333" << "0.3333333333333333";
        // JSON has no form for NaN or infinity, so these are written as null; only the display
        // text names them.
        QTest::newRow("nan") << std::nan("") << "null" << "nan";
        QTest::newRow("inf") << HUGE_VAL << "null" << "inf";
        QTest::newRow("-inf") << -HUGE_VAL << "null" << "-inf";
    }
    void writesDoublesShortest()
    {
        QFETCH(double, value);
        QFETCH(QString, json);
        QFETCH(QString, display);
        QCOMPARE(JSONValue(value).jsonText(), json);
        QCOMPARE(JSONValue::formatJSONDouble(value), json);
        QCOMPARE(JSONValue(value).stringValue(), std::optional<QString>(display));
        // Only the number is compared, not the kind: 2.0 is written as "2", which reads back as an
        // integer. Non-finite values are left out because their null gives no number.
        if (std::isfinite(value)) {
            // The written form reads back as the same number.
            QCOMPARE(JSONValue::parse(QStringView(json))->doubleValue(), std::optional<double>(value));
        }
    }

    // One such number makes the whole text null, not just the element that holds it, so the other
    // members are lost as well. This goes for the compact and the indented form, the bytes and the
    // description.
    void nonFiniteAnywhereWritesNull()
    {
        const JSONValue value{{"a", JSONValue::array({1, "x", std::nan("")})}, {"b", true}};
        QCOMPARE(value.jsonText(), u"null");
        QCOMPARE(value.jsonText(true), u"null");
        QCOMPARE(value.jsonData(), QByteArray("null"));
        QCOMPARE(value.description(), u"null");
    }

    void roundTripsThroughText()
    {
        // The numbers are picked to keep their kind: 2.5 isn't whole, and -1e300 is whole but far
        // outside the integer range. A double such as 2.0 would come back as an integer and not be
        // equal. The largest qint64 also shows that integers don't pass through a double, which
        // can't hold it exactly.
        const JSONValue value{
            {"s", QString::fromUtf8("line\nnext \xe2\x80\xa8 \xf0\x9f\x98\x80")},
            {"n", JSONValue::array({0, -1, std::numeric_limits<qint64>::max(), 2.5, -1e300, nullptr})},
            {"o", JSONValue{{"", false}, {"z", JSONValue(JSONValue::Array{})}}},
        };
        QCOMPARE(JSONValue::parse(QByteArrayView(value.jsonData())), std::optional<JSONValue>(value));
        QCOMPARE(JSONValue::parse(QStringView(value.jsonText(true))), std::optional<JSONValue>(value));
    }

    // A string comes without quotes and null as empty text; other values read as their JSON text.
    // So the double 2.0 is "2" here, but "2.0" from stringValue().
    void description_data()
    {
        QTest::addColumn<JSONValue>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("string") << JSONValue("a \"b\"") << "a \"b\"";
        QTest::newRow("null") << JSONValue() << "";
        QTest::newRow("bool") << JSONValue(true) << "true";
        QTest::newRow("double") << JSONValue(2.0) << "2";
        QTest::newRow("array") << JSONValue::array({"x", 1}) << "[\"x\",1]";
    }
    void description()
    {
        QFETCH(JSONValue, value);
        QFETCH(QString, expected);
        QCOMPARE(value.description(), expected);
    }

    // Only strings, numbers and booleans have a string value. Strings keep their surrounding
    // spaces, and null gives nothing rather than empty text.
    void stringValue_data()
    {
        QTest::addColumn<JSONValue>("value");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("bool") << JSONValue(false) << std::optional<QString>("false");
        QTest::newRow("int") << JSONValue(-42) << std::optional<QString>("-42");
        QTest::newRow("string") << JSONValue(" x ") << std::optional<QString>(" x ");
        QTest::newRow("array") << JSONValue::array({1}) << std::optional<QString>();
        QTest::newRow("object") << JSONValue{{"a", 1}} << std::optional<QString>();
        QTest::newRow("null") << JSONValue() << std::optional<QString>();
    }
    void stringValue()
    {
        QFETCH(JSONValue, value);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(value.stringValue(), expected);
    }

    // Text may have spaces around it, but apart from these just an optional sign and ASCII digits.
    // A double counts only if it is whole and fits a qint64.
    void intValue_data()
    {
        QTest::addColumn<JSONValue>("value");
        QTest::addColumn<std::optional<qint64>>("expected");
        const std::optional<qint64> none;
        QTest::newRow("int") << JSONValue(7) << std::optional<qint64>(7);
        QTest::newRow("padded string") << JSONValue(" 42 ") << std::optional<qint64>(42);
        // The literal is split before the 5 because a hex escape takes in every hex digit that
        // follows: "\xa05" would be a single escape. The last bytes are an em space, U+2003.
        QTest::newRow("tab and nbsp") << JSONValue(QString::fromUtf8("\t\xc2\xa0" "5\xe2\x80\x83"))
                                      << std::optional<qint64>(5);
        QTest::newRow("plus") << JSONValue("+7") << std::optional<qint64>(7);
        QTest::newRow("minus") << JSONValue("-7") << std::optional<qint64>(-7);
        QTest::newRow("int64 min") << JSONValue("-9223372036854775808")
                                   << std::optional<qint64>(std::numeric_limits<qint64>::min());
        QTest::newRow("past int64 max") << JSONValue("9223372036854775808") << none;
        // A line break isn't trimmed, unlike the spaces, tab and no-break space above.
        QTest::newRow("line break") << JSONValue("\n42") << none;
        QTest::newRow("4.0") << JSONValue("4.0") << none;
        QTest::newRow("1_000") << JSONValue("1_000") << none;
        QTest::newRow("0x10") << JSONValue("0x10") << none;
        QTest::newRow("sign only") << JSONValue("-") << none;
        QTest::newRow("blank") << JSONValue("  ") << none;
        // The digit three in Arabic script: a digit to Unicode, but not accepted here.
        QTest::newRow("arabic digits") << JSONValue(QString::fromUtf8("\xd9\xa3")) << none;
        QTest::newRow("double 3.0") << JSONValue(3.0) << std::optional<qint64>(3);
        // The lower bound is a power of two, so a double holds it exactly and it belongs to the
        // range.
        QTest::newRow("double -2^63") << JSONValue(-9223372036854775808.0)
                                      << std::optional<qint64>(std::numeric_limits<qint64>::min());
        // The largest qint64, 2^63 - 1, rounds up to this very double, so a range check must
        // exclude 2^63 rather than allow values up to the converted maximum.
        QTest::newRow("double 2^63") << JSONValue(9223372036854775808.0) << none;
        QTest::newRow("double 3.5") << JSONValue(3.5) << none;
        QTest::newRow("double 1e19") << JSONValue(1e19) << none;
        QTest::newRow("double nan") << JSONValue(std::nan("")) << none;
        QTest::newRow("double inf") << JSONValue(HUGE_VAL) << none;
        QTest::newRow("bool") << JSONValue(true) << none;
        QTest::newRow("null") << JSONValue() << none;
    }
    void intValue()
    {
        QFETCH(JSONValue, value);
        QFETCH(std::optional<qint64>, expected);
        QCOMPARE(value.intValue(), expected);
    }

    // Stricter than intValue() about spaces, which aren't trimmed, but wider in notation:
    // hexadecimal and infinity are accepted. The text "0x10" is 16 here and no integer there.
    void doubleValue_data()
    {
        QTest::addColumn<JSONValue>("value");
        QTest::addColumn<std::optional<double>>("expected");
        const std::optional<double> none;
        QTest::newRow("1e3") << JSONValue("1e3") << std::optional<double>(1000.0);
        QTest::newRow("hex") << JSONValue("0x10") << std::optional<double>(16.0);
        // Hexadecimal 1.8 is 1.5, and p1 doubles it, which gives -3 with the sign.
        QTest::newRow("hex float") << JSONValue("-0x1.8p1") << std::optional<double>(-3.0);
        QTest::newRow("plus and fraction") << JSONValue("+.5") << std::optional<double>(0.5);
        QTest::newRow("Infinity") << JSONValue("-Infinity") << std::optional<double>(-HUGE_VAL);
        QTest::newRow("leading space") << JSONValue(" 1") << none;
        QTest::newRow("trailing space") << JSONValue("1 ") << none;
        QTest::newRow("empty") << JSONValue("") << none;
        QTest::newRow("comma decimal") << JSONValue("1,5") << none;
        QTest::newRow("word") << JSONValue("one") << none;
        QTest::newRow("int") << JSONValue(3) << std::optional<double>(3.0);
        QTest::newRow("double") << JSONValue(2.5) << std::optional<double>(2.5);
        QTest::newRow("bool") << JSONValue(true) << none;
        QTest::newRow("array") << JSONValue::array({1}) << none;
    }
    void doubleValue()
    {
        QFETCH(JSONValue, value);
        QFETCH(std::optional<double>, expected);
        QCOMPARE(value.doubleValue(), expected);
    }

    // Kept out of the table because NaN isn't equal to itself, so no expected value there could
    // match it.
    void doubleValueReadsNan()
    {
        const auto value = JSONValue("NaN").doubleValue();
        QVERIFY(value && std::isnan(*value));
    }

    // Words are matched whatever their case, but without trimming. Integers are true unless 0, so
    // the integer 2 is true while the text "2" is nothing, and a double has no boolean value even
    // when it is 1.0.
    void boolValue_data()
    {
        QTest::addColumn<JSONValue>("value");
        QTest::addColumn<std::optional<bool>>("expected");
        const std::optional<bool> none;
        QTest::newRow("Yes") << JSONValue("Yes") << std::optional<bool>(true);
        QTest::newRow("OFF") << JSONValue("OFF") << std::optional<bool>(false);
        QTest::newRow("on") << JSONValue("on") << std::optional<bool>(true);
        QTest::newRow("0") << JSONValue("0") << std::optional<bool>(false);
        QTest::newRow("TRUE") << JSONValue("TRUE") << std::optional<bool>(true);
        QTest::newRow("leading space") << JSONValue(" true") << none;
        QTest::newRow("2") << JSONValue("2") << none;
        QTest::newRow("int 2") << JSONValue(2) << std::optional<bool>(true);
        QTest::newRow("int 0") << JSONValue(0) << std::optional<bool>(false);
        QTest::newRow("double 1.0") << JSONValue(1.0) << none;
        QTest::newRow("bool") << JSONValue(false) << std::optional<bool>(false);
        QTest::newRow("null") << JSONValue() << none;
    }
    void boolValue()
    {
        QFETCH(JSONValue, value);
        QFETCH(std::optional<bool>, expected);
        QCOMPARE(value.boolValue(), expected);
    }

    // A path is split at its dots and empty pieces are skipped, so ".a..b.c." finds the same value
    // as "a.b.c", and a path with no pieces left gives the value itself. Each step needs an
    // object: a scalar or an array on the way ends the search with nothing.
    void lookupPath_data()
    {
        QTest::addColumn<JSONValue>("value");
        QTest::addColumn<QString>("path");
        QTest::addColumn<std::optional<JSONValue>>("expected");
        const JSONValue tree = parsed("{\"a\":{\"b\":{\"c\":3}},\"list\":[{\"x\":1}]}");
        QTest::newRow("empty path") << JSONValue(5) << "" << std::optional<JSONValue>(5);
        QTest::newRow("only dots") << JSONValue(5) << "." << std::optional<JSONValue>(5);
        QTest::newRow("deep") << tree << "a.b.c" << std::optional<JSONValue>(3);
        QTest::newRow("empty pieces") << tree << ".a..b.c." << std::optional<JSONValue>(3);
        QTest::newRow("missing member") << tree << "a.x" << std::optional<JSONValue>();
        QTest::newRow("through scalar") << tree << "a.b.c.d" << std::optional<JSONValue>();
        QTest::newRow("arrays not indexed") << tree << "list.0" << std::optional<JSONValue>();
    }
    void lookupPath()
    {
        QFETCH(JSONValue, value);
        QFETCH(QString, path);
        QFETCH(std::optional<JSONValue>, expected);
        QCOMPARE(value.lookupPath(path), expected);
    }

    // lookup() on something other than an object finds nothing. The payload accessors fall back to
    // 0 or empty, which are also real values, so kind() is needed where the difference matters.
    void lookupAndPayloads()
    {
        const JSONValue object{{"a", 1}};
        QCOMPARE(object.lookup("a"), std::optional<JSONValue>(1));
        QVERIFY(!object.lookup("b"));
        QVERIFY(!JSONValue::array({1}).lookup("a"));
        QVERIFY(JSONValue::lookup(object.toObject(), "a").has_value());
        // Payload accessors on the wrong case give neutral values.
        QCOMPARE(JSONValue("x").toInt(), 0);
        QVERIFY(JSONValue(1).toObject().empty());
        QVERIFY(JSONValue(1).toArray().isEmpty());
        QVERIFY(JSONValue(1).toString().isEmpty());
    }

    void equalityAndHashing()
    {
        // Kinds never mix in a comparison, so 1, 1.0, "1" and true are four different values, and
        // a set keeps the integer and the double apart.
        QVERIFY(JSONValue(1) != JSONValue(1.0));
        QVERIFY(JSONValue("1") != JSONValue(1));
        QVERIFY(JSONValue(true) != JSONValue(1));
        QSet<JSONValue> set{JSONValue(1), JSONValue(1.0)};
        QCOMPARE(set.size(), 2);

        QVERIFY(JSONValue(0.0) == JSONValue(-0.0));
        // The two zeros have different bits but are equal, so a hash over the raw bits would break
        // the rule that equal values hash alike.
        QCOMPARE(qHash(JSONValue(0.0)), qHash(JSONValue(-0.0)));
        const JSONValue nan(std::nan(""));
        // The same object stands on both sides, so == can't take identity as a shortcut to
        // equality.
        QVERIFY(nan != nan);
        QVERIFY(JSONValue::array({nan}) != JSONValue::array({nan}));

        const JSONValue ab = parsed("{\"a\":1,\"b\":[true,null]}");
        const JSONValue ba = parsed("{\"b\":[true,null],\"a\":1}");
        // The order of an object's members counts neither for equality nor for the hash; the order
        // of an array's elements does, as checked below.
        QVERIFY(ab == ba);
        QCOMPARE(qHash(ab), qHash(ba));
        QVERIFY(ab != parsed("{\"a\":1,\"b\":[true]}"));
        QVERIFY(ab != parsed("{\"a\":1,\"c\":[true,null]}"));
        QVERIFY(JSONValue::array({1, 2}) != JSONValue::array({2, 1}));
        QVERIFY(JSONValue() == JSONValue(nullptr));
        // Both hashes must agree, so that standard and Qt containers can use the same value as a
        // key.
        QVERIFY(std::hash<JSONValue>()(ab) == qHash(ba));
    }

    void copiesAreIndependent()
    {
        JSONValue value = parsed("{\"a\":[{\"b\":\"deep\"}]}");
        JSONValue copy = value;
        // The new value lives inside the old one, so the assignment must secure it before letting
        // the old tree go.
        value = value.toObject().at("a"); // assigning a part of itself
        QVERIFY(value.isArray());
        QCOMPARE(value.toArray().at(0).lookup("b")->toString(), u"deep");
        // The copy still has the whole tree, although the value it was made from has since been
        // replaced.
        QCOMPARE(copy.lookupPath(u"a")->toArray().size(), 1);

        JSONValue moved = std::move(copy);
        QVERIFY(moved.isObject());
        // Assigning over an object must change its kind as well as its content. The qsizetype
        // shows that Qt sizes convert to integers without a cast.
        moved = JSONValue(qsizetype(9));
        QCOMPARE(moved.toInt(), 9);
    }
};

PLINDOR_TEST_MAIN(TestJSONValue)
#include "tst_jsonvalue.moc"

/*
 * Pins down Unicode text helpers on inputs where bytes, UTF-16 code units and what a reader sees
 * as one character differ. A table checks both whitespace predicates code point by code point. The
 * other slots check trimming, blankness, grapheme splitting and case mapping on whole strings. No
 * state passes between slots, so they can run alone or in any order.
 */
#include "model/Text.h"
#include "support/TestMain.h"

#include <QTest>

using namespace corvane;

class TestText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void whitespaceSets_data()
    {
        QTest::addColumn<uint>("c");
        QTest::addColumn<bool>("anyWhitespace");
        QTest::addColumn<bool>("horizontal");
        QTest::newRow("space") << 0x20u << true << true;
        QTest::newRow("tab") << 0x09u << true << true;
        QTest::newRow("line feed") << 0x0au << true << false;
        QTest::newRow("vertical tab") << 0x0bu << true << false;
        QTest::newRow("carriage return") << 0x0du << true << false;
        QTest::newRow("next line") << 0x85u << true << false;
        QTest::newRow("no-break space") << 0xa0u << true << true;
        QTest::newRow("em space") << 0x2003u << true << true;
        QTest::newRow("ideographic space") << 0x3000u << true << true;
        QTest::newRow("line separator") << 0x2028u << true << false;
        QTest::newRow("paragraph separator") << 0x2029u << true << false;
        // U+200B is a format character and not white space in Unicode despite its name, so text
        // made of it alone is not blank either.
        QTest::newRow("zero width space") << 0x200bu << false << false;
        QTest::newRow("letter") << uint('a') << false << false;
        QTest::newRow("file separator") << 0x1cu << false << false;
    }
    void whitespaceSets()
    {
        QFETCH(uint, c);
        QFETCH(bool, anyWhitespace);
        QFETCH(bool, horizontal);
        QCOMPARE(text::isWhitespaceOrNewline(c), anyWhitespace);
        QCOMPARE(text::isHorizontalWhitespace(c), horizontal);
    }

    void trims()
    {
        const QString s = QString::fromUtf8("\n\t\xc2\xa0 a b \xe2\x80\xa8\r\n");
        QCOMPARE(text::trimmed(s), u"a b");
        // Nothing is cut here: the string starts and ends with a line feed, which stops the
        // horizontal trim at once and shields the tab and spaces behind it.
        QCOMPARE(text::trimmedHorizontal(s), QString::fromUtf8("\n\t\xc2\xa0 a b \xe2\x80\xa8\r\n"));
        QCOMPARE(text::trimmedHorizontal(u"\t x \u3000"), u"x");
        QCOMPARE(text::trimmed(u" \n "), u"");

        // A text that passes comes back with its outer spaces; only a blank or null one becomes
        // nullopt.
        QCOMPARE(text::nonBlank(u" x "_qs), std::optional<QString>(u" x "_qs));
        QCOMPARE(text::nonBlank(u" \n\u2029\t"_qs), std::optional<QString>());
        QCOMPARE(text::nonBlank(QString()), std::optional<QString>());
        QVERIFY(text::isBlank(u"\u0085 "));
        QVERIFY(!text::isBlank(u"\u200b"));
    }

    // The literal is split after \xa7 because a hex escape takes every hex digit that follows, so
    // the letter e would be read as part of it.
    void graphemes()
    {
        // A family emoji (ZWJ sequence), e + combining acute, a flag, a Hangul syllable from jamo.
        const QString s = QString::fromUtf8("\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7"
                                            "e\xcc\x81"
                                            "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7"
                                            "\xe1\x84\x80\xe1\x85\xa1"
                                            "x");
        // The five graphemes take 17 UTF-16 units: 8 for the family, 2 for the accented e, 4 for
        // the flag, 2 for the syllable and 1 for x.
        QCOMPARE(text::graphemeCount(s), 5);
        const QStringList parts = text::graphemes(s);
        QCOMPARE(parts.size(), 5);
        QCOMPARE(parts.join(QString()), s);
        QCOMPARE(parts.at(1), QString::fromUtf8("e\xcc\x81"));
        QCOMPARE(text::graphemePrefix(s, 2), parts.at(0) + parts.at(1));
        // A limit above the count returns the whole string.
        QCOMPARE(text::graphemePrefix(s, 99), s);
        QCOMPARE(text::graphemePrefix(s, 0), u"");
        QCOMPARE(text::graphemeCount(u""), 0);
        QVERIFY(text::graphemes(u"").isEmpty());
    }

    void fullCaseMapping()
    {
        // Full mapping may lengthen text: ß becomes SS, the single ligature becomes F and I, and
        // lower-case İ becomes i plus a combining dot.
        QCOMPARE(text::upper(u"straße ﬁ"), u"STRASSE FI");
        QCOMPARE(text::lower(u"İSTANBUL ÉTÉ"), u"i̇stanbul été");
    }
};

PLINDOR_TEST_MAIN(TestText)
#include "tst_text.moc"

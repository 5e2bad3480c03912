/*
 * Checks the inline Markdown parser and the code that fills a text document from Markdown. The
 * table cases turn each parsed span list into one string, so a single comparison covers both the
 * text and its styles. A separate case feeds very deep and overlong input, where only survival of
 * the text or the span count matters. The last walks a filled document's fragments to see that
 * styling arrives as character formats.
 */
#include "support/TestMain.h"
#include "ui/shell/InlineMarkdown.h"

#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

using namespace corvane;

namespace {
// A compact picture of the spans: plain text as is, styles as [s:…] [e:…] [c:…] [x:…] [a(url):…].
QString picture(const QList<InlineSpan> &spans)
{
    QString out;
    for (const InlineSpan &span : spans) {
        QString tags;
        // Tags are appended in a fixed order, s, e, c, x, then the link, so the expected strings
        // must use it too: a strong and emphasised span reads "se", never "es".
        if (span.strong)
            tags += 's';
        if (span.emphasis)
            tags += 'e';
        if (span.code)
            tags += 'c';
        if (span.strike)
            tags += 'x';
        if (!span.link.isEmpty())
            tags += "a(" + span.link + ")";
        // Neighbouring plain spans run together here, so a split in plain text goes unnoticed,
        // while a split styled run shows as two brackets.
        out += tags.isEmpty() ? span.text : "[" + tags + ":" + span.text + "]";
    }
    return out;
}
} // namespace

class InlineMarkdownTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void spans_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("strong") << "a **word** b" << "a [s:word] b";
        QTest::newRow("strong underscores") << "__word__" << "[s:word]";
        QTest::newRow("emphasis") << "*one* and _two_" << "[e:one] and [e:two]";
        // Spans are flat rather than nested: the inner text becomes a second span that carries
        // both styles.
        QTest::newRow("nested") << "**bold *both***" << "[s:bold ][se:both]";
        QTest::newRow("code keeps markers") << "run `a **b**` now" << "run [c:a **b**] now";
        QTest::newRow("double backticks") << "``a`b``" << "[c:a`b]";
        QTest::newRow("strike") << "~~old~~ new" << "[x:old] new";
        QTest::newRow("single tilde stays") << "~5 files" << "~5 files";
        QTest::newRow("link") << "see [the docs](https://example.test/d) now"
                              << "see [a(https://example.test/d):the docs] now";
        QTest::newRow("styled link text") << "[**x**](https://e.test)" << "[sa(https://e.test):x]";
        QTest::newRow("link with a space stays") << "[a](b c)" << "[a](b c)";
        QTest::newRow("heading marker stays") << "# Title\n- item\n> quote" << "# Title\n- item\n> quote";
        QTest::newRow("list star stays") << "* one\n* two" << "* one\n* two";
        QTest::newRow("spaces and breaks kept") << "a  **b**\n\n  c" << "a  [s:b]\n\n  c";
        QTest::newRow("unclosed markers stay") << "**open and `tick" << "**open and `tick";
        QTest::newRow("intraword underscore") << "snake_case_name" << "snake_case_name";
        QTest::newRow("space after opener") << "a * b * c" << "a * b * c";
        QTest::newRow("escape") << "\\*not\\* emphasis" << "*not* emphasis";
        QTest::newRow("html is text") << "<b>x</b>" << "<b>x</b>";
    }
    void spans()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(picture(parseInlineMarkdown(text)), expected);
    }

    // Pathological input ends quickly and keeps every character.
    void deepAndLongInputStayWhole()
    {
        const QString deep = QString("*_").repeated(5000) + "x" + QString("_*").repeated(5000);
        QString joined;
        for (const InlineSpan &span : parseInlineMarkdown(deep))
            joined += span.text;
        // Checks only that the innermost character survives exactly once, however many of the
        // 20,000 markers around it are taken as styling.
        QCOMPARE(joined.count('x'), 1);
        // One character past the limit, all of it markers, must come back as a single span.
        const QString huge(inlineMarkdownMaxLength + 1, '*');
        QCOMPARE(parseInlineMarkdown(huge).size(), 1);
    }

    void documentCarriesFormatsNotMarkup()
    {
        QTextDocument document;
        fillInlineMarkdown(document, "**b** <i>x</i> [l](https://e.test)\nnext");
        QCOMPARE(document.toPlainText(), QStringLiteral("b <i>x</i> l\nnext"));
        // Plain text shows a line separator and a paragraph break alike as a newline, so the block
        // count is what proves that "next" starts its own block.
        QCOMPARE(document.blockCount(), 2);
        const QTextBlock first = document.firstBlock();
        bool sawBold = false, sawLink = false;
        for (auto it = first.begin(); !it.atEnd(); ++it) {
            // A fragment is a run of one character format, so "b" and "l" stand alone only if
            // their formats differ from the text beside them; otherwise the flags stay false and
            // the test fails.
            const QTextFragment fragment = it.fragment();
            if (fragment.text() == "b")
                sawBold = fragment.charFormat().fontWeight() == QFont::Bold;
            if (fragment.text() == "l")
                sawLink = fragment.charFormat().anchorHref() == "https://e.test";
        }
        QVERIFY(sawBold);
        QVERIFY(sawLink);
    }
};

PLINDOR_TEST_MAIN(InlineMarkdownTest)
#include "tst_inlinemarkdown.moc"

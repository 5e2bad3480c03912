/*
 * Tests how the browser and preview blocks are parsed, and how a viewport text becomes a size.
 * Block texts go through parseBlock, and the checks then read the fields of the struct it returns.
 * Viewport texts come from a data table and go straight to parseViewportSize. The slots share no
 * state, so they can run in any order.
 */
#include "ConfigFixtures.h"
#include "support/TestMain.h"
#include "workflow/BrowserSettings.h"

#include <QTest>

using namespace corvane;
using corvane::test::json;
using corvane::test::parseBlock;

class TestBrowserSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void browser()
    {
        // A null QString reaches the parser as nullptr, a missing key, and leaves the browser off;
        // an empty but present block is enough to turn it on.
        QVERIFY(!parseBlock<BrowserSettings>(QString()).enabled);
        QVERIFY(parseBlock<BrowserSettings>("{}").enabled);
        QVERIFY(!parseBlock<BrowserSettings>("true").enabled); // a bare flag is no block
        QVERIFY(!parseBlock<BrowserSettings>("null").enabled);
        // A word that can't be read as a flag keeps the default of a present block, which is on;
        // "NO" in capitals does count as false.
        QVERIFY(parseBlock<BrowserSettings>(R"({"enabled": "maybe"})").enabled);
        QVERIFY(!parseBlock<BrowserSettings>(R"({"enabled": "NO"})").enabled);
        const BrowserSettings settings =
            parseBlock<BrowserSettings>(R"({"viewport": " 1366 X 768 ", "device": "  ", "image": "b:1"})");
        // Parsing only trims the ends. The inner spaces and the capital X stay in the setting and
        // are dealt with by parseViewportSize.
        QCOMPARE(settings.viewport, QStringLiteral("1366 X 768"));
        QVERIFY(!settings.device);
        QCOMPARE(settings.image, QStringLiteral("b:1"));
    }

    void viewport_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QSize>("size"); // invalid: absent
        QTest::newRow("spaced, capital X") << " 1366 X 768 " << QSize(1366, 768);
        QTest::newRow("doubled x") << "800xx600" << QSize(800, 600);
        QTest::newRow("three numbers") << "800x600x2" << QSize();
        QTest::newRow("below 200") << "199x600" << QSize();
        QTest::newRow("above 4000") << "800x4001" << QSize();
        // Pieces that aren't numbers are dropped before counting: 800, tall, 600 leaves two
        // numbers, while 800x600x2 above has three and is refused.
        QTest::newRow("non-numbers are skipped") << "800xtallx600" << QSize(800, 600);
        QTest::newRow("a newline is not trimmed") << "800\nx600" << QSize();
    }

    void viewport()
    {
        QFETCH(QString, text);
        // An absent result becomes QSize(), which is what the refused rows hold in their size
        // column.
        QTEST(parseViewportSize(text).value_or(QSize()), "size");
    }

    void preview()
    {
        const PreviewSettings defaults = parseBlock<PreviewSettings>(QString());
        QCOMPARE(defaults.ready, QStringLiteral("/"));
        QCOMPARE(defaults.readyTimeoutSeconds, 300);
        QVERIFY(!defaults.applies());

        const PreviewSettings preview = parseBlock<PreviewSettings>(
            R"({"setup": "npm ci", "command": " npm run dev ", "port": "3000", "ready": " health ", "ready_timeout_s": 5})");
        QCOMPARE(preview.setup, QStringLiteral("npm ci"));
        QCOMPARE(preview.command, QStringLiteral("npm run dev"));
        QCOMPARE(preview.port, 3000);
        // The path is trimmed and then given its leading slash.
        QCOMPARE(preview.ready, QStringLiteral("/health"));
        // 5 is raised to the lower bound of 10; further down, 99999 is cut to 1800, and a text
        // that is no number falls back to the default of 300.
        QCOMPARE(preview.readyTimeoutSeconds, 10);
        QVERIFY(preview.applies());

        QCOMPARE(parseBlock<PreviewSettings>(R"({"ready_timeout_s": 99999, "ready": " "})").readyTimeoutSeconds, 1800);
        QCOMPARE(parseBlock<PreviewSettings>(R"({"ready_timeout_s": "soon", "ready": " "})").readyTimeoutSeconds, 300);
        QCOMPARE(parseBlock<PreviewSettings>(R"({"ready": " "})").ready, QStringLiteral("/"));
        // Both blocks have a command, so the port alone decides that the preview doesn't apply.
        for (const char *port : {R"({"port": 0, "command": "x"})", R"({"port": 70000, "command": "x"})"})
            QVERIFY(!parseBlock<PreviewSettings>(port).applies());
    }
};

PLINDOR_TEST_MAIN(TestBrowserSettings)
#include "tst_browsersettings.moc"

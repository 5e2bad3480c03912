#include "FakeDesktopServices.h"
#include "ui/shell/RichLabel.h"
#include "ui/shell/Theme.h"

#include "support/DarkPalette.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <memory>

using namespace corvane;

namespace {

// What a label shows, read back through the rich-text engine it uses.
struct Shown
{
    QString text;
    QTextDocument document;
    explicit Shown(const QLabel &label)
    {
        document.setHtml(label.text());
        text = document.toPlainText();
    }
    QTextCharFormat formatOf(const QString &fragmentText) const
    {
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                if (it.fragment().text() == fragmentText)
                    return it.fragment().charFormat();
        return {};
    }
};

class ScopedDesktop
{
public:
    ScopedDesktop() { DesktopServices::setCurrent(&fake); }
    ~ScopedDesktop() { DesktopServices::setCurrent(nullptr); }
    FakeDesktopServices fake;
};

} // namespace

class RichLabelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Inline code shows without its backticks in the fixed font; markup in the text is text;
    // breaks and runs of spaces stay as typed.
    void inlineCodeIsRendered()
    {
        QLabel label;
        setInlineMarkdownText(&label, "Paste a token (from `claude setup-token`) or <b>a key</b>\n  here");
        const Shown shown(label);
        QCOMPARE(shown.text, QString("Paste a token (from claude setup-token) or <b>a key</b>\n  here"));
        const QTextCharFormat code = shown.formatOf("claude setup-token");
        QVERIFY(code.fontFixedPitch() || code.fontFamilies().toStringList().contains(
                                             QFontDatabase::systemFont(QFontDatabase::FixedFont).family()));
        QVERIFY(code.background().style() != Qt::NoBrush);
        QVERIFY(shown.formatOf("Paste a token (from ").background().style() == Qt::NoBrush);
    }

    // Links take the theme's colour without an underline, and only web links leave the app: the
    // label opens nothing itself.
    void linksGoThroughTheGate_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://example.test/docs" << true;
        QTest::newRow("a file") << "file:///etc/passwd" << false;
        QTest::newRow("plain http elsewhere") << "http://example.test/" << false;
    }
    void linksGoThroughTheGate()
    {
        QFETCH(QString, url);
        QFETCH(bool, opened);
        ScopedDesktop desktop;
        QLabel label;
        setInlineMarkdownText(&label, "Read [the guide](" + url + ") first");
        QVERIFY(!label.openExternalLinks());
        const QTextCharFormat link = Shown(label).formatOf("the guide");
        QCOMPARE(link.anchorHref(), url);
        QCOMPARE(link.foreground().color().name(), Theme::readableText(Theme::linkColor()).name());
        QVERIFY(link.fontUnderline());
        // Reached from the keyboard as a user would: Tab onto the link, Return.
        label.show();
        label.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&label));
        label.setFocus(Qt::TabFocusReason);
        QTest::keyClick(&label, Qt::Key_Tab);
        QTest::keyClick(&label, Qt::Key_Return);
        QCOMPARE(desktop.fake.calls, opened ? QStringList{"open " + url} : QStringList{});
    }

    // Links read on the window, and again once the desktop turned dark under the label; in
    // either scheme they are told from the words around them: 3:1 from the text, or underlined.
    void linksFollowTheScheme_data()
    {
        QTest::addColumn<bool>("markdown");
        QTest::newRow("inline Markdown") << true;
        QTest::newRow("a link label") << false;
    }

    void linksFollowTheScheme()
    {
        QFETCH(bool, markdown);
        std::unique_ptr<QLabel> label(markdown ? new QLabel : linkLabel("the guide", QUrl("https://example.test/docs"), nullptr));
        if (markdown)
            setInlineMarkdownText(label.get(), "Read [the guide](https://example.test/docs) first");
        label->show();
        const auto contrast = [&label] {
            return Theme::contrastRatio(Shown(*label).formatOf("the guide").foreground().color(),
                                        QApplication::palette().color(QPalette::Window));
        };
        const auto toldFromText = [&label] {
            const QTextCharFormat link = Shown(*label).formatOf("the guide");
            return link.fontUnderline()
                || Theme::contrastRatio(link.foreground().color(), QApplication::palette().color(QPalette::WindowText)) >= 3;
        };
        QVERIFY(contrast() >= 4.5);
        QVERIFY(toldFromText());
        const test::DarkScheme dark;
        QTRY_VERIFY2_WITH_TIMEOUT(contrast() >= 4.5, qPrintable(QString::number(contrast())), 10000);
        QVERIFY(toldFromText());
    }

    // A link label is clicked open once, however often its links were routed.
    void linkLabelOpensOnce()
    {
        ScopedDesktop desktop;
        QLabel *label = linkLabel("Dashboard", QUrl("http://127.0.0.1:8787/"), nullptr);
        openLinksThroughGate(label);
        label->show();
        QVERIFY(QTest::qWaitForWindowExposed(label));
        QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(8, label->height() / 2));
        QCOMPARE(desktop.fake.calls, QStringList{"open http://127.0.0.1:8787/"});
        delete label;
    }
};

PLINDOR_GUI_TEST_MAIN(RichLabelTest)
#include "tst_richlabel.moc"

// The views' type: every size is drawn at its share of the desktop's font past the body size,
// headings and bodies alike, and follows a change of that font while the app runs (the fonts
// given through the typography path, text under a style sheet, what is fitted to font metrics),
// whether the app sets it or the desktop's platform theme does.
#include "FakeDesktopServices.h"
#include "ShellModelFixture.h"

#include "support/DesktopFont.h"
#include "support/LayoutAudit.h"
#include "support/PlatformThemeChild.h"
#include "support/TestMain.h"
#include "ui/shell/RemoteSource.h"
#include "ui/shell/SidebarView.h"
#include "ui/shell/Typography.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace corvane;

namespace {


qreal pixels(const QFont &font)
{
    return QFontInfo(font).pixelSize();
}

// The sidebar's rows lower than they need, or their counts cut: what a row kept from the font
// before shows.
QStringList cutRows(SidebarView &sidebar)
{
    test::LayoutAudit::settle(&sidebar);
    return test::LayoutAudit::faults(&sidebar);
}

constexpr const char *platformThemeChild = "PLINDOR_TYPOGRAPHY_THEME_CHILD";

// The sidebar under qt6ct at 10 pt; the desktop's font turns to 13 pt while it is shown.
void followPlatformThemeInChild()
{
    // qt6ct watches the configuration folder of the app's start; the fixture moves the folder,
    // so the change is written in both.
    QCoreApplication::processEvents();
    const QString startedWith = qEnvironmentVariable("XDG_CONFIG_HOME");
    ShellModelFixture fixture;
    NoRemoteSource remote;
    FakeDesktopServices desktop;
    fixture.addProject("web");
    fixture.addProject("api");
    SidebarView sidebar(*fixture.model, remote, desktop);
    sidebar.resize(250, 600);
    sidebar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::font().pointSize(), 10, 30000);
    QCOMPARE(cutRows(sidebar), QStringList());
    const int rowBefore = sidebar.list()->visualItemRect(sidebar.list()->item(1)).height();
    for (const QString &home : {startedWith, qEnvironmentVariable("XDG_CONFIG_HOME")})
        QVERIFY(test::writeQt6ct(home, QStringLiteral("airy"), 13));
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::font().pointSize(), 13, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(sidebar.list()->visualItemRect(sidebar.list()->item(1)).height() > rowBefore, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(cutRows(sidebar), QStringList(), 10000);
}

} // namespace

class TypographyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A heading and a caption keep their share of the body at any desktop font past the body
    // size; below it, they keep the sizes they were designed at.
    void sizesFollowTheDesktopsFont_data()
    {
        QTest::addColumn<QFont>("font");
        QTest::addColumn<qreal>("body"); // the pixels of a body text at that font
        QTest::newRow("9 pt, below the body size") << test::desktopSansFont(9) << 13.0;
        QTest::newRow("10 pt") << test::desktopSansFont(10) << 13.0 + 1.0 / 3;
        QTest::newRow("13 pt") << test::desktopSansFont(13) << 17.0 + 1.0 / 3;
        QFont inPixels(QStringLiteral("DejaVu Sans"));
        inPixels.setPixelSize(20);
        QTest::newRow("a font given in pixels") << inPixels << 20.0;
    }
    void sizesFollowTheDesktopsFont()
    {
        QFETCH(QFont, font);
        QFETCH(qreal, body);
        const QFont before = QApplication::font();
        QApplication::setFont(font);
        QCOMPARE(typeScale(), body / bodyTypeSize);
        for (const qreal size : {10.0, 13.0, 17.0, 26.0})
            QVERIFY2(std::abs(pixels(uiFont(size)) - size * body / bodyTypeSize) <= 0.5,
                     qPrintable(QStringLiteral("%1: %2 px").arg(size).arg(pixels(uiFont(size)))));
        QCOMPARE(textLength(26), int(std::ceil(26 * body / bodyTypeSize)));
        QApplication::setFont(before);
    }

    // While the widgets are shown the desktop's font changes: a font given through setUiFont
    // takes its new size, text under a style sheet takes the new font as the rest does, a font
    // set since by other means stays, and a refit runs once the fonts have changed.
    void givenFontsFollowALiveChange()
    {
        const QFont before = QApplication::font();
        QApplication::setFont(test::desktopSansFont(10));
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *heading = new QLabel(QStringLiteral("Heading"), &window);
        setUiFont(heading, uiFont(26, QFont::Bold));
        column->addWidget(heading);
        auto *styled = new QWidget(&window);
        styled->setObjectName(QStringLiteral("styled"));
        styled->setStyleSheet(QStringLiteral("#styled { background: transparent; }"));
        auto *body = new QLabel(QStringLiteral("Body under a style sheet"), styled);
        new QVBoxLayout(styled);
        styled->layout()->addWidget(body);
        column->addWidget(styled);
        auto *own = new QLabel(QStringLiteral("A font of its own"), &window);
        setUiFont(own, uiFont(12));
        QFont fixed = own->font();
        fixed.setPixelSize(30);
        own->setFont(fixed);
        column->addWidget(own);
        qreal headingAtRefit = 0;
        int refits = 0;
        onFontChange(&window, [&] {
            ++refits;
            headingAtRefit = pixels(heading->font());
        });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const qreal headingBefore = pixels(heading->font());

        QApplication::setFont(test::desktopSansFont(13));
        QTRY_VERIFY(pixels(heading->font()) > headingBefore);
        QVERIFY(std::abs(pixels(heading->font()) - 26 * (17.0 + 1.0 / 3) / bodyTypeSize) <= 0.5);
        QTRY_COMPARE(body->font().pointSize(), 13);
        QCOMPARE(own->font().pixelSize(), 30);
        QTRY_VERIFY(refits > 0);
        QCOMPARE(headingAtRefit, pixels(heading->font()));
        QApplication::setFont(before);
    }

    // The sidebar's rows take the new font's height after a live change, by setFont here and
    // through qt6ct below.
    void sidebarRowsFollowALiveChange()
    {
        const QFont before = QApplication::font();
        QApplication::setFont(test::desktopSansFont(10));
        ShellModelFixture fixture;
        NoRemoteSource remote;
        FakeDesktopServices desktop;
        fixture.addProject("web");
        SidebarView sidebar(*fixture.model, remote, desktop);
        sidebar.resize(250, 600);
        sidebar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
        QCOMPARE(cutRows(sidebar), QStringList());
        QApplication::setFont(test::desktopSansFont(13));
        QTRY_COMPARE(cutRows(sidebar), QStringList());
        QApplication::setFont(before);
    }

    // The desktop's own change, through its platform theme: qt6ct's configuration rewritten
    // while the app runs. The app takes its platform theme at start, so the sidebar runs in a
    // process of its own (this test again).
    void followsThePlatformTheme()
    {
        if (qEnvironmentVariableIsSet(platformThemeChild))
            return followPlatformThemeInChild();
        QVERIFY2(QFile::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platformthemes/libqt6ct.so")),
                 "qt6ct is missing: scripts/install-deps.sh installs it");
        QTemporaryDir config;
        QVERIFY(test::writeQt6ct(config.path(), QStringLiteral("airy"), 10));
        const std::optional<QString> failed = test::runUnderQt6ct(config.path(), platformThemeChild, QStringLiteral("tst_typography"),
                                                                  QStringLiteral("followsThePlatformTheme"));
        QVERIFY2(!failed, qPrintable(failed.value_or(QString())));
    }
};

PLINDOR_GUI_TEST_MAIN(TypographyTest)
#include "tst_typography.moc"

#include "ui/shell/DeferredIcons.h"

#include "support/TestMain.h"

#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QProxyStyle>
#include <QStyle>
#include <QTest>
#include <QToolButton>

using namespace corvane;

namespace {

// Whether any image format plugin is mapped into this process.
bool imagePluginLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains("/imageformats/");
}

QImage drawn(const QIcon &icon)
{
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    icon.paint(&painter, image.rect());
    return image;
}

} // namespace

class DeferredIconsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!imagePluginLoaded(), "an image was read before the test began");
        deferStandardIcons(*qApp);
    }

    // The main window's menu bar makes its overflow button's icon as it is built; reading that
    // image would load every image plugin before the window is first shown.
    void buildingAMenuBarReadsNoImage()
    {
        QMainWindow window;
        window.menuBar()->addMenu(QStringLiteral("&File"));
        QVERIFY(!imagePluginLoaded());
    }

    // Once drawn, the overflow icons are the style's own, and every other icon is as before.
    void theIconsDrawAsTheStylesOwn()
    {
        QStyle *style = QApplication::style();
        auto *proxy = qobject_cast<QProxyStyle *>(style);
        QVERIFY(proxy);
        QStyle *base = proxy->baseStyle();
        for (const auto which : {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton,
                                 QStyle::SP_ArrowBack, QStyle::SP_DialogOkButton}) {
            const QIcon icon = style->standardIcon(which);
            QVERIFY(!icon.isNull());
            QCOMPARE(drawn(icon), drawn(base->standardIcon(which)));
            QCOMPARE(icon.availableSizes(), base->standardIcon(which).availableSizes());
        }
        QMenuBar bar;
        const auto buttons = bar.findChildren<QToolButton *>();
        QVERIFY(!buttons.isEmpty());
        QCOMPARE(drawn(buttons.first()->icon()),
                 drawn(base->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton)));
    }
};

PLINDOR_GUI_TEST_MAIN(DeferredIconsTest)
#include "tst_deferredicons.moc"

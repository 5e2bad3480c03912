#include "support/TestImages.h"
#include "support/TestMain.h"
#include "ui/agents/ScreenshotFiles.h"
#include "ui/shell/FakeDesktopServices.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace corvane;

namespace {
QByteArray encoded(const char *format)
{
    return test::solidImage(8, 6, Qt::red, format);
}

mode_t modeOf(const QString &path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 0777;
}
} // namespace

class ScreenshotFilesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void onlyDecodablePngJpegWebp_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("png") << encoded("png") << true;
        QTest::newRow("jpeg") << encoded("jpeg") << true;
        QTest::newRow("webp") << encoded("webp") << true;
        QTest::newRow("gif") << QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7") << false;
        QTest::newRow("svg") << QByteArray("<svg xmlns='http://www.w3.org/2000/svg'/>") << false;
        QTest::newRow("truncated png") << encoded("png").left(40) << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void onlyDecodablePngJpegWebp()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, accepted);
        if (QTest::currentDataTag() == QByteArray("webp"))
            QVERIFY2(!bytes.isEmpty(), "the Qt image-formats plugins (WebP) are not installed");
        const std::optional<QByteArray> png = pngData(bytes);
        QCOMPARE(bool(png), accepted);
        if (png) {
            QVERIFY(png->startsWith("\x89PNG"));
            QCOMPARE(QImage::fromData(*png).size(), QSize(8, 6));
        }
    }

    // Opening the third screenshot writes 2.png into the run's private folder and opens that copy;
    // opening it again overwrites the same file.
    void copyGoesIntoAPrivateFolderAndIsOpened()
    {
        QTemporaryDir temp;
        FakeDesktopServices desktop;
        const QUuid run = QUuid::createUuid();
        const QByteArray png = *pngData(encoded("jpeg"));
        QVERIFY(openScreenshotCopy(png, run, 2, desktop, temp.path()));
        const QString folder = temp.path() + "/Plindor screenshots/" + run.toString(QUuid::WithoutBraces).toLower();
        QCOMPARE(desktop.calls, QStringList{"open " + QUrl::fromLocalFile(folder + "/2.png").toString()});
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(modeOf(temp.path() + "/Plindor screenshots"), mode_t(0700));
        QVERIFY(openScreenshotCopy(png, run, 2, desktop, temp.path()));
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"2.png"});
    }

    // Someone else's folder in a shared temporary directory, planted as a link or as a file,
    // is refused and nothing is opened.
    void plantedFolderIsRefused_data()
    {
        QTest::addColumn<bool>("asLink");
        QTest::newRow("link") << true;
        QTest::newRow("file") << false;
    }
    void plantedFolderIsRefused()
    {
        QFETCH(bool, asLink);
        QTemporaryDir temp;
        QDir(temp.path()).mkdir("elsewhere");
        const QString planted = temp.path() + "/Plindor screenshots";
        if (asLink)
            QVERIFY(QFile::link(temp.path() + "/elsewhere", planted));
        else
            QVERIFY(QFile(planted).open(QIODevice::WriteOnly));
        FakeDesktopServices desktop;
        const QUuid run = QUuid::createUuid();
        QVERIFY(!openScreenshotCopy(*pngData(encoded("png")), run, 0, desktop, temp.path()));
        QVERIFY(desktop.calls.isEmpty());
        QVERIFY(QDir(temp.path() + "/elsewhere").isEmpty());
        QVERIFY(screenshotFolder(run, temp.path()).error().text.startsWith("screenshot_folder: "));
    }
};

PLINDOR_TEST_MAIN(ScreenshotFilesTest)
#include "tst_screenshotfiles.moc"

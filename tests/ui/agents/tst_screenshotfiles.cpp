/*
 * Checks how screenshot bytes become a PNG, a thumbnail and a private file on disk. Images made in
 * memory go through pngData and screenshotThumbnail, which must accept and refuse the same input,
 * and the PNG from pngData is what writeScreenshotCopy stores. The disk tests each pass their own
 * temporary directory as the base, so they share no state and leave the system's one alone.
 */
#include "support/TestImages.h"
#include "support/TestMain.h"
#include "ui/agents/ScreenshotFiles.h"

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

// Uses lstat, so a link would report its own mode and not its target's. The struct starts zeroed:
// if the path is missing the result is 0, which cannot pass for the expected 0700.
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
        // Forty bytes hold the whole signature and header chunk (8 + 25 = 33), so the format is
        // still recognisable and only decoding the pixels shows that the image is unusable.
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
        QCOMPARE(!screenshotThumbnail(bytes, QSize(160, 100), 1).isNull(), accepted);
        if (png) {
            QVERIFY(png->startsWith("\x89PNG"));
            QCOMPARE(QImage::fromData(*png).size(), QSize(8, 6));
        }
    }

    // A thumbnail is read straight at the size shown (times the pixel ratio), filling it and cut
    // evenly on the long side.
    void thumbnailFillsItsFrame()
    {
        QImage wide(800, 100, QImage::Format_RGB32);
        wide.fill(Qt::red);
        // To fill 320 x 200 the 800 x 100 picture is scaled by 2 to 1600 x 200, and the middle 320
        // columns remain. They come from source columns 320 to 479, well inside the blue 200 to
        // 599, so red at a corner means the cut is off centre or the picture was squeezed.
        for (int y = 0; y < wide.height(); ++y)
            for (int x = 200; x < 600; ++x)
                wide.setPixelColor(x, y, Qt::blue);
        const QImage thumbnail = screenshotThumbnail(test::encodedImage(wide, "PNG"), QSize(160, 100), 2);
        QCOMPARE(thumbnail.size(), QSize(320, 200));
        QCOMPARE(thumbnail.devicePixelRatio(), 2.0);
        QCOMPARE(thumbnail.deviceIndependentSize(), QSizeF(160, 100));
        for (const QPoint &point : {QPoint(0, 0), QPoint(319, 199), QPoint(160, 100)})
            QCOMPARE(thumbnail.pixelColor(point), QColor(Qt::blue));
    }

    // The copy of the third screenshot is 2.png in the run's private folder; writing it again
    // overwrites the same file.
    void copyGoesIntoAPrivateFolder()
    {
        QTemporaryDir temp;
        const QUuid run = QUuid::createUuid();
        const QByteArray png = *pngData(encoded("jpeg"));
        const auto written = writeScreenshotCopy(png, run, 2, temp.path());
        const QString folder = temp.path() + "/Plindor screenshots/" + run.toString(QUuid::WithoutBraces).toLower();
        QCOMPARE(written.value(), folder + "/2.png");
        // The parent is checked as well as the run's folder, since an open parent would let others
        // rename or replace what is in it.
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(modeOf(temp.path() + "/Plindor screenshots"), mode_t(0700));
        QVERIFY(writeScreenshotCopy(png, run, 2, temp.path()));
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
        // The link leads to a real, empty directory, so following it would work and leave a folder
        // in elsewhere; the isEmpty check below catches that.
        if (asLink)
            QVERIFY(QFile::link(temp.path() + "/elsewhere", planted));
        else
            QVERIFY(QFile(planted).open(QIODevice::WriteOnly));
        const QUuid run = QUuid::createUuid();
        QVERIFY(!writeScreenshotCopy(*pngData(encoded("png")), run, 0, temp.path()));
        QVERIFY(QDir(temp.path() + "/elsewhere").isEmpty());
        QVERIFY(screenshotFolder(run, temp.path()).error().text.startsWith("screenshot_folder: "));
    }
};

PLINDOR_TEST_MAIN(ScreenshotFilesTest)
#include "tst_screenshotfiles.moc"

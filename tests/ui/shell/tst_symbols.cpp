#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include "support/TestMain.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTest>

#include <functional>
#include <thread>

using namespace corvane;

namespace {

// Distance in RGB, ignoring alpha: which of two colours a pixel is nearer.
double colourDistance(QColor a, const QColor &b)
{
    return std::abs(a.redF() - b.redF()) + std::abs(a.greenF() - b.greenF()) + std::abs(a.blueF() - b.blueF());
}

} // namespace

class SymbolsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyTableEntryIsABundledValidIcon()
    {
        QVERIFY(Symbols::names().size() >= 20);
        for (const QString &name : Symbols::names()) {
            QVERIFY2(QFile::exists(Symbols::iconPath(name)), qPrintable(name));
            QVERIFY2(QSvgRenderer(Symbols::iconPath(name)).isValid(), qPrintable(name));
        }
        QVERIFY(QFile::exists(QStringLiteral(PLINDOR_SOURCE_DIR "/src/ui/shell/icons/LICENSE")));
    }

    void everyStateSymbolIsInTheTable()
    {
        for (const char *state : {"backlog", "todo", "in progress", "in review", "done", "cancelled", "other"})
            QVERIFY2(Symbols::has(Theme::stateSymbol(QString::fromLatin1(state))), state);
    }

    void unknownNameDrawsTheFallback()
    {
        QVERIFY(!Symbols::has("no.such.symbol"));
        // Said once, and as the line the test runner fails any other test on.
        QTest::ignoreMessage(QtWarningMsg, "symbol missing from the table: no.such.symbol");
        const QString fallback = Symbols::iconPath("no.such.symbol");
        QVERIFY(QFile::exists(fallback));
        QVERIFY(!Symbols::names().contains("no.such.symbol"));
        const QImage drawn = Symbols::image("no.such.symbol", {24, 24}, Qt::red);
        QVERIFY(!drawn.isNull());
    }

    void iconTakesTheFillColour()
    {
        const QImage drawn = Symbols::image("circle.lefthalf.filled", {32, 32}, Theme::brandCoral());
        int opaque = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor pixel = drawn.pixelColor(x, y);
                if (pixel.alpha() < 250)
                    continue;
                ++opaque;
                QVERIFY(colourDistance(pixel, Theme::brandCoral()) < 0.02);
            }
        QVERIFY(opaque > 50);
        // The shape is drawn once and kept: a later fill of the same symbol and size takes its
        // own colour and leaves no trace of the first.
        const QImage again = Symbols::image("circle.lefthalf.filled", {32, 32}, Theme::brandSky());
        for (int y = 0; y < again.height(); ++y)
            for (int x = 0; x < again.width(); ++x) {
                QCOMPARE(again.pixelColor(x, y).alpha(), drawn.pixelColor(x, y).alpha());
                if (again.pixelColor(x, y).alpha() >= 250)
                    QVERIFY(colourDistance(again.pixelColor(x, y), Theme::brandSky()) < 0.02);
            }
        QCOMPARE(Symbols::image("circle.lefthalf.filled", {32, 32}, Theme::brandCoral()), drawn);
    }

    // An icon is drawn at the size each use asks for (no larger than the largest it offers), in
    // its colour, with the style's dimmed form when disabled.
    void iconDrawsTheSizeAskedFor()
    {
        const QIcon icon = Symbols::icon("gearshape", Theme::brandCoral());
        QCOMPARE(icon.availableSizes(), (QList<QSize>{{16, 16}, {24, 24}, {32, 32}, {48, 48}}));
        for (const auto &[asked, drawn] : {std::pair{QSize(16, 16), QSize(16, 16)}, {QSize(20, 20), QSize(20, 20)},
                                           {QSize(64, 40), QSize(40, 40)}, {QSize(96, 96), QSize(48, 48)}}) {
            QCOMPARE(icon.actualSize(asked), drawn);
            const QPixmap pixmap = icon.pixmap(asked);
            QCOMPARE(pixmap.size(), drawn);
            QCOMPARE(pixmap.toImage(), Symbols::image("gearshape", drawn, Theme::brandCoral()));
        }
        QVERIFY(icon.pixmap(QSize(24, 24), QIcon::Disabled).toImage() != icon.pixmap(QSize(24, 24)).toImage());
    }

    // Shapes kept by one run spare the next its drawing, unless the icon changed since or the file
    // is not whole; each "run" is a thread of its own, as each thread draws its own shapes.
    void keptShapesAreUsedOnlyWhenTheyStillMatch()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("cache/symbol-shapes");
        const QSize side(37, 37);
        const auto inRun = [&](const std::function<QImage()> &body) {
            QImage result;
            std::thread run([&] {
                Symbols::readKeptShapes(path);
                result = body();
            });
            run.join();
            return result;
        };
        const QImage drawn = inRun([&] {
            const QImage image = Symbols::image("gearshape", side, Qt::black);
            Symbols::keepShapes(path);
            return image;
        });
        QThreadPool::globalInstance()->waitForDone(); // the file is written off the drawing thread
        QVERIFY(QFile::exists(path));

        // The file's pixels, made recognisable: opaque everywhere.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        file.close();
        const QByteArray name = "gearshape";
        const qsizetype entry = bytes.indexOf(name);
        QVERIFY(entry > 0);
        const qsizetype hashAt = entry + name.size() + 4, pixelsAt = hashAt + 8;
        QCOMPARE(bytes.size() - pixelsAt >= side.width() * side.height() * 4, true);
        const auto rewrite = [&](const QByteArray &content) {
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(content);
            file.close();
        };
        QByteArray opaque = bytes;
        for (qsizetype i = pixelsAt; i < pixelsAt + side.width() * side.height() * 4; ++i)
            opaque[i] = char(0xff);
        rewrite(opaque);
        const QImage fromFile = inRun([&] { return Symbols::image("gearshape", side, Qt::black); });
        QCOMPARE(fromFile.pixelColor(0, 0).alpha(), 255);

        // An icon whose text changed since (another hash), a cut file, or another file: drawn anew.
        QByteArray otherIcon = opaque;
        otherIcon[hashAt] = char(otherIcon[hashAt] ^ 0x5a);
        QByteArray cut = opaque.left(pixelsAt + 100);
        for (const QByteArray &content : {otherIcon, cut, QByteArray("not ours at all"), QByteArray()}) {
            rewrite(content);
            QCOMPARE(inRun([&] { return Symbols::image("gearshape", side, Qt::black); }), drawn);
        }
    }

    // A gradient given in the painter's coordinates must span the icon's rectangle, wherever it sits.
    void gradientFillFollowsThePaintedRectangle()
    {
        QImage canvas(200, 200, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        const QRectF rect(100, 100, 64, 64);
        QPainter painter(&canvas);
        Symbols::paint(painter, rect, "square.stack.3d.up.fill", Theme::brandDiagonal(rect));
        painter.end();
        QColor early, late;
        for (int i = 0; i < 64 && !early.isValid(); ++i)
            if (canvas.pixelColor(100 + i, 100 + i).alpha() == 255)
                early = canvas.pixelColor(100 + i, 100 + i);
        for (int i = 63; i >= 0 && !late.isValid(); --i)
            if (canvas.pixelColor(100 + i, 100 + i).alpha() == 255)
                late = canvas.pixelColor(100 + i, 100 + i);
        QVERIFY(early.isValid() && late.isValid());
        QVERIFY(colourDistance(early, Theme::brandIndigo()) < colourDistance(early, Theme::brandPink()));
        QVERIFY(colourDistance(late, Theme::brandPink()) < colourDistance(late, Theme::brandIndigo()));
    }
};

PLINDOR_GUI_TEST_MAIN(SymbolsTest)
#include "tst_symbols.moc"

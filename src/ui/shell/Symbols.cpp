/*
 * Turns symbol names into coloured images and icons. A name is looked up in a table for its SVG,
 * the SVG is drawn as a shape for each size, and each request paints its brush through a copy of
 * that shape. Shapes come first from the calling thread's own cache, then, on the thread that
 * called readKeptShapes, from an earlier run's file, and otherwise from the SVG renderer.
 * keepShapes writes them back from that same thread, so the reading has to come first.
 */
#include "ui/shell/Symbols.h"

#include "model/StoreFile.h"

#include <QApplication>
#include <QHash>
#include <QIconEngine>
#include <QLoggingCategory>
#include <QMutex>
#include <QPainter>
#include <QSet>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QResource>
#include <QSaveFile>
#include <QThreadPool>

#include <atomic>
#include <cstring>
#include <thread>

#include <algorithm>

namespace corvane::Symbols {

namespace {

// Symbol name → icon file of the bundled set. A name missing here draws the fallback.
const QHash<QString, QString> &symbolFiles()
{
    // Built on first use and constant afterwards, so threads can look names up without a lock.
    // Several names may share a file, but a name entered twice would silently keep just the later
    // one.
    static const QHash<QString, QString> files = {
        {QStringLiteral("arrow.down.to.line"), QStringLiteral("arrow-bar-down")},
        {QStringLiteral("arrow.triangle.branch"), QStringLiteral("signpost-split")},
        {QStringLiteral("arrow.triangle.pull"), QStringLiteral("git")},
        {QStringLiteral("bolt.fill"), QStringLiteral("lightning-fill")},
        {QStringLiteral("bolt.horizontal.circle.fill"), QStringLiteral("lightning-charge-fill")},
        {QStringLiteral("brain"), QStringLiteral("lightbulb")},
        {QStringLiteral("camera.viewfinder"), QStringLiteral("camera")},
        {QStringLiteral("checklist"), QStringLiteral("list-check")},
        {QStringLiteral("checkmark"), QStringLiteral("check2")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("check-circle-fill")},
        {QStringLiteral("checkmark.seal.fill"), QStringLiteral("patch-check-fill")},
        {QStringLiteral("chevron.left.forwardslash.chevron.right"), QStringLiteral("code-slash")},
        {QStringLiteral("circle"), QStringLiteral("circle")},
        {QStringLiteral("circle.dashed"), QStringLiteral("dash-circle-dotted")},
        {QStringLiteral("circle.lefthalf.filled"), QStringLiteral("circle-half")},
        {QStringLiteral("clock.arrow.circlepath"), QStringLiteral("clock-history")},
        {QStringLiteral("cloud.fill"), QStringLiteral("cloud-fill")},
        {QStringLiteral("cpu"), QStringLiteral("cpu")},
        {QStringLiteral("curlybraces"), QStringLiteral("braces")},
        {QStringLiteral("exclamationmark.shield.fill"), QStringLiteral("shield-fill-exclamation")},
        {QStringLiteral("doc.plaintext"), QStringLiteral("file-text")},
        {QStringLiteral("doc.text"), QStringLiteral("file-earmark-text")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("exclamation-triangle")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("exclamation-triangle-fill")},
        {QStringLiteral("eye"), QStringLiteral("eye")},
        {QStringLiteral("eye.circle"), QStringLiteral("eye")},
        {QStringLiteral("folder"), QStringLiteral("folder")},
        {QStringLiteral("folder.badge.plus"), QStringLiteral("folder")},
        {QStringLiteral("folder.fill"), QStringLiteral("folder-fill")},
        {QStringLiteral("gauge.with.dots.needle.67percent"), QStringLiteral("speedometer2")},
        {QStringLiteral("gearshape"), QStringLiteral("gear")},
        {QStringLiteral("hand.raised.fill"), QStringLiteral("hand-index-fill")},
        {QStringLiteral("list.bullet.rectangle.portrait"), QStringLiteral("card-list")},
        {QStringLiteral("play.fill"), QStringLiteral("play-fill")},
        {QStringLiteral("globe"), QStringLiteral("globe")},
        {QStringLiteral("macwindow.and.cursorarrow"), QStringLiteral("window")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("search")},
        {QStringLiteral("network.badge.shield.half.filled"), QStringLiteral("shield-exclamation")},
        {QStringLiteral("pencil.line"), QStringLiteral("pencil")},
        {QStringLiteral("person.2"), QStringLiteral("people")},
        {QStringLiteral("person.fill"), QStringLiteral("person-fill")},
        {QStringLiteral("photo"), QStringLiteral("image")},
        {QStringLiteral("plus.circle"), QStringLiteral("plus-circle")},
        {QStringLiteral("plus.circle.fill"), QStringLiteral("plus-circle-fill")},
        {QStringLiteral("plus.square.on.square"), QStringLiteral("window-plus")},
        {QStringLiteral("point.3.connected.trianglepath.dotted"), QStringLiteral("diagram-3")},
        {QStringLiteral("point.3.filled.connected.trianglepath.dotted"), QStringLiteral("diagram-3-fill")},
        {QStringLiteral("puzzlepiece.extension"), QStringLiteral("puzzle")},
        {QStringLiteral("questionmark.folder"), QStringLiteral("folder-x")},
        {QStringLiteral("rectangle.split.3x1.fill"), QStringLiteral("card-list")},
        {QStringLiteral("safari"), QStringLiteral("compass")},
        {QStringLiteral("server.rack"), QStringLiteral("hdd-rack")},
        {QStringLiteral("shippingbox.fill"), QStringLiteral("box-seam-fill")},
        {QStringLiteral("sparkle"), QStringLiteral("stars")},
        {QStringLiteral("sparkles"), QStringLiteral("stars")},
        {QStringLiteral("square.and.pencil"), QStringLiteral("pencil-square")},
        {QStringLiteral("square.stack.3d.up.fill"), QStringLiteral("stack")},
        {QStringLiteral("stop.circle"), QStringLiteral("stop-circle")},
        {QStringLiteral("terminal"), QStringLiteral("terminal")},
        {QStringLiteral("terminal.fill"), QStringLiteral("terminal-fill")},
        {QStringLiteral("stop.fill"), QStringLiteral("stop-fill")},
        {QStringLiteral("text.alignleft"), QStringLiteral("text-left")},
        {QStringLiteral("tray"), QStringLiteral("inbox")},
        {QStringLiteral("waveform"), QStringLiteral("soundwave")},
        {QStringLiteral("waveform.path"), QStringLiteral("activity")},
        {QStringLiteral("waveform.slash"), QStringLiteral("slash-circle")},
        {QStringLiteral("wrench.and.screwdriver"), QStringLiteral("tools")},
        {QStringLiteral("xmark.circle"), QStringLiteral("x-circle")},
        // Mission Control and Activity.
        {QStringLiteral("arrow.clockwise"), QStringLiteral("arrow-clockwise")},
        {QStringLiteral("arrow.forward.circle"), QStringLiteral("arrow-right-circle")},
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("arrow-repeat")},
        {QStringLiteral("arrow.triangle.turn.up.right.circle"), QStringLiteral("arrow-right-circle")},
        {QStringLiteral("chart.line.uptrend.xyaxis"), QStringLiteral("graph-up-arrow")},
        {QStringLiteral("chart.xyaxis.line"), QStringLiteral("graph-up")},
        {QStringLiteral("checkmark.seal"), QStringLiteral("patch-check")},
        {QStringLiteral("clock.fill"), QStringLiteral("clock-fill")},
        {QStringLiteral("dollarsign.circle"), QStringLiteral("currency-dollar")},
        {QStringLiteral("exclamationmark.arrow.triangle.2.circlepath"), QStringLiteral("arrow-counterclockwise")},
        {QStringLiteral("exclamationmark.circle"), QStringLiteral("exclamation-circle")},
        {QStringLiteral("flag.checkered"), QStringLiteral("flag-fill")},
        {QStringLiteral("folder.badge.gearshape"), QStringLiteral("folder2-open")},
        {QStringLiteral("folder.fill.badge.gearshape"), QStringLiteral("folder-fill")},
        {QStringLiteral("hammer.fill"), QStringLiteral("hammer")},
        {QStringLiteral("hand.wave.fill"), QStringLiteral("hand-index-thumb-fill")},
        {QStringLiteral("hourglass"), QStringLiteral("hourglass-split")},
        {QStringLiteral("key.fill"), QStringLiteral("key-fill")},
        {QStringLiteral("moon.zzz"), QStringLiteral("moon-stars")},
        {QStringLiteral("pause.circle.fill"), QStringLiteral("pause-circle-fill")},
        {QStringLiteral("person.crop.circle.badge.checkmark"), QStringLiteral("person-check-fill")},
        {QStringLiteral("plus"), QStringLiteral("plus-lg")},
        {QStringLiteral("gauge.with.dots.needle.33percent"), QStringLiteral("speedometer2")},
        {QStringLiteral("info.circle"), QStringLiteral("info-circle")},
        {QStringLiteral("lock.shield.fill"), QStringLiteral("shield-lock-fill")},
        {QStringLiteral("wifi.exclamationmark"), QStringLiteral("exclamation-circle")},
        {QStringLiteral("minus"), QStringLiteral("dash-lg")},
        {QStringLiteral("list.bullet"), QStringLiteral("list-ul")},
        {QStringLiteral("bolt.horizontal.circle"), QStringLiteral("lightning-charge-fill")},
        {QStringLiteral("slider.horizontal.3"), QStringLiteral("sliders")},
        {QStringLiteral("square.stack.3d.up"), QStringLiteral("stack")},
        {QStringLiteral("stethoscope"), QStringLiteral("heart-pulse")},
        {QStringLiteral("text.badge.star"), QStringLiteral("card-text")},
        {QStringLiteral("text.page.slash"), QStringLiteral("file-earmark-x")},
        {QStringLiteral("text.word.spacing"), QStringLiteral("body-text")},
        {QStringLiteral("timer"), QStringLiteral("stopwatch")},
        {QStringLiteral("tray.full.fill"), QStringLiteral("inbox-fill")},
        {QStringLiteral("xmark"), QStringLiteral("x-lg")},
        {QStringLiteral("xmark.octagon.fill"), QStringLiteral("x-octagon-fill")},
        {QStringLiteral("xmark.seal.fill"), QStringLiteral("patch-exclamation-fill")},
        // The browser window.
        {QStringLiteral("arrow.uturn.backward.circle.fill"), QStringLiteral("arrow-counterclockwise")},
        {QStringLiteral("chevron.left"), QStringLiteral("chevron-left")},
        {QStringLiteral("chevron.right"), QStringLiteral("chevron-right")},
        {QStringLiteral("clock.badge.exclamationmark"), QStringLiteral("clock-history")},
        {QStringLiteral("doc"), QStringLiteral("file-earmark")},
        {QStringLiteral("macwindow.badge.plus"), QStringLiteral("window-plus")},
        {QStringLiteral("shippingbox"), QStringLiteral("box-seam")},
        {QStringLiteral("square.on.square"), QStringLiteral("front")},
        // The Sandboxes page.
        {QStringLiteral("cube.box.fill"), QStringLiteral("box-seam-fill")},
        {QStringLiteral("laptopcomputer"), QStringLiteral("window")},
        {QStringLiteral("memorychip"), QStringLiteral("hdd-rack")},
        {QStringLiteral("square.stack.3d.down.right"), QStringLiteral("stack")},
        {QStringLiteral("arrow.left.arrow.right.circle.fill"), QStringLiteral("arrow-right-circle")},
        {QStringLiteral("cloud"), QStringLiteral("cloud-fill")},
        {QStringLiteral("trash"), QStringLiteral("trash")},
        {QStringLiteral("person.badge.key"), QStringLiteral("person-check-fill")},
        // The workflow editor, the project page and its sheets.
        {QStringLiteral("ant"), QStringLiteral("bug")},
        {QStringLiteral("antenna.radiowaves.left.and.right.slash"), QStringLiteral("wifi-off")},
        {QStringLiteral("app.badge.fill"), QStringLiteral("app-indicator")},
        {QStringLiteral("arrow.right.circle"), QStringLiteral("arrow-right-circle")},
        {QStringLiteral("arrow.up.right.square"), QStringLiteral("box-arrow-up-right")},
        {QStringLiteral("calendar.badge.clock"), QStringLiteral("calendar-event")},
        {QStringLiteral("chart.bar.fill"), QStringLiteral("bar-chart-fill")},
        {QStringLiteral("checkmark.circle"), QStringLiteral("check-circle")},
        {QStringLiteral("checkmark.circle.badge.xmark"), QStringLiteral("x-circle")},
        {QStringLiteral("chevron.down"), QStringLiteral("chevron-down")},
        {QStringLiteral("chevron.up"), QStringLiteral("chevron-up")},
        {QStringLiteral("cube.fill"), QStringLiteral("box-fill")},
        {QStringLiteral("doc.text.fill"), QStringLiteral("file-earmark-text-fill")},
        {QStringLiteral("dollarsign.gauge.chart.leftthird.topane.rightthird"), QStringLiteral("cash-stack")},
        {QStringLiteral("dollarsign.square"), QStringLiteral("cash-coin")},
        {QStringLiteral("dot.radiowaves.left.and.right"), QStringLiteral("broadcast")},
        {QStringLiteral("ellipsis"), QStringLiteral("three-dots")},
        {QStringLiteral("exclamationmark.octagon.fill"), QStringLiteral("exclamation-octagon-fill")},
        {QStringLiteral("flame.fill"), QStringLiteral("fire")},
        {QStringLiteral("folder.badge.questionmark"), QStringLiteral("folder-x")},
        {QStringLiteral("gamecontroller.fill"), QStringLiteral("controller")},
        {QStringLiteral("iphone"), QStringLiteral("phone")},
        {QStringLiteral("leaf.fill"), QStringLiteral("tree-fill")},
        {QStringLiteral("link"), QStringLiteral("link-45deg")},
        {QStringLiteral("lock"), QStringLiteral("lock")},
        {QStringLiteral("lock.fill"), QStringLiteral("lock-fill")},
        {QStringLiteral("minus.circle"), QStringLiteral("dash-circle")},
        {QStringLiteral("paintbrush.fill"), QStringLiteral("brush-fill")},
        {QStringLiteral("parkingsign.circle.fill"), QStringLiteral("p-circle-fill")},
        {QStringLiteral("pause.fill"), QStringLiteral("pause-fill")},
        {QStringLiteral("pause.octagon.fill"), QStringLiteral("sign-stop-fill")},
        {QStringLiteral("person.3"), QStringLiteral("people")},
        {QStringLiteral("person.crop.circle.fill"), QStringLiteral("person-circle")},
        {QStringLiteral("play.circle.fill"), QStringLiteral("play-circle-fill")},
        {QStringLiteral("rectangle.split.3x1"), QStringLiteral("layout-three-columns")},
        {QStringLiteral("tag"), QStringLiteral("tag")},
        {QStringLiteral("tray.full"), QStringLiteral("inboxes")},
        {QStringLiteral("pencil"), QStringLiteral("pencil")},
        {QStringLiteral("questionmark.square.dashed"), QStringLiteral("question-square")},
        // The settings form's checks, signals and webhooks.
        {QStringLiteral("wand.and.stars"), QStringLiteral("magic")},
        {QStringLiteral("bolt.horizontal"), QStringLiteral("lightning")},
        {QStringLiteral("pause.circle"), QStringLiteral("pause-circle")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("files")},
        {QStringLiteral("key.horizontal"), QStringLiteral("key")},
    };
    return files;
}

const QString fallbackFile = QStringLiteral("question-square");

Q_LOGGING_CATEGORY(lcSymbols, "plindor.symbols")

QString resourcePath(const QString &file)
{
    return QStringLiteral(":/shell/icons/%1.svg").arg(file);
}

} // namespace

bool has(const QString &symbol)
{
    return symbolFiles().contains(symbol);
}

QStringList names()
{
    QStringList list = symbolFiles().keys();
    // A hash gives its keys in no fixed order; sorting makes the list the same from run to run.
    list.sort();
    return list;
}

QString iconPath(const QString &symbol)
{
    const auto file = symbolFiles().constFind(symbol);
    if (file != symbolFiles().cend())
        return resourcePath(*file);
    // An empty name gets the fallback icon too, but without a warning.
    if (!symbol.isEmpty()) {
        // Said once per name; the test runner fails a test whose output carries this line, so a
        // view that names a symbol the table lacks is caught before it ships a question mark.
        static QMutex mutex;
        // Shared by all callers, on whatever thread they paint, which is why the lock is taken
        // before the set is even looked at.
        static QSet<QString> reported;
        const QMutexLocker locker(&mutex);
        if (!reported.contains(symbol)) {
            reported.insert(symbol);
            qCWarning(lcSymbols).noquote() << "symbol missing from the table:" << symbol;
        }
    }
    return resourcePath(fallbackFile);
}

namespace {

// A 64-bit FNV-1a of the icon's text, to tell a kept shape from one of an icon since changed.
quint64 textHash(QByteArrayView bytes)
{
    quint64 hash = 14695981039346656037ULL;
    for (const char byte : bytes) {
        // Without the cast, a platform with signed chars would widen a byte such as 0xE9 to a
        // value with all its upper bits set, and the same text would hash differently there.
        // Mixing the byte in before the multiplication is what makes this the 1a variant.
        hash ^= quint8(byte);
        hash *= 1099511628211ULL;
    }
    return hash;
}

// A drawn shape together with the hash of the SVG text it was drawn from; it may be used just as
// long as the icon's present text still has that hash.
struct KeptShape
{
    quint64 svgHash = 0;
    QImage image;
};

using ShapeKey = std::pair<QString, QSize>;

// Shapes read from an earlier run's file, for the thread that read them (the GUI thread).
struct KeptShapes
{
    std::atomic<std::thread::id> reader; // other threads draw their own shapes, never these
    QHash<ShapeKey, KeptShape> shapes;
    QHash<QString, quint64> svgHashes; // icon file → hash of its text, worked out once
    bool drewNew = false;              // a shape was drawn from its SVG that the file lacks
};

// One set for the whole process, with no lock. Threads other than the reader may look at `reader`,
// which is atomic, but must leave the hashes and the flag alone.
KeptShapes &keptShapes()
{
    static KeptShapes kept;
    return kept;
}

bool onReaderThread()
{
    // Until readKeptShapes has run, `reader` holds the default id, which belongs to no running
    // thread, so this is false everywhere and shapes are simply drawn.
    return keptShapes().reader.load() == std::this_thread::get_id();
}

quint64 svgHashOf(const QString &path)
{
    KeptShapes &kept = keptShapes();
    // This fills an unguarded map, so it must be called on the reader thread; both callers check
    // that first.
    if (const auto known = kept.svgHashes.constFind(path); known != kept.svgHashes.cend())
        return *known;
    // The text is hashed unpacked, so the result does not depend on whether the resource was
    // stored compressed.
    const QByteArray text = QResource(path).uncompressedData();
    const quint64 hash = textHash(text);
    kept.svgHashes.insert(path, hash);
    return hash;
}

// The first bytes of the file name its format. A change to the layout of the entries needs a
// different text here, or files in the earlier layout would be read as if they were in the new
// one.
constexpr QByteArrayView shapesMagic("PLINDOR-SHAPES-1\n");
// In device pixels. A shape of this size takes 256 × 256 × 4 = 262144 bytes of pixels, so a file
// within the limit below has room for 31 of them.
constexpr int largestKeptSide = 256;
constexpr qint64 largestShapesFile = 8 * 1024 * 1024;

// The cache of drawn shapes, read and written as the stores read and write their files.
StoreFileRead shapesFile()
{
    return StoreFileRead{QStringLiteral("symbol shapes"), largestShapesFile, false};
}

// The shapes this thread has drawn.
QHash<ShapeKey, QImage> &drawnShapes()
{
    // One cache for each thread, so painting needs no lock; the price is that two threads asking
    // for the same shape both draw it.
    static thread_local QHash<ShapeKey, QImage> shapes;
    return shapes;
}

// The shape of a symbol at a size in pixels, drawn once: views paint their symbols on every paint,
// and reading and drawing the SVG each time costs more than all the rest of a card. Bounded: the
// shapes are dropped together when many sizes and symbols have come by.
QImage shape(const QString &symbol, QSize pixels)
{
    QHash<ShapeKey, QImage> &shapes = drawnShapes();
    // The key is the symbol's name and not its file, so two names that share an icon file are
    // drawn and cached separately.
    const ShapeKey key(symbol, pixels);
    if (const auto known = shapes.constFind(key); known != shapes.cend())
        return *known;
    const QString path = iconPath(symbol);
    if (onReaderThread()) {
        KeptShapes &kept = keptShapes();
        // A kept shape counts if its hash matches the icon as it is now; one from an icon since
        // changed is passed over and drawn again. The hash is worked out after the lookup
        // succeeds, so icons without a kept shape are not unpacked for it.
        if (const auto found = kept.shapes.constFind(key);
            found != kept.shapes.cend() && found->svgHash == svgHashOf(path)) {
            shapes.insert(key, found->image);
            return found->image;
        }
        // Set for a shape the file lacks and for one whose icon has changed; it is what later
        // makes keepShapes write at all.
        kept.drewNew = true;
    }
    // The file holds pixels in this very format and keepShapes skips images in another, so a
    // different format here would end the keeping of shapes.
    QImage canvas(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, and the icon leaves parts of it unpainted.
    canvas.fill(Qt::transparent);
    QSvgRenderer renderer(path);
    // An SVG that is absent or cannot be parsed is replaced by the fallback icon, so the caller
    // still gets something visible.
    if (!renderer.isValid())
        renderer.load(resourcePath(fallbackFile));
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    // The icon is fitted to the whole canvas, so a size that is not square stretches it.
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(canvas.size())));
    // Ended before the canvas is shared with the cache, so that no painter is still at work on
    // pixels that two images refer to.
    painter.end();
    // With 512 shapes held, the next one drawn empties the cache and becomes its sole entry.
    // Images handed out earlier stay valid, since each holds its own reference to the pixels.
    if (shapes.size() >= 512)
        shapes.clear();
    shapes.insert(key, canvas);
    return canvas;
}

// Reads the next `count` bytes of `data` at `at`, or fails once past its end.
struct Reader
{
    QByteArrayView data;
    qsizetype at = 0;
    bool take(void *into, qsizetype count)
    {
        // Compared by subtraction, so a huge count cannot overflow `at + count`. With 10 bytes of
        // data and `at` at 8, asking for 4 finds 2 left and fails, and `at` stays at 8.
        if (count < 0 || data.size() - at < count)
            return false;
        // Copied bytewise because a field may start at any offset, aligned for its type or not.
        std::memcpy(into, data.data() + at, size_t(count));
        at += count;
        return true;
    }
};

} // namespace

void readKeptShapes(const QString &path)
{
    KeptShapes &kept = keptShapes();
    // Claimed before the file is looked at, so a run that finds no usable file still records what
    // it draws and can leave a file for the next one.
    kept.reader = std::this_thread::get_id();
    kept.shapes.clear();
    // Read before the first window: whatever stands there that is no regular file (a FIFO would
    // block the start for ever) or is too large is passed over, and the shapes are drawn anew.
    const auto read = readRegularFile(path, shapesFile());
    if (!read.ok())
        return;
    const QByteArray &bytes = read->bytes;
    // A file in another format is treated like a missing one; it stays in place until keepShapes
    // has something new to write.
    if (!bytes.startsWith(shapesMagic))
        return;
    // Entries: the name's length (16 bits) and UTF-8 bytes, width and height (16 bits each), the
    // icon text's hash (64 bits), then the pixels. An entry that does not fit ends the reading.
    Reader reader{bytes, shapesMagic.size()};
    // Reads one entry and says whether it was whole. The entries read before a bad one remain in
    // use, but nothing after it can be found, since an entry's start is known only from the end of
    // the one before.
    auto readEntry = [&reader, &kept] {
        quint16 nameBytes = 0, width = 0, height = 0;
        KeptShape shape;
        // Numbers are copied in the machine's own byte order, just as keepShapes writes them. The
        // limit on the name is the same there, so what it writes is not refused here.
        if (!reader.take(&nameBytes, sizeof nameBytes) || nameBytes > 256)
            return false;
        QByteArray name(nameBytes, Qt::Uninitialized);
        if (!reader.take(name.data(), nameBytes) || !reader.take(&width, sizeof width)
            || !reader.take(&height, sizeof height) || !reader.take(&shape.svgHash, sizeof shape.svgHash))
            return false;
        // Checked before the image is made, so a damaged entry cannot ask for more than 256 by 256
        // pixels of memory; a zero side would give a null image.
        if (width == 0 || height == 0 || width > largestKeptSide || height > largestKeptSide)
            return false;
        shape.image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
        // In the file the rows follow one another at four bytes a pixel, so a 24 by 24 shape takes
        // 2304 bytes. Going through scanLine leaves the layout in memory to the image.
        for (int y = 0; y < height; ++y)
            if (!reader.take(shape.image.scanLine(y), qsizetype(width) * 4))
                return false;
        // Inserted after the last row has arrived, so an entry cut short leaves no half-filled
        // shape. When a name and size occur twice, the later entry wins.
        kept.shapes.insert({QString::fromUtf8(name), QSize(width, height)}, shape);
        return true;
    };
    // The condition does the work. An entry that is read takes at least 18 bytes (14 of fields and
    // one pixel), so the loop moves on each time and comes to an end.
    while (reader.at < bytes.size() && readEntry()) {
    }
}

void keepShapes(const QString &path)
{
    KeptShapes &kept = keptShapes();
    // The caches read below belong to the reader thread, so a call from another one does nothing.
    // A run that drew nothing new leaves the file as it is.
    if (!onReaderThread() || !kept.drewNew)
        return;
    // What this thread drew and what the file had, drawn or not this time.
    QHash<ShapeKey, KeptShape> all = kept.shapes;
    QByteArray bytes(shapesMagic.data(), shapesMagic.size());
    auto put = [&bytes](const void *from, qsizetype count) { bytes.append(static_cast<const char *>(from), count); };
    for (const auto &[key, image] : drawnShapes().asKeyValueRange()) {
        // The reader stops at a side above the limit, so writing one such shape would lose the
        // entries after it. The limit also makes each side fit the 16 bits it is written in.
        if (image.width() > largestKeptSide || image.height() > largestKeptSide
            || image.format() != QImage::Format_ARGB32_Premultiplied)
            continue;
        // Replaces a kept shape of the same name and size, which is how the shape of a changed
        // icon is renewed. A name missing from the table is hashed as the fallback icon, so once
        // the table gives it an icon with other text, the kept question mark no longer matches.
        all.insert(key, KeptShape{svgHashOf(iconPath(key.first)), image});
    }
    for (const auto &[key, shape] : all.asKeyValueRange()) {
        const QByteArray name = key.first.toUtf8();
        const quint16 nameBytes = quint16(name.size()), width = quint16(shape.image.width()),
                      height = quint16(shape.image.height());
        // Tested on the full size because the 16-bit copy may have wrapped: a name of 65540 bytes
        // would be written as 4 long. A null image has no sides, and the reader would stop at it.
        if (name.size() > 256 || shape.image.isNull())
            continue;
        // The fields go out in the order in which readEntry takes them. Nothing in the file marks
        // where one ends, so a change on one side alone would shift everything that follows.
        put(&nameBytes, sizeof nameBytes);
        put(name.constData(), name.size());
        put(&width, sizeof width);
        put(&height, sizeof height);
        put(&shape.svgHash, sizeof shape.svgHash);
        for (int y = 0; y < height; ++y)
            put(shape.image.constScanLine(y), qsizetype(width) * 4);
    }
    // Too large to be read back, so the earlier file is left in place. The flag stays set, and a
    // later call tries again.
    if (bytes.size() > largestShapesFile)
        return;
    // Written off the GUI thread; the pool finishes it before the application ends.
    QThreadPool::globalInstance()->start([path, bytes] {
        // The folder may not exist yet on a first run. The task works on its own copies of the
        // path and the bytes, because keepShapes has usually returned by the time it runs.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // As the stores write: only over a regular file, so a FIFO or a link there stays as it is.
        Q_UNUSED(writeStoreFile(path, bytes, shapesFile()))
    });
    // Taken over so that a later call builds on the full set and, if nothing more has been drawn,
    // does not write it again.
    kept.shapes = std::move(all);
    kept.drewNew = false;
}

QImage image(const QString &symbol, QSize size, const QBrush &fill, qreal devicePixelRatio)
{
    // Plindor's icons are written for the colour of the text around them ("currentColor"), which
    // the SVG renderer does not know: render the shape, then paint the fill through its alpha.
    const QSize pixels = (QSizeF(size) * devicePixelRatio).toSize();
    // A size that rounds to nothing is raised to one pixel, since a QImage with an empty size is
    // null and cannot be painted on.
    QImage canvas = shape(symbol, pixels.expandedTo({1, 1}));
    QPainter painter(&canvas); // a copy of its own: the kept shape is shared until painted on
    painter.setRenderHint(QPainter::Antialiasing);
    // SourceIn keeps the fill and multiplies it by the alpha already there, so the colours of the
    // SVG itself do not matter. An edge pixel at half alpha gets an opaque red fill at half
    // strength.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // Lets the fill, and any gradient in it, be laid out in the units of `size`. Without it, a 16
    // by 16 fill at ratio 2 would cover a quarter of the 32 by 32 canvas.
    painter.scale(devicePixelRatio, devicePixelRatio);
    painter.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), fill);
    painter.end();
    // Set after the painting: a painter opened on an image that already has a ratio scales by
    // itself, and the scaling above would then count twice.
    canvas.setDevicePixelRatio(devicePixelRatio);
    return canvas;
}

void paint(QPainter &painter, const QRectF &rect, const QString &symbol, const QBrush &fill)
{
    // A gradient brush is given in the painter's coordinates; move it into the image's.
    QBrush local = fill;
    local.setTransform(QTransform::fromTranslate(-rect.x(), -rect.y()) * fill.transform());
    // A painter without a device is taken to draw at one pixel to a unit.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The image is made at the rounded size and then fitted to the exact rectangle, so a width of
    // 15.6 is drawn as 16 and shrunk slightly.
    painter.drawImage(rect, image(symbol, rect.size().toSize(), local, ratio));
}

namespace {

// A symbol's icon, drawn at the size each use asks for when it is first asked for. Making the
// sizes up front read and drew the SVG four times per icon, for menus and buttons long before
// (or without) their being shown. Sizes above the largest are the largest, stretched, as an icon
// made of fixed sizes gives them.
class SymbolIconEngine : public QIconEngine
{
public:
    SymbolIconEngine(QString symbol, QColor color) : m_symbol(std::move(symbol)), m_color(color) {}

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        // Icons are square and at most 48 pixels a side: a request for 100 by 20 gives 20 by 20,
        // and one for 100 by 64 gives 48 by 48. A side of zero or less gives an empty size, which
        // pixmap answers with a null pixmap.
        const int side = std::min({size.width(), size.height(), largest});
        return side > 0 ? QSize(side, side) : QSize();
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        // These are the sizes callers are told of and not a limit; pixmap draws the sides in
        // between as well, such as 20.
        return {{16, 16}, {24, 24}, {32, 32}, {48, 48}};
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        const QSize pixels = actualSize(size, mode, state);
        if (pixels.isEmpty())
            return {};
        // The state is left out because on and off look the same here; symbol and colour are fixed
        // for the engine, so side and mode tell its pixmaps apart.
        const std::pair key(pixels.width(), int(mode));
        if (const auto known = m_pixmaps.constFind(key); known != m_pixmaps.cend())
            return *known;
        // The ratio is 1 because the size is already in device pixels; paint sets the real one on
        // its own copy.
        QPixmap pixmap = QPixmap::fromImage(image(m_symbol, pixels, m_color, 1.0));
        // These two modes are derived from the plain drawing by the application's style and
        // palette; the normal and active modes use it as it is.
        if (mode == QIcon::Disabled || mode == QIcon::Selected) {
            QStyleOption option;
            option.palette = QGuiApplication::palette();
            pixmap = QApplication::style()->generatedIconPixmap(mode, pixmap, &option);
        }
        m_pixmaps.insert(key, pixmap);
        return pixmap;
    }
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // Asked for in device pixels: a 24-unit rectangle at ratio 2 gets 48 pixels and stays
        // sharp, while a 32-unit one would need 64, gets 48 and is stretched by drawPixmap below.
        QPixmap drawn = pixmap((QSizeF(rect.size()) * ratio).toSize(), mode, state);
        // This changes the local copy; the cached pixmap keeps its ratio of 1 and can serve a
        // screen with another one.
        drawn.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect, drawn);
    }
    QString key() const override { return QStringLiteral("symbol"); }
    // Called when a shared QIcon has to detach; the copy takes the pixmaps drawn so far with it.
    QIconEngine *clone() const override { return new SymbolIconEngine(*this); }

private:
    static constexpr int largest = 48;
    QString m_symbol;
    QColor m_color;
    QHash<std::pair<int, int>, QPixmap> m_pixmaps; // (side, mode) → drawn
};

} // namespace

QIcon icon(const QString &symbol, const QColor &color)
{
    // The QIcon owns the engine and deletes it. Nothing is looked up or drawn yet, so a name
    // missing from the table is reported at the first use of the icon and not here.
    return QIcon(new SymbolIconEngine(symbol, color));
}

} // namespace corvane::Symbols

/*
 * Works out and paints the shell's small visual parts (pills, chips, dots, bars, glass cards) and
 * the drifting aurora mesh from plain arguments. Sizes come from the same font functions the
 * painters use, so a widget sized by `pillSize` or `identifierChipSize` fits what is painted in
 * it. The painters save the painter's state and restore it, so callers keep their pen, brush and
 * clip. Glass cards go through `paintCached`, which draws once into a picture kept per thread and
 * copies it afterwards. For the aurora, points and colours in matching order go into
 * `renderAuroraMesh`, which mixes and blurs them, while `auroraGrounds` gives the plain colours
 * that can lie under text.
 */
#include "ui/shell/Components.h"

#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"
#include "ui/shell/Typography.h"

#include <QCache>
#include <QEasingCurve>
#include <QFontMetricsF>
#include <QPainter>
#include <QPaintDevice>
#include <QPainterPath>
#include <QTimeZone>
#include <QWidget>

#include <cmath>
#include <numbers>
#include <vector>

namespace corvane {

// Gives one to three pills in a fixed order: the runner, then the sandbox, then the gateway. A
// runner other than `claudeCode` gets the second branch's pill.
QList<PillSpec> runnerBadgePills(RunnerKind runner, std::optional<SandboxProvider> sandbox,
                                 const std::optional<QString> &gateway)
{
    QList<PillSpec> pills;
    if (runner == RunnerKind::claudeCode)
        pills.append({QStringLiteral("Claude Code"), Theme::brandPink(), QStringLiteral("sparkle")});
    else
        pills.append({QStringLiteral("Codex"), Theme::brandMint(), QStringLiteral("curlybraces")});
    // An unset optional equals no provider, so a run without a sandbox passes both tests and gets
    // no pill without a check of its own.
    if (sandbox == SandboxProvider::docker)
        pills.append({QStringLiteral("Docker"), Theme::brandSky(), QStringLiteral("shippingbox.fill")});
    else if (sandbox == SandboxProvider::cloudflare)
        pills.append({QStringLiteral("Cloudflare"), Theme::brandAmber(), QStringLiteral("cloud.fill")});
    if (gateway)
        pills.append({QStringLiteral("via ") + *gateway, Theme::brandViolet(),
                      QStringLiteral("point.3.connected.trianglepath.dotted"), false,
                      QStringLiteral("Model traffic routed through this gateway")});
    return pills;
}

// Turns a priority of 1 to 4 into a colour and a number of lit bars, fewer as the number rises. No
// priority, 0 or a number above 4 gives no bars at all, so callers must check the result before
// painting.
std::optional<PriorityBars> priorityBars(std::optional<int> priority)
{
    if (!priority || *priority < 1 || *priority > 4)
        return std::nullopt;
    PriorityBars bars;
    // Filled once, on the first valid priority, and kept. The range check above keeps the index
    // `*priority - 1` within 0 to 3.
    static const QColor colours[] = {Theme::brandCoral(), Theme::brandAmber(), Theme::brandSky(),
                                     Theme::standardGray()};
    bars.color = colours[*priority - 1];
    // Lights the bars from the left: priority 1 gives i < 4, all four, priority 3 gives i < 2,
    // two, and priority 4 leaves one.
    for (int i = 0; i < 4; ++i)
        bars.lit[i] = i < 5 - *priority;
    bars.toolTip = QStringLiteral("Priority P%1").arg(*priority);
    return bars;
}

QString elapsedText(const QDateTime &since, const QDateTime &now)
{
    return Theme::durationText(double(since.msecsTo(now)) / 1000.0);
}

QString countdownText(const QDateTime &until, const QDateTime &now)
{
    const qint64 remainingMs = now.msecsTo(until);
    // Exactly zero counts as due too; a single millisecond left still reads as a time to come.
    if (remainingMs <= 0)
        return QStringLiteral("due");
    return QStringLiteral("in %1").arg(Theme::durationText(double(remainingMs) / 1000.0));
}

// The ring grows from the dot's own size to 2.6 times it while it fades out, fast at first. At
// progress 0.5 the easing gives 0.875, so the scale is 2.4 and the opacity 0.125. Progress outside
// 0 to 1 is held at the nearer end.
RingState statusDotRing(qreal progress)
{
    const qreal eased = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(std::clamp(progress, 0.0, 1.0));
    return {1.0 + 1.6 * eased, 1.0 - eased};
}

// Paints from the back to the front: the spreading ring, the glow, then the solid dot, which
// covers the middle of both. The ring and the glow reach beyond `size`, so the caller must leave
// room: a dot of 8 has a ring of radius 10.4 at its widest and a glow of radius 8.
void paintStatusDot(QPainter &painter, const QPointF &centre, const QColor &color, bool pulsing, qreal size,
                    qreal pulseProgress)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (pulsing) {
        const RingState ring = statusDotRing(pulseProgress);
        QColor ringColour = color;
        ringColour.setAlphaF(0.45 * ring.opacity);
        painter.setBrush(ringColour);
        const qreal r = size / 2 * ring.scale;
        painter.drawEllipse(centre, r, r);
        // A soft glow stands in for the shadow (radius 4 around the dot).
        QRadialGradient glow(centre, size / 2 + 4);
        QColor inner = color;
        inner.setAlphaF(0.8);
        // The fade begins at the dot's edge rather than its centre. For a size of 8 the stop is 4
        // / 8 = 0.5, so the glow is at its strongest where the dot ends and gone 4 pixels further
        // out.
        glow.setColorAt(size / 2 / (size / 2 + 4), inner);
        glow.setColorAt(1.0, Qt::transparent);
        painter.setBrush(glow);
        painter.drawEllipse(centre, size / 2 + 4, size / 2 + 4);
    }
    painter.setBrush(color);
    painter.drawEllipse(centre, size / 2, size / 2);
    painter.restore();
}

// Maps progress to the left edge of the highlight, in bar widths, from -1 to 1.2. The highlight is
// 0.45 wide, so at both ends it lies wholly outside the bar and a repeat starts without a visible
// jump. Halfway, the phase is 0.1 and the highlight covers 0.1 to 0.55 of the bar.
qreal shimmerPhase(qreal progress)
{
    const qreal eased = QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(std::clamp(progress, 0.0, 1.0));
    return -1.0 + 2.2 * eased;
}

void paintWorkingShimmer(QPainter &painter, const QRectF &bar, const QColor &color, qreal phase)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    capsule.addRoundedRect(bar, bar.height() / 2, bar.height() / 2);
    // The highlight runs past both ends of the bar, so it is cut to the capsule. This replaces a
    // clip the painter had, which `restore` brings back.
    painter.setClipPath(capsule);
    QColor track = color;
    track.setAlphaF(0.15);
    painter.fillPath(capsule, track);
    const qreal w = bar.width();
    const QRectF highlight(bar.left() + w * phase, bar.top(), 0.45 * w, bar.height());
    QLinearGradient gradient(highlight.topLeft(), highlight.topRight());
    gradient.setColorAt(0.0, Qt::transparent);
    gradient.setColorAt(1.0 / 3, color);
    gradient.setColorAt(2.0 / 3, Theme::brandPink());
    gradient.setColorAt(1.0, Qt::transparent);
    QPainterPath moving;
    moving.addRoundedRect(highlight, bar.height() / 2, bar.height() / 2);
    painter.fillPath(moving, gradient);
    painter.restore();
}

QColor auroraBaseColor(bool dark)
{
    return dark ? Theme::paletteColor(0.05, 0.05, 0.09) : Theme::paletteColor(0.97, 0.97, 0.99);
}

qreal auroraOpacity(double intensity, bool dark)
{
    return intensity * (dark ? 0.55 : 0.35);
}

// Seconds since the start of 2001 in UTC, negative for earlier times. Kept in double precision, as
// the mesh needs the fractions of a second.
double referenceSeconds(const QDateTime &at)
{
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return double(reference.msecsTo(at)) / 1000.0;
}

// Nine points in rows of three, from the top left, in the order `auroraMeshColors` must share. The
// corners stay put, the middle points of the edges slide along their own edge, and only the centre
// moves both ways, by at most 0.12 on an axis. The two swings take about 44 and 57 seconds.
std::array<QPointF, 9> auroraMeshPoints(double t)
{
    // The angles are reduced to one turn before they go to single precision: today's date in single
    // precision is exact only to 64 s, which turned the slow drift into a jump once a minute.
    const float a = 0.12f * std::sin(float(std::remainder(t / 7.0, 2 * std::numbers::pi)));
    const float b = 0.12f * std::cos(float(std::remainder(t / 9.0, 2 * std::numbers::pi)));
    return {QPointF(0, 0),        QPointF(0.5 + a, 0),       QPointF(1, 0),
            QPointF(0, 0.5 + b),  QPointF(0.5 - b, 0.5 + a), QPointF(1, 0.5 - a),
            QPointF(0, 1),        QPointF(0.5 + b, 1),       QPointF(1, 1)};
}

std::array<QColor, 9> auroraMeshColors()
{
    auto faded = [](QColor c, qreal alpha) { c.setAlphaF(alpha); return c; };
    const QColor clear = Qt::transparent;
    return {Theme::brandIndigo(), clear, Theme::brandViolet(),
            clear, faded(Theme::brandPink(), 0.6), clear,
            faded(Theme::brandSky(), 0.7), clear, faded(Theme::brandIndigo(), 0.8)};
}

// Entry 0 is the bare base colour; the others are the mesh's coloured points at full strength,
// each laid over that base. Entries left over stay the base colour, so all six can be used.
std::array<QColor, 6> auroraGrounds(bool dark, double intensity)
{
    const QColor base = auroraBaseColor(dark);
    std::array<QColor, 6> grounds{base, base, base, base, base, base};
    size_t next = 1;
    for (const QColor &point : auroraMeshColors()) {
        if (point.alpha() == 0 || next >= grounds.size())
            continue;
        QColor wash = point;
        // The point's own opacity times the mesh's: the pink centre at intensity 1 in a dark
        // scheme gets 0.6 * 0.55 = 0.33.
        wash.setAlphaF(float(point.alphaF() * auroraOpacity(intensity, dark)));
        grounds[next++] = Theme::over(wash, base);
    }
    return grounds;
}

namespace {

// Two passes of a box blur per axis approximate a Gaussian at a small cost. Each line keeps a
// running sum over its window, so a pixel costs the same whatever the radius.
void boxBlur(QImage &image, int radius)
{
    if (radius < 1)
        return;
    const int w = image.width(), h = image.height();
    // Rows are stepped through by the stride in pixels, as an image's lines may be padded beyond
    // its width.
    const qsizetype row = image.bytesPerLine() / qsizetype(sizeof(QRgb));
    QRgb *pixels = reinterpret_cast<QRgb *>(image.bits());
    std::vector<std::array<int, 4>> line(size_t(std::max(w, h)));
    auto pass = [&](bool horizontal) {
        const int length = horizontal ? w : h, lines = horizontal ? h : w;
        const qsizetype step = horizontal ? 1 : row;
        for (int l = 0; l < lines; ++l) {
            QRgb *first = pixels + (horizontal ? l * row : l);
            for (int i = 0; i < length; ++i) {
                const QRgb pixel = first[i * step];
                // The line is copied first because results are written back over the same pixels;
                // the window must go on summing the unblurred values.
                line[size_t(i)] = {qRed(pixel), qGreen(pixel), qBlue(pixel), qAlpha(pixel)};
            }
            // The window of pixel i is [i - radius, i + radius], cut to the line.
            std::array<int, 4> sum{};
            int count = 0;
            const auto add = [&](int i, int sign) {
                for (int c = 0; c < 4; ++c)
                    sum[size_t(c)] += sign * line[size_t(i)][size_t(c)];
                count += sign;
            };
            // Fills the window of pixel 0, which has nothing to its left.
            for (int k = 0; k <= std::min(length - 1, radius); ++k)
                add(k, 1);
            for (int i = 0; i < length; ++i) {
                // Dividing by the pixels really in the window keeps the edges from darkening: with
                // a radius of 2, pixel 0 averages three pixels and pixel 2 averages five. The
                // window holds at least the pixel itself, so `count` is not zero here.
                first[i * step] = qRgba(sum[0] / count, sum[1] / count, sum[2] / count, sum[3] / count);
                // Moves the window on to pixel i + 1: with a radius of 2, after pixel 5 it drops
                // pixel 3 and takes in pixel 8.
                if (i - radius >= 0)
                    add(i - radius, -1);
                if (i + radius + 1 < length)
                    add(i + radius + 1, 1);
            }
        }
    };
    for (int round = 0; round < 2; ++round) {
        pass(true);
        pass(false);
    }
}

} // namespace

// Colours each pixel with a weighted mean of all nine points, then blurs the result. The cost
// grows with the number of pixels, hence the small size callers should ask for.
QImage renderAuroraMesh(QSize size, double t)
{
    // At least 2 by 2, so that an empty size still gives an image to fill.
    QImage image(size.expandedTo({2, 2}), QImage::Format_ARGB32_Premultiplied);
    const auto points = auroraMeshPoints(t);
    const auto colours = auroraMeshColors();
    // Inverse-distance weights of the nine moved points: smooth, exact at each point, and cheap
    // at the small size the mesh is drawn in.
    std::array<float, 9 * 4> premultiplied{};
    // Colours are mixed already multiplied by their opacity. Otherwise the clear points, which are
    // transparent black, would darken the colours beside them.
    for (int i = 0; i < 9; ++i) {
        const float alpha = float(colours[i].alphaF());
        premultiplied[i * 4 + 0] = float(colours[i].redF()) * alpha;
        premultiplied[i * 4 + 1] = float(colours[i].greenF()) * alpha;
        premultiplied[i * 4 + 2] = float(colours[i].blueF()) * alpha;
        premultiplied[i * 4 + 3] = alpha;
    }
    const int w = image.width(), h = image.height();
    for (int y = 0; y < h; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        const float v = (y + 0.5f) / h;
        for (int x = 0; x < w; ++x) {
            const float u = (x + 0.5f) / w;
            float sum[4] = {0, 0, 0, 0}, total = 0;
            for (int i = 0; i < 9; ++i) {
                const float dx = u - float(points[i].x()), dy = v - float(points[i].y());
                const float d2 = dx * dx + dy * dy;
                // Falls with the fourth power of the distance: about 16 at 0.5, about 9900 at 0.1.
                // The small addend keeps the weight finite, at a million, for a pixel right on a
                // point.
                const float weight = 1.0f / (d2 * d2 + 1e-6f);
                total += weight;
                for (int c = 0; c < 4; ++c)
                    sum[c] += weight * premultiplied[i * 4 + c];
            }
            auto channel = [&](int c) { return std::clamp(int(sum[c] / total * 255.0f + 0.5f), 0, 255); };
            row[x] = qRgba(channel(0), channel(1), channel(2), channel(3));
        }
    }
    // The blur radius of the full-size mesh, scaled to the small image (60 on about 1400 wide).
    boxBlur(image, std::max(1, int(std::lround(w * 60.0 / 1400.0))));
    return image;
}

// Gives the mapping to device pixels only where a picture can be copied pixel for pixel: a
// translation, at a whole-number pixel ratio, with no further scaling, rotation or shear. The
// translation itself may be fractional, which `paintCached` deals with.
std::optional<QTransform> wholePixelMapping(const QPainter &painter)
{
    const QPaintDevice *device = painter.device();
    const qreal ratio = device ? device->devicePixelRatio() : 1.0;
    QTransform toDevice = painter.combinedTransform();
    // A transform that is no more than a translation does not hold the device's ratio yet, so it
    // is added; one that scales already is left to the test below.
    if (ratio != 1.0 && toDevice.type() <= QTransform::TxTranslate)
        toDevice *= QTransform::fromScale(ratio, ratio);
    // A ratio of 2 with a scale of 2 passes. A ratio of 1.5 fails, as does a painter scaled by 2
    // on a device of ratio 1.
    if (toDevice.type() > QTransform::TxScale || toDevice.m11() != ratio || toDevice.m22() != ratio
        || ratio != std::floor(ratio))
        return std::nullopt;
    return toDevice;
}

// Copies a kept picture of `draw`, making it on first use. `look` must hold whatever changes the
// drawing besides its size, ratio and place within a pixel, or a picture of another look would be
// shown. `draw` must stay within `bounds` and set its own pen, brush and hints, since it may get a
// fresh painter.
void paintCached(QPainter &painter, const QRectF &bounds, const QByteArray &look,
                 const std::function<void(QPainter &)> &draw)
{
    constexpr qint64 largestPicture = 2048 * 2048;
    const std::optional<QTransform> mapping = wholePixelMapping(painter);
    // These cases draw directly. Under a reduced opacity, for one, overlapping strokes fade one by
    // one, while a picture would fade as a whole.
    if (!mapping || painter.opacity() < 1.0 || painter.compositionMode() != QPainter::CompositionMode_SourceOver
        || bounds.isEmpty()) {
        draw(painter);
        return;
    }
    const QTransform &toDevice = *mapping;
    const qreal ratio = toDevice.m11();
    // The picture starts at the whole pixel before the bounds and keeps their position within it
    // (to a 64th), so the copy is the very drawing.
    const QPointF origin = toDevice.map(bounds.topLeft());
    const QPointF whole(std::floor(origin.x()), std::floor(origin.y()));
    // An origin at 10.25 gives the whole pixel 10 and the fraction 16. Rounding can give 64, a
    // full pixel, which the size below allows for.
    const QPoint fraction(int(std::lround((origin.x() - whole.x()) * 64)), int(std::lround((origin.y() - whole.y()) * 64)));
    const QSize size(int(std::ceil(fraction.x() / 64.0 + bounds.width() * ratio)),
                     int(std::ceil(fraction.y() / 64.0 + bounds.height() * ratio)));
    // Multiplied in 64 bits, as the product of two large sides would overflow an int.
    if (qint64(size.width()) * size.height() > largestPicture) {
        draw(painter);
        return;
    }
    // Per thread, up to 12 MB: the cards of a page come in a few sizes.
    thread_local QCache<QByteArray, QImage> pictures(12 * 1024);
    QByteArray key = look;
    key.append(reinterpret_cast<const char *>(&size), sizeof size);
    key.append(reinterpret_cast<const char *>(&fraction), sizeof fraction);
    key.append(reinterpret_cast<const char *>(&ratio), sizeof ratio);
    // The exact extent is needed beside the rounded size: widths of 100.2 and 100.7 both need 101
    // pixels but have their right edges in different places.
    const std::array<qreal, 2> extent{bounds.width(), bounds.height()};
    key.append(reinterpret_cast<const char *>(extent.data()), sizeof extent);
    QImage *picture = pictures.object(key);
    if (!picture) {
        picture = new QImage(size, QImage::Format_ARGB32_Premultiplied);
        picture->fill(Qt::transparent);
        picture->setDevicePixelRatio(ratio);
        {
            // The block ends this painter before the picture goes to the cache, which takes
            // ownership and may delete it at once.
            QPainter into(picture);
            // Puts the corner of the bounds at the kept fraction of a pixel: 16 at a ratio of 2 is
            // 0.125 units, a quarter of a device pixel.
            into.translate(QPointF(fraction) / 64.0 / ratio - bounds.topLeft());
            draw(into);
        }
        // The cost is in kilobytes, the unit of the cache's limit, and at least 1 so that tiny
        // pictures count as well.
        const qint64 kilobytes = std::max<qint64>(1, picture->sizeInBytes() / 1024);
        if (!pictures.insert(key, picture, kilobytes)) {
            // Larger than the whole cache: QCache has deleted it already.
            draw(painter);
            return;
        }
    }
    // Where the whole pixel lies in the painter's coordinates.
    painter.drawImage(toDevice.inverted().map(whole), *picture);
}

namespace {
// The drawing behind `paintGlassCard`, run only when no picture is kept or none can be used. It
// depends on the rectangle, radius, tint and `dark` alone; whatever else it comes to depend on
// must go into the key there too.
void drawGlassCard(QPainter &painter, const QRectF &rect, qreal radius, const std::optional<QColor> &tint, bool dark)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, glassFill(dark));
    if (tint)
        painter.fillPath(path, Theme::withOpacity(*tint, glassTintOpacity));
    painter.setPen(QPen(dark ? QColor(255, 255, 255, 40) : QColor(255, 255, 255, 200), 1));
    painter.drawPath(path.translated(0, 0));
    painter.restore();
}
} // namespace

QColor glassFill(bool dark)
{
    return dark ? Theme::withOpacity(auroraBaseColor(true), 0.35) : QColor(255, 255, 255, 150);
}

void paintGlassCard(QPainter &painter, const QRectF &rect, qreal radius, const std::optional<QColor> &tint, bool dark)
{
    // The outline's pen reaches half a pixel beyond the rectangle.
    const QRectF bounds = rect.adjusted(-0.5, -0.5, 0.5, 0.5);
    QByteArray look("glass");
    const QRgb wash = tint ? tint->rgba() : 0;
    // Bit 1 marks a tint and bit 2 a dark scheme, so a tinted dark card has 3. Without the first
    // bit, no tint and a fully transparent black one would share a key.
    const char flags = char((tint ? 1 : 0) | (dark ? 2 : 0));
    look.append(reinterpret_cast<const char *>(&radius), sizeof radius);
    look.append(reinterpret_cast<const char *>(&wash), sizeof wash);
    look.append(flags);
    paintCached(painter, bounds, look, [&](QPainter &into) { drawGlassCard(into, rect, radius, tint, dark); });
}

// Judges by the widget's own palette, so a widget given another palette than the application's is
// answered for itself.
bool darkWindow(const QWidget *widget)
{
    return widget->palette().color(QPalette::Window).lightnessF() < 0.5;
}

QFont pillFont()
{
    return uiFont(11, QFont::DemiBold);
}

// The 16 is 8 pixels of padding on either side, the 13 a symbol of 9 and a gap of 4; `paintPill`
// places its parts by the same numbers, so they must change together. Text 40 wide with a symbol
// makes a pill 69 wide.
QSizeF pillSize(const PillSpec &pill)
{
    const QFontMetricsF metrics(pillFont());
    qreal width = 16 + metrics.horizontalAdvance(pill.text);
    if (!pill.symbol.isEmpty())
        width += 9 + 4;
    return {width, metrics.height() + 6};
}

void paintPill(QPainter &painter, const QPointF &topLeft, const PillSpec &pill)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QSizeF size = pillSize(pill);
    const QRectF rect(topLeft, size);
    QPainterPath capsule;
    capsule.addRoundedRect(rect, size.height() / 2, size.height() / 2);
    if (pill.filled) {
        painter.fillPath(capsule, Theme::standardGradient(Theme::fillUnderWhite(pill.color), rect));
    } else {
        QColor wash = pill.color;
        wash.setAlphaF(0.14);
        painter.fillPath(capsule, wash);
    }
    // The wash named here must keep the opacity of the one filled above, as the text colour is
    // chosen to read on it.
    const QColor foreground = pill.filled ? QColor(Qt::white) : Theme::readableOnWash(pill.color, Theme::withOpacity(pill.color, 0.14));
    qreal x = rect.left() + 8;
    if (!pill.symbol.isEmpty()) {
        Symbols::paint(painter, QRectF(x, rect.center().y() - 4.5, 9, 9), pill.symbol, foreground);
        x += 9 + 4;
    }
    painter.setFont(pillFont());
    painter.setPen(foreground);
    // The text's box runs to the pill's edge, leaving the right padding as slack beyond the
    // measured width.
    painter.drawText(QRectF(x, rect.top(), rect.right() - x, rect.height()), Qt::AlignVCenter | Qt::TextSingleLine,
                     pill.text);
    painter.restore();
}

QFont chipFont()
{
    return uiFont(11, QFont::Bold, true);
}

// The text is centred in this, so the additions come to 6 pixels at either side and 2 above and
// below.
QSizeF identifierChipSize(const QString &identifier)
{
    const QFontMetricsF metrics(chipFont());
    return {metrics.horizontalAdvance(identifier) + 12, metrics.height() + 4};
}

void paintIdentifierChip(QPainter &painter, const QPointF &topLeft, const QString &identifier, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF rect(topLeft, identifierChipSize(identifier));
    QColor wash = color;
    wash.setAlphaF(0.12);
    painter.setPen(Qt::NoPen);
    painter.setBrush(wash);
    painter.drawRoundedRect(rect, 5, 5);
    painter.setFont(chipFont());
    painter.setPen(Theme::readableOnWash(color, wash));
    painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, identifier);
    painter.restore();
}

void paintPriorityGlyph(QPainter &painter, const QPointF &topLeft, const PriorityBars &bars)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        QColor colour = bars.color;
        if (!bars.lit[i])
            colour.setAlphaF(0.2);
        painter.setBrush(colour);
        const qreal height = priorityBarHeight(i);
        painter.drawRoundedRect(QRectF(topLeft.x() + i * 4.5, topLeft.y() + 12 - height, 3, height), 1, 1);
    }
    painter.restore();
}

} // namespace corvane

#include "support/ContrastAudit.h"

#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Theme.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QTextEdit>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QWidget>

#include <algorithm>
#include <array>
#include <climits>
#include <optional>
#include <utility>
#include <cmath>

namespace corvane::test {

namespace {

// One text to read: where it shows, what it says, how large, and the colour its widget means.
struct Sample
{
    QWidget *widget;
    QString text;
    QRect rect; // window coordinates: what of the text shows, as a box
    QFont font;
    QColor declared;
    QRegion shown; // window coordinates: the pixels of the box (and a little around it) a user sees
};

bool isLarge(const QFont &font)
{
    const double pixels = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 96.0 / 72.0;
    return pixels >= 24 || (pixels >= 18.66 && font.weight() >= QFont::Bold);
}

// How many rows of pixels `region` covers.
int rowsOf(const QRegion &region)
{
    QRegion rows;
    for (const QRect &rect : region)
        rows += QRect(0, rect.top(), 1, rect.height());
    int count = 0;
    for (const QRect &rect : rows)
        count += rect.height();
    return count;
}

// What a user sees of each place of a window: a widget shows only within its own and its
// ancestors' edges, and whatever a widget painted after it (a sibling stacked above, an overlay, a
// status bar laid over a list, one of its own children) paints there hides it. What each widget
// paints is found by painting it alone, so a widget that fills its back in its own paint event (not
// only one Qt knows as opaque) counts too.
class Scene
{
public:
    explicit Scene(QWidget *window) : m_window(window)
    {
        visit(window);
    }

    QWidget *window() const { return m_window; }

    // What of `box` (window coordinates) shows of what `widget` paints there, cut to `clip` as
    // well when it is valid (where the widget's painter was clipped).
    QRegion shownOf(QWidget *widget, const QRect &box, const QRect &clip = {})
    {
        QRegion shown = visibleIn(widget) & box;
        if (clip.isValid())
            shown &= clip;
        if (shown.isEmpty())
            return shown;
        const QRect bounds = shown.boundingRect();
        for (qsizetype i = m_index.value(widget, m_order.size()) + 1; i < m_order.size() && !shown.isEmpty(); ++i) {
            QWidget *over = m_order.at(i);
            if (!over->isVisibleTo(m_window) || !QRect(over->mapTo(m_window, QPoint()), over->size()).intersects(bounds))
                continue;
            const QRegion reach = visibleIn(over) & bounds;
            if (!reach.isEmpty())
                shown -= covered(over, reach);
        }
        return shown;
    }

private:
    void visit(QWidget *widget)
    {
        m_index.insert(widget, m_order.size());
        m_order.append(widget);
        for (QObject *child : widget->children())
            if (auto *inner = qobject_cast<QWidget *>(child); inner && !inner->isWindow())
                visit(inner);
    }

    QRegion visibleIn(QWidget *widget)
    {
        auto found = m_visible.constFind(widget);
        if (found == m_visible.constEnd())
            found = m_visible.insert(widget, widget->visibleRegion().translated(widget->mapTo(m_window, QPoint())) & m_window->rect());
        return *found;
    }

    // The pixels of `reach` (window coordinates) that `widget` paints all but opaquely.
    QRegion covered(QWidget *widget, const QRegion &reach)
    {
        auto found = m_painted.constFind(widget);
        if (found == m_painted.constEnd()) {
            QImage painted(widget->size(), QImage::Format_ARGB32_Premultiplied);
            painted.fill(Qt::transparent);
            widget->render(&painted, QPoint(), QRegion(), {});
            found = m_painted.insert(widget, painted);
        }
        const QImage &painted = *found;
        const QPoint origin = widget->mapTo(m_window, QPoint());
        QRegion covered;
        for (const QRect &rect : reach) {
            for (int y = rect.top(); y <= rect.bottom(); ++y) {
                const auto *line = reinterpret_cast<const QRgb *>(painted.constScanLine(y - origin.y()));
                int from = -1;
                for (int x = rect.left(); x <= rect.right() + 1; ++x) {
                    const bool opaque = x <= rect.right() && qAlpha(line[x - origin.x()]) >= 192;
                    if (opaque && from < 0)
                        from = x;
                    else if (!opaque && from >= 0) {
                        covered += QRect(from, y, x - from, 1);
                        from = -1;
                    }
                }
            }
        }
        return covered;
    }

    QWidget *m_window;
    QList<QWidget *> m_order; // as painted: a widget before its children, siblings as stacked
    QHash<QWidget *, qsizetype> m_index;
    QHash<QWidget *, QRegion> m_visible;
    QHash<QWidget *, QImage> m_painted;
};

// A paint device that draws nothing and notes each run of text painted on it: what it says,
// its font, its pen and the box its glyphs take in the device's coordinates. A label's rich
// text, a delegate's coloured key=value runs and a button's caption each arrive as their own
// runs, so each is measured where it is drawn and not over the whole widget (where a border,
// an icon or a neighbouring run would lend it contrast).
class TextRecorder : public QPaintDevice
{
public:
    struct Run
    {
        QString text;
        QFont font;
        QColor pen;
        QRect box;  // the glyphs, whole
        QRect clip; // where the painter was clipped, or invalid
    };

    TextRecorder(QSize size, const QWidget *like) : m_size(size), m_dpiX(like->logicalDpiX()), m_dpiY(like->logicalDpiY()) {}
    QPaintEngine *paintEngine() const override { return &m_engine; }
    QList<Run> takeRuns() { return std::exchange(m_engine.runs, {}); }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return m_size.width();
        case PdmHeight: return m_size.height();
        case PdmWidthMM: return m_size.width() * 254 / (10 * m_dpiX);
        case PdmHeightMM: return m_size.height() * 254 / (10 * m_dpiY);
        case PdmNumColors: return INT_MAX;
        case PdmDepth: return 32;
        case PdmDpiX: case PdmPhysicalDpiX: return m_dpiX;
        case PdmDpiY: case PdmPhysicalDpiY: return m_dpiY;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    class Engine : public QPaintEngine
    {
    public:
        Engine() : QPaintEngine(AllFeatures) {}
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &state) override
        {
            if (state.state() & DirtyTransform)
                m_transform = state.transform();
        }
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
        void drawPath(const QPainterPath &) override {}
        void drawTextItem(const QPointF &origin, const QTextItem &item) override
        {
            const QString text = item.text();
            if (text.trimmed().isEmpty())
                return;
            const QRectF glyphs(origin.x(), origin.y() - item.ascent(), item.width(), item.ascent() + item.descent());
            const QRect box = m_transform.mapRect(glyphs).toAlignedRect();
            // What the painter clips away is not shown; the box stays whole, so that how much of
            // the line shows can be told.
            QRect clip;
            if (QPainter *p = painter(); p && p->hasClipping())
                clip = p->deviceTransform().mapRect(p->clipBoundingRect()).toAlignedRect();
            if (box.isEmpty())
                return;
            const QPen pen = painter() ? painter()->pen() : QPen();
            runs.append({text, item.font(), pen.brush().style() == Qt::SolidPattern ? pen.color() : QColor(), box, clip});
        }
        Type type() const override { return User; }

        QList<Run> runs;

    private:
        QTransform m_transform;
    };

    QSize m_size;
    int m_dpiX, m_dpiY;
    mutable Engine m_engine;
};

// A run of text whose whole box is `box`, as far as it shows; none when less than half of its
// height shows (`line` is the height of one line, for a box of several). The half is counted on
// the whole box, not on what the clip or an edge left of it: a line cut to a sliver at the foot of a
// scroll area, or all but hidden under a bar laid over it, is out of sight, not dim.
std::optional<Sample> shownSample(Scene &scene, QWidget *widget, const QString &text, const QRect &box, int line,
                                  const QFont &font, const QColor &declared, const QRect &clip = {})
{
    const QRegion shown = scene.shownOf(widget, box, clip);
    if (shown.isEmpty() || rowsOf(shown) * 2 < std::min(line, box.height()))
        return std::nullopt;
    return Sample{widget, text, shown.boundingRect(), font, declared, shown};
}

// The runs of text `widget` paints itself (its children paint their own), in window coordinates,
// each cut to what of it shows.
QList<Sample> paintedRuns(QWidget *widget, Scene &scene)
{
    QWidget *window = scene.window();
    TextRecorder recorder(window->size(), widget);
    const QPoint offset = widget->mapTo(window, QPoint(0, 0));
    widget->render(&recorder, offset, QRegion(), {});
    QList<Sample> samples;
    for (TextRecorder::Run &run : recorder.takeRuns())
        if (auto sample = shownSample(scene, widget, run.text.trimmed(), run.box, run.box.height(), run.font, run.pen, run.clip))
            samples.append(*sample);
    return samples;
}

// A widget that shows its text some other way than in runs (a picture it caches, a gradient it
// fills through the glyphs): its text over the part of it that holds the text.
std::optional<Sample> wholeText(QWidget *widget, Scene &scene)
{
    const QColor text = widget->palette().color(widget->foregroundRole());
    const QPoint offset = widget->mapTo(scene.window(), QPoint(0, 0));
    const auto sample = [&](const QString &shown, const QRect &local, const QFont &font) {
        return shownSample(scene, widget, shown, local.translated(offset), QFontMetrics(font).height(), font, text);
    };
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        QString shown = label->text();
        if (auto *elided = qobject_cast<ElidedLabel *>(label))
            shown = elided->shownText();
        if (!shown.trimmed().isEmpty() && label->pixmap().isNull())
            return sample(shown.trimmed(), label->contentsRect(), label->font());
    } else if (auto *title = qobject_cast<GradientTitle *>(widget)) {
        return sample(title->text(), title->rect(), uiFont(title->height() * 3 / 4));
    } else if (auto *fading = qobject_cast<CrossFadeText *>(widget)) {
        if (!fading->text().trimmed().isEmpty())
            return sample(fading->text().trimmed(), fading->rect(), fading->font());
    }
    return std::nullopt;
}

QList<Sample> samplesOf(QWidget *window)
{
    Scene scene(window);
    QList<Sample> samples;
    QList<QWidget *> widgets = window->findChildren<QWidget *>();
    widgets.prepend(window);
    for (QWidget *widget : widgets) {
        // A view's viewport and header are read as widgets of their own; the view itself paints
        // only its frame.
        if (!widget->isVisibleTo(window) && widget != window)
            continue;
        if (!widget->isEnabled() || widget->window() != window)
            continue;
        // An item view's cells are painted by its viewport, which is disabled with the view.
        if (auto *view = qobject_cast<QAbstractItemView *>(widget->parentWidget());
            view && widget == view->viewport() && !view->isEnabled())
            continue;
        QList<Sample> runs = paintedRuns(widget, scene);
        if (runs.isEmpty()) {
            if (std::optional<Sample> whole = wholeText(widget, scene))
                runs.append(*whole);
        }
        samples.append(runs);
    }
    samples.removeIf([](const Sample &sample) { return sample.shown.isEmpty() || sample.text.isEmpty(); });
    return samples;
}

double luminance(QRgb pixel)
{
    static const std::array<double, 256> linear = [] {
        std::array<double, 256> table{};
        for (int i = 0; i < 256; ++i) {
            const double value = i / 255.0;
            table[i] = value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        }
        return table;
    }();
    return 0.2126 * linear[qRed(pixel)] + 0.7152 * linear[qGreen(pixel)] + 0.0722 * linear[qBlue(pixel)];
}

// The commonest colour of `region`, by buckets of nearby colours and averaged within the largest.
QColor background(const QImage &image, const QRegion &region)
{
    QHash<quint32, int> counts;
    for (const QRect &rect : region)
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = rect.left(); x <= rect.right(); ++x)
                ++counts[line[x] & 0xf8f8f8];
        }
    quint32 best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    qint64 red = 0, green = 0, blue = 0, n = 0;
    for (const QRect &rect : region)
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = rect.left(); x <= rect.right(); ++x)
                if ((line[x] & 0xf8f8f8) == best) {
                    red += qRed(line[x]);
                    green += qGreen(line[x]);
                    blue += qBlue(line[x]);
                    ++n;
                }
        }
    return n == 0 ? QColor() : QColor(int(red / n), int(green / n), int(blue / n));
}

} // namespace

namespace {

// A text as measured, with the widget that painted it.
struct Reading
{
    QWidget *widget;
    ContrastFinding measured;
};

// Every text of `window` on `picture`, each with its ink, what is behind it and their ratio;
// what lies in `hidden` (window coordinates) is left out of each.
QList<Reading> readTexts(QWidget *window, const QImage &picture, const QRegion &hidden = {})
{
    // Opaque, over the window's own colour where the window lets the desktop through.
    QImage image(picture.size(), QImage::Format_RGB32);
    image.fill(window->palette().color(QPalette::Window));
    {
        QPainter painter(&image);
        painter.drawImage(0, 0, picture);
    }
    const QRect bounds = image.rect();
    QList<Reading> readings;
    for (const Sample &sample : samplesOf(window)) {
        const QRegion shown = (sample.shown & bounds) - hidden;
        if (shown.isEmpty())
            continue;
        // Behind the glyphs: what shows of their box and a little around it, where what is behind
        // shows most.
        const QRect box = shown.boundingRect();
        const QColor behind = background(image, ((shown | (QRegion(box.adjusted(-2, -2, 2, 2)) - box)) & bounds) - hidden);
        const double behindLight = luminance(behind.rgb());
        const auto ratioTo = [behindLight](double light) {
            return (std::max(light, behindLight) + 0.05) / (std::min(light, behindLight) + 0.05);
        };
        double ratio = 1;
        QRgb ink = behind.rgb();
        for (const QRect &rect : shown)
            for (int y = rect.top(); y <= rect.bottom(); ++y) {
                const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
                for (int x = rect.left(); x <= rect.right(); ++x) {
                    const double r = ratioTo(luminance(line[x]));
                    if (r > ratio) {
                        ratio = r;
                        ink = line[x];
                    }
                }
            }
        // Nothing drawn differs from the background: the text is the colour of what is behind
        // it, or near enough that only its palette says what it is. A run of punctuation alone (the
        // full stop after a link) has no stem that reaches its ink at a small size, so how faint
        // it looks would hang on the font: its pen says what it is.
        const bool stems = std::any_of(sample.text.cbegin(), sample.text.cend(), [](QChar c) { return c.isLetterOrNumber(); });
        if ((ratio < 1.05 || !stems) && sample.declared.isValid()) {
            ink = sample.declared.rgb();
            ratio = Theme::contrastRatio(sample.declared, behind);
        }
        const double required = isLarge(sample.font) ? 3.0 : 4.5;
        readings.append({sample.widget,
                         {QString::fromLatin1(sample.widget->metaObject()->className()), sample.widget->objectName(),
                          sample.text, sample.rect, QColor(ink), behind, ratio, required}});
    }
    return readings;
}

// The text a field shows, as measured: a line edit's own, a text edit's on its viewport.
std::optional<ContrastFinding> shownIn(const QList<Reading> &readings, QWidget *field)
{
    QWidget *painter = field;
    if (auto *area = qobject_cast<QAbstractScrollArea *>(field))
        painter = area->viewport();
    for (const Reading &reading : readings)
        if (reading.widget == painter)
            return reading.measured;
    return std::nullopt;
}

bool isEmptyField(QWidget *field, QString *placeholder)
{
    if (auto *line = qobject_cast<QLineEdit *>(field); line && line->text().isEmpty())
        *placeholder = line->placeholderText();
    else if (auto *plain = qobject_cast<QPlainTextEdit *>(field); plain && plain->document()->isEmpty())
        *placeholder = plain->placeholderText();
    else if (auto *rich = qobject_cast<QTextEdit *>(field); rich && rich->document()->isEmpty())
        *placeholder = rich->placeholderText();
    return !placeholder->trimmed().isEmpty();
}

// Types `text` into `field` as nothing else hears of it (no signal of the field or its document
// goes out), or empties it again.
void setSilently(QWidget *field, const QString &text)
{
    const QSignalBlocker blockField(field);
    if (auto *line = qobject_cast<QLineEdit *>(field)) {
        line->setText(text);
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(field)) {
        const QSignalBlocker blockDocument(plain->document());
        plain->setPlainText(text);
    } else if (auto *rich = qobject_cast<QTextEdit *>(field)) {
        const QSignalBlocker blockDocument(rich->document());
        rich->setPlainText(text);
    }
}

} // namespace

QList<ContrastFinding> auditContrast(QWidget *window)
{
    return auditContrast(window, window->grab().toImage());
}

QList<ContrastFinding> auditContrast(QWidget *window, const QImage &picture)
{
    QList<ContrastFinding> findings;
    for (const Reading &reading : readTexts(window, picture))
        if (reading.measured.ratio + 1e-6 < reading.measured.required)
            findings.append(reading.measured);
    return findings;
}

double formPlaceholderApart(const QPalette &palette, QPalette::ColorGroup group)
{
    const QColor base = palette.color(group, QPalette::Base);
    return Theme::contrastRatio(Theme::over(palette.color(group, QPalette::PlaceholderText), base),
                                Theme::over(palette.color(group, QPalette::Text), base));
}

QList<ContrastFinding> auditPlaceholders(QWidget *window)
{
    // A measured placeholder is a little nearer its text than their colours are: its glyphs'
    // edges blend into the field.
    const double required = std::max(
        placeholderApart, 0.9 * formPlaceholderApart(window->palette(), window->isActiveWindow() ? QPalette::Active : QPalette::Inactive));
    QList<std::pair<QWidget *, QString>> fields;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        QString placeholder;
        if (widget->isVisibleTo(window) && widget->isEnabled() && widget->window() == window && isEmptyField(widget, &placeholder))
            fields.append({widget, placeholder});
    }
    if (fields.isEmpty())
        return {};
    // The caret of a field with the focus is drawn in the text's ink over the placeholder's start:
    // it is not the placeholder.
    QRegion carets;
    for (const auto &[field, placeholder] : fields)
        if (field->hasFocus()) {
            const QRect caret = field->inputMethodQuery(Qt::ImCursorRectangle).toRect();
            carets += QRect(field->mapTo(window, caret.topLeft()), caret.size()).adjusted(-2, -1, 2, 1);
        }
    const QList<Reading> empty = readTexts(window, window->grab().toImage(), carets);
    // The placeholder's own words typed in: the same glyphs in the typed text's ink.
    for (const auto &[field, placeholder] : fields)
        setSilently(field, placeholder);
    const QList<Reading> typed = readTexts(window, window->grab().toImage(), carets);
    for (const auto &[field, placeholder] : fields)
        setSilently(field, QString());
    QList<ContrastFinding> findings;
    for (const auto &[field, placeholder] : fields) {
        const std::optional<ContrastFinding> shown = shownIn(empty, field);
        const std::optional<ContrastFinding> text = shownIn(typed, field);
        if (!shown || !text)
            continue; // out of sight
        ContrastFinding finding = *shown;
        finding.widgetClass = QString::fromLatin1(field->metaObject()->className());
        finding.objectName = field->objectName();
        finding.background = text->ink; // what it is told from: the typed text
        finding.ratio = Theme::contrastRatio(shown->ink, text->ink);
        finding.required = required;
        if (finding.ratio + 1e-6 < finding.required)
            findings.append(finding);
    }
    return findings;
}

QString describe(const QList<ContrastFinding> &findings)
{
    QStringList lines;
    for (const ContrastFinding &finding : findings) {
        QString text = finding.text.simplified();
        if (text.size() > 48)
            text = text.left(47) + QChar(0x2026);
        lines << QStringLiteral("%1 \"%2\" \"%3\": %4:1 (needs %5:1), %6 on %7 at %8,%9")
                     .arg(finding.widgetClass, finding.objectName, text)
                     .arg(finding.ratio, 0, 'f', 2)
                     .arg(finding.required, 0, 'f', 1)
                     .arg(finding.ink.name(), finding.background.name())
                     .arg(finding.rect.x())
                     .arg(finding.rect.y());
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace corvane::test

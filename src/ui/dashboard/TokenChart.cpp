/*
 * Shows the tokens of several projects over time, with axes and a wrapping legend. setData stores
 * the figures, invalidates the canvas and sets the legend and the axis ticks; the canvas paints
 * the plots through a callback to paintPlots, which maps the points to pixels and draws the areas
 * first and the lines over them. Where the lines run left to right and the painter allows it,
 * chartAreaLayer blends the areas into one image; otherwise QPainter fills them as polygons. The
 * canvas comes from a module's factory and can be absent: the widget then shows a notice, and the
 * accessors that ask the canvas give empty answers.
 */
#include "ui/dashboard/TokenChart.h"

#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Theme.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QLocale>
#include <QPainter>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

namespace corvane {

namespace {
constexpr int legendSwatch = 8;
constexpr int legendSwatchGap = 5;
constexpr int legendEntryGap = 14;
constexpr int legendLineGap = 4;

} // namespace

ChartLegend::ChartLegend(QWidget *parent) : QWidget(parent)
{
    setUiFont(this, uiFont(11));
    // The width is whatever the layout grants, and the entries wrap to fit it; the labels set no
    // minimum width.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ChartLegend::setEntries(const QList<Entry> &entries)
{
    if (entries == m_entries)
        return;
    m_entries = entries;
    // Other labels may wrap onto another number of lines, so the layout has to ask for the height
    // again besides the repaint.
    updateGeometry();
    update();
}

// Places the entries in rows and starts a new row when one would end past the width. Two entries
// 60 wide in a width of 130: the second would start at 60 + 14 = 74 and end at 134, so it wraps.
// An entry at x = 0 never wraps, so a label wider than the widget does not leave an empty row
// above it.
QList<QRect> ChartLegend::layoutFor(int width) const
{
    const QFontMetrics metrics(font());
    const int lineHeight = std::max(metrics.height(), legendSwatch);
    QList<QRect> rects;
    int x = 0, y = 0;
    for (const Entry &entry : m_entries) {
        const int w = legendSwatch + legendSwatchGap + metrics.horizontalAdvance(entry.label);
        if (x > 0 && x + w > width) {
            x = 0;
            y += lineHeight + legendLineGap;
        }
        // Leading: from the left, or from the right in a right-to-left layout.
        rects << QStyle::visualRect(layoutDirection(), QRect(0, 0, width, 1 << 20), QRect(x, y, w, lineHeight));
        x += w + legendEntryGap;
    }
    return rects;
}

int ChartLegend::heightForWidth(int width) const
{
    const QList<QRect> rects = layoutFor(width);
    // The entries go from top to bottom, so the last one reaches lowest. QRect::bottom() is top +
    // height - 1, hence the 1: a single row 14 high has its bottom at 13.
    return rects.isEmpty() ? 0 : rects.last().bottom() + 1;
}

QSize ChartLegend::sizeHint() const
{
    // A width of 0 would put each entry on a row of its own and give far too great a height, so
    // 200 takes its place.
    return {200, heightForWidth(width() > 0 ? width() : 200)};
}

QSize ChartLegend::minimumSizeHint() const
{
    return {0, heightForWidth(width() > 0 ? width() : 200)};
}

void ChartLegend::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The same calculation as for the height, so the rows painted are the rows that room was asked
    // for.
    const QList<QRect> rects = layoutFor(width());
    for (int i = 0; i < rects.size(); ++i) {
        const QRect rect = rects[i];
        const bool rtl = isRightToLeft();
        // QRect::right() is the last column inside the rectangle, so with right at 99 the swatch
        // starts at 92 and covers the 8 columns up to 99.
        const int swatchX = rtl ? rect.right() - legendSwatch + 1 : rect.left();
        const QRect swatch(swatchX, rect.center().y() - legendSwatch / 2, legendSwatch, legendSwatch);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_entries[i].color);
        painter.drawEllipse(swatch);
        const QRect text = rtl ? rect.adjusted(0, 0, -(legendSwatch + legendSwatchGap), 0)
                               : rect.adjusted(legendSwatch + legendSwatchGap, 0, 0, 0);
        painter.setPen(Theme::secondaryForeground());
        painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeading, m_entries[i].label);
    }
}

TokenChart::TokenChart(QWidget *parent, const ChartModule &module) : QWidget(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new GlassCard(24, 18, std::nullopt, false, this);
    outer->addWidget(card);
    card->contentLayout()->setSpacing(14);
    card->contentLayout()->addWidget(
        new SectionTitle(QStringLiteral("Token throughput"), QStringLiteral("cumulative, last 24 hours"),
                         QStringLiteral("chart.xyaxis.line"), card));

    // The stack holds the empty notice and the chart page, and a third page with the reason only
    // when there is no canvas.
    m_stack = new QStackedWidget(card);
    m_empty = new EmptyState(QStringLiteral("chart.line.uptrend.xyaxis"), QStringLiteral("Waiting for data"),
                             QStringLiteral("The chart fills in as orchestrators poll and agents stream tokens."),
                             {}, {}, m_stack);
    m_empty->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_stack->addWidget(m_empty);

    QColor grid = Qt::white;
    grid.setAlphaF(0.08f);
    // Ticks at round times, chosen here: the stock date axis spaces a fixed count evenly, which
    // over a few minutes repeats the same minute several times.
    m_timeFormat = Dashboard::chartTimeFormat(QLocale().timeFormat(QLocale::ShortFormat));

    m_chartPage = new QWidget(m_stack);
    auto *chartColumn = new QVBoxLayout(m_chartPage);
    chartColumn->setContentsMargins(0, 0, 0, 0);
    chartColumn->setSpacing(8);
    // m_canvas stays null when the module has no factory or the factory returns none, and both
    // cases end in the notice below. The callback holds `this`, so the canvas must not paint after
    // the chart is gone.
    if (module.factory)
        m_canvas = module.factory({Theme::secondaryForeground(), grid},
                                  [this](QPainter &painter) { paintPlots(painter); }, m_chartPage);
    if (m_canvas) {
        QWidget *view = m_canvas->widget();
        view->setStyleSheet(QStringLiteral("background: transparent"));
        if (auto *area = qobject_cast<QAbstractScrollArea *>(view))
            styleScrollBars(area, 0, {}); // the chart never scrolls
        // The chart takes the width the project column leaves, however narrow.
        view->setMinimumWidth(160);
        // Ignored in both directions: the view takes the room that the legend leaves, with the 160
        // above as its only lower limit.
        view->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        chartColumn->addWidget(view, 1);
    } else {
        // The reason went to the log when the module was opened.
        m_unavailable = new EmptyState(QStringLiteral("exclamationmark.triangle"), QStringLiteral("Chart unavailable"),
                                       QStringLiteral("The charts module could not be loaded; the log says why."),
                                       {}, {}, m_stack);
        m_unavailable->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_stack->addWidget(m_unavailable);
    }
    m_legend = new ChartLegend(m_chartPage);
    chartColumn->addWidget(m_legend);
    m_stack->addWidget(m_chartPage);
    // One height for all pages, so the card does not change its size when the stack switches
    // between them.
    m_stack->setFixedHeight(chartHeight);
    card->contentLayout()->addWidget(m_stack);
    // The stack shows the page added first until it is told otherwise. Without a canvas setData
    // returns before it switches pages, so this notice stays.
    if (m_unavailable)
        m_stack->setCurrentWidget(m_unavailable);
}

namespace {
// The polyline without the points that bend it by less than a fraction of a pixel (straight
// stretches, such as a project's idle hours), which are drawn all the same: the stroke of every
// point costs, and hundreds of samples share a few hundred pixels.
QPolygonF withoutInvisiblePoints(const QPolygonF &line)
{
    constexpr double tolerance = 0.2;
    if (line.size() < 3)
        return line;
    // This is the Ramer-Douglas-Peucker method with a list of index pairs in place of recursion.
    // Both ends are always kept; a stretch is split at its farthest point while that point lies
    // beyond the tolerance.
    QList<bool> kept(line.size(), false);
    kept.first() = kept.last() = true;
    QList<std::pair<qsizetype, qsizetype>> stretches{{0, line.size() - 1}};
    while (!stretches.isEmpty()) {
        const auto [from, to] = stretches.takeLast();
        const QPointF a = line[from], b = line[to];
        const QPointF direction = b - a;
        const double length = std::hypot(direction.x(), direction.y());
        double farthest = -1;
        qsizetype index = -1;
        for (qsizetype i = from + 1; i < to; ++i) {
            const QPointF p = line[i] - a;
            // The cross product divided by the length is the distance from the straight line
            // through a and b: for a (0, 0), b (10, 0) and a point (5, 3) it is 30 / 10 = 3. If a
            // and b coincide the length is 0, and the distance from a is used instead.
            const double distance = length > 0 ? std::abs(direction.x() * p.y() - direction.y() * p.x()) / length
                                               : std::hypot(p.x(), p.y());
            if (distance > farthest) {
                farthest = distance;
                index = i;
            }
        }
        // `index` stays -1 for neighbouring points, which ends that stretch. If no point is
        // farther off than the tolerance, the points in between are left out.
        if (index >= 0 && farthest > tolerance) {
            kept[index] = true;
            stretches.append({from, index});
            stretches.append({index, to});
        }
    }
    QPolygonF result;
    for (qsizetype i = 0; i < line.size(); ++i)
        if (kept[i])
            result.append(line[i]);
    return result;
}

} // namespace

bool runsLeftToRight(const QPolygonF &line)
{
    // Written as a negated >= so that a coordinate that is not a number fails the test, which a
    // plain < would let through. Equal x values pass, and so do lines of fewer than two points.
    for (qsizetype i = 1; i < line.size(); ++i)
        if (!(line[i].x() >= line[i - 1].x()))
            return false;
    return true;
}

// Blends the areas between each line and `bottom` into a transparent image, later areas over
// earlier ones. For each column it finds the rows where a further area begins and the colour from
// there down, then writes the pixels row by row. The lines must run left to right, because the
// search for the segment only moves forward.
QImage chartAreaLayer(QSize size, double bottom, const QList<ChartArea> &areas)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const int width = size.width(), height = size.height();
    // Rows whose centre lies on or above the bottom.
    const int rows = std::clamp(int(std::floor(bottom - 0.5)) + 1, 0, std::max(height, 0));
    // Row r has its centre at r + 0.5. A bottom of 10.2 gives floor(9.7) + 1 = 10 rows, the last
    // with its centre at 9.5; a bottom of 10.7 gives 11.
    if (width <= 0 || rows <= 0 || areas.isEmpty())
        return image;
    struct Premultiplied
    {
        float r, g, b, a;
    };
    QList<Premultiplied> colours;
    for (const ChartArea &area : areas) {
        const float a = float(area.color.alphaF());
        colours.append({float(area.color.redF()) * a, float(area.color.greenF()) * a,
                        float(area.color.blueF()) * a, a});
    }
    const qsizetype count = areas.size();
    auto composite = [&](const auto &covers) {
        Premultiplied sum{0, 0, 0, 0};
        for (qsizetype i = 0; i < count; ++i) {
            if (!covers(i))
                continue;
            const Premultiplied &c = colours[i];
            const float keep = 1.0f - c.a;
            // The usual "over" blend for premultiplied colours. Two areas with an alpha of 0.35
            // come to 0.35 + 0.35 * 0.65 = 0.5775.
            sum = {c.r + sum.r * keep, c.g + sum.g * keep, c.b + sum.b * keep, c.a + sum.a * keep};
        }
        auto channel = [](float v) { return std::clamp(int(v * 255.0f + 0.5f), 0, 255); };
        return qRgba(channel(sum.r), channel(sum.g), channel(sum.b), channel(sum.a));
    };
    // Neighbouring columns are mostly covered by the same areas: their blend is kept by the set.
    QHash<quint64, QRgb> blends;
    // Per column, the rows where the colour changes and the colour from there down.
    std::vector<int> changeRows;
    std::vector<QRgb> changeColours;
    // Column x owns the changes from columnStart[x] up to, but not including, columnStart[x + 1],
    // which is why there is one element more than columns.
    std::vector<int> columnStart(size_t(width) + 1, 0);
    std::vector<int> firstRow(static_cast<size_t>(count));
    // A segment is named by its right end, so it starts at 1. The position is kept from one column
    // to the next, and each line is walked through once for the whole image.
    std::vector<qsizetype> segment(static_cast<size_t>(count), 1);
    std::vector<qsizetype> covering;
    for (int x = 0; x < width; ++x) {
        const double centre = x + 0.5;
        covering.clear();
        for (qsizetype i = 0; i < count; ++i) {
            const QPolygonF &line = areas[i].line;
            // `rows` means that the area does not reach this column; it stays so when the column's
            // centre lies outside the ends of the line.
            firstRow[size_t(i)] = rows;
            if (line.isEmpty() || centre < line.first().x() || centre > line.last().x())
                continue;
            double y = line.first().y();
            if (line.size() > 1) {
                qsizetype &s = segment[size_t(i)];
                while (s < line.size() - 1 && line[s].x() < centre)
                    ++s;
                const QPointF a = line[s - 1], b = line[s];
                // The height of the line at the column's centre: from (10, 40) to (20, 20), a
                // centre of 12.5 gives 40 - 20 * 2.5 / 10 = 35. In a vertical step both ends share
                // x, so the upper one is taken and nothing is divided by zero.
                y = b.x() > a.x() ? a.y() + (b.y() - a.y()) * (centre - a.x()) / (b.x() - a.x()) : std::min(a.y(), b.y());
            }
            // Infinity or not-a-number must not reach the conversion to int below, whose result
            // would be undefined.
            if (!std::isfinite(y))
                continue;
            // The first row whose centre is on or under the line.
            const double row = std::ceil(y - 0.5);
            // The limits are tested on the double, before the conversion, so that a value far
            // outside cannot overflow an int. A y of 35 gives row 35, a y of -3 gives row 0.
            firstRow[size_t(i)] = row <= 0 ? 0 : row >= rows ? rows : int(row);
            if (firstRow[size_t(i)] < rows)
                covering.push_back(i);
        }
        std::stable_sort(covering.begin(), covering.end(),
                         [&](qsizetype a, qsizetype b) { return firstRow[size_t(a)] < firstRow[size_t(b)]; });
        // Every area reaches down to the bottom, so on the way down areas only join the set and
        // none leaves it.
        quint64 set = 0;
        for (size_t k = 0; k < covering.size(); ++k) {
            const int start = firstRow[size_t(covering[k])];
            if (count <= 64)
                set |= quint64(1) << covering[k];
            // The bit is set before this skip, so areas that begin on the same row are blended
            // together at the last of them.
            if (k + 1 < covering.size() && firstRow[size_t(covering[k + 1])] == start)
                continue; // the next area starts on the same row
            QRgb colour;
            if (count <= 64) {
                auto known = blends.constFind(set);
                // composite goes through the areas by their index, not by their starting row, so
                // the set alone determines the colour and can serve as the key.
                if (known == blends.cend())
                    known = blends.insert(set, composite([&](qsizetype i) { return (set >> i) & 1; }));
                colour = *known;
            } else {
                // With more than 64 areas the bits do not fit, so the set is read from the
                // starting rows. Areas that do not cover the column hold `rows`, which is greater
                // than `start`, and drop out.
                colour = composite([&](qsizetype i) { return firstRow[size_t(i)] <= start; });
            }
            changeRows.push_back(start);
            changeColours.push_back(colour);
        }
        columnStart[size_t(x) + 1] = int(changeRows.size());
    }
    // Row by row, each column at its current colour.
    std::vector<int> next(columnStart.begin(), columnStart.end() - 1);
    // 0 is a fully transparent pixel, so whatever lies above the first area of a column stays
    // clear.
    std::vector<QRgb> current(size_t(width), 0);
    for (int y = 0; y < rows; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            int &n = next[size_t(x)];
            // Each column moves on through its own changes as y grows, and each change is applied
            // once.
            while (n < columnStart[size_t(x) + 1] && changeRows[size_t(n)] <= y)
                current[size_t(x)] = changeColours[size_t(n++)];
            line[x] = current[size_t(x)];
        }
    }
    return image;
}

void TokenChart::setData(const Dashboard::ChartData &data)
{
    // Polls bring the same figures again and again; the chart and its layout stay as they are.
    if (m_data && *m_data == data)
        return;
    const bool boundChanged = !m_data || m_data->upperBound != data.upperBound;
    m_data = data;
    // The figures are stored even without a canvas, so seriesColors still answers from them.
    if (!m_canvas)
        return;
    m_canvas->invalidate();
    m_stack->setCurrentWidget(data.showsChart() ? m_chartPage : m_empty);
    QList<ChartLegend::Entry> legend;
    for (const Dashboard::ChartSeries &series : data.series)
        legend.append({series.label, series.color});
    m_legend->setEntries(legend);

    if (boundChanged) {
        ChartCanvas::Ticks ticks;
        for (qint64 tick : Dashboard::tokenAxisTicks(data.upperBound))
            ticks.append({Theme::tokenCountText(tick), double(tick)});
        m_canvas->setTokenAxis(ticks, double(data.upperBound));
    }

    // The areas and lines are drawn from the data itself (paintPlots); only the time axis follows
    // the samples.
    qint64 first = std::numeric_limits<qint64>::max(), last = std::numeric_limits<qint64>::min();
    for (const Dashboard::ChartSeries &series : data.series)
        for (const Dashboard::ChartPoint &point : series.points) {
            first = std::min(first, point.at.toMSecsSinceEpoch());
            last = std::max(last, point.at.toMSecsSinceEpoch());
        }
    // The range starts crossed over, so first > last still holds only if no series has a point;
    // the hour up to now is used then. A single moment is widened by a minute on each side,
    // because paintPlots divides by the span.
    if (first > last) {
        last = QDateTime::currentMSecsSinceEpoch();
        first = last - 3600 * 1000;
    } else if (first == last) {
        first -= 60 * 1000;
        last += 60 * 1000;
    }
    // paintPlots maps with this same range, which keeps the plots and the time axis together.
    if (m_timeRange != std::pair(first, last)) {
        m_timeRange = {first, last};
        const QLocale locale;
        ChartCanvas::Ticks ticks;
        for (const QDateTime &tick : Dashboard::timeAxisTicks(QDateTime::fromMSecsSinceEpoch(first),
                                                              QDateTime::fromMSecsSinceEpoch(last)))
            ticks.append({locale.toString(tick.toLocalTime(), m_timeFormat), double(tick.toMSecsSinceEpoch())});
        m_canvas->setTimeAxis(ticks, double(first), double(last));
    }
}

void TokenChart::paintPlots(QPainter &painter) const
{
    if (!m_data || !m_data->showsChart())
        return;
    const QRectF plot = m_canvas->plotArea();
    const double first = double(m_timeRange.first), span = double(m_timeRange.second - m_timeRange.first);
    const double top = double(m_data->upperBound);
    // The span and the top are divisors in the mapping below, so neither may be zero.
    if (plot.isEmpty() || span <= 0 || top <= 0)
        return;
    auto at = [&](const Dashboard::ChartPoint &point) {
        // With left 50, width 400 and a span of 1000 ms, a point 250 ms after the start lies at x
        // = 150. y grows downwards, so 30 of 120 tokens in a height of 200 lie 50 above the
        // bottom.
        return QPointF(plot.left() + (double(point.at.toMSecsSinceEpoch()) - first) / span * plot.width(),
                       plot.bottom() - double(point.tokens) / top * plot.height());
    };
    QList<ChartArea> areas;
    QList<QColor> lineColours;
    bool leftToRight = true;
    for (const Dashboard::ChartSeries &series : m_data->series) {
        // An empty series adds neither an area nor a colour, so areas[a] and lineColours[a] stay a
        // pair, and first() and last() below have a point to return.
        if (series.points.isEmpty())
            continue;
        QPolygonF mapped;
        mapped.reserve(series.points.size());
        for (const Dashboard::ChartPoint &point : series.points)
            mapped.append(at(point));
        QColor fill = series.color;
        fill.setAlphaF(0.35f);
        // Thinned out after the mapping, because the tolerance is meant in pixels.
        areas.append({withoutInvisiblePoints(mapped), fill});
        lineColours.append(series.color);
        leftToRight = leftToRight && runsLeftToRight(areas.last().line);
    }
    painter.save();
    // A whole-pixel clip: a fractional one makes every fill go through a mask.
    const QRect clip = plot.toAlignedRect();
    painter.setClipRect(clip);
    // Every area first, then every line over them.
    const std::optional<QTransform> mapping = wholePixelMapping(painter);
    if (leftToRight && mapping) {
        const qreal ratio = mapping->m11();
        QList<ChartArea> scaled = areas;
        // From painter coordinates to pixels of the image: with a ratio of 2 and the clip's corner
        // at (50, 10), the point (60, 30) becomes (20, 40).
        for (ChartArea &area : scaled)
            for (QPointF &point : area.line)
                point = (point - QPointF(clip.topLeft())) * ratio;
        QImage layer = chartAreaLayer(clip.size() * ratio, (plot.bottom() - clip.top()) * ratio, scaled);
        // The image has `ratio` pixels for each unit; this makes it cover the clip's own size when
        // drawn instead of being enlarged.
        layer.setDevicePixelRatio(ratio);
        painter.drawImage(QPointF(clip.topLeft()), layer);
    } else {
        // A series joined from two projects of one name can run back in time; its outline
        // crosses itself and is filled by the engine.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(Qt::NoPen);
        for (const ChartArea &chartArea : std::as_const(areas)) {
            QPolygonF area = chartArea.line;
            // Closes the outline along the bottom: straight down from the last point, then back to
            // below the first.
            area.append({chartArea.line.last().x(), plot.bottom()});
            area.append({chartArea.line.first().x(), plot.bottom()});
            painter.setBrush(chartArea.color);
            painter.drawPolygon(area);
        }
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    for (qsizetype a = 0; a < areas.size(); ++a) {
        const QPolygonF &line = areas[a].line;
        // The line segment by segment: the raster engine smooths a lone line quickly, but a
        // polyline as one outline over the whole width of the plot, which costs many times more.
        // Round dots at the bends stand in for the joins.
        QPen pen(lineColours[a], 2);
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        for (qsizetype i = 1; i < line.size(); ++i)
            painter.drawLine(line[i - 1], line[i]);
        if (line.size() > 2) {
            pen.setCapStyle(Qt::RoundCap);
            painter.setPen(pen);
            // Only the inner points get a dot, so 5 points give 3. With a round cap a point is
            // drawn as a disc as wide as the pen.
            painter.drawPoints(line.constData() + 1, int(line.size() - 2));
        }
    }
    painter.restore();
}

bool TokenChart::showsChart() const
{
    return m_stack->currentWidget() == m_chartPage;
}

QWidget *TokenChart::chartView() const
{
    return m_canvas ? m_canvas->widget() : nullptr;
}

QStringList TokenChart::legendLabels() const
{
    QStringList labels;
    for (const ChartLegend::Entry &entry : m_legend->entries())
        labels << entry.label;
    return labels;
}

QList<QColor> TokenChart::seriesColors() const
{
    QList<QColor> colors;
    if (m_data)
        for (const Dashboard::ChartSeries &series : m_data->series)
            colors << series.color;
    return colors;
}

QStringList TokenChart::tokenLabels() const
{
    return m_canvas ? m_canvas->tokenLabels() : QStringList();
}

qint64 TokenChart::tokenAxisTop() const
{
    return m_canvas ? qint64(m_canvas->tokenAxisTop()) : 0;
}

QStringList TokenChart::timeLabels() const
{
    return m_canvas ? m_canvas->timeLabels() : QStringList();
}

} // namespace corvane

#include "ui/dashboard/TokenChart.h"

#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Theme.h"

#include <QAbstractScrollArea>
#include <QLocale>
#include <QPainter>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

namespace corvane {

namespace {
constexpr int legendSwatch = 8;
constexpr int legendSwatchGap = 5;
constexpr int legendEntryGap = 14;
constexpr int legendLineGap = 4;

} // namespace

ChartLegend::ChartLegend(QWidget *parent) : QWidget(parent)
{
    setFont(uiFont(11));
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ChartLegend::setEntries(const QList<Entry> &entries)
{
    if (entries == m_entries)
        return;
    m_entries = entries;
    updateGeometry();
    update();
}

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
    return rects.isEmpty() ? 0 : rects.last().bottom() + 1;
}

QSize ChartLegend::sizeHint() const
{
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
    const QList<QRect> rects = layoutFor(width());
    for (int i = 0; i < rects.size(); ++i) {
        const QRect rect = rects[i];
        const bool rtl = isRightToLeft();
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
    m_stack->setFixedHeight(chartHeight);
    card->contentLayout()->addWidget(m_stack);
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
            const double distance = length > 0 ? std::abs(direction.x() * p.y() - direction.y() * p.x()) / length
                                               : std::hypot(p.x(), p.y());
            if (distance > farthest) {
                farthest = distance;
                index = i;
            }
        }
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

void TokenChart::setData(const Dashboard::ChartData &data)
{
    // Polls bring the same figures again and again; the chart and its layout stay as they are.
    if (m_data && *m_data == data)
        return;
    const bool boundChanged = !m_data || m_data->upperBound != data.upperBound;
    m_data = data;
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
    if (first > last) {
        last = QDateTime::currentMSecsSinceEpoch();
        first = last - 3600 * 1000;
    } else if (first == last) {
        first -= 60 * 1000;
        last += 60 * 1000;
    }
    if (m_timeRange != std::pair(first, last)) {
        m_timeRange = {first, last};
        const QLocale locale;
        ChartCanvas::Ticks ticks;
        QStringList seen;
        for (const QDateTime &tick : Dashboard::timeAxisTicks(QDateTime::fromMSecsSinceEpoch(first),
                                                              QDateTime::fromMSecsSinceEpoch(last))) {
            const QString label = locale.toString(tick.toLocalTime(), m_timeFormat);
            if (seen.contains(label))
                continue;
            seen << label;
            ticks.append({label, double(tick.toMSecsSinceEpoch())});
        }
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
    if (plot.isEmpty() || span <= 0 || top <= 0)
        return;
    auto at = [&](const Dashboard::ChartPoint &point) {
        return QPointF(plot.left() + (double(point.at.toMSecsSinceEpoch()) - first) / span * plot.width(),
                       plot.bottom() - double(point.tokens) / top * plot.height());
    };
    painter.save();
    // A whole-pixel clip: a fractional one makes every fill go through a mask.
    painter.setClipRect(plot.toAlignedRect());
    for (const Dashboard::ChartSeries &series : m_data->series) {
        if (series.points.isEmpty())
            continue;
        QPolygonF mapped;
        mapped.reserve(series.points.size());
        for (const Dashboard::ChartPoint &point : series.points)
            mapped.append(at(point));
        const QPolygonF line = withoutInvisiblePoints(mapped);
        // The area from the line down to zero, under its line. Its top edge lies under the line,
        // which hides whether that edge is smoothed; filled without smoothing, it costs a fraction.
        QPolygonF area = line;
        area.append({line.last().x(), plot.bottom()});
        area.append({line.first().x(), plot.bottom()});
        QColor fill = series.color;
        fill.setAlphaF(0.35f);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawPolygon(area);
        // The line segment by segment: the raster engine smooths a lone line quickly, but a
        // polyline as one outline over the whole width of the plot, which costs many times more.
        // Round dots at the bends stand in for the joins.
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(series.color, 2);
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        for (qsizetype i = 1; i < line.size(); ++i)
            painter.drawLine(line[i - 1], line[i]);
        if (line.size() > 2) {
            pen.setCapStyle(Qt::RoundCap);
            painter.setPen(pen);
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

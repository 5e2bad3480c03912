#include "ui/dashboard/TokenChart.h"

#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Theme.h"

#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QPainter>
#include <QStyle>
#include <QLineSeries>
#include <QLocale>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace corvane {

namespace {
constexpr int legendSwatch = 8;
constexpr int legendSwatchGap = 5;
constexpr int legendEntryGap = 14;
constexpr int legendLineGap = 4;

} // namespace

// The chart view, drawn from a picture of the last rendering: the dashboard around it repaints
// whenever a card or tile changes, and drawing the chart again each time costs far more than a
// frame. The picture is drawn anew when the chart changes (its data, its scene, its size). The
// areas and lines are drawn over the chart's axes and grid by `plots`: laid out by the chart,
// every series would be laid out again (its whole outline stroked) whenever the time axis moves,
// that is on every new sample.
class CachedChartView : public QChartView
{
public:
    CachedChartView(QChart *chart, std::function<void(QPainter &)> plots, QWidget *parent)
        : QChartView(chart, parent), m_plots(std::move(plots))
    {
        connect(scene(), &QGraphicsScene::changed, this, &CachedChartView::invalidate);
    }

    void invalidate()
    {
        m_picture = QPixmap();
        viewport()->update();
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        const qreal ratio = viewport()->devicePixelRatioF();
        const QSize size = viewport()->size();
        if (m_picture.isNull() || m_picture.deviceIndependentSize().toSize() != size) {
            m_picture = QPixmap(size * ratio);
            m_picture.setDevicePixelRatio(ratio);
            m_picture.fill(Qt::transparent);
            QPainter painter(&m_picture);
            painter.setRenderHints(renderHints());
            render(&painter, QRectF(QPointF(0, 0), size), viewport()->rect());
            m_plots(painter);
        }
        QPainter painter(viewport());
        const QRect area = event->rect();
        painter.drawPixmap(area, m_picture,
                           QRectF(area.x() * ratio, area.y() * ratio, area.width() * ratio, area.height() * ratio));
    }

private:
    std::function<void(QPainter &)> m_plots;
    QPixmap m_picture;
};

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

TokenChart::TokenChart(QWidget *parent) : QWidget(parent)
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

    m_chart = new QChart;
    m_chart->setBackgroundVisible(false);
    m_chart->setPlotAreaBackgroundVisible(false);
    // Room for half a label above the top tick and beside the last time tick, which are centred
    // on the plot's edges.
    const int labelHeight = QFontMetrics(m_chart->font()).height();
    m_chart->setMargins(QMargins(0, labelHeight / 2 + 2, labelHeight * 2, 0));
    m_chart->layout()->setContentsMargins(0, 0, 0, 0);
    m_chart->setAnimationOptions(QChart::NoAnimation);
    // The chart's own legend can only be centred under it; ours starts at the leading edge.
    m_chart->legend()->hide();

    // Ticks at round times, chosen here: the stock date axis spaces a fixed count evenly, which
    // over a few minutes repeats the same minute several times.
    m_timeFormat = Dashboard::chartTimeFormat(QLocale().timeFormat(QLocale::ShortFormat));
    m_timeAxis = new QCategoryAxis;
    m_timeAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    m_timeAxis->setGridLineVisible(false);
    m_timeAxis->setLineVisible(false);
    m_timeAxis->setLabelsColor(Theme::secondaryForeground());
    m_chart->addAxis(m_timeAxis, Qt::AlignBottom);

    auto *tokens = new QCategoryAxis;
    tokens->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    QColor grid = Qt::white;
    grid.setAlphaF(0.08f);
    tokens->setGridLineColor(grid);
    tokens->setLineVisible(false);
    tokens->setLabelsColor(Theme::secondaryForeground());
    m_chart->addAxis(tokens, Qt::AlignLeft);

    m_chartPage = new QWidget(m_stack);
    auto *chartColumn = new QVBoxLayout(m_chartPage);
    chartColumn->setContentsMargins(0, 0, 0, 0);
    chartColumn->setSpacing(8);
    m_view = new CachedChartView(m_chart, [this](QPainter &painter) { paintPlots(painter); }, m_chartPage);
    m_view->setRenderHint(QPainter::Antialiasing);
    m_view->setStyleSheet(QStringLiteral("background: transparent"));
    m_view->setFrameShape(QFrame::NoFrame);
    styleScrollBars(m_view, 0, {}); // the chart never scrolls
    // The chart takes the width the project column leaves, however narrow.
    m_view->setMinimumWidth(160);
    m_view->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    chartColumn->addWidget(m_view, 1);
    m_legend = new ChartLegend(m_chartPage);
    chartColumn->addWidget(m_legend);
    m_stack->addWidget(m_chartPage);
    m_stack->setFixedHeight(chartHeight);
    card->contentLayout()->addWidget(m_stack);
}

namespace {
QList<QPointF> plotPoints(const Dashboard::ChartSeries &series)
{
    QList<QPointF> points;
    points.reserve(series.points.size());
    for (const Dashboard::ChartPoint &point : series.points)
        points.append({double(point.at.toMSecsSinceEpoch()), double(point.tokens)});
    return points;
}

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

void replaceCategories(QCategoryAxis *axis, const QList<std::pair<QString, double>> &categories)
{
    for (const QString &label : axis->categoriesLabels())
        axis->remove(label);
    axis->setStartValue(categories.isEmpty() ? 0 : categories.first().second);
    for (const auto &[label, value] : categories)
        axis->append(label, value);
}
} // namespace

void TokenChart::setData(const Dashboard::ChartData &data)
{
    // Polls bring the same figures again and again; the chart and its layout stay as they are.
    if (m_data && *m_data == data)
        return;
    m_view->invalidate();
    const bool boundChanged = !m_data || m_data->upperBound != data.upperBound;
    m_data = data;
    m_stack->setCurrentWidget(data.showsChart() ? m_chartPage : m_empty);
    QList<ChartLegend::Entry> legend;
    for (const Dashboard::ChartSeries &series : data.series)
        legend.append({series.label, series.color});
    m_legend->setEntries(legend);

    auto *tokens = static_cast<QCategoryAxis *>(m_chart->axes(Qt::Vertical).first());
    if (boundChanged) {
        QList<std::pair<QString, double>> ticks;
        for (qint64 tick : Dashboard::tokenAxisTicks(data.upperBound))
            ticks.append({Theme::tokenCountText(tick), double(tick)});
        replaceCategories(tokens, ticks);
        tokens->setStartValue(0);
        tokens->setRange(0, double(data.upperBound));
    }

    // The same projects in the same order: their series take the new points in place. Otherwise
    // they are made anew; each line that bounds an area belongs to that area, so removing the area
    // frees it too.
    QList<QUuid> ids;
    for (const Dashboard::ChartSeries &series : data.series)
        ids.append(series.projectId);
    QList<QUuid> plotted;
    for (const Plot &plot : std::as_const(m_plots))
        plotted.append(plot.projectId);
    if (ids != plotted) {
        m_chart->removeAllSeries();
        m_plots.clear();
        for (const Dashboard::ChartSeries &series : data.series) {
            auto *upper = new QLineSeries;
            auto *area = new QAreaSeries(upper);
            upper->setParent(area);
            auto *line = new QLineSeries;
            // The series carry the points, names and colours; paintPlots() draws them.
            m_chart->addSeries(area);
            m_chart->addSeries(line);
            area->hide();
            line->hide();
            m_plots.append({series.projectId, area, line});
        }
    }
    qint64 first = std::numeric_limits<qint64>::max(), last = std::numeric_limits<qint64>::min();
    for (qsizetype i = 0; i < data.series.size(); ++i) {
        const Dashboard::ChartSeries &series = data.series[i];
        const Plot &plot = m_plots[i];
        for (const Dashboard::ChartPoint &point : series.points) {
            first = std::min(first, point.at.toMSecsSinceEpoch());
            last = std::max(last, point.at.toMSecsSinceEpoch());
        }
        // Most samples add to one project; the others keep their points.
        const QList<QPointF> points = plotPoints(series);
        if (plot.line->points() != points) {
            plot.area->upperSeries()->replace(points);
            plot.line->replace(points);
        }
        plot.area->setName(series.label);
        plot.line->setName(series.label);
        QColor fill = series.color;
        fill.setAlphaF(0.35f);
        if (plot.area->brush().color() != fill)
            plot.area->setBrush(fill);
        plot.area->setPen(Qt::NoPen);
        if (plot.line->pen().color() != series.color) {
            QPen pen(series.color, 2);
            pen.setCapStyle(Qt::FlatCap);
            pen.setJoinStyle(Qt::MiterJoin);
            plot.line->setPen(pen);
        }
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
        QList<std::pair<QString, double>> ticks;
        QStringList seen;
        for (const QDateTime &tick : Dashboard::timeAxisTicks(QDateTime::fromMSecsSinceEpoch(first),
                                                              QDateTime::fromMSecsSinceEpoch(last))) {
            const QString label = locale.toString(tick.toLocalTime(), m_timeFormat);
            if (seen.contains(label))
                continue;
            seen << label;
            ticks.append({label, double(tick.toMSecsSinceEpoch())});
        }
        replaceCategories(m_timeAxis, ticks);
        m_timeAxis->setStartValue(double(first));
        m_timeAxis->setRange(double(first), double(last));
    }
}

void TokenChart::paintPlots(QPainter &painter) const
{
    if (!m_data || !m_data->showsChart())
        return;
    const QRectF plot = m_view->mapFromScene(m_chart->plotArea()).boundingRect();
    const double first = double(m_timeRange.first), span = double(m_timeRange.second - m_timeRange.first);
    const double top = double(m_data->upperBound);
    if (plot.isEmpty() || span <= 0 || top <= 0)
        return;
    auto at = [&](const QPointF &point) {
        return QPointF(plot.left() + (point.x() - first) / span * plot.width(),
                       plot.bottom() - point.y() / top * plot.height());
    };
    painter.save();
    // A whole-pixel clip: a fractional one makes every fill go through a mask.
    painter.setClipRect(plot.toAlignedRect());
    for (const Plot &series : m_plots) {
        const QList<QPointF> points = series.line->points();
        if (points.isEmpty())
            continue;
        QPolygonF mapped;
        mapped.reserve(points.size());
        for (const QPointF &point : points)
            mapped.append(at(point));
        const QPolygonF line = withoutInvisiblePoints(mapped);
        // The area from the line down to zero, under its line. Its top edge lies under the line,
        // which hides whether that edge is smoothed; filled without smoothing, it costs a fraction.
        QPolygonF area = line;
        area.append({line.last().x(), plot.bottom()});
        area.append({line.first().x(), plot.bottom()});
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(Qt::NoPen);
        painter.setBrush(series.area->brush());
        painter.drawPolygon(area);
        // The line segment by segment: the raster engine smooths a lone line quickly, but a
        // polyline as one outline over the whole width of the plot, which costs many times more.
        // Round dots at the bends stand in for the joins.
        painter.setRenderHint(QPainter::Antialiasing);
        const QPen pen = series.line->pen();
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        for (qsizetype i = 1; i < line.size(); ++i)
            painter.drawLine(line[i - 1], line[i]);
        if (line.size() > 2) {
            QPen dot = pen;
            dot.setCapStyle(Qt::RoundCap);
            painter.setPen(dot);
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
    return m_view;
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
    for (QAbstractSeries *series : m_chart->series())
        if (auto *line = qobject_cast<QLineSeries *>(series))
            colors << line->pen().color();
    return colors;
}

QStringList TokenChart::tokenLabels() const
{
    return static_cast<QCategoryAxis *>(m_chart->axes(Qt::Vertical).first())->categoriesLabels();
}

qint64 TokenChart::tokenAxisTop() const
{
    return qint64(static_cast<QCategoryAxis *>(m_chart->axes(Qt::Vertical).first())->max());
}

QStringList TokenChart::timeLabels() const
{
    return m_timeAxis->categoriesLabels();
}

} // namespace corvane

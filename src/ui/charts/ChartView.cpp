// The token chart's axes, grid and labels on Qt Charts: the module's only source. It sees our
// code through ChartCanvas.h alone and links no library of ours.

#include "ui/dashboard/ChartCanvas.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QHash>
#include <QPainter>
#include <QPaintEvent>

namespace corvane {

namespace {

// A category axis holds each label once: a label that comes again (midnight on each of several
// days) is told apart by zero-width spaces after it, which draw nothing.
constexpr QChar labelTwin = QChar(0x200B);

ChartCanvas::Ticks distinctLabels(ChartCanvas::Ticks ticks)
{
    QHash<QString, int> seen;
    for (auto &[label, value] : ticks)
        label += QString(seen[label]++, labelTwin);
    return ticks;
}

QStringList shownLabels(QStringList labels)
{
    for (QString &label : labels)
        label.remove(labelTwin);
    return labels;
}

void replaceCategories(QCategoryAxis *axis, const ChartCanvas::Ticks &given, double start, double end)
{
    const ChartCanvas::Ticks ticks = distinctLabels(given);
    // A new sample moves the time axis' end but seldom its ticks: the labels' items stay as they
    // are then (making them again is most of what the chart costs per sample).
    const QStringList labels = axis->categoriesLabels();
    bool same = labels.size() == ticks.size();
    for (qsizetype i = 0; same && i < ticks.size(); ++i)
        same = labels[i] == ticks[i].first && axis->endValue(labels[i]) == ticks[i].second;
    if (!same) {
        for (const QString &label : labels)
            axis->remove(label);
        axis->setStartValue(ticks.isEmpty() ? 0 : ticks.first().second);
        for (const auto &[label, value] : ticks)
            axis->append(label, value);
    }
    axis->setStartValue(start);
    axis->setRange(start, end);
}

// A chart of two category axes (time along the bottom, tokens up the leading side) and no
// series, background or legend.
QChart *makeChart(const ChartCanvas::Style &style)
{
    auto *chart = new QChart;
    chart->setBackgroundVisible(false);
    chart->setPlotAreaBackgroundVisible(false);
    // Room for half a label above the top tick and beside the last time tick, which are centred
    // on the plot's edges.
    const int labelHeight = QFontMetrics(chart->font()).height();
    chart->setMargins(QMargins(0, labelHeight / 2 + 2, labelHeight * 2, 0));
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setAnimationOptions(QChart::NoAnimation);
    // The chart's own legend can only be centred under it; the owner draws one from the leading
    // edge.
    chart->legend()->hide();

    // Ticks at round times, chosen by the owner: the stock date axis spaces a fixed count evenly,
    // which over a few minutes repeats the same minute several times.
    auto *time = new QCategoryAxis;
    time->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    time->setGridLineVisible(false);
    time->setLineVisible(false);
    time->setLabelsColor(style.labelColor);
    chart->addAxis(time, Qt::AlignBottom);

    auto *tokens = new QCategoryAxis;
    tokens->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    tokens->setGridLineColor(style.gridColor);
    tokens->setLineVisible(false);
    tokens->setLabelsColor(style.labelColor);
    chart->addAxis(tokens, Qt::AlignLeft);
    return chart;
}

// The chart view, drawn from a picture of the last rendering: the dashboard around it repaints
// whenever a card or tile changes, and drawing the chart again each time costs far more than a
// frame. The picture is drawn anew when the chart changes (its axes, its scene, its size). The
// areas and lines are drawn over the chart's axes and grid by `plots`: laid out by the chart as
// series, they would be laid out again (their whole outlines stroked) whenever the time axis
// moves, that is on every new sample.
class ChartView final : public QChartView, public ChartCanvas
{
public:
    ChartView(const Style &style, PlotPainter plots, QWidget *parent)
        : QChartView(makeChart(style), parent), m_plots(std::move(plots)),
          m_timeAxis(static_cast<QCategoryAxis *>(chart()->axes(Qt::Horizontal).first())),
          m_tokenAxis(static_cast<QCategoryAxis *>(chart()->axes(Qt::Vertical).first()))
    {
        setRenderHint(QPainter::Antialiasing);
        setFrameShape(QFrame::NoFrame);
        connect(scene(), &QGraphicsScene::changed, this, &ChartView::invalidate);
    }

    QWidget *widget() override { return this; }
    QObject *chartItem() override { return chart(); }

    void setTokenAxis(const Ticks &ticks, double top) override { replaceCategories(m_tokenAxis, ticks, 0, top); }
    void setTimeAxis(const Ticks &ticks, double first, double last) override
    {
        replaceCategories(m_timeAxis, ticks, first, last);
    }
    QStringList tokenLabels() const override { return shownLabels(m_tokenAxis->categoriesLabels()); }
    double tokenAxisTop() const override { return m_tokenAxis->max(); }
    QStringList timeLabels() const override { return shownLabels(m_timeAxis->categoriesLabels()); }
    QFont labelFont() const override { return m_tokenAxis->labelsFont(); }
    QRectF plotArea() const override { return mapFromScene(chart()->plotArea()).boundingRect(); }

    void invalidate() override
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
    PlotPainter m_plots;
    QPixmap m_picture;
    QCategoryAxis *m_timeAxis;
    QCategoryAxis *m_tokenAxis;
};

} // namespace

} // namespace corvane

extern "C" Q_DECL_EXPORT corvane::ChartCanvas *
plindor_create_chart_canvas_v1(const corvane::ChartCanvas::Style &style, const corvane::ChartCanvas::PlotPainter &plots,
                               QWidget *parent)
{
    return new corvane::ChartView(style, plots, parent);
}

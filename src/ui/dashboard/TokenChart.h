#pragma once

#include "ui/dashboard/ChartModule.h"
#include "ui/dashboard/DashboardLogic.h"

#include <QImage>
#include <QPolygonF>
#include <QWidget>

class QPainter;
class QStackedWidget;

namespace corvane {

// The chart's legend: a swatch and a name per series, from the leading edge, wrapping onto more
// lines when the names do not fit in one.
class ChartLegend : public QWidget
{
    Q_OBJECT
public:
    struct Entry
    {
        QString label;
        QColor color;
        friend bool operator==(const Entry &, const Entry &) = default;
    };
    explicit ChartLegend(QWidget *parent = nullptr);
    void setEntries(const QList<Entry> &entries);
    const QList<Entry> &entries() const { return m_entries; }
    // Where each entry is drawn, swatch and name, in the widget's coordinates.
    QList<QRect> entryRects() const { return layoutFor(width()); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QList<QRect> layoutFor(int width) const;
    QList<Entry> m_entries;
};

// One translucent area of the chart: the outline of its line, left to right, and its colour.
struct ChartArea
{
    QPolygonF line;
    QColor color;
};

// The chart's areas composited in order (a later one over an earlier one) into one picture of
// `size` pixels, in the picture's pixels: an area covers every pixel whose centre lies within its
// line's first and last x, on or under the line and on or above `bottom`. Drawn one by one, twenty
// areas blend every pixel of the plot twenty times; here each pixel is written once.
// Every line's x must run from left to right (see `runsLeftToRight`).
QImage chartAreaLayer(QSize size, double bottom, const QList<ChartArea> &areas);
bool runsLeftToRight(const QPolygonF &line);

// The "Token throughput" card: each project's cumulative tokens over the samples it kept, one
// translucent area under a line per project, or "Waiting for data" while fewer than two samples exist.
// Areas are drawn unstacked, each from zero: the samples of different projects are taken at
// different times, so summing them would invent values between the samples.
// The axes come from the charts module, opened when the first chart is made; without it the card
// says the chart is unavailable.
class TokenChart : public QWidget
{
    Q_OBJECT
public:
    static constexpr int chartHeight = 230;

    explicit TokenChart(QWidget *parent = nullptr, const ChartModule &module = ChartModule::shared());
    void setData(const Dashboard::ChartData &data);

    bool showsChart() const;
    // The axes, or null when the charts module could not be opened.
    ChartCanvas *canvas() const { return m_canvas; }
    // Legend texts in order, and each series' colour.
    QStringList legendLabels() const;
    ChartLegend *legend() const { return m_legend; }
    QWidget *chartView() const;
    QList<QColor> seriesColors() const;
    // The token axis: its labels and its top.
    QStringList tokenLabels() const;
    qint64 tokenAxisTop() const;
    // The time axis' labels, oldest first.
    QStringList timeLabels() const;

private:
    void paintPlots(QPainter &painter) const;

    QStackedWidget *m_stack;
    QWidget *m_empty;
    QWidget *m_unavailable = nullptr; // in place of the chart when the module could not be opened
    QWidget *m_chartPage = nullptr; // the chart above its legend
    ChartCanvas *m_canvas = nullptr;
    ChartLegend *m_legend = nullptr;
    QString m_timeFormat;
    std::optional<Dashboard::ChartData> m_data;
    std::pair<qint64, qint64> m_timeRange{0, 0};
};

} // namespace corvane

#pragma once

#include "ui/dashboard/DashboardLogic.h"

#include <QWidget>

class QAreaSeries;
class QCategoryAxis;
class QChart;
class QLineSeries;
class QChartView;
class QPainter;
class QStackedWidget;

namespace corvane {

class CachedChartView;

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

// The "Token throughput" card: each project's cumulative tokens over the samples it kept, one
// translucent area under a line per project, or "Waiting for data" while fewer than two samples exist.
// Areas are drawn unstacked, each from zero: the samples of different projects are taken at
// different times, so summing them would invent values between the samples.
class TokenChart : public QWidget
{
    Q_OBJECT
public:
    static constexpr int chartHeight = 230;

    explicit TokenChart(QWidget *parent = nullptr);
    void setData(const Dashboard::ChartData &data);

    bool showsChart() const;
    QChart *chart() const { return m_chart; }
    // Legend texts in order, and each series' colour.
    QStringList legendLabels() const;
    ChartLegend *legend() const { return m_legend; }
    QWidget *chartView() const;
    QList<QColor> seriesColors() const;
    // The token axis: its labels and its top.
    QStringList tokenLabels() const;
    qint64 tokenAxisTop() const;
    // The time axis: tick count and label format.
    // The time axis' labels, oldest first.
    QStringList timeLabels() const;

private:
    void paintPlots(QPainter &painter) const;

    QStackedWidget *m_stack;
    QWidget *m_empty;
    QWidget *m_chartPage; // the chart above its legend
    CachedChartView *m_view;
    QChart *m_chart;
    ChartLegend *m_legend;
    QCategoryAxis *m_timeAxis;
    QString m_timeFormat;
    struct Plot
    {
        QUuid projectId;
        QAreaSeries *area;
        QLineSeries *line;
    };
    QList<Plot> m_plots; // in the order of the data's series
    std::optional<Dashboard::ChartData> m_data;
    std::pair<qint64, qint64> m_timeRange{0, 0};
};

} // namespace corvane

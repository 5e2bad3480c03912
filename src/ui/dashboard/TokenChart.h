#pragma once

#include "ui/dashboard/DashboardLogic.h"

#include <QWidget>

class QChart;
class QChartView;
class QStackedWidget;

namespace corvane {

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
    QList<QColor> seriesColors() const;
    // The token axis: its labels and its top.
    QStringList tokenLabels() const;
    qint64 tokenAxisTop() const;
    // The time axis: tick count and label format.
    int timeTickCount() const;
    QString timeFormat() const;

private:
    QStackedWidget *m_stack;
    QWidget *m_empty;
    QChartView *m_view;
    QChart *m_chart;
};

} // namespace corvane

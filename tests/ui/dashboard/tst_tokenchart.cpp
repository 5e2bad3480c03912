#include "ui/dashboard/DashboardLogic.h"
#include "ui/dashboard/TokenChart.h"
#include "ui/shell/Theme.h"

#include "support/TestMain.h"

#include <QTest>

using namespace corvane;

namespace {

const QDateTime t0(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);

// Samples every 30 s, `step` more tokens each time: a straight line from zero.
Dashboard::ChartProject project(const QUuid &id, const QString &name, int samples, int colorIndex = 1,
                                qint64 step = 100)
{
    Dashboard::ChartProject p{id, name, Theme::projectColor(colorIndex), false, {}};
    for (int i = 0; i < samples; ++i)
        p.samples.append({QUuid(), t0.addSecs(30 * i), step * i, 0});
    return p;
}

class EventCounter : public QObject
{
public:
    QEvent::Type type;
    int count = 0;
    explicit EventCounter(QEvent::Type t) : type(t) {}
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == type)
            ++count;
        return false;
    }
};

// Whether the view shows `color` within a pixel of where `point` falls in the plot.
bool drawnAt(const TokenChart &chart, const Dashboard::ChartData &data, const Dashboard::ChartPoint &point,
             const QColor &color)
{
    const QImage image = chart.chartView()->grab().toImage();
    const QRectF plot = chart.canvas()->plotArea();
    qint64 first = std::numeric_limits<qint64>::max(), last = 0;
    for (const Dashboard::ChartSeries &series : data.series)
        for (const Dashboard::ChartPoint &p : series.points) {
            first = std::min(first, p.at.toMSecsSinceEpoch());
            last = std::max(last, p.at.toMSecsSinceEpoch());
        }
    const QPoint at(qRound(plot.left() + double(point.at.toMSecsSinceEpoch() - first) / double(last - first) * plot.width()),
                    qRound(plot.bottom() - double(point.tokens) / double(data.upperBound) * plot.height()));
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy) {
            const QColor seen = image.pixelColor(at + QPoint(dx, dy));
            if (std::abs(seen.red() - color.red()) + std::abs(seen.green() - color.green()) +
                    std::abs(seen.blue() - color.blue()) <= 24 &&
                seen.alpha() == 255)
                return true;
        }
    return false;
}

} // namespace

class TokenChartTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each project's line goes through its samples on the module's axes, and is drawn again
    // where the next sample moves the time axis; a repaint without a sample draws the same picture.
    void linesGoThroughTheirSamples()
    {
        TokenChart chart;
        chart.resize(600, 320);
        chart.show();
        QVERIFY(chart.canvas());
        const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
        auto data = Dashboard::tokenChartData({project(a, "api", 30, 1, 100), project(b, "web", 30, 4, 40)});
        chart.setData(data);
        QCoreApplication::processEvents();
        for (const Dashboard::ChartSeries &series : data.series)
            QVERIFY2(drawnAt(chart, data, series.points[15], series.color), qPrintable(series.label));

        data = Dashboard::tokenChartData({project(a, "api", 45, 1, 100), project(b, "web", 30, 4, 40)});
        chart.setData(data);
        QCoreApplication::processEvents();
        for (const Dashboard::ChartSeries &series : data.series)
            QVERIFY2(drawnAt(chart, data, series.points[20], series.color), qPrintable(series.label));
        QCOMPARE(chart.seriesColors(), QList<QColor>({Theme::projectColor(1), Theme::projectColor(4)}));

        const QImage first = chart.grab().toImage();
        chart.repaint();
        QCOMPARE(chart.grab().toImage(), first);
    }

    void sameDataLaysNothingOutAgain()
    {
        TokenChart chart;
        chart.resize(600, 320);
        chart.show();
        const auto data = Dashboard::tokenChartData({project(QUuid::createUuid(), "api", 5)});
        chart.setData(data);
        QCoreApplication::processEvents();
        EventCounter layouts(QEvent::LayoutRequest);
        chart.canvas()->chartItem()->installEventFilter(&layouts);
        chart.legend()->installEventFilter(&layouts);
        for (int i = 0; i < 10; ++i)
            chart.setData(data);
        QCoreApplication::processEvents();
        QCOMPARE(layouts.count, 0);
    }

    // The top token label and the last time label sit on the plot's edges: the chart leaves room
    // for their halves outside it.
    void edgeLabelsAreNotCut()
    {
        TokenChart chart;
        chart.resize(600, 320);
        chart.show();
        chart.setData(Dashboard::tokenChartData({project(QUuid::createUuid(), "api", 5)}));
        QCoreApplication::processEvents();
        const QRectF plot = chart.canvas()->plotArea();
        const int half = QFontMetrics(chart.canvas()->labelFont()).height() / 2;
        QVERIFY2(plot.top() >= half, qPrintable(QString::number(plot.top())));
        QVERIFY(chart.chartView()->width() - plot.right() >= half);
    }
};

PLINDOR_GUI_TEST_MAIN(TokenChartTest)
#include "tst_tokenchart.moc"

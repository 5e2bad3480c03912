#include "ui/dashboard/DashboardLogic.h"
#include "ui/dashboard/TokenChart.h"
#include "ui/shell/Theme.h"

#include "support/TestMain.h"

#include <QAreaSeries>
#include <QChart>
#include <QLineSeries>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace corvane;

namespace {

const QDateTime t0(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);

Dashboard::ChartProject project(const QUuid &id, const QString &name, int samples)
{
    Dashboard::ChartProject p{id, name, Theme::projectColor(1), false, {}};
    for (int i = 0; i < samples; ++i)
        p.samples.append({QUuid(), t0.addSecs(30 * i), 100 * i, 0});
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

} // namespace

class TokenChartTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An idle app refreshes the chart on every poll tick: its series are kept and take the new
    // points, and a series that leaves takes the line under its area with it.
    void refreshKeepsTheSeriesAndFreesRemovedOnes()
    {
        TokenChart chart;
        chart.resize(600, 320);
        chart.show();
        const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
        chart.setData(Dashboard::tokenChartData({project(a, "api", 3), project(b, "web", 2)}));
        const QList<QAbstractSeries *> before = chart.chart()->series();
        QCOMPARE(before.size(), 4);
        auto *area = qobject_cast<QAreaSeries *>(before[0]);
        QVERIFY(area);
        QPointer<QLineSeries> upper = area->upperSeries();

        for (int tick = 4; tick < 40; ++tick)
            chart.setData(Dashboard::tokenChartData({project(a, "api", tick), project(b, "web", 2)}));
        QCOMPARE(chart.chart()->series(), before);
        QCOMPARE(area->upperSeries()->count(), 39);
        QCOMPARE(qobject_cast<QLineSeries *>(before[1])->count(), 39);

        chart.setData(Dashboard::tokenChartData({project(b, "web", 2)}));
        QCOMPARE(chart.chart()->series().size(), 2);
        QVERIFY(upper.isNull());
    }

    // A sample comes to one project at a time: the other projects' series keep their points, and
    // a repaint draws the same picture.
    void aNewSampleLeavesTheOtherSeriesAlone()
    {
        TokenChart chart;
        chart.resize(600, 320);
        chart.show();
        const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
        chart.setData(Dashboard::tokenChartData({project(a, "api", 30), project(b, "web", 30)}));
        QCoreApplication::processEvents();
        auto *web = qobject_cast<QLineSeries *>(chart.chart()->series().at(3));
        QVERIFY(web);
        QSignalSpy webReplaced(web, &QXYSeries::pointsReplaced);
        chart.setData(Dashboard::tokenChartData({project(a, "api", 31), project(b, "web", 30)}));
        QCoreApplication::processEvents();
        QCOMPARE(webReplaced.count(), 0);
        QCOMPARE(qobject_cast<QLineSeries *>(chart.chart()->series().at(1))->count(), 31);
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
        chart.chart()->installEventFilter(&layouts);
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
        const QRectF plot = chart.chart()->plotArea();
        const int half = QFontMetrics(chart.chart()->font()).height() / 2;
        QVERIFY2(plot.top() >= half, qPrintable(QString::number(plot.top())));
        QVERIFY(chart.chart()->size().width() - plot.right() >= half);
    }
};

PLINDOR_GUI_TEST_MAIN(TokenChartTest)
#include "tst_tokenchart.moc"

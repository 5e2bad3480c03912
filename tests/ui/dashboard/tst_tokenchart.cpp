#include "ui/dashboard/DashboardLogic.h"
#include "ui/dashboard/TokenChart.h"
#include "ui/shell/Theme.h"

#include "support/TestMain.h"

#include <QPainter>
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

    // The time axis names the minute of a fresh start, whose samples lie within one minute,
    // and over days every local midnight (about five of them), not one label for all.
    void timeAxisMarks_data()
    {
        QTest::addColumn<QDateTime>("first");
        QTest::addColumn<QDateTime>("last");
        QTest::addColumn<QStringList>("labels");
        const QLocale locale;
        const QString format = Dashboard::chartTimeFormat(locale.timeFormat(QLocale::ShortFormat));
        const QDateTime start = t0.addSecs(17);
        QTest::newRow("30 seconds") << start << start.addSecs(30)
                                    << QStringList{locale.toString(start.addSecs(15).toLocalTime(), format)};
        const QDateTime morning(QDate(2026, 3, 2), QTime(10, 0));
        QTest::newRow("6 days") << morning << morning.addDays(6)
                                << QStringList(6, locale.toString(QTime(0, 0), format));
    }

    void timeAxisMarks()
    {
        QFETCH(QDateTime, first);
        QFETCH(QDateTime, last);
        QFETCH(QStringList, labels);
        TokenChart chart;
        chart.resize(600, 320);
        chart.show();
        Dashboard::ChartProject p{QUuid::createUuid(), "api", Theme::projectColor(1), false, {}};
        p.samples = {{QUuid(), first, 0, 0}, {QUuid(), last, 500, 0}};
        chart.setData(Dashboard::tokenChartData({p}));
        QCoreApplication::processEvents();
        QCOMPARE(chart.timeLabels(), labels);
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

    // The areas composited by the chart match the engine filling them one by one (the same pixel
    // centres; at most a unit of rounding apart), except along the slanted top edges.
    void areaLayerMatchesTheEngine_data()
    {
        QTest::addColumn<QList<ChartArea>>("areas");
        QTest::addColumn<double>("bottom");
        const QColor mint = Theme::projectColor(1), coral = Theme::projectColor(4), sky = Theme::projectColor(6);
        auto tinted = [](QColor c) {
            c.setAlphaF(0.35f);
            return c;
        };
        QTest::newRow("one slanted area") << QList<ChartArea>{{QPolygonF({{0, 90}, {200, 10}}), tinted(mint)}}
                                          << 100.0;
        QTest::newRow("overlapping, later over earlier")
            << QList<ChartArea>{{QPolygonF({{0, 60}, {80, 20}, {200, 40}}), tinted(mint)},
                                {QPolygonF({{0, 30}, {120, 70}, {200, 5}}), tinted(coral)},
                                {QPolygonF({{0, 50}, {200, 50}}), tinted(sky)}}
            << 100.0;
        QTest::newRow("narrower than the plot, bottom inside the picture")
            << QList<ChartArea>{{QPolygonF({{40.3, 30}, {90.7, 70}, {150.2, 12}}), tinted(coral)}} << 80.5;
        QTest::newRow("a single point") << QList<ChartArea>{{QPolygonF({{100, 40}}), tinted(mint)}} << 100.0;
        QTest::newRow("above and below the picture")
            << QList<ChartArea>{{QPolygonF({{0, -40}, {200, 140}}), tinted(mint)}} << 100.0;
    }
    void areaLayerMatchesTheEngine()
    {
        QFETCH(QList<ChartArea>, areas);
        QFETCH(double, bottom);
        const QSize size(200, 100);
        const QImage layer = chartAreaLayer(size, bottom, areas);
        QImage engine(size, QImage::Format_ARGB32_Premultiplied);
        engine.fill(Qt::transparent);
        {
            QPainter painter(&engine);
            painter.setPen(Qt::NoPen);
            for (const ChartArea &area : areas) {
                QPolygonF outline = area.line;
                outline << QPointF(area.line.last().x(), bottom) << QPointF(area.line.first().x(), bottom);
                painter.setBrush(area.color);
                painter.drawPolygon(outline);
            }
        }
        int differing = 0;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const QRgb a = layer.pixel(x, y), b = engine.pixel(x, y);
                if (std::abs(qRed(a) - qRed(b)) > 1 || std::abs(qGreen(a) - qGreen(b)) > 1
                    || std::abs(qBlue(a) - qBlue(b)) > 1 || std::abs(qAlpha(a) - qAlpha(b)) > 1)
                    ++differing;
            }
        // Two pixels per column and area at most, where an edge runs through a pixel's centre.
        QVERIFY2(differing <= 2 * size.width() * int(areas.size()), qPrintable(QString::number(differing)));
        // Nothing under the bottom.
        const int firstBelow = int(std::floor(bottom - 0.5)) + 1;
        for (int y = firstBelow; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                QCOMPARE(qAlpha(layer.pixel(x, y)), 0);
    }

    // A server project sharing a local project's name joins its samples after the local ones, so
    // its line can run back in time: it still gets its area and line.
    void aSeriesRunningBackInTimeIsDrawn()
    {
        QVERIFY(runsLeftToRight(QPolygonF({{0, 1}, {1, 1}, {1, 2}, {3, 0}})));
        QVERIFY(!runsLeftToRight(QPolygonF({{0, 1}, {2, 1}, {1, 2}})));
        TokenChart chart;
        chart.resize(600, 320);
        chart.show();
        Dashboard::ChartProject local = project(QUuid::createUuid(), "web", 20, 1, 100);
        for (int i = 0; i < 20; ++i)
            local.samples.append({QUuid(), t0.addSecs(-30 * (20 - i)), 2000 + 50 * i, 0}); // earlier, joined after
        const auto data = Dashboard::tokenChartData({local});
        chart.setData(data);
        QCoreApplication::processEvents();
        const Dashboard::ChartSeries &series = data.series.first();
        QVERIFY(drawnAt(chart, data, series.points[10], series.color));
        QVERIFY(drawnAt(chart, data, series.points[30], series.color));
        // Under the line the area shows the project's colour, washed.
        const QImage image = chart.chartView()->grab().toImage();
        const QRectF plot = chart.canvas()->plotArea();
        const QColor under = image.pixelColor(QPointF(plot.center().x(), plot.bottom() - 3).toPoint());
        const QColor colour = series.color;
        QVERIFY2(under.alpha() > 40 && under.alpha() < 255 && std::abs(under.red() - colour.red()) <= 24
                     && std::abs(under.green() - colour.green()) <= 24 && std::abs(under.blue() - colour.blue()) <= 24,
                 qPrintable(under.name(QColor::HexArgb)));
    }

    // A new sample moves the time axis; its labels are those a chart made for the new data shows.
    void timeAxisFollowsTheSamples()
    {
        TokenChart chart;
        chart.resize(600, 320);
        chart.show();
        const QUuid id = QUuid::createUuid();
        for (const int samples : {20, 21, 22, 90, 91, 400}) {
            const auto data = Dashboard::tokenChartData({project(id, "api", samples)});
            chart.setData(data);
            QCoreApplication::processEvents();
            TokenChart fresh;
            fresh.resize(600, 320);
            fresh.show();
            fresh.setData(data);
            QCoreApplication::processEvents();
            QCOMPARE(chart.timeLabels(), fresh.timeLabels());
            QCOMPARE(chart.canvas()->plotArea(), fresh.canvas()->plotArea());
            QCOMPARE(chart.chartView()->grab().toImage(), fresh.chartView()->grab().toImage());
        }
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

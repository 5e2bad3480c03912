#include "ui/dashboard/ChartModule.h"
#include "ui/dashboard/DashboardLogic.h"
#include "ui/dashboard/TokenChart.h"
#include "ui/shell/Theme.h"

#include "support/TestMain.h"

#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;

namespace {

// The files of the libraries mapped into this process whose names hold `name`.
QStringList mappedLibraries(const QString &name)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(cannot read /proc/self/maps)")};
    QStringList files;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QString file = QString::fromUtf8(line.mid(line.indexOf('/')));
        if (line.contains('/') && file.contains(name) && !files.contains(file))
            files << file;
    }
    return files;
}

Dashboard::ChartData someData()
{
    Dashboard::ChartProject p{QUuid::createUuid(), "api", Theme::projectColor(1), false, {}};
    const QDateTime t0(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
    for (int i = 0; i < 5; ++i)
        p.samples.append({QUuid(), t0.addSecs(30 * i), 100 * i, 0});
    return Dashboard::tokenChartData({p});
}

} // namespace

class ChartModuleTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Charts costs milliseconds to load: a program that links it pays them before `main`,
    // before the window's first paint. It comes with the first chart instead. (First in this
    // class: nothing before it may have made a chart.)
    void qtChartsLoadsWithTheFirstChart()
    {
        QCOMPARE(mappedLibraries("libQt6Charts"), QStringList());
        TokenChart chart;
        QVERIFY(chart.canvas());
        QCOMPARE(mappedLibraries("libQt6Charts").size(), 1);
        chart.resize(600, 320);
        chart.show();
        chart.setData(someData());
        QVERIFY(chart.showsChart());
        QCOMPARE(chart.tokenLabels(), QStringList({"0", "250", "500", "750", "1k"}));
    }

    void openingFailsWithItsReason_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "/nonexistent/libplindor_charts.so" << "no such file";
        QTest::newRow("not a library") << "garbage" << "";
        // A library that loads but has no factory (or another version's).
        QTest::newRow("no factory") << mappedLibraries("libQt6Core").value(0) << "plindor_create_chart_canvas_v1";
    }

    void openingFailsWithItsReason()
    {
        QFETCH(QString, file);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        if (file == "garbage") {
            file = dir.filePath("libplindor_charts.so");
            QFile garbage(file);
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            garbage.write("not an ELF file");
        }
        QVERIFY(QFileInfo::exists(file) || file.startsWith("/nonexistent"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^action=charts_open outcome=failed reason=.*" +
                                                              QRegularExpression::escape(file)));
        const ChartModule module = ChartModule::open({file});
        QVERIFY(!module.factory);
        QVERIFY2(module.error.contains(file) && module.error.contains(reason), qPrintable(module.error));
    }

    // Without the module the card says the chart is unavailable in its place, whatever data comes;
    // the reason was logged once, when the module was opened, and not again for each chart.
    void withoutTheModuleTheCardSaysSo()
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^action=charts_open outcome=failed"));
        const ChartModule missing = ChartModule::open({"/nonexistent/libplindor_charts.so"});
        QTest::failOnWarning(QRegularExpression("action=charts_open"));
        for (int i = 0; i < 2; ++i) {
            TokenChart chart(nullptr, missing);
            chart.resize(600, 320);
            chart.show();
            chart.setData(someData());
            chart.setData(Dashboard::tokenChartData({}));
            QVERIFY(!chart.canvas());
            QVERIFY(!chart.showsChart());
            QVERIFY(!chart.chartView());
            QStringList shown;
            for (QLabel *label : chart.findChildren<QLabel *>())
                if (label->isVisible())
                    shown << label->text();
            QVERIFY2(shown.contains("Chart unavailable"), qPrintable(shown.join(" | ")));
            QVERIFY(!shown.contains("Waiting for data"));
            QCOMPARE(chart.tokenLabels(), QStringList());
        }
    }
};

PLINDOR_GUI_TEST_MAIN(ChartModuleTest)
#include "tst_chartmodule.moc"

// The Runs table at the width a project's page has at the default and the smallest window, at
// the tests' font and at a desktop's of 10 to 13 pt, also changed while it is shown: no outcome,
// figure or column title is cut, nothing runs past its edge, and the run titles give way last.
#include "AgentsFixture.h"

#include "support/DesktopFont.h"
#include "support/TestMain.h"
#include "ui/agents/AgentsLogic.h"
#include "ui/agents/PastRunView.h"
#include "ui/agents/RunsView.h"
#include "ui/shell/ComponentWidgets.h"

#include <QApplication>
#include <QHeaderView>
#include <QTableWidget>
#include <QTest>

#include <optional>

using namespace corvane;

namespace {


// What the table shows cut: an outcome word, a figure or a column heading narrower than it
// needs; the titles narrower than they need while the error column still shows, or narrower
// than a heading while a column that gives way before them still shows; and columns running
// past the table's edge.
QStringList cutColumns(QTableWidget *table)
{
    QStringList cut;
    const auto needs = [table](int column) {
        return std::max(static_cast<QAbstractItemView *>(table)->sizeHintForColumn(column),
                        table->horizontalHeader()->sectionSizeHint(column));
    };
    for (int row = 0; row < table->rowCount(); ++row) {
        auto *outcome = table->cellWidget(row, 0)->findChild<ElidedLabel *>();
        if (outcome->width() < outcome->sizeHint().width() - 1)
            cut << outcome->fullText();
    }
    int shown = 0;
    for (int column = 0; column < table->columnCount(); ++column) {
        if (table->isColumnHidden(column))
            continue;
        shown += table->columnWidth(column);
        if (column != 2 && column != 9 && table->columnWidth(column) < needs(column))
            cut << table->horizontalHeaderItem(column)->text();
    }
    if (table->columnWidth(2) < table->horizontalHeader()->sectionSizeHint(2))
        cut << QStringLiteral("the titles' heading");
    if (table->columnWidth(2) < needs(2) && !table->isColumnHidden(9))
        cut << QStringLiteral("the titles, with the error beside them");
    if (shown > table->viewport()->width())
        cut << QStringLiteral("%1 px of columns in a table %2 wide").arg(shown).arg(table->viewport()->width());
    return cut;
}

} // namespace

class RunsFitTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The page's width beside the sidebar at the default and the smallest window, at the tests'
    // font and a desktop's, also when the desktop's font changes while the table is shown.
    void everyOutcomeAndFigureReadsWhole_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("points");
        QTest::addColumn<int>("turnedTo");
        for (const int window : {1280, 1100}) {
            const QByteArray size = QByteArray::number(window);
            QTest::newRow(size + ", the tests' font") << window - 250 << 0 << 0;
            for (const int points : {10, 11, 12, 13})
                QTest::newRow(size + ", " + QByteArray::number(points) + " pt") << window - 250 << points << 0;
            QTest::newRow(size + ", 10 pt turned 13 pt") << window - 250 << 10 << 13;
        }
    }
    void everyOutcomeAndFigureReadsWhole()
    {
        QFETCH(int, width);
        QFETCH(int, points);
        QFETCH(int, turnedTo);
        std::optional<test::DesktopFont> font;
        if (points > 0)
            font.emplace(test::desktopSansFont(points));
        AgentsFixture f;
        f.addProject("alpha");
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QList<RunRecord> history;
        using O = RunRecord::Outcome;
        for (O outcome : {O::succeeded, O::failed, O::timedOut, O::stalled, O::canceled}) {
            RunRecord run = AgentsFixture::run(QStringLiteral("ALPHA-%1").arg(history.size() + 120), int(history.size()) * 70, now);
            run.outcome = outcome;
            run.startedAt = run.endedAt.addSecs(-3725);
            run.turns = 124;
            run.tokens.total = 1284000;
            run.costUSD = 12.48;
            run.title = QStringLiteral("Make the login form recover from failed attempts (%1)").arg(history.size());
            if (outcome == O::failed)
                run.error = QStringLiteral("verification failed: 1 of 2 checks failed");
            history << run;
        }
        f.orchestrator(0)->setHistory(history);
        RunsView view(f.orchestrator(0), f.context());
        view.resize(width, 500);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTableWidget *table = view.table();
        if (turnedTo > 0) {
            QTRY_COMPARE(cutColumns(table), QStringList());
            QApplication::setFont(test::desktopSansFont(turnedTo));
        }
        QTRY_COMPARE(cutColumns(table), QStringList());
        // No row lower than its chip and outcome need.
        for (int row = 0; row < table->rowCount(); ++row)
            QVERIFY2(table->rowHeight(row) >= table->cellWidget(row, 1)->minimumSizeHint().height(), qPrintable(QString::number(row)));
    }

    // Given less and less width, the error goes first, then the least looked-at columns one by
    // one, and the title, the issue and the outcome stay.
    void columnsGiveWayInTurn_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<bool>>("hidden");
        QTest::addColumn<int>("title");
        // Needs: outcome 100, issue 80, title 300, turns 40, checks 60, duration 70, tokens 60,
        // cost 50, ended 80, error 200; fixed at their design width or need: 110 90 50 70 80 70
        // 60 90, 620 together.
        const QList<bool> none(10, false);
        QList<bool> noError = none;
        noError[9] = true;
        QList<bool> noEnded = noError;
        noEnded[8] = true;
        QList<bool> noTurns = noEnded;
        noTurns[3] = true;
        QList<bool> all = noTurns;
        for (int column : {7, 6, 5, 4})
            all[column] = true;
        QTest::newRow("room for everything") << 1200 << none << 380;
        QTest::newRow("the error narrower than it needs") << 1000 << none << 300;
        QTest::newRow("the error at its heading") << 970 << none << 300;
        QTest::newRow("no room for the error's heading") << 960 << noError << 340;
        QTest::newRow("the titles cut, down to their floor") << 770 << noError << 150;
        QTest::newRow("the ended time goes") << 760 << noEnded << 230;
        QTest::newRow("then the turns") << 670 << noTurns << 190;
        QTest::newRow("all that may go has gone") << 300 << all << 100;
    }
    void columnsGiveWayInTurn()
    {
        QFETCH(int, width);
        QFETCH(QList<bool>, hidden);
        QFETCH(int, title);
        const RunsColumns fit = fitRunsColumns(width, {100, 80, 300, 40, 60, 70, 60, 50, 80, 200}, 50, 150);
        QCOMPARE(fit.hidden, hidden);
        QCOMPARE(fit.widths[runsTitleColumn], title);
        int shown = 0;
        for (int column = 0; column < 10; ++column)
            shown += fit.hidden[column] ? 0 : fit.widths[column];
        if (title > 100)
            QCOMPARE(shown, width);
    }
};

PLINDOR_GUI_TEST_MAIN(RunsFitTest)
#include "tst_runsfit.moc"

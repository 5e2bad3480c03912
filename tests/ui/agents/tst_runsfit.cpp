// The Runs table at the width a project's page has at the default and the smallest window, at
// the tests' font and at a desktop's larger one: no outcome, figure or column title is cut, and
// the run titles give way last.
#include "AgentsFixture.h"

#include "support/DesktopFont.h"
#include "support/TestMain.h"
#include "ui/agents/PastRunView.h"
#include "ui/agents/RunsView.h"
#include "ui/shell/ComponentWidgets.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QTest>

using namespace corvane;

class RunsFitTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyOutcomeAndFigureReadsWhole_data() { test::addWindowRows(); }
    void everyOutcomeAndFigureReadsWhole()
    {
        QFETCH(QSize, size);
        QFETCH(bool, desktopFont);
        const auto font = test::desktopFontIf(desktopFont);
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
            run.title = QStringLiteral("Add rate limiting to the login endpoint (%1)").arg(history.size());
            history << run;
        }
        f.orchestrator(0)->setHistory(history);
        // The page's width beside the sidebar.
        RunsView view(f.orchestrator(0), f.context());
        view.resize(size.width() - 250, 500);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTableWidget *table = view.table();
        QStringList cut;
        for (int row = 0; row < table->rowCount(); ++row) {
            auto *outcome = table->cellWidget(row, 0)->findChild<ElidedLabel *>();
            if (outcome->width() < outcome->sizeHint().width() - 1)
                cut << outcome->fullText();
        }
        for (int column : {0, 1, 3, 4, 5, 6, 7, 8})
            if (table->columnWidth(column) < std::max(static_cast<QAbstractItemView *>(table)->sizeHintForColumn(column), table->horizontalHeader()->sectionSizeHint(column)))
                cut << table->horizontalHeaderItem(column)->text();
        QCOMPARE(cut, QStringList());
        // The titles give way last: while they are cut, the empty error column keeps no more
        // than its heading.
        const auto needs = [table](int column) {
            return std::max(static_cast<QAbstractItemView *>(table)->sizeHintForColumn(column),
                            table->horizontalHeader()->sectionSizeHint(column));
        };
        if (table->columnWidth(2) < needs(2))
            QCOMPARE(table->columnWidth(9), table->horizontalHeader()->sectionSizeHint(9));
    }
};

PLINDOR_GUI_TEST_MAIN(RunsFitTest)
#include "tst_runsfit.moc"

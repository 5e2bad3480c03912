// A past run, the Runs table and the transcript in the light scheme and after the desktop turned
// dark while they were open: every coloured text reads where it is drawn.
#include "AgentsFixture.h"
#include "support/DarkPalette.h"
#include "support/TestMain.h"
#include "support/TextContrast.h"
#include "ui/agents/AgentsView.h"
#include "ui/shell/MainWindow.h"
#include "ui/agents/PastRunView.h"
#include "ui/agents/RunExtras.h"
#include "ui/agents/RunsView.h"
#include "ui/agents/TranscriptView.h"
#include "ui/shell/Theme.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

using namespace corvane;
using Kind = TranscriptItem::Kind;

namespace {

QLabel *labelWithText(QWidget *parent, const QString &text)
{
    for (QLabel *label : parent->findChildren<QLabel *>())
        if (label->text() == text)
            return label;
    return nullptr;
}

VerificationRound round(QList<bool> passed)
{
    VerificationRound round;
    round.at = QDateTime::currentDateTimeUtc();
    for (qsizetype i = 0; i < passed.size(); ++i)
        round.results.append(CheckResult{QStringLiteral("check %1").arg(i), passed[i]});
    return round;
}

TranscriptItem item(Kind kind, const QString &title, const QString &body)
{
    return {QUuid::createUuid(), QDateTime(QDate(2026, 3, 2), QTime(10, 0, 5), Qt::UTC), kind, title, body};
}

// The contrast of a label's own text colour on the window it sits on.
double inkContrast(const QWidget *label)
{
    return Theme::contrastRatio(label->palette().color(QPalette::WindowText),
                                QApplication::palette().color(QPalette::Window));
}

} // namespace

class AgentsColoursTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The blocked hosts' title and "Allow" chips, the screenshots' title and the rest of a past
    // run read in light, and again once the desktop turned dark under the open view.
    void pastRunReadsAndFollowsTheScheme()
    {
        AgentsFixture f;
        f.addProject("alpha");
        RunRecord run = AgentsFixture::run("A-1", 1, QDateTime::currentDateTimeUtc());
        run.blockedHosts = QStringList{"api.example.com", "cdn.example.com", "fonts.example.com"};
        run.artifacts = QStringList{f.temp.filePath("one.png"), f.temp.filePath("two.png")};
        PastRunView view(run, f.orchestrator(0), f.context());
        view.resize(900, 640);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(view.blockedHosts() && view.screenshots());
        QCOMPARE(view.blockedHosts()->title(), QStringLiteral("The sandbox blocked 3 hosts"));
        QVERIFY(view.blockedHosts()->allowButton("api.example.com"));
        QCOMPARE(view.screenshots()->title(), QStringLiteral("Browser checks · 2 screenshots"));
        const QList<QWidget *> coloured = {labelWithText(view.blockedHosts(), view.blockedHosts()->title()),
                                           view.blockedHosts()->allowButton("api.example.com"),
                                           labelWithText(view.screenshots(), view.screenshots()->title())};
        QVERIFY(!coloured.contains(nullptr));
        QTRY_VERIFY2_WITH_TIMEOUT(test::weakestDrawn(coloured) >= 4.5, qPrintable(QString::number(test::weakestDrawn(coloured))), 10000);

        const test::DarkScheme dark;
        QTRY_VERIFY2_WITH_TIMEOUT(test::weakestDrawn(coloured) >= 4.5, qPrintable(QString::number(test::weakestDrawn(coloured))), 10000);
    }

    // The Checks figures keep their state's hue at a lightness that reads, in either scheme.
    void checksFiguresRead()
    {
        AgentsFixture f;
        f.addProject("alpha");
        const QDateTime now = QDateTime::currentDateTimeUtc();
        RunRecord passed = AgentsFixture::run("A-2", 1, now);
        passed.checks = QList<VerificationRound>{round({true, true})};
        RunRecord failed = AgentsFixture::run("A-1", 5, now);
        failed.checks = QList<VerificationRound>{round({true, false})};
        f.orchestrator(0)->setHistory({passed, failed});
        RunsView view(f.orchestrator(0), f.context());
        view.resize(1100, 400);
        view.show();
        const auto badge = [&view](int row) { return view.table()->cellWidget(row, 4)->findChild<ChecksBadge *>(); };
        QVERIFY(badge(0) && badge(1));
        QCOMPARE(badge(0)->accessibleName(), QStringLiteral("2/2"));
        QCOMPARE(badge(1)->accessibleName(), QStringLiteral("1/2"));
        for (int row : {0, 1})
            QVERIFY2(inkContrast(badge(row)) >= 4.5, qPrintable(QString::number(inkContrast(badge(row)))));
        const QColor lightInk = badge(0)->palette().color(QPalette::WindowText);

        const test::DarkScheme dark;
        for (int row : {0, 1})
            QTRY_VERIFY2_WITH_TIMEOUT(badge(row) && inkContrast(badge(row)) >= 4.5, "a Checks figure kept the light ink",
                                      10000);
        QVERIFY(badge(0)->palette().color(QPalette::WindowText) != lightInk);
    }

    // A selected recent run's outcome and time read on its project's wash, whatever the
    // project's colour, in light and after the desktop turned dark; the row let go takes the
    // kit's tone again.
    void selectedRecentRunReads()
    {
        AgentsFixture f;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < 8; ++i) {
            f.addProject(QStringLiteral("p%1").arg(i));
            RunRecord run = AgentsFixture::run(QStringLiteral("P%1-1").arg(i), i + 1, now);
            run.outcome = RunRecord::Outcome::failed;
            f.orchestrator(i)->setHistory({run});
        }
        // On the Live Agents page of the window, over its glass and aurora.
        MainWindow window(*f.model, f.remote, f.desktop);
        const AgentsContext context = f.context();
        window.setPageFactory([context](const Route &route, QWidget *parent) { return agentsPage(route, context, parent); });
        window.resize(1280, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.command(QStringLiteral("Live Agents"))->trigger();
        QTRY_VERIFY(qobject_cast<AgentsView *>(window.currentPage()) && !window.isTransitioning());
        AgentsView &page = *qobject_cast<AgentsView *>(window.currentPage());
        QTRY_COMPARE(page.recentRows().size(), 8);
        const auto texts = [](QWidget *row) {
            return QList<QWidget *>{labelWithText(row, QStringLiteral("failed")), row->findChild<QLabel *>("when")};
        };
        const auto readEach = [&](const QString &scheme) {
            for (int i = 0; i < 8; ++i) {
                AgentsListRow *row = page.recentRows().at(i);
                QTest::mouseClick(row, Qt::LeftButton);
                QTRY_VERIFY(page.recentRows().at(i)->selected());
                row = page.recentRows().at(i);
                QVERIFY(!texts(row).contains(nullptr));
                QTRY_VERIFY2_WITH_TIMEOUT(test::weakestDrawn(texts(row)) >= 4.5,
                                          qPrintable(QStringLiteral("%1, row %2: %3").arg(scheme).arg(i).arg(test::weakestDrawn(texts(row)))),
                                          10000);
            }
            AgentsListRow *left = page.recentRows().at(0);
            QCOMPARE(labelWithText(left, QStringLiteral("failed"))->palette().color(QPalette::WindowText), Theme::secondaryForeground());
        };
        readEach(QStringLiteral("light"));
        const test::DarkScheme dark;
        readEach(QStringLiteral("dark"));
    }

    // The transcript's symbols, captions and "Show all" follow a change of the scheme.
    void transcriptFollowsTheScheme()
    {
        TranscriptView view;
        view.resize(700, 500);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QList<TranscriptItem> items = {
            item(Kind::system, QStringLiteral("Session started"), QStringLiteral("model: sonnet")),
            item(Kind::thinking, QString(), QStringLiteral("Looking at the failing test first.")),
            item(Kind::toolCall, QStringLiteral("Bash"), QStringLiteral("npm test")),
            item(Kind::toolResult, QString(), QStringLiteral("ok ").repeated(400)),
            item(Kind::error, QStringLiteral("Turn failed"), QStringLiteral("the model refused")),
        };
        // The project's colour is pale yellow: as a text colour it needs the readable step most.
        view.setItems(items, false, true, true, QColor(0xff, 0xe0, 0x66), false);
        view.layoutNow();
        QPushButton *showAll = nullptr;
        for (QPushButton *button : view.findChildren<QPushButton *>())
            if (button->text().startsWith(QStringLiteral("Show all")))
                showAll = button;
        QVERIFY(showAll);
        // "Show all", a caption in the secondary tone, and the thinking row's symbol.
        QLabel *caption = labelWithText(&view, QStringLiteral("Looking at the failing test first."));
        QLabel *brain = nullptr;
        for (QLabel *label : view.findChildren<QLabel *>())
            if (!label->pixmap().isNull() && label->parentWidget() == caption->parentWidget() && label->width() == 24)
                brain = label;
        QVERIFY(caption && brain);
        // Text needs 4.5:1, a symbol 3:1.
        const QList<QWidget *> coloured = {showAll, caption};
        QTRY_VERIFY2_WITH_TIMEOUT(test::weakestDrawn(coloured) >= 4.5, qPrintable(QString::number(test::weakestDrawn(coloured))), 10000);
        QVERIFY(test::drawnContrast(brain) >= 3);

        const test::DarkScheme dark;
        QTRY_VERIFY2_WITH_TIMEOUT(test::weakestDrawn(coloured) >= 4.5, qPrintable(QString::number(test::weakestDrawn(coloured))), 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(test::drawnContrast(brain) >= 3, qPrintable(QString::number(test::drawnContrast(brain))), 10000);
    }
};

PLINDOR_GUI_TEST_MAIN(AgentsColoursTest)
#include "tst_agentscolours.moc"

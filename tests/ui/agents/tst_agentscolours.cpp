// A past run, the Runs table and the transcript in the light scheme and after the desktop turned
// dark while they were open: every coloured text reads where it is drawn.
#include "AgentsFixture.h"
#include "support/ContrastAudit.h"
#include "support/DarkPalette.h"
#include "support/TestMain.h"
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

// What the audit finds on `window`, or nothing; for QTRY, which waits until a view has followed.
QString findings(QWidget *window)
{
    return test::describe(test::auditContrast(window));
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
        QVERIFY(view.blockedHosts());
        QCOMPARE(view.blockedHosts()->title(), QStringLiteral("The sandbox blocked 3 hosts"));
        QVERIFY(view.blockedHosts()->allowButton("api.example.com"));
        QCOMPARE(view.screenshots()->title(), QStringLiteral("Browser checks · 2 screenshots"));
        QTRY_COMPARE_WITH_TIMEOUT(findings(&view), QString(), 10000);

        const test::DarkScheme dark;
        QTRY_COMPARE_WITH_TIMEOUT(findings(&view), QString(), 10000);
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
        QTRY_COMPARE_WITH_TIMEOUT(findings(&view), QString(), 10000);

        const test::DarkScheme dark;
        QTRY_COMPARE_WITH_TIMEOUT(findings(&view), QString(), 10000);
    }
};

PLINDOR_GUI_TEST_MAIN(AgentsColoursTest)
#include "tst_agentscolours.moc"

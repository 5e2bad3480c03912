// A busy running project's page in the main window at the default size and at the smallest
// window, at the tests' font and at a desktop's larger one: the header's statistics and every
// other text of it read whole; and its sheets at a desktop's fonts.
#include "ProjectFixture.h"

#include "support/CutText.h"
#include "support/DesktopFont.h"
#include "support/LayoutAudit.h"
#include "support/TestMain.h"

#include "orchestrator/RetryEntry.h"
#include "ui/project/EditProjectSheet.h"
#include "ui/project/IssueSheets.h"
#include "ui/project/ProjectView.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/PageWidgets.h"

#include <QLabel>
#include <QLineEdit>

#include <optional>

using namespace corvane;

class ProjectFitTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void headerReadsWhole_data() { test::addWindowRows(); }
    void headerReadsWhole()
    {
        QFETCH(QSize, size);
        QFETCH(bool, desktopFont);
        const auto font = test::desktopFontIf(desktopFont);
        ProjectFixture f(QStringLiteral("agent:\n  max_concurrent_agents: 10\n"));
        f.orchestrator->setStatus(ServiceStatus::running());
        f.orchestrator->setNextTickAt(QDateTime::currentDateTimeUtc().addSecs(24));
        f.setRunning(f.orchestrator, {"WEB-7", "WEB-8"});
        f.orchestrator->setRetryAttempts({{"id-WEB-9", RetryEntry{}}});
        f.orchestrator->setTotals({0, 0, 385000});
        f.orchestrator->setTotalCostUSD(0.004);

        MainWindow window(*f.model, f.remote, f.desktop);
        window.setPageFactory([&](const Route &route, QWidget *parent) { return projectPage(route, f.context, parent); });
        window.resize(size);
        window.show();
        f.model->setSelection(SidebarItem::project(f.project.id));
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<ProjectView *>(window.currentPage()), 10000);
        auto *page = qobject_cast<ProjectView *>(window.currentPage());
        QWidget *header = page->header();
        QTRY_VERIFY_WITH_TIMEOUT(header->findChild<QWidget *>("nextPoll")->isVisible(), 10000);
        test::settleLayouts();
        QCOMPARE(window.size(), size);

        // Every figure and its label, whole: "385k", "$0.00", "in 24s", "Next poll".
        for (const char *name : {"Running", "Retrying", "Tokens", "Spend", "nextPoll"}) {
            auto *stat = header->findChild<QWidget *>(name);
            QVERIFY2(stat && stat->isVisible(), name);
            for (QLabel *label : stat->findChildren<QLabel *>()) {
                QVERIFY2(!label->text().isEmpty(), name);
                QVERIFY2(label->width() >= label->fontMetrics().horizontalAdvance(label->text()),
                         qPrintable(QStringLiteral("%1: \"%2\" is %3 wide, needs %4")
                                        .arg(name, label->text())
                                        .arg(label->width())
                                        .arg(label->fontMetrics().horizontalAdvance(label->text()))));
                // Inside the capsule, and the capsule inside the header.
                const QRect inHeader(label->mapTo(header, QPoint(0, 0)), label->size());
                QVERIFY2(header->rect().contains(inHeader), qPrintable(label->text()));
            }
        }
        QCOMPARE(test::cutTexts(header), QStringList());
        QCOMPARE(test::LayoutAudit::faults(header), QStringList());
        // The controls stay whole and within the page.
        for (const char *name : {"pause", "stop", "projectActions"}) {
            auto *button = header->findChild<QWidget *>(name);
            QVERIFY2(button->isVisible() && page->rect().contains(QRect(button->mapTo(page, QPoint(0, 0)), button->size())), name);
        }
    }

    // The banner's message is set in the code face: the app's own messages show their code
    // without the backticks that mark it.
    void bannerShowsCodeWithoutMarks()
    {
        ProjectFixture f;
        ProjectView page(f.orchestrator, f.context);
        page.resize(1100, 700);
        page.show();
        f.orchestrator->setPreflightError(QStringLiteral(
            "sandbox_policy: agents must run in a sandbox here: add `docker: { enabled: true }` (or `sandbox: { provider: docker }`)."));
        QTRY_VERIFY_WITH_TIMEOUT(page.banner(), 10000);
        auto *message = page.banner()->findChild<CrossFadeText *>("bannerMessage");
        QCOMPARE(message->text(), "sandbox_policy: agents must run in a sandbox here: add docker: { enabled: true } (or sandbox: { provider: docker }).");
        QVERIFY(!message->toolTip().contains(QLatin1Char(0x60)));
        // Other marks, and a backtick that pairs with none, stay as typed.
        f.orchestrator->setPreflightError(QStringLiteral("docker_unavailable: `docker` not found; cron */15 * * * * and a stray ` stay"));
        QTRY_COMPARE_WITH_TIMEOUT(message->text(), "docker_unavailable: docker not found; cron */15 * * * * and a stray ` stay", 10000);
    }

    // The project's sheets at the tests' font and at a desktop's 10 and 13 pt: every label,
    // button and empty field's placeholder reads whole ("Blocked by (e.g. CRV-3)" included).
    void sheetsReadWhole_data()
    {
        QTest::addColumn<int>("points");
        QTest::newRow("the tests' font") << 0;
        QTest::newRow("10 pt") << 10;
        QTest::newRow("13 pt") << 13;
    }
    void sheetsReadWhole()
    {
        QFETCH(int, points);
        std::optional<test::DesktopFont> font;
        if (points > 0)
            font.emplace(QFont(QStringLiteral("DejaVu Sans"), points));
        ProjectFixture f;
        const QString id = f.file("Make the login form recover from failed attempts");
        QStringList faults;
        const auto read = [&faults](QDialog &sheet, const QString &name) {
            sheet.show();
            QVERIFY(QTest::qWaitForWindowExposed(&sheet));
            test::LayoutAudit::settle(&sheet);
            for (const QString &fault : test::LayoutAudit::faults(&sheet))
                faults << name + QStringLiteral(": ") + fault;
        };
        {
            NewIssueSheet sheet(f.orchestrator, QStringLiteral("Todo"));
            QVERIFY(sheet.findChild<QLineEdit *>("blockedByField"));
            read(sheet, QStringLiteral("New Issue"));
        }
        {
            IssueDetailSheet sheet(f.orchestrator, f.issue(id), f.context);
            read(sheet, QStringLiteral("the issue"));
        }
        {
            EditProjectSheet sheet(f.project, f.model.get());
            read(sheet, QStringLiteral("Edit Project"));
        }
        QCOMPARE(faults, QStringList());
    }
};

PLINDOR_GUI_TEST_MAIN(ProjectFitTest)
#include "tst_projectfit.moc"

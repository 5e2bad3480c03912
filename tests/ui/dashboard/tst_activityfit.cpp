// Activity at the width the main window gives it at the default and the smallest size, at the
// tests' font and at a desktop's larger one: the level picker and the filters read whole.
#include "DashboardFixture.h"

#include "support/DesktopFont.h"
#include "support/LayoutAudit.h"
#include "support/TestMain.h"
#include "ui/dashboard/ActivityView.h"
#include "ui/shell/FakeDesktopServices.h"

#include <QTest>
#include <QToolButton>

using namespace corvane;

class ActivityFitTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void filtersReadWhole_data() { test::addWindowRows(); }
    void filtersReadWhole()
    {
        QFETCH(QSize, size);
        QFETCH(bool, desktopFont);
        const auto font = test::desktopFontIf(desktopFont);
        DashboardFixture fixture;
        fixture.addProject("web");
        for (LogLevel level : allLogLevels())
            fixture.model->appendAppLog(level, "web", "action=tick outcome=started issue_identifier=WEB-12");
        FakeDesktopServices desktop;
        // The page's width beside the sidebar.
        ActivityView view(*fixture.model, desktop);
        view.resize(size.width() - 250, size.height());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        test::LayoutAudit::settle(&view);
        QStringList cut;
        for (LogLevel level : allLogLevels())
            if (QToolButton *button = view.levelButton(level); button->width() < button->sizeHint().width())
                cut << QStringLiteral("%1: %2 wide, needs %3").arg(button->text()).arg(button->width()).arg(button->sizeHint().width());
        QCOMPARE(cut, QStringList());
        QCOMPARE(test::LayoutAudit::faults(&view), QStringList());
    }
};

PLINDOR_GUI_TEST_MAIN(ActivityFitTest)
#include "tst_activityfit.moc"

// The automation sheets as they open, at the tests' font and at a desktop's larger one: as tall
// as their form, with no blank band between the last field and the buttons.
#include "AutomationEditor.h"

#include "support/CutText.h"
#include "support/DesktopFont.h"
#include "support/TestMain.h"
#include "ui/automation/AutomationWidgets.h"

#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace corvane;

class SheetFitTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sheetsAreAsTallAsTheirForm_data()
    {
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<bool>("desktopFont");
        for (const bool desktopFont : {false, true})
            for (const char *sheet : {"watch ci", "watch sentry", "schedule", "check"})
                QTest::newRow(qPrintable(QString(sheet) + (desktopFont ? ", desktop font" : ""))) << QString(sheet) << desktopFont;
    }
    void sheetsAreAsTallAsTheirForm()
    {
        QFETCH(QString, sheet);
        QFETCH(bool, desktopFont);
        const auto font = test::desktopFontIf(desktopFont);
        AutomationEditor e("tracker:\n  kind: local\nverify:\n  checks:\n    - name: Tests\n      run: npm test\n");
        EditorSheet *open = nullptr;
        if (sheet == "watch ci") {
            e.signalsSection()->beginAddWatch(SignalSettings::WatchKind::githubActions);
            open = e.signalsSection()->watchSheet();
        } else if (sheet == "watch sentry") {
            e.signalsSection()->beginAddWatch(SignalSettings::WatchKind::sentry);
            open = e.signalsSection()->watchSheet();
        } else if (sheet == "schedule") {
            e.signalsSection()->beginAddSchedule();
            open = e.signalsSection()->scheduleSheet();
        } else {
            e.checks()->beginEdit(0);
            open = e.checks()->sheet();
        }
        QVERIFY(open);
        QTRY_VERIFY_WITH_TIMEOUT(open->isVisible(), 10000);
        test::settleLayouts();
        // As tall as the form at the sheet's width: the room its body is given is the room it fills.
        const int needs = open->layout()->totalHeightForWidth(open->width());
        QVERIFY2(open->height() <= needs, qPrintable(QStringLiteral("%1 high, the form needs %2").arg(open->height()).arg(needs)));
        // A scroll area in it is no taller than the form it holds, unless that form scrolls.
        for (QScrollArea *scroll : open->findChildren<QScrollArea *>()) {
            QWidget *content = scroll->widget();
            if (!scroll->isVisible() || !content || scroll->verticalScrollBar()->isVisible())
                continue;
            const int form = content->hasHeightForWidth() ? content->heightForWidth(scroll->viewport()->width()) : content->sizeHint().height();
            QVERIFY2(scroll->viewport()->height() <= form + 1,
                     qPrintable(QStringLiteral("a form %1 high in a list %2 high").arg(form).arg(scroll->viewport()->height())));
        }
        QCOMPARE(test::cutTexts(open), QStringList());
    }
};

PLINDOR_GUI_TEST_MAIN(SheetFitTest)
#include "tst_sheetfit.moc"

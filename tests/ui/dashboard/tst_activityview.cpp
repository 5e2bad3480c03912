#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "DashboardFixture.h"

#include "platform/Paths.h"
#include "ui/dashboard/ActivityView.h"
#include "ui/shell/FakeDesktopServices.h"

#include "support/DarkPalette.h"
#include "support/TextContrast.h"
#include "support/TestMain.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/Theme.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

using namespace corvane;

namespace {

// `count` lines cycling through the levels and the projects web, api, server and corvane.
void fill(AppModel &model, int count, int from = 0)
{
    static const QStringList projects{"web", "api", "server", "corvane"};
    for (int i = from; i < from + count; ++i)
        model.appendAppLog(LogLevel(i % 4), projects[(i / 4) % 4],
                           QString("action=tick outcome=%1 issue_identifier=W-%2").arg(i % 3 ? "started" : "FAILED").arg(i));
}

QStringList projectItems(const QComboBox *combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i) + "=" + combo->itemData(i).toString();
    return out;
}

} // namespace

class ActivityViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void filtersCountAndEmptyState()
    {
        DashboardFixture fixture;
        fixture.addProject("web");
        fixture.addProject("api");
        FakeDesktopServices desktop;
        ActivityView view(*fixture.model, desktop);
        view.resize(1100, 700);
        view.show();
        settle();
        // The model's own start-up lines may be there; start from a known log.
        const qsizetype before = fixture.model->logs().size();
        QVERIFY(!view.emptyState()->isHidden() || before > 0);

        fill(*fixture.model, 3000);
        settle();
        QCOMPARE(fixture.model->logs().size(), 3000);
        // Info and above of all projects: three lines in four.
        QCOMPARE(view.countLabel()->text(), "2250 entries");
        QTest::mouseClick(view.levelButton(LogLevel::Debug), Qt::LeftButton);
        QCOMPARE(view.countLabel()->text(), "3000 entries");
        QTest::mouseClick(view.levelButton(LogLevel::Error), Qt::LeftButton);
        QCOMPARE(view.countLabel()->text(), "750 entries");
        QTest::mouseClick(view.levelButton(LogLevel::Warning), Qt::LeftButton);
        QCOMPARE(view.countLabel()->text(), "1500 entries");

        // The project is the shell's picker, chosen from the keyboard as from its menu.
        QCOMPARE(projectItems(view.projectPicker()),
                 QStringList({"All projects=All", "web=web", "api=api", "Server=server"}));
        view.projectPicker()->setFocus();
        QTest::keyClick(view.projectPicker(), Qt::Key_End);
        QCOMPARE(view.filter().project, "server");
        QCOMPARE(view.countLabel()->text(), "374 entries");
        for (const LogEntry &entry : view.listModel()->entries())
            QCOMPARE(entry.project, "server");

        // The search is trimmed and case-blind, and looks at the message only.
        view.setProject("All");
        view.searchField()->setText("  failed \n");
        QCOMPARE(view.countLabel()->text(), "500 entries");
        view.searchField()->setText("web");
        QCOMPARE(view.countLabel()->text(), "0 entries");
        QVERIFY(!view.emptyState()->isHidden());
        view.searchField()->clear();
        QVERIFY(view.emptyState()->isHidden());

        // A chosen project that is removed stays chosen under its name.
        view.setProject("api");
        QVERIFY(!fixture.model->removeProject(fixture.model->projects()[1].id));
        settle();
        QCOMPARE(view.filter().project, "api");
        QCOMPARE(view.projectPicker()->currentData().toString(), "api");
        QVERIFY(view.countLabel()->text() != "0 entries");
    }

    // The page sits over the moving background: repainting its rows reads each message once.
    void repaintsDoNotParseTheMessagesAgain()
    {
        DashboardFixture fixture;
        FakeDesktopServices desktop;
        ActivityView view(*fixture.model, desktop);
        view.resize(1100, 700);
        fill(*fixture.model, 40);
        view.show();
        settle();
        auto *delegate = qobject_cast<LogRowDelegate *>(view.listView()->itemDelegate());
        QVERIFY(delegate);
        const int parsed = delegate->messagesParsed();
        QVERIFY(parsed > 0);
        QVERIFY(parsed <= fixture.model->logs().size());
        for (int frame = 0; frame < 10; ++frame)
            view.listView()->viewport()->repaint();
        QCOMPARE(delegate->messagesParsed(), parsed);
    }

    void followKeepsTheNewestLineInViewOnceTheLogIsFull()
    {
        DashboardFixture fixture;
        FakeDesktopServices desktop;
        fill(*fixture.model, 3000);
        ActivityView view(*fixture.model, desktop);
        view.resize(1100, 600);
        view.show();
        settle();
        QVERIFY(view.follow());
        QCOMPARE(view.listView()->verticalScrollBar()->value(), 0); // first shown at the top

        // The log is at its cap: each line replaces the oldest and the count stays 3000.
        fill(*fixture.model, 5, 3000);
        settle();
        QCOMPARE(fixture.model->logs().size(), 3000);
        const int rows = view.listModel()->rowCount();
        QCOMPARE(view.lastVisibleRow(), rows - 1);
        QVERIFY(view.listModel()->entries().last().message.endsWith("W-3003")); // 3004 is a hidden debug line
        fill(*fixture.model, 4, 3005);
        settle();
        QCOMPARE(view.lastVisibleRow(), view.listModel()->rowCount() - 1);

        // Follow off: new lines leave the list where it is; switching it on does not scroll.
        view.followButton()->click();
        QVERIFY(!view.follow());
        view.listView()->scrollToTop();
        fill(*fixture.model, 4, 3009);
        settle();
        QCOMPARE(view.listView()->verticalScrollBar()->value(), 0);
        view.followButton()->click();
        settle();
        QCOMPARE(view.listView()->verticalScrollBar()->value(), 0);
        fill(*fixture.model, 1, 3013); // a debug line, filtered out: the newest shown line comes into view
        settle();
        QCOMPARE(view.lastVisibleRow(), view.listModel()->rowCount() - 1);
    }

    void messagesAreSelectableAndCopied()
    {
        DashboardFixture fixture;
        FakeDesktopServices desktop;
        fixture.model->appendAppLog(LogLevel::Error, "web", "action=run outcome=failed reason=<b>exit</b> 1");
        ActivityView view(*fixture.model, desktop);
        view.resize(1100, 600);
        view.show();
        settle();
        const QModelIndex index = view.listModel()->index(view.listModel()->rowCount() - 1);
        view.listView()->setCurrentIndex(index);
        view.listView()->edit(index);
        auto *editor = qobject_cast<QLabel *>(view.listView()->indexWidget(index));
        if (!editor)
            editor = view.listView()->viewport()->findChild<QLabel *>();
        QVERIFY(editor);
        QVERIFY(editor->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(!editor->openExternalLinks());
        // Markup in a message is text, not formatting.
        QVERIFY(editor->text().contains("&lt;b&gt;exit&lt;/b&gt;"));
        QVERIFY(view.listView()->selectedText().endsWith("ERROR web action=run outcome=failed reason=<b>exit</b> 1"));

        // A long message takes three lines at most.
        auto *delegate = static_cast<LogRowDelegate *>(view.listView()->itemDelegate());
        QCOMPARE(delegate->messageLines(QString("word ").repeated(400), 300), 3);
        QCOMPARE(delegate->messageLines("short", 300), 1);
        QVERIFY(!view.listView()->grab().isNull());
    }

    void logFilesRevealsTheFolder()
    {
        DashboardFixture fixture;
        FakeDesktopServices desktop;
        ActivityView view(*fixture.model, desktop);
        view.logFilesButton()->click();
        QCOMPARE(desktop.calls, QStringList({"show " + QUrl::fromLocalFile(QDir::cleanPath(Paths::logsRoot())).toString()}));
        desktop.fileManagerAnswers = false;
        desktop.calls.clear();
        view.logFilesButton()->click();
        QCOMPARE(desktop.calls.size(), 1);
        QVERIFY(desktop.calls[0].startsWith("open file://"));
    }

    // Each coloured part of a log row (an action's or an outcome's value, an issue identifier,
    // the level's badge) reads on the row, in light and after the desktop turned dark.
    void colouredTextsRead_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("key"); // what comes before the coloured value
        for (const bool dark : {false, true}) {
            const char *scheme = dark ? "dark" : "light";
            const int info = dark ? -int(LogLevel::Info) - 1 : int(LogLevel::Info);
            const int warning = dark ? -int(LogLevel::Warning) - 1 : int(LogLevel::Warning);
            const int error = dark ? -int(LogLevel::Error) - 1 : int(LogLevel::Error);
            QTest::addRow("started, %s", scheme) << info << "outcome=started" << "outcome=";
            QTest::addRow("retrying, %s", scheme) << warning << "outcome=retrying" << "outcome=";
            QTest::addRow("skipped, %s", scheme) << info << "outcome=skipped" << "outcome=";
            QTest::addRow("failed, %s", scheme) << error << "outcome=failed" << "outcome=";
            QTest::addRow("action, %s", scheme) << info << "action=dispatch" << "action=";
            QTest::addRow("identifier, %s", scheme) << info << "issue_identifier=WEB-12" << "issue_identifier=";
        }
    }
    void colouredTextsRead()
    {
        QFETCH(int, level);
        QFETCH(QString, message);
        QFETCH(QString, key);
        const bool dark = level < 0; // negative: the same level, turned dark while shown
        const auto logLevel = LogLevel(dark ? -level - 1 : level);
        DashboardFixture fixture;
        FakeDesktopServices desktop;
        ActivityView view(*fixture.model, desktop);
        view.resize(1100, 700);
        view.show();
        fixture.model->appendAppLog(logLevel, "web", message);
        settle();
        std::optional<test::DarkScheme> scheme;
        if (dark)
            scheme.emplace();
        LogListView *list = view.listView();
        auto *delegate = qobject_cast<LogRowDelegate *>(list->itemDelegate());
        QModelIndex index;
        QTRY_VERIFY(list->model()->rowCount() > 0);
        for (int row = 0; row < list->model()->rowCount(); ++row)
            if (list->model()->index(row, 0).data().toString() == message)
                index = list->model()->index(row, 0);
        QVERIFY(index.isValid());
        list->scrollTo(index);
        const QRect row = list->visualRect(index);
        const QRect text = delegate->messageRect(row);
        const QPoint offset = list->viewport()->mapTo(&view, QPoint());
        const int lineHeight = QFontMetrics(delegate->messageFont()).height();
        // The value only: the key before it has a tone of its own.
        const int keyWidth = QFontMetrics(delegate->messageFont()).horizontalAdvance(key) + 2;
        const QRect value = QRect(text.left() + keyWidth, text.top(), text.width() - keyWidth, lineHeight).translated(offset);
        const int badgeLeft = text.left() - LogRowDelegate::gap - delegate->projectWidth() - LogRowDelegate::gap
                              - delegate->badgeWidth();
        const QRect badge = QRect(badgeLeft + 2, text.top(), delegate->badgeWidth() - 4, lineHeight).translated(offset);
        // The row follows a switch of the scheme at its next paint.
        QTRY_VERIFY2_WITH_TIMEOUT(test::textContrast(view.grab().toImage(), value) >= 4.5,
                                  qPrintable(QString::number(test::textContrast(view.grab().toImage(), value))), 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(test::textContrast(view.grab().toImage(), badge) >= 4.5,
                                  qPrintable(QString::number(test::textContrast(view.grab().toImage(), badge))), 10000);
    }

    // The toolbar wears the shell's controls and washes: under a dark palette its search capsule
    // is a faint wash on the window, not a light slab, and its buttons are the shell's glass ones.
    void toolbarReadsInADarkPalette()
    {
        const test::DarkScheme dark;
        DashboardFixture fixture;
        FakeDesktopServices desktop;
        ActivityView view(*fixture.model, desktop);
        view.resize(1100, 700);
        view.show();
        settle();
        auto *capsule = view.findChild<QWidget *>("searchCapsule");
        QImage picture(capsule->size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(view.palette().color(QPalette::Window));
        capsule->render(&picture, {}, {}, QWidget::DrawChildren);
        const QColor fill = picture.pixelColor(picture.width() - 6, picture.height() / 2);
        QVERIFY2(fill.lightnessF() < 0.35, qPrintable(fill.name()));
        for (QAbstractButton *button : {static_cast<QAbstractButton *>(view.followButton()),
                                        static_cast<QAbstractButton *>(view.levelButton(LogLevel::Info))})
            QCOMPARE(button->styleSheet(), glassButtonStyle(std::nullopt, ControlSize::Small));
    }
};

PLINDOR_GUI_TEST_MAIN(ActivityViewTest)
#include "tst_activityview.moc"

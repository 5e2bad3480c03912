#include "DashboardFixture.h"

#include "platform/Paths.h"
#include "ui/dashboard/ActivityView.h"
#include "ui/shell/FakeDesktopServices.h"

#include "support/DarkPalette.h"
#include "support/TestMain.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/FormControls.h"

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

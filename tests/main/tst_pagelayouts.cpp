// Every page of the main window, with a busy day's data, laid out at the default window and at the
// smallest one the window allows, at the suite's font and at a desktop's of 10 and 13 pt, also
// when that changes while the page is shown: no button or label cut, no chips piled on one
// another, and the sidebar keeps the width it had whatever the page asks for.
#include "main/AppPages.h"
#include "support/DesktopFont.h"
#include "support/LayoutAudit.h"
#include "support/TestMain.h"
#include "ui/agents/AgentsView.h"
#include "ui/agents/SessionView.h"
#include "ui/shell/BusyShellFixture.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FakeDesktopServices.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/SidebarView.h"

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QTest>
#include <QToolButton>

#include <optional>

using namespace corvane;
using namespace corvane::test;

class PageLayoutsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The audit itself: a squeezed row shows each kind of fault, a roomy one none.
    void auditFindsCutTextAndPiledChips()
    {
        QWidget row;
        auto *layout = new QHBoxLayout(&row);
        auto *chip = new QWidget;
        chip->setFixedSize(80, 20);
        auto *other = new QWidget;
        other->setFixedSize(80, 20);
        auto *button = new QToolButton;
        button->setText(QStringLiteral("Preview"));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        auto *label = new QLabel(QStringLiteral("4m 06s"));
        for (QWidget *widget : {chip, other, static_cast<QWidget *>(button), static_cast<QWidget *>(label)})
            layout->addWidget(widget);
        // An eliding label cuts a path at will; a sentence the user must read it may not.
        const QString hint = QStringLiteral("· create tasks on a schedule or when CI fails, and check every hand-off");
        auto *sentence = new ElidedLabel;
        sentence->setFullText(hint);
        auto *path = new ElidedLabel(nullptr, Qt::ElideMiddle);
        path->setDataText(true);
        path->setFullText(QStringLiteral("~/src/shop/WORKFLOW.md"));
        auto *hints = new QVBoxLayout;
        hints->addWidget(sentence);
        hints->addWidget(path);
        layout->addLayout(hints, 1);
        row.resize(1400, 60);
        row.show();
        LayoutAudit::settle(&row);
        QVERIFY2(LayoutAudit::faults(&row).isEmpty(), qPrintable(LayoutAudit::faults(&row).join('\n')));

        // Smaller than the row's minimum, as a window smaller than its page makes it.
        row.setMinimumSize(0, 0);
        row.resize(120, 60);
        LayoutAudit::settle(&row);
        const QString found = LayoutAudit::faults(&row).join('\n');
        QVERIFY2(found.contains(QStringLiteral("\"%1\" is cut to \"%2\"").arg(hint.left(60), sentence->shownText())), qPrintable(found));
        QVERIFY2(!found.contains("WORKFLOW.md"), qPrintable(found));
        QVERIFY2(found.contains("\"Preview\" is cut"), qPrintable(found));
        QVERIFY2(found.contains("\"4m 06s\" is cut"), qPrintable(found));
        QVERIFY2(found.contains("overlap"), qPrintable(found));
    }

    // The desktop's font as a user's desktop sets it: the suite's own, 10 and 13 pt, and 10 pt
    // turned to 13 pt while each page is shown (the platform theme rewritten while the app runs).
    void everyPageReadsWholeAtTheDefaultAndSmallestWindow_data()
    {
        QTest::addColumn<int>("points");
        QTest::addColumn<int>("turnedTo");
        QTest::newRow("the suite's font") << 0 << 0;
        QTest::newRow("a desktop's 10 pt") << 10 << 0;
        QTest::newRow("a desktop's 13 pt") << 13 << 0;
        QTest::newRow("10 pt turned 13 pt while shown") << 10 << 13;
    }
    void everyPageReadsWholeAtTheDefaultAndSmallestWindow()
    {
        QFETCH(int, points);
        QFETCH(int, turnedTo);
        std::optional<DesktopFont> font;
        if (points > 0)
            font.emplace(test::desktopSansFont(points));
        BusyShellFixture fixture;
        QVERIFY(fixture.signedIn);
        const auto entry = fixture.fillSessionAndHistory();
        {
            // An idle project whose WORKFLOW.md has two findings: the editor's line says both.
            QFile workflow(fixture.web.workflowPath);
            QVERIFY(workflow.open(QIODevice::WriteOnly));
            workflow.write("---\ntracker:\n  active_states: []\n---\nWork on {{ issue.identifier }}.\n");
        }
        fixture.model->orchestratorFor(fixture.web.id)->reloadWorkflow(true, true);
        FakeDesktopServices desktop;
        MainWindow window(*fixture.model, fixture.remote, desktop);
        AgentsContext agents;
        agents.model = fixture.model.get();
        agents.remote = &fixture.remote;
        agents.desktop = &desktop;
        window.setPageFactory(appPageFactory(*fixture.model, fixture.remote, agents, desktop, window));
        window.resize(1280, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        LayoutAudit::settle(&window);
        SidebarView *sidebar = window.sidebar();
        const int sidebarWidth = sidebar->width();
        QVERIFY(sidebarWidth >= sidebar->minimumWidth());

        using Step = std::function<void()>;
        auto select = [&](const SidebarItem &item) { return [&, item] { fixture.model->setSelection(item); }; };
        auto projectTab = [&](const QString &tab) {
            return [&, tab] {
                auto *button = window.currentPage()->findChild<QAbstractButton *>("tab-" + tab);
                QVERIFY2(button, qPrintable(tab));
                QTest::mouseClick(button, Qt::LeftButton);
            };
        };
        const std::pair<const char *, Step> scenes[] = {
            {"Mission Control", select(SidebarItem::of(SidebarItem::Kind::dashboard))},
            {"Live Agents, a live session",
             [&] {
                 fixture.model->setSelection(SidebarItem::of(SidebarItem::Kind::agents));
                 fixture.model->setFocusedSession(entry->id());
             }},
            {"Live Agents, a past run",
             [&] {
                 fixture.model->setFocusedSession(std::nullopt);
                 auto *page = qobject_cast<AgentsView *>(window.currentPage());
                 QVERIFY(page && !page->recentRows().isEmpty());
                 QTest::mouseClick(page->recentRows().first(), Qt::LeftButton);
             }},
            {"Activity", select(SidebarItem::of(SidebarItem::Kind::activity))},
            {"a running project's board", select(SidebarItem::project(fixture.api.id))},
            {"its live agents", projectTab("Agents")},
            {"its runs", projectTab("Runs")},
            {"its workspaces", projectTab("Workspaces")},
            {"its workflow", projectTab("Workflow")},
            {"a failing project", select(SidebarItem::project(fixture.mobile.id))},
            {"its workspaces", projectTab("Workspaces")},
            {"an idle project with two findings in its workflow",
             [&] {
                 fixture.model->setSelection(SidebarItem::project(fixture.web.id));
                 QTest::qWait(MainWindow::pageTransitionMs + 50);
                 projectTab("Workflow")();
             }},
            {"Sandboxes", select(SidebarItem::of(SidebarItem::Kind::docker))},
            {"a server", select(SidebarItem::server(fixture.remote.buildBox()))},
            {"a server's project", select(SidebarItem::project(fixture.remote.mirror(0)->project().id))},
        };
        QStringList faults;
        for (const QSize size : {QSize(1280, 800), window.minimumSize()}) {
            window.resize(size);
            // From the first page again, each step going on from the one before.
            for (const auto &[name, step] : scenes) {
                if (turnedTo > 0)
                    QApplication::setFont(test::desktopSansFont(points));
                step();
                QTest::qWait(MainWindow::pageTransitionMs + 50);
                LayoutAudit::settle(&window);
                if (turnedTo > 0) {
                    // The page as it was made, then the desktop's font changing under it.
                    QApplication::setFont(test::desktopSansFont(turnedTo));
                    LayoutAudit::settle(&window);
                }
                const QString where = QStringLiteral("%1 at %2×%3: ").arg(QString::fromUtf8(name)).arg(size.width()).arg(size.height());
                for (const QString &fault : LayoutAudit::faults(window.currentPage()) + LayoutAudit::faults(sidebar))
                    faults << where + fault;
                if (sidebar->width() != sidebarWidth)
                    faults << where + QStringLiteral("the sidebar is %1 wide, was %2").arg(sidebar->width()).arg(sidebarWidth);
                if (auto *agentsPage = qobject_cast<AgentsView *>(window.currentPage()); agentsPage && agentsPage->sessionView()) {
                    // The session id keeps its turn at its end; the rest shows whole where it fits.
                    auto *session = agentsPage->sessionView()->findChild<QWidget *>("Session");
                    auto *id = session ? session->findChild<ElidedLabel *>("value") : nullptr;
                    if (!id || id->shownText() != id->fullText())
                        faults << where + QStringLiteral("the session id shows \"%1\"").arg(id ? id->shownText() : QString());
                }
            }
        }
        // Dragged to its narrowest, the sidebar still shows its names' starts and its counts whole.
        auto *split = qobject_cast<QSplitter *>(window.centralWidget());
        QVERIFY(split);
        split->setSizes({sidebar->minimumWidth(), window.width()});
        QTest::qWait(300); // the list lays its rows out again after a short delay
        LayoutAudit::settle(&window);
        QCOMPARE(sidebar->width(), sidebar->minimumWidth());
        for (const QString &fault : LayoutAudit::faults(sidebar))
            faults << QStringLiteral("the narrowest sidebar: ") + fault;
        for (const QString &fault : std::as_const(faults))
            qWarning("%s", qPrintable(fault));
        QVERIFY2(faults.isEmpty(), "the faults are listed above");
    }
};

PLINDOR_GUI_TEST_MAIN(PageLayoutsTest)
#include "tst_pagelayouts.moc"

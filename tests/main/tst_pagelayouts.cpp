// Every page of the main window, with a busy day's data, laid out at the default window and at the
// smallest one the window allows: no button or label cut, no chips piled on one another, and the
// sidebar keeps the width it had whatever the page asks for.
#include "main/AppPages.h"
#include "support/LayoutAudit.h"
#include "support/TestMain.h"
#include "ui/agents/AgentsView.h"
#include "ui/agents/SessionView.h"
#include "ui/shell/BusyShellFixture.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FakeDesktopServices.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/SidebarView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QTest>
#include <QToolButton>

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

    void everyPageReadsWholeAtTheDefaultAndSmallestWindow()
    {
        BusyShellFixture fixture;
        QVERIFY(fixture.signedIn);
        const auto entry = fixture.fillSessionAndHistory();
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
            {"a failing project", select(SidebarItem::project(fixture.mobile.id))},
            {"Sandboxes", select(SidebarItem::of(SidebarItem::Kind::docker))},
            {"a server", select(SidebarItem::server(fixture.remote.buildBox()))},
            {"a server's project", select(SidebarItem::project(fixture.remote.mirror(0)->project().id))},
        };
        QStringList faults;
        for (const QSize size : {QSize(1280, 800), window.minimumSize()}) {
            window.resize(size);
            // From the first page again, each step going on from the one before.
            for (const auto &[name, step] : scenes) {
                step();
                QTest::qWait(MainWindow::pageTransitionMs + 50);
                LayoutAudit::settle(&window);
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

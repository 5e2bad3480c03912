// The workflow editor on a project's page in the main window, at the default size and at the
// smallest window, at the tests' font and at a desktop's larger one: the tabs stay under the
// pointer when the header changes, and the inspector's values read whole beside its scroll bar.
#include "support/CutText.h"
#include "support/DesktopFont.h"
#include "support/LayoutAudit.h"
#include "support/TestMain.h"
#include "ui/editor/EditorPanels.h"
#include "ui/editor/WorkflowEditorView.h"
#include "ui/project/ProjectView.h"
#include "ui/shell/FakeDesktopServices.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/RemoteSource.h"
#include "ui/shell/ShellModelFixture.h"
#include "ui/agents/AgentsContext.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <optional>

using namespace corvane;
namespace test = corvane::test;

namespace {

struct EditorPage
{
    ShellModelFixture fixture;
    NoRemoteSource remote;
    FakeDesktopServices desktop;
    AgentsContext context;
    std::unique_ptr<MainWindow> window;
    WorkflowEditorView *editor = nullptr;

    explicit EditorPage(QSize size, const QByteArray &workflow = "---\ntracker:\n  kind: local\nagent:\n  max_turns: 8\n"
                                                                "  max_concurrent_agents: 3\nclaude:\n  model: claude-sonnet-4-5\n"
                                                                "---\nWork on {{ issue.identifier }}.\n")
    {
        const Project project = fixture.addProject("web");
        QFile file(project.workflowPath);
        if (file.open(QIODevice::WriteOnly))
            file.write(workflow);
        file.close();
        fixture.model->orchestrator("web")->reloadWorkflow(true, true);
        context.model = fixture.model.get();
        context.remote = &remote;
        context.desktop = &desktop;
        window = std::make_unique<MainWindow>(*fixture.model, remote, desktop);
        window->setPageFactory([this](const Route &route, QWidget *parent) { return projectPage(route, context, parent); });
        window->resize(size);
        window->show();
        fixture.model->setProjectTab(ProjectTab::workflow);
        fixture.model->setSelection(SidebarItem::project(project.id));
    }

    bool open()
    {
        auto *page = qobject_cast<ProjectView *>(window->currentPage());
        editor = page ? page->findChild<WorkflowEditorView *>() : nullptr;
        return editor && editor->isVisible() && !editor->reading();
    }

    // Where the tab's centre is in the window.
    QPoint tabCentre(const QString &title) const
    {
        auto *tab = editor->findChild<QPushButton *>(QStringLiteral("tab:") + title);
        return tab->mapTo(window.get(), tab->rect().center());
    }

    // Clicks the window where `at` is, as the pointer does: whatever stands there takes it.
    void clickAt(QPoint at) const
    {
        QWidget *under = window->childAt(at);
        QVERIFY(under);
        QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(window.get(), at));
    }
};

} // namespace

class EditorFitTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // "Unsaved" showing up must not move the tabs under the pointer: a click meant for Prompt
    // once opened Source.
    void tabsStayWhenUnsavedShows_data() { test::addWindowRows(); }
    void tabsStayWhenUnsavedShows()
    {
        QFETCH(QSize, size);
        QFETCH(bool, desktopFont);
        const auto font = test::desktopFontIf(desktopFont);
        EditorPage p(size);
        QTRY_VERIFY_WITH_TIMEOUT(p.open(), 10000);
        test::settleLayouts();
        const QPoint prompt = p.tabCentre("Prompt");
        const QPoint source = p.tabCentre("Source");
        p.clickAt(prompt);
        QCOMPARE(p.editor->tab(), EditorTab::prompt);
        p.editor->promptEditor()->setFocus();
        QTest::keyClicks(p.editor->promptEditor(), " Keep it small.");
        QTRY_VERIFY_WITH_TIMEOUT(p.editor->unsavedShown(), 10000);
        test::settleLayouts();
        QCOMPARE(p.tabCentre("Prompt"), prompt);
        p.clickAt(source);
        QCOMPARE(p.editor->tab(), EditorTab::source);
        p.clickAt(prompt);
        QCOMPARE(p.editor->tab(), EditorTab::prompt);
        // Every button of the header reads whole, the pill and the tabs included.
        QWidget *header = p.editor->findChild<QPushButton *>("tab:Prompt")->parentWidget();
        QStringList cut;
        for (QPushButton *button : header->findChildren<QPushButton *>())
            if (button->isVisible() && button->width() < std::min(button->sizeHint().width(), button->minimumSizeHint().width()))
                cut << button->text();
        QCOMPARE(cut, QStringList());
    }

    // The editor is no wider than the page it is on, and its form no wider than its card: at the
    // smallest window and a desktop's 13 pt font a long switch label wraps.
    void editorFitsThePage_data() { test::addWindowRows(); }
    void editorFitsThePage()
    {
        QFETCH(QSize, size);
        QFETCH(bool, desktopFont);
        QFont larger = test::DesktopFont::desktopFont();
        larger.setPointSize(13);
        std::optional<test::DesktopFont> font;
        if (desktopFont)
            font.emplace(larger);
        // A project with a sandbox, checks and signals: the form's widest rows.
        EditorPage p(size, "---\ntracker:\n  kind: local\n  active_states: [Todo, In Progress]\n"
                           "  terminal_states: [Done, Canceled]\npolling:\n  interval_ms: 30000\n"
                           "agent:\n  max_concurrent_agents: 4\n  max_turns: 30\ndocker:\n  enabled: true\n"
                           "verify:\n  fix_turns: 3\n  checks:\n    - name: Tests\n      run: npm test\n"
                           "signals:\n  state: Todo\n  schedules:\n    - name: dependency-updates\n"
                           "      cron: 0 9 * * MON\n      title: Update dependencies\n"
                           "  watch:\n    - name: ci\n      kind: github_actions\n      repo: acme/api\n"
                           "---\nWork on {{ issue.identifier }}.\n");
        QTRY_VERIFY_WITH_TIMEOUT(p.open(), 10000);
        test::settleLayouts();
        // The page may scroll down to the editor's end, never sideways.
        QWidget *page = p.window->currentPage();
        const QRect shown(p.editor->mapTo(page, QPoint(0, 0)), p.editor->size());
        QVERIFY2(shown.left() >= 0 && shown.right() < page->width(),
                 qPrintable(QStringLiteral("the editor takes %1 px from %2 of a page %3 wide")
                                .arg(shown.width()).arg(shown.left()).arg(page->width())));
        const QStringList faults = test::LayoutAudit::faults(p.editor);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

    // The effective configuration beside the editor: every key and value whole and left of the
    // scroll bar ("local", "Claude Code", the max-turns figure).
    void inspectorValuesReadWhole_data() { test::addWindowRows(); }
    void inspectorValuesReadWhole()
    {
        QFETCH(QSize, size);
        QFETCH(bool, desktopFont);
        const auto font = test::desktopFontIf(desktopFont);
        EditorPage p(size);
        QTRY_VERIFY_WITH_TIMEOUT(p.open(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(p.editor->inspector()->isVisible(), 10000);
        test::settleLayouts();
        auto *scroll = qobject_cast<QScrollArea *>(p.editor->inspector()->parentWidget()->parentWidget()->parentWidget());
        QVERIFY(scroll);
        QWidget *viewport = scroll->viewport();
        QStringList values;
        QStringList hidden;
        for (QLabel *label : p.editor->inspector()->findChildren<QLabel *>()) {
            if (!label->isVisible() || label->text().isEmpty())
                continue;
            values << label->text();
            const QRect place(label->mapTo(viewport, QPoint(0, 0)), label->size());
            if (place.right() >= viewport->width())
                hidden << QStringLiteral("%1 ends at %2 in a list %3 wide").arg(label->text()).arg(place.right() + 1).arg(viewport->width());
        }
        QVERIFY(values.contains("local"));
        QVERIFY(values.contains("Claude Code"));
        QVERIFY(values.contains("8"));
        QCOMPARE(hidden.join("\n"), QString());
        QCOMPARE(test::cutTexts(p.editor->inspector()), QStringList());
    }
};

PLINDOR_GUI_TEST_MAIN(EditorFitTest)
#include "tst_editorfit.moc"

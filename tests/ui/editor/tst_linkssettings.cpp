/*
 * Drives the links section of a project's settings form through its widgets and checks what
 * reaches the editor's document. All tests but the last build an Editor, which writes workflow
 * text to disk, opens the view on it and waits for the read to finish. A test then clicks, types
 * or triggers menu entries, and compares the document's text and values, the listed rows and the
 * form's error line. The edits are checked in the open document, so no test here saves the
 * workflow file. The last test needs only a bare label.
 */
#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "support/TestMain.h"
#include "ui/automation/ChecksSettingsSection.h"
#include "ui/automation/SignalsSettingsSection.h"
#include "ui/editor/FormInput.h"
#include "ui/editor/LinksSettingsSection.h"
#include "ui/editor/WorkflowEditorView.h"
#include "ui/editor/WorkflowSettingsForm.h"
#include "ui/sandboxes/LinkEditorSheet.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/ShellModelFixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace corvane;

namespace {

// The file is closed, and so flushed, when `file` goes out of scope. The text is therefore on disk
// before the caller goes on to open an editor on it.
void writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// The editor of "Web" beside "Api", which shares with it, and "Lib", which doesn't.
struct Editor
{
    // Declared before `view` so that it is destroyed after it: the view is built on an
    // orchestrator and a model that come from this fixture.
    ShellModelFixture fixture;
    std::unique_ptr<WorkflowEditorView> view;
    // Found inside the view's widget tree, so it is only valid as long as `view` is. It stays null
    // if the form has no such section.
    LinksSettingsSection *links = nullptr;

    explicit Editor(const QByteArray &web)
    {
        const Project project = fixture.addProject("Web");
        // Api names Web in its own file, while Lib gets no such entry. That difference is what
        // makes a link to Lib report a missing share.
        writeFile(fixture.addProject("Api").workflowPath, "---\ntracker:\n  kind: local\nshare_with: [Web]\n---\nx\n");
        fixture.addProject("Lib");
        // The ampersand is deliberate: Qt menus read a single one as a shortcut mark, so this name
        // shows whether menu texts are escaped.
        fixture.addProject("R&D");
        writeFile(project.workflowPath, web);
        view = std::make_unique<WorkflowEditorView>(*fixture.model->orchestrator("Web"), fixture.model.get());
        view->resize(1400, 900);
        // The view has to be shown, because isVisible() is false for any widget whose window
        // isn't, and the tests check rows and sheets with it.
        view->show();
        QTRY_VERIFY(!view->reading()); // the file is read off the GUI thread
        links = view->settingsForm()->findChild<LinksSettingsSection *>();
    }
    QString text() const { return view->document().text(); }
    // Empty when the key isn't in the document, which is how the tests tell a dropped key from one
    // left with an empty value.
    std::optional<JSONValue> value(const QStringList &path) const { return view->document().value(path); }
    // The listed rows: a removed row leaves the list at once, though it is freed a turn later.
    QList<QWidget *> rows() const
    {
        QList<QWidget *> listed;
        for (QWidget *row : links->findChildren<QWidget *>("linkRow"))
            if (!row->isHidden())
                listed.append(row);
        return listed;
    }
    QStringList rowDetails() const
    {
        QStringList details;
        // Reads the full text rather than the shown one, so the comparison doesn't depend on how
        // much fits in the label's width.
        for (QWidget *row : rows())
            details.append(row->findChild<LinkDetailLabel *>("detail")->fullText());
        return details;
    }
    // Presses a row's own button as a user does: the click's release runs inside the row.
    void press(int row, const char *button) const
    {
        // The index counts the rows listed at this moment, so it shifts after a removal: once row
        // 0 is removed, the former row 1 is pressed as row 0.
        QTest::mouseClick(rows().at(row)->findChild<QToolButton *>(button), Qt::LeftButton);
    }
    LinkEditorSheet *openSheet(const char *button) const
    {
        // The click runs its handlers before it returns, so the sheet can be read from the section
        // straight away.
        links->findChild<QPushButton *>(button)->click();
        return links->sheet();
    }
    static void type(LinkEditorSheet *sheet, const char *field, const QString &text)
    {
        // Several fields of a sheet may carry the same object name; the one that isn't hidden
        // within the sheet is used. Keys go in at the cursor and replace nothing by themselves, so
        // typing "2" into a field holding "api" gives "api2".
        for (QLineEdit *edit : sheet->findChildren<QLineEdit *>(field))
            if (edit->isVisibleTo(sheet)) {
                QTest::keyClicks(edit, text);
                return;
            }
        QFAIL(field);
    }
};

} // namespace

class LinksSettingsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sectionSitsBetweenBrowserAndGateway();
    void editorAndRowsWriteTheLinkLists();
    void editingAnEntryKeepsItsComments();
    void addingAndRemovingAPackageGivesBackTheFile();
    void projectListsAndLandingStateAreTopLevelKeys();
    void failedWriteKeepsTheSheetOpenWithTheError();
    void oneErrorLineForEverySection();
    void longDetailsKeepBothEnds();
};

void LinksSettingsTest::sectionSitsBetweenBrowserAndGateway()
{
    Editor e("---\ntracker:\n  kind: local\n---\nx\n");
    QVERIFY(e.links);
    QStringList titles;
    // The order compared is that of the object tree, not of positions on the screen.
    for (QWidget *child : e.view->settingsForm()->findChildren<QWidget *>(QRegularExpression("^section:")))
        titles.append(child->objectName());
    const qsizetype links = titles.indexOf("section:Links");
    // Rules out both a missing section (-1) and one in first place, as the next check looks at the
    // title before it. Past the end, value() gives an empty string, so a missing neighbour fails
    // the comparison instead of crashing.
    QVERIFY(links > 0);
    QCOMPARE(titles.value(links - 1), QString("section:Browser & preview"));
    QCOMPARE(titles.value(links + 1), QString("section:Model gateway"));
}

void LinksSettingsTest::editorAndRowsWriteTheLinkLists()
{
    Editor e("---\ntracker:\n  kind: local\nlinks:\n  packages:\n    - name: core\n      from: source\n      project: Lib\n---\nx\n");
    // The package entry has no ref, so its row names the base branch instead.
    QCOMPARE(e.rowDetails(), QStringList{"code of Lib @ its base branch, read-only"});
    auto *status = e.links->findChild<SymbolCaption *>("status");
    QCOMPARE(status->text(), QString("Lib doesn't share with Web yet"));
    // The link plan's problem about the missing share is listed under the rows, once.
    QStringList problems = e.links->findChild<ProblemList *>("linkProblems")->problems();
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems.first().contains("doesn't share with Web"), qPrintable(problems.first()));

    // Add a service next to the agent: the sheet's object goes into links.services as a block list.
    LinkEditorSheet *sheet = e.openSheet("addService");
    QVERIFY(sheet && sheet->isVisible());
    Editor::type(sheet, "name", "api");
    Editor::type(sheet, "env", "API_URL");
    Editor::type(sheet, "url", "https://staging.example.com");
    sheet->saveButton()->click();
    // A closed sheet may be gone already or merely hidden while it waits to be freed; both count.
    QVERIFY(!e.links->sheet() || !e.links->sheet()->isVisible());
    QVERIFY2(e.text().contains("  services:\n    - "), qPrintable(e.text()));
    QCOMPARE(e.value({"links", "services"})->toArray().value(0).toObject().at("url").toString(), QString("https://staging.example.com"));
    QCOMPARE(e.rowDetails().size(), 2);

    // Editing the service: its own variable doesn't count as taken, and the edit replaces it.
    e.press(1, "edit");
    sheet = e.links->sheet();
    // Row 1 of the whole list is entry 0 of links.services, since the package is listed first. The
    // draft must carry the index within its own list, or saving would address the wrong entry.
    QCOMPARE(sheet->draft().index, std::optional<int>(0));
    QVERIFY(sheet->problems().isEmpty());
    Editor::type(sheet, "name", "2");
    sheet->saveButton()->click();
    // Still one entry: the draft's index made this a replacement, where an append would have given
    // two.
    QCOMPARE(e.value({"links", "services"})->toArray().size(), 1);
    QCOMPARE(e.value({"links", "services"})->toArray().value(0).toObject().at("name").toString(), QString("api2"));

    // Removing the package keeps the block for the services; removing the service then drops `links:`.
    // The row whose Remove was pressed is freed only once its click has returned.
    QPointer<QWidget> package = e.rows().at(0);
    e.press(0, "remove");
    QVERIFY(package);
    QVERIFY(!e.value({"links", "packages"}));
    QVERIFY(e.value({"links", "services"}));
    QCOMPARE(e.rowDetails(), QStringList{"https://staging.example.com"});
    // Delivers the pending deferred deletes at once, without going back to the event loop. Only
    // after this may the guarded pointer be null; before it, the row must still be alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!package);
    QPointer<QWidget> service = e.rows().at(0);
    e.press(0, "remove");
    QVERIFY(service);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!service);
    // The whole block has to go, not just its last list: an empty `links:` left behind would still
    // have a value or show up in the text.
    QVERIFY(!e.value({"links"}));
    QVERIFY(!e.text().contains("links"));
    QCOMPARE(e.rowDetails(), QStringList());
    QCOMPARE(e.view->settingsForm()->editError(), QString());
}

// The entry is written again as a whole, yet every comment not on a line that changes stays.
void LinksSettingsTest::editingAnEntryKeepsItsComments()
{
    // Comments sit in three places: above the entry, at the end of a line that keeps its value,
    // and between two keys. Only the `ref` line is going to change.
    Editor e("---\ntracker:\n  kind: local\nlinks:\n  packages:\n    # the design system\n"
             "    - name: kit  # pinned on purpose\n      from: git\n      url: https://git.example/kit.git\n"
             "      # their default branch moves too fast\n      ref: v1\n---\nx\n");
    e.press(0, "edit");
    LinkEditorSheet *sheet = e.links->sheet();
    QVERIFY(sheet);
    // Appended to the present "v1", which gives "v1.3".
    Editor::type(sheet, "ref", ".3");
    sheet->saveButton()->click();
    QCOMPARE(e.value({"links", "packages"})->toArray().value(0).toObject().at("ref").toString(), QString("v1.3"));
    QVERIFY2(e.text().contains("    # the design system\n    - name: kit  # pinned on purpose\n      from: git\n"
                               "      url: https://git.example/kit.git\n      # their default branch moves too fast\n      ref: v1.3\n"),
             qPrintable(e.text()));
}

// A package added and removed again leaves WORKFLOW.md as it was, however often: no blank line
// is left behind by the `links:` block each time.
void LinksSettingsTest::addingAndRemovingAPackageGivesBackTheFile()
{
    Editor e("---\ntracker:\n  kind: local\n---\nx\n");
    const QString before = e.text();
    // Repeated because a leftover such as one blank line per round would pile up, and because the
    // second round starts from text that an earlier removal has produced.
    for (int cycle = 0; cycle < 3; ++cycle) {
        LinkEditorSheet *sheet = e.openSheet("addPackage");
        QVERIFY(sheet);
        Editor::type(sheet, "name", "kit");
        Editor::type(sheet, "registry", "https://npm.example.com/");
        QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
        QCOMPARE(e.rows().size(), 1);
        // Adding the block also puts a blank line in front of it, so the removal has to take out
        // that line along with the block to give back the same text.
        QVERIFY2(e.text().contains("\n\nlinks:\n  packages:\n"), qPrintable(e.text()));
        e.press(0, "remove");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(e.text(), before);
    }
}

void LinksSettingsTest::projectListsAndLandingStateAreTopLevelKeys()
{
    Editor e("---\ntracker:\n  kind: local\n---\nx\n");
    auto *addShare = e.links->findChild<QToolButton *>("add:share_with");
    QVERIFY(addShare->isVisible());
    QList<QAction *> offered = addShare->menu()->actions();
    // Three projects are offered: Api, Lib and R&D. Web, whose editor this is, isn't among them.
    QCOMPARE(offered.size(), 3);
    QCOMPARE(offered.at(0)->text(), QString("Api"));
    QCOMPARE(offered.at(2)->text(), QString("R&&D")); // shown as written, not as a shortcut letter
    offered.at(1)->trigger();
    QCOMPARE(e.value({"share_with"})->toArray().value(0).toString(), QString("Lib"));
    QVERIFY(e.text().contains("\nshare_with: [Lib]\n"));
    // The menu is read afresh because its entries have changed: with Lib taken, Api and R&D are
    // left, so index 1 now means R&D.
    addShare->menu()->actions().at(1)->trigger();
    auto *share = e.links->findChild<ChipEditor *>("share_with");
    QCOMPARE(share->values(), (QStringList{"Lib", "R&D"}));
    QCOMPARE(addShare->menu()->actions().size(), 1);
    share->removeValue("R&D");
    share->removeValue("Lib");
    // Removing the last value drops the key rather than leaving `share_with: []`.
    QVERIFY(!e.value({"share_with"}));

    // The landing row shows only while some project may file tasks here.
    QWidget *landingRow = e.links->findChild<QWidget *>("row:Their tasks land in");
    QVERIFY(!landingRow->isVisible());
    auto *accept = e.links->findChild<ChipEditor *>("accept_tasks_from");
    accept->field()->setText("Api");
    accept->submit();
    QCOMPARE(e.value({"accept_tasks_from"})->toArray().size(), 1);
    QVERIFY(landingRow->isVisible());
    auto *landing = e.links->findChild<QComboBox *>("landingState");
    // With no key in the file the box stands on Backlog, the default.
    QCOMPARE(landing->currentData().toString(), QString("Backlog"));
    auto *warning = e.links->findChild<SymbolCaption *>("landingWarning");
    QVERIFY(!warning->isVisible());
    // Looked up by the item's data, which is the plain state name; the label carries an added
    // remark that must not reach the file.
    const int todo = landing->findData("Todo");
    QCOMPARE(landing->itemText(todo), QString("Todo (agents start right away)"));
    test::pick(landing, "Todo (agents start right away)");
    QCOMPARE(e.value({"linked_tasks_state"})->toString(), QString("Todo"));
    QVERIFY(warning->isVisible());
    test::pick(landing, landing->itemText(landing->findData("Backlog")));
    // Picking the default again removes the key instead of writing `Backlog`.
    QVERIFY(!e.value({"linked_tasks_state"}));
    QVERIFY(!e.value({"links"})); // the top-level keys never touch the links block
}

void LinksSettingsTest::failedWriteKeepsTheSheetOpenWithTheError()
{
    // `links` holds plain text here, so no `packages` list can be put under it and the write is
    // refused.
    Editor e("---\ntracker:\n  kind: local\nlinks: plain\n---\nx\n");
    const QString before = e.text();
    LinkEditorSheet *sheet = e.openSheet("addPackage");
    // Saving is possible only once the required fields are filled; the name and the registry are
    // enough for a package.
    QVERIFY(!sheet->saveButton()->isEnabled());
    Editor::type(sheet, "name", "kit");
    Editor::type(sheet, "registry", "https://npm.example.com/");
    QVERIFY(sheet->saveButton()->isEnabled());
    sheet->saveButton()->click();
    QVERIFY(sheet->isVisible());
    QVERIFY2(sheet->errorText().startsWith("links.packages: "), qPrintable(sheet->errorText()));
    QCOMPARE(e.view->settingsForm()->editError(), sheet->errorText());
    QCOMPARE(e.text(), before);
}

void LinksSettingsTest::oneErrorLineForEverySection()
{
    // The form has one edit-error line: any section's refused edit sets it, any section's
    // successful edit clears it.
    Editor e("---\ntracker:\n  kind: local\nverify: 3\nlinks: plain\n---\nx\n");
    WorkflowSettingsForm *form = e.view->settingsForm();
    auto *line = form->findChild<QLabel *>("editError");
    auto *checks = form->findChild<ChecksSettingsSection *>("automation");
    test::typeAndCommit(checks->fixTurnsStepper(), "3");
    QVERIFY2(form->editError().startsWith("verify.fix_turns: "), qPrintable(form->editError()));
    QVERIFY(line->isVisibleTo(form));
    QCOMPARE(line->text(), form->editError());

    // `share_with` is a top-level key, so this edit succeeds even though `links` is still
    // unusable, and it clears an error that came from another section.
    e.links->findChild<QToolButton *>("add:share_with")->menu()->actions().at(0)->trigger();
    QCOMPARE(form->editError(), QString());
    QVERIFY(!line->isVisibleTo(form));
    QVERIFY(e.text().contains("\nshare_with: [Api]\n"));

    LinkEditorSheet *sheet = e.openSheet("addService");
    Editor::type(sheet, "name", "api");
    Editor::type(sheet, "env", "API_URL");
    Editor::type(sheet, "url", "https://api.example.com");
    sheet->saveButton()->click();
    QVERIFY2(form->editError().startsWith("links.services: "), qPrintable(form->editError()));
    QVERIFY(line->isVisibleTo(form));
    // The refused write left the sheet open, so it is closed before the next section is used.
    sheet->reject();

    test::typeAndCommit(form->findChild<SignalsSettingsSection *>("signals")->capStepper(), "12");
    QCOMPARE(form->editError(), QString());
    QVERIFY(!line->isVisibleTo(form));
    QCOMPARE(e.value({"signals", "max_tasks_per_day"})->toInt(), qint64(12));
}

void LinksSettingsTest::longDetailsKeepBothEnds()
{
    LinkDetailLabel label;
    label.resize(240, 40);
    // Heights are compared in units of the label's own line spacing, so the test holds for any
    // font size.
    const int line = label.fontMetrics().lineSpacing();
    label.setFullText("from https://npm.example.com/");
    QCOMPARE(label.shownText(), label.fullText());
    QCOMPARE(label.heightForWidth(240), line);
    // 200 letters in the middle are far more than two lines of 240 pixels can hold, while the
    // telling parts, the host and the ref, stand at the two ends.
    const QString address = "git https://git.example.com/" + QString(200, 'x') + "/kit.git @ v2";
    label.setFullText(address);
    // The height stops at two lines; the text is shortened in the middle to fit them.
    QCOMPARE(label.heightForWidth(240), 2 * line);
    const QString shown = label.shownText();
    QVERIFY(shown.size() < address.size());
    QVERIFY(shown.startsWith("git https://git"));
    QVERIFY(shown.endsWith("/kit.git @ v2"));
    QVERIFY(shown.contains(QChar(0x2026)));
}

// The moc output is included below because the Q_OBJECT class is declared in this .cpp and not in
// a header.
PLINDOR_GUI_TEST_MAIN(LinksSettingsTest)
#include "tst_linkssettings.moc"

/*
 * Works the checks settings as a user would, with clicks and typed keys, and then reads the result
 * from the workflow document. Each test opens its own AutomationEditor on a short front matter and
 * takes the section from it. Row buttons, steppers, switches and suggestions write to the document
 * at once, whereas the sheet writes when it is saved and leaves the document alone on Escape.
 * Several tests compare the raw text as well as the values, because comments, key order and
 * spelling must survive an edit.
 */
#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "AutomationEditor.h"
#include "ui/editor/FormInput.h"
#include "support/TestMain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

using namespace corvane;

// The checks section of the settings form and its editor sheet, through the workflow editor.
class ChecksSectionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rowsMoveAndRemove();
    void movedChecksTakeTheirComments();
    void sheetAddsAndEditsAChecks();
    void editKeepsTheLinesItDidNotChange();
    void refusedWriteKeepsTheSheetOpen();
    void scalarSettings();
    void suggestionsFromTheRepository();
};

namespace {

const QStringList checksPath{"verify", "checks"};

// Reads the titles from the row widgets in their order on screen, so a comparison covers what is
// shown and not just what the document holds.
QStringList rowTitles(ChecksSettingsSection *section)
{
    QStringList titles;
    for (ItemRowWidget *row : section->rows()->rows())
        titles.append(row->row().title);
    return titles;
}

} // namespace

void ChecksSectionTest::rowsMoveAndRemove()
{
    // One check is a bare command and the other an object with its own limit. Both forms must work
    // as rows in the same list.
    AutomationEditor e("tracker:\n  kind: local\nverify:\n  checks:\n    - npm test\n    - name: Lint\n      run: npm run lint\n"
                       "      timeout_ms: 90000\n");
    ChecksSettingsSection *section = e.checks();
    QVERIFY(section);
    QCOMPARE(rowTitles(section), (QStringList{"npm test", "Lint"}));
    ItemRowWidget *first = section->rows()->rows()[0];
    QVERIFY(!first->moveUpButton()->isEnabled());
    QVERIFY(first->moveDownButton()->isEnabled());
    QCOMPARE(section->rows()->rows()[1]->row().detail, QString("npm run lint · 1m 30s limit"));

    QTest::mouseClick(first->moveDownButton(), Qt::LeftButton);
    QCOMPARE(rowTitles(section), (QStringList{"Lint", "npm test"}));
    QCOMPARE(e.value(checksPath)->toArray().last(), JSONValue("npm test"));

    // The rows are fetched again after each change instead of being reused, since a change to the
    // list may replace the widgets.
    QTest::mouseClick(section->rows()->rows()[0]->removeButton(), Qt::LeftButton);
    QCOMPARE(rowTitles(section), QStringList{"npm test"});
    QVERIFY(!section->rows()->rows()[0]->moveUpButton()->isEnabled() && !section->rows()->rows()[0]->moveDownButton()->isEnabled());
    // A QPointer turns null when its widget is destroyed, which a plain pointer can't show. The
    // test needs that to tell "still alive" from "gone".
    QPointer<ItemRowWidget> last = section->rows()->rows()[0];
    QTest::mouseClick(last->removeButton(), Qt::LeftButton);
    // The last check takes the verify block that held nothing else with it; its row, whose button
    // was just released, goes a turn later.
    QVERIFY(!e.value({"verify"}));
    QVERIFY(last && section->rows()->rows().isEmpty());
    // deleteLater() waits for the event loop, and none runs here. Sending the deferred deletes by
    // hand makes the row go now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!last);
    QVERIFY(section->findChild<QLabel *>("noChecks")->isVisible());

    // Here verify holds fix_turns too, so removing the last check takes away the checks key and
    // must leave the block and its other setting.
    e.setFrontMatter("tracker:\n  kind: local\nverify:\n  fix_turns: 3\n  checks: [make]\n");
    QCOMPARE(rowTitles(section), QStringList{"make"});
    QTest::mouseClick(section->rows()->rows()[0]->removeButton(), Qt::LeftButton);
    QVERIFY(!e.value(checksPath));
    QCOMPARE(e.value({"verify", "fix_turns"})->toInt(), qint64(3));
}

// Moving a check swaps two items; both keep the comments on their lines and above them, in
// either direction, and moving back gives the file back as it was.
void ChecksSectionTest::movedChecksTakeTheirComments()
{
    const QString tests = "    # quick ones first\n    - name: Tests   # every push\n      run: npm test\n";
    const QString lint = "    - name: Lint  # style only\n      run: npm run lint  # eslint\n";
    // The commented fix_turns line follows the list directly. It shows that moving the last item
    // does not drag along the line after it.
    AutomationEditor e(("tracker:\n  kind: local\nverify:\n  checks:\n" + tests + lint + "  fix_turns: 3  # enough\n").toUtf8());
    ChecksSettingsSection *section = e.checks();
    const QString before = e.text();
    QTest::mouseClick(section->rows()->rows()[0]->moveDownButton(), Qt::LeftButton);
    QCOMPARE(rowTitles(section), (QStringList{"Lint", "Tests"}));
    QVERIFY2(e.text().contains("  checks:\n" + lint + tests + "  fix_turns: 3  # enough\n"), qPrintable(e.text()));
    QTest::mouseClick(section->rows()->rows()[0]->moveDownButton(), Qt::LeftButton);
    QCOMPARE(rowTitles(section), (QStringList{"Tests", "Lint"}));
    QCOMPARE(e.text(), before);
    // Moving the second row up must give the same text as moving the first row down did.
    QTest::mouseClick(section->rows()->rows()[1]->moveUpButton(), Qt::LeftButton);
    QVERIFY2(e.text().contains("  checks:\n" + lint + tests), qPrintable(e.text()));
}

void ChecksSectionTest::sheetAddsAndEditsAChecks()
{
    // The list's default is 30000 ms. The second check has its own limit of 90000 ms and an env
    // key that the sheet has no field for.
    AutomationEditor e("tracker:\n  kind: local\nverify:\n  timeout_ms: 30000\n  checks:\n    - name: Tests\n      run: npm test\n"
                       "    - name: Slow\n      run: make slow\n      timeout_ms: 90000\n      env: keep\n");
    ChecksSettingsSection *section = e.checks();
    section->addCheckButton()->click();
    QVERIFY(section->editing());
    CheckEditorSheet *sheet = section->sheet();
    QVERIFY(sheet && sheet->isVisible());
    QCOMPARE(sheet->findChild<QLabel *>("sheetTitle")->text(), QString("Add check"));
    QVERIFY(!sheet->saveButton()->isEnabled());
    QCOMPARE(sheet->problemList()->problems(), QStringList{"Enter the command to run"});
    QVERIFY(sheet->commandEditor()->property("shellScrollBars").toBool());
    QTest::keyClicks(sheet->commandEditor(), "pytest -q");
    QTest::keyClicks(sheet->nameField(), "tests");
    // The existing check is called Tests. Case is ignored in the comparison, and the message shows
    // the name as typed.
    QCOMPARE(sheet->problemList()->problems(), QStringList{"Another check is already called tests"});
    sheet->nameField()->clear();
    QTest::keyClicks(sheet->nameField(), "  Python  ");
    sheet->ownLimitSwitch()->click();
    QCOMPARE(sheet->minutesStepper()->value(), 1); // the list's default is under two minutes
    test::typeAndCommit(sheet->minutesStepper(), "5");
    QVERIFY(sheet->saveButton()->isEnabled());
    // The key goes to the sheet itself, so Return must save as the button does. The sheet may
    // close a little later, hence the QTRY_VERIFY.
    QTest::keyClick(sheet, Qt::Key_Return);
    QTRY_VERIFY(!section->sheet());
    QVERIFY(!section->editing());
    // The name is stored without its outer spaces, and 5 minutes become 5 * 60000 = 300000 ms.
    QCOMPARE(e.value(checksPath)->toArray().last(), JSONValue(JSONValue::Object{
        {"name", JSONValue("Python")}, {"run", JSONValue("pytest -q")}, {"timeout_ms", JSONValue(300000)}}));

    // Editing keeps the keys the sheet does not show and its own name is not taken.
    QTest::mouseClick(section->rows()->rows()[1]->editButton(), Qt::LeftButton);
    sheet = section->sheet();
    QCOMPARE(sheet->findChild<QLabel *>("sheetTitle")->text(), QString("Edit check"));
    QVERIFY(sheet->ownLimitSwitch()->isChecked());
    // The stepper's value is 1, but the stored limit is 90000 ms. Saving from the value alone
    // would write 60000 and shorten the limit without anyone touching it.
    QCOMPARE(sheet->minutesStepper()->value(), 1);
    // A limit no whole number of minutes shows as stored, and an untouched one is saved as it was.
    QCOMPARE(sheet->minutesStepper()->text(), QString("1m 30s"));
    QVERIFY(sheet->saveButton()->isEnabled());
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    QTRY_VERIFY(!section->sheet());
    QCOMPARE(e.value(checksPath)->toArray()[1], JSONValue(JSONValue::Object{
        {"name", JSONValue("Slow")}, {"run", JSONValue("make slow")}, {"timeout_ms", JSONValue(90000)}, {"env", JSONValue("keep")}}));

    // Escape leaves the document as it was.
    const QString before = e.text();
    section->beginEdit(0);
    // The name is really changed before Escape. Otherwise an unchanged document would prove
    // nothing about cancelling.
    QTest::keyClicks(section->sheet()->nameField(), "Renamed");
    QTest::keyClick(section->sheet(), Qt::Key_Escape);
    QTRY_VERIFY(!section->editing());
    QCOMPARE(e.text(), before);
}

// Renaming a check rewrites its name and nothing else: the other members keep their order, their
// writing and their comments, and so does the check beside it.
void ChecksSectionTest::editKeepsTheLinesItDidNotChange()
{
    const QString checks = "  checks:\n"
                           "    - env: {CI: '1'}   # one flag\n"
                           "      name: Tests\n"
                           "      run: npm test   # fast\n"
                           "    # the slow one\n"
                           "    - name: Slow\n"
                           "      run: |\n"
                           "        make slow\n";
    AutomationEditor e(("tracker:\n  kind: local\nverify:\n" + checks).toUtf8());
    ChecksSettingsSection *section = e.checks();
    section->show();
    QTest::mouseClick(section->rows()->rows()[0]->editButton(), Qt::LeftButton);
    CheckEditorSheet *sheet = section->sheet();
    QVERIFY(sheet);
    sheet->nameField()->setFocus();
    // Select all comes first, so that the typed name replaces the old one instead of being added
    // to it.
    QTest::keyClick(sheet->nameField(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(sheet->nameField(), "Unit");
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    QTRY_VERIFY(!section->sheet());
    // The expected text is the original block with one word replaced. That covers the flow map,
    // both comments, the order of the keys and the block scalar in one comparison.
    const QString edited = QString(checks).replace("name: Tests", "name: Unit");
    QVERIFY2(e.text().contains(edited), qPrintable(e.text()));
}

void ChecksSectionTest::refusedWriteKeepsTheSheetOpen()
{
    // verify is a plain word here and not a mapping, so there is no place for a checks key and the
    // write must be refused.
    AutomationEditor e("tracker:\n  kind: local\nverify: strict\n");
    ChecksSettingsSection *section = e.checks();
    const QString before = e.text();
    section->beginAdd();
    CheckEditorSheet *sheet = section->sheet();
    QTest::keyClicks(sheet->commandEditor(), "make check");
    sheet->saveButton()->click();
    // The typed check is not lost: the sheet stays with the reason, and so does the form.
    QVERIFY(sheet->isVisible());
    QVERIFY(section->editing());
    QVERIFY(sheet->findChild<QLabel *>("saveError")->isVisible());
    QVERIFY(sheet->findChild<QLabel *>("saveError")->text().startsWith("verify.checks: "));
    // The form reports the same reason as the sheet, and the document still has its old text.
    QCOMPARE(e.form()->editError(), sheet->findChild<QLabel *>("saveError")->text());
    QCOMPARE(e.text(), before);
    QCOMPARE(sheet->commandEditor()->toPlainText(), QString("make check"));
}

void ChecksSectionTest::scalarSettings()
{
    AutomationEditor e("tracker:\n  kind: local\ndocker:\n  enabled: true\nverify:\n  timeout_ms: 90000\n  on_failure: maybe\n");
    ChecksSettingsSection *section = e.checks();
    // No fix_turns is stored, so the stepper shows the default of 2. Typing 0 stores it, since it
    // differs from the default, and typing 2 later removes the key again.
    QCOMPARE(section->fixTurnsStepper()->value(), 2);
    test::typeAndCommit(section->fixTurnsStepper(), "0");
    QCOMPARE(e.value({"verify", "fix_turns"})->toInt(), qint64(0));
    QCOMPARE(section->fixTurnsStepper()->text(), QString("never (only report)"));
    // A word is no number of turns: refused, the value stays.
    test::typeAndCommit(section->fixTurnsStepper(), "many");
    QCOMPARE(e.value({"verify", "fix_turns"})->toInt(), qint64(0));
    test::typeAndCommit(section->fixTurnsStepper(), "2");
    QVERIFY(!e.value({"verify", "fix_turns"}));

    QCOMPARE(section->timeLimitStepper()->value(), 1);
    // 90000 ms counts as 1 minute, so one step up gives 2 minutes, 120000 ms, and not 150000. The
    // 15 typed next is the default and removes the key.
    test::stepWithKeys(section->timeLimitStepper(), 1);
    QCOMPARE(e.value({"verify", "timeout_ms"})->toInt(), qint64(120000));
    test::typeAndCommit(section->timeLimitStepper(), "15");
    QVERIFY(!e.value({"verify", "timeout_ms"}));

    // An unknown stored value is reported as a problem and stays in the document until the user
    // picks a choice. Picking the draft option removes the key, as that is the default.
    QVERIFY(section->problemList()->problems().contains("verify.on_failure must be draft or block"));
    test::pick(section->onFailurePicker(), "Don't push or open a PR");
    QCOMPARE(e.value({"verify", "on_failure"})->toString(), QString("block"));
    test::pick(section->onFailurePicker(), "Open the PR as a draft, with the failures");
    QVERIFY(!e.value({"verify", "on_failure"}));

    // The network row shows while docker is enabled. It is hidden with the cloudflare sandbox and
    // also when neither is configured.
    QVERIFY(section->networkRow()->isVisible());
    section->networkSwitch()->click();
    QCOMPARE(e.value({"verify", "network"})->toBool(), true);
    section->networkSwitch()->click();
    QVERIFY(!e.value({"verify", "network"}));
    e.setFrontMatter("tracker:\n  kind: local\nsandbox:\n  provider: cloudflare\n");
    QVERIFY(!section->networkRow()->isVisible());
    e.setFrontMatter("tracker:\n  kind: local\n");
    QVERIFY(!section->networkRow()->isVisible());
}

void ChecksSectionTest::suggestionsFromTheRepository()
{
    AutomationEditor e("tracker:\n  kind: local\n");
    // An empty Cargo.toml is enough, because the suggestions depend on the file being there and
    // not on its content.
    QFile cargo(e.project.repoPath + "/Cargo.toml");
    QVERIFY(cargo.open(QIODevice::WriteOnly));
    cargo.close();
    ChecksSettingsSection *section = e.checks();
    section->hide();
    section->show(); // read the repository again, as coming on screen does
    QTRY_VERIFY(section->suggestionsMenu()->isVisible());
    // The pointer is used again after the suggestion is triggered, so the section has to refill
    // this same menu and not put a new one in its place.
    QMenu *menu = section->suggestionsMenu()->menu();
    QCOMPARE(menu->actions().size(), 2);
    QCOMPARE(menu->actions()[0]->text(), QString("Tests  \u2014  cargo test"));
    menu->actions()[0]->trigger();
    QCOMPARE(e.value(checksPath)->toArray(),
             JSONValue::Array{JSONValue(JSONValue::Object{{"name", JSONValue("Tests")}, {"run", JSONValue("cargo test")}})});
    // The command is configured now, so only the other suggestion is offered.
    QCOMPARE(menu->actions().size(), 1);
    QCOMPARE(section->suggestions().first().command, QString("cargo clippy -- -D warnings"));
}

PLINDOR_GUI_TEST_MAIN(ChecksSectionTest)
#include "tst_checkssection.moc"

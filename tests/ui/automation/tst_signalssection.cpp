/*
 * Drives the schedules and watchers section as a user would and checks both what the widgets show
 * and what ends up in the front matter. The tests load a YAML string, open a sheet from the
 * section, fill in fields found by object name, save, and read the result back by its key path. A
 * saved sheet goes away through the event loop, so the tests wait until the section no longer
 * returns it before looking at the rows. The run dates they expect depend on a fixed clock handed
 * to the section and on a locale set before the first test. One test does without the editor and
 * binds the section to a document in a local variable.
 */
#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "AutomationEditor.h"
#include "ui/editor/FormInput.h"
#include "support/TestMain.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace corvane;

// The schedules and watchers section and its two sheets, through the workflow editor.
class SignalsSectionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this slot once, before the first test function.
    void initTestCase();
    void addsAndRemovesSchedules();
    void schedulePresetsAndNextRuns();
    void watchersAndTheirNames();
    void landingStateAndDailyCap();
    void serverProjectTexts();
    void refusedWritesKeepTheSheetsOpen();

private:
    // Stops time at 10:07 in Berlin so that next runs can be compared with literal texts. A weekly
    // run on Mondays at 09:00 has already passed at that moment, while a quarter-hourly one is due
    // eight minutes later.
    static SignalClock fixedClock()
    {
        SignalClock clock;
        clock.zone = QTimeZone("Europe/Berlin");
        const QDateTime now(QDate(2026, 3, 2), QTime(10, 7), clock.zone); // a Monday
        // Captured by value, because the section calls this long after the local variable is gone.
        clock.now = [now] { return now; };
        return clock;
    }
};

namespace {

// Key path from the root of the front matter, as e.value() takes it.
const QStringList schedulesPath{"signals", "schedules"};

// Picks the entry at `index` as a user does.
void choose(QComboBox *box, int index)
{
    // The pick goes by the entry's text. An index of -1, which findData() returns for a missing
    // entry, would ask for an empty text.
    test::pick(box, box->itemText(index));
}

// Replaces a field's text as a user does: selects it all and types.
void retype(QLineEdit *field, const QString &text)
{
    // With the old text selected, the first key typed replaces it; without that the new text would
    // be added to the old. Key events also pass through the field's validator, which setText()
    // would skip. An empty text types nothing and so leaves the field as it was.
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
}

} // namespace

void SignalsSectionTest::initTestCase()
{
    // The expected dates, such as "Mar 9, 2026 9:00 AM", are in the US format. Without this they
    // would follow the locale of the machine that runs the tests.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

// Follows one schedule from the button to the document and back out again, then an entry that is
// broken in the file.
void SignalsSectionTest::addsAndRemovesSchedules()
{
    AutomationEditor e("tracker:\n  kind: local\n");
    SignalsSettingsSection *section = e.signalsSection();
    QVERIFY(section);
    // Set before a sheet is opened, since the next runs shown there count from this clock.
    section->setClock(fixedClock());
    QVERIFY(section->scheduleRows()->rows().isEmpty());
    // Nothing is set under `signals`, so these are the defaults: tasks land in Backlog, ten a day
    // at most.
    QCOMPARE(section->landingPicker()->currentData().toString(), QString("Backlog"));
    QCOMPARE(section->capStepper()->value(), 10);

    section->findChild<QPushButton *>("addSchedule")->click();
    ScheduleEditorSheet *sheet = section->scheduleSheet();
    QVERIFY(sheet && section->editingSchedule());
    QCOMPARE(sheet->findChild<QLabel *>("sheetTitle")->text(), QString("Add schedule"));
    QCOMPARE(sheet->findChild<QLineEdit *>("name")->text(), QString("schedule"));
    QCOMPARE(sheet->findChild<QComboBox *>("repeat")->currentText(), QString("Every week"));
    QCOMPARE(sheet->findChild<QComboBox *>("day")->currentText(), QString("Monday"));
    QCOMPARE(sheet->findChild<QLineEdit *>("at")->text(), QString("09:00"));
    // The other fields start out filled in with usable values, so the title is the one thing
    // missing.
    QCOMPARE(sheet->problemList()->problems(), QStringList{"Enter the task's title"});
    QVERIFY(!sheet->saveButton()->isEnabled());
    QTest::keyClick(sheet, Qt::Key_Return); // does nothing while Save is off
    QVERIFY(sheet->isVisible());
    // 09:00 on Monday 2 March is already past at 10:07, so the list starts a week later, on the
    // 9th.
    QCOMPARE(sheet->nextRunsShown(), QString("Mar 9, 2026 9:00 AM · Mar 16, 2026 9:00 AM · Mar 23, 2026 9:00 AM"));
    QVERIFY(sheet->findChild<QPlainTextEdit *>("description")->property("shellScrollBars").toBool());
    retype(sheet->findChild<QLineEdit *>("title"), "Update dependencies");
    QTest::keyClick(sheet, Qt::Key_Return);
    // The sheet is released some time after the key press. Its pointer must not be used from here
    // on.
    QTRY_VERIFY(!section->scheduleSheet());
    QVERIFY(!section->editingSchedule());
    // Every week, Monday and 09:00 become "0 9 * * MON", minute before hour. Fields left at their
    // defaults, such as the priority, add no key.
    QCOMPARE(e.value(schedulesPath)->toArray(), JSONValue::Array{JSONValue(JSONValue::Object{
        {"name", JSONValue("schedule")}, {"cron", JSONValue("0 9 * * MON")}, {"title", JSONValue("Update dependencies")}})});
    // value(0) gives a null pointer for an empty list, so a missing row fails the next check
    // instead of stopping the program.
    ItemRowWidget *row = section->scheduleRows()->rows().value(0);
    QVERIFY(row);
    QCOMPARE(row->row().title, QString("schedule"));
    QCOMPARE(row->row().detail, QString("Mondays at 09:00 · Update dependencies"));
    QCOMPARE(row->row().note, std::optional<QString>("next Mar 9, 2026 9:00 AM"));
    // A single row has nothing to move past.
    QVERIFY(!row->moveUpButton()->isVisible());

    // A second schedule gets the next free name; removing the only one left takes the block.
    section->beginAddSchedule();
    // "schedule" is taken by the row saved above, so the suggestion counts on to "schedule-2".
    QCOMPARE(section->scheduleSheet()->findChild<QLineEdit *>("name")->text(), QString("schedule-2"));
    // Cancelled, so the list still has its one row when that row is removed below.
    section->scheduleSheet()->reject();
    QTest::mouseClick(row->removeButton(), Qt::LeftButton);
    QVERIFY(!e.value({"signals"}));

    // An entry without name or title, and with a minute outside 0 to 59, still gets a row with
    // placeholder texts, so it can be seen and removed.
    e.setFrontMatter("tracker:\n  kind: local\nsignals:\n  state: Todo\n  schedules:\n    - cron: 61 * * * *\n");
    row = section->scheduleRows()->rows().value(0);
    QCOMPARE(row->row().title, QString("unnamed"));
    QCOMPARE(row->row().detail, QString("61 * * * * · no title"));
    // No next run can be worked out from a cron text that does not parse.
    QVERIFY(!row->row().note);
    QVERIFY(!section->problemList()->problems().isEmpty());
    QTest::mouseClick(row->removeButton(), Qt::LeftButton);
    // The emptied list goes, but the block stays this time because `state` is still in it.
    QVERIFY(!e.value(schedulesPath));
    QCOMPARE(e.value({"signals", "state"})->toString(), QString("Todo"));
}

void SignalsSectionTest::schedulePresetsAndNextRuns()
{
    // Neither the cron text nor the priority matches a choice the sheet offers; both have to
    // survive being opened there.
    AutomationEditor e("tracker:\n  kind: local\nsignals:\n  schedules:\n    - name: quarter\n      cron: '*/15 * * * *'\n"
                       "      title: Check\n      priority: 7\n");
    SignalsSettingsSection *section = e.signalsSection();
    section->setClock(fixedClock());
    QTest::mouseClick(section->scheduleRows()->rows()[0]->editButton(), Qt::LeftButton);
    ScheduleEditorSheet *sheet = section->scheduleSheet();
    QCOMPARE(sheet->findChild<QLabel *>("sheetTitle")->text(), QString("Edit schedule"));
    auto *repeat = sheet->findChild<QComboBox *>("repeat");
    QCOMPARE(repeat->currentText(), QString("Custom (cron)"));
    QCOMPARE(sheet->findChild<QLineEdit *>("cron")->text(), QString("*/15 * * * *"));
    // From 10:07 the next quarters are 10:15, 10:30 and 10:45.
    QCOMPARE(sheet->nextRunsShown(), QString("Mar 2, 2026 10:15 AM · Mar 2, 2026 10:30 AM · Mar 2, 2026 10:45 AM"));
    // An index of -1 means nothing is selected. The saved item at the end shows that the 7 is kept
    // all the same.
    QCOMPARE(sheet->findChild<QComboBox *>("priority")->currentIndex(), -1); // 7 is none of the options
    QVERIFY(sheet->problemList()->problems().isEmpty());

    // The first entry repeats hourly and asks for a minute alone, so 5 gives "5 * * * *".
    choose(repeat, 0);
    auto *minute = sheet->findChild<Stepper *>("minute");
    // isVisibleTo() asks about the field relative to the sheet, whether or not the sheet itself is
    // on screen.
    QVERIFY(minute->isVisibleTo(sheet));
    test::typeAndCommit(minute, "5");
    QCOMPARE(minute->text(), QString("At minute :05"));
    QCOMPARE(sheet->fields().preset.cronText(), QString("5 * * * *"));
    // The fifth entry is the monthly one. Its days end at 28, the last day that occurs in February
    // of any year, so 31 becomes 28.
    choose(repeat, 4);
    auto *day = sheet->findChild<Stepper *>("dayOfMonth");
    test::typeAndCommit(day, "31"); // brought into the range
    QCOMPARE(day->value(), 28);
    QCOMPARE(sheet->fields().preset.dayOfMonth, 28);
    // The second entry is daily: 18:45 turns into minute 45, hour 18.
    choose(repeat, 1);
    retype(sheet->findChild<QLineEdit *>("at"), "18:45");
    QCOMPARE(sheet->fields().preset.cronText(), QString("45 18 * * *"));
    choose(repeat, 5); // the earlier custom text stays
    QCOMPARE(sheet->findChild<QLineEdit *>("cron")->text(), QString("*/15 * * * *"));
    retype(sheet->findChild<QLineEdit *>("cron"), "61 * * * *");
    // The dash stands for no runs to show, here because minute 61 is out of range.
    QCOMPARE(sheet->nextRunsShown(), QString("\u2014"));
    QCOMPARE(sheet->problemList()->problems(), QStringList{"cron \"61 * * * *\" isn't a valid 5-field cron expression"});
    // 30 February is well formed but does not occur. The dash appears again, yet there is no
    // problem to report and Save stays on.
    retype(sheet->findChild<QLineEdit *>("cron"), "0 0 30 2 *");
    QCOMPARE(sheet->nextRunsShown(), QString("\u2014"));
    QVERIFY(sheet->saveButton()->isEnabled());
    sheet->saveButton()->click();
    QTRY_VERIFY(!section->scheduleSheet());
    // The trips through the presets leave no trace: what is saved is the cron text showing at the
    // end, beside the untouched priority.
    QCOMPARE(e.value(schedulesPath)->toArray()[0], JSONValue(JSONValue::Object{
        {"name", JSONValue("quarter")}, {"cron", JSONValue("0 0 30 2 *")}, {"title", JSONValue("Check")}, {"priority", JSONValue(7)}}));

    // A new schedule's custom choice starts from the default cron text.
    section->beginAddSchedule();
    // Fetched again, as the first sheet was released after its save.
    sheet = section->scheduleSheet();
    choose(sheet->findChild<QComboBox *>("repeat"), 5);
    // This is the weekly preset, Mondays at 09:00, written as cron.
    QCOMPARE(sheet->findChild<QLineEdit *>("cron")->text(), QString("0 9 * * MON"));
}

// Adds a CI watcher, looks at a new Sentry one without saving it, and then edits an entry whose
// kind is oddly written.
void SignalsSectionTest::watchersAndTheirNames()
{
    AutomationEditor e("tracker:\n  kind: local\nsignals:\n  schedules:\n    - name: nightly\n      cron: 0 2 * * *\n      title: N\n"
                       "  watch:\n    - name: old\n      kind: Sentry\n      priority: 2\n");
    SignalsSettingsSection *section = e.signalsSection();
    // "Sentry" with a capital is not taken for the Sentry kind, so the row reads as a CI watcher,
    // with the default repository, branch and interval.
    QCOMPARE(section->watchRows()->rows()[0]->row().detail, QString("CI on this repo @ main · every 5m"));

    section->findChild<QPushButton *>("watchCI")->click();
    WatchEditorSheet *sheet = section->watchSheet();
    QVERIFY(sheet && section->editingWatch());
    QCOMPARE(sheet->findChild<QLabel *>("sheetTitle")->text(), QString("Watch CI (GitHub Actions)"));
    QCOMPARE(sheet->findChild<QLineEdit *>("name")->text(), QString("ci"));
    QCOMPARE(sheet->findChild<QComboBox *>("every")->currentText(), QString("5 minutes"));
    QCOMPARE(sheet->problemList()->problems(), QStringList{"Enter the repository (owner/name): this project has no GitHub remote"});
    retype(sheet->findChild<QLineEdit *>("repo"), "acme/web");
    // Names clash without regard to case, as the configuration compares them.
    retype(sheet->findChild<QLineEdit *>("name"), "Nightly");
    // The name it clashes with belongs to a schedule: schedules and watchers share one set of
    // names.
    QCOMPARE(sheet->problemList()->problems(), QStringList{"Another schedule or watcher is already called Nightly"});
    QVERIFY(!sheet->saveButton()->isEnabled());
    // The spaces are trimmed when saving; the item read back below is called "ci".
    retype(sheet->findChild<QLineEdit *>("name"), " ci ");
    auto *landsIn = sheet->findChild<QComboBox *>("landsIn");
    QCOMPARE(landsIn->itemText(0), QString("Project default (Backlog)"));
    // Looked up by the stored state, because the visible text may have a remark added to it.
    choose(landsIn, landsIn->findData("In Progress"));
    // In Progress is a state in which agents start right away, so landing there brings up the
    // warning.
    QVERIFY(sheet->activeStateWarning()->isVisibleTo(sheet));
    choose(landsIn, 0);
    QVERIFY(!sheet->activeStateWarning()->isVisibleTo(sheet));
    sheet->saveButton()->click();
    QTRY_VERIFY(!section->watchSheet());
    // Going back to the project default leaves no state key, and the default interval is left out
    // as well.
    QCOMPARE(e.value({"signals", "watch"})->toArray().last(), JSONValue(JSONValue::Object{
        {"name", JSONValue("ci")}, {"kind", JSONValue("github_actions")}, {"repo", JSONValue("acme/web")}}));
    QCOMPARE(section->watchRows()->rows().size(), 2);

    section->findChild<QPushButton *>("watchSentry")->click();
    sheet = section->watchSheet();
    QCOMPARE(sheet->findChild<QLabel *>("sheetTitle")->text(), QString("Watch Sentry errors"));
    QCOMPARE(sheet->findChild<QLineEdit *>("name")->text(), QString("errors"));
    QCOMPARE(sheet->problemList()->problems(), QStringList{" needs org and project (Sentry slugs)"});
    sheet->reject();

    // A kind written "Sentry" opens as a GitHub Actions watcher, and keeps its other keys.
    QTest::mouseClick(section->watchRows()->rows()[0]->editButton(), Qt::LeftButton);
    sheet = section->watchSheet();
    QCOMPARE(sheet->findChild<QLabel *>("sheetTitle")->text(), QString("Edit CI (GitHub Actions)"));
    retype(sheet->findChild<QLineEdit *>("repo"), "acme/api");
    sheet->saveButton()->click();
    QTRY_VERIFY(!section->watchSheet());
    // Saving rewrites the kind as github_actions and adds the repository, while the priority,
    // which the test did not touch, is carried over.
    QCOMPARE(e.value({"signals", "watch"})->toArray().first(), JSONValue(JSONValue::Object{
        {"name", JSONValue("old")}, {"kind", JSONValue("github_actions")}, {"repo", JSONValue("acme/api")}, {"priority", JSONValue(2)}}));
}

// The two single settings of the section write straight to the document, with no sheet and no Save
// in between.
void SignalsSectionTest::landingStateAndDailyCap()
{
    // An empty list of board states leaves two places to land: Backlog and the tracker's own
    // "open".
    AutomationEditor e("tracker:\n  kind: github\n  repo: acme/web\n  board_states: []\nsignals:\n  max_tasks_per_day: 11\n");
    SignalsSettingsSection *section = e.signalsSection();
    Picker *picker = section->landingPicker();
    QCOMPARE(picker->count(), 2);
    QCOMPARE(picker->itemData(0).toString(), QString("Backlog"));
    QCOMPARE(picker->itemData(1).toString(), QString("open"));
    QVERIFY(picker->itemText(1).startsWith("open"));
    choose(picker, 1);
    QCOMPARE(e.value({"signals", "state"})->toString(), QString("open"));
    // The picker fetched earlier is used again after the new text: a refresh refills it and does
    // not replace it.
    e.setFrontMatter("tracker:\n  kind: local\nsignals:\n  state: Todo\n  max_tasks_per_day: 11\n");
    QCOMPARE(picker->currentData().toString(), QString("Todo"));
    choose(picker, picker->findData("Backlog"));
    // Choosing the default removes the key and does not write "Backlog".
    QVERIFY(!e.value({"signals", "state"}));
    QCOMPARE(picker->itemText(picker->findData("In Progress")), QString("In Progress (agents start right away)"));

    QCOMPARE(section->capStepper()->value(), 11);
    // 11 is one above the default, so a single step down reaches 10 and the key is dropped.
    test::stepWithKeys(section->capStepper(), -1);
    QVERIFY(!e.value({"signals", "max_tasks_per_day"}));
    QVERIFY(e.value({"signals"})); // single settings never take the block
    test::typeAndCommit(section->capStepper(), "500"); // brought into the range
    // The cap's upper end is 200, so 500 is stored as 200.
    QCOMPARE(e.value({"signals", "max_tasks_per_day"})->toInt(), qint64(200));
}

// Checks the wording for a project on a server, where runs depend on the server's clock and
// uptime.
void SignalsSectionTest::serverProjectTexts()
{
    WorkflowDocument doc("---\ntracker:\n  kind: local\n---\nx");
    QString error;
    // The section reads, writes and reports errors through these three functions, which refer to
    // the locals above. Those are declared before the section and so outlive it.
    DocumentBinding binding = DocumentBinding::over([&] { return doc; }, [&](const WorkflowDocument &d) { doc = d; },
                                                   [&](const std::optional<QString> &e) { error = e.value_or(QString()); });
    SignalsSettingsSection section(binding);
    const ServiceConfig config = ServiceConfig::build(*WorkflowDocument::frontMatter(doc.text()), "/tmp/WORKFLOW.md", {});
    section.setClock(fixedClock());
    // No form refreshes the section here, so the test hands it the configuration itself.
    section.update(config, std::nullopt, true);
    QVERIFY(section.findChild<QLabel *>("sectionNote")->text().contains("They run on the server, while the project is started."));
    section.beginAddSchedule();
    // Gathers the texts of the sheet's labels, so the checks do not depend on which label shows
    // which.
    const QStringList texts = [&] {
        QStringList all;
        for (QLabel *label : section.scheduleSheet()->findChildren<QLabel *>())
            all.append(label->text());
        return all;
    }();
    QVERIFY(texts.contains("In the server's time zone. A run missed while the server was down happens once when it's back."));
    QVERIFY(texts.contains("Letters, digits, - _ and . — used in the logs and the webhook URL."));
}

// A refused write must cost the user nothing: the sheet stays open with its fields and the
// document is unchanged.
void SignalsSectionTest::refusedWritesKeepTheSheetsOpen()
{
    // `signals` holds a plain value, so no list can be written under it.
    AutomationEditor e("tracker:\n  kind: local\nsignals: 3\n");
    const QString before = e.text();
    SignalsSettingsSection *section = e.signalsSection();
    section->beginAddSchedule();
    ScheduleEditorSheet *schedule = section->scheduleSheet();
    retype(schedule->findChild<QLineEdit *>("title"), "Nightly");
    schedule->saveButton()->click();
    QVERIFY(schedule->isVisible());
    // The message starts with the key path that could not be written; the reason follows it.
    QVERIFY2(schedule->errorLabel()->text().startsWith("signals.schedules: "), qPrintable(schedule->errorLabel()->text()));
    // The form is given the same message as the sheet.
    QCOMPARE(e.form()->editError(), schedule->errorLabel()->text());
    schedule->reject();

    section->findChild<QPushButton *>("watchCI")->click();
    WatchEditorSheet *watch = section->watchSheet();
    retype(watch->findChild<QLineEdit *>("repo"), "acme/web");
    QVERIFY(watch->saveButton()->isEnabled());
    watch->saveButton()->click();
    QVERIFY(watch->isVisible());
    QVERIFY2(watch->errorLabel()->text().startsWith("signals.watch: "), qPrintable(watch->errorLabel()->text()));
    // Compared after both attempts, so neither left a partial change behind.
    QCOMPARE(e.text(), before);
}

PLINDOR_GUI_TEST_MAIN(SignalsSectionTest)
#include "tst_signalssection.moc"

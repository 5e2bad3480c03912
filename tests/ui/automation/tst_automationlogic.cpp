/*
 * Checks the values and texts that the automation code hands to its forms, without building a
 * widget. Small YAML or JSON snippets go in through configOf() and json(), pass through the
 * functions and field structs under test, and the results are compared as plain text, lists or
 * JSON. The field structs for checks, schedules and watchers follow one path: prefill() reads a
 * stored draft, the test edits members as a form would, problems() lists what blocks saving, and
 * item(), value() or save() builds the JSON to store. Tables in the _data slots cover the cases
 * that differ in input alone. The tests share no state, so they can run singly or in another
 * order.
 */
#include "support/TestMain.h"
#include "ui/automation/CheckLogic.h"
#include "ui/automation/SignalLogic.h"
#include "ui/automation/WebhookLogic.h"
#include "workflow/ServiceConfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;

// The plain decisions behind the automation sections and their sheets.
class AutomationLogicTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs the private slots as tests and pairs a slot with its table by name:
    // landingStates_data() fills the rows for landingStates(). Rename both together, or QFETCH
    // finds no column to read.
    void landingStates_data();
    void landingStates();
    void fieldTexts();
    void checkRows();
    void checkSheetFields();
    void suggestions_data();
    void suggestions();
    void scheduleCronRoundTrips_data();
    void scheduleCronRoundTrips();
    void scheduleProblems_data();
    void scheduleProblems();
    void nextRunDatesAreAbbreviated_data();
    void nextRunDatesAreAbbreviated();
    void scheduleValueKeepsAndRemovesKeys();
    void watchDetails_data();
    void watchDetails();
    void watchProblems_data();
    void watchProblems();
    void watchSave();
    void webhookURLsAndSecrets();
};

namespace {

// Puts the YAML between front matter fences with a one-letter body, so it is read the way a
// workflow document is. Front matter that yields nothing falls back to an empty object, so a typo
// in a snippet shows up as a wrong comparison later and not as a failure here.
ServiceConfig configOf(const QString &yaml)
{
    const auto front = WorkflowDocument::frontMatter(QStringLiteral("---\n") + yaml + QStringLiteral("\n---\nx"));
    return ServiceConfig::build(front.value_or(JSONValue::Object()), QStringLiteral("/tmp/WORKFLOW.md"), {});
}

// Takes the parse result without checking it, so the text must be valid JSON. Use it for literals
// written in the tests.
JSONValue json(const char *text)
{
    return JSONValue::parse(QByteArrayView(text)).value();
}

} // namespace

// The columns are the configuration, the state now stored, and the choices in the order they must
// be offered. An empty board_states list stands for the tracker's default states, from which the
// terminal ones are taken away.
void AutomationLogicTest::landingStates_data()
{
    QTest::addColumn<QString>("yaml");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QStringList>("choices");
    QTest::newRow("default states less terminal")
        << "tracker:\n  kind: local\n  board_states: []\n  terminal_states: [Done, Canceled]" << "Backlog"
        << QStringList{"Backlog", "Todo", "In Progress", "Human Review"};
    // Icebox is not a board state, yet it must stay selectable because it is the stored value. It
    // goes in front and the usual choices follow unchanged.
    QTest::newRow("current outside comes first")
        << "tracker:\n  kind: local\n  board_states: []\n  terminal_states: [Done, Canceled]" << "Icebox"
        << QStringList{"Icebox", "Backlog", "Todo", "In Progress", "Human Review"};
    QTest::newRow("github without board states")
        << "tracker:\n  kind: github\n  board_states: []" << "Backlog" << QStringList{"Backlog", "open"};
    QTest::newRow("terminal compared trimmed and lower-cased")
        << "tracker:\n  kind: local\n  board_states: [Todo, ' done ']\n  terminal_states: [DONE]" << "Todo" << QStringList{"Todo"};
}

void AutomationLogicTest::landingStates()
{
    QFETCH(QString, yaml);
    QFETCH(QString, current);
    QFETCH(QStringList, choices);
    const ServiceConfig config = configOf(yaml);
    QCOMPARE(landingStateChoices(config, current), choices);
}

// Numbers, booleans and strings turn into text. A list, a missing key and an item that is no
// object all give an empty string, so a form field can show odd stored data without failing.
void AutomationLogicTest::fieldTexts()
{
    JSONValue::Object members = json(R"({"i":3,"b":true,"l":[1],"s":" x "})").toObject();
    // Set from C++ so that the value is surely a double. It must read "3.0", while the integer 3
    // reads "3".
    members["d"] = JSONValue(3.0);
    const auto item = std::optional<JSONValue>(JSONValue(members));
    QCOMPARE(jsonFieldText("i", item), QString("3"));
    QCOMPARE(jsonFieldText("d", item), QString("3.0"));
    QCOMPARE(jsonFieldText("b", item), QString("true"));
    QCOMPARE(jsonFieldText("l", item), QString());
    QCOMPARE(jsonFieldText("s", item), QString(" x "));
    QCOMPARE(jsonFieldText("missing", item), QString());
    QCOMPARE(jsonFieldText("i", json("[1]")), QString());

    JSONValue::Object map{{"a", JSONValue("old")}};
    // With the last argument true the text is trimmed and stored, and text that is blank after
    // trimming removes the key. With false the key goes whatever the text is, which is why "kept?"
    // does not survive further down.
    setTrimmedStringField(map, "a", "  new ", true);
    QCOMPARE(map.at("a"), JSONValue("new"));
    setTrimmedStringField(map, "a", "   ", true);
    QVERIFY(!map.count("a"));
    map["a"] = JSONValue("x");
    setTrimmedStringField(map, "a", "kept?", false);
    QVERIFY(!map.count("a"));

    const ServiceConfig config = configOf("tracker:\n  kind: local");
    // The option's title carries a warning that the plain state name lacks, so code that needs the
    // state must not read it back from the title.
    QCOMPARE(landingStateOption("In Progress", config).title, QString("In Progress (agents start right away)"));
    QCOMPARE(projectDefaultStateOptions(config).first().title, QString("Project default (Backlog)"));
}

void AutomationLogicTest::checkRows()
{
    // The arguments after the value are the row's index and the number of rows. Index 0 of 1 can
    // move neither way, 0 of 2 only down, 1 of 2 only up. The title is the first line of the
    // trimmed command, the detail the whole of it.
    const ItemRowText bare = checkRow(JSONValue(QString("\n  npm test\nnpm run lint")), 0, 1);
    QCOMPARE(bare.title, QString("npm test"));
    QCOMPARE(bare.detail, QString("npm test\nnpm run lint"));
    QVERIFY(!bare.canMoveUp && !bare.canMoveDown);

    // 90000 ms is 90 seconds, shown as 1m 30s. The name is trimmed before it becomes the title.
    const ItemRowText limited = checkRow(json(R"({"name":" Unit ","run":"make unit","timeout_ms":90000})"), 0, 2);
    QCOMPARE(limited.title, QString("Unit"));
    QCOMPARE(limited.detail, QString("make unit · 1m 30s limit"));
    QVERIFY(!limited.canMoveUp && limited.canMoveDown);

    // With neither name nor command the title falls back to the position counted from one, so
    // index 1 gives "Check 2". A time limit that is text is left out of the detail.
    const ItemRowText empty = checkRow(json(R"({"timeout_ms":"soon"})"), 1, 2);
    QCOMPARE(empty.title, QString("Check 2"));
    QCOMPARE(empty.detail, QString());
    QVERIFY(empty.canMoveUp && !empty.canMoveDown);

    QCOMPARE(fixTurnsText(0), QString("never (only report)"));
    QCOMPARE(fixTurnsText(1), QString("1 time"));
    QCOMPARE(fixTurnsText(3), QString("3 times"));
    // 90000 / 60000 is 1.5, cut down to 1. A missing or non-numeric limit counts as the default of
    // 15 minutes.
    QCOMPARE(shownTimeLimitMinutes(JSONValue(90000)), 1);
    QCOMPARE(shownTimeLimitMinutes(std::nullopt), 15);
    QCOMPARE(shownTimeLimitMinutes(JSONValue("x")), 15);
}

void AutomationLogicTest::checkSheetFields()
{
    // A new check starts empty with the list's default limit.
    CheckFields fresh = CheckFields::prefill(ItemDraft{}, 30000);
    // The 30000 ms default is half a minute, which would cut down to 0. The field starts at 1
    // instead, the least it can offer.
    QCOMPARE(fresh.minutes, qint64(1));
    QCOMPARE(fresh.problems(ItemDraft{}, {}), QStringList{"Enter the command to run"});

    // A bare command opens as the command; its own limit rounds to whole minutes and survives
    // values beyond the stepper.
    ItemDraft bare{QUuid::createUuid(), 0, JSONValue(QString("make test"))};
    CheckFields fields = CheckFields::prefill(bare, 900000);
    QCOMPARE(fields.run, QString("make test"));
    QVERIFY(!fields.ownLimit);
    fields.name = "  Tests  ";
    // Giving a bare command a name turns the stored string into an object. No timeout_ms is
    // written because the check has no limit of its own and follows the list's.
    QCOMPARE(fields.item(bare), json(R"({"name":"Tests","run":"make test"})"));

    ItemDraft long_{QUuid::createUuid(), 1, json(R"({"run":"x","timeout_ms":36000000,"env":"keep"})")};
    fields = CheckFields::prefill(long_, 900000);
    QVERIFY(fields.ownLimit);
    // 36000000 / 60000 is 600 minutes. Saving without a change must give back the same number, and
    // the env key, which has no field here, must come through as well.
    QCOMPARE(fields.minutes, qint64(600));
    QCOMPARE(fields.item(long_), json(R"({"run":"x","timeout_ms":36000000,"env":"keep"})"));
    // Switching the own limit off removes timeout_ms and leaves the other keys alone.
    fields.ownLimit = false;
    QCOMPARE(fields.item(long_), json(R"({"run":"x","env":"keep"})"));
    ItemDraft short_{QUuid::createUuid(), 1, json(R"({"run":"x","timeout_ms":150000})")};
    // 150000 ms is two and a half minutes and shows as 2, so the shown number alone can't restore
    // the stored limit.
    QCOMPARE(CheckFields::prefill(short_, 900000).minutes, qint64(2));

    // Names clash without regard to case; a blank name clashes through the command it defaults to.
    fields = CheckFields::prefill(ItemDraft{}, 900000);
    fields.run = "pytest -q";
    fields.name = "tests";
    // The names in use are passed in lower case, while the message repeats the name as it was
    // typed.
    QCOMPARE(fields.problems(ItemDraft{}, {"tests"}), QStringList{"Another check is already called tests"});
    fields.name = " ";
    QCOMPARE(fields.problems(ItemDraft{}, {"pytest -q"}), QStringList{"Another check is already called pytest -q"});
    // With name and command both blank, the name compared is "Check 1", made from the position.
    // Both problems are reported, the missing command first.
    fields.run = " \n ";
    QCOMPARE(fields.problems(ItemDraft{}, {"check 1"}),
             (QStringList{"Enter the command to run", "Another check is already called Check 1"}));
}

// Files are written as name=content and split at the first '=', so content may hold more of them.
// Expected suggestions are name|command, in the order they are offered.
void AutomationLogicTest::suggestions_data()
{
    QTest::addColumn<QStringList>("files"); // name=content
    QTest::addColumn<QStringList>("configured");
    QTest::addColumn<QStringList>("expected"); // name|command
    QTest::newRow("empty") << QStringList{} << QStringList{} << QStringList{};
    QTest::newRow("npm scripts") << QStringList{R"(package.json={"scripts":{"build":"tsc","test":"jest","lint":"eslint"}})"}
                                 << QStringList{} << QStringList{"Build|npm run build", "Tests|npm test", "Lint|npm run lint"};
    // Both lock files are present and pnpm is the one used. The two type-checking scripts give a
    // single suggestion, the one for type-check.
    QTest::newRow("pnpm wins over yarn")
        << QStringList{R"(package.json={"scripts":{"build":"x","type-check":"a","check-types":"b"}})", "pnpm-lock.yaml=", "yarn.lock="}
        << QStringList{} << QStringList{"Build|pnpm build", "Types|pnpm type-check"};
    // The test script npm writes as a placeholder only prints an error, so it is no suggestion.
    // With no script for types, tsconfig.json brings in the plain compiler call, here through npx
    // although the lock file is bun's.
    QTest::newRow("bun, no test specified")
        << QStringList{R"(package.json={"scripts":{"test":"echo \"Error: no test specified\" && exit 1"}})", "bun.lock=", "tsconfig.json={}"}
        << QStringList{} << QStringList{"Types|npx tsc --noEmit"};
    QTest::newRow("test script that is not text") << QStringList{R"(package.json={"scripts":{"test":1}})"} << QStringList{} << QStringList{};
    // A package.json that is not an object yields nothing, and the tsconfig.json beside it does
    // not bring in the Types suggestion either.
    QTest::newRow("package.json list") << QStringList{"package.json=[1]", "tsconfig.json={}"} << QStringList{} << QStringList{};
    // An already configured command is left out by its text, so cargo test goes and the clippy
    // suggestion remains.
    QTest::newRow("cargo, one configured") << QStringList{"Cargo.toml="} << QStringList{"cargo test"}
                                           << QStringList{"Lint|cargo clippy -- -D warnings"};
    // Suggestions from several tool chains are joined. Names may repeat, as both Tests entries do,
    // since it is the command that tells them apart.
    QTest::newRow("go and python") << QStringList{"go.mod=", "setup.cfg="} << QStringList{}
                                   << QStringList{"Tests|go test ./...", "Vet|go vet ./...", "Tests|pytest -q"};
    QTest::newRow("makefile later line") << QStringList{"Makefile=all:\n\techo\ntest:\n\techo"} << QStringList{} << QStringList{"Tests|make test"};
    // The target must be exactly "test:" at the start of a line. Neither "tests:" nor the indented
    // line counts.
    QTest::newRow("makefile tests target and indented test") << QStringList{"Makefile=tests:\n\techo\n test:\n"} << QStringList{} << QStringList{};
    QTest::newRow("script and make both Tests")
        << QStringList{R"(package.json={"scripts":{"test":"jest"}})", "Makefile=test:\n\tjest"} << QStringList{}
        << QStringList{"Tests|npm test", "Tests|make test"};
}

void AutomationLogicTest::suggestions()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, configured);
    QFETCH(QStringList, expected);
    QTemporaryDir repo;
    // Each QFile goes out of scope at the end of its turn, which flushes and closes it. The
    // content must be on disk before suggestedChecks() reads the folder.
    for (const QString &file : files) {
        QFile out(repo.filePath(file.section('=', 0, 0)));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file.section('=', 1).toUtf8());
    }
    QStringList shown;
    for (const SuggestedCheck &s : suggestedChecks(repo.path(), false, configured))
        shown.append(s.name + "|" + s.command);
    QCOMPARE(shown, expected);
    // With the second argument true the same folder gives no suggestions, whatever it holds.
    QVERIFY(suggestedChecks(repo.path(), true, configured).isEmpty());
}

// Saving rewrites a recognised pattern in one fixed spelling, so 1-5 becomes MON-FRI and 7 becomes
// SUN. A pattern the presets can't express is custom and must come back letter for letter. The
// frequency is kept as an int here and cast for the comparison.
void AutomationLogicTest::scheduleCronRoundTrips_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("frequency");
    QTest::addColumn<QString>("saved");
    QTest::newRow("weekdays by number") << "0 9 * * 1-5" << int(CronPreset::Frequency::weekdays) << "0 9 * * MON-FRI";
    QTest::newRow("sunday as 7") << "30 6 * * 7" << int(CronPreset::Frequency::weekly) << "30 6 * * SUN";
    // Day 31 does not occur in every month, and the expression is treated as custom and not as a
    // monthly preset.
    QTest::newRow("day 31 is custom") << "0 9 31 * *" << int(CronPreset::Frequency::custom) << "0 9 31 * *";
    QTest::newRow("a month is custom") << "0 9 1 1 *" << int(CronPreset::Frequency::custom) << "0 9 1 1 *";
    QTest::newRow("quarter hours") << "*/15 * * * *" << int(CronPreset::Frequency::custom) << "*/15 * * * *";
}

void AutomationLogicTest::scheduleCronRoundTrips()
{
    QFETCH(QString, stored);
    QFETCH(int, frequency);
    QFETCH(QString, saved);
    const ItemDraft draft{QUuid::createUuid(), 0, JSONValue(JSONValue::Object{{"name", JSONValue("n")}, {"cron", JSONValue(stored)}})};
    // Nothing is edited between prefill() and value(), so a difference in the cron text comes from
    // reading and writing it alone.
    const ScheduleFields fields = ScheduleFields::prefill(draft, {});
    QCOMPARE(int(fields.preset.frequency), frequency);
    QCOMPARE(fields.value(draft).lookup("cron")->toString(), saved);
}

// The month by its short name and no weekday, in each locale's own order.
void AutomationLogicTest::nextRunDatesAreAbbreviated_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("shown");
    QTest::newRow("English (US)") << "en_US" << "Dec 21, 2026";
    QTest::newRow("German") << "de_DE" << "21. Dez. 2026";
    QTest::newRow("French") << "fr_FR" << "21 d\u00E9c. 2026";
}

void AutomationLogicTest::nextRunDatesAreAbbreviated()
{
    QFETCH(QString, locale);
    QFETCH(QString, shown);
    // A QLocale built from a name uses the locale data that comes with Qt and not the machine's
    // settings, so the expected texts hold on a computer set to another language.
    const QLocale language(locale);
    QCOMPARE(language.toString(QDate(2026, 12, 21), abbreviatedDateFormat(language)), shown);
}

// Most rows break a single rule and keep the other fields valid, so the list must hold just that
// message. An empty custom column leaves the prefilled preset in place.
void AutomationLogicTest::scheduleProblems_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("custom");
    QTest::addColumn<QStringList>("problems");
    QTest::newRow("no name") << " " << "T" << "" << QStringList{"Enter a name"};
    // The name is trimmed before it is compared, and the message shows it trimmed too.
    QTest::newRow("taken, trimmed") << " nightly " << "T" << "" << QStringList{"Another schedule or watcher is already called nightly"};
    // Names clash without regard to case, as the configuration compares them.
    QTest::newRow("taken, other case") << "Nightly" << "T" << "" << QStringList{"Another schedule or watcher is already called Nightly"};
    QTest::newRow("no title") << "x" << "" << "" << QStringList{"Enter the task's title"};
    QTest::newRow("space in name") << "nightly build" << "T" << "" << QStringList{"name may use only letters, digits, - _ . (max 60)"};
    // This row and the next mark the limit: 61 characters are refused, 60 pass.
    QTest::newRow("61 characters") << QString(61, 'a') << "T" << "" << QStringList{"name may use only letters, digits, - _ . (max 60)"};
    QTest::newRow("60 characters") << QString(60, 'a') << "T" << "" << QStringList{};
    QTest::newRow("bad cron") << "x" << "T" << "61 * * * *" << QStringList{"cron \"61 * * * *\" isn't a valid 5-field cron expression"};
    // The date never comes, but the expression is well formed. The check covers the form of the
    // five fields and not whether a run will ever follow.
    QTest::newRow("30 February") << "x" << "T" << "0 0 30 2 *" << QStringList{};
}

void AutomationLogicTest::scheduleProblems()
{
    QFETCH(QString, name);
    QFETCH(QString, title);
    QFETCH(QString, custom);
    QFETCH(QStringList, problems);
    ScheduleFields fields = ScheduleFields::prefill(ItemDraft{}, {});
    fields.name = name;
    fields.title = title;
    // The custom text counts only while the frequency is custom, so both are set together.
    if (!custom.isEmpty()) {
        fields.preset.frequency = CronPreset::Frequency::custom;
        fields.preset.custom = custom;
    }
    QCOMPARE(fields.problems(ItemDraft{}, {"nightly"}), problems);
}

void AutomationLogicTest::scheduleValueKeepsAndRemovesKeys()
{
    // "schedule" is taken, and so is "schedule-2" once case is ignored, so the first free name is
    // schedule-3.
    QCOMPARE(ScheduleFields::prefill(ItemDraft{}, {"schedule", "Schedule-2"}).name, QString("schedule-3"));
    const ItemDraft draft{QUuid::createUuid(), 0, json(R"({"name":"n","cron":"0 9 * * *","title":"T","description":"d",
        "labels":[1,true,"x"],"priority":7,"state":"Todo","extra":1})")};
    ScheduleFields fields = ScheduleFields::prefill(draft, {});
    // Labels that YAML or JSON read as a number or a boolean become text, so 1 and true are kept
    // as labels.
    QCOMPARE(fields.labels, (QStringList{"1", "true", "x"}));
    QCOMPARE(fields.value(draft).lookup("priority")->toInt(), qint64(7));
    // Blank details, no labels, priority 0 and an empty state each mean "not set". Their keys are
    // removed on save, while extra, which the form does not know, stays.
    fields.details = "  ";
    fields.labels.clear();
    fields.priority = 0;
    fields.state.clear();
    QCOMPARE(fields.value(draft), json(R"({"name":"n","cron":"0 9 * * *","title":"T","extra":1})"));

    // Next runs in a fixed zone from a fixed moment.
    const QTimeZone zone("Europe/Berlin");
    fields.preset = CronPreset::fromCron("*/15 * * * *");
    const QDateTime now = QDateTime(QDate(2026, 3, 2), QTime(10, 7), zone);
    // From 10:07 the quarter hours that follow are 10:15, 10:30 and 10:45. The moment and the zone
    // are passed in, so the result does not depend on the clock or zone of the machine.
    const QList<QDateTime> runs = fields.nextRuns(now, zone);
    QCOMPARE(runs.size(), 3);
    QCOMPARE(runs[0], QDateTime(QDate(2026, 3, 2), QTime(10, 15), zone));
    QCOMPARE(runs[2], QDateTime(QDate(2026, 3, 2), QTime(10, 45), zone));
    // Minute 61 does not exist, so there are no runs to list and the text becomes a dash.
    fields.preset.custom = "61 * * * *";
    QCOMPARE(ScheduleFields::nextRunsText(fields.nextRuns(now, zone), zone), QString("\u2014"));
}

void AutomationLogicTest::watchDetails_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QString>("detail");
    // Missing org and project show as question marks. Without a stored interval, Sentry watchers
    // show 10m and CI watchers 5m.
    QTest::newRow("bare sentry") << R"({"kind":"sentry"})" << "ant" << "Sentry ?/? · every 10m";
    QTest::newRow("sentry min events") << R"({"kind":"sentry","org":"a","project":"w","min_events":1})" << "ant"
                                       << "Sentry a/w · 1+ events · every 10m";
    QTest::newRow("bare ci") << R"({"name":"ci"})" << "checkmark.circle.badge.xmark" << "CI on this repo @ main · every 5m";
    // The kind is compared with its exact case, so "Sentry" is handled as a CI watcher. In the
    // workflows list the nested list is skipped and the number 2 becomes text.
    QTest::newRow("capital Sentry is CI") << R"({"kind":"Sentry","workflows":["ci.yml",["x"],2]})" << "checkmark.circle.badge.xmark"
                                          << "CI on this repo @ main · ci.yml, 2 · every 5m";
}

void AutomationLogicTest::watchDetails()
{
    QFETCH(QString, item);
    QFETCH(QString, symbol);
    QFETCH(QString, detail);
    // Without a known repository the row says "this repo". The last comparison passes o/r and
    // expects that name in its place.
    const ItemRowText row = watchRow(JSONValue::parse(item).value(), std::nullopt);
    QCOMPARE(row.symbol, symbol);
    QCOMPARE(row.detail, detail);
    QCOMPARE(watchDetail(json(R"({"kind":"github_actions"})"), QString("o/r")), QString("CI on o/r @ main · every 5m"));
}

// The field column names the one member that the row sets to value, and an empty one leaves the
// prefilled fields as they are. hasRemote decides whether a repository is known from the project.
void AutomationLogicTest::watchProblems_data()
{
    QTest::addColumn<bool>("sentry");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("hasRemote");
    QTest::addColumn<QStringList>("problems");
    QTest::newRow("ci without remote") << false << "" << "" << false
                                       << QStringList{"Enter the repository (owner/name): this project has no GitHub remote"};
    QTest::newRow("ci with remote") << false << "" << "" << true << QStringList{};
    QTest::newRow("token with hyphen") << false << "token" << "MY-TOKEN" << true
                                       << QStringList{"The token variable is a name such as GITHUB_TOKEN, not the token itself"};
    QTest::newRow("taken in other case") << false << "name" << "CI-2" << true
                                         << QStringList{"Another schedule or watcher is already called CI-2"};
    QTest::newRow("sentry without org") << true << "" << "" << false << QStringList{" needs org and project (Sentry slugs)"};
    QTest::newRow("sentry plain url") << true << "url" << "http://sentry.example" << false
                                      << QStringList{"url must be https"};
    // 30s is a proper duration but lies under the minimum of 1m, so it gets the same message as
    // text that is no duration.
    QTest::newRow("thirty seconds") << false << "every" << "30s" << true
                                    << QStringList{"every must be a duration of at least 1m (like 5m, 1h)"};
}

void AutomationLogicTest::watchProblems()
{
    QFETCH(bool, sentry);
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(bool, hasRemote);
    QFETCH(QStringList, problems);
    WatchDraft draft;
    draft.kind = sentry ? SignalSettings::WatchKind::sentry : SignalSettings::WatchKind::githubActions;
    WatchFields fields = WatchFields::prefill(draft, {"ci-2"});
    // Sentry rows that test another field get a valid org and project first, or the message for
    // those would join the expected one. The row with no field leaves them blank on purpose.
    if (sentry && field != "")
        fields.org = "acme", fields.project = "web";
    if (field == "token")
        fields.tokenVar = value;
    else if (field == "name")
        fields.name = value;
    else if (field == "url")
        fields.url = value;
    else if (field == "every")
        fields.every = value;
    const std::optional<QString> repo = hasRemote ? std::optional<QString>("o/r") : std::nullopt;
    QCOMPARE(fields.problems(draft, repo, {"ci-2"}), problems);
}

void AutomationLogicTest::watchSave()
{
    WatchDraft ci;
    WatchFields fields = WatchFields::prefill(ci, {"ci", "ci-2"});
    // "ci" and "ci-2" are taken, so the numbering goes on to ci-3.
    QCOMPARE(fields.name, QString("ci-3"));
    QCOMPARE(fields.every, QString("5m"));
    fields.name = "ci";
    // The interval still has its default of 5m, so no every key is written. A default kept out of
    // the document can't go stale there.
    QCOMPARE(fields.save(ci), json(R"({"name":"ci","kind":"github_actions"})"));
    fields.tokenVar = " $CI_READER ";
    QCOMPARE(fields.save(ci).lookup("token")->toString(), QString("$CI_READER"));

    // Keys of the other kind go; unknown keys stay; defaults are left out.
    WatchDraft edit{QUuid::createUuid(), 0, SignalSettings::WatchKind::githubActions,
                    json(R"({"name":"w","org":"a","query":"q","min_events":3,"priority":2,"token":"literal","every":300})")};
    // The stored token is not written as a $ variable, so the field opens blank and saving drops
    // the key. The number 300 becomes the text "300" and is saved as a string.
    fields = WatchFields::prefill(edit, {});
    QCOMPARE(fields.tokenVar, QString());
    QCOMPARE(fields.every, QString("300"));
    QCOMPARE(fields.save(edit), json(R"({"name":"w","kind":"github_actions","priority":2,"every":"300"})"));

    WatchDraft sentry;
    sentry.kind = SignalSettings::WatchKind::sentry;
    fields = WatchFields::prefill(sentry, {});
    QCOMPARE(fields.name, QString("errors"));
    fields.org = "acme";
    fields.project = "web";
    // Query and token variable end up equal to the Sentry defaults after trimming, so neither is
    // saved. The 5m is saved, because the default for this kind is 10m.
    fields.query = " is:unresolved ";
    fields.tokenVar = "SENTRY_AUTH_TOKEN";
    fields.every = "5m";
    fields.minEvents = 2;
    QCOMPARE(fields.save(sentry), json(R"({"name":"errors","kind":"sentry","org":"acme","project":"web","every":"5m","min_events":2})"));
    QCOMPARE(WatchFields::intervalText("15m"), QString("15 minutes"));
    QCOMPARE(WatchFields::intervalText("1h"), QString("1 hour"));
    // Some intervals have a worded form. Others, such as 2h, come back as they were written.
    QCOMPARE(WatchFields::intervalText("2h"), QString("2h"));
}

void AutomationLogicTest::webhookURLsAndSecrets()
{
    // The base address ends in a slash, and the result must not contain two in a row. Project and
    // hook names are percent-encoded, so the slash in a/b becomes %2F and stays within one path
    // segment.
    const WebhookTarget target{"https://box.example:8443/", "my app", nullptr, true};
    QCOMPARE(serverWebhookURL(target, "deploy"), QString("https://box.example:8443/hooks/my%20app/deploy"));
    QCOMPARE(serverWebhookURL(target, "a/b"), QString("https://box.example:8443/hooks/my%20app/a%2Fb"));

    const QString secret = generateWebhookSecret();
    QCOMPARE(secret.size(), 64);
    QVERIFY(QRegularExpression("^[0-9a-f]{64}$").match(secret).hasMatch());
    QVERIFY(secret != generateWebhookSecret());
    // The source passed in reports failure, which forces the fallback. Its result is 128
    // upper-case hex digits against 64 lower-case ones, so the patterns also show which way was
    // taken.
    const QString fallback = generateWebhookSecret([](unsigned char *, size_t) { return false; });
    QVERIFY(QRegularExpression("^[0-9A-F]{128}$").match(fallback).hasMatch());

    QCOMPARE(int(SecretReference::of(json(R"("${DEPLOY_HOOK}")")).kind), int(SecretReference::Kind::reference));
    QCOMPARE(SecretReference::of(json(R"("${DEPLOY_HOOK}")")).name, QString("DEPLOY_HOOK"));
    QCOMPARE(int(SecretReference::of(json(R"("hunter2hunter2hunter2")")).kind), int(SecretReference::Kind::inlineValue));
    // The entry "x" is no object and is passed over. When variables is not a list the answer is
    // empty and not false, so callers can tell "unknown" from "not set".
    QCOMPARE(serverSecretIsSet(json(R"({"variables":[{"name":"A"},"x",{"name":"NAME","source":"project"}]})"), "NAME"), std::optional<bool>(true));
    QCOMPARE(serverSecretIsSet(json(R"({"variables":{}})"), "NAME"), std::optional<bool>());

    QList<SecretsStore::EnvVar> variables{{QUuid::createUuid(), " NAME ", "a"}, {QUuid::createUuid(), "NAME", "b"}};
    // Names are compared trimmed, so " NAME " is the first match. It takes the new value and keeps
    // its id, and the later duplicate is left alone. A name that isn't there is appended, which
    // makes three.
    const QList<SecretsStore::EnvVar> updated = withVariable(variables, "NAME", "s");
    QCOMPARE(updated[0].value, QString("s"));
    QCOMPARE(updated[0].id, variables[0].id);
    QCOMPARE(updated[1].value, QString("b"));
    QCOMPARE(withVariable(variables, "OTHER", "s").size(), 3);
    QCOMPARE(anythingElseInstructions(WebhookMode::server).right(33), QString("; every call is in the audit log."));
}

// Q_OBJECT is used in a .cpp, so the moc output has to be included here, after the class
// declaration. Without it the class's meta-object code is missing at link time.
PLINDOR_TEST_MAIN(AutomationLogicTest)
#include "tst_automationlogic.moc"

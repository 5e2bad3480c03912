/*
 * Checks the parsing of the signals block, with its schedules and watches, and of the durations
 * and cron expressions used in it. The parse helper turns JSON text into a SignalSettings, and the
 * tests compare both what was accepted and the problems list, since a bad entry is dropped with a
 * message while the rest is kept. Durations and cron expressions are also parsed directly, so that
 * their edge cases don't need a block around them. The tests share no state.
 */
#include "ConfigFixtures.h" // fixtures write "/" in URLs as "\/": moc misreads "//" inside raw strings
#include "support/TestMain.h"
#include "workflow/SignalSettings.h"

#include <QTest>

using namespace corvane;
using corvane::test::json;
using corvane::test::parseBlock;

namespace {

// The text is the block's value alone, without the signals key around it, although the problem
// messages still begin with that name.
SignalSettings parse(const QString &text)
{
    return parseBlock<SignalSettings>(text);
}

} // namespace

class TestSignalSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An unreadable block or limit takes the default of 10 without a problem, while a readable
    // limit below zero becomes 0 and is reported.
    void blockDefaults_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("perDay");
        QTest::addColumn<QStringList>("problems");
        QTest::newRow("missing") << QString() << qint64(10) << QStringList{};
        QTest::newRow("null") << "null" << qint64(10) << QStringList{};
        QTest::newRow("a number") << "3" << qint64(10) << QStringList{};
        QTest::newRow("per day as text") << R"({"max_tasks_per_day": "7"})" << qint64(7) << QStringList{};
        QTest::newRow("per day as a word") << R"({"max_tasks_per_day": "many"})" << qint64(10) << QStringList{};
        QTest::newRow("negative per day")
            << R"({"max_tasks_per_day": -1})" << qint64(0) << QStringList{"signals.max_tasks_per_day must be 0 or more"};
        QTest::newRow("zero per day") << R"({"max_tasks_per_day": 0})" << qint64(0) << QStringList{};
        // A null watch is reported because the key is there; leaving the key out is fine. The
        // daily limit comes first in the problems, although the text puts it last.
        QTest::newRow("lists that are not lists, reported last")
            << R"({"schedules": {"a": 1}, "watch": null, "max_tasks_per_day": -4})" << qint64(0)
            << QStringList{"signals.max_tasks_per_day must be 0 or more", "signals.schedules must be a list",
                           "signals.watch must be a list"};
    }

    void blockDefaults()
    {
        QFETCH(QString, text);
        const SignalSettings settings = parse(text);
        QTEST(settings.maxTasksPerDay, "perDay");
        QTEST(settings.problems, "problems");
        QVERIFY(settings.schedules.isEmpty() && settings.watches.isEmpty());
    }

    // Problems name an entry by its position in the text, dropped entries included. A rejected
    // entry gives one problem in these rows, even if more is wrong with it.
    void entries_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("schedules");
        QTest::addColumn<QStringList>("watches");
        QTest::addColumn<QStringList>("problems");

        // The schedule keeps the name and the watch is refused, quoted in its own spelling.
        QTest::newRow("names are unique across schedules and watches, regardless of case")
            << R"({"schedules": [{"name": "Nightly", "cron": "@daily", "title": "t"}],
                  "watch": [{"name": "nightly", "kind": "sentry", "org": "o", "project": "p"}]})"
            << QStringList{"Nightly"} << QStringList{}
            << QStringList{"signals: duplicate name \"nightly\""};
        QTest::newRow("name length and characters")
            << QString(R"({"schedules": [{"name": "%1", "cron": "@daily", "title": "t"}, {"name": "%2", "cron": "@daily", "title": "t"},
                  {"name": "a b", "cron": "@daily", "title": "t"}, {"name": "caf\u00e9", "cron": "@daily", "title": "t"},
                  {"cron": "@daily", "title": "t"}]})").arg(QString(60, 'a'), QString(61, 'b'))
            << QStringList{QString(60, 'a')} << QStringList{}
            << QStringList{"signals.schedules[1].name may use only letters, digits, - _ . (max 60)",
                           "signals.schedules[2].name may use only letters, digits, - _ . (max 60)",
                           "signals.schedules[3].name may use only letters, digits, - _ . (max 60)",
                           "signals.schedules[4] needs a name"};
        // A name is claimed before the cron is checked, so "a" fails on minute 61 and "A" is still
        // a duplicate. Checking stops at the first failure: "b" lacks both cron and title, yet
        // only the cron is reported.
        QTest::newRow("a schedule dropped for its cron still claims its name")
            << R"({"schedules": [{"name": "a", "cron": "61 * * * *", "title": "t"}, {"name": "A", "title": "t"}, {"name": "b"},
                                 {"name": "c", "cron": "@daily", "title": "  "}]})"
            << QStringList{} << QStringList{}
            << QStringList{"signals.schedules[0].cron \"61 * * * *\" isn't a valid 5-field cron expression",
                           "signals: duplicate name \"A\"",
                           "signals.schedules[2].cron \"\" isn't a valid 5-field cron expression",
                           "signals.schedules[3] needs a title"};
        // Kinds match in any letter case, and every may be left out. A bare number means seconds,
        // so 60 just reaches the one-minute minimum and 30s doesn't.
        QTest::newRow("watch kinds and intervals")
            << R"({"watch": [{"name": "ci", "kind": "GitHub_Actions"}, {"name": "x", "kind": "jenkins"},
                             {"name": "fast", "kind": "github_actions", "every": "30s"}, {"name": "sixty", "kind": "github_actions", "every": 60}]})"
            << QStringList{} << QStringList{"ci", "sixty"}
            << QStringList{"signals.watch[1].kind must be one of github_actions, sentry",
                           "signals.watch[2].every must be a duration of at least 1m (like 5m, 1h)"};
        // A slug that starts with a dot gets the same message as a missing one. The url is
        // optional, but has to be https when given.
        QTest::newRow("sentry watches")
            << R"({"watch": [{"name": "s1", "kind": "sentry", "org": "o", "project": "p", "url": "http:\/\/sentry.local"},
                             {"name": "s2", "kind": "sentry", "org": "o"}, {"name": "s3", "kind": "sentry", "org": ".o", "project": "p"},
                             {"name": "s4", "kind": "sentry", "org": "o", "project": "p"},
                             {"name": "s5", "kind": "sentry", "org": "o", "project": "p", "url": "https:\/\/sentry.local"}]})"
            << QStringList{} << QStringList{"s4", "s5"}
            << QStringList{"signals.watch[0].url must be https", "signals.watch[1] needs org and project (Sentry slugs)",
                           "signals.watch[2] needs org and project (Sentry slugs)"};
        // A repo needs exactly two non-empty parts, so a/b/c and a//b fail, as does an owner
        // starting with a dot. It may also be left out, as g5 shows. Git itself forbids two dots
        // in a row in a branch name.
        QTest::newRow("github repositories and branches")
            << R"({"watch": [{"name": "g1", "kind": "github_actions", "repo": "a/b/c"}, {"name": "g2", "kind": "github_actions", "repo": ".a/b"},
                             {"name": "g3", "kind": "github_actions", "repo": "a\/\/b"}, {"name": "g4", "kind": "github_actions", "repo": "a/b", "branch": "x..y"},
                             {"name": "g5", "kind": "github_actions"}]})"
            << QStringList{} << QStringList{"g5"}
            << QStringList{"signals.watch[0].repo must be owner/name", "signals.watch[1].repo must be owner/name",
                           "signals.watch[2].repo must be owner/name",
                           "signals.watch[3].branch \"x..y\" isn't a valid branch name"};
    }

    void entries()
    {
        QFETCH(QString, text);
        const SignalSettings settings = parse(text);
        QStringList schedules, watches;
        for (const auto &schedule : settings.schedules)
            schedules.append(schedule.name);
        for (const auto &watch : settings.watches)
            watches.append(watch.name);
        QTEST(schedules, "schedules");
        QTEST(watches, "watches");
        QTEST(settings.problems, "problems");
    }

    // Covers how the fields of accepted entries are cleaned up, which entries() doesn't look at.
    void acceptedFields()
    {
        const SignalSettings settings = parse(R"({"state": " Todo ", "webhook_secret": "$HOOK", "schedules": [
            {"name": " daily-review ", "cron": " 0 9 * * MON-FRI ", "title": " Review ", "description": " keep ",
             "labels": ["a", 1, ["x"]], "priority": "2", "state": " "}],
            "watch": [{"name": "errors", "kind": "sentry", "org": "o", "project": "p", "every": "1.5h", "query": "  ",
                       "min_events": 0, "token": {"x": 1}, "workflows": [" ci ", null]}]})");
        QCOMPARE(settings.state, QStringLiteral("Todo"));
        // The reference is stored as written; parse is given no environment to resolve it with.
        QCOMPARE(settings.webhookSecret, std::optional(JSONValue("$HOOK")));
        // Points into settings, which must outlive it. first() needs a non-empty list, so it
        // relies on this entry being accepted.
        const SignalSettings::Schedule &schedule = settings.schedules.first();
        QCOMPARE(schedule.name, QStringLiteral("daily-review"));
        QCOMPARE(schedule.cronText, QStringLiteral("0 9 * * MON-FRI"));
        // Weekdays count from Sunday as 0, so MON-FRI gives 1 to 5.
        QCOMPARE(schedule.cron.weekdays, (QList<int>{1, 2, 3, 4, 5}));
        QCOMPARE(schedule.title, QStringLiteral("Review"));
        // Unlike the title, the description keeps its outer spaces.
        QCOMPARE(schedule.description, QStringLiteral(" keep "));
        QCOMPARE(schedule.labels, (QStringList{"a", "1"}));
        QCOMPARE(schedule.priority, std::optional<qint64>(2));
        // A blank state is left unset rather than stored as empty text.
        QVERIFY(!schedule.state);
        const SignalSettings::Watch &watch = settings.watches.first();
        // 1.5 × 3600 = 5400 seconds.
        QCOMPARE(watch.every, 5400.0);
        // The blank query is replaced by this default.
        QCOMPARE(watch.query, QStringLiteral("is:unresolved"));
        // Zero is raised to 1.
        QCOMPARE(watch.minEvents, 1);
        QCOMPARE(watch.token, std::optional(json(R"({"x": 1})")));
        QCOMPARE(watch.workflows, QStringList{" ci "});
        // Without every, a watch gets ten minutes.
        QCOMPARE(parse(R"({"watch": [{"name": "w", "kind": "sentry", "org": "o", "project": "p"}]})").watches.first().every,
                 600.0);
    }

    // A unit is a single letter in either case, and a number without one means seconds. Zero, a
    // missing number and values beyond the range give no duration.
    void durations_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("seconds"); // 0: absent
        QTest::newRow("minutes") << "5m" << 300.0;
        QTest::newRow("fractional hours") << " 1.5H " << 5400.0;
        QTest::newRow("days") << "2d" << 172800.0;
        QTest::newRow("bare seconds") << "90" << 90.0;
        QTest::newRow("zero minutes") << "0m" << 0.0;
        QTest::newRow("lone unit") << "m" << 0.0;
        QTest::newRow("spelled unit") << "5 min" << 0.0;
        QTest::newRow("infinite") << "infm" << 0.0;
        // 1e305 × 86400 is about 8.6e309, above the largest double of about 1.8e308, so the range
        // has to be checked after the unit is applied.
        QTest::newRow("finite number, infinite seconds") << "1e305d" << 0.0;
        QTest::newRow("too long in seconds") << "1e300" << 0.0;
        // The upper bound is inclusive: 36500 × 86400 = 3153600000 seconds is accepted, and one
        // day more is refused.
        QTest::newRow("a hundred years") << "36500d" << 3153600000.0;
        QTest::newRow("a day more") << "36501d" << 0.0;
    }

    void durations()
    {
        QFETCH(QString, text);
        // An absent result is turned into 0, so one column of doubles covers both outcomes.
        QTEST(SignalSettings::parseDuration(text).value_or(0), "seconds");
    }

    void cron_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QList<int>>("minutes");
        QTest::addColumn<QList<int>>("weekdays");
        const QList<int> all0to6{0, 1, 2, 3, 4, 5, 6};
        QTest::newRow("hourly macro, any case, padded") << " @HOURLY\n" << true << QList<int>{0} << all0to6;
        QTest::newRow("no yearly macro") << "@yearly" << false << QList<int>{} << QList<int>{};
        QTest::newRow("every 15 minutes") << "*/15 * * * *" << true << QList<int>{0, 15, 30, 45} << all0to6;
        // Steps count from the start of the range: 1, 4, 7, 10, and the next value, 13, is past
        // its end.
        QTest::newRow("range with step") << "1-10/3 * * * *" << true << QList<int>{1, 4, 7, 10} << all0to6;
        // A start without an end runs to the end of the field: 5, 20, 35, 50, and 65 is past
        // minute 59.
        QTest::newRow("start with step") << "5/15 * * * *" << true << QList<int>{5, 20, 35, 50} << all0to6;
        QTest::newRow("weekday names") << "0 9 * * mon-FRI" << true << QList<int>{0} << QList<int>{1, 2, 3, 4, 5};
        // 7 is folded to 0 only after the range is expanded, and the result is sorted: 5, 6, 7
        // becomes 0, 5, 6.
        QTest::newRow("seven is Sunday") << "0 9 * * 5-7" << true << QList<int>{0} << QList<int>{0, 5, 6};
        QTest::newRow("SUN-SAT") << "0 9 * * SUN-SAT" << true << QList<int>{0} << all0to6;
        QTest::newRow("long day name") << "0 9 * * MONDAY" << false << QList<int>{} << QList<int>{};
        QTest::newRow("tabs and runs of blanks") << "0\t\t9  *  * *" << true << QList<int>{0} << all0to6;
        // The first five go just outside a field's range, with weekday 8 because 7 is allowed; the
        // others are malformed lists, steps, ranges or field counts. The text doubles as the row's
        // name.
        for (const char *bad : {"60 * * * *", "* 24 * * *", "* * 0 * *", "* * * 13 *", "* * * * 8", "1,,2 * * * *",
                                "*/0 * * * *", "5-1 * * * *", "1/2/3 * * * *", "1-2-3 * * * *", "* * * *",
                                "* * * * * *", "1/ * * * *"})
            QTest::newRow(bad) << QString::fromLatin1(bad) << false << QList<int>{} << QList<int>{};
    }

    void cron()
    {
        QFETCH(QString, expression);
        QFETCH(bool, valid);
        const auto schedule = CronSchedule::parse(expression);
        QCOMPARE(schedule.has_value(), valid);
        // Invalid rows end here, before the empty optional is dereferenced, so their list columns
        // aren't used.
        if (!schedule)
            return;
        QTEST(schedule->minutes, "minutes");
        QTEST(schedule->weekdays, "weekdays");
    }

    void cronMonthsAndDayRule()
    {
        QCOMPARE(CronSchedule::parse(QStringLiteral("0 0 1 jan,JUL *"))->months, (QList<int>{1, 7}));
        const CronSchedule either = *CronSchedule::parse(QStringLiteral("0 9 1 * MON"));
        // With both day fields restricted, matching either one is enough. The 12th as a Tuesday
        // meets neither, so the third check fails to match.
        QVERIFY(either.daysRestricted && either.weekdaysRestricted);
        QVERIFY(either.matches(0, 9, 1, 5, 3));  // the first, a Wednesday
        QVERIFY(either.matches(0, 9, 12, 5, 1)); // a Monday
        QVERIFY(!either.matches(0, 9, 12, 5, 2));
        // A plain * leaves the day of the month unrestricted, so the weekday alone decides and the
        // first, a Wednesday, is refused.
        const CronSchedule mondays = *CronSchedule::parse(QStringLiteral("0 9 * * MON"));
        QVERIFY(mondays.matches(0, 9, 12, 5, 1));
        QVERIFY(!mondays.matches(0, 9, 1, 5, 3));
        const CronSchedule everyDay = *CronSchedule::parse(QStringLiteral("0 9 */1 * MON"));
        QVERIFY(everyDay.daysRestricted);
        QVERIFY(everyDay.matches(0, 9, 17, 5, 4));
        // The either-day rule doesn't loosen the time: minute 1 isn't minute 0.
        QVERIFY(!everyDay.matches(1, 9, 17, 5, 4));
    }
};

PLINDOR_TEST_MAIN(TestSignalSettings)
#include "tst_signalsettings.moc"

/*
 * Checks when cron expressions fire next, how schedule presets turn into cron text and back, and
 * in what order signal names are listed. Data-driven slots take their rows from the _data slot of
 * the same name, while the others set up their cases inline. Times are mostly built in one fixed
 * Berlin zone, so the results do not hang on the machine's own zone. The one test that reads the
 * zone from the environment sets TZ itself and clears it before it ends.
 */
#include "signals/CronNextFire.h"
#include "signals/CronPreset.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

#include <QTest>

#include <ctime>

using namespace corvane;

namespace {

const QTimeZone berlin(QByteArrayLiteral("Europe/Berlin"));

// Reads the wall-clock parts in Berlin time, so a row in May lies two hours ahead of UTC and one
// in January one hour.
QDateTime at(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), berlin);
}

CronSchedule cron(const char *text)
{
    const auto parsed = CronSchedule::parse(QString::fromLatin1(text));
    // A typing error in a test's own cron text stops the whole run here, so it can't pass for a
    // wrong firing time.
    if (!parsed)
        qFatal("bad cron text in test");
    return *parsed;
}

// The defaults serve the rows whose frequency ignores weekday and day. Values go in unchecked, so
// rows can pass ones that are out of range, such as weekday 9 or day 0.
CronPreset preset(CronPreset::Frequency frequency, int minute, int hour, int weekday = 1, int day = 1,
                  const QString &custom = {})
{
    return CronPreset{frequency, minute, hour, weekday, day, custom};
}

} // namespace

class TestCron : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a slot with its rows by the _data suffix, so both must be renamed together.
    void nextFire_data();
    void nextFire();
    void bothDayFieldsRestrictedMatchEither();
    void followsTheUsersTimeZone();
    void cronText_data();
    void cronText();
    void fromCronAndSummary_data();
    void fromCronAndSummary();
    void signalNamesListSchedulesThenWatches();
};

void TestCron::nextFire_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QDateTime>("after");
    QTest::addColumn<QDateTime>("expected"); // invalid: none

    // The next firing is strictly later than the given time: 10:00 sharp on an every-minute
    // schedule gives 10:01, not 10:00.
    QTest::newRow("every minute, on a boundary") << "* * * * *" << at(2026, 5, 4, 10, 0) << at(2026, 5, 4, 10, 1);
    QTest::newRow("every minute, mid-minute") << "* * * * *" << at(2026, 5, 4, 10, 0, 30) << at(2026, 5, 4, 10, 1);
    QTest::newRow("quarter hours") << "0,15,30,45 * * * *" << at(2026, 5, 4, 10, 7, 12) << at(2026, 5, 4, 10, 15);
    // 8 May 2026 is a Friday.
    QTest::newRow("weekdays skip the weekend") << "0 9 * * MON-FRI" << at(2026, 5, 8, 10, 0) << at(2026, 5, 11, 9, 0);
    // The search has to reach almost three years ahead, from March 2025 to February 2028.
    QTest::newRow("29 February from the year after a leap year")
        << "0 0 29 2 *" << at(2025, 3, 1, 0, 0) << at(2028, 2, 29, 0, 0);
    // A date that no year has must end the search with no result instead of looping on.
    QTest::newRow("30 February never") << "0 0 30 2 *" << at(2026, 1, 1, 0, 0) << QDateTime();
    // Clocks go forward at 02:00 on 29 March 2026: 02:30 does not exist that day.
    QTest::newRow("spring forward skips the missing time")
        << "30 2 * * *" << at(2026, 3, 29, 0, 0) << at(2026, 3, 30, 2, 30);
    // 01:30 winter time is followed by 03:00 summer time only 30 minutes later, because the hour
    // from 02:00 is left out.
    QTest::newRow("spring forward, hourly goes on at 03:00")
        << "0 * * * *" << at(2026, 3, 29, 1, 30) << at(2026, 3, 29, 3, 0);
    // Clocks go back at 03:00 on 25 October 2026: the day has 25 hours.
    QTest::newRow("fall back, a time after the change")
        << "30 3 * * *" << at(2026, 10, 25, 0, 0) << at(2026, 10, 25, 3, 30);
    QTest::newRow("fall back, the repeated hour comes again")
        << "0 * * * *" << QDateTime::fromSecsSinceEpoch(1792890000, Qt::UTC) // 02:00 summer time
        << QDateTime::fromSecsSinceEpoch(1792893600, Qt::UTC);               // 02:00 winter time
}

void TestCron::nextFire()
{
    QFETCH(QString, expression);
    QFETCH(QDateTime, after);
    QFETCH(QDateTime, expected);
    // The expression is dereferenced unchecked, so each row needs text that parses, even where no
    // firing is expected.
    const auto next = nextFireDate(*CronSchedule::parse(expression), after, berlin);
    if (!expected.isValid()) {
        QVERIFY(!next);
        return;
    }
    QVERIFY(next);
    // Comparing in UTC compares instants, so rows may give the expected time in Berlin time or in
    // UTC.
    QCOMPARE(next->toUTC(), expected.toUTC());
}

void TestCron::bothDayFieldsRestrictedMatchEither()
{
    // 1 June 2026 is a Monday; 8 June the next Monday; 1 July a Wednesday.
    const auto fires = [](const char *text, const QDateTime &after) {
        // The result is taken back to Berlin before the date is read, since midnight there is
        // still the day before in UTC. Expressions passed here must have a next firing.
        return nextFireDate(cron(text), after, berlin)->toTimeZone(berlin).date();
    };
    // With both day fields set, either one is enough: from Monday 1 June the next Monday wins, and
    // from 29 June the first of July does, though it is a Wednesday. A field left as * adds no
    // days of its own, as the last two checks show.
    QCOMPARE(fires("0 0 1 * MON", at(2026, 6, 1, 0, 0)), QDate(2026, 6, 8));
    QCOMPARE(fires("0 0 1 * MON", at(2026, 6, 29, 1, 0)), QDate(2026, 7, 1));
    QCOMPARE(fires("0 0 1 * *", at(2026, 6, 1, 0, 0)), QDate(2026, 7, 1));
    QCOMPARE(fires("0 0 * * MON", at(2026, 6, 29, 1, 0)), QDate(2026, 7, 6));
}

void TestCron::followsTheUsersTimeZone()
{
    test::TestEnvironment environment;
    environment.setVariable("TZ", QStringLiteral("America/New_York"));
    // The C library keeps the zone it read earlier, so a changed TZ needs tzset before local time
    // follows it.
    tzset();
    // Clocks go forward at 02:00 on 8 March 2026 in New York.
    const QDateTime after = QDateTime::fromSecsSinceEpoch(1772949600, Qt::UTC); // 8 March 01:00 EST
    const auto next = nextFireDate(cron("30 2 * * *"), after, signalTimeZone());
    QVERIFY(next);
    // 02:30 is skipped on 8 March, so the firing moves to the 9th, when New York is four hours
    // behind UTC.
    QCOMPARE(next->toUTC(), QDateTime(QDate(2026, 3, 9), QTime(6, 30), Qt::UTC)); // 02:30 EDT
    // Clears the zone again so that New York time does not carry over into the tests that run
    // next.
    environment.setVariable("TZ", std::nullopt);
    tzset();
}

void TestCron::cronText_data()
{
    using F = CronPreset::Frequency;
    QTest::addColumn<CronPreset>("preset");
    QTest::addColumn<QString>("expected");
    QTest::newRow("hourly") << preset(F::hourly, 5, 9) << "5 * * * *";
    QTest::newRow("daily") << preset(F::daily, 30, 7) << "30 7 * * *";
    QTest::newRow("weekdays") << preset(F::weekdays, 0, 9) << "0 9 * * MON-FRI";
    // Weekdays run from 0 for Sunday to 6 for Saturday, so 9 is pulled down to SAT and -2 up to
    // SUN.
    QTest::newRow("weekly clamps high") << preset(F::weekly, 0, 9, 9) << "0 9 * * SAT";
    QTest::newRow("weekly clamps low") << preset(F::weekly, 0, 9, -2) << "0 9 * * SUN";
    // Days are held to 1 to 28, which every month has, so a monthly preset never skips a month.
    QTest::newRow("monthly clamps to 28") << preset(F::monthly, 0, 6, 1, 31) << "0 6 28 * *";
    QTest::newRow("monthly clamps to 1") << preset(F::monthly, 0, 6, 1, 0) << "0 6 1 * *";
    QTest::newRow("custom trimmed") << preset(F::custom, 0, 9, 1, 1, QStringLiteral("  */5 * * * *\n ")) << "*/5 * * * *";
}

void TestCron::cronText()
{
    QFETCH(CronPreset, preset);
    QFETCH(QString, expected);
    QCOMPARE(preset.cronText(), expected);
}

void TestCron::fromCronAndSummary_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("frequency");
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("hour");
    QTest::addColumn<QString>("summary");
    // An hour the text does not fix reads as 9, and a minute it does not fix reads as 0.
    QTest::newRow("hourly") << "15 * * * *" << "hourly" << 15 << 9 << "Every hour at :15";
    QTest::newRow("weekdays by name") << "0 9 * * mon-fri" << "weekdays" << 0 << 9 << "Weekdays at 09:00";
    QTest::newRow("weekdays by number") << "0 9 * * 1-5" << "weekdays" << 0 << 9 << "Weekdays at 09:00";
    QTest::newRow("weekly, 7 is Sunday") << "30 7 * * 7" << "weekly" << 30 << 7 << "Sundays at 07:30";
    QTest::newRow("weekly by name") << "30 7 * * sat" << "weekly" << 30 << 7 << "Saturdays at 07:30";
    QTest::newRow("monthly") << "0 6 15 * *" << "monthly" << 0 << 6 << "Monthly on day 15 at 06:00";
    // Monthly presets stop at day 28, so reading day 31 as monthly would change the schedule. It
    // stays custom, and its summary is the cron text itself.
    QTest::newRow("day 31 is custom") << "0 6 31 * *" << "custom" << 0 << 6 << "0 6 31 * *";
    QTest::newRow("steps are custom") << "*/5 * * * *" << "custom" << 0 << 9 << "*/5 * * * *";
    // The minute 30 is taken over but the hour reads as 9, not 2, unlike the day 31 row, which
    // keeps its hour.
    QTest::newRow("a month is custom") << "30 2 1 6 *" << "custom" << 30 << 9 << "30 2 1 6 *";
    QTest::newRow("macros stay") << "@daily" << "custom" << 0 << 9 << "@daily";
    QTest::newRow("both day fields") << "0 6 1 * 1" << "custom" << 0 << 6 << "0 6 1 * 1";
}

void TestCron::fromCronAndSummary()
{
    QFETCH(QString, text);
    QFETCH(QString, frequency);
    QFETCH(int, minute);
    QFETCH(int, hour);
    QFETCH(QString, summary);
    const CronPreset read = CronPreset::fromCron(text);
    QCOMPARE(CronPreset::frequencyRawValue(read.frequency), frequency);
    QCOMPARE(read.minute, minute);
    QCOMPARE(read.hour, hour);
    // The trimmed text is kept for each frequency, not just for custom.
    QCOMPARE(read.custom, text.trimmed());
    QCOMPARE(read.summary(), summary);
    // The summary clamps the weekday as the cron text does, so both name Saturday for 9.
    QCOMPARE(preset(CronPreset::Frequency::weekly, 0, 9, 9).summary(), QStringLiteral("Saturdays at 09:00"));
}

void TestCron::signalNamesListSchedulesThenWatches()
{
    SignalSettings settings;
    // The watch is added first yet expected last, so the order follows the kind of signal and not
    // the order of insertion.
    settings.watches.emplaceBack();
    settings.watches.last().name = QStringLiteral("c");
    settings.schedules.emplaceBack();
    settings.schedules.last().name = QStringLiteral("a");
    settings.schedules.emplaceBack();
    settings.schedules.last().name = QStringLiteral("b");
    QCOMPARE(signalNames(settings), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
}

PLINDOR_TEST_MAIN(TestCron)
#include "tst_cron.moc"

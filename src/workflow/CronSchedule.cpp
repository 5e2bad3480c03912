/*
 * Parses cron text into explicit lists of allowed values and tests calendar minutes against them.
 * parse() replaces a macro with its five-field form, splits and uppercases the fields, and has
 * parseField() expand each one, with parseValue() reading the single numbers and names. One bad
 * field rejects the whole expression. matches() then needs only list lookups and the two flags
 * that say whether the day fields were restricted.
 */
#include "workflow/CronSchedule.h"

#include "model/Text.h"
#include "workflow/ConfigReading.h"

#include <limits>

#include <algorithm>
#include <set>

namespace corvane {

namespace {

// An empty result means "not a macro". The text is then parsed as written, so an unknown word such
// as "@yearly" fails for having one field instead of five.
QString macroText(const QString &trimmedLower)
{
    if (trimmedLower == u"@hourly")
        return QStringLiteral("0 * * * *");
    if (trimmedLower == u"@daily" || trimmedLower == u"@midnight")
        return QStringLiteral("0 0 * * *");
    if (trimmedLower == u"@weekly")
        return QStringLiteral("0 0 * * 0");
    if (trimmedLower == u"@monthly")
        return QStringLiteral("0 0 1 * *");
    return {};
}

// The order gives the numbers: parse() passes 1 as the first value, so MAR at index 2 becomes 3.
// Spellings are uppercase to match the uppercased fields.
const QStringList &monthNames()
{
    static const QStringList names{QStringLiteral("JAN"), QStringLiteral("FEB"), QStringLiteral("MAR"),
                                   QStringLiteral("APR"), QStringLiteral("MAY"), QStringLiteral("JUN"),
                                   QStringLiteral("JUL"), QStringLiteral("AUG"), QStringLiteral("SEP"),
                                   QStringLiteral("OCT"), QStringLiteral("NOV"), QStringLiteral("DEC")};
    return names;
}

const QStringList &weekdayNames()
{
    static const QStringList names{QStringLiteral("SUN"), QStringLiteral("MON"), QStringLiteral("TUE"),
                                   QStringLiteral("WED"), QStringLiteral("THU"), QStringLiteral("FRI"),
                                   QStringLiteral("SAT")};
    return names;
}

// Runs of characters that are not white space.
QStringList whitespaceRuns(const QString &text)
{
    QStringList runs;
    qsizetype start = -1;
    // Runs one step past the end and treats it as a space, which closes a run that reaches the end
    // of the text.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool space = i == text.size() || text::isWhitespaceOrNewline(text[i].unicode());
        if (space && start >= 0) {
            runs.append(text.mid(start, i - start));
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return runs;
}

} // namespace

std::optional<int> CronSchedule::parseValue(QStringView text, const QStringList &names, int firstNameValue)
{
    if (text.isEmpty())
        return std::nullopt;
    if (const auto number = parseDecimalInteger(text)) {
        // Without this check the narrowing could wrap a huge number into range: 4294967301 would
        // become 5.
        if (*number < std::numeric_limits<int>::min() || *number > std::numeric_limits<int>::max())
            return std::nullopt;
        return int(*number);
    }
    const qsizetype index = names.indexOf(text);
    if (index < 0)
        return std::nullopt;
    return firstNameValue + int(index);
}

// The set merges the comma items, drops duplicates and sorts: "30,10-30/10" gives 10, 20, 30.
std::optional<QList<int>> CronSchedule::parseField(const QString &field, int lowest, int highest,
                                                   const QStringList &names, int firstNameValue)
{
    std::set<int> values;
    // Empty items are kept on purpose of the check in parseValue(), so "1,,2" rejects the field.
    for (const QStringView item : QStringView(field).split(u',')) {
        const QList<QStringView> parts = item.split(u'/');
        if (parts.size() > 2)
            return std::nullopt;
        int step = 1;
        if (parts.size() == 2) {
            const auto parsed = parseDecimalInteger(parts[1]);
            if (!parsed || *parsed <= 0)
                return std::nullopt;
            // A step above the highest value can only select the start of the range, so the cap
            // changes no result and keeps the addition in the loop below from overflowing.
            step = int(std::min<qint64>(*parsed, highest + 1));
        }
        const QStringView range = parts[0];
        int low = lowest;
        int high = highest;
        if (range != u"*") {
            // A leading minus is taken as a range dash too, so "-5" has an empty start and is
            // rejected.
            if (const qsizetype dash = range.indexOf(u'-'); dash >= 0) {
                const auto from = parseValue(range.left(dash), names, firstNameValue);
                const auto to = parseValue(range.mid(dash + 1), names, firstNameValue);
                // Ranges don't wrap around: FRI-MON is 5 to 1 and fails. Friday to Sunday has to
                // be written as 5-7.
                if (!from || !to || *to < *from)
                    return std::nullopt;
                low = *from;
                high = *to;
            } else {
                const auto value = parseValue(range, names, firstNameValue);
                if (!value)
                    return std::nullopt;
                low = *value;
                // With a step, a single value is a starting point: minute "5/15" gives 5, 20, 35
                // and 50, while "5" gives only 5.
                high = parts.size() == 2 ? highest : *value;
            }
        }
        if (low < lowest || low > highest || high < lowest || high > highest)
            return std::nullopt;
        for (int value = low; value <= high; value += step)
            values.insert(value);
    }
    if (values.empty())
        return std::nullopt;
    return QList<int>(values.begin(), values.end());
}

std::optional<CronSchedule> CronSchedule::parse(const QString &rawText)
{
    QString expression = rawText;
    if (const QString macro = macroText(text::lower(text::trimmed(rawText))); !macro.isEmpty())
        expression = macro;
    QStringList runs = whitespaceRuns(expression);
    if (runs.size() != 5)
        return std::nullopt;
    for (QString &run : runs)
        run = text::upper(run);

    CronSchedule schedule;
    const auto minutes = parseField(runs[0], 0, 59, {}, 0);
    const auto hours = parseField(runs[1], 0, 23, {}, 0);
    const auto days = parseField(runs[2], 1, 31, {}, 0);
    const auto months = parseField(runs[3], 1, 12, monthNames(), 1);
    auto weekdays = parseField(runs[4], 0, 7, weekdayNames(), 0);
    if (!minutes || !hours || !days || !months || !weekdays)
        return std::nullopt;
    // Sunday may be written as 0 or 7, but matches() knows only 0. "5-7" arrives as 5, 6, 7 and is
    // stored as 0, 5, 6; putting 0 in front keeps the list ascending.
    if (weekdays->contains(7)) {
        weekdays->removeAll(7);
        if (!weekdays->contains(0))
            weekdays->prepend(0);
    }
    schedule.minutes = *minutes;
    schedule.hours = *hours;
    schedule.days = *days;
    schedule.months = *months;
    schedule.weekdays = *weekdays;
    schedule.daysRestricted = runs[2] != u"*";
    schedule.weekdaysRestricted = runs[4] != u"*";
    return schedule;
}

// Weekday must be 0 to 6 with Sunday as 0. QDate::dayOfWeek() returns 7 for Sunday, which would
// never match.
bool CronSchedule::matches(int minute, int hour, int day, int month, int weekday) const
{
    if (!minutes.contains(minute) || !hours.contains(hour) || !months.contains(month))
        return false;
    const bool dayMatches = days.contains(day);
    const bool weekdayMatches = weekdays.contains(weekday);
    // "0 0 13 * 5" matches on every 13th and also on every Friday. With only one field restricted,
    // the "*" side holds every value, so the restricted one decides.
    if (daysRestricted && weekdaysRestricted)
        return dayMatches || weekdayMatches;
    return dayMatches && weekdayMatches;
}

} // namespace corvane

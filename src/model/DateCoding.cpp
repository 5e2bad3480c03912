/*
 * Converts dates to and from JSON in the form the coding picks: a number of seconds counted from
 * 2001, or ISO 8601 text with or without a fraction. Text is read left to right by small helpers
 * sharing one position, and parsing gives up at the first mismatch. Writing goes through UTC and
 * reading returns UTC, so the offset a text was written with is not kept.
 */
#include "model/DateCoding.h"

#include <cmath>

namespace corvane {

namespace {

constexpr qint64 kMsecsFrom1970To2001 = 978307200000;

// Reads `count` ASCII digits at `pos`, moving past them; -1 when they are not all digits.
int digits(QStringView s, qsizetype &pos, int count)
{
    if (pos + count > s.size())
        return -1;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = s[pos + i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    pos += count;
    return value;
}

// Moves past `c` only when it comes next; on false the position stays put, so it can also probe
// for an optional character.
bool expect(QStringView s, qsizetype &pos, char16_t c)
{
    if (pos >= s.size() || s[pos] != c)
        return false;
    ++pos;
    return true;
}

// yyyy-MM-ddTHH:mm:ss[.fraction](Z|±HH:mm|±HHmm), the internet date-time form.
std::optional<QDateTime> parseIso8601(QStringView s, bool allowFraction)
{
    // Year, month, day, hour, minute, second, each with the separator that follows it.
    static constexpr struct { int width; char16_t separator; } fields[] = {
        {4, u'-'}, {2, u'-'}, {2, u'T'}, {2, u':'}, {2, u':'}, {2, 0},
    };
    int values[6];
    qsizetype pos = 0;
    for (int i = 0; i < 6; ++i) {
        values[i] = digits(s, pos, fields[i].width);
        if (values[i] < 0 || (fields[i].separator && !expect(s, pos, fields[i].separator)))
            return std::nullopt;
    }

    int msec = 0;
    if (pos < s.size() && s[pos] == u'.') {
        if (!allowFraction)
            return std::nullopt;
        ++pos;
        const qsizetype start = pos;
        // The first digit counts hundreds of milliseconds and the scale reaches 0 after three, so
        // further digits are consumed but add nothing: ".1234" gives 100 + 20 + 3 = 123.
        int scale = 100;
        while (pos < s.size() && s[pos] >= u'0' && s[pos] <= u'9') {
            msec += (s[pos].unicode() - u'0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start)
            return std::nullopt;
    }

    int offsetSeconds = 0;
    if (expect(s, pos, u'Z')) {
        // UTC
    } else if (pos < s.size() && (s[pos] == u'+' || s[pos] == u'-')) {
        const int sign = s[pos] == u'-' ? -1 : 1;
        ++pos;
        const int offsetHours = digits(s, pos, 2);
        if (offsetHours < 0)
            return std::nullopt;
        // The result is ignored because the colon is optional: "+05:30" and "+0530" both give 5 *
        // 3600 + 30 * 60 = 19800 seconds.
        expect(s, pos, u':');
        const int offsetMinutes = digits(s, pos, 2);
        if (offsetMinutes < 0 || offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
    } else {
        return std::nullopt;
    }
    if (pos != s.size())
        return std::nullopt;

    const QDate date(values[0], values[1], values[2]);
    const QTime time(values[3], values[4], values[5], msec);
    // Reading digits alone would let through 30 February or a second of 60; both are turned down
    // here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::OffsetFromUTC, offsetSeconds).toUTC();
}

} // namespace

QString iso8601WholeSeconds(const QDateTime &date)
{
    // The Z is literal text, so the date has to be in UTC first. Milliseconds are cut off, not
    // rounded.
    return date.toUTC().toString(u"yyyy-MM-dd'T'HH:mm:ss'Z'");
}

JSONValue encodeDate(const QDateTime &date, DateCoding coding)
{
    switch (coding) {
    case DateCoding::SecondsSince2001:
        // The subtraction is done in whole milliseconds: 978307201500 leaves 1500, written as 1.5.
        // Dates before 2001 come out negative.
        return JSONValue(double(date.toMSecsSinceEpoch() - kMsecsFrom1970To2001) / 1000.0);
    case DateCoding::ISO8601: return JSONValue(iso8601WholeSeconds(date));
    case DateCoding::ISO8601WithFractionalSeconds:
        return JSONValue(date.toUTC().toString(u"yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
    }
    return JSONValue();
}

std::optional<QDateTime> decodeDate(const JSONValue &value, DateCoding coding)
{
    switch (coding) {
    case DateCoding::SecondsSince2001: {
        if (!value.isInt() && !value.isDouble())
            return std::nullopt;
        const double seconds = *value.doubleValue();
        // Far beyond any calendar date the application deals with (about ±3 million years).
        if (!std::isfinite(seconds) || std::fabs(seconds) > 1e14)
            return std::nullopt;
        // The limit above keeps the product within 1e17, which fits 64 bits. Rounding to the
        // nearest millisecond absorbs the small error a fraction picks up as a double.
        return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0) + kMsecsFrom1970To2001, Qt::UTC);
    }
    case DateCoding::ISO8601:
    case DateCoding::ISO8601WithFractionalSeconds:
        if (!value.isString())
            return std::nullopt;
        return parseIso8601(value.toString(), coding == DateCoding::ISO8601WithFractionalSeconds);
    }
    return std::nullopt;
}

} // namespace corvane

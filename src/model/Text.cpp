/*
 * Trims, counts, splits, compares, case-maps and parses Unicode text. Trimming and the blank test
 * rest on the two character predicates at the top, while counting, prefixes and splitting all run
 * through forEachGrapheme and differ only in the visitor they pass. The functions share no state,
 * and those that give back text return a string of its own, not a view into the argument.
 */
#include "model/Text.h"

#include <limits>

#include <QChar>
#include <QTextBoundaryFinder>

namespace corvane::text {

bool isWhitespaceOrNewline(char32_t c)
{
    // Tab to carriage return and U+0085 are control characters by category, so the switch below
    // would miss them.
    if ((c >= 0x09 && c <= 0x0d) || c == 0x85)
        return true;
    switch (QChar::category(c)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph: return true;
    default: return false;
    }
}

bool isHorizontalWhitespace(char32_t c)
{
    return c == 0x09 || QChar::category(c) == QChar::Separator_Space;
}

namespace {

// Every character of these sets lies in the BMP, so UTF-16 units can be tested one by one
// (a surrogate is never white space).
template<typename Predicate>
QString trimmedBy(QStringView s, Predicate isSpace)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isSpace(s[begin].unicode()))
        ++begin;
    // For all-blank text the first loop has already moved begin up to end, so this one stops at
    // once and the slice is empty.
    while (end > begin && isSpace(s[end - 1].unicode()))
        --end;
    return s.sliced(begin, end - begin).toString();
}

} // namespace

QString trimmed(QStringView s)
{
    return trimmedBy(s, isWhitespaceOrNewline);
}

QString trimmedHorizontal(QStringView s)
{
    return trimmedBy(s, isHorizontalWhitespace);
}

std::optional<QString> nonBlank(const QString &s)
{
    for (const QChar c : s) {
        if (!isWhitespaceOrNewline(c.unicode()))
            return s;
    }
    return std::nullopt;
}

namespace {

// Calls `visit(start, length)` for each user-perceived character, in order, until it returns false.
template<typename Visit>
void forEachGrapheme(QStringView s, Visit visit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype start = 0;
    while (start < s.size()) {
        qsizetype next = finder.toNextBoundary();
        // toNextBoundary gives -1 when no boundary is left; taking the rest as one cluster keeps
        // start moving forward, so the loop ends.
        if (next <= start)
            next = s.size();
        if (!visit(start, next - start))
            return;
        start = next;
    }
}

} // namespace

qsizetype graphemeCount(QStringView s)
{
    qsizetype count = 0;
    forEachGrapheme(s, [&](qsizetype, qsizetype) {
        ++count;
        return true;
    });
    return count;
}

QString graphemePrefix(QStringView s, qsizetype count)
{
    qsizetype end = 0;
    qsizetype taken = 0;
    // The visitor takes a cluster before it compares, so without this test a count of 0 would
    // still return one.
    if (count <= 0)
        return QString();
    forEachGrapheme(s, [&](qsizetype start, qsizetype length) {
        end = start + length;
        return ++taken < count;
    });
    return s.first(end).toString();
}

QStringList graphemes(QStringView s)
{
    QStringList result;
    forEachGrapheme(s, [&](qsizetype start, qsizetype length) {
        result.append(s.sliced(start, length).toString());
        return true;
    });
    return result;
}

int compareScalarOrder(QStringView a, QStringView b)
{
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x == y)
            continue;
        // Surrogates (U+10000 and up) must sort after U+E000..U+FFFF.
        if (x >= 0xd800 && y >= 0xd800) {
            // Swaps the two ranges: U+E000..U+FFFF moves down to 0xD800..0xF7FF and surrogates
            // move up to 0xF800..0xFFFF. So U+FFFD becomes 0xF7FD and sorts before the lead
            // surrogate 0xD83D, which becomes 0xF83D.
            x = x >= 0xe000 ? x - 0x800 : x + 0x2000;
            y = y >= 0xe000 ? y - 0x800 : y + 0x2000;
        }
        return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

QString upper(QStringView s)
{
    // Qt maps case with the full Unicode tables (special casing included: ß gives SS).
    return s.toString().toUpper();
}

QString lower(QStringView s)
{
    return s.toString().toLower();
}

std::optional<qint64> parseSignedDecimal(QStringView s)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
        negative = s[i] == u'-';
        ++i;
    }
    if (i == s.size())
        return std::nullopt;
    // Accumulate towards the negative side, which holds one more value than the positive one.
    constexpr qint64 minValue = std::numeric_limits<qint64>::min();
    qint64 value = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Tested before multiplying, since signed overflow is undefined. At value
        // -922337203685477580 the digit 8 passes and gives exactly the minimum, while 9 raises the
        // limit to -922337203685477579 and is refused.
        if (value < (minValue + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart: 9223372036854775808 without a minus sign is out
        // of range.
        if (value == minValue)
            return std::nullopt;
        value = -value;
    }
    return value;
}

} // namespace corvane::text

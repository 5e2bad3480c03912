/*
 * Turns one YAML document into a `JSONValue` tree. `parse` builds a `Composer` that pulls
 * libyaml's events in order and composes nodes recursively, while scalars without a meaningful tag
 * are typed by the `resolve...` functions, which look at nothing but the text. Finished anchored
 * nodes are kept by name and copied where an alias names them, so node and depth limits are
 * charged for the expanded tree. The first failure is stored as a message with its position, and
 * `false` travels up through every caller until `run` returns that message.
 */
#include "workflow/Yaml.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

#include <yaml.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <locale.h> // newlocale
#include <stdlib.h> // strtod_l

namespace corvane::yaml {
namespace {

// ---------------------------------------------------------------------------------------------
// Plain scalar resolution (YAML 1.1 types)

bool isDigit(QChar c)
{
    // ASCII digits only, unlike `QChar::isDigit`, which takes digits of other scripts too. The
    // casts of accepted characters to `char` further down rely on this.
    return c >= u'0' && c <= u'9';
}

int digitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    // -1 fails every base. Letters give 10 to 15, so `readDigits` must still compare the result
    // with its base: "a" is a digit in base 16 but is refused in base 10.
    return -1;
}

std::optional<JSONValue> resolveNull(QStringView s)
{
    // The empty text counts as null, which is how a key with nothing after its colon ("name:")
    // gets a null value. A quoted empty string does not come here unless it is tagged `!!null`.
    if (s.isEmpty() || s == u"~" || s == u"null" || s == u"Null" || s == u"NULL")
        return JSONValue();
    return std::nullopt;
}

std::optional<JSONValue> resolveBool(QStringView s)
{
    // Three spellings of each word count: lower case, capitalised and upper case. "yEs" matches
    // none of them and stays text, and so do the single letters "y" and "n".
    static constexpr std::u16string_view yes[] = {u"true", u"True", u"TRUE", u"yes", u"Yes",
                                                  u"YES",  u"on",   u"On",   u"ON"};
    static constexpr std::u16string_view no[] = {u"false", u"False", u"FALSE", u"no", u"No",
                                                 u"NO",    u"off",   u"Off",   u"OFF"};
    for (auto word : yes) {
        if (s == QStringView(word))
            return JSONValue(true);
    }
    for (auto word : no) {
        if (s == QStringView(word))
            return JSONValue(false);
    }
    return std::nullopt;
}

// strtod in the C locale, whatever locale the application runs in.
double readCDouble(const QByteArray &ascii)
{
    // Made once, on the first call, and kept for the life of the process. Without it, a locale
    // with a decimal comma would make strtod stop at the dot and read "1.5" as 1.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return strtod_l(ascii.constData(), nullptr, cLocale);
}

// The value of an integer's digits: exact while it fits 64 bits, and as a floating-point number
// for when it does not.
struct Magnitude
{
    quint64 exact = 0;
    double approximate = 0;
    bool overflows = false;

    void add(quint64 base, int digit)
    {
        // The test is `exact * base + digit > max` rearranged so that it cannot itself wrap
        // around. In base 10 the maximum is 18446744073709551615: with `exact` at
        // 1844674407370955161, a digit 5 still fits and a digit 6 sets the flag. Once set, the
        // flag stays set and `exact` keeps its last fitting value, so it must not be used from
        // then on; `approximate` follows every digit either way.
        if (overflows || exact > (std::numeric_limits<quint64>::max() - quint64(digit)) / base)
            overflows = true;
        else
            exact = exact * base + quint64(digit);
        approximate = approximate * double(base) + digit;
    }

    double toDouble() const { return overflows ? approximate : double(exact); }
};

// The digits of `s` in `base`, underscores skipped; absent when a character is no such digit or
// when there is no digit at all.
std::optional<Magnitude> readDigits(QStringView s, int base)
{
    Magnitude magnitude;
    QByteArray decimal; // read again by strtod, which rounds a long number correctly
    bool any = false;
    for (QChar c : s) {
        if (c == u'_')
            continue;
        const int digit = digitValue(c);
        if (digit < 0 || digit >= base)
            return std::nullopt;
        magnitude.add(quint64(base), digit);
        if (base == 10)
            decimal.append(char(c.unicode()));
        any = true;
    }
    // Catches a prefix with nothing behind it, such as "0x" or "0b_", which then stays text
    // instead of reading as 0.
    if (!any)
        return std::nullopt;
    // Adding digit by digit rounds at each step once the number outgrows a double's precision.
    // Rereading the collected digits rounds once; the other bases keep the running sum.
    if (magnitude.overflows && base == 10)
        magnitude.approximate = readCDouble(decimal);
    return magnitude;
}

// Base 60: a leading decimal part, then ":"-separated parts of one or two digits below 60.
std::optional<Magnitude> readSexagesimal(QStringView s)
{
    const auto parts = s.split(u':');
    // The leading part may have any number of digits and underscores and is not limited to 59.
    // "190:20:30" starts at 190, becomes 190 * 60 + 20 = 11420, then 11420 * 60 + 30 = 685230.
    auto value = readDigits(parts.first(), 10);
    if (!value)
        return std::nullopt;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QStringView part = parts[i];
        // With at most two characters, testing the first and the last tests them all, so `toInt`
        // below sees only ASCII digits and signs such as "+5" are refused.
        if (part.isEmpty() || part.size() > 2 || !isDigit(part[0]) || !isDigit(part.back()))
            return std::nullopt;
        const int digits = part.toInt();
        if (digits >= 60)
            return std::nullopt;
        value->add(60, digits);
    }
    return value;
}

// Splits off a leading sign.
QStringView stripSign(QStringView s, bool *negative)
{
    *negative = s.startsWith(u'-');
    if (s.startsWith(u'-') || s.startsWith(u'+'))
        return s.mid(1);
    return s;
}

// An integer beyond the signed 64-bit range reads as a floating-point number, as in JSON; one
// beyond even that reads as infinity, which the loader refuses.
std::optional<JSONValue> resolveInt(QStringView s)
{
    bool negative = false;
    const QStringView r = stripSign(s, &negative);
    // A digit must come first, so a lone sign, "_1" and ".5" are no integers. An underscore is
    // accepted further in, as in "1_000".
    if (r.isEmpty() || !isDigit(r[0]))
        return std::nullopt;
    std::optional<Magnitude> magnitude;
    // The order matters: the prefixed forms also start with "0" and must be tried before the
    // leading-zero octal form. "010" reads as 8, "0x1F" as 31 and "-0b11" as -3. "08" and "0X1F"
    // fail as octal and, matching no later form either, end up as text.
    if (r.startsWith(u"0b"))
        magnitude = readDigits(r.mid(2), 2);
    else if (r.startsWith(u"0x"))
        magnitude = readDigits(r.mid(2), 16);
    else if (r.startsWith(u"0o"))
        magnitude = readDigits(r.mid(2), 8);
    else if (r[0] == u'0')
        magnitude = readDigits(r, 8); // "0" itself and leading-zero octal
    else if (r.contains(u':'))
        magnitude = readSexagesimal(r);
    else
        magnitude = readDigits(r, 10);
    if (!magnitude)
        return std::nullopt;
    constexpr quint64 maxPositive = quint64(std::numeric_limits<qint64>::max());
    // The negative range reaches one further than the positive one. "9223372036854775808" becomes
    // a double, while the same digits with a minus sign still fit as the smallest integer.
    if (magnitude->overflows || magnitude->exact > maxPositive + (negative ? 1 : 0))
        return JSONValue(negative ? -magnitude->toDouble() : magnitude->toDouble());
    if (!negative)
        return JSONValue(qint64(magnitude->exact));
    // This magnitude, 2^63, has no positive `qint64` to negate, so the result is given directly.
    if (magnitude->exact == maxPositive + 1)
        return JSONValue(std::numeric_limits<qint64>::min());
    return JSONValue(-qint64(magnitude->exact));
}

// [0-9][0-9_]* . [0-9_]* | . [0-9][0-9_]*, then ( [eE] [-+] [0-9]+ )?: YAML 1.1 wants the dot
// and the exponent's sign, so 1e3 is no number but text.
std::optional<double> readDecimalFloat(QStringView r)
{
    QByteArray ascii;
    ascii.reserve(r.size());
    qsizetype i = 0;
    bool mantissaDigit = false;
    bool dot = false;
    // An underscore counts only after a digit, and is dropped from the text given to strtod:
    // "1_000.5" is read as "1000.5".
    while (i < r.size() && (isDigit(r[i]) || (mantissaDigit && r[i] == u'_'))) {
        if (r[i] != u'_')
            ascii.append(char(r[i].unicode()));
        mantissaDigit = true;
        ++i;
    }
    if (i < r.size() && r[i] == u'.') {
        ascii.append('.');
        dot = true;
        ++i;
        // A dot with no digit before it needs one right after it: ".5" is a number, "." and "._5"
        // are not. "5." passes because its digit came first.
        if (!mantissaDigit && (i == r.size() || !isDigit(r[i])))
            return std::nullopt;
        while (i < r.size() && (isDigit(r[i]) || r[i] == u'_')) {
            if (r[i] != u'_')
                ascii.append(char(r[i].unicode()));
            mantissaDigit = true;
            ++i;
        }
    }
    if (!mantissaDigit || !dot)
        return std::nullopt;
    if (i < r.size() && (r[i] == u'e' || r[i] == u'E')) {
        ascii.append('e');
        ++i;
        // The sign is required: "1.5e+3" is 1500, while "1.5e3" is refused here and stays text.
        if (i == r.size() || (r[i] != u'+' && r[i] != u'-'))
            return std::nullopt;
        ascii.append(char(r[i++].unicode()));
        const qsizetype exponentStart = i;
        while (i < r.size() && isDigit(r[i]))
            ascii.append(char(r[i++].unicode()));
        if (i == exponentStart)
            return std::nullopt;
    }
    if (i != r.size())
        return std::nullopt;
    // A huge exponent such as "1.0e+999" comes back as infinity without an error here;
    // `isOutOfRange` tells it apart from ".inf" later.
    return readCDouble(ascii);
}

// Base 60 with a fraction: [0-9][0-9_]*(:[0-5]?[0-9])+\.[0-9_]*
std::optional<double> readSexagesimalFloat(QStringView r)
{
    // Needs both a dot and a colon before it. "1:30.5" gives 90 from the whole part and 0.5 from
    // the rest, so 90.5; without the dot, "1:30" is left to `resolveInt`.
    const qsizetype dot = r.indexOf(u'.');
    if (dot < 0 || !r.left(dot).contains(u':'))
        return std::nullopt;
    const auto whole = readSexagesimal(r.left(dot));
    if (!whole)
        return std::nullopt;
    QByteArray fraction = "0.";
    for (QChar c : r.mid(dot + 1)) {
        if (c == u'_')
            continue;
        if (!isDigit(c))
            return std::nullopt;
        fraction.append(char(c.unicode()));
    }
    return whole->toDouble() + readCDouble(fraction);
}

bool isInfinityWord(QStringView r)
{
    return r == u".inf" || r == u".Inf" || r == u".INF";
}

std::optional<JSONValue> resolveFloat(QStringView s)
{
    // Compared before the sign is stripped, so "-.nan" is not matched here and ends up as text,
    // whereas "-.inf" is a number.
    if (s == u".nan" || s == u".NaN" || s == u".NAN")
        return JSONValue(std::numeric_limits<double>::quiet_NaN());
    bool negative = false;
    const QStringView r = stripSign(s, &negative);
    std::optional<double> magnitude;
    if (isInfinityWord(r))
        magnitude = std::numeric_limits<double>::infinity();
    else if (!r.isEmpty() && isDigit(r[0]) && r.contains(u':'))
        magnitude = readSexagesimalFloat(r);
    else
        magnitude = readDecimalFloat(r);
    if (!magnitude)
        return std::nullopt;
    return JSONValue(negative ? -*magnitude : *magnitude);
}

// A number written with digits that no double holds; only the words for infinity may give one.
bool isOutOfRange(const JSONValue &value, QStringView text)
{
    bool negative = false;
    // The value alone cannot tell a written infinity from an overflow, so the source text decides:
    // "-.inf" passes, "1.0e+999" does not. Quoted text yields a string value, which is not a
    // double and passes as well.
    return value.isDouble() && std::isinf(value.toDouble()) && !isInfinityWord(stripSign(text, &negative));
}

// yyyy-mm-dd, or yyyy-m-d followed by T/t or blanks, h:mm:ss, an optional fraction (dropped:
// the text form keeps whole seconds) and an optional zone (Z or ±h[:mm]); no zone means UTC.
std::optional<JSONValue> resolveTimestamp(QStringView s)
{
    // The one read position, shared and moved by the three helpers below. A helper may have moved
    // it before the match fails, so after a failure the function gives up on the text instead of
    // trying another form.
    qsizetype i = 0;
    auto number = [&](int minDigits, int maxDigits) -> std::optional<int> {
        int value = 0;
        int count = 0;
        while (i < s.size() && count < maxDigits && isDigit(s[i])) {
            value = value * 10 + digitValue(s[i++]);
            ++count;
        }
        if (count < minDigits)
            return std::nullopt;
        return value;
    };
    auto take = [&](char16_t c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    };
    auto skipBlanks = [&] {
        const qsizetype start = i;
        while (i < s.size() && (s[i] == u' ' || s[i] == u'\t'))
            ++i;
        return i > start;
    };

    const auto year = number(4, 4);
    if (!year || !take(u'-'))
        return std::nullopt;
    const qsizetype monthStart = i;
    const auto month = number(1, 2);
    if (!month || !take(u'-'))
        return std::nullopt;
    const auto day = number(1, 2);
    if (!day)
        return std::nullopt;
    // Calendar rules apply, not just digit counts: "2023-02-30" is no date and stays text.
    const QDate date(*year, *month, *day);
    if (!date.isValid())
        return std::nullopt;

    QTime time(0, 0);
    int offsetSeconds = 0;
    if (i == s.size()) {
        // Counted from the month, "01-05" has five characters. "2024-1-5" has three and stays
        // text, although "2024-1-5 10:00:00" is accepted through the other branch.
        if (i - monthStart != 5) // the date-only form has two-digit month and day
            return std::nullopt;
    } else {
        if (!take(u'T') && !take(u't') && !skipBlanks())
            return std::nullopt;
        const auto hour = number(1, 2);
        if (!hour || !take(u':'))
            return std::nullopt;
        const auto minute = number(2, 2);
        if (!minute || !take(u':'))
            return std::nullopt;
        const auto second = number(2, 2);
        if (!second)
            return std::nullopt;
        if (take(u'.')) {
            while (i < s.size() && isDigit(s[i]))
                ++i;
        }
        time = QTime(*hour, *minute, *second);
        // Refuses times off the clock, such as hour 24 or second 60.
        if (!time.isValid())
            return std::nullopt;
        skipBlanks();
        if (take(u'Z')) {
            // UTC
        } else if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
            const int sign = s[i++] == u'-' ? -1 : 1;
            const auto offsetHours = number(1, 2);
            // Starts as 0 so that a zone with hours only, such as "+2", is complete. When a colon
            // follows, two minute digits become required and a failed read leaves it empty.
            std::optional<int> offsetMinutes = 0;
            if (take(u':'))
                offsetMinutes = number(2, 2);
            if (!offsetHours || !offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59)
                return std::nullopt;
            offsetSeconds = sign * (*offsetHours * 3600 + *offsetMinutes * 60);
        }
        if (i != s.size())
            return std::nullopt;
    }
    // The offset is what local time is ahead of UTC, so it is subtracted. "2001-12-14 21:59:43.10
    // -5" has an offset of -18000 seconds; 18000 are added, giving "2001-12-15T02:59:43Z". The
    // result is a string, since the tree has no date type here.
    const QDateTime utc = QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
    return JSONValue(utc.toString(u"yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

// ---------------------------------------------------------------------------------------------
// Composition of libyaml's events

constexpr QLatin1StringView standardTagPrefix("tag:yaml.org,2002:");

// One libyaml event, released when it goes out of scope.
struct Event
{
    yaml_event_t event{};
    // Set after a successful `yaml_parser_parse`, so the destructor frees only what libyaml filled
    // in. Copying is disabled because two owners would free the same event twice.
    bool filled = false;

    Event() = default;
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;
    ~Event()
    {
        if (filled)
            yaml_event_delete(&event);
    }
    yaml_event_type_t type() const { return event.type; }
    const yaml_mark_t &mark() const { return event.start_mark; }
};

// A composed node with what alias expansion needs to know about it.
struct Node
{
    JSONValue value;
    // Sums used by `composeAlias` to charge for a copy without walking it. A scalar has 1 node and
    // height 0; "[a, [b]]" has 4 nodes (two lists, two scalars) and height 2.
    qsizetype nodes = 1; // nodes in the subtree, itself included
    int height = 0;      // levels of maps and lists below and including it
};

QString fromUtf8(const yaml_char_t *text)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(text));
}

// The text form a key of another kind takes in a map with text keys.
QString keyText(const JSONValue &key)
{
    switch (key.kind()) {
    case JSONValue::Kind::String:
        return key.toString();
    case JSONValue::Kind::Null:
        return QStringLiteral("null");
    case JSONValue::Kind::Array:
    case JSONValue::Kind::Object:
        return key.jsonText();
    default:
        return key.stringValue().value_or(QString());
    }
}

// A map or list used as a key is keyed by its JSON text, where the keys inside it are quoted and
// escaped once more: nested in each other, such keys would double their text at every level.
constexpr qsizetype maxComplexKeyNodes = 100;
constexpr qsizetype maxComplexKeyLength = 1024;

// The key's text; false when a map or list key is beyond the bounds above.
bool boundedKeyText(const Node &key, QString &text)
{
    const bool complex = key.value.isArray() || key.value.isObject();
    // Tested before the text is built, so that a large tree is refused without first being written
    // out as JSON. The length limit then catches few nodes with long texts. Scalar keys have
    // neither limit.
    if (complex && key.nodes > maxComplexKeyNodes)
        return false;
    text = keyText(key.value);
    return !complex || text.size() <= maxComplexKeyLength;
}

// Reads one document and is used for one `run`: the parser, the anchors, the node count and the
// error all carry on from where they were. Each `compose...` function is handed the event that
// starts its node and consumes events up to that node's end, so its caller's next read gets the
// sibling or the end of the enclosing collection.
class Composer
{
public:
    Composer(QStringView text, const ParseOptions &options)
        : m_input(text.toUtf8())
        , m_options(options)
    {
        // libyaml keeps a pointer to the bytes instead of copying them, which is why the converted
        // text lives in a member as long as the parser does. The encoding is stated since `toUtf8`
        // has fixed it, leaving nothing to detect.
        yaml_parser_initialize(&m_parser);
        yaml_parser_set_encoding(&m_parser, YAML_UTF8_ENCODING);
        yaml_parser_set_input_string(&m_parser, reinterpret_cast<const unsigned char *>(m_input.constData()),
                                     size_t(m_input.size()));
    }
    ~Composer() { yaml_parser_delete(&m_parser); }
    Composer(const Composer &) = delete;
    Composer &operator=(const Composer &) = delete;

    Result<std::optional<JSONValue>, QString> run()
    {
        Event start;
        Event first;
        if (!next(start) || !next(first))
            return m_error;
        // The stream ends right after its start when the text is empty or holds only comments.
        // That gives an absent value, distinct from the null value a document consisting of "~"
        // gives.
        if (first.type() == YAML_STREAM_END_EVENT)
            return std::optional<JSONValue>();

        Event content;
        Node root;
        if (!next(content) || !compose(content, 0, root))
            return m_error;
        Event documentEnd;
        Event after;
        // Reading one event past the document's end finds a second document, and also any syntax
        // error in the text that follows the first.
        if (!next(documentEnd) || !next(after))
            return m_error;
        if (after.type() == YAML_DOCUMENT_START_EVENT) {
            fail(QStringLiteral("expected a single document, but found another one"), after.mark());
            return m_error;
        }
        return std::optional<JSONValue>(std::move(root.value));
    }

private:
    // Wants an `Event` that has not been filled yet: parsing into a used one would overwrite its
    // pointers and leak what they own. Callers therefore declare a new one for each read.
    bool next(Event &event)
    {
        if (!yaml_parser_parse(&m_parser, &event.event)) {
            m_error = parserError();
            return false;
        }
        event.filled = true;
        return true;
    }

    // Returns false in every case, so a caller can record the error and leave with a single
    // `return fail(...)`.
    bool fail(const QString &message, const yaml_mark_t &mark)
    {
        m_error = message + QStringLiteral(" at ") + position(mark);
        return false;
    }

    QString position(const yaml_mark_t &mark) const
    {
        return QStringLiteral("line %1, column %2").arg(qsizetype(mark.line) + m_options.firstLine).arg(mark.column + 1);
    }

    QString parserError() const
    {
        const QString problem = m_parser.problem ? QString::fromUtf8(m_parser.problem) : QStringLiteral("invalid YAML");
        switch (m_parser.error) {
        case YAML_MEMORY_ERROR:
            return QStringLiteral("out of memory while reading the YAML");
        case YAML_READER_ERROR:
            return problem + QStringLiteral(" at ") + position(markAtOffset(m_parser.problem_offset));
        default:
            break;
        }
        QString text = problem + QStringLiteral(" at ") + position(m_parser.problem_mark);
        if (m_parser.context) {
            text += QStringLiteral(", ") + QString::fromUtf8(m_parser.context);
            // The context often starts where the problem is; its position is added only when it
            // tells the reader something new.
            if (m_parser.context_mark.index != m_parser.problem_mark.index)
                text += QStringLiteral(" that starts at ") + position(m_parser.context_mark);
        }
        return text;
    }

    // Line and column of a byte offset into the input (reader errors only give the offset).
    yaml_mark_t markAtOffset(size_t offset) const
    {
        yaml_mark_t mark{};
        const qsizetype end = std::min(qsizetype(offset), m_input.size());
        for (qsizetype i = 0; i < end; ++i) {
            const auto byte = static_cast<unsigned char>(m_input[i]);
            if (byte == '\n') {
                ++mark.line;
                // Columns count characters, not bytes, as libyaml's own marks do. UTF-8
                // continuation bytes have the form 10xxxxxx and are passed over, so "é" (C3 A9)
                // moves the column by one.
                mark.column = 0;
            } else if ((byte & 0xC0) != 0x80) {
                ++mark.column;
            }
        }
        return mark;
    }

    bool count(qsizetype nodes, const yaml_mark_t &mark)
    {
        // One running total for the whole document. An alias adds the size of its whole target, so
        // a few short lines of aliases to lists of aliases reach the limit quickly: a list of 9
        // scalars is 10 nodes, and a list of ten aliases to it adds 101 more. The limit itself is
        // still allowed.
        m_nodes += nodes;
        if (m_nodes <= m_options.maxNodes)
            return true;
        return fail(QStringLiteral("the document holds more than %1 nodes once its aliases are expanded")
                        .arg(m_options.maxNodes),
                    mark);
    }

    bool checkDepth(int depth, const yaml_mark_t &mark)
    {
        if (depth <= m_options.maxDepth)
            return true;
        return fail(QStringLiteral("maps and lists are nested deeper than %1 levels").arg(m_options.maxDepth), mark);
    }

    // Composes the node that `event` starts; `depth` is the number of maps and lists around it.
    bool compose(Event &event, int depth, Node &out)
    {
        switch (event.type()) {
        case YAML_ALIAS_EVENT:
            return composeAlias(event, depth, out);
        case YAML_SCALAR_EVENT:
            if (!count(1, event.mark()) || !composeScalar(event, out))
                return false;
            remember(event.event.data.scalar.anchor, out);
            return true;
        case YAML_SEQUENCE_START_EVENT:
            return composeSequence(event, depth, out);
        case YAML_MAPPING_START_EVENT:
            return composeMapping(event, depth, out);
        default:
            return fail(QStringLiteral("unexpected YAML event"), event.mark());
        }
    }

    bool composeAlias(const Event &event, int depth, Node &out)
    {
        const QByteArray name(reinterpret_cast<const char *>(event.event.data.alias.anchor));
        // Looked up before the finished anchors, because a name may be used again: in "[&x 1, &x
        // [*x]]" the inner alias means the list being composed, not the earlier 1.
        if (m_open.contains(name))
            return fail(QStringLiteral("alias *%1 refers to a node that contains it").arg(QString::fromUtf8(name)),
                        event.mark());
        const auto anchored = m_anchors.constFind(name);
        if (anchored == m_anchors.constEnd())
            return fail(QStringLiteral("found undefined alias *%1").arg(QString::fromUtf8(name)), event.mark());
        // Both limits are checked before the copy is made. The target's height is added to the
        // depth at the alias, so a target composed near the top cannot exceed the depth limit by
        // being repeated further down.
        if (!count(anchored->nodes, event.mark()) || !checkDepth(depth + anchored->height, event.mark()))
            return false;
        out = *anchored;
        return true;
    }

    bool composeScalar(const Event &event, Node &out)
    {
        const auto &scalar = event.event.data.scalar;
        // Takes the length from the event, since a quoted scalar may contain a NUL character that
        // would end a C string early.
        const QString text = QString::fromUtf8(reinterpret_cast<const char *>(scalar.value), qsizetype(scalar.length));
        const bool plain = scalar.style == YAML_PLAIN_SCALAR_STYLE;
        out = Node{};
        const QString tag = scalar.tag ? fromUtf8(scalar.tag) : QString();
        if (tag.isEmpty() || !(tag == u"!" || tag.startsWith(standardTagPrefix))) {
            // No tag, or one this loader gives no meaning: typed by its form.
            out.value = plain ? resolvePlainScalar(text) : JSONValue(text);
            return checkRange(out.value, text, event);
        }
        const QStringView name = tag == u"!" ? QStringView(u"str") : QStringView(tag).mid(standardTagPrefix.size());
        std::optional<JSONValue> value;
        // With a standard tag the tag decides and quotes no longer matter for these names: `!!str
        // 12` is the text "12", and `!!int "12"` is the number 12. Text that does not fit its tag,
        // such as `!!int abc`, is an error and does not fall back to a string.
        if (name == u"str")
            value = JSONValue(text);
        else if (name == u"null")
            value = resolveNull(text);
        else if (name == u"bool")
            value = resolveBool(text);
        else if (name == u"int")
            value = resolveInt(text);
        else if (name == u"float") {
            // `resolveFloat` insists on a dot, so `!!float 3` is read as an integer and then
            // converted to 3.0.
            value = resolveFloat(text);
            if (!value) {
                if (const auto integer = resolveInt(text))
                    value = JSONValue(*integer->doubleValue());
            }
        } else if (name == u"timestamp")
            value = resolveTimestamp(text);
        else
            value = plain ? resolvePlainScalar(text) : JSONValue(text);
        if (!value)
            return fail(QStringLiteral("cannot read \"%1\" as !!%2").arg(text, name), event.mark());
        out.value = std::move(*value);
        return checkRange(out.value, text, event);
    }

    // Like the JSON reader, refuses a number too large to hold rather than let it become infinity.
    bool checkRange(const JSONValue &value, const QString &text, const Event &event)
    {
        if (!isOutOfRange(value, text))
            return true;
        return fail(QStringLiteral("number \"%1\" is out of range").arg(text), event.mark());
    }

    // A map or list: checks depth and budget, keeps its anchor open while `children` composes
    // what it holds (an alias to it inside would never end), and remembers it afterwards.
    template<typename Children>
    bool composeCollection(const Event &event, const yaml_char_t *anchor, int depth, Node &out, Children children)
    {
        // The collection counts as a level itself, hence `depth + 1`: with a limit of 1 a
        // top-level list passes and a list inside it is refused. Checking before the children are
        // read also bounds the recursion of `compose`.
        if (!checkDepth(depth + 1, event.mark()) || !count(1, event.mark()))
            return false;
        open(anchor);
        Node result;
        result.height = 1;
        if (!children(result))
            return false;
        // Closed before it is remembered, so from here on an alias finds the finished node. After
        // a failure the anchor stays open, but no further node is composed then.
        close(anchor);
        out = std::move(result);
        remember(anchor, out);
        return true;
    }

    // Reads the next event into `event`; false at the end of the collection or on an error.
    bool nextChild(Event &event, yaml_event_type_t endType)
    {
        return next(event) && event.type() != endType;
    }

    static void addChild(Node &parent, const Node &child)
    {
        parent.nodes += child.nodes;
        parent.height = std::max(parent.height, child.height + 1);
    }

    bool composeSequence(const Event &event, int depth, Node &out)
    {
        return composeCollection(event, event.event.data.sequence_start.anchor, depth, out, [&](Node &result) {
            JSONValue::Array items;
            for (;;) {
                Event child;
                if (!nextChild(child, YAML_SEQUENCE_END_EVENT))
                    break;
                Node item;
                if (!compose(child, depth + 1, item))
                    return false;
                addChild(result, item);
                items.append(std::move(item.value));
            }
            result.value = JSONValue(std::move(items));
            // `nextChild` returns false both at the end and on a parser error, and the loop leaves
            // the same way for both; the stored message tells them apart.
            return m_error.isEmpty();
        });
    }

    static bool isMergeKey(const Event &event)
    {
        if (event.type() != YAML_SCALAR_EVENT)
            return false;
        const auto &scalar = event.event.data.scalar;
        // A quoted "<<" is an ordinary key with that name, and so is one with another tag such as
        // `!!str`.
        const bool untagged = !scalar.tag || fromUtf8(scalar.tag) == u"tag:yaml.org,2002:merge";
        return untagged && scalar.style == YAML_PLAIN_SCALAR_STYLE && scalar.length == 2
               && scalar.value[0] == '<' && scalar.value[1] == '<';
    }

    bool composeMapping(const Event &event, int depth, Node &out)
    {
        return composeCollection(event, event.event.data.mapping_start.anchor, depth, out, [&](Node &result) {
            JSONValue::Object members;
            // Maps brought in by "<<", in order: they fill in only the keys the map does not set
            // itself, and an earlier one wins over a later one.
            QList<JSONValue> merged;
            for (;;) {
                Event keyEvent;
                if (!nextChild(keyEvent, YAML_MAPPING_END_EVENT))
                    break;
                Node key;
                Node value;
                Event valueEvent;
                // Key and value are both full nodes, so either may be an alias or a collection,
                // and both count towards the size and height of the map.
                if (!compose(keyEvent, depth + 1, key) || !next(valueEvent) || !compose(valueEvent, depth + 1, value))
                    return false;
                addChild(result, key);
                addChild(result, value);
                if (!isMergeKey(keyEvent)) {
                    QString name;
                    if (!boundedKeyText(key, name))
                        return fail(QStringLiteral("a map or list used as a key is longer than %1 characters as text")
                                        .arg(maxComplexKeyLength),
                                    keyEvent.mark());
                    // A key set twice keeps the later value, with no error.
                    members.insert_or_assign(name, std::move(value.value));
                } else if (!collectMerge(value.value, merged)) {
                    return fail(QStringLiteral("the value of a merge key (<<) must be a map or a list of maps"),
                                valueEvent.mark());
                }
            }
            // Runs after all the map's own keys are in, so it does not matter where "<<" stands.
            // With "<<: [{a: 1}, {a: 2, b: 3}]" and "b: 4", `a` is 1 from the first source and `b`
            // stays 4.
            for (const JSONValue &source : std::as_const(merged)) {
                for (const auto &[name, member] : source.toObject())
                    members.try_emplace(name, member);
            }
            result.value = JSONValue(std::move(members));
            return m_error.isEmpty();
        });
    }

    static bool collectMerge(const JSONValue &value, QList<JSONValue> &merged)
    {
        if (value.isObject()) {
            merged.append(value);
            return true;
        }
        if (!value.isArray())
            return false;
        // All elements are checked before any is added, so a list with one wrong element
        // contributes nothing. Aliases have been expanded by now, so "[*a, *b]" is judged by what
        // the anchors hold.
        for (const JSONValue &element : value.toArray()) {
            if (!element.isObject())
                return false;
        }
        merged.append(value.toArray());
        return true;
    }

    void open(const yaml_char_t *anchor)
    {
        if (anchor)
            m_open.insert(QByteArray(reinterpret_cast<const char *>(anchor)));
    }

    void close(const yaml_char_t *anchor)
    {
        if (anchor)
            m_open.remove(QByteArray(reinterpret_cast<const char *>(anchor)));
    }

    void remember(const yaml_char_t *anchor, const Node &node)
    {
        // Replaces an earlier node of the same name, so an alias gets the latest finished anchor
        // before it. Aliases already composed hold their own copy and keep the old value.
        if (anchor)
            m_anchors.insert(QByteArray(reinterpret_cast<const char *>(anchor)), node);
    }

    const QByteArray m_input;
    const ParseOptions m_options;
    yaml_parser_t m_parser;
    QHash<QByteArray, Node> m_anchors;
    QSet<QByteArray> m_open; // anchors of the maps and lists being composed
    qsizetype m_nodes = 0;
    // Empty as long as nothing has failed; the collection loops depend on that.
    QString m_error;
};

} // namespace

Result<std::optional<JSONValue>, QString> parse(QStringView text, const ParseOptions &options)
{
    // Each call has its own `Composer`, so anchors and the node count never carry over from one
    // text to another.
    return Composer(text, options).run();
}

JSONValue resolvePlainScalar(QStringView text)
{
    // The first resolver that accepts the text wins. "1.5" fails as an integer at the dot and is
    // then read as a float; "1.2.3" is refused by all five and is returned unchanged as a string.
    // No range check happens here, so an overflowing number comes back as infinity and callers
    // must test for it, as `composeScalar` does.
    for (auto resolve : {resolveNull, resolveBool, resolveInt, resolveFloat, resolveTimestamp}) {
        if (auto value = resolve(text))
            return std::move(*value);
    }
    return JSONValue(text.toString());
}

} // namespace corvane::yaml

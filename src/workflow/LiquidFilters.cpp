/*
 * Finds filters by name and applies them to JSON values for the template engine. applyFilter() is
 * the way in: it runs filterResult() and then checks the size of what came out. For text input,
 * filterResult() first asks textPieces() for a result described as a view plus a suffix, which
 * writeTextPieces() copies out in one go; when there is none, the switch over the filter kinds
 * does the work. Filters whose output can multiply check their size while working, before the
 * memory is spent. Splitting, replacing and containment share the search in occurrences().
 */
#include "workflow/LiquidSyntax.h"

#include "model/Text.h"

#include <QTextBoundaryFinder>
#include <QVarLengthArray>

#include <algorithm>
#include <numeric>
#include <unordered_set>

namespace corvane::liquid {

namespace {

using namespace Qt::StringLiterals;

struct NamedFilter
{
    QStringView name;
    FilterKind kind;
};

// filterKind() reads this table from the top. A new entry also needs a case in filterResult(), or
// using the filter ends in the "unknown filter" failure.
constexpr NamedFilter filterNames[] = {
    {u"upcase", FilterKind::Upcase},
    {u"downcase", FilterKind::Downcase},
    {u"capitalize", FilterKind::Capitalize},
    {u"strip", FilterKind::Strip},
    {u"lstrip", FilterKind::Lstrip},
    {u"rstrip", FilterKind::Rstrip},
    {u"strip_newlines", FilterKind::StripNewlines},
    {u"escape", FilterKind::Escape},
    {u"default", FilterKind::Default},
    {u"size", FilterKind::Size},
    {u"join", FilterKind::Join},
    {u"first", FilterKind::First},
    {u"last", FilterKind::Last},
    {u"split", FilterKind::Split},
    {u"append", FilterKind::Append},
    {u"prepend", FilterKind::Prepend},
    {u"replace", FilterKind::Replace},
    {u"remove", FilterKind::Remove},
    {u"truncate", FilterKind::Truncate},
    {u"plus", FilterKind::Plus},
    {u"minus", FilterKind::Minus},
    {u"times", FilterKind::Times},
    {u"json", FilterKind::Json},
    {u"sort", FilterKind::Sort},
    {u"uniq", FilterKind::Uniq},
    {u"compact", FilterKind::Compact},
    {u"map", FilterKind::Map},
    {u"where", FilterKind::Where},
    {u"newline_to_br", FilterKind::NewlineToBr},
};

// False, null, the empty text and the empty list give way to the default. The number 0, an empty
// object and a text of blanks do not.
bool isEmptyForDefault(const JSONValue &value)
{
    switch (value.kind()) {
    case JSONValue::Kind::Bool:
        return !value.toBool();
    case JSONValue::Kind::Null:
        return true;
    case JSONValue::Kind::String:
        return value.toString().isEmpty();
    case JSONValue::Kind::Array:
        return value.toArray().isEmpty();
    default:
        return false;
    }
}

QString capitalized(const QString &text)
{
    const QString first = characterPrefix(text, 1);
    // The rest is cut by the size of the original character, not of its upper-case form, which may
    // be longer: "ßa" gives "SSa". The rest keeps its case.
    return text::upper(first) + text.mid(first.size());
}

QString lastCharacter(const QString &text)
{
    if (text.isEmpty())
        return {};
    // Going back by grapheme keeps a letter and its combining marks together, where taking the
    // last code unit could return half a character. The finder answers -1 when it has no boundary,
    // hence the lower bound of 0.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    return text.mid(std::max<qsizetype>(0, finder.toPreviousBoundary()));
}

QString escaped(QString text)
{
    // The ampersand must go first; done later, it would escape the entities just written, and "<"
    // would end as "&amp;lt;".
    text.replace(u'&', u"&amp;"_s);
    text.replace(u'<', u"&lt;"_s);
    text.replace(u'>', u"&gt;"_s);
    text.replace(u'"', u"&quot;"_s);
    return text;
}

// A long separator between many elements multiplies, so the length is checked while joining.
JSONValue joined(const JSONValue &input, const QString &separator)
{
    if (!input.isArray())
        return outputText(input);
    QString text;
    bool first = true;
    for (const JSONValue &element : input.toArray()) {
        if (!std::exchange(first, false))
            text += separator;
        appendOutputText(text, element);
        // Checked after each element, so the text can pass the limit by no more than one separator
        // and one element before the check sees it.
        checkResultLength(text.size());
    }
    return text;
}

JSONValue split(const QString &text, const QString &separator)
{
    // The search stops one past the limit, which is enough for the check below to see an oversized
    // list without collecting every cut. An empty separator is found nowhere, so the whole text
    // comes back as a single piece.
    const std::vector<qsizetype> cuts = occurrences(text, separator, LiquidTemplate::maxListLength);
    checkResultElements(qsizetype(cuts.size()) + 1);
    JSONValue::Array pieces;
    pieces.reserve(qsizetype(cuts.size()) + 1);
    qsizetype start = 0;
    for (const qsizetype cut : cuts) {
        pieces.append(text.mid(start, cut - start));
        start = cut + separator.size();
    }
    // The text after the last cut is a piece even when empty: "a,b,," split at "," has cuts at 1,
    // 3 and 4 and gives "a", "b", "" and "".
    pieces.append(text.mid(start));
    return pieces;
}

// A long replacement of a frequent target multiplies, so the length is known before replacing.
QString replaced(const QString &text, const QString &target, const QString &replacement)
{
    // A text can't hold more occurrences than code units, so this limit never cuts the search
    // short.
    const std::vector<qsizetype> found = occurrences(text, target, text.size());
    if (found.empty())
        return text;
    // Each occurrence changes the length by the same amount: "a-b-c" with "-" replaced by "--" has
    // 5 + 2 * (2 - 1) = 7 units. A shorter replacement makes the difference negative, and the
    // length shrinks.
    const qsizetype length = text.size() + qsizetype(found.size()) * (replacement.size() - target.size());
    checkResultLength(length);
    QString result;
    result.reserve(length);
    qsizetype start = 0;
    for (const qsizetype at : found) {
        result += QStringView(text).mid(start, at - start);
        result += replacement;
        start = at + target.size();
    }
    result += QStringView(text).mid(start);
    return result;
}

// Qt widens the text in place for each character whose case maps to several (ß gives SS), which
// takes quadratic time over a long text; mapping it in short pieces keeps that bounded. Case
// mapping looks at one character at a time, so the pieces map as the whole would.
QString mappedCase(const QString &text, bool upper)
{
    // ASCII, the usual case, maps one character to one by itself; this spares the tables, and
    // copying the text more than once.
    if (isAscii(text)) {
        QString result(text.size(), Qt::Uninitialized);
        writeTextPieces(reinterpret_cast<char16_t *>(result.data()),
                        TextPieces{text, {}, upper ? TextPieces::Case::Upper : TextPieces::Case::Lower});
        return result;
    }
    constexpr qsizetype piece = 256;
    QString result;
    result.reserve(text.size());
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = std::min(start + piece, text.size());
        // A piece must not end between the halves of a surrogate pair, since neither half could be
        // mapped alone. It then takes the second half too and has 257 units.
        if (end < text.size() && text[end].isLowSurrogate())
            ++end;
        const QStringView part = QStringView(text).mid(start, end - start);
        result += upper ? text::upper(part) : text::lower(part);
        start = end;
    }
    return result;
}

// Never longer than `length` characters unless the ellipsis alone is.
QString truncated(const QString &text, const JSONValue &lengthArg, const QString &ellipsis)
{
    // A missing length, or one with no integer reading, counts as 50.
    const qint64 length = lengthArg.intValue().value_or(50);
    // No text has more characters than code units, and plain text has as many: most texts need
    // one look, or none.
    if (length >= text.size())
        return text;
    const bool plain = isOneUnitPerCharacter(text);
    if (length >= (plain ? text.size() : characterCount(text)))
        return text;
    const qint64 ellipsisLength = characterCount(ellipsis);
    // The ellipsis counts towards the length: "Hello world" at 8 with "..." keeps 5 characters and
    // gives "Hello...". At 3 or less, negative lengths included, nothing is kept and the ellipsis
    // stands alone.
    const qint64 kept = length <= ellipsisLength ? 0 : length - ellipsisLength;
    return (plain ? text.left(kept) : characterPrefix(text, kept)) + ellipsis;
}

JSONValue arithmetic(FilterKind kind, const JSONValue &input, const JSONValue &arg)
{
    // An operand without a numeric reading counts as 0, so such an input plus 2 gives 2 and times
    // 2 gives 0. The sum is done in doubles, which hold whole numbers exactly up to 2^53.
    const double a = input.doubleValue().value_or(0);
    const double b = arg.doubleValue().value_or(0);
    switch (kind) {
    case FilterKind::Plus:
        return numberValue(a + b);
    case FilterKind::Minus:
        return numberValue(a - b);
    default:
        return numberValue(a * b);
    }
}

JSONValue sorted(const JSONValue &input)
{
    // Anything but a list gives an empty list, not the input itself; uniq, compact, map and where
    // do the same.
    if (!input.isArray())
        return JSONValue::Array();
    const JSONValue::Array &elements = input.toArray();
    // Texts, the usual elements, are compared where they are.
    const bool allTexts = std::all_of(elements.begin(), elements.end(), [](const JSONValue &e) { return e.isString(); });
    QStringList texts;
    // With mixed elements each one is turned into text once, here, and not again at every
    // comparison. Numbers are thus ordered by their output text, not by size.
    if (!allTexts) {
        texts.reserve(elements.size());
        for (const JSONValue &element : elements)
            texts.append(outputText(element));
    }
    const auto text = [&](qsizetype i) -> const QString & { return allTexts ? elements[i].stringRef() : texts[i]; };
    // Positions are sorted, not the values, so the result holds the original elements and not
    // their texts. The stable sort keeps elements with equal texts in their input order.
    QVarLengthArray<qsizetype, 16> order(elements.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return compareTexts(text(a), text(b)) < 0; });
    JSONValue::Array result;
    result.reserve(elements.size());
    for (const qsizetype index : order)
        result.append(elements[index]);
    return result;
}

JSONValue unique(const JSONValue &input)
{
    if (!input.isArray())
        return JSONValue::Array();
    JSONValue::Array result;
    std::unordered_set<JSONValue> seen;
    for (const JSONValue &element : input.toArray()) {
        // The insertion reports whether the element was new, so the first of several equal ones
        // stays, in its place. Equality is that of JSONValue itself, not the loose comparison
        // `where` uses.
        if (seen.insert(element).second)
            result.append(element);
    }
    return result;
}

JSONValue compacted(const JSONValue &input)
{
    JSONValue::Array result;
    if (input.isArray()) {
        for (const JSONValue &element : input.toArray()) {
            // Null alone is dropped; false, 0 and empty texts stay.
            if (!element.isNull())
                result.append(element);
        }
    }
    return result;
}

// The member of an object with that key, read in place; null when there is none.
const JSONValue *memberOf(const JSONValue &value, const QString &key)
{
    if (!value.isObject())
        return nullptr;
    const JSONValue::Object &members = value.toObject();
    const auto found = members.find(key);
    return found == members.end() ? nullptr : &found->second;
}

JSONValue mapped(const JSONValue &input, const QString &key)
{
    JSONValue::Array result;
    if (input.isArray()) {
        result.reserve(input.toArray().size());
        for (const JSONValue &element : input.toArray()) {
            const JSONValue *member = memberOf(element, key);
            // An element that is no object or lacks the key gives null, so the result has as many
            // elements as the input and positions still match.
            result.append(member ? *member : JSONValue());
        }
    }
    return result;
}

// With a value to match, members are compared loosely (the member on the left); without one, the
// member's truth decides.
JSONValue filtered(const JSONValue &input, const JSONValue *const *args, qsizetype argCount)
{
    JSONValue::Array result;
    if (!input.isArray())
        return result;
    const QString key = argCount > 0 ? outputText(*args[0]) : QString();
    for (const JSONValue &element : input.toArray()) {
        const JSONValue *member = memberOf(element, key);
        // An element without the member never matches, even when the value to compare with is
        // null.
        if (!member)
            continue;
        if (argCount >= 2 ? looseEquals(*member, *args[1]) : isTruthy(*member))
            result.append(element);
    }
    return result;
}

} // namespace

// Finds the starts of non-overlapping occurrences from left to right: "aa" in "aaa" is found once,
// at 0. It stops after `limit` + 1 finds, so a result larger than `limit` tells the caller there
// were too many. An empty target is found nowhere.
std::vector<qsizetype> occurrences(QStringView text, QStringView target, qsizetype limit)
{
    std::vector<qsizetype> found;
    const qsizetype m = target.size();
    if (m == 0 || m > text.size())
        return found;
    if (m <= 32) {
        // The library's search is fastest here, and a short target keeps its worst case linear.
        for (qsizetype at = text.indexOf(target); at >= 0; at = text.indexOf(target, at + m)) {
            found.push_back(at);
            if (qsizetype(found.size()) > limit)
                break;
        }
        return found;
    }
    // Knuth-Morris-Pratt: border[i] is the length of the longest proper border of target[0..i].
    std::vector<qsizetype> border(size_t(m), 0);
    // For "abab" the borders are 0, 0, 1, 2. After a mismatch the search goes on from the border
    // of what had matched, so `i` never moves back and the time stays linear even for repetitive
    // texts.
    for (qsizetype i = 1, k = 0; i < m; ++i) {
        while (k > 0 && target[i] != target[k])
            k = border[size_t(k - 1)];
        if (target[i] == target[k])
            ++k;
        border[size_t(i)] = k;
    }
    for (qsizetype i = 0, k = 0; i < text.size(); ++i) {
        while (k > 0 && text[i] != target[k])
            k = border[size_t(k - 1)];
        if (text[i] == target[k])
            ++k;
        if (k == m) {
            // `i` is at the last unit of the match: with 40 units ending at 99 the match starts at
            // 60.
            found.push_back(i - m + 1);
            if (qsizetype(found.size()) > limit)
                break;
            k = 0; // occurrences do not overlap
        }
    }
    return found;
}

bool containsText(QStringView text, QStringView target)
{
    // The empty text is contained in every text, which has to be said here because occurrences()
    // finds none. A limit of 0 ends the search at the first find.
    return target.isEmpty() || !occurrences(text, target, 0).empty();
}

// Describes the result without building it, or returns nothing when the filter or the text needs
// the general path. `kept` is a view into `input`, so the input must outlive the pieces; the
// suffix is a text of its own.
std::optional<TextPieces> textPieces(const Filter &filter, const QString &input, const JSONValue *const *args,
                                     qsizetype argCount)
{
    switch (filter.kind) {
    case FilterKind::Strip:
        return TextPieces{trimmedEnd(trimmedStart(input))};
    case FilterKind::Lstrip:
        return TextPieces{trimmedStart(input)};
    case FilterKind::Rstrip:
        return TextPieces{trimmedEnd(input)};
    case FilterKind::Upcase:
    case FilterKind::Downcase:
        // The mapping in writeTextPieces() handles ASCII letters alone; other texts go to
        // mappedCase().
        if (!isAscii(input))
            return std::nullopt;
        return TextPieces{input, {}, filter.kind == FilterKind::Upcase ? TextPieces::Case::Upper : TextPieces::Case::Lower};
    case FilterKind::Truncate: {
        // Never longer than `length` characters unless the ellipsis alone is. No text has more
        // characters than code units, and plain text has as many: most texts need one look, or none.
        static const JSONValue null;
        const qint64 length = (argCount > 0 ? *args[0] : null).intValue().value_or(50);
        if (length >= input.size())
            return TextPieces{input};
        // The cut below counts code units, which is right only where each character is one unit;
        // other texts are left to truncated(). Both must use the same rule for the length, or
        // plain and other texts would be cut differently.
        if (!isOneUnitPerCharacter(input))
            return std::nullopt;
        QString ellipsis = argCount >= 2 ? outputText(*args[1]) : u"..."_s;
        const qint64 ellipsisLength = characterCount(ellipsis);
        const qint64 kept = length <= ellipsisLength ? 0 : length - ellipsisLength;
        return TextPieces{QStringView(input).left(kept), std::move(ellipsis)};
    }
    default:
        return std::nullopt;
    }
}

// `out` must have room for the kept text and the suffix together; no terminating null is written.
// The suffix is copied as it is, whatever the mapping.
void writeTextPieces(char16_t *out, const TextPieces &pieces)
{
    const char16_t *in = pieces.kept.utf16();
    const qsizetype size = pieces.kept.size();
    if (pieces.mapping == TextPieces::Case::Same) {
        std::copy_n(in, size, out);
    } else {
        // ASCII only: a letter of the other case differs in bit 5 alone.
        const char16_t from = pieces.mapping == TextPieces::Case::Upper ? u'a' : u'A';
        // The subtraction wraps around, so one comparison tests both ends of the alphabet. For
        // Upper, "b" gives 98 - 97 = 1 and is flipped to "B", while "!" gives 33 - 97, which wraps
        // to 65472 and is left alone.
        for (qsizetype i = 0; i < size; ++i)
            out[i] = char16_t(in[i] - from) < 26 ? char16_t(in[i] ^ 0x20) : in[i];
    }
    std::copy_n(QStringView(pieces.suffix).utf16(), pieces.suffix.size(), out + size);
}

FilterKind filterKind(const QString &name)
{
    for (const NamedFilter &filter : filterNames) {
        if (name == filter.name)
            return filter.kind;
    }
    // An unknown name is no error yet; the failure comes when the filter is applied.
    return FilterKind::Unknown;
}

namespace {

JSONValue filterResult(const Filter &filter, const JSONValue &input, const JSONValue *const *args, qsizetype argCount)
{
    if (input.isString()) {
        // Shortcut for text input. The cases for the same filters in the switch below remain
        // necessary for inputs that aren't text, and for texts textPieces() declines.
        if (const std::optional<TextPieces> pieces = textPieces(filter, input.stringRef(), args, argCount)) {
            if (pieces->mapping == TextPieces::Case::Same && pieces->suffix.isEmpty()
                && pieces->kept.size() == input.stringRef().size())
                return input; // shares the text
            // The buffer starts uninitialized, so the write below has to fill every unit of it.
            QString result(pieces->size(), Qt::Uninitialized);
            writeTextPieces(reinterpret_cast<char16_t *>(result.data()), *pieces);
            return result;
        }
    }

    static const JSONValue null;
    // A missing argument reads as null, so the cases below need no count unless absent and null
    // must differ, as for `join` and `truncate`.
    const auto arg = [&](qsizetype i) -> const JSONValue & { return i < argCount ? *args[i] : null; };
    const auto argText = [&](qsizetype i) { return outputText(arg(i)); };
    // The input as text, read in place when it is one.
    std::optional<QString> converted;
    const auto inputText = [&]() -> const QString & {
        if (input.isString())
            return input.stringRef();
        // Converted at most once and kept outside the lambda, so the reference handed out stays
        // valid for the rest of the call.
        if (!converted)
            converted = outputText(input);
        return *converted;
    };
    // A view into the input's text as a text of its own, sharing it when it is all of it.
    const auto keep = [&](QStringView part) { return part.size() == inputText().size() ? inputText() : part.toString(); };

    switch (filter.kind) {
    case FilterKind::Upcase:
        return mappedCase(inputText(), true);
    case FilterKind::Downcase:
        return mappedCase(inputText(), false);
    case FilterKind::Capitalize:
        return capitalized(inputText());
    case FilterKind::Strip:
        return keep(trimmedEnd(trimmedStart(inputText())));
    case FilterKind::Lstrip:
        return keep(trimmedStart(inputText()));
    case FilterKind::Rstrip:
        return keep(trimmedEnd(inputText()));
    case FilterKind::StripNewlines:
        return QString(inputText()).remove(u'\n');
    case FilterKind::Escape:
        return escaped(inputText());
    case FilterKind::Default:
        // Without an argument the fallback is null.
        return isEmptyForDefault(input) ? arg(0) : input;
    case FilterKind::Size:
        if (input.isObject())
            return qint64(input.toObject().size());
        if (input.isArray())
            return qint64(input.toArray().size());
        // Whatever is neither object nor list is measured by its output text, in characters and
        // not in code units.
        return qint64(characterCount(inputText()));
    case FilterKind::Join:
        // The single space stands in for a missing separator; one given as an empty text joins
        // without a gap.
        return joined(input, argCount > 0 ? argText(0) : u" "_s);
    case FilterKind::First:
        if (input.isArray() && !input.toArray().isEmpty())
            return input.toArray().front();
        return characterPrefix(inputText(), 1);
    case FilterKind::Last:
        if (input.isArray() && !input.toArray().isEmpty())
            return input.toArray().back();
        return lastCharacter(inputText());
    case FilterKind::Split:
        return split(inputText(), argText(0));
    case FilterKind::Append:
        return inputText() + argText(0);
    case FilterKind::Prepend:
        return argText(0) + inputText();
    case FilterKind::Replace:
        return replaced(inputText(), argText(0), argText(1));
    case FilterKind::Remove:
        return replaced(inputText(), argText(0), QString());
    case FilterKind::Truncate:
        return truncated(inputText(), arg(0), argCount >= 2 ? argText(1) : u"..."_s);
    case FilterKind::Plus:
    case FilterKind::Minus:
    case FilterKind::Times:
        return arithmetic(filter.kind, input, arg(0));
    case FilterKind::Json:
        return input.jsonText();
    case FilterKind::Sort:
        return sorted(input);
    case FilterKind::Uniq:
        return unique(input);
    case FilterKind::Compact:
        return compacted(input);
    case FilterKind::Map:
        return mapped(input, argText(0));
    case FilterKind::Where:
        // The arguments go on unconverted with their count, because `where` works differently with
        // one argument and with two.
        return filtered(input, args, argCount);
    case FilterKind::NewlineToBr:
        return QString(inputText()).replace(u'\n', u"<br />\n"_s);
    case FilterKind::Unknown:
        break;
    }
    // Reached for Unknown, and for a kind that has no case above; the message carries the name as
    // the filter holds it.
    throw Failure{u"unknown filter '"_s + filter.name + u'\''};
}

} // namespace

JSONValue applyFilter(const Filter &filter, const JSONValue &input, const JSONValue *const *args, qsizetype argCount)
{
    JSONValue result = filterResult(filter, input, args, argCount);
    // Catches growth in filters that don't check themselves, such as append, escape and map.
    // Numbers, flags, null and objects pass without a check.
    if (result.isString())
        checkResultLength(result.stringRef().size());
    else if (result.isArray())
        checkResultElements(result.toArray().size());
    return result;
}

} // namespace corvane::liquid

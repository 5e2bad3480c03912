#pragma once

// The parsed form of a prompt template and the pieces the parser, the renderer and the filters share.
// Private to the template engine.

#include "model/JSONValue.h"
#include "workflow/LiquidTemplate.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <string_view>
#include <vector>

namespace corvane::liquid {

// Raised inside the engine only; LiquidTemplate::parse and ::render turn it into a WorkflowError,
// so it never leaves the engine.
struct Failure
{
    QString detail;
};

// A member of `forloop`, resolved when parsing.
enum class LoopMember : quint8 { Unknown, Index, Index0, First, Last, Length };

// A segment after the first of a variable path, with its meanings on each kind of value worked
// out when parsing.
struct PathMember
{
    QString name; // the member of an object
    enum class Special : quint8 { None, Size, First, Last } special = Special::None; // on an array
    std::optional<qint64> index; // on an array
};

// A variable path. Names are resolved when the document is parsed: the first becomes a symbol
// (a number the renderer compares instead of text), and a path that can only ever read the
// caller's variables gets a slot for its value, and one for each of its prefixes, so that a
// render looks each of them up once however often the template uses it.
struct Path
{
    QStringList segments; // as written, for error texts
    int root = -1; // symbol of segments[0]
    std::vector<PathMember> members; // segments[1...]
    LoopMember loopMember = LoopMember::Unknown; // members[0] when the root is forloop
    std::vector<int> prefixSlots; // when not empty: the slot of segments[0..i], for each i
};

// One value in an expression or condition: a literal written in the template or a variable path.
struct Operand
{
    bool isPath = false;
    JSONValue literal;
    Path path;
};

// The known filters; a name outside the list is kept as `Unknown` and fails only when applied,
// after its arguments were evaluated.
enum class FilterKind : quint8 {
    Unknown,
    Upcase,
    Downcase,
    Capitalize,
    Strip,
    Lstrip,
    Rstrip,
    StripNewlines,
    Escape,
    Default,
    Size,
    Join,
    First,
    Last,
    Split,
    Append,
    Prepend,
    Replace,
    Remove,
    Truncate,
    Plus,
    Minus,
    Times,
    Json,
    Sort,
    Uniq,
    Compact,
    Map,
    Where,
    NewlineToBr,
};

FilterKind filterKind(const QString &name);

struct Filter
{
    QString name;
    FilterKind kind = FilterKind::Unknown;
    std::vector<Operand> args;
};

struct Expression
{
    Operand base;
    std::vector<Filter> filters;
};

// Comparison operators; an unknown one fails only when its comparison is evaluated.
enum class Operator : quint8 { Unknown, Equal, NotEqual, Contains, Greater, Less, GreaterOrEqual, LessOrEqual };

// "a and b and c" is one And of three terms rather than a chain of pairs: grouping from the left
// gives the same result, and a long chain then costs neither deep recursion nor quadratic time.
struct Condition
{
    enum class Kind : quint8 { Truthy, Compare, And, Or, Not };
    Kind kind = Kind::Truthy;
    Operand left; // Truthy, Compare
    Operand right; // Compare
    QString op; // Compare, as written
    Operator opKind = Operator::Unknown;
    std::vector<Condition> terms; // And, Or: at least two, evaluated in order; Not: the one negated
};

struct Node;
using NodeList = std::vector<Node>;

struct Branch
{
    Condition condition;
    NodeList body;
};

struct Node
{
    enum class Kind : quint8 { Text, Output, Conditional, Loop, Assign };
    Kind kind = Kind::Text;
    QString text; // Text: the text; Loop: the variable; Assign: the name
    int symbol = -1; // Loop, Assign: the symbol of the name
    Expression expression; // Output; Loop: the collection; Assign: the value
    std::vector<Branch> branches; // Conditional
    NodeList body; // Loop
    std::optional<NodeList> elseBody; // Conditional, Loop
};

// The symbol of "forloop", whether or not a template uses it.
constexpr int forloopSymbol = 0;

// The order of QString's operator<, which orders the members of a JSONValue::Object: UTF-16
// code units compared one by one as numbers, a prefix first.
inline int compareCodeUnits(QStringView a, QStringView b)
{
    return std::u16string_view(a.utf16(), size_t(a.size())).compare(std::u16string_view(b.utf16(), size_t(b.size())));
}

// A slot whose path is one segment longer than its parent's.
struct SlotChild
{
    QString name; // the last segment
    int slot = -1;
};

struct Document
{
    NodeList nodes;
    qsizetype sourceLength = 0; // sizes the output buffer up front
    QStringList symbols; // the names of variables, by symbol
    int slotCount = 0; // slots for path values a render keeps
    // The children of each slot, and the first slots of paths (the roots), each in the order of
    // compareCodeUnits by name: children[childStart[s], childStart[s + 1]) for slot s, the roots
    // after all of them.
    std::vector<SlotChild> children;
    std::vector<qsizetype> childStart; // slotCount + 2 entries
};

struct Token
{
    enum class Kind : quint8 { Text, Output, Tag };
    Kind kind = Kind::Text;
    QString content;
};

// Parsing; each throws Failure.
std::vector<Token> tokenize(const QString &source);
NodeList parseDocument(const QString &source);
// Fills in symbols and slots: for the paths of `document` and the names of its loops and assigns.
void resolveNames(Document &document);
Condition parseCondition(const QString &text);
Expression parseExpression(const QString &text);
Operand parseOperand(QStringView text);
QStringList splitWords(QStringView text);
QStringList splitOutsideQuotes(QStringView text, QChar separator);

// White space here is Unicode white space including line breaks.
QStringView trimmedStart(QStringView text);
QStringView trimmedEnd(QStringView text);

// An optional sign and ASCII digits only, inside the signed 64-bit range.
std::optional<qint64> parseInteger(QStringView text);

// User-perceived characters (extended grapheme clusters).
qsizetype characterCount(QStringView text);
QString characterPrefix(QStringView text, qsizetype count);
// True when every code unit is below U+0300: such a text is its own canonical form and, apart from
// a CR LF pair, holds one user-perceived character per code unit.
bool isBelowCombiningMarks(QStringView text);
// True when every code unit is below U+0300 and none is a CR: one user-perceived character per
// code unit.
bool isOneUnitPerCharacter(QStringView text);
bool isAscii(QStringView text);

// Where `target` occurs in `text`, left to right and not overlapping; an empty target occurs
// nowhere. Stops after `limit` occurrences. Linear time: the library's own search can take time
// proportional to the product of both lengths, which a template can provoke on purpose.
std::vector<qsizetype> occurrences(QStringView text, QStringView target, qsizetype limit);
// Whether `target` occurs in `text` (the empty target always does), in linear time.
bool containsText(QStringView text, QStringView target);

// Values, shared by rendering and the filters.
QString outputText(const JSONValue &value);
void appendOutputText(QString &out, const JSONValue &value);
bool isTruthy(const JSONValue &value);
bool looseEquals(const JSONValue &left, const JSONValue &right);
// Order of Unicode scalar values, canonically equivalent texts comparing equal.
int compareTexts(const QString &a, const QString &b);
bool textsEqual(const QString &a, const QString &b); // compareTexts(a, b) == 0, sooner
// An integer when the double is integral and below 1e15 in magnitude, else the double.
JSONValue numberValue(double value);

// Render work is counted in 64ths of a step, so that a step of data (64 characters, or 4 list
// elements or members, about the memory of 64 characters) costs about what a node costs.
constexpr qint64 unitsPerStep = 64;
// What reading or making a value costs, in those units; what nested values hold is not counted.
inline qint64 stepWeight(const JSONValue &value)
{
    switch (value.kind()) {
    case JSONValue::Kind::String:
        return value.stringRef().size();
    case JSONValue::Kind::Array:
        return 16 * qint64(value.toArray().size());
    case JSONValue::Kind::Object:
        return 16 * qint64(value.toObject().size());
    default:
        return 1;
    }
}
// Throw Failure when a filter's result would pass the size limits.
void checkResultLength(qsizetype characters);
void checkResultElements(qsizetype elements);

// The result of a filter that keeps a stretch of its text input, maybe with its ASCII letters
// mapped to one case, followed by another text: strip, upcase, truncate and the like on the
// usual inputs. The renderer writes it straight into its output instead of making it.
struct TextPieces
{
    enum class Case : quint8 { Same, Upper, Lower };
    QStringView kept; // a stretch of the input
    QString suffix;
    Case mapping = Case::Same; // of `kept`, which is then ASCII
    qsizetype size() const { return kept.size() + suffix.size(); }
};
// Empty when the filter makes its result some other way.
std::optional<TextPieces> textPieces(const Filter &filter, const QString &input, const JSONValue *const *args,
                                     qsizetype argCount);
// Writes the pieces' size() code units at `out`.
void writeTextPieces(char16_t *out, const TextPieces &pieces);

// Throws Failure for an unknown filter and for a result beyond the size limits.
JSONValue applyFilter(const Filter &filter, const JSONValue &input, const JSONValue *const *args, qsizetype argCount);

} // namespace corvane::liquid

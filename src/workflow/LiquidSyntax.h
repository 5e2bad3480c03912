#pragma once

// The parsed form of a prompt template and the pieces the parser, the renderer and the filters share.
// Private to the template engine.

#include "model/JSONValue.h"
#include "workflow/LiquidTemplate.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <vector>

namespace corvane::liquid {

// Raised inside the engine only; LiquidTemplate::parse and ::render turn it into a WorkflowError,
// so it never leaves the engine.
struct Failure
{
    QString detail;
};

// One value in an expression or condition: a literal written in the template or a variable path.
struct Operand
{
    bool isPath = false;
    JSONValue literal;
    QStringList path;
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
    Expression expression; // Output; Loop: the collection; Assign: the value
    std::vector<Branch> branches; // Conditional
    NodeList body; // Loop
    std::optional<NodeList> elseBody; // Conditional, Loop
};

struct Document
{
    NodeList nodes;
    qsizetype sourceLength = 0; // sizes the output buffer up front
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
// An integer when the double is integral and below 1e15 in magnitude, else the double.
JSONValue numberValue(double value);

// Render work is counted in 64ths of a step, so that a step of data (64 characters, or 4 list
// elements or members, about the memory of 64 characters) costs about what a node costs.
constexpr qint64 unitsPerStep = 64;
// What reading or making a value costs, in those units; what nested values hold is not counted.
qint64 stepWeight(const JSONValue &value);
// Throw Failure when a filter's result would pass the size limits.
void checkResultLength(qsizetype characters);
void checkResultElements(qsizetype elements);

// Throws Failure for an unknown filter and for a result beyond the size limits.
JSONValue applyFilter(const Filter &filter, const JSONValue &input, const JSONValue *args, qsizetype argCount);

} // namespace corvane::liquid

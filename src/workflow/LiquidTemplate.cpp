#include "workflow/LiquidTemplate.h"

#include "workflow/LiquidSyntax.h"

#include "model/Text.h"

#include <QVarLengthArray>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

namespace corvane {

using namespace Qt::StringLiterals;
using namespace liquid;

namespace {

[[noreturn]] void fail(QString detail)
{
    throw Failure{std::move(detail)};
}

[[noreturn]] void failUnknownVariable(const Path &path)
{
    fail(u"unknown variable '"_s + path.segments.join(u'.') + u'\'');
}

const JSONValue &nullValue()
{
    static const JSONValue null;
    return null;
}

// The text form of a value, appended to a QString or to the renderer's output.
template<typename Text>
void writeOutputText(Text &out, const JSONValue &value)
{
    switch (value.kind()) {
    case JSONValue::Kind::Bool:
        out += value.toBool() ? QLatin1StringView("true") : QLatin1StringView("false");
        break;
    case JSONValue::Kind::Int: {
        // Written in place: a number as a text of its own would cost an allocation.
        char digits[24];
        const auto written = std::to_chars(std::begin(digits), std::end(digits), value.toInt());
        out += QLatin1StringView(digits, written.ptr);
        break;
    }
    case JSONValue::Kind::Double: {
        const double d = value.toDouble();
        if (std::trunc(d) == d && std::fabs(d) < 1e15)
            out += QString::number(qint64(d));
        else
            out += value.stringValue().value_or(QString());
        break;
    }
    case JSONValue::Kind::String:
        out += value.stringRef();
        break;
    case JSONValue::Kind::Array:
        for (const JSONValue &element : value.toArray())
            writeOutputText(out, element);
        break;
    case JSONValue::Kind::Object:
        out += value.jsonText();
        break;
    case JSONValue::Kind::Null:
        break;
    }
}

// Room for a value made on the way (a size, a forloop member), which the caller keeps for as long
// as it uses the value. Most evaluations make none, and an empty optional costs nothing to drop.
using Holder = std::optional<JSONValue>;

template<typename Made>
const JSONValue &hold(Holder &holder, Made &&value)
{
    return holder.emplace(std::forward<Made>(value));
}

// One level of the scope stack. The bottom level reads through to the caller's variables; a loop
// iteration's level holds the loop variable and `forloop`. Assignments shadow both.
struct Scope
{
    bool isLoop = false;
    int loopVariable = -1; // symbol
    const JSONValue *item = nullptr;
    qint64 index = 0;
    qint64 length = 0;
    std::vector<std::pair<int, JSONValue>> assigned; // by symbol

    const JSONValue *findAssigned(int name) const
    {
        for (const auto &[key, value] : assigned) {
            if (key == name)
                return &value;
        }
        return nullptr;
    }

    const JSONValue &forloopMember(LoopMember member, Holder &holder) const
    {
        switch (member) {
        case LoopMember::Index:
            return hold(holder, index + 1);
        case LoopMember::Index0:
            return hold(holder, index);
        case LoopMember::First:
            return hold(holder, index == 0);
        case LoopMember::Last:
            return hold(holder, index + 1 == length);
        case LoopMember::Length:
            return hold(holder, length);
        case LoopMember::Unknown:
            break;
        }
        return nullValue();
    }

    JSONValue forloop() const
    {
        JSONValue::Object members;
        for (const auto &[name, member] : {std::pair(u"first"_s, LoopMember::First), std::pair(u"index"_s, LoopMember::Index),
                                           std::pair(u"index0"_s, LoopMember::Index0), std::pair(u"last"_s, LoopMember::Last),
                                           std::pair(u"length"_s, LoopMember::Length)}) {
            Holder holder;
            members.emplace(name, forloopMember(member, holder));
        }
        return JSONValue(std::move(members));
    }
};

// The value of a path (or a prefix of one) that can only read the caller's variables, found once
// per render. It points into those variables, or at `held` for a value made on the way (a size).
struct Slot
{
    const JSONValue *value = nullptr;
    Holder held;
    bool missing = false; // the parent is an object without this member
    bool childrenFound = false; // each child has its value or is missing
};

// The rendered text, written straight into one buffer: appending to a QString checks for
// sharing and works out its growth on every piece, and a render appends many small ones.
class Output
{
public:
    explicit Output(qsizetype capacity) { reset(QString(std::max<qsizetype>(capacity, 16), Qt::Uninitialized), 0); }

    void operator+=(QStringView piece)
    {
        reserve(piece.size());
        std::copy_n(piece.utf16(), piece.size(), m_at);
        m_at += piece.size();
    }

    void operator+=(QLatin1StringView piece)
    {
        reserve(piece.size());
        for (const char c : piece)
            *m_at++ = char16_t(uchar(c));
    }

    void operator+=(const TextPieces &pieces)
    {
        reserve(pieces.size());
        writeTextPieces(m_at, pieces);
        m_at += pieces.size();
    }

    qsizetype size() const { return m_at - m_begin; }

    QString take()
    {
        m_text.truncate(size());
        return std::move(m_text);
    }

private:
    void reserve(qsizetype more)
    {
        if (more <= m_end - m_at)
            return;
        const qsizetype used = size();
        QString bigger(std::max(2 * qsizetype(m_end - m_begin), used + more), Qt::Uninitialized);
        std::copy_n(m_begin, used, reinterpret_cast<char16_t *>(bigger.data()));
        reset(std::move(bigger), used);
    }

    void reset(QString buffer, qsizetype used)
    {
        m_text = std::move(buffer);
        m_begin = reinterpret_cast<char16_t *>(m_text.data());
        m_at = m_begin + used;
        m_end = m_begin + m_text.size();
    }

    QString m_text;
    char16_t *m_begin = nullptr;
    char16_t *m_at = nullptr;
    char16_t *m_end = nullptr;
};

// Values flow through the renderer by reference wherever they already exist (in the caller's
// variables, the template's literals, assignments, slots); a value made on the way is kept in
// a holder the caller provides, and only a filter makes a new one.
class Renderer
{
public:
    Renderer(const Document &document, const JSONValue::Object &variables)
        : m_document(document)
        , m_variables(variables)
        , m_slots(document.slotCount)
        , m_out(document.sourceLength + document.sourceLength / 2)
    {
        m_scopes.emplace_back();
    }

    QString take() { return m_out.take(); }

    void renderNodes(const NodeList &nodes)
    {
        for (const Node &node : nodes) {
            spend(unitsPerStep);
            switch (node.kind) {
            case Node::Kind::Text:
                m_out += node.text;
                checkOutput();
                break;
            case Node::Kind::Output:
                if (node.expression.filters.empty()) {
                    Holder holder;
                    writeOutputText(m_out, evaluateOperand(node.expression.base, holder));
                } else {
                    renderFiltered(node.expression);
                }
                checkOutput();
                break;
            case Node::Kind::Conditional:
                renderConditional(node);
                break;
            case Node::Kind::Loop:
                renderLoop(node);
                break;
            case Node::Kind::Assign:
                if (node.expression.filters.empty()) {
                    Holder holder;
                    const JSONValue &value = evaluateOperand(node.expression.base, holder);
                    assign(node.symbol, holder && &value == &*holder ? std::move(*holder) : value);
                } else {
                    assign(node.symbol, filtered(node.expression));
                }
                break;
            }
        }
    }

private:
    void spend(qint64 units)
    {
        m_units += units;
        if (m_units > LiquidTemplate::maxRenderSteps * unitsPerStep)
            fail(u"rendering takes more than "_s + QString::number(LiquidTemplate::maxRenderSteps) + u" steps"_s);
    }

    // Values are bounded, so the output passes its limit by at most one of them before this stops it.
    void checkOutput() const
    {
        if (m_out.size() > LiquidTemplate::maxTextLength)
            fail(u"output longer than "_s + QString::number(LiquidTemplate::maxTextLength) + u" characters"_s);
    }

    void renderConditional(const Node &node)
    {
        for (const Branch &branch : node.branches) {
            if (evaluateCondition(branch.condition)) {
                renderNodes(branch.body);
                return;
            }
        }
        if (node.elseBody)
            renderNodes(*node.elseBody);
    }

    void renderLoop(const Node &node)
    {
        // A copy (it shares its data) keeps the collection alive whatever the body assigns.
        Holder holder;
        const JSONValue collection = node.expression.filters.empty()
                                         ? JSONValue(evaluateOperand(node.expression.base, holder))
                                         : filtered(node.expression);
        std::vector<JSONValue> pairs;
        const JSONValue *items = &collection;
        qsizetype count = 1;
        switch (collection.kind()) {
        case JSONValue::Kind::Array:
            items = collection.toArray().constData();
            count = collection.toArray().size();
            break;
        case JSONValue::Kind::Object:
            pairs.reserve(collection.toObject().size());
            for (const auto &[key, value] : collection.toObject())
                pairs.push_back(JSONValue::array({key, value}));
            items = pairs.data();
            count = qsizetype(pairs.size());
            break;
        case JSONValue::Kind::Null:
            count = 0;
            break;
        default:
            break;
        }

        if (count == 0) {
            if (node.elseBody)
                renderNodes(*node.elseBody);
            return;
        }
        for (qsizetype i = 0; i < count; ++i) {
            if (++m_iterations > LiquidTemplate::maxLoopIterations)
                fail(u"more than "_s + QString::number(LiquidTemplate::maxLoopIterations) + u" loop iterations"_s);
            m_scopes.push_back(Scope{true, node.symbol, &items[i], i, count, {}});
            renderNodes(node.body);
            m_scopes.pop_back();
        }
    }

    void assign(int name, JSONValue value)
    {
        Scope &scope = m_scopes.back();
        for (auto &[key, existing] : scope.assigned) {
            if (key == name) {
                existing = std::move(value);
                return;
            }
        }
        scope.assigned.emplace_back(name, std::move(value));
    }

    const JSONValue &evaluateOperand(const Operand &operand, Holder &holder)
    {
        return operand.isPath ? resolve(operand.path, holder) : operand.literal;
    }

    // The value of an expression with filters (with its first `count` filters when given). Each
    // filter makes a new value, and the first reads the base where it is.
    JSONValue filtered(const Expression &expression, size_t count = 0)
    {
        Holder baseHolder;
        const JSONValue &base = evaluateOperand(expression.base, baseHolder);
        JSONValue value = applyOne(expression.filters.front(), base);
        for (size_t i = 1; i < (count ? count : expression.filters.size()); ++i)
            value = applyOne(expression.filters[i], value);
        return value;
    }

    // An output with filters. A last filter that keeps a stretch of a text (strip, truncate...)
    // writes it into the output, which spares making it.
    void renderFiltered(const Expression &expression)
    {
        const size_t count = expression.filters.size();
        Holder baseHolder;
        JSONValue before;
        const JSONValue &input = count == 1 ? evaluateOperand(expression.base, baseHolder)
                                            : (before = filtered(expression, count - 1));
        const Filter &last = expression.filters.back();
        Arguments args;
        prepare(last, input, args);
        if (input.isString()) {
            if (const std::optional<TextPieces> pieces = textPieces(last, input.stringRef(), args.values.constData(),
                                                                    args.values.size())) {
                // As applyFilter and applyOne would check and count the result.
                checkResultLength(pieces->size());
                spend(pieces->size());
                m_out += *pieces;
                return;
            }
        }
        const JSONValue result = applyFilter(last, input, args.values.constData(), args.values.size());
        spend(stepWeight(result));
        writeOutputText(m_out, result);
    }

    // The arguments of a filter; values made for them (sizes, say) are held here.
    struct Arguments
    {
        QVarLengthArray<Holder, 4> holders;
        QVarLengthArray<const JSONValue *, 4> values;
    };

    // Evaluates the arguments of `filter` and spends what applying it to `input` costs.
    void prepare(const Filter &filter, const JSONValue &input, Arguments &args)
    {
        const qsizetype count = qsizetype(filter.args.size());
        args.holders.resize(count);
        args.values.resize(count);
        qint64 units = unitsPerStep + stepWeight(input);
        for (qsizetype i = 0; i < count; ++i) {
            args.values[i] = &evaluateOperand(filter.args[size_t(i)], args.holders[i]);
            units += stepWeight(*args.values[i]);
        }
        spend(units);
    }

    JSONValue applyOne(const Filter &filter, const JSONValue &input)
    {
        Arguments args;
        prepare(filter, input, args);
        JSONValue result = applyFilter(filter, input, args.values.constData(), args.values.size());
        spend(stepWeight(result));
        return result;
    }

    const JSONValue &resolve(const Path &path, Holder &holder)
    {
        if (!path.prefixSlots.empty())
            return slotValue(path);
        const int name = path.root;
        for (auto scope = m_scopes.rbegin(); scope != m_scopes.rend(); ++scope) {
            if (const JSONValue *value = scope->findAssigned(name))
                return walk(*value, path, 0, holder);
            if (scope->isLoop) {
                // A loop variable named forloop hides the loop's own forloop.
                if (name == scope->loopVariable)
                    return walk(*scope->item, path, 0, holder);
                if (name == forloopSymbol) {
                    if (path.members.empty())
                        return hold(holder, scope->forloop());
                    if (path.loopMember == LoopMember::Unknown || path.members.size() > 1)
                        failUnknownVariable(path); // its members are numbers and Booleans
                    return scope->forloopMember(path.loopMember, holder);
                }
            } else {
                const auto found = m_variables.find(m_document.symbols[name]);
                if (found != m_variables.end())
                    return walk(found->second, path, 0, holder);
            }
        }
        failUnknownVariable(path);
    }

    // The value of a path that reads only the caller's variables, from the longest prefix this
    // render already found.
    const JSONValue &slotValue(const Path &path)
    {
        const std::vector<int> &prefixes = path.prefixSlots;
        size_t known = prefixes.size();
        while (known > 0 && !m_slots[prefixes[known - 1]].value)
            --known;
        for (; known < prefixes.size(); ++known) {
            Slot &slot = m_slots[prefixes[known]];
            if (!slot.value && !slot.missing) {
                if (known == 0) {
                    if (!m_rootsFound) {
                        findChildren(m_variables, m_document.slotCount);
                        m_rootsFound = true;
                    }
                } else {
                    Slot &parent = m_slots[prefixes[known - 1]];
                    if (parent.value->isObject() && !parent.childrenFound) {
                        findChildren(parent.value->toObject(), prefixes[known - 1]);
                        parent.childrenFound = true;
                    } else {
                        slot.value = &member(*parent.value, path, known - 1, slot.held);
                    }
                }
            }
            if (slot.missing)
                failUnknownVariable(path);
        }
        return *m_slots[prefixes.back()].value;
    }

    // Finds the members of `object` for all the children of `parent` (the roots when it is
    // slotCount) at once: walking the members in order along with the children, also in order,
    // costs less than a search for each, unless the object is much larger than the list.
    void findChildren(const JSONValue::Object &object, int parent)
    {
        const SlotChild *child = m_document.children.data() + m_document.childStart[size_t(parent)];
        const SlotChild *end = m_document.children.data() + m_document.childStart[size_t(parent) + 1];
        const auto found = [&](const SlotChild &wanted, const JSONValue *value) {
            Slot &slot = m_slots[wanted.slot];
            slot.value = value;
            slot.missing = !value;
        };
        if (qsizetype(object.size()) > 4 * (end - child) + 8) {
            for (; child != end; ++child) {
                const auto member = object.find(child->name);
                found(*child, member == object.end() ? nullptr : &member->second);
            }
            return;
        }
        auto member = object.begin();
        while (child != end) {
            const int order = member == object.end() ? 1 : compareCodeUnits(member->first, child->name);
            if (order < 0) {
                ++member;
            } else if (order > 0) {
                found(*child++, nullptr);
            } else {
                found(*child++, &member->second);
                ++member;
            }
        }
    }

    // Walks the members of `path` from `from` on, starting at `value`.
    static const JSONValue &walk(const JSONValue &value, const Path &path, size_t from, Holder &holder)
    {
        const JSONValue *current = &value;
        for (size_t i = from; i < path.members.size(); ++i)
            current = &member(*current, path, i, holder);
        return *current;
    }

    // Member `i` of `path` in `value`; a value made for it (a size) is kept in `holder`.
    static const JSONValue &member(const JSONValue &value, const Path &path, size_t i, Holder &holder)
    {
        const PathMember &segment = path.members[i];
        switch (value.kind()) {
        case JSONValue::Kind::Object: {
            const JSONValue::Object &members = value.toObject();
            const auto found = members.find(segment.name);
            if (found == members.end())
                failUnknownVariable(path);
            return found->second;
        }
        case JSONValue::Kind::Array: {
            const JSONValue::Array &elements = value.toArray();
            switch (segment.special) {
            case PathMember::Special::Size:
                return hold(holder, qint64(elements.size()));
            case PathMember::Special::First:
                return elements.isEmpty() ? nullValue() : elements.front();
            case PathMember::Special::Last:
                return elements.isEmpty() ? nullValue() : elements.back();
            case PathMember::Special::None:
                break;
            }
            if (!segment.index || *segment.index < 0 || *segment.index >= elements.size())
                failUnknownVariable(path);
            return elements[*segment.index];
        }
        case JSONValue::Kind::String:
            if (segment.special != PathMember::Special::Size)
                failUnknownVariable(path);
            return hold(holder, qint64(characterCount(value.stringRef())));
        case JSONValue::Kind::Null:
            return nullValue();
        default:
            failUnknownVariable(path);
        }
    }

    bool evaluateCondition(const Condition &condition)
    {
        spend(unitsPerStep);
        switch (condition.kind) {
        case Condition::Kind::Truthy: {
            Holder holder;
            return isTruthy(evaluateOperand(condition.left, holder));
        }
        case Condition::Kind::And:
            return std::all_of(condition.terms.begin(), condition.terms.end(),
                               [this](const Condition &term) { return evaluateCondition(term); });
        case Condition::Kind::Or:
            return std::any_of(condition.terms.begin(), condition.terms.end(),
                               [this](const Condition &term) { return evaluateCondition(term); });
        case Condition::Kind::Not:
            return !evaluateCondition(condition.terms.front());
        case Condition::Kind::Compare:
            break;
        }
        Holder leftHolder;
        Holder rightHolder;
        const JSONValue &left = evaluateOperand(condition.left, leftHolder);
        const JSONValue &right = evaluateOperand(condition.right, rightHolder);
        spend(stepWeight(left) + stepWeight(right));
        switch (condition.opKind) {
        case Operator::Equal:
            return looseEquals(left, right);
        case Operator::NotEqual:
            return !looseEquals(left, right);
        case Operator::Contains:
            return contains(left, right);
        case Operator::Greater:
        case Operator::Less:
        case Operator::GreaterOrEqual:
        case Operator::LessOrEqual:
            return compareRelational(left, right, condition.opKind);
        case Operator::Unknown:
            break;
        }
        fail(u"unknown operator '"_s + condition.op + u'\'');
    }

    static bool contains(const JSONValue &left, const JSONValue &right)
    {
        switch (left.kind()) {
        case JSONValue::Kind::Object:
            return left.toObject().count(outputText(right)) > 0;
        case JSONValue::Kind::Array:
            for (const JSONValue &element : left.toArray()) {
                if (looseEquals(element, right))
                    return true;
            }
            return false;
        case JSONValue::Kind::String:
            return right.isString() ? containsText(left.stringRef(), right.stringRef())
                                    : containsText(left.stringRef(), outputText(right));
        default:
            return false;
        }
    }

    static bool compareRelational(const JSONValue &left, const JSONValue &right, Operator op)
    {
        const std::optional<double> a = left.doubleValue();
        const std::optional<double> b = right.doubleValue();
        if (a && b) {
            switch (op) {
            case Operator::Greater:
                return *a > *b;
            case Operator::Less:
                return *a < *b;
            case Operator::GreaterOrEqual:
                return *a >= *b;
            default:
                return *a <= *b;
            }
        }
        const int order = compareTexts(outputText(left), outputText(right));
        switch (op) {
        case Operator::Greater:
            return order > 0;
        case Operator::Less:
            return order < 0;
        case Operator::GreaterOrEqual:
            return order >= 0;
        default:
            return order <= 0;
        }
    }

    const Document &m_document;
    const JSONValue::Object &m_variables;
    QVarLengthArray<Slot, 32> m_slots;
    bool m_rootsFound = false;
    QVarLengthArray<Scope, 8> m_scopes;
    Output m_out;
    qint64 m_iterations = 0;
    qint64 m_units = 0; // of work, unitsPerStep to a step
};

// Compares UTF-16 texts in the order of their Unicode scalar values.
int compareScalars(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x == y)
            continue;
        // Surrogates (supplementary planes) sort after everything else in the BMP.
        if (x >= 0xD800 && y >= 0xD800) {
            x = x >= 0xE000 ? x - 0x800 : x + 0x2000;
            y = y >= 0xE000 ? y - 0x800 : y + 0x2000;
        }
        return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace

namespace liquid {

// These scans look at every code unit without stopping early, which lets the compiler check
// several at a time; prompt texts are short enough that stopping early would gain little.
static char16_t highestUnit(QStringView text)
{
    const char16_t *units = text.utf16();
    char16_t highest = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        highest = std::max(highest, units[i]);
    return highest;
}

bool isBelowCombiningMarks(QStringView text)
{
    return highestUnit(text) < 0x300;
}

bool isOneUnitPerCharacter(QStringView text)
{
    const char16_t *units = text.utf16();
    unsigned highest = 0;
    unsigned carriageReturns = 0; // not a bool, which would keep the loop from being vectorized
    for (qsizetype i = 0; i < text.size(); ++i) {
        highest = std::max<unsigned>(highest, units[i]);
        carriageReturns |= units[i] == u'\r';
    }
    return highest < 0x300 && !carriageReturns;
}

bool isAscii(QStringView text)
{
    return highestUnit(text) < 0x80;
}

// Segmenting text is costly; most prompt text is plain and needs none.
qsizetype characterCount(QStringView text)
{
    if (isOneUnitPerCharacter(text))
        return text.size();
    return text::graphemeCount(text);
}

QString characterPrefix(QStringView text, qsizetype count)
{
    if (count <= 0)
        return QString();
    if (isOneUnitPerCharacter(text))
        return text.left(count).toString();
    return text::graphemePrefix(text, count);
}

void appendOutputText(QString &out, const JSONValue &value)
{
    writeOutputText(out, value);
}

QString outputText(const JSONValue &value)
{
    if (value.isString())
        return value.stringRef();
    QString text;
    appendOutputText(text, value);
    return text;
}

static bool hasDigit(QStringView text)
{
    const char16_t *units = text.utf16();
    unsigned digits = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        digits |= char16_t(units[i] - u'0') < 10;
    return digits != 0;
}

bool isTruthy(const JSONValue &value)
{
    return !value.isNull() && !(value.isBool() && !value.toBool());
}

bool looseEquals(const JSONValue &left, const JSONValue &right)
{
    switch (left.kind()) {
    case JSONValue::Kind::Array:
    case JSONValue::Kind::Object:
    case JSONValue::Kind::Null:
        return left == right;
    case JSONValue::Kind::Bool:
        if (right.isBool())
            return left.toBool() == right.toBool();
        break;
    default:
        // The left side decides whether numbers are compared: only a left side with an integer value
        // does. A text without a digit has none, which spares parsing the usual texts.
        if (left.isString() && right.isString() && !hasDigit(left.stringRef()))
            return textsEqual(left.stringRef(), right.stringRef());
        if (left.intValue()) {
            const std::optional<double> a = left.doubleValue();
            const std::optional<double> b = right.doubleValue();
            if (a && b)
                return *a == *b;
        }
        if (left.isDouble() && right.isDouble() && left.toDouble() == right.toDouble())
            return true;
        break;
    }
    const std::optional<QString> a = left.stringValue();
    const std::optional<QString> b = right.stringValue();
    return a && b && compareTexts(*a, *b) == 0;
}

bool textsEqual(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    // Texts below the combining marks are their own canonical forms.
    if (isBelowCombiningMarks(a) && isBelowCombiningMarks(b))
        return false;
    return compareTexts(a, b) == 0;
}

int compareTexts(const QString &a, const QString &b)
{
    if (a == b)
        return 0;
    if (isBelowCombiningMarks(a) && isBelowCombiningMarks(b))
        return compareScalars(a, b);
    return compareScalars(a.normalized(QString::NormalizationForm_C), b.normalized(QString::NormalizationForm_C));
}

void checkResultLength(qsizetype characters)
{
    if (characters > LiquidTemplate::maxTextLength)
        throw Failure{u"filter result longer than "_s + QString::number(LiquidTemplate::maxTextLength) + u" characters"_s};
}

void checkResultElements(qsizetype elements)
{
    if (elements > LiquidTemplate::maxListLength)
        throw Failure{u"filter result of more than "_s + QString::number(LiquidTemplate::maxListLength) + u" elements"_s};
}

JSONValue numberValue(double value)
{
    if (std::trunc(value) == value && std::fabs(value) < 1e15)
        return JSONValue(qint64(value));
    return JSONValue(value);
}

} // namespace liquid

LiquidTemplate::LiquidTemplate() : m_document(std::make_shared<Document>()) {}

LiquidTemplate::LiquidTemplate(std::shared_ptr<const Document> document) : m_document(std::move(document)) {}

Result<LiquidTemplate, WorkflowError> LiquidTemplate::parse(const QString &source)
{
    try {
        auto document = std::make_shared<Document>();
        document->nodes = parseDocument(source);
        document->sourceLength = source.size();
        resolveNames(*document);
        return LiquidTemplate(std::move(document));
    } catch (const Failure &failure) {
        return WorkflowError::templateParseError(failure.detail);
    }
}

Result<QString, WorkflowError> LiquidTemplate::render(const Variables &variables) const
{
    try {
        Renderer renderer(*m_document, variables);
        renderer.renderNodes(m_document->nodes);
        return renderer.take();
    } catch (const Failure &failure) {
        return WorkflowError::templateRenderError(failure.detail);
    }
}

} // namespace corvane

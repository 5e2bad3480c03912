#include "workflow/LiquidTemplate.h"

#include "workflow/LiquidSyntax.h"

#include "model/Text.h"

#include <QVarLengthArray>

#include <algorithm>
#include <cmath>

namespace corvane {

using namespace Qt::StringLiterals;
using namespace liquid;

namespace {

[[noreturn]] void fail(QString detail)
{
    throw Failure{std::move(detail)};
}

[[noreturn]] void failUnknownVariable(const QStringList &path)
{
    fail(u"unknown variable '"_s + path.join(u'.') + u'\'');
}

// One level of the scope stack. The bottom level reads through to the caller's variables; a loop
// iteration's level holds the loop variable and `forloop`. Assignments shadow both.
struct Scope
{
    const JSONValue::Object *variables = nullptr;
    const QString *loopVariable = nullptr;
    const JSONValue *item = nullptr;
    qint64 index = 0;
    qint64 length = 0;
    std::vector<std::pair<QString, JSONValue>> assigned;

    const JSONValue *findAssigned(const QString &name) const
    {
        for (const auto &[key, value] : assigned) {
            if (key == name)
                return &value;
        }
        return nullptr;
    }

    std::optional<JSONValue> forloopMember(const QString &member) const
    {
        if (member == u"index")
            return JSONValue(index + 1);
        if (member == u"index0")
            return JSONValue(index);
        if (member == u"first")
            return JSONValue(index == 0);
        if (member == u"last")
            return JSONValue(index + 1 == length);
        if (member == u"length")
            return JSONValue(length);
        return std::nullopt;
    }

    JSONValue forloop() const
    {
        JSONValue::Object members;
        for (const QString &name : {u"index"_s, u"index0"_s, u"first"_s, u"last"_s, u"length"_s})
            members.emplace(name, *forloopMember(name));
        return JSONValue(std::move(members));
    }
};

class Renderer
{
public:
    Renderer(const JSONValue::Object &variables, qsizetype expectedLength)
    {
        m_out.reserve(expectedLength);
        m_scopes.reserve(8);
        m_scopes.push_back(Scope{&variables});
    }

    QString take() { return std::move(m_out); }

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
                appendOutputText(m_out, evaluate(node.expression));
                checkOutput();
                break;
            case Node::Kind::Conditional:
                renderConditional(node);
                break;
            case Node::Kind::Loop:
                renderLoop(node);
                break;
            case Node::Kind::Assign:
                assign(node.text, evaluate(node.expression));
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
        const JSONValue collection = evaluate(node.expression);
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
            m_scopes.push_back(Scope{nullptr, &node.text, &items[i], i, count, {}});
            renderNodes(node.body);
            m_scopes.pop_back();
        }
    }

    void assign(const QString &name, JSONValue value)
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

    JSONValue evaluateOperand(const Operand &operand) const
    {
        return operand.isPath ? resolvePath(operand.path) : operand.literal;
    }

    JSONValue evaluate(const Expression &expression)
    {
        JSONValue value = evaluateOperand(expression.base);
        for (const Filter &filter : expression.filters) {
            QVarLengthArray<JSONValue, 3> args;
            qint64 units = unitsPerStep + stepWeight(value);
            for (const Operand &arg : filter.args) {
                args.append(evaluateOperand(arg));
                units += stepWeight(args.back());
            }
            spend(units);
            value = applyFilter(filter, value, args.constData(), args.size());
            spend(stepWeight(value));
        }
        return value;
    }

    JSONValue resolvePath(const QStringList &path) const
    {
        if (path.isEmpty())
            fail(u"empty variable"_s);
        const QString &name = path.front();
        for (auto scope = m_scopes.rbegin(); scope != m_scopes.rend(); ++scope) {
            if (const JSONValue *value = scope->findAssigned(name))
                return step(*value, path, 1);
            if (scope->loopVariable) {
                // A loop variable named forloop hides the loop's own forloop.
                if (name == *scope->loopVariable)
                    return step(*scope->item, path, 1);
                if (name == u"forloop") {
                    if (path.size() == 1)
                        return scope->forloop();
                    const std::optional<JSONValue> member = scope->forloopMember(path[1]);
                    if (!member)
                        failUnknownVariable(path);
                    return step(*member, path, 2);
                }
            } else if (scope->variables) {
                const auto found = scope->variables->find(name);
                if (found != scope->variables->end())
                    return step(found->second, path, 1);
            }
        }
        failUnknownVariable(path);
    }

    // Walks the segments of `path` from `from` on, starting at `value`.
    static JSONValue step(const JSONValue &value, const QStringList &path, qsizetype from)
    {
        const JSONValue *current = &value;
        JSONValue held; // owns a value made along the way (a size)
        for (qsizetype i = from; i < path.size(); ++i) {
            const QString &segment = path[i];
            switch (current->kind()) {
            case JSONValue::Kind::Object: {
                const JSONValue::Object &members = current->toObject();
                const auto found = members.find(segment);
                if (found == members.end())
                    failUnknownVariable(path);
                current = &found->second;
                break;
            }
            case JSONValue::Kind::Array: {
                const JSONValue::Array &elements = current->toArray();
                if (segment == u"size") {
                    held = JSONValue(qint64(elements.size()));
                    current = &held;
                } else if (segment == u"first" || segment == u"last") {
                    if (elements.isEmpty())
                        return JSONValue();
                    current = segment == u"first" ? &elements.front() : &elements.back();
                } else {
                    const std::optional<qint64> index = parseInteger(segment);
                    if (!index || *index < 0 || *index >= elements.size())
                        failUnknownVariable(path);
                    current = &elements[*index];
                }
                break;
            }
            case JSONValue::Kind::String:
                if (segment != u"size")
                    failUnknownVariable(path);
                held = JSONValue(qint64(characterCount(current->toString())));
                current = &held;
                break;
            case JSONValue::Kind::Null:
                return JSONValue();
            default:
                failUnknownVariable(path);
            }
        }
        return *current;
    }

    bool evaluateCondition(const Condition &condition)
    {
        spend(unitsPerStep);
        switch (condition.kind) {
        case Condition::Kind::Truthy:
            return isTruthy(evaluateOperand(condition.left));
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
        const JSONValue left = evaluateOperand(condition.left);
        const JSONValue right = evaluateOperand(condition.right);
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
            return containsText(left.toString(), outputText(right));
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

    std::vector<Scope> m_scopes;
    QString m_out;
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

bool isBelowCombiningMarks(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x300; });
}

// Segmenting text is costly; most prompt text is plain and needs none.
qsizetype characterCount(QStringView text)
{
    if (isBelowCombiningMarks(text) && !text.contains(u'\r'))
        return text.size();
    return text::graphemeCount(text);
}

QString characterPrefix(QStringView text, qsizetype count)
{
    if (count <= 0)
        return QString();
    if (isBelowCombiningMarks(text) && !text.contains(u'\r'))
        return text.left(count).toString();
    return text::graphemePrefix(text, count);
}

void appendOutputText(QString &out, const JSONValue &value)
{
    switch (value.kind()) {
    case JSONValue::Kind::Bool:
        out += value.toBool() ? u"true"_s : u"false"_s;
        break;
    case JSONValue::Kind::Int:
        out += QString::number(value.toInt());
        break;
    case JSONValue::Kind::Double: {
        const double d = value.toDouble();
        if (std::trunc(d) == d && std::fabs(d) < 1e15)
            out += QString::number(qint64(d));
        else
            out += value.stringValue().value_or(QString());
        break;
    }
    case JSONValue::Kind::String:
        out += value.toString();
        break;
    case JSONValue::Kind::Array:
        for (const JSONValue &element : value.toArray())
            appendOutputText(out, element);
        break;
    case JSONValue::Kind::Object:
        out += value.jsonText();
        break;
    case JSONValue::Kind::Null:
        break;
    }
}

QString outputText(const JSONValue &value)
{
    if (value.isString())
        return value.toString();
    QString text;
    appendOutputText(text, value);
    return text;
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
        // The left side decides whether numbers are compared: only a left side with an integer value does.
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

int compareTexts(const QString &a, const QString &b)
{
    if (a == b)
        return 0;
    if (isBelowCombiningMarks(a) && isBelowCombiningMarks(b))
        return compareScalars(a, b);
    return compareScalars(a.normalized(QString::NormalizationForm_C), b.normalized(QString::NormalizationForm_C));
}

qint64 stepWeight(const JSONValue &value)
{
    switch (value.kind()) {
    case JSONValue::Kind::String:
        return value.toString().size();
    case JSONValue::Kind::Array:
        return 16 * qint64(value.toArray().size());
    case JSONValue::Kind::Object:
        return 16 * qint64(value.toObject().size());
    default:
        return 1;
    }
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
        return LiquidTemplate(std::move(document));
    } catch (const Failure &failure) {
        return WorkflowError::templateParseError(failure.detail);
    }
}

Result<QString, WorkflowError> LiquidTemplate::render(const Variables &variables) const
{
    try {
        Renderer renderer(variables, m_document->sourceLength + m_document->sourceLength / 2);
        renderer.renderNodes(m_document->nodes);
        return renderer.take();
    } catch (const Failure &failure) {
        return WorkflowError::templateRenderError(failure.detail);
    }
}

} // namespace corvane

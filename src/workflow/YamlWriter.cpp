// The YAML value writer of WorkflowDocument: turns JSON values into YAML text that a person can
// still read and edit, quoting a text whenever it would not read back as itself.

#include "workflow/WorkflowDocument.h"
#include "workflow/Yaml.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace corvane {

namespace {

// Texts in ascending order of their Unicode scalar values (UTF-16 order differs above U+D7FF).
bool scalarLess(const QString &a, const QString &b)
{
    auto i = a.cbegin(), j = b.cbegin();
    for (; i != a.cend() && j != b.cend(); ++i, ++j) {
        if (*i == *j)
            continue;
        // A surrogate (U+D800..U+DFFF) stands for a scalar above U+FFFF: it sorts after every
        // other unit, whatever its own value.
        const auto weight = [](QChar c) { return c.isSurrogate() ? 0x10000u + c.unicode() : uint(c.unicode()); };
        return weight(*i) < weight(*j);
    }
    return i == a.cend() && j != b.cend();
}

QString chars(std::string_view s)
{
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

// Shortest text that reads back as the same double. YAML reads a number with an exponent as a
// float only when its mantissa has a dot, so "1e+15" is written "1.0e+15".
QString formatDouble(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    if (std::trunc(value) == value && std::fabs(value) < 1e15)
        return QString::number(qint64(value));

    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string_view text(buffer, size_t(result.ptr - buffer));
    if (text.find_first_of(".e") == std::string_view::npos) {
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
        text = std::string_view(buffer, size_t(result.ptr - buffer));
    }
    const size_t exponent = text.find('e');
    if (exponent != std::string_view::npos && text.substr(0, exponent).find('.') == std::string_view::npos)
        return chars(text.substr(0, exponent)) + QStringLiteral(".0") + chars(text.substr(exponent));
    return chars(text);
}

} // namespace

QStringList WorkflowDocument::sortedKeys(const JSONValue::Object &map)
{
    QStringList keys;
    keys.reserve(qsizetype(map.size()));
    for (const auto &member : map)
        keys.append(member.first);
    std::sort(keys.begin(), keys.end(), scalarLess);
    return keys;
}

bool WorkflowDocument::isPlainScalar(QStringView text)
{
    static const QStringView reservedWords[] = {u"true", u"false", u"yes", u"no", u"on",
                                                u"off", u"null", u"~", u"y", u"n"};
    static const QStringView allowed = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./$~+-@: ";

    if (text.isEmpty())
        return false;
    const auto isBlank = [](QChar c) { return c == u' ' || c == u'\t'; };
    if (isBlank(text.front()) || isBlank(text.back()))
        return false;
    const QString lowered = text.toString().toLower();
    if (std::find(std::begin(reservedWords), std::end(reservedWords), lowered) != std::end(reservedWords))
        return false;
    // Read in full as a number the way the C library reads one: signs, exponents, hexadecimal
    // notation and the words for infinity and not-a-number included.
    if (JSONValue(text.toString()).doubleValue())
        return false;
    if (text.startsWith(u"0x") || text.startsWith(u"0o") || text.startsWith(u'.'))
        return false;
    for (QChar c : text) {
        if (!allowed.contains(c))
            return false;
    }
    if (text.front() == u':' || text.front() == u'@')
        return false;
    if (text.front() == u'-' && (text.size() < 2 || text[1] == u' '))
        return false;
    if (text.contains(u": ") || text.endsWith(u':') || text.contains(u"  "))
        return false;
    // The rules above keep out what most often reads as something else; the loader has the last
    // word (dates, base-60 numbers, 0b101, 1_000, -.inf and the like).
    const JSONValue loaded = yaml::resolvePlainScalar(text);
    return loaded.isString() && loaded.toString() == text;
}

QString WorkflowDocument::inlineYAML(const JSONValue &value)
{
    switch (value.kind()) {
    case JSONValue::Kind::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case JSONValue::Kind::Int:
        return QString::number(value.toInt());
    case JSONValue::Kind::Double:
        return formatDouble(value.toDouble());
    case JSONValue::Kind::String: {
        const QString text = value.toString();
        return isPlainScalar(text) ? text : value.jsonText();
    }
    case JSONValue::Kind::Array: {
        QStringList parts;
        for (const JSONValue &element : value.toArray())
            parts.append(inlineYAML(element));
        return u'[' + parts.join(QStringLiteral(", ")) + u']';
    }
    case JSONValue::Kind::Object: {
        const JSONValue::Object &object = value.toObject();
        if (object.empty())
            return QStringLiteral("{}");
        QStringList parts;
        for (const QString &key : sortedKeys(object))
            parts.append(inlineYAML(JSONValue(key)) + QStringLiteral(": ") + inlineYAML(object.at(key)));
        return QStringLiteral("{ ") + parts.join(QStringLiteral(", ")) + QStringLiteral(" }");
    }
    case JSONValue::Kind::Null:
        break;
    }
    return QStringLiteral("null");
}

QStringList WorkflowDocument::orderedItemKeys(const JSONValue::Object &item)
{
    static const QStringList leading = {
        QStringLiteral("name"), QStringLiteral("kind"), QStringLiteral("cron"), QStringLiteral("title"),
        QStringLiteral("run"), QStringLiteral("from"), QStringLiteral("project"), QStringLiteral("url"),
        QStringLiteral("registry"), QStringLiteral("ref"), QStringLiteral("env"), QStringLiteral("port"),
        QStringLiteral("token_env"), QStringLiteral("username"),
    };
    QStringList keys;
    for (const QString &key : leading) {
        if (item.count(key))
            keys.append(key);
    }
    for (const QString &key : sortedKeys(item)) {
        if (!leading.contains(key))
            keys.append(key);
    }
    return keys;
}

std::optional<QStringList> WorkflowDocument::blockListLines(const JSONValue &value)
{
    if (!value.isArray() || value.toArray().isEmpty())
        return std::nullopt;
    for (const JSONValue &element : value.toArray()) {
        if (!element.isObject() || element.toObject().empty())
            return std::nullopt;
    }
    QStringList lines;
    for (const JSONValue &element : value.toArray()) {
        const JSONValue::Object &item = element.toObject();
        bool first = true;
        for (const QString &key : orderedItemKeys(item)) {
            lines.append((first ? QStringLiteral("- ") : QStringLiteral("  ")) + inlineYAML(JSONValue(key)) + QStringLiteral(": ")
                         + inlineYAML(item.at(key)));
            first = false;
        }
    }
    return lines;
}

} // namespace corvane

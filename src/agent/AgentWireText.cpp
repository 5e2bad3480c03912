#include "agent/AgentWireText.h"

#include "model/Text.h"

namespace corvane {

std::optional<QString> textOf(const JSONValue &value, const QString &key)
{
    const std::optional<JSONValue> member = value.lookup(key);
    return member ? member->stringValue() : std::nullopt;
}

QString textOr(const JSONValue &value, const QString &key, const QString &fallback)
{
    return textOf(value, key).value_or(fallback);
}

qint64 countOf(const JSONValue &value, const QString &key)
{
    const std::optional<JSONValue> member = value.lookup(key);
    return member ? member->intValue().value_or(0) : 0;
}

JSONValue::Array listOf(const std::optional<JSONValue> &value)
{
    return value && value->isArray() ? value->toArray() : JSONValue::Array();
}

QString firstLineOf(const QString &text)
{
    // A first line is shown in one line of a view, where it is cut anyway: a text of megabytes
    // is not copied whole to find it.
    constexpr qsizetype maxScanned = 64 * 1024;
    const QString trimmed = text::trimmed(QStringView(text).left(maxScanned));
    qsizetype end = 0;
    while (end < trimmed.size()) {
        const char32_t c = trimmed.at(end).unicode();
        // Of the ASCII characters only LF, VT, FF and CR end a line; the Unicode tables are
        // asked only about the rest, which keeps a long first line cheap.
        if (c < 0x80 ? c >= 0x0a && c <= 0x0d : text::isWhitespaceOrNewline(c) && !text::isHorizontalWhitespace(c))
            break;
        ++end;
    }
    return trimmed.left(end);
}

} // namespace corvane

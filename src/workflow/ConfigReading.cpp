/*
 * Gives the section parsers one tolerant way to read values. ConfigSection keeps a pointer to a
 * map's members, and its typed readers go through member(), then let JSONValue convert what was
 * found. The free functions apply the same rules to a bare value, with nullptr standing for a
 * missing key. Failure is reported only as an absent result, so callers choose the default
 * themselves.
 */
#include "workflow/ConfigReading.h"

#include "model/Text.h"

#include <limits>

namespace corvane {

namespace {

// configStringList dereferences stringValue() without a check once this returns true, so a kind
// may be listed here only if it has a text form.
bool isScalar(const JSONValue &value)
{
    switch (value.kind()) {
    case JSONValue::Kind::Bool:
    case JSONValue::Kind::Int:
    case JSONValue::Kind::Double:
    case JSONValue::Kind::String:
        return true;
    default:
        return false;
    }
}

// Splits at "," skipping empty pieces, then trims each piece (which may leave it empty).
QStringList splitCommaList(const QString &text)
{
    QStringList result;
    // Empty pieces are skipped before the trim, not after it: "a,, ,b" gives "a", "" and "b".
    for (const QStringView piece : QStringView(text).split(u',', Qt::SkipEmptyParts))
        result.append(text::trimmed(piece));
    return result;
}

} // namespace

ConfigSection::ConfigSection(const JSONValue *value)
{
    // Only the address is kept. The value must outlive this section and the sections taken from
    // it.
    if (value && value->isObject())
        m_members = &value->toObject();
}

const JSONValue *ConfigSection::member(const QString &key) const
{
    if (!m_members)
        return nullptr;
    const auto it = m_members->find(key);
    return it == m_members->end() ? nullptr : &it->second;
}

std::optional<JSONValue> ConfigSection::raw(const QString &key) const
{
    // Returns a copy, so unlike the pointer from member() it stays valid after the front matter is
    // gone.
    if (const JSONValue *value = member(key))
        return *value;
    return std::nullopt;
}

std::optional<QString> ConfigSection::text(const QString &key) const
{
    const JSONValue *value = member(key);
    return value ? value->stringValue() : std::nullopt;
}

std::optional<QString> ConfigSection::trimmed(const QString &key) const
{
    if (auto value = text(key))
        return text::trimmed(*value);
    return std::nullopt;
}

std::optional<QString> ConfigSection::trimmedNonBlank(const QString &key) const
{
    return trimmedScalarText(member(key));
}

std::optional<QString> ConfigSection::nonBlank(const QString &key) const
{
    if (auto value = text(key))
        return text::nonBlank(*value);
    return std::nullopt;
}

std::optional<qint64> ConfigSection::integer(const QString &key) const
{
    const JSONValue *value = member(key);
    return value ? value->intValue() : std::nullopt;
}

std::optional<double> ConfigSection::number(const QString &key) const
{
    const JSONValue *value = member(key);
    return value ? value->doubleValue() : std::nullopt;
}

std::optional<bool> ConfigSection::boolean(const QString &key) const
{
    const JSONValue *value = member(key);
    return value ? value->boolValue() : std::nullopt;
}

std::optional<QStringList> ConfigSection::list(const QString &key) const
{
    return configStringList(member(key));
}

std::optional<QString> ConfigSection::script(const QString &key) const
{
    return configScriptText(member(key));
}

std::optional<QStringList> configStringList(const JSONValue *value)
{
    if (!value)
        return std::nullopt;
    if (value->isArray()) {
        QStringList result;
        for (const JSONValue &element : value->toArray()) {
            if (isScalar(element))
                result.append(*element.stringValue());
        }
        // An empty list, or one holding only maps, gives a present but empty result. Callers can
        // tell that from a missing key, which is absent.
        return result;
    }
    // A single number takes the comma path too, so 5 gives a list with the one text "5".
    if (isScalar(*value))
        return splitCommaList(*value->stringValue());
    return std::nullopt;
}

std::optional<QString> configScriptText(const JSONValue *value)
{
    if (!value)
        return std::nullopt;
    if (auto text = value->stringValue())
        return text::nonBlank(*text);
    return std::nullopt;
}

std::optional<QString> trimmedScalarText(const JSONValue *value)
{
    if (!value)
        return std::nullopt;
    if (auto text = value->stringValue()) {
        QString trimmed = text::trimmed(*text);
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return std::nullopt;
}

std::optional<double> parseDouble(const QString &text)
{
    // Wrapping the text in a JSONValue makes it follow the same conversion as number(), so both
    // accept the same spellings.
    return JSONValue(text).doubleValue();
}

std::optional<qint64> parseDecimalInteger(QStringView text)
{
    return text::parseSignedDecimal(text);
}

bool isAsciiWordText(QStringView text, QStringView extra)
{
    // Empty text passes because the loop never runs; a caller that needs at least one character
    // must check that itself.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Written as explicit ranges because QChar's letter and digit tests also accept characters
        // outside ASCII, such as "é".
        const bool word = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
        if (!word && !extra.contains(c))
            return false;
    }
    return true;
}

} // namespace corvane

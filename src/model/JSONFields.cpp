/*
 * Turns one member of a JSON object into editable text and puts edited text back as a string or
 * removes the key.
 */
#include "model/JSONFields.h"

#include "model/Text.h"

#include <QLocale>

namespace corvane {

QString jsonFieldText(const QString &key, const std::optional<JSONValue> &value)
{
    // No item, an item that is not an object and a missing key all end as the empty text.
    if (!value)
        return {};
    const auto member = value->lookup(key);
    if (!member)
        return {};
    switch (member->kind()) {
    case JSONValue::Kind::Bool:
        return member->toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case JSONValue::Kind::Int:
        return QString::number(member->toInt());
    case JSONValue::Kind::Double: {
        // The shortest text that reads back as the same double, with its decimal point kept.
        QString text = QString::number(member->toDouble(), 'g', QLocale::FloatingPointShortest);
        // A double 3 prints as "3" and becomes "3.0"; "1e+20", "nan" and "inf" are caught by their
        // letters and stay as they are.
        if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n'))
            && !text.contains(QLatin1Char('i')))
            text += QStringLiteral(".0");
        return text;
    }
    case JSONValue::Kind::String:
        return member->toString();
    default:
        return {};
    }
}

void setTrimmedStringField(JSONValue::Object &map, const QString &key, const QString &text, bool keep)
{
    // The parameter doesn't hide the namespace here, as only namespaces and types are looked up
    // before "::".
    const QString trimmed = text::trimmed(text);
    if (keep && !trimmed.isEmpty())
        map[key] = JSONValue(trimmed);
    else
        map.erase(key);
}

} // namespace corvane

#pragma once

#include "model/JSONValue.h"

#include <QHash>
#include <QString>

#include <optional>

namespace corvane {

// Variable name to value; the project's layered environment in practice.
using Environment = QHash<QString, QString>;

// Replaces every "$NAME", "${NAME}" (either brace optional) by the variable's value, or by
// nothing when the variable is unset. Inserted values are not expanded again.
QString expandVariables(const QString &text, const Environment &environment);

// This process's variables as they are now (a name given twice keeps its last value).
Environment processEnvironment();

// A configured path: trimmed; a value beginning with "$" is, as a whole, a reference to one
// variable (so "$HOME/x" names a variable called "HOME/x" and resolves to nothing); then
// references are expanded, a leading "~" becomes a home folder, a relative path is taken
// inside `baseDirectory`, and "." and ".." are resolved.
std::optional<QString> resolveConfiguredPath(const std::optional<QString> &text, const QString &baseDirectory,
                                             const Environment &environment);

// A configured secret: an inline value (trimmed) or, when it begins with "$", the non-blank
// value of the variable it names.
std::optional<QString> resolveSecretReference(const JSONValue *value, const Environment &environment);
inline std::optional<QString> resolveSecretReference(const std::optional<JSONValue> &value,
                                                     const Environment &environment)
{
    return resolveSecretReference(value ? &*value : nullptr, environment);
}

// The variable a configured secret refers to (possibly empty for a bare "$"); absent for an
// inline value.
std::optional<QString> secretReferenceName(const JSONValue *value);
inline std::optional<QString> secretReferenceName(const std::optional<JSONValue> &value)
{
    return secretReferenceName(value ? &*value : nullptr);
}

namespace detail {
inline bool isNameStart(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || u == u'_';
}
inline bool isNameChar(QChar c)
{
    const char16_t u = c.unicode();
    return isNameStart(c) || (u >= u'0' && u <= u'9');
}
} // namespace detail

// Calls `found(name, start, end)` for every variable reference in `text`, left to right and
// without overlaps: the name and the span [start, end) of the whole reference. The pattern is
// "$", an optional "{", a name ([A-Za-z_][A-Za-z0-9_]*, longest run), an optional "}".
template<typename Found>
void forEachVariableReference(QStringView text, Found &&found)
{
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        if (text[i] != u'$') {
            ++i;
            continue;
        }
        qsizetype nameStart = i + 1;
        if (nameStart < size && text[nameStart] == u'{')
            ++nameStart;
        if (nameStart >= size || !detail::isNameStart(text[nameStart])) {
            ++i;
            continue;
        }
        qsizetype nameEnd = nameStart + 1;
        while (nameEnd < size && detail::isNameChar(text[nameEnd]))
            ++nameEnd;
        qsizetype end = nameEnd;
        if (end < size && text[end] == u'}')
            ++end;
        found(text.mid(nameStart, nameEnd - nameStart), i, end);
        i = end;
    }
}

} // namespace corvane

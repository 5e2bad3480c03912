#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace corvane::text {

// White space and newlines: Unicode white space (category Z*), U+0009..U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t c);
// Horizontal white space: tab and the Unicode space separators (category Zs); not line breaks.
bool isHorizontalWhitespace(char32_t c);

// Trims white space and newlines at both ends.
QString trimmed(QStringView s);
// Trims horizontal white space (tab and space separators) at both ends.
QString trimmedHorizontal(QStringView s);
// The text itself when it holds anything but white space and newlines, else absent.
std::optional<QString> nonBlank(const QString &s);
inline bool isBlank(QStringView s) { return trimmed(s).isEmpty(); }

// User-perceived characters (extended grapheme clusters).
qsizetype graphemeCount(QStringView s);
// The first `count` user-perceived characters.
QString graphemePrefix(QStringView s, qsizetype count);
// The text split into user-perceived characters.
QStringList graphemes(QStringView s);

// Orders texts by Unicode scalar values (UTF-16 code unit order differs above U+D7FF):
// negative, zero or positive as `a` sorts before, equal to or after `b`.
int compareScalarOrder(QStringView a, QStringView b);

// Full Unicode case mapping (ß upper-cases to SS).
QString upper(QStringView s);
QString lower(QStringView s);

// An optional "+" or "-" followed by ASCII digits only, inside the signed 64-bit range; absent otherwise.
std::optional<qint64> parseSignedDecimal(QStringView s);

} // namespace corvane::text

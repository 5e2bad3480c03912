/*
 * Turns free text into stable forms: one function makes file-safe keys, the other unifies lists of
 * names. They share no state, and both rely on the text helpers for Unicode handling.
 */
#include "model/SanitizedKey.h"

#include "model/Text.h"

#include <QCryptographicHash>
#include <QSet>

namespace corvane {

namespace {

// File names are limited to 255 bytes; the key keeps room for the 17-character suffix.
constexpr qsizetype kMaxKeptLength = 200;

bool isKeyCharacter(QStringView grapheme)
{
    // A letter with a combining accent spans several UTF-16 units, so it fails here as a whole and
    // gives one underscore.
    if (grapheme.size() != 1)
        return false;
    const char16_t c = grapheme.front().unicode();
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.'
           || c == u'_' || c == u'-';
}

} // namespace

QString sanitizedKey(const QString &input)
{
    QString result;
    bool cut = false;
    for (const QString &grapheme : text::graphemes(input)) {
        // Tested before appending, so an input of exactly 200 characters isn't cut.
        if (result.size() == kMaxKeptLength) {
            cut = true;
            break;
        }
        result.append(isKeyCharacter(grapheme) ? grapheme.front() : QChar(u'_'));
    }
    if (result.isEmpty() || result == u"." || result == u"..")
        result = result.replace(u'.', u'_') + u'_';
    if (!cut && result == input)
        return result;
    // Hashes the whole input, including what was cut: "a b" and "a?b" both become "a_b" but get
    // different suffixes.
    const QByteArray digest = QCryptographicHash::hash(input.toUtf8(), QCryptographicHash::Sha256);
    return result + u'-' + QString::fromLatin1(digest.first(8).toHex());
}

QStringList normalizedNames(const QStringList &names)
{
    QStringList result;
    QSet<QString> seen;
    for (const QString &name : names) {
        // Normalized before the duplicate check, so " Bug" and "bug" give one "bug".
        const QString normal = text::lower(text::trimmed(name));
        if (normal.isEmpty() || seen.contains(normal))
            continue;
        seen.insert(normal);
        result.append(normal);
    }
    return result;
}

} // namespace corvane

#include "agent/ShellQuote.h"

#include "model/Text.h"

namespace corvane {

namespace {

bool isSafePunctuation(QChar c)
{
    switch (c.unicode()) {
    case '-': case '_': case '.': case '/': case ':':
    case '=': case '@': case '%': case '+': case ',':
        return true;
    default:
        return false;
    }
}

bool isPlainAscii(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || isSafePunctuation(c);
}

// A user-perceived character counts as a letter or number by its first code point, so
// an accented letter written with a combining mark stays bare like its composed form.
bool isSafeCharacter(QStringView grapheme)
{
    if (grapheme.size() == 1 && isSafePunctuation(grapheme.front()))
        return true;
    const char32_t first = grapheme.front().isHighSurrogate() && grapheme.size() > 1
        ? QChar::surrogateToUcs4(grapheme[0], grapheme[1])
        : char32_t(grapheme.front().unicode());
    return QChar::isLetterOrNumber(first);
}

bool isBare(const QString &word)
{
    if (word.isEmpty())
        return false;
    bool ascii = true;
    for (QChar c : word) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
        if (!isPlainAscii(c))
            return false;
    }
    if (ascii)
        return true;
    const QStringList characters = text::graphemes(word);
    for (const QString &g : characters) {
        if (!isSafeCharacter(g))
            return false;
    }
    return true;
}

} // namespace

QString shellQuote(const QString &word)
{
    if (isBare(word))
        return word;
    QString quoted = word;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString shellJoin(const QStringList &words)
{
    QStringList quoted;
    quoted.reserve(words.size());
    for (const QString &word : words)
        quoted.append(shellQuote(word));
    return quoted.join(QLatin1Char(' '));
}

} // namespace corvane

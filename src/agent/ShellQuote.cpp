#include "agent/ShellQuote.h"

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

// Every code point is judged on its own: a user-perceived character may join a letter with
// anything after it (a prepended sign followed by ";", say), and the shell reads code points.
bool isBare(const QString &word)
{
    if (word.isEmpty())
        return false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        const QChar c = word[i];
        if (c.unicode() < 0x80) {
            if (!isPlainAscii(c))
                return false;
            continue;
        }
        char32_t point = c.unicode();
        if (c.isHighSurrogate() && i + 1 < word.size() && word[i + 1].isLowSurrogate())
            point = QChar::surrogateToUcs4(c, word[++i]);
        else if (c.isSurrogate())
            return false; // a lone half of a pair is no character at all
        if (!QChar::isLetterOrNumber(point))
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

/*
 * Turns one string of inline markdown into a flat list of styled spans and can write them into a
 * QTextDocument. The parser walks a range of the text, gathers plain characters, and recurses into
 * the inside of a link or an emphasis pair with a copy of the style that has one more property
 * set. Spans come out in reading order, neighbours of equal style joined. Marks that find no
 * partner stay as typed, so no input is rejected. A length limit and a depth limit bound the work.
 */
#include "ui/shell/InlineMarkdown.h"

#include "ui/shell/Theme.h"

#include <QFont>
#include <QFontDatabase>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace corvane {
namespace {

// Decides what a backslash can escape. Both tests are needed, since Unicode classes characters
// such as `$`, `+` and `~` as symbols, not punctuation.
bool isAsciiPunct(QChar c)
{
    return c.unicode() < 128 && (c.isPunct() || c.isSymbol());
}

// Serves one text and one run: run() adds to m_spans without clearing it first. Positions are
// indexes into the whole text, and ranges exclude their end.
class InlineParser
{
public:
    explicit InlineParser(const QString &text) : m_text(text) {}

    QList<InlineSpan> run()
    {
        parse(0, m_text.size(), InlineSpan{}, 0);
        return m_spans;
    }

    // The text with the backticks of its code spans left out and all else as typed.
    QString withoutCodeMarks() const
    {
        QString out;
        for (qsizetype i = 0; i < m_text.size();) {
            if (at(i) != QLatin1Char('`')) {
                out += at(i++);
                continue;
            }
            const qsizetype end = backtickRunEnd(i, m_text.size());
            const qsizetype close = codeClose(end, m_text.size(), end - i);
            if (close < 0) {
                out += m_text.mid(i, end - i);
                i = end;
                continue;
            }
            // For "``a`b``" the opening run ends at 2 and the closing one starts at 5, so "a`b" is
            // copied and reading resumes at 7.
            out += m_text.mid(end, close - end);
            i = close + (end - i);
        }
        return out;
    }

private:
    // Outside the text this gives a null character, which is neither a space nor a letter, so
    // callers may look one place before or after without a bounds check.
    QChar at(qsizetype i) const { return i >= 0 && i < m_text.size() ? m_text.at(i) : QChar(); }

    void append(const QString &text, const InlineSpan &style)
    {
        if (text.isEmpty())
            return;
        if (!m_spans.isEmpty()) {
            InlineSpan &last = m_spans.last();
            // The probe borrows the last span's text so that only the styling decides the
            // comparison. "[a](u)[b](u)" thus becomes one linked span, "ab".
            InlineSpan probe = style;
            probe.text = last.text;
            if (probe == last) {
                last.text += text;
                return;
            }
        }
        InlineSpan span = style;
        span.text = text;
        m_spans.append(span);
    }

    // The end of the backtick run starting at `i`.
    qsizetype backtickRunEnd(qsizetype i, qsizetype to) const
    {
        while (i < to && at(i) == QLatin1Char('`'))
            ++i;
        return i;
    }

    // The start of a closing run of exactly `n` backticks after `from`, or -1.
    qsizetype codeClose(qsizetype from, qsizetype to, qsizetype n) const
    {
        for (qsizetype i = from; i < to;) {
            if (at(i) != QLatin1Char('`')) {
                ++i;
                continue;
            }
            const qsizetype end = backtickRunEnd(i, to);
            if (end - i == n)
                return i;
            // A run of another length is content and is passed whole; stepping by one would find a
            // false pair inside a longer run.
            i = end;
        }
        return -1;
    }

    // Skips an escape or a whole code span at `i`; returns the next position to look at.
    qsizetype skipAtom(qsizetype i, qsizetype to) const
    {
        // Whatever follows the backslash may be skipped: if it is not ASCII punctuation, it cannot
        // be a delimiter, bracket or backtick anyway.
        if (at(i) == QLatin1Char('\\') && i + 1 < to)
            return i + 2;
        if (at(i) == QLatin1Char('`')) {
            const qsizetype end = backtickRunEnd(i, to);
            const qsizetype close = codeClose(end, to, end - i);
            return close < 0 ? end : close + (end - i);
        }
        return i + 1;
    }

    // Finds where the closing delimiter starts, or -1. Runs must match in length, so in "*a **b**
    // c*" the single star passes both double runs and closes at 10.
    qsizetype delimiterClose(qsizetype from, qsizetype to, const QString &delimiter) const
    {
        const QChar c = delimiter.at(0);
        const qsizetype length = delimiter.size();
        for (qsizetype i = from; i < to;) {
            if (at(i) != c) {
                i = skipAtom(i, to);
                continue;
            }
            qsizetype run = i;
            while (run < to && at(run) == c)
                ++run;
            // The run is cut at `to`, which makes nesting work. In "***a***" the double pair opens
            // first and closes at 5; the inner range then ends at 5, so its last run measures one
            // and closes the single star at 4.
            const qsizetype runLength = run - i;
            // A closer needs content before it and no space just before it. An underscore followed
            // by a letter or digit is part of a word, not a closer.
            if (runLength == length && i > from && !at(i - 1).isSpace()
                && !(c == QLatin1Char('_') && at(run).isLetterOrNumber()))
                return i;
            // A run of three closes a single and a double together; the inner one closes first.
            if (runLength == 3 && i > from && !at(i - 1).isSpace() && c != QLatin1Char('~'))
                return length == 1 ? i : i + 1;
            i = run;
        }
        return -1;
    }

    // `[text](target)` at `i`: the ends of the text and of the whole link, or -1.
    std::pair<qsizetype, qsizetype> linkAt(qsizetype i, qsizetype to) const
    {
        // Counts nested brackets, so "[a [b] c](u)" ends its text at the outer bracket.
        int depth = 0;
        for (qsizetype j = i; j < to;) {
            const QChar c = at(j);
            if (c == QLatin1Char('[')) {
                ++depth;
            } else if (c == QLatin1Char(']') && --depth == 0) {
                if (at(j + 1) != QLatin1Char('('))
                    return {-1, -1};
                for (qsizetype k = j + 2; k < to; ++k) {
                    const QChar u = at(k);
                    if (u == QLatin1Char(')'))
                        return k > j + 2 ? std::pair{j, k + 1} : std::pair<qsizetype, qsizetype>{-1, -1};
                    // A target holding a space, "(" or "<" makes the whole construct plain text.
                    if (u.isSpace() || u == QLatin1Char('(') || u == QLatin1Char('<'))
                        return {-1, -1};
                }
                return {-1, -1};
            }
            j = (c == QLatin1Char('[') || c == QLatin1Char(']')) ? j + 1 : skipAtom(j, to);
        }
        return {-1, -1};
    }

    // Order matters: escapes and code spans are tried before links and emphasis, so marks inside
    // them have no effect.
    void parse(qsizetype from, qsizetype to, const InlineSpan &style, int depth)
    {
        QString plain;
        // Must run before any styled piece is added, or the plain text read earlier would land
        // after it.
        auto flush = [&] {
            append(plain, style);
            plain.clear();
        };
        for (qsizetype i = from; i < to;) {
            const QChar c = at(i);
            if (c == QLatin1Char('\\') && i + 1 < to && isAsciiPunct(at(i + 1))) {
                plain += at(i + 1);
                i += 2;
                continue;
            }
            if (c == QLatin1Char('`')) {
                const qsizetype end = backtickRunEnd(i, to);
                const qsizetype close = codeClose(end, to, end - i);
                if (close < 0) {
                    plain += m_text.mid(i, end - i);
                    i = end;
                    continue;
                }
                flush();
                // Code keeps the surrounding style, so it can also be bold or linked, but its
                // content is added raw and never parsed.
                InlineSpan code = style;
                code.code = true;
                append(m_text.mid(end, close - end), code);
                i = close + (end - i);
                continue;
            }
            // Inside a link a further "[" is plain text, so links do not nest.
            if (depth < inlineMarkdownMaxDepth && c == QLatin1Char('[') && style.link.isEmpty()) {
                const auto [textEnd, linkEnd] = linkAt(i, to);
                // Refuses both the -1 of a failed match and an empty text, as in "[](u)".
                if (textEnd > i + 1) {
                    flush();
                    InlineSpan link = style;
                    // In "[ab](u)" the text ends at 3 and the link at 7, so one character is taken
                    // from 5.
                    link.link = m_text.mid(textEnd + 2, linkEnd - textEnd - 3);
                    parse(i + 1, textEnd, link, depth + 1);
                    i = linkEnd;
                    continue;
                }
            }
            if (depth < inlineMarkdownMaxDepth
                && (c == QLatin1Char('*') || c == QLatin1Char('_') || c == QLatin1Char('~'))) {
                const bool doubled = at(i + 1) == c;
                const QString delimiter = doubled ? QString(2, c) : QString(c);
                const qsizetype inner = i + delimiter.size();
                // A single tilde never opens, nor does a mark before a space ("2 * 3") or an
                // underscore inside a word ("snake_case").
                const bool opens = (c != QLatin1Char('~') || doubled) && inner < to && !at(inner).isSpace()
                                   && !(c == QLatin1Char('_') && at(i - 1).isLetterOrNumber());
                const qsizetype close = opens ? delimiterClose(inner, to, delimiter) : -1;
                if (close > inner) {
                    flush();
                    InlineSpan styled = style;
                    if (c == QLatin1Char('~'))
                        styled.strike = true;
                    else if (doubled)
                        styled.strong = true;
                    else
                        styled.emphasis = true;
                    parse(inner, close, styled, depth + 1);
                    i = close + delimiter.size();
                    continue;
                }
                // The whole delimiter goes out as text, so the second star of an unmatched "**" is
                // not tried again as a single one.
                plain += delimiter;
                i = inner;
                continue;
            }
            plain += c;
            ++i;
        }
        flush();
    }

    // A reference, not a copy: the string must outlive the parser.
    const QString &m_text;
    QList<InlineSpan> m_spans;
};

} // namespace

// Text over the length limit comes back unparsed as one unstyled span.
QList<InlineSpan> parseInlineMarkdown(const QString &text)
{
    if (text.size() > inlineMarkdownMaxLength)
        return {InlineSpan{text}};
    return InlineParser(text).run();
}

QString withoutCodeMarks(const QString &text)
{
    if (text.size() > inlineMarkdownMaxLength || !text.contains(QLatin1Char('`')))
        return text;
    return InlineParser(text).withoutCodeMarks();
}

// Properties add up on a copy of `base`, so a span can be bold, struck and linked at once, and
// what it does not set stays as in `base`.
QTextCharFormat inlineSpanFormat(const InlineSpan &span, const QTextCharFormat &base)
{
    QTextCharFormat format = base;
    if (span.strong)
        format.setFontWeight(QFont::Bold);
    if (span.emphasis)
        format.setFontItalic(true);
    if (span.strike)
        format.setFontStrikeOut(true);
    if (span.code) {
        format.setFontFamilies({QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
        format.setBackground(Theme::codeFill());
    }
    if (!span.link.isEmpty()) {
        format.setAnchor(true);
        format.setAnchorHref(span.link);
        format.setFontUnderline(true);
    }
    return format;
}

void fillInlineMarkdown(QTextDocument &document, const QString &text)
{
    document.clear();
    QTextCursor cursor(&document);
    // Read after the clear, and each span's format starts from it, so one span's style does not
    // leak into the next.
    const QTextCharFormat base = cursor.charFormat();
    // Text goes in through the cursor, never as markup, so nothing in it is read as HTML.
    for (const InlineSpan &span : parseInlineMarkdown(text))
        cursor.insertText(span.text, inlineSpanFormat(span, base));
}

} // namespace corvane

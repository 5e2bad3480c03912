#pragma once

#include <QList>
#include <QString>

class QTextCharFormat;
class QTextDocument;

namespace corvane {

// Inline Markdown of agent messages: strong, emphasis, code, strikethrough and links. No block
// syntax: heading and list markers, line breaks and runs of spaces stay as typed. Markers that do
// not pair up stay as text.
struct InlineSpan
{
    QString text;
    bool strong = false;
    bool emphasis = false;
    bool code = false;
    bool strike = false;
    QString link; // the target as written; empty: not a link

    friend bool operator==(const InlineSpan &, const InlineSpan &) = default;
};

// Longer texts, or ones nested deeper than this, are shown unstyled.
inline constexpr qsizetype inlineMarkdownMaxLength = 200000;
inline constexpr int inlineMarkdownMaxDepth = 16;

QList<InlineSpan> parseInlineMarkdown(const QString &text);
// For a text set wholly in the code face: its code spans without their backticks, everything else
// (other markers included) as typed.
QString withoutCodeMarks(const QString &text);
QTextCharFormat inlineSpanFormat(const InlineSpan &span, const QTextCharFormat &base);
// Replaces the document's content with the styled text; links carry their target as the anchor.
void fillInlineMarkdown(QTextDocument &document, const QString &text);

} // namespace corvane

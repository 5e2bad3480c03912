/*
 * Turns text with inline Markdown, or one link, into rich text for a QLabel, and keeps the links
 * in it readable and under the app's control. setInlineMarkdownText() and linkLabel() both pass
 * their label through openLinksThroughGate(), which sends activated links to openWebLink() and
 * registers the recolouring. The colour is written into the text itself by linkStyle(), so a
 * change of scheme needs it replaced: in a label by swapping the style's text, in a text view by
 * changing the character formats.
 */
#include "ui/shell/RichLabel.h"

#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/InlineMarkdown.h"
#include "ui/shell/OpenIn.h"
#include "ui/shell/Theme.h"

#include <QFontDatabase>
#include <QLabel>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

namespace corvane {

namespace {

// Marks a label whose linkActivated is already connected; a second connection would open the link
// twice per click.
const char *const gateProperty = "linksThroughGate";

// Holds the colour name last written into a label's links, which is what the next change of scheme
// has to search for.
constexpr const char *linkColourProperty = "shellLinkColour";

QString readableLinkColour()
{
    return Theme::readableText(Theme::linkColor()).name();
}

} // namespace

QString linkStyle()
{
    return QStringLiteral("color:%1;text-decoration:underline;").arg(readableLinkColour());
}

QString inlineMarkdownHtml(const QString &text)
{
    // pre-wrap keeps the line breaks and spaces of the text, as a plain label would.
    QString html = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    const QString codeStyle = QStringLiteral("font-family:'%1';background-color:%2;")
                                  .arg(QFontDatabase::systemFont(QFontDatabase::FixedFont).family().toHtmlEscaped(),
                                       Theme::css(Theme::codeFill()));
    for (const InlineSpan &span : parseInlineMarkdown(text)) {
        // Escaped before the tags go round it, so markup typed in the text shows as characters
        // while the tags added below work. Each step wraps the result of the last: code is
        // innermost, the link outermost.
        QString piece = span.text.toHtmlEscaped();
        if (span.code)
            piece = QStringLiteral("<span style=\"%1\">%2</span>").arg(codeStyle, piece);
        if (span.strong)
            piece = QStringLiteral("<b>%1</b>").arg(piece);
        if (span.emphasis)
            piece = QStringLiteral("<i>%1</i>").arg(piece);
        if (span.strike)
            piece = QStringLiteral("<s>%1</s>").arg(piece);
        if (!span.link.isEmpty())
            piece = QStringLiteral("<a href=\"%1\" style=\"%2\">%3</a>").arg(span.link.toHtmlEscaped(), linkStyle(), piece);
        html += piece;
    }
    html += QStringLiteral("</span>");
    return html;
}

void openLinksThroughGate(QLabel *label)
{
    // Were the label to open links itself, it would hand them to the desktop without going through
    // openWebLink().
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(label->textInteractionFlags() | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    if (label->property(gateProperty).toBool())
        return;
    label->setProperty(gateProperty, true);
    showLinksReadable(label);
    QObject::connect(label, &QLabel::linkActivated, label, [](const QString &link) { openWebLink(QUrl(link)); });
}

void showLinksReadable(QLabel *label)
{
    // A label lays its markup out once, in the colours written there: after a change of the
    // scheme the links' colour is written again.
    followPalette(label, [label] {
        const QString now = readableLinkColour();
        const QString before = label->property(linkColourProperty).toString();
        label->setProperty(linkColourProperty, now);
        // The first run has no earlier colour and just records the present one; an unchanged
        // colour needs no new text.
        if (before.isEmpty() || before == now)
            return;
        QString text = label->text();
        text.replace(QStringLiteral("color:%1;").arg(before), QStringLiteral("color:%1;").arg(now));
        if (text != label->text())
            label->setText(text);
    });
}

void showLinksReadable(QTextEdit *view)
{
    // The document keeps the colour its links were filled in with; a refill takes the new one.
    onPaletteChange(view, [view] {
        const QColor now = Theme::readableText(Theme::linkColor());
        QTextDocument *document = view->document();
        // Ranges are gathered first and recoloured afterwards, as merging a format can split or
        // join the fragments the loop is walking over.
        QList<std::pair<int, int>> stale;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (fragment.charFormat().isAnchor() && fragment.charFormat().foreground().color() != now)
                    stale.append({fragment.position(), fragment.position() + fragment.length()});
            }
        QTextCharFormat recoloured;
        recoloured.setForeground(now);
        for (const auto &[start, end] : stale) {
            QTextCursor cursor(document);
            cursor.setPosition(start);
            cursor.setPosition(end, QTextCursor::KeepAnchor);
            // Merging touches the foreground alone and keeps the anchor, its address and the
            // underline.
            cursor.mergeCharFormat(recoloured);
        }
    });
}

void setInlineMarkdownText(QLabel *label, const QString &text)
{
    label->setTextFormat(Qt::RichText);
    openLinksThroughGate(label);
    label->setText(inlineMarkdownHtml(text));
}

QLabel *linkLabel(const QString &text, const QUrl &url, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    openLinksThroughGate(label);
    label->setText(QStringLiteral("<a href=\"%1\" style=\"%2\">%3</a>")
                       .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), linkStyle(), text.toHtmlEscaped()));
    label->setCursor(Qt::PointingHandCursor);
    return label;
}

} // namespace corvane

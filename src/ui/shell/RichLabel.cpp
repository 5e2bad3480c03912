#include "ui/shell/RichLabel.h"

#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/InlineMarkdown.h"
#include "ui/shell/OpenIn.h"
#include "ui/shell/Theme.h"

#include <QFontDatabase>
#include <QLabel>

namespace corvane {

namespace {

const char *const gateProperty = "linksThroughGate";

// The colour is the label's palette's (showLinksReadable), so that it follows the scheme.
QString linkStyle()
{
    return QStringLiteral("text-decoration:none;");
}

} // namespace

QString inlineMarkdownHtml(const QString &text)
{
    // pre-wrap keeps the line breaks and spaces of the text, as a plain label would.
    QString html = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    const QString codeStyle = QStringLiteral("font-family:'%1';background-color:%2;")
                                  .arg(QFontDatabase::systemFont(QFontDatabase::FixedFont).family().toHtmlEscaped(),
                                       Theme::css(Theme::codeFill()));
    for (const InlineSpan &span : parseInlineMarkdown(text)) {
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
    followPalette(label, [label] {
        QPalette palette = label->palette();
        const QColor link = Theme::readableText(Theme::linkColor());
        if (palette.color(QPalette::Link) == link && palette.color(QPalette::LinkVisited) == link)
            return;
        palette.setColor(QPalette::Link, link);
        palette.setColor(QPalette::LinkVisited, link);
        label->setPalette(palette);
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
